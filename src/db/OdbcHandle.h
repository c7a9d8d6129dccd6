/*
 * Owns a single ODBC handle together with its type, which SQLFreeHandle needs to release it.
 * Ownership can be moved but not copied, so no handle is freed twice.
 */
#pragma once

#include <sql.h>
#include <sqlext.h>
#include <utility>

// One ODBC handle, freed when the object goes away.
class COdbcHandle
{
public:
    COdbcHandle() = default;
    ~COdbcHandle() { Reset(); }
    COdbcHandle(const COdbcHandle &) = delete;
    COdbcHandle &operator=(const COdbcHandle &) = delete;
    COdbcHandle(COdbcHandle &&other) noexcept
        : m_type(other.m_type), m_handle(std::exchange(other.m_handle, nullptr))
    {}
    COdbcHandle &operator=(COdbcHandle &&other) noexcept
    {
        if (this != &other) {
            Reset();
            m_type = other.m_type;
            m_handle = std::exchange(other.m_handle, nullptr);
        }
        return *this;
    }

    // Allocates a handle of `type` on `input`; the old one is freed first.
    SQLRETURN Allocate(SQLSMALLINT type, SQLHANDLE input)
    {
        // Must come before the type changes, as the old handle is freed under its old type.
        Reset();
        m_type = type;
        return SQLAllocHandle(type, input, &m_handle);
    }

    void Reset()
    {
        if (m_handle != nullptr) {
            SQLFreeHandle(m_type, m_handle);
            m_handle = nullptr;
        }
    }

    SQLHANDLE Get() const { return m_handle; }
    SQLSMALLINT Type() const { return m_type; }
    explicit operator bool() const { return m_handle != nullptr; }

private:
    SQLSMALLINT m_type = 0;
    SQLHANDLE m_handle = nullptr;
};

// SQL_NO_DATA counts as not succeeded, so a caller that treats the end of the rows differently
// from an error checks for it separately.
inline bool OdbcSucceeded(SQLRETURN rc)
{
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}
