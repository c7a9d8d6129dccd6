#pragma once

#include "checksum/FileChecksum.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

// Computes `compute(i)` for every i in [0, count) on `threads` threads and hands the
// results to `consume(i, result)` on the calling thread in index order, as soon as each
// is ready: files are hashed ahead while the caller writes rows one by one.
// threads <= 0 means one per core.
void ParallelOrdered(std::int64_t count, int threads,
                     const std::function<QString(std::int64_t)> &compute,
                     const std::function<void(std::int64_t, QString &&)> &consume);

// The same with the items computed `batch` at a time: `compute(first, n)` gives the
// results of items first .. first + n - 1, so that small files can be hashed side by side.
// The helpers compute at most kParallelLookAhead items (or two batches) ahead of the
// caller, so a slow caller holds a bounded number of results.
inline constexpr std::int64_t kParallelLookAhead = 16384;
void ParallelOrderedBatches(
    std::int64_t count, int threads, std::int64_t batch,
    const std::function<QStringList(std::int64_t first, std::int64_t n)> &compute,
    const std::function<void(std::int64_t, QString &&)> &consume);

// The same for hashed files: their checksums and the digests of their bytes.
void ParallelOrderedHashes(
    std::int64_t count, int threads, std::int64_t batch,
    const std::function<std::vector<HashedFile>(std::int64_t first, std::int64_t n)> &compute,
    const std::function<void(std::int64_t, HashedFile &&)> &consume);

int DefaultThreadCount();
