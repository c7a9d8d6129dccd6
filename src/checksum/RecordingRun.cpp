/*
 * Writes file entries to the database in batches and keeps each batch in memory until it is
 * committed. Add writes an entry at once and remembers it; when the database's rollback counter no
 * longer equals m_generation, the written rows are gone and Replay writes the batch again. A batch
 * that cannot be replayed or committed is dropped and its files are listed as not recorded.
 * Finish, which the destructor calls too, commits the rest.
 */
#include "RecordingRun.h"

#include "CDBNpp.h"

CRecordingRun::CRecordingRun(CDBNpp &db, QString user, RecordingStats &stats)
    : m_db(db), m_user(std::move(user)), m_stats(stats)
{
    m_open = m_db.BeginWork() == m_db.m_nOk;
    m_generation = m_db.Rollbacks();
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
    return m_db.RecordFile(entry.key, m_user, entry.checksum, entry.action);
}

void CRecordingRun::Add(const QString &file, const QString &key, Kind kind, const QString &checksum,
                        int action)
{
    if (m_db.Rollbacks() != m_generation) {
        Replay();
    }
    Entry entry{file, key, kind, checksum, kind == Kind::Missing ? LOG_FILE_MISSING : action};
    if (Write(entry) != m_db.m_nOk) {
        ++m_stats.failedStatements;
        // The failed entry is not in m_batch yet, so it is listed here: if the fourth entry fails,
        // Replay writes only the first three again.
        m_stats.notRecorded.append(file);
        // The file may have left half its rows; they go, and the batch is written again.
        m_db.RollbackWork();
        Replay();
    } else {
        m_batch.push_back(std::move(entry));
    }
    if (m_batch.size() >= kBatchFiles || m_clock.elapsed() >= kBatchMs) {
        Commit();
    }
}

void CRecordingRun::Replay()
{
    // Taken before the writes, so that a rollback during them still shows at the next Add or
    // Commit.
    m_generation = m_db.Rollbacks();
    for (const Entry &entry : m_batch) {
        if (Write(entry) != m_db.m_nOk) {
            ++m_stats.failedStatements;
            DropBatch();
            return;
        }
    }
}

void CRecordingRun::DropBatch()
{
    m_db.RollbackWork();
    for (const Entry &entry : m_batch) {
        m_stats.notRecorded.append(entry.file);
    }
    m_batch.clear();
    // Read after the rollback, so that the next batch does not take it for a loss of its own.
    m_generation = m_db.Rollbacks();
}

void CRecordingRun::Commit()
{
    if (m_db.Rollbacks() != m_generation) {
        Replay();
    }
    m_clock.restart();
    if (m_batch.empty()) {
        return;
    }
    if (m_db.CommitWork() != m_db.m_nOk) {
        ++m_stats.failedStatements;
        DropBatch();
        return;
    }
    // Counted only now: until the commit, a rollback could still take the rows back.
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
