#pragma once

#include <QString>

#include <cstdint>
#include <functional>

// Computes `compute(i)` for every i in [0, count) on `threads` threads and hands the
// results to `consume(i, result)` on the calling thread in index order, as soon as each
// is ready: files are hashed ahead while the caller writes rows one by one.
// threads <= 0 means one per core.
void ParallelOrdered(std::int64_t count, int threads,
                     const std::function<QString(std::int64_t)> &compute,
                     const std::function<void(std::int64_t, QString &&)> &consume);

int DefaultThreadCount();
