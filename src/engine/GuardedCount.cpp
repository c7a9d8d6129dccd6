/*
 * Collects a folder's files on the worker's thread and counts those the predicate takes; an
 * overtaken count still reports, so its receiver has to check the number with IsLatest.
 */
#include "engine/GuardedCount.h"

#include "checksum/CollectFiles.h"

#include <QStringList>

#include <algorithm>

CGuardedCount::CGuardedCount(std::function<bool(const QString &)> isGuarded, Done done)
    : m_worker([isGuarded = std::move(isGuarded), done = std::move(done)](
                   quint64 number, QString &&directory, const std::atomic<bool> &) {
          QStringList files;
          CollectFiles(directory, files);
          const auto guarded = std::count_if(files.cbegin(), files.cend(), isGuarded);
          done(number, directory, static_cast<qlonglong>(guarded));
      })
{}
