#pragma once

#include "engine/LatestWorker.h"

#include <QString>

#include <functional>

// Counts the guarded files below a folder on a thread of its own, for the question before a
// whole tree is recorded: a big tree does not hold the window while it is walked.
class CGuardedCount
{
public:
    // Runs on the counting thread: the request's number, the folder and how many of its
    // files (subfolders included) `isGuarded` takes.
    using Done = std::function<void(quint64 number, const QString &directory, qlonglong guarded)>;

    CGuardedCount(std::function<bool(const QString &)> isGuarded, Done done);

    quint64 Start(const QString &directory) { return m_worker.Give(directory); }
    // An answer still to come is for nobody.
    void Cancel() { m_worker.Cancel(); }
    bool IsLatest(quint64 number) const { return m_worker.IsLatest(number); }

private:
    CLatestWorker<QString> m_worker;
};
