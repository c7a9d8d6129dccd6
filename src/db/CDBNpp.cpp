/*
 * Reads and writes the checksum rows of KDS000CHK and the log rows of KDS000LOG through the ODBC
 * connection that the base class holds. A typical public method passes Outcome a lambda that takes
 * m_mutex and calls the helpers ending in Locked; the mutex is not recursive, so those helpers
 * must not take it again, and it has to be free once the lambda returns because Outcome then reads
 * the diagnostics. Repeated statements are prepared once per connection and kept in m_prepared,
 * while other queries use a local statement. Result codes come from ResultLocked, which also
 * stores the diagnostics that the duplicate checks read straight afterwards. Recording stores the
 * checksum row first and the log row second, and leaves committing to the caller's unit of work.
 */
#include "db/CDBNpp.h"

#include "db/OdbcStatement.h"

#include <QSet>

#include <algorithm>
#include <thread>

CDBNpp::CDBNpp() = default;

// The base destructor can no longer reach this class's ConnectionClosingLocked, so the prepared
// statements have to go here.
CDBNpp::~CDBNpp()
{
    std::lock_guard lock(m_mutex);
    DropPreparedLocked(); // before the connection handle is freed
}

// Runs with m_mutex already held, so it must not lock. The emptied slots make PreparedLocked
// prepare each statement again on the next connection.
void CDBNpp::ConnectionClosingLocked()
{
    DropPreparedLocked();
}

void CDBNpp::DropPreparedLocked()
{
    for (auto &statement : m_prepared) {
        statement.reset();
    }
}

// The placeholders stand in the order status, recorder, checksum, key, and UpdateChecksumLocked
// binds in that order. The time is an SQL expression of the dialect, evaluated by the server; a
// system without one gets an empty text, which PreparedLocked turns into a null statement.
QString CDBNpp::UpdateStatementLocked() const
{
    if (m_pDialect->now.isEmpty()) {
        return {};
    }
    return QStringLiteral("UPDATE KDSYSTEM.KDS000CHK SET CHKSTA = ?,     CHKDAT = ") +
           m_pDialect->now + QStringLiteral(",     CHKERF = ?,     CHKCHK = ? WHERE CHKPRG = ?");
}

// Returns a statement that m_prepared owns, prepared on first use, or null when none can be had.
// The pointer is good only until DropPreparedLocked runs, so do not keep it across a release of
// m_mutex.
COdbcStatement *CDBNpp::PreparedLocked(Prepared which)
{
    std::unique_ptr<COdbcStatement> &slot = m_prepared[which];
    if (slot) {
        // A kept statement may still have a cursor open from its last use; callers bind all their
        // values again after this.
        slot->Reset();
        return slot.get();
    }
    QString sql;
    switch (which) {
    case PreparedUpdate:
        sql = UpdateStatementLocked();
        break;
    case PreparedInsert:
        sql = InsertChecksumsSql(1);
        break;
    case PreparedLog:
        sql = InsertLogsSql(1);
        break;
    case PreparedExists:
        sql = QStringLiteral("SELECT COUNT(*) FROM KDSYSTEM.KDS000CHK WHERE CHKPRG = ?");
        break;
    case PreparedInsertMany:
        sql = InsertChecksumsSql(RowsPerInsertLocked());
        break;
    case PreparedLogMany:
        sql = InsertLogsSql(RowsPerInsertLocked());
        break;
    case PreparedCount:
        return nullptr;
    }
    auto statement = std::make_unique<COdbcStatement>();
    // The text is tested first, so a system without the statement neither revives the connection
    // nor allocates anything.
    if (sql.isEmpty() || !NewStatementLocked(*statement)) {
        return nullptr;
    }
    const SQLRETURN rc = statement->Prepare(sql);
    if (!OdbcSucceeded(rc)) {
        // Called for its side effect: it stores the diagnostics while the handle still exists,
        // since the failed statement is destroyed on return.
        ResultLocked(*statement, rc);
        return nullptr;
    }
    // Stored only after a successful prepare, so a failure is not remembered and the next call
    // tries again.
    slot = std::move(statement);
    return slot.get();
}

namespace {

// Joins one row pattern per row to the head: with two rows and "(?, ?, ?)" the text ends in
// "VALUES   (?, ?, ?), (?, ?, ?)". Zero rows would leave a head without VALUES, which is no
// statement; RecordNewFiles refuses such systems beforehand.
QString InsertSql(const char *head, const char *row, std::size_t rows)
{
    QString sql = QLatin1String(head);
    for (std::size_t i = 0; i < rows; ++i) {
        sql += QLatin1String(i == 0 ? " VALUES   " : ", ");
        sql += QLatin1String(row);
    }
    return sql;
}

} // namespace

// Each row takes three parameters, in the order key, recorder, checksum; the status is the literal
// 1. CHKDAT is not named, so it gets whatever default the column has.
QString CDBNpp::InsertChecksumsSql(std::size_t rows)
{
    return InsertSql("INSERT INTO KDSYSTEM.KDS000CHK   (CHKPRG, CHKSTA, CHKERF, CHKCHK)",
                     "(?, 1, ?, ?)", rows);
}

// Each row takes its parameters in the order user, key, action, so the key comes second here but
// first in the checksum insert.
QString CDBNpp::InsertLogsSql(std::size_t rows)
{
    return InsertSql("INSERT INTO KDSYSTEM.KDS000LOG   (LOGIDE, LOGPRG, LOGACT)", "(?, ?, ?)",
                     rows);
}

void CDBNpp::SetPathResolver(const CKADPath *path)
{
    m_pPath = path;
    m_rule.SetPathResolver(path);
}

// The connection is revived before the allocation because a statement belongs to the connection it
// was made on. The result of ReviveLocked is not needed: the statement itself tells whether it can
// be used.
bool CDBNpp::NewStatementLocked(COdbcStatement &statement)
{
    ReviveLocked();
    AllocateLocked(statement);
    return static_cast<bool>(statement);
}

// Turns an ODBC return code into the class's own code. Plain success and "no data" return early
// and leave older diagnostics in place; a failure gives the native error, or -1 when the driver
// reports 0. The statement must still hold its handle, as the diagnostics are read from it.
int CDBNpp::ResultLocked(const COdbcStatement &statement, SQLRETURN rc)
{
    if (rc == SQL_NO_DATA) {
        return m_nNoData;
    }
    if (rc == SQL_SUCCESS) {
        return m_nOk;
    }
    // Success with information counts as success; its diagnostics stay readable.
    ReadDiagnostics(SQL_HANDLE_STMT, statement.Get());
    return OdbcSucceeded(rc) ? m_nOk : FailureCode(-1);
}

// A write that cut a value counts as a failure even though the driver reports success with
// information: a shortened key or checksum would otherwise be taken as stored. The state tested
// here is the one ResultLocked has just read.
int CDBNpp::WriteResultLocked(const COdbcStatement &statement, SQLRETURN rc)
{
    const int result = ResultLocked(statement, rc);
    if (rc == SQL_SUCCESS_WITH_INFO) {
        const QString state = GetSqlStateLocked();
        if (state == u"01004" || state == u"22001") {
            return FailureCode(-1);
        }
    }
    return result;
}

// Judges the stored diagnostics, so ask right after the failed statement, before another call
// replaces them. A duplicateKey of -1 means the dialect has no such code. Class 23 also covers
// other constraint violations, such as a missing mandatory value.
bool CDBNpp::IsDuplicateLocked() const
{
    // The system's own code, or the standard's class of integrity violations.
    return (m_pDialect->duplicateKey != -1 && GetNativeErrorLocked() == m_pDialect->duplicateKey) ||
           GetSqlStateLocked().startsWith(u"23");
}

// Parameters and result columns must be registered on the statement before this call, since it
// executes and then binds the columns. The caller still has to fetch, and learns there whether a
// row exists.
int CDBNpp::QueryLocked(COdbcStatement &statement, const QString &sql)
{
    const int rc = ResultLocked(statement, statement.ExecDirect(sql));
    if (rc != m_nOk) {
        return rc == m_nNoData ? m_nOk : rc; // a query without rows fetches none
    }
    const SQLRETURN bound = statement.BindColumns();
    return OdbcSucceeded(bound) ? m_nOk : ResultLocked(statement, bound);
}

int CDBNpp::FetchLocked(COdbcStatement &statement)
{
    return ResultLocked(statement, statement.Fetch());
}

CDbResult CDBNpp::GetUserPassword(const QString &userId, QString &password)
{
    return Outcome([&]() -> int {
        std::lock_guard lock(m_mutex);
        // Declared after the lock and therefore destroyed before it, so the handle is freed while
        // m_mutex is still held.
        COdbcStatement st;
        if (!NewStatementLocked(st)) {
            return -1;
        }
        st.BindText(userId);
        const int pwd = st.AddTextColumn(32);
        int rc = QueryLocked(
            st, QStringLiteral("SELECT USRPWD FROM   KDSYSTEM.KDS000USR WHERE  USRIDE = ?"));
        if (rc == m_nOk) {
            rc = FetchLocked(st);
        }
        // An unknown user ends in m_nNoData and leaves the password argument as it was.
        if (rc == m_nOk) {
            password = st.Text(pwd);
        }
        return rc;
    });
}

CDbResult CDBNpp::ReadChecksum(const QString &key, int &status, QString &recorder,
                               QString &checksum)
{
    // Takes no lock itself, because the overload called here does. The three results are assigned
    // only on success.
    return Outcome([&]() -> int {
        CChecksumRow row;
        const int rc = ReadChecksum(key, row).Code();
        if (rc == m_nOk) {
            status = row.status;
            recorder = std::move(row.recorder);
            checksum = std::move(row.checksum);
        }
        return rc;
    });
}

// The key comes back as the table stores it, which may differ from the one asked for where the
// column's collation treats the two as equal.
CDbResult CDBNpp::ReadChecksum(const QString &key, CChecksumRow &row)
{
    return Outcome([&]() -> int {
        std::lock_guard lock(m_mutex);
        COdbcStatement st;
        if (!NewStatementLocked(st)) {
            return -1;
        }
        st.BindText(key);
        int rc = QueryLocked(
            st, QStringLiteral("SELECT CHKPRG, CHKSTA, CHKERF, CHKCHK, ") + WholeValuesSql() +
                    QStringLiteral(" FROM   KDSYSTEM.KDS000CHK WHERE  CHKPRG = ?"));
        if (rc == m_nOk) {
            rc = FetchLocked(st);
        }
        if (rc == m_nOk) {
            const SQLRETURN got = ReadRowLocked(st, row);
            if (!OdbcSucceeded(got)) {
                return ResultLocked(st, got);
            }
        }
        return rc;
    });
}

// Expects the columns key, status, recorder, checksum and the digits of WholeValuesSql; without
// the recorder the last two move from places 4 and 5 to 3 and 4. On failure the row may be partly
// filled.
SQLRETURN CDBNpp::ReadRowLocked(COdbcStatement &st, CChecksumRow &row, bool withRecorder) const
{
    // Each value whole and as text: a key cut to a buffer, a checksum cut at a NUL or a
    // status that the driver rounds to a number would each read as something it is not.
    QString status;
    QString whole;
    const int after = withRecorder ? 1 : 0; // the columns after the recorder's place
    // A braced list is evaluated from left to right, so the columns are read in ascending order,
    // which some ODBC drivers insist on. Keep the order when adding a column.
    for (const SQLRETURN got :
         {st.GetText(1, row.key), st.GetText(2, status),
          withRecorder ? st.GetText(3, row.recorder) : SQLRETURN{SQL_SUCCESS},
          st.GetText(3 + after, row.checksum), st.GetText(4 + after, whole)}) {
        if (!OdbcSucceeded(got)) {
            return got;
        }
    }
    row.status = ParseStoredStatus(status);
    // Drivers hand text over up to its first NUL: what follows is seen only here.
    const QStringView flags = QStringView(whole).trimmed();
    // The first digit speaks for the key, the second for the checksum. "11" keeps both; "10"
    // clears the checksum only; "01" marks the key as not whole and clears the checksum too, since
    // it cannot be assigned to a known file. A text shorter than two digits also clears the
    // checksum.
    row.wholeKey = !flags.startsWith(u'0');
    if (flags.size() < 2 || flags[1] == u'0' || !row.wholeKey) {
        row.checksum.clear();
    }
    return SQL_SUCCESS;
}

QString CDBNpp::WholeValuesSql() const
{
    // Two digits: "1" when key and checksum hold no NUL.
    return m_pDialect->wholeValues.isEmpty() ? QStringLiteral("'11'")
                                             : m_pDialect->wholeValues.toString();
}

// Accepts digits with an optional fraction of zeros: " 1.00 " gives 1, while "1.5", "-1" and an
// empty text give CHKSTA_INVALID.
int ParseStoredStatus(QStringView text)
{
    const QStringView trimmed = text.trimmed();
    qsizetype digits = 0;
    while (digits < trimmed.size() && trimmed[digits] >= u'0' && trimmed[digits] <= u'9') {
        ++digits;
    }
    // A decimal column may give "1.0" or "1.00"; anything else is no status.
    QStringView fraction = trimmed.mid(digits);
    if (fraction.startsWith(u'.')) {
        fraction = fraction.mid(1);
        while (fraction.startsWith(u'0')) {
            fraction = fraction.mid(1);
        }
    }
    // At most nine digits, so the largest value, 999999999, fits an int and toInt cannot overflow.
    if (digits == 0 || digits > 9 || !fraction.isEmpty()) {
        return CHKSTA_INVALID;
    }
    return trimmed.left(digits).toInt();
}

// Reads the whole table into memory, so FetchChecksumRow can later hand out the rows without the
// connection. The caller's pointer stays null unless every row was read; a partial list is never
// handed out.
CDbResult CDBNpp::OpenChecksumRows(std::unique_ptr<CChecksumRows> &rows)
{
    rows.reset();
    auto result = std::make_unique<CChecksumRows>();
    QSet<QString> recorders;
    const CDbResult read = ForEachChecksumRow([&](CChecksumRow &&row) {
        // A few users record everything: their names are kept once, not once per row.
        const auto known = recorders.constFind(row.recorder);
        if (known != recorders.cend()) {
            // Assigning a QString shares its buffer, so the row's own copy of the name is
            // released.
            row.recorder = *known;
        } else {
            recorders.insert(row.recorder);
        }
        result->rows.push_back(std::move(row));
    });
    if (read.Ok()) {
        rows = std::move(result);
    }
    return read;
}

// The callback runs with m_mutex held: calling a locking method of this object from it would
// deadlock. Rows passed on before a failure are not taken back, so the caller must discard them
// when the result is not Ok. Without the recorder, that field stays empty.
CDbResult CDBNpp::ForEachChecksumRow(const std::function<void(CChecksumRow &&row)> &each,
                                     bool withRecorder)
{
    return Outcome([&]() -> int {
        std::lock_guard lock(m_mutex);
        COdbcStatement st;
        if (!NewStatementLocked(st)) {
            return -1;
        }
        int rc = QueryLocked(st, QStringLiteral("SELECT CHKPRG, CHKSTA, ") +
                                     (withRecorder ? QStringLiteral("CHKERF, ") : QString()) +
                                     QStringLiteral("CHKCHK, ") + WholeValuesSql() +
                                     QStringLiteral(" FROM   KDSYSTEM.KDS000CHK"));
        if (rc != m_nOk) {
            return rc;
        }
        // Read unbound, each value whole: a key cut to the length of a buffer would be looked
        // up as another file's key.
        while ((rc = FetchLocked(st)) == m_nOk) {
            CChecksumRow row;
            if (const SQLRETURN got = ReadRowLocked(st, row, withRecorder); !OdbcSucceeded(got)) {
                return ResultLocked(st, got);
            }
            each(std::move(row));
        }
        return rc == m_nNoData ? m_nOk : rc;
    });
}

CDbResult CDBNpp::ChecksumTableState(QString &state)
{
    return Outcome([&]() -> int {
        std::lock_guard lock(m_mutex);
        return RowsAsTextLocked(
            QStringLiteral("SELECT COUNT(*), MAX(CHKDAT) FROM KDSYSTEM.KDS000CHK"), 2, state);
    });
}

// Writes each value trimmed and followed by a space, and ends each row with a newline: a row of 3
// and X becomes "3 X " plus the newline. After a failure the text may hold the rows read so far.
int CDBNpp::RowsAsTextLocked(const QString &sql, int columns, QString &text)
{
    text.clear();
    COdbcStatement st;
    if (!NewStatementLocked(st)) {
        return -1;
    }
    int rc = QueryLocked(st, sql);
    if (rc != m_nOk) {
        return rc;
    }
    QString value;
    while ((rc = FetchLocked(st)) == m_nOk) {
        for (int column = 1; column <= columns; ++column) {
            const SQLRETURN got = st.GetText(column, value);
            if (!OdbcSucceeded(got)) {
                return ResultLocked(st, got);
            }
            text += value.trimmed() + u' ';
        }
        text += u'\n';
    }
    return rc == m_nNoData ? m_nOk : rc;
}

// Works on the list from OpenChecksumRows alone and takes no lock, so a list must not be shared
// between threads without one. The texts are moved out, so each row can be delivered once; after
// the last one the result is m_nNoData. A null list gives -1.
CDbResult CDBNpp::FetchChecksumRow(std::unique_ptr<CChecksumRows> &rows, QString &key, int &status,
                                   QString &recorder, QString &checksum)
{
    return Outcome([&]() -> int {
        key.clear();
        recorder.clear();
        checksum.clear();
        status = 0;
        if (!rows) {
            return -1;
        }
        if (rows->next >= rows->rows.size()) {
            return m_nNoData;
        }
        CChecksumRow &row = rows->rows[rows->next++];
        key = std::move(row.key);
        status = row.status;
        recorder = std::move(row.recorder);
        checksum = std::move(row.checksum);
        return m_nOk;
    });
}

CDbResult CDBNpp::UpdateChecksum(int status, const QString &recorder, const QString &key,
                                 const QString &checksum)
{
    return Outcome([&]() -> int {
        std::lock_guard lock(m_mutex);
        return UpdateChecksumLocked(status, recorder, key, checksum);
    });
}

// Returns m_nNoData when no row has the key; StoreChecksumLocked and RecordMissing depend on
// telling that apart from a failure. The binding order follows the placeholders, not the parameter
// list.
int CDBNpp::UpdateChecksumLocked(int status, const QString &recorder, const QString &key,
                                 const QString &checksum)
{
    COdbcStatement *st = PreparedLocked(PreparedUpdate);
    if (st == nullptr) {
        return -1;
    }
    st->BindInt(status);
    st->BindText(recorder);
    st->BindText(checksum);
    st->BindText(key);
    const int rc = WriteResultLocked(*st, st->Execute());
    // Some drivers answer an update that matches nothing with success and count changed
    // rather than matched rows; only a look at the table tells "no row" from "no change".
    if (rc == m_nOk && st->RowCount() == 0) {
        // Storing the same values twice may report 0 rows the second time although the row is
        // there; this then still gives m_nOk.
        return RowExistsLocked(key);
    }
    return rc;
}

int CDBNpp::RowExistsLocked(const QString &key)
{
    COdbcStatement *st = PreparedLocked(PreparedExists);
    if (st == nullptr) {
        return -1;
    }
    st->BindText(key);
    SQLINTEGER count = 0;
    int rc = ResultLocked(*st, st->Execute());
    if (rc == m_nOk) {
        rc = FetchLocked(*st);
    }
    if (rc == m_nOk) {
        rc = ResultLocked(*st, st->GetInt(1, count));
    }
    st->Reset(); // an open cursor may hold a read lock that blocks another writer's commit
    if (rc != m_nOk) {
        // Passing m_nNoData on would read as "no such key" and make StoreChecksumLocked insert a
        // row.
        return rc == m_nNoData ? -1 : rc; // a count always has a row
    }
    return count > 0 ? m_nOk : m_nNoData;
}

CDbResult CDBNpp::InsertChecksum(const QString &key, const QString &recorder,
                                 const QString &checksum)
{
    return Outcome([&]() -> int {
        std::lock_guard lock(m_mutex);
        return InsertChecksumLocked(key, recorder, checksum);
    });
}

int CDBNpp::InsertChecksumLocked(const QString &key, const QString &recorder,
                                 const QString &checksum)
{
    COdbcStatement *st = PreparedLocked(PreparedInsert);
    if (st == nullptr) {
        return -1;
    }
    st->BindText(key);
    st->BindText(recorder);
    st->BindText(checksum);
    return WriteResultLocked(*st, st->Execute());
}

CDbResult CDBNpp::StoreChecksum(const QString &key, const QString &recorder,
                                const QString &checksum)
{
    return Outcome([&]() -> int {
        std::lock_guard lock(m_mutex);
        return StoreChecksumLocked(key, recorder, checksum);
    });
}

// Leaves the key with one current row, whether it existed or not. likelyNew only chooses what is
// tried first: a new key then costs a single insert, instead of an update that finds nothing
// followed by an insert. A wrong guess falls through to the update.
int CDBNpp::StoreChecksumLocked(const QString &key, const QString &recorder,
                                const QString &checksum, bool likelyNew)
{
    if (likelyNew) {
        const int inserted = InsertChecksumLocked(key, recorder, checksum);
        if (inserted == m_nOk || !IsDuplicateLocked()) {
            return inserted;
        }
        // There after all (another recorder, or a key that compares equal): update it.
    }
    const int rc = UpdateChecksumLocked(CHKSTA_RECORDED, recorder, key, checksum);
    // Only "no such row" leads on to the insert; success and real failures both end here.
    if (rc != m_nNoData) {
        return rc;
    }
    const int inserted = InsertChecksumLocked(key, recorder, checksum);
    // Another recorder inserted the key since the update looked: its row is there now.
    if (inserted != m_nOk && IsDuplicateLocked()) {
        return UpdateChecksumLocked(CHKSTA_RECORDED, recorder, key, checksum);
    }
    return inserted;
}

// Gives the smaller key length of the two tables, as a key must fit both: capacities of 128 and
// 100 give 100. 0 means unknown, and KeyFitsLocked then sets no limit. The condition 1 = 0 yields
// the column's description without reading rows.
int CDBNpp::KeyCapacityLocked()
{
    if (m_nCapacityConnection == ConnectionSerialLocked()) {
        return m_nKeyCapacity;
    }
    int capacity = 0;
    for (const char *query : {"SELECT CHKPRG FROM KDSYSTEM.KDS000CHK WHERE 1 = 0",
                              "SELECT LOGPRG FROM KDSYSTEM.KDS000LOG WHERE 1 = 0"}) {
        COdbcStatement st;
        if (!NewStatementLocked(st)) {
            return 0;
        }
        if (const SQLRETURN rc = st.ExecDirect(QLatin1String(query)); !OdbcSucceeded(rc)) {
            ResultLocked(st, rc);
            return 0; // unknown this time; the statements themselves will tell
        }
        const int size = st.ColumnCapacity(1);
        if (size > 0 && (capacity == 0 || size < capacity)) {
            capacity = size;
        }
    }
    m_nKeyCapacity = capacity;
    // Read again after the queries, because NewStatementLocked may have replaced the connection
    // meanwhile. The early returns above skip this, so a failed query is repeated next time.
    m_nCapacityConnection = ConnectionSerialLocked();
    return capacity;
}

CDbResult CDBNpp::PrepareRecording()
{
    return Outcome([&]() -> int {
        std::lock_guard lock(m_mutex);
        // KeyCapacityLocked returns 0 both for a failure and for an unreported size. Clearing the
        // diagnostics first lets the check below tell the two apart.
        SetDiagnosticsLocked(QString(), QString());
        KeyCapacityLocked();
        return GetSqlStateLocked().isEmpty() && GetNativeErrorLocked() == 0 ? m_nOk : -1;
    });
}

bool CDBNpp::KeyFits(const QString &key)
{
    std::lock_guard lock(m_mutex);
    return KeyFitsLocked(key);
}

// Counts code points, not UTF-16 units, so a character stored as a surrogate pair counts once. A
// key exactly as long as the capacity fits. When it does not, the diagnostics are set here, and
// callers need only return -1.
bool CDBNpp::KeyFitsLocked(const QString &key)
{
    const int capacity = KeyCapacityLocked();
    const auto length = key.toStdU32String().size();
    if (capacity == 0 || length <= static_cast<std::size_t>(capacity)) {
        return true;
    }
    SetDiagnosticsLocked(QStringLiteral("22001"),
                         QStringLiteral("Der Schlüssel hat %1 Zeichen, die Tabelle nimmt höchstens "
                                        "%2: %3")
                             .arg(length)
                             .arg(capacity)
                             .arg(key));
    return false;
}

// Lets the database decide, so the answer matches what its key lookups do: under a collation that
// ignores case, "A" and "a" are equal. The empty first SELECT gives column K the type of CHKPRG,
// the second supplies a as its only row, and the count of rows equal to b is 1 or 0.
CDbResult CDBNpp::KeysEqual(const QString &a, const QString &b, bool &equal)
{
    return Outcome([&]() -> int {
        std::lock_guard lock(m_mutex);
        equal = false;
        // A value in a column of the key column's type: compared by the column's collation.
        const QString value = m_pDialect->selectValue.isEmpty()
                                  ? QStringLiteral("?")
                                  : m_pDialect->selectValue.toString();
        COdbcStatement st;
        if (!NewStatementLocked(st)) {
            return -1;
        }
        st.BindText(a);
        st.BindText(b);
        const int count = st.AddIntColumn();
        int rc =
            QueryLocked(st, QStringLiteral("SELECT COUNT(*) FROM (SELECT CHKPRG AS K FROM "
                                           "KDSYSTEM.KDS000CHK WHERE 1 = 0 UNION ALL SELECT ") +
                                value + QStringLiteral(") T WHERE T.K = ?"));
        if (rc == m_nOk) {
            rc = FetchLocked(st);
        }
        if (rc == m_nOk) {
            equal = st.Int(count) > 0;
        }
        return rc == m_nNoData ? -1 : rc;
    });
}

// The key is checked before anything is written, so one that is too long leaves neither row. The
// lock is held to the end, even while the log row waits for a retry, so no other thread's
// statement gets between the two rows. They become durable together only inside a unit of work.
CDbResult CDBNpp::RecordFile(const QString &key, const QString &recorder, const QString &checksum,
                             int action, bool likelyNew)
{
    return Outcome([&]() -> int {
        std::unique_lock lock(m_mutex);
        if (!KeyFitsLocked(key)) {
            return -1;
        }
        const int rc = StoreChecksumLocked(key, recorder, checksum, likelyNew);
        if (rc != m_nOk) {
            return rc;
        }
        return WriteLogLocked(recorder, key, action, lock, true);
    });
}

// Like RecordFile, but never inserts a checksum row.
CDbResult CDBNpp::RecordMissing(const QString &recorder, const QString &key)
{
    return Outcome([&]() -> int {
        std::unique_lock lock(m_mutex);
        if (!KeyFitsLocked(key)) {
            return -1;
        }
        const int rc = UpdateChecksumLocked(CHKSTA_FILE_MISSING, recorder, key,
                                            QString::fromUtf16(kMissingFileChecksum));
        if (rc != m_nOk && rc != m_nNoData) {
            return rc; // no row is no failure: a file that never had one gets its log row only
        }
        return WriteLogLocked(recorder, key, LOG_FILE_MISSING, lock, true);
    });
}

std::size_t CDBNpp::RowsPerInsert() const
{
    std::lock_guard lock(m_mutex);
    return RowsPerInsertLocked();
}

std::size_t CDBNpp::RowsPerInsertLocked() const
{
    // Rows after VALUES, a list of three parameters per row: a recording batch in one
    // statement on MariaDB (65,535 parameters), within the 999 of older SQLite libraries.
    // The other systems take other forms or none.
    return m_pDialect->rowsPerInsert;
}

// A full batch uses the kept statement of the slot, any other size a statement of its own. For
// full batches the slot decides the SQL while log decides the binding, so the two must match.
// Expects at least one row.
int CDBNpp::InsertManyLocked(Prepared slot, const QString &recorder, const CNewFileRow *first,
                             std::size_t rows, bool log)
{
    // Declared out here because st may point to it until the execution at the end.
    COdbcStatement tail;
    COdbcStatement *st = nullptr;
    if (rows == RowsPerInsertLocked()) {
        st = PreparedLocked(slot);
    } else if (NewStatementLocked(tail)) {
        const SQLRETURN rc = tail.Prepare(log ? InsertLogsSql(rows) : InsertChecksumsSql(rows));
        if (!OdbcSucceeded(rc)) {
            return ResultLocked(tail, rc);
        }
        st = &tail;
    }
    if (st == nullptr) {
        return -1;
    }
    for (std::size_t i = 0; i < rows; ++i) {
        const CNewFileRow &row = first[i];
        if (log) {
            st->BindText(recorder);
            st->BindText(row.key);
            st->BindText(QString::number(row.action)); // the product sends the code as text
        } else {
            st->BindText(row.key);
            st->BindText(recorder);
            st->BindText(row.checksum);
        }
    }
    return WriteResultLocked(*st, st->Execute());
}

// Writes all checksum rows, then all log rows. Unlike StoreChecksumLocked it does not turn a
// duplicate into an update: the first failure stops the run, and batches already written stay
// until the caller rolls back. An empty list succeeds without a statement.
CDbResult CDBNpp::RecordNewFiles(const QString &recorder, const std::vector<CNewFileRow> &files)
{
    return Outcome([&]() -> int {
        std::lock_guard lock(m_mutex);
        const std::size_t perInsert = RowsPerInsertLocked();
        // With a batch size of 0 the loop below would never advance.
        if (perInsert == 0) {
            SetDiagnosticsLocked(QStringLiteral("HY000"),
                                 QStringLiteral("Kein Einfügen vieler Zeilen auf diesem System"));
            return -1;
        }
        for (const bool log : {false, true}) {
            for (std::size_t done = 0; done < files.size(); done += perInsert) {
                // With 300 rows per insert, 700 files go out as 300, 300 and 100.
                const std::size_t rows = std::min(perInsert, files.size() - done);
                const int rc = InsertManyLocked(log ? PreparedLogMany : PreparedInsertMany,
                                                recorder, files.data() + done, rows, log);
                if (rc != m_nOk) {
                    return rc;
                }
            }
        }
        return m_nOk;
    });
}

// Updates only: it writes no log row, and a key without a row comes back as m_nNoData, which
// RecordMissing accepts instead. UpdateChecksum does the locking.
CDbResult CDBNpp::MarkFileMissing(const QString &recorder, const QString &key)
{
    return UpdateChecksum(CHKSTA_FILE_MISSING, recorder, key,
                          QString::fromUtf16(kMissingFileChecksum));
}

CDbResult CDBNpp::WriteLog(const QString &userId, const QString &key, int action)
{
    return Outcome([&]() -> int {
        std::unique_lock lock(m_mutex);
        return WriteLogLocked(userId, key, action, lock, false);
    });
}

// The lock must be held on entry and is held again on return, though without keepLock it is
// released during each wait. With m_nLogRepeats at 2 the insert runs at most three times.
int CDBNpp::WriteLogLocked(const QString &userId, const QString &key, int action,
                           std::unique_lock<std::mutex> &lock, bool keepLock)
{
    for (int attempt = 0;; ++attempt) {
        // Fetched anew on each attempt: while the lock was free, another thread may have replaced
        // the connection and destroyed the earlier statement.
        COdbcStatement *st = PreparedLocked(PreparedLog);
        if (st == nullptr) {
            return -1;
        }
        st->BindText(userId);
        st->BindText(key);
        st->BindText(QString::number(action)); // the product sends the code as text
        const SQLRETURN executed = st->Execute();
        const int rc = WriteResultLocked(*st, executed);
        // A log row for the same user and file within the same second is a duplicate
        // on some tables; a second later it is not. A duplicate that persists is a
        // failure, not a reason to wait forever.
        if (executed != SQL_ERROR || m_pDialect->duplicateKey == -1 ||
            GetNativeErrorLocked() != m_pDialect->duplicateKey || attempt >= m_nLogRepeats) {
            // Success also leaves here. Only the dialect's own duplicate code leads to a wait; an
            // SQLSTATE of class 23 alone does not.
            return rc;
        }
        if (keepLock) {
            std::this_thread::sleep_for(m_logRepeatDelay);
        } else {
            lock.unlock(); // others may go on meanwhile
            std::this_thread::sleep_for(m_logRepeatDelay);
            lock.lock();
        }
    }
}
