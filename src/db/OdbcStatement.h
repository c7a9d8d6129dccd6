#pragma once

#include "db/OdbcHandle.h"

#include <QString>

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

    void BindText(const QString &value);
    void BindInt(SQLINTEGER value);
    SQLRETURN ExecDirect(const QString &sql);

    // A statement prepared once and executed many times with new parameters: one round
    // trip per execution where a direct execution may take three.
    SQLRETURN Prepare(const QString &sql);
    SQLRETURN Execute() { return SQLExecute(Get()); }
    // Before the next execution: the cursor closed, the parameters gone.
    void Reset();
    SQLLEN RowCount() const;

    // Result columns, numbered from 1 in the order of the calls. A text column holds at
    // most `maxChars` characters; a longer value arrives cut.
    int AddTextColumn(int maxChars);
    int AddIntColumn();
    SQLRETURN BindColumns();
    SQLRETURN Fetch() { return SQLFetch(Get()); }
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
    std::deque<Parameter> m_parameters; // deque: addresses stay put while it grows
    std::deque<Column> m_columns;
};
