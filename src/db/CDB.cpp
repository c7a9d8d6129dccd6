#include "db/CDB.h"

#include "config/CKADIni.h"
#include "config/SecureZero.h"
#include "db/DataSourceChooser.h"
#include "db/Dialect.h"
#include "db/OdbcStatement.h"

#include <algorithm>
#include <array>

namespace {

SQLWCHAR *Wide(QString &text)
{
    return reinterpret_cast<SQLWCHAR *>(text.data());
}

// A value of a connection string: in braces when it holds a character with a meaning
// there, each closing brace doubled.
QString ConnectionValue(const QString &value)
{
    static const QString special = QStringLiteral(";{}=[]()?*!@, ");
    const bool plain =
        std::none_of(value.cbegin(), value.cend(), [](QChar ch) { return special.contains(ch); });
    if (plain) {
        return value;
    }
    QString braced = value;
    braced.replace(u'}', QStringLiteral("}}"));
    return u'{' + braced + u'}';
}

// Why DB_SYSTEM names no system of ours, in plain words naming the file.
QString SystemProblem(const CKADIni &ini, const QString &system)
{
    QString cause = ini.DescribeValue(QStringLiteral("DB_SYSTEM"));
    if (!cause.isEmpty()) {
        return cause;
    }
    const QString file = u'"' + ini.GetFile() + u'"';
    return FindDialect(system.toUpper()) != nullptr
               ? QStringLiteral("DB_SYSTEM in %1 ist \"%2\"; geschrieben wird er in "
                                "Großbuchstaben: \"%3\".")
                     .arg(file, system, system.toUpper())
               : QStringLiteral("DB_SYSTEM in %1 ist \"%2\"; bekannt sind %3.")
                     .arg(file, system, KnownDialectNames());
}

// The data source's own settings, with the user and password of the INI file and, where
// the driver knows them, limits for each answer of the server: a frozen server fails the
// run instead of hanging it. Drivers skip keywords they do not know. The caller wipes it.
QString ConnectionRequest(const QString &dsn, const CKADIni &ini, const CDialect &dialect,
                          int timeout)
{
    QString request = QStringLiteral("DSN=") + ConnectionValue(dsn) + QStringLiteral(";UID=") +
                      ConnectionValue(ini.GetLogin()) + QStringLiteral(";PWD=");
    request.reserve(request.size() + 1024); // no reallocation leaves a copy of the password
    {
        QString password = ini.GetPass();
        QString value = ConnectionValue(password);
        request += value;
        SecureWipe(value);
        SecureWipe(password);
    }
    request += u';';
    request += dialect.connectionKeywords;
    if (timeout > 0) {
        const QString seconds = QString::number(timeout);
        for (const char *keyword :
             {"CONN_TIMEOUT", "READ_TIMEOUT", "WRITE_TIMEOUT", "READTIMEOUT", "WRITETIMEOUT"}) {
            request += QLatin1String(keyword) + u'=' + seconds + u';';
        }
    }
    return request;
}

QString FromWide(const SQLWCHAR *text, qsizetype capacity)
{
    qsizetype length = 0;
    while (length < capacity && text[length] != 0) {
        ++length;
    }
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(text), length);
}

} // namespace

CDB::CDB() = default;

CDB::~CDB()
{
    // What a derived class kept on the connection is gone with it by now.
    std::lock_guard lock(m_mutex);
    ReleaseHandles();
}

void CDB::Release()
{
    if (m_hDbc) {
        ConnectionClosingLocked();
    }
    ReleaseHandles();
}

void CDB::ReleaseHandles()
{
    if (m_hDbc && m_bConnected) {
        if (m_nOpenWork > 0) {
            ++m_nRollbacks; // what an open run wrote since its last commit goes with the link
        }
        // A driver refuses to disconnect while it thinks a transaction is open, and the
        // handle would stay behind with its locks.
        if (!OdbcSucceeded(SQLDisconnect(m_hDbc.Get())) && EndTransactionLocked()) {
            SQLDisconnect(m_hDbc.Get());
        }
    }
    m_bConnected = false;
    m_hDbc.Reset();
    m_hEnv.Reset();
}

CDbResult CDB::Connect(IDataSourceChooser *chooser)
{
    return Outcome([&]() -> int {
        std::lock_guard lock(m_mutex);
        return ConnectLocked(chooser);
    });
}

bool CDB::ReviveLocked()
{
    // Replaced only while no unit of work is open on it: a run's rows must not go with it
    // unseen; the run learns of the break from its own failed statement.
    if (m_bLinkBroken && m_nOpenWork == 0 && !m_strDsn.isEmpty()) {
        ConnectLocked(nullptr);
    }
    return m_bConnected;
}

int CDB::ConnectLocked(IDataSourceChooser *chooser)
{
    if (m_pIni == nullptr) {
        return -1;
    }
    if (!m_pIni->HasValueKey()) {
        // Decrypting with no key would only give meaningless settings; name the cause.
        m_strSqlState.clear();
        m_strSqlMessage = m_pIni->ValueKeyProblem();
        m_nNativeError = 0;
        return -1;
    }
    m_strDbSystem = m_pIni->GetDBSystem();
    const CDialect *dialect = FindDialect(m_strDbSystem);
    if (dialect == nullptr) {
        // No driver was asked: the cause is the INI file, and the message says which.
        SetDiagnosticsLocked(QString(), SystemProblem(*m_pIni, m_strDbSystem));
        return -1;
    }
    m_pDialect = dialect;

    Release();
    if (m_hEnv.Allocate(SQL_HANDLE_ENV, SQL_NULL_HANDLE) == SQL_ERROR) {
        return -1;
    }
    SQLSetEnvAttr(m_hEnv.Get(), SQL_ATTR_ODBC_VERSION,
                  reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_OV_ODBC3)), 0);
    if (m_hDbc.Allocate(SQL_HANDLE_DBC, m_hEnv.Get()) == SQL_ERROR) {
        return -1;
    }
    if (m_nTimeout > 0) {
        // Drivers that know no such limit ignore it; the call's result does not matter.
        auto *const seconds = reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(m_nTimeout));
        SQLSetConnectAttr(m_hDbc.Get(), SQL_ATTR_LOGIN_TIMEOUT, seconds, 0);
        SQLSetConnectAttr(m_hDbc.Get(), SQL_ATTR_CONNECTION_TIMEOUT, seconds, 0);
    }

    if (m_strDsn.isEmpty()) {
        if (m_pDialect->choosesDataSource) {
            const int rc = ChooseDataSource(chooser);
            if (rc != 0) {
                return rc;
            }
        } else {
            m_strDsn = m_pIni->GetDatabase();
        }
    }

    QString request = ConnectionRequest(m_strDsn, *m_pIni, *m_pDialect, m_nTimeout);
    const SQLRETURN rc = SQLDriverConnectW(m_hDbc.Get(), nullptr, Wide(request), SQL_NTS, nullptr,
                                           0, nullptr, SQL_DRIVER_NOPROMPT);
    SecureWipe(request);
    if (rc == SQL_SUCCESS_WITH_INFO) {
        ReadDiagnostics(SQL_HANDLE_DBC, m_hDbc.Get());
    } else if (rc != SQL_SUCCESS) {
        ReadDiagnostics(SQL_HANDLE_DBC, m_hDbc.Get());
        return FailureCode(rc == SQL_ERROR ? -1 : rc);
    }
    m_bConnected = true;
    m_bLinkBroken = false;
    ++m_nConnections;
    // SQLite attaches no database inside a transaction: first the schema, then the run.
    const int attached = m_pDialect->attachesSchema ? AttachSqliteSchema() : m_nOk;
    LimitLockWaitsLocked();
    if (m_nOpenWork > 0) {
        // A run is open across this reconnect: it goes on as one unit of work.
        SQLSetConnectAttr(m_hDbc.Get(), SQL_ATTR_AUTOCOMMIT,
                          reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_AUTOCOMMIT_OFF)),
                          0);
    }
    return attached;
}

std::chrono::milliseconds CDB::LockWaitLocked() const
{
    if (!m_pDialect->waitsForLocksItself) {
        return std::chrono::milliseconds::zero(); // the server waits, as LimitLockWaitsLocked says
    }
    return m_nTimeout > 0 ? std::chrono::milliseconds(1000LL * m_nTimeout)
                          : std::chrono::milliseconds(-1);
}

void CDB::AllocateLocked(COdbcStatement &statement)
{
    if (m_hDbc && statement.Allocate(m_hDbc.Get()) != SQL_ERROR) {
        statement.SetLockWait(LockWaitLocked());
    }
}

void CDB::LimitLockWaitsLocked()
{
    if (!m_pDialect->limitsServerLockWaits || m_nTimeout <= 0) {
        return;
    }
    // A row or table lock held by another session fails a statement after DbTimeout, as
    // a frozen server does; the server's own defaults wait 50 seconds and a year. The
    // answer comes a second before the link's own read limit would break the connection.
    // A server without one of the settings keeps its own waits; the link's limit holds.
    COdbcStatement limit;
    AllocateLocked(limit);
    if (limit) {
        const QString seconds = QString::number(std::max(1, m_nTimeout - 1));
        limit.ExecDirect(QStringLiteral("SET SESSION innodb_lock_wait_timeout = ") + seconds +
                         QStringLiteral(", SESSION lock_wait_timeout = ") + seconds);
    }
}

bool CDB::EndTransactionLocked()
{
    if (OdbcSucceeded(SQLEndTran(SQL_HANDLE_DBC, m_hDbc.Get(), SQL_ROLLBACK))) {
        return true;
    }
    if (!m_pDialect->endsTransactionsItself) {
        return false;
    }
    // SQLite ends a transaction by itself when a statement or the commit fails with a full
    // disk or an I/O error; the driver does not see it, refuses the rollback ("no
    // transaction is active") and would let every later statement commit on its own. A
    // BEGIN that succeeds proves the transaction had ended, and the rollback then ends
    // the new one, so driver and database agree again.
    COdbcStatement begin;
    AllocateLocked(begin);
    return begin && OdbcSucceeded(begin.ExecDirect(QStringLiteral("BEGIN"))) &&
           OdbcSucceeded(SQLEndTran(SQL_HANDLE_DBC, m_hDbc.Get(), SQL_ROLLBACK));
}

int CDB::ChooseDataSource(IDataSourceChooser *chooser)
{
    QString completed;
    if (chooser == nullptr) {
        // No window: let the driver manager's prompt fail the way it does.
        QString request = QStringLiteral("DSN=;");
        std::array<SQLWCHAR, 1024> out{};
        SQLSMALLINT outLength = 0;
        const SQLRETURN rc =
            SQLDriverConnectW(m_hDbc.Get(), nullptr, Wide(request), SQL_NTS, out.data(),
                              static_cast<SQLSMALLINT>(out.size()), &outLength, SQL_DRIVER_PROMPT);
        if (rc != SQL_SUCCESS) {
            ReadDiagnostics(SQL_HANDLE_DBC, m_hDbc.Get());
            return FailureCode(rc);
        }
        completed = FromWide(out.data(), static_cast<qsizetype>(out.size()));
        SQLDisconnect(m_hDbc.Get());
    } else {
        const std::optional<QString> choice = chooser->ChooseDataSource(DataSources());
        if (!choice) {
            // A cancelled prompt: no data, no diagnostics.
            m_strSqlState.clear();
            m_strSqlMessage.clear();
            m_nNativeError = 0;
            return SQL_NO_DATA;
        }
        completed = QStringLiteral("DSN=") + *choice + u';';
    }
    const qsizetype at = completed.indexOf(u"DSN=");
    if (at >= 0) {
        completed.remove(0, at + 4);
    }
    const qsizetype end = completed.indexOf(u';');
    m_strDsn = end >= 0 ? completed.left(end) : QString();
    return m_strDsn.isEmpty() ? -1 : 0;
}

int CDB::AttachSqliteSchema()
{
    // The statements name the schema KDSYSTEM on every system; on SQLite it is the DSN's
    // own database file attached under that name.
    COdbcStatement list;
    AllocateLocked(list);
    if (!list) {
        return -1;
    }
    list.AddIntColumn();
    const int nameColumn = list.AddTextColumn(256);
    const int fileColumn = list.AddTextColumn(4096);
    SQLRETURN rc = list.ExecDirect(QStringLiteral("PRAGMA database_list"));
    if (!OdbcSucceeded(rc)) {
        ReadDiagnostics(SQL_HANDLE_STMT, list.Get());
        return FailureCode(-1);
    }
    list.BindColumns();
    QString mainFile;
    while (OdbcSucceeded(list.Fetch())) {
        const QString name = list.Text(nameColumn);
        if (name.compare(u"KDSYSTEM", Qt::CaseInsensitive) == 0) {
            return m_nOk;
        }
        if (name == u"main") {
            mainFile = list.Text(fileColumn);
        }
    }
    COdbcStatement attach;
    AllocateLocked(attach);
    if (!attach) {
        return -1;
    }
    attach.BindText(mainFile);
    rc = attach.ExecDirect(QStringLiteral("ATTACH DATABASE ? AS KDSYSTEM"));
    if (!OdbcSucceeded(rc)) {
        ReadDiagnostics(SQL_HANDLE_STMT, attach.Get());
        return FailureCode(-1);
    }
    return m_nOk;
}

CDbResult CDB::Commit()
{
    return Outcome([&]() -> int {
        std::lock_guard lock(m_mutex);
        if (!m_hDbc) {
            return -1;
        }
        COdbcStatement statement;
        AllocateLocked(statement);
        if (!statement) {
            return -1;
        }
        if (!m_pDialect->commitStatement.isEmpty()) {
            const SQLRETURN rc = statement.ExecDirect(m_pDialect->commitStatement.toString());
            if (rc == SQL_ERROR) {
                ReadDiagnostics(SQL_HANDLE_STMT, statement.Get());
                return FailureCode(-1);
            }
            if (rc == SQL_SUCCESS_WITH_INFO) {
                ReadDiagnostics(SQL_HANDLE_STMT, statement.Get());
                return 0;
            }
            return rc;
        }
        return m_pDialect == &NoDialect() ? -1 : 0;
    });
}

bool CDB::HasOpenWork() const
{
    std::lock_guard lock(m_mutex);
    return m_nOpenWork > 0;
}

void CDB::UseDataSourceOf(const CDB &other)
{
    QString dsn;
    {
        std::lock_guard lock(other.m_mutex);
        dsn = other.m_strDsn;
    }
    std::lock_guard lock(m_mutex);
    m_strDsn = std::move(dsn);
}

CDbResult CDB::BeginWork()
{
    return Outcome([&]() -> int {
        std::lock_guard lock(m_mutex);
        if (!m_hDbc || !m_bConnected) {
            return -1;
        }
        if (m_nOpenWork == 0) {
            UseReadCommittedLocked();
            const SQLRETURN rc = SQLSetConnectAttr(
                m_hDbc.Get(), SQL_ATTR_AUTOCOMMIT,
                reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_AUTOCOMMIT_OFF)), 0);
            if (!OdbcSucceeded(rc)) {
                ReadDiagnostics(SQL_HANDLE_DBC, m_hDbc.Get());
                return FailureCode(-1);
            }
        }
        ++m_nOpenWork;
        return m_nOk;
    });
}

void CDB::UseReadCommittedLocked()
{
    // A run reads what others committed, not a snapshot that hides their new rows; where
    // the system offers no such level (SQLite is serialisable) it keeps its own.
    SQLUINTEGER offered = 0;
    if (!OdbcSucceeded(SQLGetInfo(m_hDbc.Get(), SQL_TXN_ISOLATION_OPTION, &offered, sizeof offered,
                                  nullptr)) ||
        (offered & SQL_TXN_READ_COMMITTED) == 0) {
        return;
    }
    SQLUINTEGER current = 0;
    if (!OdbcSucceeded(
            SQLGetConnectAttr(m_hDbc.Get(), SQL_ATTR_TXN_ISOLATION, &current, 0, nullptr)) ||
        current == SQL_TXN_READ_COMMITTED) {
        return;
    }
    if (OdbcSucceeded(SQLSetConnectAttr(
            m_hDbc.Get(), SQL_ATTR_TXN_ISOLATION,
            reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_TXN_READ_COMMITTED)), 0))) {
        m_nIsolation = current;
    }
}

CDbResult CDB::CommitWork()
{
    return Outcome([&]() -> int {
        std::lock_guard lock(m_mutex);
        if (!m_hDbc || !m_bConnected) {
            return -1;
        }
        // A commit refused for a lock keeps its transaction: it may be tried again.
        const SQLRETURN rc = COdbcStatement::WaitingForLocks(
            LockWaitLocked(), SQL_HANDLE_DBC, m_hDbc.Get(),
            [&] { return SQLEndTran(SQL_HANDLE_DBC, m_hDbc.Get(), SQL_COMMIT); }, [] {});
        if (!OdbcSucceeded(rc)) {
            ReadDiagnostics(SQL_HANDLE_DBC, m_hDbc.Get());
            return FailureCode(-1);
        }
        return m_nOk;
    });
}

bool CDB::RollbackWork()
{
    std::lock_guard lock(m_mutex);
    ++m_nRollbacks;
    if (!m_hDbc || !m_bConnected) {
        return false;
    }
    if (EndTransactionLocked()) {
        return true;
    }
    // Nobody can say what the connection holds now: it is replaced once its work ends.
    ReadDiagnostics(SQL_HANDLE_DBC, m_hDbc.Get());
    m_bLinkBroken = true;
    return false;
}

std::uint64_t CDB::Rollbacks() const
{
    std::lock_guard lock(m_mutex);
    return m_nRollbacks;
}

bool CDB::TransactionWasDropped() const
{
    std::lock_guard lock(m_mutex);
    return m_strSqlState.startsWith(u"40");
}

bool CDB::LockTimedOut() const
{
    std::lock_guard lock(m_mutex);
    // SQLite's "database is locked"; MariaDB's lock wait timeout.
    return m_pDialect->LockTimedOut(m_nNativeError);
}

bool CDB::ConnectionWasLost() const
{
    std::lock_guard lock(m_mutex);
    return m_strSqlState.startsWith(u"08") || m_nNativeError == 2006 || m_nNativeError == 2013;
}

void CDB::EndWork()
{
    std::lock_guard lock(m_mutex);
    if (m_nOpenWork == 0 || --m_nOpenWork > 0 || !m_hDbc || !m_bConnected) {
        return;
    }
    // Commits nothing that matters: every run commits before it ends.
    SQLSetConnectAttr(m_hDbc.Get(), SQL_ATTR_AUTOCOMMIT,
                      reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_AUTOCOMMIT_ON)), 0);
    if (m_nIsolation != 0) {
        SQLSetConnectAttr(m_hDbc.Get(), SQL_ATTR_TXN_ISOLATION,
                          reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(m_nIsolation)), 0);
        m_nIsolation = 0;
    }
}

void CDB::ReadDiagnostics(SQLSMALLINT handleType, SQLHANDLE handle)
{
    m_strSqlState.clear();
    m_strSqlMessage.clear();
    m_nNativeError = 0;
    std::array<SQLWCHAR, 256> state{};
    std::array<SQLWCHAR, 1000> message{};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    const SQLRETURN rc =
        SQLGetDiagRecW(handleType, handle, 1, state.data(), &native, message.data(),
                       static_cast<SQLSMALLINT>(message.size()), &length);
    if (OdbcSucceeded(rc)) {
        m_strSqlState = FromWide(state.data(), static_cast<qsizetype>(state.size()));
        m_strSqlMessage = FromWide(message.data(), static_cast<qsizetype>(message.size()));
        m_nNativeError = native;
    }
    // A broken link, or an answer that did not come in time (after which some drivers
    // leave the session unusable): the connection is replaced at its next use.
    if (m_bConnected &&
        (m_strSqlState.startsWith(u"08") || m_strSqlState == u"HYT00" ||
         m_strSqlState == u"HYT01" || m_nNativeError == 2006 || m_nNativeError == 2013)) {
        m_bLinkBroken = true;
    }
}

void CDB::SetDiagnosticsLocked(const QString &state, const QString &message)
{
    m_nNativeError = 0;
    m_strSqlState = state;
    m_strSqlMessage = message;
}

QString CDiagnostics::Text() const
{
    // One pass over the pattern, so a "%1" inside a driver message stays as it is.
    return QStringLiteral("SQLCODE: %1, SQLSTATE: %2, SQLMSG: %3")
        .arg(QString::number(nativeError), sqlState, sqlMessage);
}

CDiagnostics CDB::Diagnostics() const
{
    std::lock_guard lock(m_mutex);
    return {m_nNativeError, m_strSqlState, m_strSqlMessage};
}

QString CDB::GetSqlState() const
{
    std::lock_guard lock(m_mutex);
    return m_strSqlState;
}

QString CDB::GetSqlMessage() const
{
    std::lock_guard lock(m_mutex);
    return m_strSqlMessage;
}

int CDB::GetNativeError() const
{
    std::lock_guard lock(m_mutex);
    return m_nNativeError;
}

bool CDB::IsConnected() const
{
    std::lock_guard lock(m_mutex);
    return m_bConnected;
}

QString CDB::ConnectionFailureText() const
{
    return QStringLiteral("Datenbankverbindung kann nicht hergestellt werden\n") +
           Diagnostics().Text();
}

QStringList CDB::DataSources()
{
    QStringList names;
    COdbcHandle env;
    if (!OdbcSucceeded(env.Allocate(SQL_HANDLE_ENV, SQL_NULL_HANDLE))) {
        return names;
    }
    SQLSetEnvAttr(env.Get(), SQL_ATTR_ODBC_VERSION,
                  reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_OV_ODBC3)), 0);
    std::array<SQLWCHAR, SQL_MAX_DSN_LENGTH + 1> name{};
    std::array<SQLWCHAR, 256> description{};
    SQLSMALLINT nameLength = 0;
    SQLSMALLINT descriptionLength = 0;
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    while (OdbcSucceeded(SQLDataSourcesW(
        env.Get(), direction, name.data(), static_cast<SQLSMALLINT>(name.size()), &nameLength,
        description.data(), static_cast<SQLSMALLINT>(description.size()), &descriptionLength))) {
        names.append(FromWide(name.data(), static_cast<qsizetype>(name.size())));
        direction = SQL_FETCH_NEXT;
    }
    return names;
}
