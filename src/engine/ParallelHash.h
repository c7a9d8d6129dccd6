#pragma once

#include "checksum/FileChecksum.h"

#include <cstdint>
#include <functional>
#include <vector>

// Hashes files ahead on `threads` threads, `batch` at a time, and hands each result to
// `consume(i, result)` on the calling thread in index order, as soon as it is ready: the
// caller writes rows one by one while the next files are read. `compute(first, n)` gives
// the results of items first .. first + n - 1, so that small files are hashed side by
// side. The helpers compute at most kParallelLookAhead items (or two batches) ahead of the
// caller, so a slow caller holds a bounded number of results. threads <= 0 means one per
// core.
inline constexpr std::int64_t kParallelLookAhead = 16384;
void ParallelOrderedHashes(
    std::int64_t count, int threads, std::int64_t batch,
    const std::function<std::vector<HashedFile>(std::int64_t first, std::int64_t n)> &compute,
    const std::function<void(std::int64_t, HashedFile &&)> &consume);

int DefaultThreadCount();
