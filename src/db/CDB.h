#pragma once

#include "db/DbResult.h"
#include "db/Dialect.h"
#include "db/OdbcHandle.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <mutex>

class CKADIni;
class COdbcStatement;
class IDataSourceChooser;

// The diagnostics of the last failure, read together: another thread's statement cannot
// mix its code into this one's message.
struct CDiagnostics
{
    int nativeError = 0;
    QString sqlState;
    QString sqlMessage;

    // "SQLCODE: %1, SQLSTATE: %2, SQLMSG: %3"
    QString Text() const;
};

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
    CDbResult Connect(IDataSourceChooser *chooser);
    CDbResult Commit();

    // A recording run's unit of work: autocommit is off while at least one run is open
    // (the interface thread and the worker may each have one), so that a run's rows
    // become durable together, a few at a time, instead of one statement at a time.
    CDbResult BeginWork();
    // Commits whatever is pending on the connection; a failure with its diagnostics.
    CDbResult CommitWork();
    // Drops whatever is pending. Every rollback counts, so a run can tell that rows it
    // wrote since its last commit are gone. False when the database could not confirm
    // that nothing of it is kept and that the next statement begins anew: the connection
    // is then replaced as soon as no unit of work is open on it.
    bool RollbackWork();
    std::uint64_t Rollbacks() const;
    // True when the last failure was the database dropping the whole transaction
    // (SQLSTATE class 40: a deadlock, a serialisation failure): worth trying again.
    bool TransactionWasDropped() const;
    // True when the last failure was the link to the server breaking (SQLSTATE class 08,
    // or the MySQL family's "server gone" codes): a commit then may or may not have
    // taken effect.
    bool ConnectionWasLost() const;
    // True when the last failure was a lock held by another connection for longer than
    // DbTimeout.
    bool LockTimedOut() const;
    // Ends a run begun with BeginWork; the last one switches autocommit on again.
    void EndWork();

    QString GetSqlState() const;
    QString GetSqlMessage() const;
    int GetNativeError() const;
    CDiagnostics Diagnostics() const;
    bool IsConnected() const;
    // True while a unit of work (BeginWork) is open.
    bool HasOpenWork() const;
    // Connects later to the data source `other` connected to (chosen once for all
    // connections of an installation).
    void UseDataSourceOf(const CDB &other);

    // The data sources the driver manager knows, for the chooser.
    static QStringList DataSources();

    // "Datenbankverbindung kann nicht hergestellt werden" with the last diagnostics.
    QString ConnectionFailureText() const;

    // Result codes, the same for every system.
    static constexpr int m_nOk = CDbResult::kOk;
    static constexpr int m_nNoData = CDbResult::kNoData;

    CKADIni *m_pIni = nullptr;
    // Seconds to wait for the server when connecting and for each answer (setting
    // "DbTimeout"): a frozen server fails a run instead of hanging it. 0 waits forever.
    int m_nTimeout = 30;

protected:
    // The result of a public call: a failure with the diagnostics it left. Called
    // without m_mutex; `call` takes it.
    template<typename Call>
    CDbResult Outcome(Call &&call)
    {
        const int code = call();
        if (code == CDbResult::kOk || code == CDbResult::kNoData) {
            return code;
        }
        return {code, Diagnostics().Text()};
    }
    // Called with m_mutex held before the connection goes: whatever lives on it goes
    // first.
    virtual void ConnectionClosingLocked() {}
    // Called with m_mutex held.
    void ReadDiagnostics(SQLSMALLINT handleType, SQLHANDLE handle);
    // The result of a failed call: the native error, else `fallback`.
    int FailureCode(int fallback) const { return m_nNativeError != 0 ? m_nNativeError : fallback; }
    SQLHDBC ConnectionHandle() const { return m_hDbc.Get(); }
    int GetNativeErrorLocked() const { return m_nNativeError; }
    const QString &GetSqlStateLocked() const { return m_strSqlState; }
    // Before a statement: a connection whose link broke is replaced, when no unit of work
    // is open on it. False when there is no connection to use.
    bool ReviveLocked();
    // Diagnostics of a failure the system found itself.
    void SetDiagnosticsLocked(const QString &state, const QString &message);
    // A statement on the connection, set to wait for locks as DbTimeout says; check it
    // with operator bool.
    void AllocateLocked(COdbcStatement &statement);
    // Counts the connections made, so facts learnt about one are not taken for the next.
    std::uint64_t ConnectionSerialLocked() const { return m_nConnections; }

    mutable std::mutex m_mutex;
    QString m_strDbSystem;
    // The row of the system, once Init has read it; set before any other thread uses
    // the connection.
    const CDialect *m_pDialect = &NoDialect();

private:
    void Release();
    void ReleaseHandles();
    int ConnectLocked(IDataSourceChooser *chooser);
    // Switches to READ COMMITTED where offered, keeping the level to restore.
    void UseReadCommittedLocked();
    int AttachSqliteSchema();
    // Where the server waits for locks itself, it waits no longer than DbTimeout.
    void LimitLockWaitsLocked();
    std::chrono::milliseconds LockWaitLocked() const;
    // Rolls back, and makes sure driver and database agree that no transaction is open.
    bool EndTransactionLocked();
    int ChooseDataSource(IDataSourceChooser *chooser);

    COdbcHandle m_hEnv;
    COdbcHandle m_hDbc;
    bool m_bConnected = false;
    bool m_bLinkBroken = false; // a statement found the link gone: connect anew before the next
    QString m_strSqlState;
    QString m_strSqlMessage;
    int m_nNativeError = 0;
    QString m_strDsn;
    int m_nOpenWork = 0;
    SQLUINTEGER m_nIsolation = 0; // the isolation before the first open run, to restore
    std::uint64_t m_nConnections = 0;
    std::uint64_t m_nRollbacks = 0;
};
