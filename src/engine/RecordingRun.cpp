#include "engine/RecordingRun.h"

#include "db/CDBNpp.h"
#include "db/OdbcStatement.h"

#include <QRandomGenerator>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <thread>

CRecordingRun::CRecordingRun(CDBNpp &db, QString user, RecordingStats &stats, bool lockedOut)
    : m_db(db), m_user(std::move(user)), m_stats(stats), m_generation(m_db.Rollbacks()),
      m_rowsPerInsert(m_db.RowsPerInsert()), m_lockBudgetMs(1000LL * std::max(0, m_db.m_nTimeout)),
      m_open(false)
{
    m_clock.start();
    // What a run needs to know of the tables is learnt before its unit of work begins.
    if (lockedOut || (!m_db.PrepareRecording().Ok() && m_db.LockTimedOut())) {
        ++m_stats.failedStatements;
        Stop(LockedText());
        return;
    }
    m_open = m_db.BeginWork().Ok();
    if (!m_open) {
        // Without a unit of work each statement would commit on its own: nothing is written.
        ++m_stats.failedStatements;
        Stop(QStringLiteral("Die Aufzeichnung konnte nicht beginnen."));
    }
}

QString CRecordingRun::LockedText() const
{
    return QStringLiteral("Die Datenbank war länger als %1 s gesperrt (DbTimeout); die "
                          "Aufzeichnung wurde beendet.")
        .arg(m_db.m_nTimeout);
}

CRecordingRun::~CRecordingRun()
{
    Finish();
}

CDbResult CRecordingRun::Write(const Entry &entry)
{
    return Timed([&]() -> CDbResult {
        if (entry.kind == Kind::Missing) {
            return m_db.RecordMissing(m_user, entry.key);
        }
        return m_db.RecordFile(entry.key, m_user, entry.checksum, entry.action, entry.likelyNew);
    });
}

template<typename Call>
CDbResult CRecordingRun::Timed(Call call)
{
    const std::chrono::nanoseconds before = COdbcStatement::DatabaseTimeOfThisThread();
    CDbResult result = call();
    // A statement that took long waited for a lock (or for a slow server): such waits add
    // up over the run, and past DbTimeout the run ends. Only the time in the database's
    // calls counts: binding a thousand rows on a busy machine is no wait.
    const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          COdbcStatement::DatabaseTimeOfThisThread() - before)
                          .count();
    if (ms > kUsualStatementMs) {
        m_waitedMs += ms - kUsualStatementMs;
    }
    return result;
}

bool CRecordingRun::WaitedTooLong(bool failed)
{
    // Only a failure's diagnostics are its own: after a success they may be an old one's.
    if ((failed && m_db.LockTimedOut()) || (m_lockBudgetMs > 0 && m_waitedMs >= m_lockBudgetMs)) {
        Stop(LockedText());
        return true;
    }
    return false;
}

void CRecordingRun::Add(const QString &file, const QString &key, Kind kind, const QString &checksum,
                        int action, bool likelyNew, const ContentDigest &content)
{
    if (!m_stopped && m_db.Rollbacks() != m_generation) {
        Replay();
    }
    if (m_stopped) {
        m_stats.notRecorded.append(file);
        return;
    }
    Entry entry{
        file,      key,    kind, checksum, kind == Kind::Missing ? LOG_FILE_MISSING : action,
        likelyNew, content};
    if (m_rowsPerInsert > 0 && likelyNew && kind != Kind::Missing && m_db.KeyFits(key)) {
        m_new.push_back(std::move(entry));
        if (m_new.size() >= m_rowsPerInsert) {
            FlushNew();
        }
    } else {
        WriteNow(std::move(entry));
    }
    if (!m_stopped &&
        (m_batch.size() + m_new.size() >= kBatchFiles || m_clock.elapsed() >= kBatchMs)) {
        Commit();
    }
}

void CRecordingRun::WriteNow(Entry &&entry)
{
    if (Write(entry).Ok()) {
        m_batch.push_back(std::move(entry));
        WaitedTooLong(false);
        return;
    }
    ++m_stats.failedStatements;
    if (m_db.TransactionWasDropped()) {
        // A deadlock with another recorder: the database dropped the batch. Once the
        // other has gone on, the batch and this file are written again.
        m_batch.push_back(std::move(entry));
        Retry();
        return;
    }
    m_stats.notRecorded.append(entry.file);
    if (WaitedTooLong(true)) {
        return;
    }
    // The file may have left half its rows; they go, and the batch is written again.
    if (Rollback()) {
        Replay();
    }
}

void CRecordingRun::FlushNew()
{
    if (m_new.empty() || m_stopped) {
        return;
    }
    std::vector<CNewFileRow> rows;
    rows.reserve(m_new.size());
    for (const Entry &entry : m_new) {
        rows.push_back({entry.key, entry.checksum, entry.action});
    }
    std::vector<Entry> files = std::move(m_new);
    m_new.clear();
    if (Timed([&] { return m_db.RecordNewFiles(m_user, rows); }).Ok()) {
        std::move(files.begin(), files.end(), std::back_inserter(m_batch));
        WaitedTooLong(false);
        return;
    }
    ++m_stats.failedStatements;
    // Part of them may be written: they go, the batch is written again, and then each of
    // these files on its own (a key another recorder inserted meanwhile is updated).
    if (m_db.TransactionWasDropped()) {
        Retry();
    } else if (!WaitedTooLong(true) && Rollback()) {
        Replay();
    }
    for (Entry &entry : files) {
        if (m_stopped) {
            m_stats.notRecorded.append(entry.file);
        } else {
            WriteNow(std::move(entry));
        }
    }
}

bool CRecordingRun::Rollback()
{
    const bool confirmed = m_db.RollbackWork();
    m_generation = m_db.Rollbacks();
    if (!confirmed) {
        // What the connection kept is unknown: nothing more is written on it.
        for (const Entry &entry : m_batch) {
            m_stats.inDoubt.append(entry.file);
        }
        m_batch.clear();
        Stop(QStringLiteral("Die Datenbank bestätigte das Zurücknehmen nicht; die Aufzeichnung "
                            "wurde beendet."));
    }
    return confirmed;
}

void CRecordingRun::Replay()
{
    // Only after a rollback the database confirmed: nothing of the batch is kept, so
    // nothing is written twice.
    m_generation = m_db.Rollbacks();
    for (const Entry &entry : m_batch) {
        if (!Write(entry).Ok()) {
            ++m_stats.failedStatements;
            if (m_db.TransactionWasDropped()) {
                Retry();
            } else if (!WaitedTooLong(true)) {
                DropBatch();
            }
            return;
        }
    }
    WaitedTooLong(false);
}

void CRecordingRun::Retry()
{
    for (int attempt = 1; attempt <= kRetries; ++attempt) {
        if (!Rollback()) {
            return;
        }
        // A random pause, so that two recorders do not meet at the same rows again.
        std::this_thread::sleep_for(std::chrono::milliseconds(
            QRandomGenerator::global()->bounded(10 * attempt, 50 * attempt)));
        bool written = true;
        for (const Entry &entry : m_batch) {
            if (!Write(entry).Ok()) {
                ++m_stats.failedStatements;
                written = false;
                break;
            }
        }
        if (written) {
            WaitedTooLong(false);
            return;
        }
        if (WaitedTooLong(true)) {
            return;
        }
        if (!m_db.TransactionWasDropped()) {
            DropBatch();
            return;
        }
    }
    DropBatch();
}

void CRecordingRun::DropBatch()
{
    std::vector<Entry> batch = std::move(m_batch);
    m_batch.clear();
    if (!m_db.RollbackWork()) {
        for (const Entry &entry : batch) {
            m_stats.inDoubt.append(entry.file);
        }
        Stop(QStringLiteral("Die Datenbank bestätigte das Zurücknehmen nicht; die Aufzeichnung "
                            "wurde beendet."));
    } else {
        for (const Entry &entry : batch) {
            m_stats.notRecorded.append(entry.file);
        }
    }
    m_generation = m_db.Rollbacks();
}

void CRecordingRun::Stop(const QString &reason)
{
    if (m_stopped) {
        return;
    }
    m_stopped = true;
    m_stats.stopReason = reason;
    for (const Entry &entry : m_new) {
        m_stats.notRecorded.append(entry.file);
    }
    m_new.clear();
    if (!m_batch.empty()) {
        DropBatch();
    }
}

void CRecordingRun::Commit()
{
    if (!m_stopped && m_db.Rollbacks() != m_generation) {
        Replay();
    }
    FlushNew();
    m_clock.restart();
    if (m_batch.empty() || m_stopped) {
        return;
    }
    for (int attempt = 0;; ++attempt) {
        if (Timed([&] { return m_db.CommitWork(); }).Ok()) {
            break;
        }
        ++m_stats.failedStatements;
        if (m_db.ConnectionWasLost()) {
            // The server may have committed before the link broke: nobody can say.
            for (const Entry &entry : m_batch) {
                m_stats.inDoubt.append(entry.file);
            }
            m_batch.clear();
            m_db.RollbackWork();
            m_generation = m_db.Rollbacks();
            return;
        }
        if (WaitedTooLong(true)) {
            return;
        }
        if (attempt > 0 || !m_db.TransactionWasDropped()) {
            // A commit the database refused (a full disk, an I/O error): it may have
            // rolled back by itself; the rollback makes sure, and nothing is counted.
            DropBatch();
            return;
        }
        Retry(); // the batch written again; commit once more
        if (m_batch.empty() || m_stopped) {
            return;
        }
    }
    std::vector<CommittedFile> committed;
    for (Entry &entry : m_batch) {
        switch (entry.kind) {
        case Kind::Found:
            ++m_stats.recorded;
            committed.push_back({std::move(entry.file), std::move(entry.key), false,
                                 std::move(entry.checksum), entry.content});
            break;
        case Kind::Unreadable:
            m_stats.unreadable.append(entry.file);
            break;
        case Kind::Missing:
            ++m_stats.markedMissing;
            committed.push_back({std::move(entry.file), std::move(entry.key), true, {}, {}});
            break;
        }
    }
    m_batch.clear();
    if (m_committed && !committed.empty()) {
        m_committed(committed);
    }
    WaitedTooLong(false);
}

void CRecordingRun::Finish()
{
    Commit();
    if (m_open) {
        m_db.EndWork();
        m_open = false;
    }
}
