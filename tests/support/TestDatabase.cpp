/*
 * Builds the private environment of one database test and runs raw SQL for its checks. The
 * constructor redirects the settings, creates an installation and writes its INI file from the
 * dialect; a test then calls Connect and, once that returns 0, EmptyTables and AddUser. The INI
 * key and the salt go both into the environment and into the values written here, so the two sides
 * match.
 */
#include "TestDatabase.h"

#include "IniValueEncrypt.h"
#include "config/CodePage.h"
#include "db/Login.h"
#include "db/OdbcStatement.h"

#include <QFile>
#include <QLibrary>

namespace {

// The driver manager unloads a driver at every disconnect, and a sanitizer's leak
// report then names no module. Pinning the drivers lets tests/lsan.supp name them.
const bool g_driversPinned = [] {
    // A QLibrary going out of scope does not unload, so a successful load keeps the driver mapped
    // until the process ends. A driver that is not there is passed over, as the result is not
    // looked at.
    for (const char *name : {"libsqlite3odbc.so", "libmaodbc.so"}) {
        QLibrary driver(QStringLiteral("/usr/lib/x86_64-linux-gnu/odbc/") + QLatin1String(name));
        driver.load();
    }
    return true;
}();

} // namespace

const QByteArray DatabaseEnvironment::kIniKey = "T3stK3y";
const QByteArray DatabaseEnvironment::kSalt = "TESTSALTX";

const std::vector<DbDialect> &AllDialects()
{
    static const std::vector<DbDialect> dialects = {
        {"MYSQL", "kdmaria", false},  {"ORACLE", "kdmaria_oracle", false},
        {"AS400", "kdmaria", false},  {"MSSQL", "kdmaria", false},
        {"SQLITE", "kdsqlite", true},
    };
    return dialects;
}

std::string DialectName(const ::testing::TestParamInfo<DbDialect> &info)
{
    // GoogleTest requires unique parameter names, so a system may stand in AllDialects only once;
    // the DSN would not do, as kdmaria serves three systems.
    return info.param.system;
}

int TestDb::Exec(const QString &sql, const QString &param, bool bind)
{
    std::lock_guard lock(m_mutex);
    COdbcStatement st;
    if (!NewStatementLocked(st)) {
        return -1;
    }
    // The flag decides, not the text, so that an empty string can be bound too.
    if (bind) {
        st.BindText(param);
    }
    return ResultLocked(st, st.ExecDirect(sql));
}

long long TestDb::Number(const QString &sql, const QString &param, bool bind)
{
    std::lock_guard lock(m_mutex);
    COdbcStatement st;
    if (!NewStatementLocked(st)) {
        return -1;
    }
    if (bind) {
        st.BindText(param);
    }
    const int column = st.AddIntColumn();
    if (QueryLocked(st, sql) != m_nOk || FetchLocked(st) != m_nOk) {
        return -1;
    }
    return st.Int(column);
}

DatabaseEnvironment::DatabaseEnvironment(const DbDialect &d)
    : dialect(d), chooser(QString::fromLatin1(d.dsn))
{
    settings.setEnv("MORVELANE_INI_KEY", kIniKey);
    settings.setEnv("MORVELANE_PASSWORD_SALT", kSalt);
    install = dir.createInstallation();
    ini.SetFile(install + QStringLiteral("/htdocs/MORVELANE/files/MORVELANE.INI"));
    // Only a pointer is handed over; ini is declared before db and therefore destroyed after it.
    db.m_pIni = &ini;
    WriteIni(QString::fromLatin1(d.system), QString::fromLatin1(d.dsn),
             d.sqlite ? QString() : qEnvironmentVariable("SKRIPTABLAGE_TEST_MARIADB_USER"),
             d.sqlite ? QString() : qEnvironmentVariable("SKRIPTABLAGE_TEST_MARIADB_PASSWORD"));
    db.m_logRepeatDelay = std::chrono::milliseconds(1000);
    LoginClock::Reset();
    LoginClock::SetSource(nullptr);
}

QString DatabaseEnvironment::Unavailable(const DbDialect &dialect)
{
    if (qEnvironmentVariableIsEmpty("ODBCINI")) {
        return QStringLiteral(
            "no test databases: run scripts/test-db start DIR and source DIR/env");
    }
    if (!dialect.sqlite && qEnvironmentVariableIsEmpty("SKRIPTABLAGE_TEST_MARIADB_USER")) {
        return QStringLiteral("no MariaDB test server");
    }
    return {};
}

void DatabaseEnvironment::WriteIni(const QString &system, const QString &database,
                                   const QString &login, const QString &password)
{
    const CCodePage &cp = CCodePage::Windows1252();
    auto line = [&](const char *key, const QString &value) -> QByteArray {
        // A line is a semicolon, the plain key, a semicolon and the encrypted value: ;LOGIN; and
        // then the cipher text.
        return QByteArray(";") + key + ';' + EncryptValue(value, kIniKey, cp).toLatin1() + "\r\n";
    };
    dir.createFile(QStringLiteral("htdocs/MORVELANE/files/MORVELANE.INI"),
                   "[Datenbank]\r\n" + line("DB_SYSTEM", system) + line("DATABASE", database) +
                       line("LOGIN", login) + line("PASS", password));
}

int DatabaseEnvironment::Connect()
{
    return db.Connect(&chooser).Code();
}

bool DatabaseEnvironment::EmptyTables()
{
    bool ok = true;
    for (const char *table : {"KDS000CHK", "KDS000USR", "KDS000LOG"}) {
        // Exec stands before && ok, so that the remaining tables are emptied even after one has
        // failed.
        ok = db.Exec(QStringLiteral("DELETE FROM KDSYSTEM.") + QLatin1String(table)) != -1 && ok;
    }
    // The program's own table exists only where a test makes it.
    db.Exec(QStringLiteral("DROP TABLE IF EXISTS ") + CDBNpp::kSignatureTable);
    return ok;
}

bool DatabaseEnvironment::AddUser(const QString &userId, const QString &password)
{
    // Exec binds one parameter only and the user id takes it, so the hash goes into the SQL text.
    const QString hash = PasswordHash(kSalt, password, CCodePage::Windows1252());
    return db.Exec(QStringLiteral("INSERT INTO KDSYSTEM.KDS000USR (USRIDE, USRPWD) VALUES (?, '") +
                       hash + QStringLiteral("')"),
                   userId, true) != -1;
}
