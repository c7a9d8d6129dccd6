#pragma once

#include "OdbcHandle.h"

#include <QString>
#include <QStringList>

#include <mutex>

class CKADIni;
class IDataSourceChooser;

// The one ODBC connection to the product's database. Every use of the connection (each
// statement, each fetch sequence, each reconnect) holds m_mutex, so the interface
// thread and the worker thread can share the object.
class CDB
{
public:
    CDB();
    virtual ~CDB();
    CDB(const CDB &) = delete;
    CDB &operator=(const CDB &) = delete;
    CDB(CDB &&) = delete;
    CDB &operator=(CDB &&) = delete;

    // Connects (again) with the settings of the INI file. `chooser` picks the data
    // source of an "AS400" system the first time; null means no window to ask in.
    int Connect(IDataSourceChooser *chooser);
    int Commit();

    QString GetSqlState() const;
    QString GetSqlMessage() const;
    int GetNativeError() const;
    QString GetDbSystem() const;
    bool IsConnected() const;

    // The data sources the driver manager knows, for the chooser.
    static QStringList DataSources();

    // "Datenbankverbindung kann nicht hergestellt werden" with the last diagnostics.
    QString ConnectionFailureText() const;

    // Result codes; fixed for every system once Connect has read it.
    int m_nOk = 0;
    int m_nNoData = 100;
    int m_nDupKey = 0;

    CKADIni *m_pIni = nullptr;

protected:
    // Called with m_mutex held.
    void ReadDiagnostics(SQLSMALLINT handleType, SQLHANDLE handle);
    // The result of a failed call: the native error, else `fallback`.
    int FailureCode(int fallback) const { return m_nNativeError != 0 ? m_nNativeError : fallback; }
    SQLHDBC ConnectionHandle() const { return m_hDbc.Get(); }
    int GetNativeErrorLocked() const { return m_nNativeError; }

    mutable std::mutex m_mutex;
    QString m_strDbSystem;

private:
    void Release();
    int AttachSqliteSchema();
    int ChooseDataSource(IDataSourceChooser *chooser);

    COdbcHandle m_hEnv;
    COdbcHandle m_hDbc;
    bool m_bConnected = false;
    QString m_strSqlState;
    QString m_strSqlMessage;
    int m_nNativeError = 0;
    QString m_strDsn;
};
