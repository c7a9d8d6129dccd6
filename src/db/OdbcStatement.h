#pragma once

#include "db/OdbcHandle.h"

#include <QString>

#include <algorithm>
#include <chrono>
#include <deque>
#include <vector>

// A statement on a connection with its bound parameters and result columns. The
// parameter and column buffers live as long as the statement, so the driver never
// reads freed memory. Text crosses the boundary as UTF-16 (SQL_C_WCHAR).
class COdbcStatement
{
public:
    SQLRETURN Allocate(SQLHDBC connection)
    {
        return m_handle.Allocate(SQL_HANDLE_STMT, connection);
    }
    SQLHSTMT Get() const { return m_handle.Get(); }
    explicit operator bool() const { return static_cast<bool>(m_handle); }

    // How long an execution waits for a lock another connection holds, where the driver
    // fails at once instead of waiting itself (SQLite here): the execution is repeated
    // until it gets through or this time has passed. A query's first row is fetched with
    // it, as that is where such a driver meets the lock of a read. Zero: no waiting;
    // negative: forever.
    void SetLockWait(std::chrono::milliseconds wait) { m_lockWait = wait; }
    // True when the last diagnostics of `handle` say a lock held elsewhere refused it.
    static bool RefusedByLock(SQLSMALLINT handleType, SQLHANDLE handle);
    // Runs `call` again while a lock held elsewhere refuses it, for at most `wait`;
    // `again` readies the handle for the next try.
    template<typename Call, typename Again>
    static SQLRETURN WaitingForLocks(std::chrono::milliseconds wait, SQLSMALLINT handleType,
                                     SQLHANDLE handle, Call call, Again again);
    // Time this thread has spent in calls to the database (executions, commits, their
    // repeats for a lock): a run tells a wait for the database from its own work by it.
    static std::chrono::nanoseconds DatabaseTimeOfThisThread();

    void BindText(const QString &value);
    void BindInt(SQLINTEGER value);
    SQLRETURN ExecDirect(const QString &sql);

    // A statement prepared once and executed many times with new parameters: one round
    // trip per execution where a direct execution may take three.
    SQLRETURN Prepare(const QString &sql);
    SQLRETURN Execute();
    // Before the next execution: the cursor closed, the parameters gone.
    void Reset();
    SQLLEN RowCount() const;

    // Result columns, numbered from 1 in the order of the calls, added before the
    // execution (which may fetch the first row). A text column holds at most `maxChars`
    // characters; a longer value arrives cut.
    int AddTextColumn(int maxChars);
    int AddIntColumn();
    SQLRETURN BindColumns();
    SQLRETURN Fetch();
    // The fetched value; a NULL reads as "" or 0.
    QString Text(int column) const;
    SQLINTEGER Int(int column) const;

    // A column of the fetched row that was not bound, read whole however long it is;
    // columns are read in ascending order. A NULL reads as "" or 0.
    SQLRETURN GetText(int column, QString &value);
    SQLRETURN GetInt(int column, SQLINTEGER &value);

    // The characters a text column of the result holds at most; 0 when it has no such
    // limit (long text types) or the driver does not say.
    int ColumnCapacity(int column) const;

private:
    static void SleepFor(std::chrono::milliseconds pause);
    // An execution, with the first row of a query, waiting for locks as SetLockWait says.
    template<typename Call>
    SQLRETURN Run(Call call);
    static void AddDatabaseTime(std::chrono::nanoseconds spent);

    struct Parameter
    {
        QString text;
        SQLINTEGER number = 0;
        SQLLEN indicator = 0;
    };
    struct Column
    {
        std::vector<SQLWCHAR> text; // empty for an integer column
        SQLINTEGER number = 0;
        SQLLEN indicator = SQL_NULL_DATA;
    };

    COdbcHandle m_handle;
    std::chrono::milliseconds m_lockWait{0};
    bool m_prefetched = false; // the first row was fetched with the execution
    SQLRETURN m_prefetchResult = SQL_SUCCESS;
    std::deque<Parameter> m_parameters; // deque: addresses stay put while it grows
    std::deque<Column> m_columns;
};

template<typename Call, typename Again>
SQLRETURN COdbcStatement::WaitingForLocks(std::chrono::milliseconds wait, SQLSMALLINT handleType,
                                          SQLHANDLE handle, Call call, Again again)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    struct Counted
    {
        Clock::time_point from;
        ~Counted() { AddDatabaseTime(Clock::now() - from); }
    } counted{start};
    std::chrono::milliseconds pause{5};
    for (;;) {
        const SQLRETURN rc = call();
        if (rc != SQL_ERROR || wait == std::chrono::milliseconds::zero() ||
            !RefusedByLock(handleType, handle)) {
            return rc;
        }
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        if (wait > std::chrono::milliseconds::zero() && waited >= wait) {
            return rc;
        }
        std::chrono::milliseconds next = pause;
        if (wait > std::chrono::milliseconds::zero()) {
            next = std::min(next, wait - waited);
        }
        SleepFor(next);
        pause = std::min(pause * 2, std::chrono::milliseconds(100));
        again();
    }
}

template<typename Call>
SQLRETURN COdbcStatement::Run(Call call)
{
    m_prefetched = false;
    const auto attempt = [&]() -> SQLRETURN {
        const SQLRETURN rc = call();
        if (!OdbcSucceeded(rc) || m_lockWait == std::chrono::milliseconds::zero()) {
            return rc;
        }
        SQLSMALLINT columns = 0;
        if (!OdbcSucceeded(SQLNumResultCols(Get(), &columns)) || columns == 0) {
            return rc;
        }
        BindColumns();
        m_prefetchResult = SQLFetch(Get());
        if (m_prefetchResult == SQL_ERROR) {
            return SQL_ERROR; // its diagnostics are the execution's now
        }
        m_prefetched = true;
        return rc;
    };
    return WaitingForLocks(m_lockWait, SQL_HANDLE_STMT, Get(), attempt,
                           [&] { SQLFreeStmt(Get(), SQL_CLOSE); });
}
