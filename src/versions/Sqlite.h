#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <sqlite3.h>

// The version store's own SQLite file, through the library directly (the product's
// tables are reached over ODBC elsewhere). Handles close themselves.
class CSqlite
{
public:
    class Statement
    {
    public:
        Statement() = default;
        explicit operator bool() const { return static_cast<bool>(m_handle); }
        Statement &Bind(int index, const QString &text);
        Statement &Bind(int index, const QByteArray &bytes);
        Statement &Bind(int index, std::int64_t number);
        // SQLITE_ROW, SQLITE_DONE or an error code.
        int Step();
        void Reset();
        std::int64_t Int(int column) const;
        QString Text(int column) const;
        QByteArray Bytes(int column) const;

    private:
        friend class CSqlite;
        struct Finalizer
        {
            void operator()(sqlite3_stmt *statement) const { sqlite3_finalize(statement); }
        };
        std::unique_ptr<sqlite3_stmt, Finalizer> m_handle;
    };

    bool Open(const QString &file, bool write);
    bool Exec(const char *sql);
    Statement Prepare(const char *sql);
    // The library's text for the last failure.
    QString Error() const;
    bool IsOpen() const { return static_cast<bool>(m_db); }
    // Rows the last statement changed.
    int Changes() const { return m_db ? sqlite3_changes(m_db.get()) : 0; }

private:
    struct Closer
    {
        void operator()(sqlite3 *db) const { sqlite3_close_v2(db); }
    };
    std::unique_ptr<sqlite3, Closer> m_db;
    QString m_openError;
};
