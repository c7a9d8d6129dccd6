#include "TestDatabase.h"

#include <gtest/gtest.h>

namespace {

class ConnectionTest : public ::testing::TestWithParam<DbDialect>
{
protected:
    void SetUp() override { SKRIPTABLAGE_REQUIRE_DATABASE(GetParam()); }
};

TEST_P(ConnectionTest, ConnectsCommitsAndReconnects)
{
    DatabaseEnvironment env(GetParam());
    ASSERT_EQ(env.Connect(), 0) << env.db.ConnectionFailureText().toStdString();
    EXPECT_EQ(env.db.m_nOk, 0);
    EXPECT_EQ(env.db.m_nNoData, 100);
    EXPECT_TRUE(env.db.IsConnected());
    EXPECT_EQ(env.db.Commit(), 0);
    ASSERT_TRUE(env.EmptyTables());
    EXPECT_EQ(env.db.Number(QStringLiteral("SELECT COUNT(*) FROM KDSYSTEM.KDS000CHK")), 0);

    // A second connect tears the first down and builds a new one; the data source is
    // not read again, so a changed DATABASE takes effect only in a new object.
    env.WriteIni(
        QString::fromLatin1(GetParam().system), QStringLiteral("nosuchdsn"),
        GetParam().sqlite ? QString() : qEnvironmentVariable("SKRIPTABLAGE_TEST_MARIADB_USER"),
        GetParam().sqlite ? QString() : qEnvironmentVariable("SKRIPTABLAGE_TEST_MARIADB_PASSWORD"));
    ASSERT_EQ(env.db.Connect(nullptr), 0) << env.db.ConnectionFailureText().toStdString();
    EXPECT_EQ(env.db.Number(QStringLiteral("SELECT COUNT(*) FROM KDSYSTEM.KDS000USR")), 0);
}

TEST_P(ConnectionTest, UnknownSystemLeavesTheConnectionAlone)
{
    DatabaseEnvironment env(GetParam());
    ASSERT_EQ(env.Connect(), 0) << env.db.ConnectionFailureText().toStdString();
    env.WriteIni(QString::fromLatin1(GetParam().system).toLower(),
                 QString::fromLatin1(GetParam().dsn), QString(), QString());
    EXPECT_EQ(env.db.Connect(nullptr), -1);
    EXPECT_TRUE(env.db.IsConnected());
    EXPECT_EQ(env.db.Number(QStringLiteral("SELECT COUNT(*) FROM KDSYSTEM.KDS000LOG")) >= 0, true);
}

INSTANTIATE_TEST_SUITE_P(Dialects, ConnectionTest, ::testing::ValuesIn(AllDialects()), DialectName);

const DbDialect kMaria{"MYSQL", "kdmaria", false};
const DbDialect kSqlite{"SQLITE", "kdsqlite", true};

TEST(ConnectionFailureTest, DriverFailuresGiveTheirCodesAndDiagnostics)
{
    SKRIPTABLAGE_REQUIRE_DATABASE(kMaria);
    const QString user = qEnvironmentVariable("SKRIPTABLAGE_TEST_MARIADB_USER");
    const QString password = qEnvironmentVariable("SKRIPTABLAGE_TEST_MARIADB_PASSWORD");
    struct Case
    {
        const char *name;
        const char *dsn;
        QString user;
        QString password;
        int native;
        const char *state;
    };
    const Case cases[] = {
        {"wrong password", "kdmaria", user, password + u'x', 1045, "28000"},
        {"server stopped", "kdmaria_down", user, password, 2002, "HY000"},
        {"unknown DSN", "nosuchdsn", user, password, -1, "IM002"},
    };
    for (const Case &c : cases) {
        DatabaseEnvironment env(kMaria);
        env.WriteIni(QStringLiteral("MYSQL"), QString::fromLatin1(c.dsn), c.user, c.password);
        EXPECT_EQ(env.db.Connect(nullptr), c.native) << c.name;
        EXPECT_EQ(env.db.GetSqlState(), QString::fromLatin1(c.state)) << c.name;
        EXPECT_FALSE(env.db.GetSqlMessage().isEmpty()) << c.name;
        EXPECT_FALSE(env.db.IsConnected());
        const QString text = env.db.ConnectionFailureText();
        EXPECT_TRUE(text.startsWith(
            QStringLiteral("Datenbankverbindung kann nicht hergestellt werden\nSQLCODE: ") +
            QString::number(env.db.GetNativeError()) + QStringLiteral(", SQLSTATE: ") +
            QString::fromLatin1(c.state) + QStringLiteral(", SQLMSG: ")))
            << text.toStdString();
    }
}

TEST(ConnectionFailureTest, SettingsProblemsFailBeforeTheDriver)
{
    SKRIPTABLAGE_REQUIRE_DATABASE(kSqlite);
    {
        DatabaseEnvironment env(kSqlite);
        env.ini.SetValueKey(
            Settings::Secret{{}, QStringLiteral("Die Einstellung \"IniValueKey\" fehlt.")});
        EXPECT_EQ(env.db.Connect(nullptr), -1);
        EXPECT_TRUE(env.db.ConnectionFailureText().contains(QStringLiteral("IniValueKey")));
    }
    {
        DatabaseEnvironment env(kSqlite);
        env.db.m_pIni = nullptr;
        EXPECT_EQ(env.db.Connect(nullptr), -1);
        EXPECT_EQ(env.db.GetNativeError(), 0);
    }
    {
        DatabaseEnvironment env(kSqlite);
        env.WriteIni(QString(), QStringLiteral("kdsqlite"), QString(), QString());
        EXPECT_EQ(env.db.Connect(nullptr), -1);
        EXPECT_EQ(env.db.GetSqlState(), QString());
        EXPECT_EQ(env.db.Commit(), -1); // never connected
    }
}

TEST(ConnectionFailureTest, As400ChoosesItsDataSourceOnce)
{
    const DbDialect as400{"AS400", "kdmaria", false};
    SKRIPTABLAGE_REQUIRE_DATABASE(as400);
    {
        // No window to ask in: the prompt fails with the driver manager's diagnostics.
        DatabaseEnvironment env(as400);
        const int rc = env.db.Connect(nullptr);
        EXPECT_NE(rc, 0);
        EXPECT_FALSE(env.db.GetSqlState().isEmpty());
        EXPECT_FALSE(env.db.IsConnected());
    }
    {
        DatabaseEnvironment env(as400);
        FixedChooser cancel{QString()};
        EXPECT_EQ(env.db.Connect(&cancel), 100);
        EXPECT_TRUE(cancel.offered.contains(QStringLiteral("kdmaria")));
        ASSERT_EQ(env.db.Connect(&env.chooser), 0) << env.db.ConnectionFailureText().toStdString();
        // Later reconnects reuse the chosen source without asking.
        FixedChooser never{QStringLiteral("nosuchdsn")};
        EXPECT_EQ(env.db.Connect(&never), 0);
        EXPECT_TRUE(never.offered.isEmpty());
        EXPECT_EQ(env.db.Commit(), 0);
    }
    {
        DatabaseEnvironment env(as400);
        FixedChooser unknown{QStringLiteral("nosuchdsn")};
        EXPECT_EQ(env.db.Connect(&unknown), -1);
        EXPECT_EQ(env.db.GetSqlState(), QStringLiteral("IM002"));
    }
}

} // namespace
