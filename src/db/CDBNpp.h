#pragma once

#include "checksum/GuardedFileRule.h"
#include "db/CDB.h"

#include <array>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class CKADPath;
class COdbcStatement;
struct CLogHistory;
struct CLogQuery;

// Log actions.
inline constexpr int LOG_FILE_COPIED = 2;
inline constexpr int LOG_FILE_MISSING = 3;
inline constexpr int LOG_CHECKSUM_CREATED = 4;

// Stored status of a checksum row.
inline constexpr int CHKSTA_RECORDED = 1;
inline constexpr int CHKSTA_FILE_MISSING = 2;
// A stored status that is not a whole number (such as "1x" or "1.5"): no status at all.
inline constexpr int CHKSTA_INVALID = -2147483647 - 1;

// The stored status text as a number: digits (a zero fraction and blanks allowed), else
// CHKSTA_INVALID.
int ParseStoredStatus(QStringView text);

inline constexpr char16_t kMissingFileChecksum[] = u"00000000000000000000000000000000";

// A file without a checksum row yet, for RecordNewFiles.
struct CNewFileRow
{
    QString key;
    QString checksum;
    int action = 0;
};

struct CChecksumRow
{
    QString key;
    QString recorder;
    QString checksum; // "" when the stored one holds more than a driver hands over
    int status = 0;
    bool wholeKey = true; // false: the stored key goes on behind a NUL, so `key` is not it
};

// The rows of a full read of the checksum table: in blocks, so that a big table is never
// held twice while its list grows.
using ChecksumRowList = std::deque<CChecksumRow>;

// The rows of a full read of the checksum table, read at once under the connection lock.
class CChecksumRows
{
public:
    ChecksumRowList rows;
    std::size_t next = 0;
};

// The connection with the statements on the product's tables and the guarded-file rule.
// Every value reaches SQL as a bound parameter.
class CDBNpp : public CDB
{
public:
    CDBNpp();
    ~CDBNpp() override;
    CDBNpp(const CDBNpp &) = delete;
    CDBNpp &operator=(const CDBNpp &) = delete;
    CDBNpp(CDBNpp &&) = delete;
    CDBNpp &operator=(CDBNpp &&) = delete;

    void SetPathResolver(const CKADPath *path);
    const CKADPath *PathResolver() const { return m_pPath; }

    CDbResult GetUserPassword(const QString &userId, QString &password);
    CDbResult ReadChecksum(const QString &key, int &status, QString &recorder, QString &checksum);
    // The row the table's own query gives for `key`, its stored key included (which the
    // key column's collation may let differ from `key`).
    CDbResult ReadChecksum(const QString &key, CChecksumRow &row);
    CDbResult OpenChecksumRows(std::unique_ptr<CChecksumRows> &rows);
    // Each row of a full read of the table as it is read, under the connection lock:
    // `each` must not use this connection. On a failure some rows may have been given.
    // Without `withRecorder` the rows' recorders stay empty (a check never shows them).
    CDbResult ForEachChecksumRow(const std::function<void(CChecksumRow &&row)> &each,
                                 bool withRecorder = true);
    // 100 after the last row; the caller then drops the rows.
    CDbResult FetchChecksumRow(std::unique_ptr<CChecksumRows> &rows, QString &key, int &status,
                               QString &recorder, QString &checksum);
    // 100 when no row has the key, on every driver.
    CDbResult UpdateChecksum(int status, const QString &recorder, const QString &key,
                             const QString &checksum);
    CDbResult InsertChecksum(const QString &key, const QString &recorder, const QString &checksum);
    // Update, else insert, as one step: no other thread comes between the two.
    CDbResult StoreChecksum(const QString &key, const QString &recorder, const QString &checksum);
    CDbResult MarkFileMissing(const QString &recorder, const QString &key);
    CDbResult WriteLog(const QString &userId, const QString &key, int action);
    // The log rows `query` asks for, newest first (db/LogHistory.h), in as few statements
    // as the size of the query allows; 0, else the failure, also in `history`. A time
    // column that is no plain identifier fails before any statement is made.
    CDbResult ReadLogHistory(const CLogQuery &query, CLogHistory &history);

    // A file's checksum row (update, else insert) and its log row, under one hold of the
    // connection, so that no commit of the other thread falls between them.
    // `likelyNew` for a key that had no row a moment ago: the insert is tried first (one
    // statement instead of two), an update follows if the row is there after all.
    CDbResult RecordFile(const QString &key, const QString &recorder, const QString &checksum,
                         int action, bool likelyNew = false);
    // The missing mark (when the key has a row) and the log row with action 3, likewise.
    CDbResult RecordMissing(const QString &recorder, const QString &key);
    // How many rows RecordNewFiles puts into one statement; 0 where the system takes
    // no such form and each file is written on its own.
    std::size_t RowsPerInsert() const;
    // The checksum rows and the log rows of files that had no row, many per statement,
    // under one hold of the connection. On a failure some of them may be written: the
    // caller rolls back and writes them one by one to learn which file failed. Every key
    // must fit (KeyFits).
    CDbResult RecordNewFiles(const QString &recorder, const std::vector<CNewFileRow> &files);
    // False, with diagnostics, for a key longer than the tables take.
    bool KeyFits(const QString &key);
    // Whether the key column takes `a` and `b` for the same key (its collation may ignore
    // case, accents or more): asked of the database, which alone knows.
    CDbResult KeysEqual(const QString &a, const QString &b, bool &equal);
    // What changes whenever a row is added, removed or recorded anew: the checksum table's
    // count of rows and its newest CHKDAT, as text. (A hand that changes a row without its
    // date is not seen here.)
    CDbResult ChecksumTableState(QString &state);

    // The program's own table of signed records (db/SignatureRows.cpp), beside the
    // product's tables, which stay as they are. Created only when an administrator asks.
    static const QString kSignatureTable;
    CDbResult CreateSignatureTable();
    // Each part of the table by signer, sequence and part, under the connection lock:
    // `each` must not use this connection.
    CDbResult
    ForEachSignaturePart(const std::function<void(QString &&signer, std::int64_t sequence,
                                                  std::int64_t part, QString &&text)> &each);
    // The newest record of `signer`: its sequence (0 for none) and, unless it is
    // `knownSequence`, its parts in order.
    CDbResult SignatureChainEnd(const QString &signer, std::int64_t &sequence, QStringList &parts,
                                std::int64_t knownSequence = 0);
    // Adds a record's parts in the open unit of work; `duplicate` when its place in the
    // chain was taken meanwhile.
    CDbResult InsertSignatureParts(const QString &signer, std::int64_t sequence,
                                   const QStringList &parts, bool &duplicate);
    // What changes whenever a record is added or removed: each signer's count and newest
    // sequence, as text.
    CDbResult SignatureTableState(QString &state);

    // Learns what a recording run needs to know of the tables before its unit of work
    // begins: a read inside it would make it wait for, and block, another recorder's
    // commit on some systems (SQLite). A failure (with diagnostics) leaves what it would
    // learn to the statements.
    CDbResult PrepareRecording();

    bool IsInScriptTree(const QString &path) const { return m_rule.IsInScriptTree(path); }
    static bool HasScriptExtension(QStringView path)
    {
        return CGuardedFileRule::HasScriptExtension(path);
    }
    bool IsGuardedFile(const QString &path) const { return m_rule.IsGuardedFile(path); }
    bool IsGuardedFile(const QString &path, CGuardedFileRule::FolderAnswer &last) const
    {
        return m_rule.IsGuardedFile(path, last);
    }
    bool IsGuardedFile(const QString &directory, const QString &name) const
    {
        return m_rule.IsGuardedFile(directory, name);
    }

    // A duplicate log row is written again after this delay, at most m_nLogRepeats times.
    std::chrono::milliseconds m_logRepeatDelay{1000};
    int m_nLogRepeats = 5;

protected:
    // With m_mutex held: a statement on the connection; false when there is none.
    bool NewStatementLocked(COdbcStatement &statement);
    // The result code of an ODBC return: 0 (also with information), 100, else the failure
    // with its diagnostics read.
    int ResultLocked(const COdbcStatement &statement, SQLRETURN rc);
    // Executes a query and binds its result columns.
    int QueryLocked(COdbcStatement &statement, const QString &sql);
    int FetchLocked(COdbcStatement &statement);
    // Every row of a query's first `columns` columns as text: each value trimmed and
    // followed by a space, each row by a line break.
    int RowsAsTextLocked(const QString &sql, int columns, QString &text);

    void ConnectionClosingLocked() override;

private:
    // The current row of a SELECT CHKPRG, CHKSTA, CHKERF, CHKCHK, WholeValuesSql().
    SQLRETURN ReadRowLocked(COdbcStatement &st, CChecksumRow &row, bool withRecorder = true) const;
    // An expression that tells whether the key and the checksum hold a NUL, where the
    // system can tell.
    QString WholeValuesSql() const;
    // The statements a recording repeats for every file, prepared once per connection.
    enum Prepared
    {
        PreparedUpdate,
        PreparedInsert,
        PreparedLog,
        PreparedExists,
        PreparedInsertMany, // RowsPerInsert() rows
        PreparedLogMany,
        PreparedCount
    };
    // The prepared statement, reset for new parameters; null (with diagnostics) when it
    // cannot be prepared.
    COdbcStatement *PreparedLocked(Prepared which);
    void DropPreparedLocked();
    QString UpdateStatementLocked() const;
    std::size_t RowsPerInsertLocked() const;
    // The insert into the checksum or the log table of `rows` rows.
    static QString InsertChecksumsSql(std::size_t rows);
    static QString InsertLogsSql(std::size_t rows);
    // Executes an insert of many rows, prepared in `slot` for the full size and once for
    // a shorter tail.
    int InsertManyLocked(Prepared slot, const QString &recorder, const CNewFileRow *first,
                         std::size_t rows, bool log);

    // ResultLocked for a statement that writes: a value the database cut (SQLSTATE 01004
    // or 22001) fails it, so nothing is stored under a cut key.
    int WriteResultLocked(const COdbcStatement &statement, SQLRETURN rc);
    int StoreChecksumLocked(const QString &key, const QString &recorder, const QString &checksum,
                            bool likelyNew = false);
    // Repeats a duplicate log row after m_logRepeatDelay; `lock` is released while it
    // waits unless `keepLock`.
    int WriteLogLocked(const QString &userId, const QString &key, int action,
                       std::unique_lock<std::mutex> &lock, bool keepLock);
    bool IsDuplicateLocked() const;
    // False, with diagnostics, for a key longer than the key columns of the checksum or
    // the log table take: some systems would store it cut, with no more than a warning.
    bool KeyFitsLocked(const QString &key);
    // The characters the narrower of CHKPRG and LOGPRG holds; 0 when there is no limit.
    int KeyCapacityLocked();
    int UpdateChecksumLocked(int status, const QString &recorder, const QString &key,
                             const QString &checksum);
    int InsertChecksumLocked(const QString &key, const QString &recorder, const QString &checksum);
    int RowExistsLocked(const QString &key);
    // Each record of the table of signed records: its signer as stored and its sequence.
    int SignatureRecordsLocked(std::vector<std::pair<QString, std::int64_t>> &records);
    // The newest sequence of `signer`'s chain (0 for none), and a record's parts in order.
    int ChainLengthLocked(const QString &signer, std::int64_t &sequence);
    int RecordPartsLocked(const QString &signer, std::int64_t sequence, QStringList &parts);

    const CKADPath *m_pPath = nullptr;
    CGuardedFileRule m_rule;
    std::array<std::unique_ptr<COdbcStatement>, PreparedCount> m_prepared;
    std::uint64_t m_nCapacityConnection = 0; // the connection m_nKeyCapacity was read on
    int m_nKeyCapacity = 0;
};
