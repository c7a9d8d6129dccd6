/*
 * Wraps one SQLite connection and its prepared statements, reporting failures by return value.
 * After Open, Prepare gives a statement that tests false if the SQL did not compile. Parameters
 * are bound from index 1, and columns are read from index 0 while Step has returned SQLITE_ROW.
 */
#include "versions/Sqlite.h"

bool CSqlite::Open(const QString &file, bool write)
{
    sqlite3 *db = nullptr;
    // NOMUTEX leaves out the library's lock on the connection, so it and its statements may be
    // used by only one thread at a time.
    const int flags = (write ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY) |
                      SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(file.toUtf8().constData(), &db, flags, nullptr);
    // Owned even when opening failed, because SQLite usually hands out a connection then too, and
    // it has to be closed.
    m_db.reset(db);
    if (rc != SQLITE_OK) {
        // The text belongs to the connection and must be copied before the reset below closes it.
        m_openError = db != nullptr ? QString::fromUtf8(sqlite3_errmsg(db))
                                    : QString::fromUtf8(sqlite3_errstr(rc));
        m_db.reset();
        return false;
    }
    // Another user's recording may hold the store for a moment.
    sqlite3_busy_timeout(m_db.get(), 30000);
    // Step can now return codes with detail in the higher bits; the basic code is `rc & 0xff`.
    sqlite3_extended_result_codes(m_db.get(), 1);
    return true;
}

bool CSqlite::Exec(const char *sql)
{
    return m_db && sqlite3_exec(m_db.get(), sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

CSqlite::Statement CSqlite::Prepare(const char *sql)
{
    Statement statement;
    sqlite3_stmt *handle = nullptr;
    if (m_db && sqlite3_prepare_v2(m_db.get(), sql, -1, &handle, nullptr) == SQLITE_OK) {
        statement.m_handle.reset(handle);
    }
    return statement;
}

QString CSqlite::Error() const
{
    return m_db ? QString::fromUtf8(sqlite3_errmsg(m_db.get())) : m_openError;
}

CSqlite::Statement &CSqlite::Statement::Bind(int index, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    // SQLITE_TRANSIENT makes the library take its own copy, as `utf8` is gone when this returns.
    sqlite3_bind_text(m_handle.get(), index, utf8.constData(), static_cast<int>(utf8.size()),
                      SQLITE_TRANSIENT);
    return *this;
}

CSqlite::Statement &CSqlite::Statement::Bind(int index, const QByteArray &bytes)
{
    sqlite3_bind_blob64(m_handle.get(), index, bytes.constData(),
                        static_cast<sqlite3_uint64>(bytes.size()), SQLITE_TRANSIENT);
    return *this;
}

CSqlite::Statement &CSqlite::Statement::Bind(int index, std::int64_t number)
{
    sqlite3_bind_int64(m_handle.get(), index, number);
    return *this;
}

int CSqlite::Statement::Step()
{
    return sqlite3_step(m_handle.get());
}

void CSqlite::Statement::Reset()
{
    sqlite3_reset(m_handle.get());
    // sqlite3_reset keeps the bound values; clearing them makes a parameter that is not bound
    // again NULL.
    sqlite3_clear_bindings(m_handle.get());
}

std::int64_t CSqlite::Statement::Int(int column) const
{
    return sqlite3_column_int64(m_handle.get(), column);
}

QString CSqlite::Statement::Text(int column) const
{
    // The text is fetched before its length, since this call may convert the value and so change
    // the byte count.
    const auto *text = reinterpret_cast<const char *>( // NOLINT: the library's UTF-8 bytes
        sqlite3_column_text(m_handle.get(), column));
    return QString::fromUtf8(text, sqlite3_column_bytes(m_handle.get(), column));
}

QByteArray CSqlite::Statement::Bytes(int column) const
{
    const void *data = sqlite3_column_blob(m_handle.get(), column);
    // Copied, because the library's pointer holds only until the next Step or Reset.
    return QByteArray(static_cast<const char *>(data),
                      sqlite3_column_bytes(m_handle.get(), column));
}
