#pragma once

#include "TestDir.h"
#include "TestSettings.h"
#include "config/CKADIni.h"
#include "db/CDBNpp.h"
#include "db/DataSourceChooser.h"

#include <QString>

#include <gtest/gtest.h>
#include <memory>
#include <vector>

// One database system of the product on a real driver: the DSN of the private test
// configuration (scripts/test-db) that runs it.
struct DbDialect
{
    const char *system; // DB_SYSTEM
    const char *dsn;
    bool sqlite;
};

// The dialects the integration tests cover: MYSQL, ORACLE, AS400 and MSSQL on
// MariaDB, SQLITE on SQLite.
const std::vector<DbDialect> &AllDialects();
inline void PrintTo(const DbDialect &dialect, std::ostream *out)
{
    *out << dialect.system << '/' << dialect.dsn;
}
std::string DialectName(const ::testing::TestParamInfo<DbDialect> &info);

// A connection with raw access for test setup and checks.
class TestDb : public CDBNpp
{
public:
    // Runs a statement; one optional text parameter. The result code as CDBNpp gives it.
    int Exec(const QString &sql, const QString &param = QString(), bool bind = false);
    // The first column of the first row as a number, -1 on failure.
    long long Number(const QString &sql, const QString &param = QString(), bool bind = false);
};

// Chooses a fixed data source, or cancels.
class FixedChooser : public IDataSourceChooser
{
public:
    explicit FixedChooser(QString name) : m_name(std::move(name)) {}
    std::optional<QString> ChooseDataSource(const QStringList &dataSources) override
    {
        offered = dataSources;
        if (m_name.isEmpty()) {
            return std::nullopt;
        }
        return m_name;
    }
    QStringList offered;

private:
    QString m_name;
};

// Settings, an installation whose INI file names the dialect's DSN and credentials,
// and a connected TestDb with empty tables. Skips (or fails, when the test run
// requires databases) without the test databases.
class DatabaseEnvironment
{
public:
    static const QByteArray kIniKey;
    static const QByteArray kSalt;

    explicit DatabaseEnvironment(const DbDialect &dialect);

    // Why the databases are missing, or "".
    static QString Unavailable(const DbDialect &dialect);

    // Writes the INI file with these plain values (encrypted like the product's).
    void WriteIni(const QString &system, const QString &database, const QString &login,
                  const QString &password);
    int Connect();
    bool EmptyTables();
    // A user with the password hash of the product.
    bool AddUser(const QString &userId, const QString &password);

    const DbDialect dialect;
    TestSettings settings;
    TestDir dir;
    QString install;
    CKADIni ini;
    TestDb db;
    FixedChooser chooser;
};

// Expands to a skip or failure when the databases are missing.
#define SKRIPTABLAGE_REQUIRE_DATABASE(dialect)                                                     \
    do {                                                                                           \
        const QString why = DatabaseEnvironment::Unavailable(dialect);                             \
        if (!why.isEmpty()) {                                                                      \
            if (qEnvironmentVariableIsSet("SKRIPTABLAGE_REQUIRE_DB")) {                            \
                FAIL() << why.toStdString();                                                       \
            }                                                                                      \
            GTEST_SKIP() << why.toStdString();                                                     \
        }                                                                                          \
    } while (false)
