#include "engine/RecordingRun.h"

#include "db/CDBNpp.h"

#include <QRandomGenerator>

#include <chrono>
#include <iterator>
#include <thread>

namespace {

// What a run needs to know of the tables is learnt before its unit of work begins.
CDBNpp &Prepared(CDBNpp &db)
{
    db.PrepareRecording();
    return db;
}

} // namespace

CRecordingRun::CRecordingRun(CDBNpp &db, QString user, RecordingStats &stats)
    : m_db(Prepared(db)), m_user(std::move(user)), m_stats(stats), m_generation(m_db.Rollbacks()),
      m_rowsPerInsert(m_db.RowsPerInsert()), m_open(m_db.BeginWork() == m_db.m_nOk)
{
    m_clock.start();
}

CRecordingRun::~CRecordingRun()
{
    Finish();
}

int CRecordingRun::Write(const Entry &entry)
{
    if (entry.kind == Kind::Missing) {
        return m_db.RecordMissing(m_user, entry.key);
    }
    return m_db.RecordFile(entry.key, m_user, entry.checksum, entry.action, entry.likelyNew);
}

void CRecordingRun::Add(const QString &file, const QString &key, Kind kind, const QString &checksum,
                        int action, bool likelyNew)
{
    if (m_db.Rollbacks() != m_generation) {
        Replay();
    }
    Entry entry{file,     key, kind, checksum, kind == Kind::Missing ? LOG_FILE_MISSING : action,
                likelyNew};
    if (m_rowsPerInsert > 0 && likelyNew && kind != Kind::Missing && m_db.KeyFits(key)) {
        m_new.push_back(std::move(entry));
        if (m_new.size() >= m_rowsPerInsert) {
            FlushNew();
        }
    } else {
        WriteNow(std::move(entry));
    }
    if (m_batch.size() + m_new.size() >= kBatchFiles || m_clock.elapsed() >= kBatchMs) {
        Commit();
    }
}

void CRecordingRun::WriteNow(Entry &&entry)
{
    if (Write(entry) == m_db.m_nOk) {
        m_batch.push_back(std::move(entry));
    } else if (m_db.TransactionWasDropped()) {
        // A deadlock with another recorder: the database dropped the batch. Once the
        // other has gone on, the batch and this file are written again.
        ++m_stats.failedStatements;
        m_batch.push_back(std::move(entry));
        Retry();
    } else {
        ++m_stats.failedStatements;
        m_stats.notRecorded.append(entry.file);
        // The file may have left half its rows; they go, and the batch is written again.
        m_db.RollbackWork();
        Replay();
    }
}

void CRecordingRun::FlushNew()
{
    if (m_new.empty()) {
        return;
    }
    std::vector<CNewFileRow> rows;
    rows.reserve(m_new.size());
    for (const Entry &entry : m_new) {
        rows.push_back({entry.key, entry.checksum, entry.action});
    }
    std::vector<Entry> files = std::move(m_new);
    m_new.clear();
    if (m_db.RecordNewFiles(m_user, rows) == m_db.m_nOk) {
        std::move(files.begin(), files.end(), std::back_inserter(m_batch));
        return;
    }
    // Part of them may be written: they go, the batch is written again, and then each of
    // these files on its own (a key another recorder inserted meanwhile is updated).
    if (m_db.TransactionWasDropped()) {
        Retry();
    } else {
        m_db.RollbackWork();
        Replay();
    }
    for (Entry &entry : files) {
        WriteNow(std::move(entry));
    }
}

void CRecordingRun::Replay()
{
    m_generation = m_db.Rollbacks();
    for (const Entry &entry : m_batch) {
        if (Write(entry) != m_db.m_nOk) {
            ++m_stats.failedStatements;
            if (m_db.TransactionWasDropped()) {
                Retry();
            } else {
                DropBatch();
            }
            return;
        }
    }
}

void CRecordingRun::Retry()
{
    for (int attempt = 1; attempt <= kRetries; ++attempt) {
        m_db.RollbackWork();
        m_generation = m_db.Rollbacks();
        // A random pause, so that two recorders do not meet at the same rows again.
        std::this_thread::sleep_for(std::chrono::milliseconds(
            QRandomGenerator::global()->bounded(10 * attempt, 50 * attempt)));
        bool written = true;
        for (const Entry &entry : m_batch) {
            if (Write(entry) != m_db.m_nOk) {
                ++m_stats.failedStatements;
                written = false;
                break;
            }
        }
        if (written || !m_db.TransactionWasDropped()) {
            if (!written) {
                DropBatch();
            }
            return;
        }
    }
    DropBatch();
}

void CRecordingRun::DropBatch()
{
    m_db.RollbackWork();
    for (const Entry &entry : m_batch) {
        m_stats.notRecorded.append(entry.file);
    }
    m_batch.clear();
    m_generation = m_db.Rollbacks();
}

void CRecordingRun::Commit()
{
    if (m_db.Rollbacks() != m_generation) {
        Replay();
    }
    FlushNew();
    m_clock.restart();
    if (m_batch.empty()) {
        return;
    }
    for (int attempt = 0;; ++attempt) {
        if (m_db.CommitWork() == m_db.m_nOk) {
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
        if (attempt > 0 || !m_db.TransactionWasDropped()) {
            DropBatch();
            return;
        }
        Retry(); // the batch written again; commit once more
        if (m_batch.empty()) {
            return;
        }
    }
    for (const Entry &entry : m_batch) {
        switch (entry.kind) {
        case Kind::Found:
            ++m_stats.recorded;
            break;
        case Kind::Unreadable:
            m_stats.unreadable.append(entry.file);
            break;
        case Kind::Missing:
            ++m_stats.markedMissing;
            break;
        }
    }
    m_batch.clear();
}

void CRecordingRun::Finish()
{
    Commit();
    if (m_open) {
        m_db.EndWork();
        m_open = false;
    }
}
