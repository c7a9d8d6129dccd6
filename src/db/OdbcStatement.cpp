/*
 * Runs SQL through ODBC and moves text and numbers between Qt and the driver's buffers. Parameters
 * and columns live in deques whose addresses the driver keeps from binding until execution or
 * fetch. ExecDirect and Execute go through Run, which with a lock wait set also fetches the first
 * row, and Fetch then hands that row out. Before a prepared statement is executed with new
 * parameters, Reset has to clear the old ones.
 */
#include "db/OdbcStatement.h"

#include <array>
#include <thread>

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "ODBC wide characters must be UTF-16");

namespace {
// Per thread and never set back, so a caller measures a stretch of work as the difference between
// two readings.
thread_local std::chrono::nanoseconds databaseTime{0};
} // namespace

std::chrono::nanoseconds COdbcStatement::DatabaseTimeOfThisThread()
{
    return databaseTime;
}

void COdbcStatement::AddDatabaseTime(std::chrono::nanoseconds spent)
{
    databaseTime += spent;
}

void COdbcStatement::BindText(const QString &value)
{
    Parameter &p = m_parameters.emplace_back();
    p.text = value;
    // Gives the parameter a buffer of its own: the driver reads it only at execution, when the
    // caller's string may have changed.
    p.text.detach();
    p.indicator = static_cast<SQLLEN>(p.text.size() * sizeof(SQLWCHAR));
    const auto number = static_cast<SQLUSMALLINT>(m_parameters.size());
    // The size is in characters, the indicator in bytes: "abc" gives 3 and 6. An empty text is
    // declared as 1, since drivers may refuse a column size of 0; its indicator of 0 still sends
    // "".
    const SQLULEN columnSize = std::max<SQLULEN>(static_cast<SQLULEN>(p.text.size()), 1);
    SQLBindParameter(Get(), number, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, columnSize, 0,
                     p.text.data(), p.indicator, &p.indicator);
}

void COdbcStatement::BindInt(SQLINTEGER value)
{
    Parameter &p = m_parameters.emplace_back();
    p.number = value;
    const auto number = static_cast<SQLUSMALLINT>(m_parameters.size());
    SQLBindParameter(Get(), number, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &p.number, 0,
                     nullptr);
}

// Reads the first diagnostic record, so it has to run before another call on the same handle
// replaces it.
bool COdbcStatement::RefusedByLock(SQLSMALLINT handleType, SQLHANDLE handle)
{
    // SQLite's own codes: SQLITE_BUSY (another connection writes) and SQLITE_LOCKED.
    std::array<SQLWCHAR, 6> state{};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (!OdbcSucceeded(
            SQLGetDiagRecW(handleType, handle, 1, state.data(), &native, nullptr, 0, &length))) {
        return false;
    }
    return native == 5 || native == 6;
}

void COdbcStatement::SleepFor(std::chrono::milliseconds pause)
{
    std::this_thread::sleep_for(pause);
}

SQLRETURN COdbcStatement::ExecDirect(const QString &sql)
{
    // ODBC takes a non-const pointer, and a refused call is repeated with the same text, so the
    // copy lives until Run returns.
    QString text = sql;
    return Run([&] {
        return SQLExecDirectW(Get(), reinterpret_cast<SQLWCHAR *>(text.data()),
                              static_cast<SQLINTEGER>(text.size()));
    });
}

SQLRETURN COdbcStatement::Prepare(const QString &sql)
{
    QString text = sql;
    // Does not go through Run, because preparing yields no row to fetch ahead; nothing needs
    // closing between tries either.
    return WaitingForLocks(
        m_lockWait, SQL_HANDLE_STMT, Get(),
        [&] {
            return SQLPrepareW(Get(), reinterpret_cast<SQLWCHAR *>(text.data()),
                               static_cast<SQLINTEGER>(text.size()));
        },
        [] {});
}

SQLRETURN COdbcStatement::Execute()
{
    return Run([&] { return SQLExecute(Get()); });
}

SQLRETURN COdbcStatement::Fetch()
{
    // The row fetched with the execution is handed out once, with its own result, which is
    // SQL_NO_DATA for an empty query. Later calls move the cursor.
    if (m_prefetched) {
        m_prefetched = false;
        return m_prefetchResult;
    }
    return SQLFetch(Get());
}

void COdbcStatement::Reset()
{
    m_prefetched = false;
    SQLFreeStmt(Get(), SQL_CLOSE);
    // The driver must let go of the parameter addresses before the deque frees them. The prepared
    // statement and the bound columns stay, and parameter numbers start at 1 again.
    SQLFreeStmt(Get(), SQL_RESET_PARAMS);
    m_parameters.clear();
}

SQLLEN COdbcStatement::RowCount() const
{
    SQLLEN count = -1;
    if (!OdbcSucceeded(SQLRowCount(Get(), &count))) {
        return -1;
    }
    return count;
}

int COdbcStatement::AddTextColumn(int maxChars)
{
    Column &c = m_columns.emplace_back();
    // One more for the closing NUL. It also keeps the buffer non-empty when maxChars is 0, as an
    // empty one marks an integer column.
    c.text.assign(static_cast<std::size_t>(maxChars) + 1, 0);
    return static_cast<int>(m_columns.size());
}

int COdbcStatement::AddIntColumn()
{
    m_columns.emplace_back();
    return static_cast<int>(m_columns.size());
}

// Run calls this itself before it fetches the first row; with a lock wait of zero it does not, and
// the caller has to bind before fetching.
SQLRETURN COdbcStatement::BindColumns()
{
    SQLUSMALLINT number = 0;
    for (Column &c : m_columns) {
        ++number;
        const SQLRETURN rc =
            c.text.empty()
                ? SQLBindCol(Get(), number, SQL_C_SLONG, &c.number, 0, &c.indicator)
                : SQLBindCol(Get(), number, SQL_C_WCHAR, c.text.data(),
                             static_cast<SQLLEN>(c.text.size() * sizeof(SQLWCHAR)), &c.indicator);
        if (!OdbcSucceeded(rc)) {
            return rc;
        }
    }
    return SQL_SUCCESS;
}

QString COdbcStatement::Text(int column) const
{
    const Column &c = m_columns.at(static_cast<std::size_t>(column - 1));
    if (c.indicator == SQL_NULL_DATA || c.text.empty()) {
        return {};
    }
    // The buffer is NUL-terminated by the driver, also when the value was cut.
    qsizetype length = 0;
    // The length is not taken from the indicator, which tells the size before cutting: "abcdef" in
    // a column of 3 characters reports 12 bytes while the buffer holds "abc".
    while (length < static_cast<qsizetype>(c.text.size()) &&
           c.text[static_cast<std::size_t>(length)] != 0) {
        ++length;
    }
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(c.text.data()), length);
}

SQLINTEGER COdbcStatement::Int(int column) const
{
    const Column &c = m_columns.at(static_cast<std::size_t>(column - 1));
    return c.indicator == SQL_NULL_DATA ? 0 : c.number;
}

SQLRETURN COdbcStatement::GetText(int column, QString &value)
{
    value.clear();
    // Not cleared first: the driver writes what is read (a table read calls this per cell).
    std::array<SQLWCHAR, 512> buffer; // NOLINT(cppcoreguidelines-pro-type-member-init)
    const auto number = static_cast<SQLUSMALLINT>(column);
    for (;;) {
        SQLLEN indicator = 0;
        const SQLRETURN rc =
            SQLGetData(Get(), number, SQL_C_WCHAR, buffer.data(),
                       static_cast<SQLLEN>(buffer.size() * sizeof(SQLWCHAR)), &indicator);
        if (rc == SQL_NO_DATA) {
            return SQL_SUCCESS; // the whole value was read by the calls before
        }
        if (!OdbcSucceeded(rc)) {
            return rc;
        }
        if (indicator == SQL_NULL_DATA) {
            return SQL_SUCCESS;
        }
        // Each part ends with a NUL; a part that filled the buffer is followed by more.
        const bool more = indicator == SQL_NO_TOTAL ||
                          indicator >= static_cast<SQLLEN>(buffer.size() * sizeof(SQLWCHAR));
        // The buffer takes 511 characters and a NUL, 1024 bytes. A value of 600 characters first
        // reports 1200 bytes, so 511 are taken; the next call reports the remaining 178 bytes,
        // which are 89 characters.
        const qsizetype chars = more ? static_cast<qsizetype>(buffer.size()) - 1
                                     : static_cast<qsizetype>(indicator / sizeof(SQLWCHAR));
        const QStringView part(reinterpret_cast<const char16_t *>(buffer.data()), chars);
        if (value.isEmpty() && !more) {
            value = part.toString(); // exactly as long as the value: a table read keeps many
            return SQL_SUCCESS;
        }
        value.append(part);
        if (!more) {
            value.squeeze();
            return SQL_SUCCESS;
        }
    }
}

SQLRETURN COdbcStatement::GetInt(int column, SQLINTEGER &value)
{
    value = 0;
    SQLLEN indicator = 0;
    const SQLRETURN rc =
        SQLGetData(Get(), static_cast<SQLUSMALLINT>(column), SQL_C_SLONG, &value, 0, &indicator);
    if (OdbcSucceeded(rc) && indicator == SQL_NULL_DATA) {
        value = 0;
    }
    return rc;
}

int COdbcStatement::ColumnCapacity(int column) const
{
    SQLSMALLINT type = 0;
    SQLULEN size = 0;
    SQLSMALLINT digits = 0;
    SQLSMALLINT nullable = 0;
    if (!OdbcSucceeded(SQLDescribeColW(Get(), static_cast<SQLUSMALLINT>(column), nullptr, 0,
                                       nullptr, &type, &size, &digits, &nullable))) {
        return 0;
    }
    const bool bounded =
        type == SQL_CHAR || type == SQL_VARCHAR || type == SQL_WCHAR || type == SQL_WVARCHAR;
    // A size of a million or more counts as no limit, which also keeps the cast to int in range.
    return bounded && size > 0 && size < 1'000'000 ? static_cast<int>(size) : 0;
}
