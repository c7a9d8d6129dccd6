#pragma once

#include "cli/WatchReporter.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <memory>

class CChecksumEngine;
class CGuardedFileRule;
class CTableFollower;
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
    // Records of changed text files carry the diff against their recorded version.
    void SetDiffs(bool diffs) { m_diffs = diffs; }
    ~CWatchRunner() override;
    CWatchRunner(const CWatchRunner &) = delete;
    CWatchRunner &operator=(const CWatchRunner &) = delete;
    CWatchRunner(CWatchRunner &&) = delete;
    CWatchRunner &operator=(CWatchRunner &&) = delete;

    // Watches the script root; true once every folder is watched. Call before the first
    // check, so that nothing after it goes unseen.
    bool StartWatching();
    // What the check before found of a file that is not "Ok": its status and why.
    struct Known
    {
        QString name;
        QString status;
        QString reason;
    };
    // Reports changes until a signal or a failure; `known`: what the check just made found
    // of the files that are not "Ok"; every other guarded file counts as "Ok".
    int Run(const std::vector<Known> &known);

private:
    struct State
    {
        QString name;
        QString status;
        QString path;        // where known
        QString reason = {}; // why it is not "Ok", where there is more to say
    };
    using States = QHash<QString, State>; // by the lower-cased name

    void OnChanged(const QStringList &paths);
    // Only attributes changed: a file still the same size, time and file, and readable,
    // keeps its status without being read.
    void OnAttributesChanged(const QStringList &paths);
    // Judges the file again; false when the watch ended.
    bool Evaluate(const QString &path);
    void Rescan();
    // Looks whether the rows (or the signed records) changed; if so, checks the tree again:
    // no status outlives a recording, another program's or server's, or a changed row.
    void FollowTable();
    // Every guarded file and every waiting row; false when the rows cannot be read.
    bool FullCheck(States &states);
    void Report(const State &now, const QString &previous, const QString &path);
    // The diff of a changed file (native `path`, or found by its `name`) for its record.
    void AddDiff(WatchRecord &record, const QString &path) const;
    void Fail(const QString &text);
    QString Key(const QString &name) const;

    CChecksumEngine &m_engine;
    bool m_diffs = false;
    const CGuardedFileRule &m_rule;
    IWatchReporter &m_reporter;
    double m_rescanHours;
    CTreeWatcher *m_watcher = nullptr;
    CWriterTracker *m_writers = nullptr;
    QEventLoop *m_loop = nullptr;
    States m_states;
    struct Facts
    {
        std::uint64_t size = 0;
        std::int64_t modifiedMs = 0;
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        bool operator==(const Facts &) const = default;
    };
    QHash<QString, Facts> m_facts; // by path, as the last judgement saw the file
    std::unique_ptr<CTableFollower> m_table;
    int m_exitCode = 0;
};
