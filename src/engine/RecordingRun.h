#pragma once

#include "checksum/ContentDigest.h"
#include "db/DbResult.h"
#include "engine/EngineTypes.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

class CDBNpp;

// What a commit made lasting of one file.
struct CommittedFile
{
    QString file; // native path
    QString key;
    bool missing = false;  // its row was marked missing
    QString checksum;      // as stored (a file found and read)
    ContentDigest content; // its bytes, where they were hashed for a signature
};

// One recording run as one unit of work. Each file's checksum row and log row are
// written together; the rows are committed in batches, at least every second or every
// 1,000 files, so other programs see the progress and no lock is held long. A batch that
// the database dropped (a failed statement, a reconnect, a deadlock) is written again
// once the database confirmed that nothing of it was kept; whatever is not committed in
// the end counts as not recorded. Only committed rows are counted. Where the database
// takes many rows per statement, the files that had no row are inserted so, a few
// hundred per round trip. A lock held elsewhere for DbTimeout, or waits adding up to it,
// end the run: the rest is named as not recorded.
class CRecordingRun
{
public:
    enum class Kind
    {
        Found,      // a checksum of the file's bytes
        Unreadable, // the file is there but could not be read: the empty checksum
        Missing,    // the file is gone: its row is marked missing
    };

    // `lockedOut`: a read for the run already found the tables locked for DbTimeout; the
    // run then writes nothing.
    CRecordingRun(CDBNpp &db, QString user, RecordingStats &stats, bool lockedOut = false);
    ~CRecordingRun();
    CRecordingRun(const CRecordingRun &) = delete;
    CRecordingRun &operator=(const CRecordingRun &) = delete;
    CRecordingRun(CRecordingRun &&) = delete;
    CRecordingRun &operator=(CRecordingRun &&) = delete;

    // `likelyNew`: the key had no row when the run began.
    // `content`: the digest of the bytes that gave `checksum`, for the signed record.
    void Add(const QString &file, const QString &key, Kind kind, const QString &checksum,
             int action, bool likelyNew = false, const ContentDigest &content = {});
    // Commits the last batch and ends the unit of work.
    void Finish();
    // Told the files found and read, and those marked missing, whose rows each commit made
    // lasting.
    void OnCommitted(std::function<void(const std::vector<CommittedFile> &)> committed)
    {
        m_committed = std::move(committed);
    }

    static constexpr std::size_t kBatchFiles = 1000;
    static constexpr qint64 kBatchMs = 1000;
    static constexpr int kRetries = 5;
    // A statement taking longer than this waited: the excess counts against DbTimeout.
    static constexpr qint64 kUsualStatementMs = 250;

private:
    struct Entry
    {
        QString file;
        QString key;
        Kind kind;
        QString checksum;
        int action;
        bool likelyNew;
        ContentDigest content;
    };
    CDbResult Write(const Entry &entry);
    // Writes a file's rows now; a file that fails is named and the batch written again.
    void WriteNow(Entry &&entry);
    // Writes the files that had no row, many rows per statement; after a failure they
    // are written one by one, so only the failing file is lost.
    void FlushNew();
    // Writes the batch again after it was rolled back.
    void Replay();
    // Writes the batch again, a few times, after the database dropped the transaction.
    void Retry();
    void Commit();
    // Rolls the batch back and names it as not recorded.
    void DropBatch();
    // Rolls back; false, with the batch named as in doubt and the run ended, when the
    // database could not confirm it.
    bool Rollback();
    // Ends the run: nothing more is written, the open batch is rolled back.
    void Stop(const QString &reason);
    // Ends the run when a lock held elsewhere refused the last statement (`failed`) for
    // DbTimeout, or the run's waits add up to it.
    bool WaitedTooLong(bool failed);
    QString LockedText() const;
    template<typename Call>
    CDbResult Timed(Call call);

    CDBNpp &m_db;
    QString m_user;
    RecordingStats &m_stats;
    std::vector<Entry> m_batch; // written, not yet committed
    std::vector<Entry> m_new;   // files without a row, not yet written
    std::uint64_t m_generation;
    std::size_t m_rowsPerInsert; // 0: each file on its own
    qint64 m_lockBudgetMs;       // 0: no limit
    qint64 m_waitedMs = 0;
    bool m_stopped = false;
    bool m_open;
    QElapsedTimer m_clock;
    std::function<void(const std::vector<CommittedFile> &)> m_committed;
};
