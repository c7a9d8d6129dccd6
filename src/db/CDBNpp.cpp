#include "CDBNpp.h"

#include "OdbcStatement.h"

#include <thread>

CDBNpp::CDBNpp() = default;

CDBNpp::~CDBNpp() = default;

void CDBNpp::SetPathResolver(const CKADPath *path)
{
    m_pPath = path;
    m_rule.SetPathResolver(path);
}

int CDBNpp::GetUserPassword(const QString &userId, QString &password)
{
    std::lock_guard lock(m_mutex);
    COdbcStatement st;
    if (ConnectionHandle() == nullptr || st.Allocate(ConnectionHandle()) == SQL_ERROR) {
        return -1;
    }
    st.BindText(userId);
    SQLRETURN rc =
        st.ExecDirect(QStringLiteral("SELECT USRPWD FROM   KDSYSTEM.KDS000USR WHERE  USRIDE = ?"));
    if (!OdbcSucceeded(rc)) {
        ReadDiagnostics(SQL_HANDLE_STMT, st.Get());
        return FailureCode(-1);
    }
    const int pwd = st.AddTextColumn(32);
    st.BindColumns();
    rc = st.Fetch();
    if (rc == SQL_NO_DATA) {
        return m_nNoData;
    }
    if (rc == SQL_SUCCESS_WITH_INFO || !OdbcSucceeded(rc)) {
        ReadDiagnostics(SQL_HANDLE_STMT, st.Get());
        if (!OdbcSucceeded(rc)) {
            return FailureCode(-1);
        }
    }
    password = st.Text(pwd);
    return m_nOk;
}

int CDBNpp::ReadChecksum(const QString &key, int &status, QString &recorder, QString &checksum)
{
    std::lock_guard lock(m_mutex);
    COdbcStatement st;
    if (ConnectionHandle() == nullptr || st.Allocate(ConnectionHandle()) == SQL_ERROR) {
        return -1;
    }
    st.BindText(key);
    SQLRETURN rc = st.ExecDirect(QStringLiteral(
        "SELECT CHKSTA, CHKERF, CHKCHK FROM   KDSYSTEM.KDS000CHK WHERE  CHKPRG = ?"));
    if (!OdbcSucceeded(rc)) {
        ReadDiagnostics(SQL_HANDLE_STMT, st.Get());
        return FailureCode(-1);
    }
    const int sta = st.AddIntColumn();
    const int erf = st.AddTextColumn(50);
    const int chk = st.AddTextColumn(32);
    st.BindColumns();
    rc = st.Fetch();
    if (rc == SQL_NO_DATA) {
        return m_nNoData;
    }
    if (rc == SQL_SUCCESS_WITH_INFO || !OdbcSucceeded(rc)) {
        ReadDiagnostics(SQL_HANDLE_STMT, st.Get());
        if (!OdbcSucceeded(rc)) {
            return FailureCode(-1);
        }
    }
    status = st.Int(sta);
    recorder = st.Text(erf);
    checksum = st.Text(chk);
    return m_nOk;
}

int CDBNpp::OpenChecksumRows(std::unique_ptr<CChecksumRows> &rows)
{
    rows.reset();
    std::lock_guard lock(m_mutex);
    COdbcStatement st;
    if (ConnectionHandle() == nullptr || st.Allocate(ConnectionHandle()) == SQL_ERROR) {
        return -1;
    }
    SQLRETURN rc = st.ExecDirect(
        QStringLiteral("SELECT CHKPRG, CHKSTA, CHKERF, CHKCHK FROM   KDSYSTEM.KDS000CHK"));
    if (!OdbcSucceeded(rc)) {
        ReadDiagnostics(SQL_HANDLE_STMT, st.Get());
        return FailureCode(-1);
    }
    const int prg = st.AddTextColumn(256);
    const int sta = st.AddIntColumn();
    const int erf = st.AddTextColumn(50);
    const int chk = st.AddTextColumn(32);
    st.BindColumns();
    auto result = std::make_unique<CChecksumRows>();
    for (;;) {
        rc = st.Fetch();
        if (rc == SQL_NO_DATA) {
            break;
        }
        if (rc == SQL_SUCCESS_WITH_INFO || !OdbcSucceeded(rc)) {
            ReadDiagnostics(SQL_HANDLE_STMT, st.Get());
            if (!OdbcSucceeded(rc)) {
                return FailureCode(-1);
            }
        }
        result->rows.push_back({st.Text(prg), st.Int(sta), st.Text(erf), st.Text(chk)});
    }
    rows = std::move(result);
    return m_nOk;
}

int CDBNpp::FetchChecksumRow(std::unique_ptr<CChecksumRows> &rows, QString &key, int &status,
                             QString &recorder, QString &checksum)
{
    key.clear();
    recorder.clear();
    checksum.clear();
    status = 0;
    if (!rows) {
        return -1;
    }
    if (rows->next >= rows->rows.size()) {
        return m_nNoData;
    }
    CChecksumRow &row = rows->rows[rows->next++];
    key = std::move(row.key);
    status = row.status;
    recorder = std::move(row.recorder);
    checksum = std::move(row.checksum);
    return m_nOk;
}

int CDBNpp::UpdateChecksum(int status, const QString &recorder, const QString &key,
                           const QString &checksum)
{
    std::lock_guard lock(m_mutex);
    return UpdateChecksumLocked(status, recorder, key, checksum);
}

int CDBNpp::UpdateChecksumLocked(int status, const QString &recorder, const QString &key,
                                 const QString &checksum)
{
    const char *now = nullptr;
    if (m_strDbSystem == u"AS400" || m_strDbSystem == u"MSSQL" || m_strDbSystem == u"SQLITE") {
        now = "CURRENT_TIMESTAMP";
    } else if (m_strDbSystem == u"ORACLE") {
        now = "sysdate";
    } else if (m_strDbSystem == u"MYSQL") {
        now = "sysdate()";
    } else {
        return -1;
    }
    COdbcStatement st;
    if (ConnectionHandle() == nullptr || st.Allocate(ConnectionHandle()) == SQL_ERROR) {
        return -1;
    }
    st.BindInt(status);
    st.BindText(recorder);
    st.BindText(checksum);
    st.BindText(key);
    const SQLRETURN rc = st.ExecDirect(
        QStringLiteral("UPDATE KDSYSTEM.KDS000CHK SET CHKSTA = ?,     CHKDAT = ") +
        QLatin1String(now) + QStringLiteral(",     CHKERF = ?,     CHKCHK = ? WHERE CHKPRG = ?"));
    if (rc == SQL_NO_DATA) {
        return m_nNoData;
    }
    if (!OdbcSucceeded(rc)) {
        ReadDiagnostics(SQL_HANDLE_STMT, st.Get());
        return FailureCode(-1);
    }
    if (rc == SQL_SUCCESS_WITH_INFO) {
        ReadDiagnostics(SQL_HANDLE_STMT, st.Get());
    }
    // Some drivers answer an update that matches nothing with success and count changed
    // rather than matched rows; only a look at the table tells "no row" from "no change".
    if (st.RowCount() == 0) {
        return RowExistsLocked(key);
    }
    return m_nOk;
}

int CDBNpp::RowExistsLocked(const QString &key)
{
    COdbcStatement st;
    if (st.Allocate(ConnectionHandle()) == SQL_ERROR) {
        return -1;
    }
    st.BindText(key);
    SQLRETURN rc =
        st.ExecDirect(QStringLiteral("SELECT COUNT(*) FROM KDSYSTEM.KDS000CHK WHERE CHKPRG = ?"));
    if (!OdbcSucceeded(rc)) {
        ReadDiagnostics(SQL_HANDLE_STMT, st.Get());
        return FailureCode(-1);
    }
    const int count = st.AddIntColumn();
    st.BindColumns();
    rc = st.Fetch();
    if (!OdbcSucceeded(rc)) {
        ReadDiagnostics(SQL_HANDLE_STMT, st.Get());
        return FailureCode(-1);
    }
    return st.Int(count) > 0 ? m_nOk : m_nNoData;
}

int CDBNpp::InsertChecksum(const QString &key, const QString &recorder, const QString &checksum)
{
    std::lock_guard lock(m_mutex);
    return InsertChecksumLocked(key, recorder, checksum);
}

int CDBNpp::InsertChecksumLocked(const QString &key, const QString &recorder,
                                 const QString &checksum)
{
    COdbcStatement st;
    if (ConnectionHandle() == nullptr || st.Allocate(ConnectionHandle()) == SQL_ERROR) {
        return -1;
    }
    st.BindText(key);
    st.BindText(recorder);
    st.BindText(checksum);
    const SQLRETURN rc = st.ExecDirect(QStringLiteral(
        "INSERT INTO KDSYSTEM.KDS000CHK   (CHKPRG, CHKSTA, CHKERF, CHKCHK) VALUES   (?, 1, ?, ?)"));
    if (rc == SQL_SUCCESS_WITH_INFO || !OdbcSucceeded(rc)) {
        ReadDiagnostics(SQL_HANDLE_STMT, st.Get());
        if (!OdbcSucceeded(rc)) {
            return FailureCode(-1);
        }
    }
    return m_nOk;
}

int CDBNpp::StoreChecksum(const QString &key, const QString &recorder, const QString &checksum)
{
    std::lock_guard lock(m_mutex);
    const int rc = UpdateChecksumLocked(CHKSTA_RECORDED, recorder, key, checksum);
    return rc == m_nNoData ? InsertChecksumLocked(key, recorder, checksum) : rc;
}

int CDBNpp::MarkFileMissing(const QString &recorder, const QString &key)
{
    return UpdateChecksum(CHKSTA_FILE_MISSING, recorder, key,
                          QString::fromUtf16(kMissingFileChecksum));
}

int CDBNpp::WriteLog(const QString &userId, const QString &key, int action)
{
    for (int attempt = 0;; ++attempt) {
        {
            std::lock_guard lock(m_mutex);
            COdbcStatement st;
            if (ConnectionHandle() == nullptr || st.Allocate(ConnectionHandle()) == SQL_ERROR) {
                return -1;
            }
            st.BindText(userId);
            st.BindText(key);
            st.BindText(QString::number(action)); // the product sends the code as text
            const SQLRETURN rc = st.ExecDirect(QStringLiteral(
                "INSERT INTO KDSYSTEM.KDS000LOG   (LOGIDE, LOGPRG, LOGACT) VALUES   (?, ?, ?)"));
            if (rc == SQL_SUCCESS_WITH_INFO || !OdbcSucceeded(rc)) {
                ReadDiagnostics(SQL_HANDLE_STMT, st.Get());
            }
            if (OdbcSucceeded(rc)) {
                return m_nOk;
            }
            // A log row for the same user and file within the same second is a duplicate
            // on some tables; a second later it is not. A duplicate that persists is a
            // failure, not a reason to wait forever.
            if (rc != SQL_ERROR || m_nDupKey == -1 || GetNativeErrorLocked() != m_nDupKey ||
                attempt >= m_nLogRepeats) {
                return FailureCode(rc == SQL_ERROR ? -1 : rc);
            }
        }
        std::this_thread::sleep_for(m_logRepeatDelay); // without the lock: others may go on
    }
}
