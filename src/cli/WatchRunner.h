#pragma once

#include "cli/WatchReporter.h"

#include <QHash>
#include <QObject>
#include <QString>

class CChecksumEngine;
class CGuardedFileRule;
class CTreeWatcher;
class CWriterTracker;
class QEventLoop;

// A long-running guard: the tree watcher tells which files changed, each is judged again
// against its stored row, and every change of a status is reported. A full check runs
// again every `rescanHours` and whenever events may have been lost. Runs until SIGTERM or
// SIGINT (exit 0) or until the database cannot answer (exit 2).
class CWatchRunner : public QObject
{
    Q_OBJECT
public:
    CWatchRunner(CChecksumEngine &engine, const CGuardedFileRule &rule, IWatchReporter &reporter,
                 double rescanHours);
    ~CWatchRunner() override;
    CWatchRunner(const CWatchRunner &) = delete;
    CWatchRunner &operator=(const CWatchRunner &) = delete;
    CWatchRunner(CWatchRunner &&) = delete;
    CWatchRunner &operator=(CWatchRunner &&) = delete;

    // Watches the script root; true once every folder is watched. Call before the first
    // check, so that nothing after it goes unseen.
    bool StartWatching();
    // Reports changes until a signal or a failure; `errors`: the error list of the check
    // just made (name → status); every other guarded file counts as "Ok".
    int Run(const QList<QPair<QString, QString>> &errors);

private:
    struct State
    {
        QString name;
        QString status;
    };
    using States = QHash<QString, State>; // by the lower-cased name

    void OnChanged(const QStringList &paths);
    void Rescan();
    // Every guarded file and every waiting row; false when the rows cannot be read.
    bool FullCheck(States &states);
    void Report(const State &now, const QString &previous, const QString &path);
    void Fail(const QString &text);
    QString Key(const QString &name) const;

    CChecksumEngine &m_engine;
    const CGuardedFileRule &m_rule;
    IWatchReporter &m_reporter;
    double m_rescanHours;
    CTreeWatcher *m_watcher = nullptr;
    CWriterTracker *m_writers = nullptr;
    QEventLoop *m_loop = nullptr;
    States m_states;
    int m_exitCode = 0;
};
