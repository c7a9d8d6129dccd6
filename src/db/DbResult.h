#pragma once

#include <QString>

// What a call to the database did: done, no row found (a query), or failed, with the
// database's own words for why. Converts from the layer's result codes (0, 100, else a
// failure); a failure made so carries no words.
class CDbResult
{
public:
    static constexpr int kOk = 0;
    static constexpr int kNoData = 100; // SQL_NO_DATA

    CDbResult(int code = kOk) : m_nCode(code) {} // NOLINT(google-explicit-constructor)
    CDbResult(int code, QString cause) : m_nCode(code), m_strCause(std::move(cause)) {}

    bool Ok() const { return m_nCode == kOk; }
    bool NoData() const { return m_nCode == kNoData; }
    bool Failed() const { return !Ok() && !NoData(); }
    // The code: 0, 100, or the native error of a failure.
    int Code() const { return m_nCode; }
    // "SQLCODE: …, SQLSTATE: …, SQLMSG: …" for a failure; "" otherwise.
    const QString &Cause() const { return m_strCause; }

    friend bool operator==(const CDbResult &result, int code) { return result.m_nCode == code; }
    friend bool operator!=(const CDbResult &result, int code) { return result.m_nCode != code; }

private:
    int m_nCode;
    QString m_strCause;
};
