/*
 * Connects the database layer to real SQLite and MariaDB data sources and checks what it then
 * reports: return code, SQLSTATE, message text and whether a session is left. Each test builds its
 * own DatabaseEnvironment, which brings the INI file, the settings and the `db` object together,
 * so one test can spoil an INI file or a key without touching the next. Order counts within a
 * test: the INI file or setting is changed first, and the Connect after it shows the effect.
 * Throughout, 0 means success and 100 means no data or a cancelled choice, while a failed connect
 * gives -1 or the driver's own code.
 */
#include "IniValueEncrypt.h"
#include "TestDatabase.h"
#include "config/CodePage.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// Runs its tests once for each dialect of AllDialects(). The database requirement stands in SetUp
// because googletest does not run a test's body after a fatal failure or skip there; the plain
// TESTs below have no fixture and call the macro themselves.
class ConnectionTest : public ::testing::TestWithParam<DbDialect>
{
protected:
    void SetUp() override { SKRIPTABLAGE_REQUIRE_DATABASE(GetParam()); }
};

TEST_P(ConnectionTest, ConnectsCommitsAndReconnects)
{
    DatabaseEnvironment env(GetParam());
    ASSERT_EQ(env.Connect(), 0) << env.db.ConnectionFailureText().toStdString();
    // Return codes are compared with these two members, so their values are pinned here.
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
    // The INI file now names a data source that does not exist, so success here proves that the
    // first one was kept. The query after it shows that the new session also answers.
    ASSERT_EQ(env.db.Connect(nullptr), 0) << env.db.ConnectionFailureText().toStdString();
    EXPECT_EQ(env.db.Number(QStringLiteral("SELECT COUNT(*) FROM KDSYSTEM.KDS000USR")), 0);
}

// Unlike the data source, the system name is read again by a later Connect. An unknown one must be
// refused before the old connection is torn down, so the call fails while the existing session
// goes on answering.
TEST_P(ConnectionTest, UnknownSystemLeavesTheConnectionAlone)
{
    DatabaseEnvironment env(GetParam());
    ASSERT_EQ(env.Connect(), 0) << env.db.ConnectionFailureText().toStdString();
    // System names are case-sensitive: "MYSQL" becomes "mysql", which is not recognised.
    env.WriteIni(QString::fromLatin1(GetParam().system).toLower(),
                 QString::fromLatin1(GetParam().dsn), QString(), QString());
    EXPECT_EQ(env.db.Connect(nullptr), -1);
    EXPECT_TRUE(env.db.IsConnected());
    // The tables are not emptied in this test, so any row count will do; only an answer matters.
    EXPECT_EQ(env.db.Number(QStringLiteral("SELECT COUNT(*) FROM KDSYSTEM.KDS000LOG")) >= 0, true);
}

INSTANTIATE_TEST_SUITE_P(Dialects, ConnectionTest, ::testing::ValuesIn(AllDialects()), DialectName);

// For tests tied to one dialect: the system name for the INI file, the data source, and whether it
// is SQLite.
const DbDialect kMaria{"MYSQL", "kdmaria", false};
const DbDialect kSqlite{"SQLITE", "kdsqlite", true};

// A run reads in READ COMMITTED on the server and leaves the session as it found it.
TEST(IsolationTest, RunsReadCommittedOnMariaDb)
{
    const DbDialect maria{"MYSQL", "kdmaria", false};
    SKRIPTABLAGE_REQUIRE_DATABASE(maria);
    DatabaseEnvironment env(maria);
    ASSERT_EQ(env.Connect(), 0) << env.db.ConnectionFailureText().toStdString();
    // Number() gives back a number, so the comparison is made in SQL and yields 1 or 0.
    const QString readCommitted =
        QStringLiteral("SELECT CASE WHEN @@tx_isolation = 'READ-COMMITTED' THEN 1 ELSE 0 END");
    // This needs a server whose default level is not READ COMMITTED; otherwise both this check and
    // the last one fail.
    EXPECT_EQ(env.db.Number(readCommitted), 0);
    ASSERT_EQ(env.db.BeginWork(), 0);
    EXPECT_EQ(env.db.Number(readCommitted), 1);
    EXPECT_EQ(env.db.CommitWork(), 0);
    env.db.EndWork();
    // Read only after CommitWork and EndWork have both run, so the test does not tell which of
    // them restores the level.
    EXPECT_EQ(env.db.Number(readCommitted), 0);
}

// A session the server ended is replaced at the next statement: one read fails, the next
// answers again instead of every later one failing on a dead connection.
TEST(RevivedConnectionTest, ALostSessionIsReplacedAtItsNextUse)
{
    const DbDialect maria{"MYSQL", "kdmaria", false};
    SKRIPTABLAGE_REQUIRE_DATABASE(maria);
    DatabaseEnvironment env(maria);
    ASSERT_EQ(env.Connect(), 0) << env.db.ConnectionFailureText().toStdString();
    // With no rows left, 100 is what a working read of the key below returns, and any other code
    // means the read failed.
    ASSERT_TRUE(env.EmptyTables());
    const long long session = env.db.Number(QStringLiteral("SELECT CONNECTION_ID()"));
    ASSERT_GT(session, 0);
    // The statement ends the very session it runs on and may itself report an error, so its result
    // is not checked.
    env.db.Exec(QStringLiteral("KILL %1").arg(session));
    int status = 0;
    QString text;
    const QString key = QStringLiteral("htdocs\\morvelane\\morvelane_php\\a.php");
    // Only the code matters here, so both text results go into the same string.
    int rc = env.db.ReadChecksum(key, status, text, text).Code();
    if (rc != 100) {
        rc = env.db.ReadChecksum(key, status, text, text).Code(); // the one after the failure
    }
    EXPECT_EQ(rc, 100) << env.db.Diagnostics().Text().toStdString();
    // A different id proves that a new session answered, not the old one surviving the KILL.
    EXPECT_NE(env.db.Number(QStringLiteral("SELECT CONNECTION_ID()")), session);
}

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
        // The code Connect itself must return: 1045 is the server's refusal of the login, 2002 the
        // client's failure to reach a server. For an unknown data source the driver manager
        // answers with IM002 and no server is involved.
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
        // Only the fixed start of the text is compared, since the wording after SQLMSG comes from
        // the driver.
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
        // The key source returns an empty secret with a problem text, and that text has to reach
        // the connection failure message.
        env.ini.SetKeySource([] {
            return Settings::Secret{{}, QStringLiteral("Die Einstellung \"IniValueKey\" fehlt.")};
        });
        EXPECT_EQ(env.db.Connect(nullptr), -1);
        EXPECT_TRUE(env.db.ConnectionFailureText().contains(QStringLiteral("IniValueKey")));
    }
    {
        DatabaseEnvironment env(kSqlite);
        // A missing INI object must give an ordinary failure, not a crash; the native error stays
        // 0 because no driver was called.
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

// Every fault of the INI file or its key fails before any driver is asked, with the
// codes of a failed connection and the cause in the message: which value of which file
// and what is wrong with it, never a decrypted secret.
TEST(ConnectionFailureTest, EverySetupFaultNamesItsCause)
{
    SKRIPTABLAGE_REQUIRE_DATABASE(kSqlite);
    const CCodePage &cp = CCodePage::Windows1252();
    // Builds one INI line: a semicolon, the key, a semicolon, the encrypted value as hexadecimal
    // digits, then CRLF.
    const auto value = [&](const char *key, const QString &plain) -> QByteArray {
        return QByteArray(";") + key + ';' +
               EncryptValue(plain, DatabaseEnvironment::kIniKey, cp).toLatin1() + "\r\n";
    };
    // Both plain texts begin with "geheim", so the single search at the end of the loop catches
    // either one leaking into a message.
    const QByteArray secrets = value("LOGIN", QStringLiteral("geheimer-login")) +
                               value("PASS", QStringLiteral("geheimes-passwort"));
    // A little-endian byte order mark followed by the text's 16-bit units, hence two bytes for
    // each character.
    QByteArray utf16("\xff\xfe");
    const QString text = QString::fromLatin1(value("DB_SYSTEM", QStringLiteral("SQLITE")));
    utf16.append(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    // Each case has one fault. "ABC" has three digits, an odd number; "0123456789ABCDEG" has an
    // even sixteen characters, so only its final G can be the cause.
    const struct
    {
        const char *name;
        QByteArray ini;
        const char *key; // IniValueKey; null for the test's own
        // Expected part of the message; "%1" stands for the path of the INI file and is filled in
        // when compared.
        const char *cause;
    } cases[] = {
        {"empty file", "", nullptr, "ist leer"},
        {"binary file", QByteArray("\x7f\x45\x4c\x46\x02\x01\x01\x00\x00\x00", 10), nullptr,
         "ist keine Textdatei"},
        {"UTF-16 file", utf16, nullptr, "ist in UTF-16 geschrieben"},
        {"odd number of digits", ";DB_SYSTEM;ABC\r\n" + secrets, nullptr,
         "Der Wert DB_SYSTEM in \"%1\" hat 3 Hexadezimalziffern"},
        {"not hexadecimal", ";DB_SYSTEM;0123456789ABCDEG\r\n" + secrets, nullptr,
         "Der Wert DB_SYSTEM in \"%1\" enthält Zeichen, die keine Hexadezimalziffern sind"},
        {"DB_SYSTEM missing", ";DATABASE;00\r\n" + secrets, nullptr,
         "Die Datei \"%1\" enthält keinen Wert DB_SYSTEM"},
        {"DB_SYSTEM unknown", value("DB_SYSTEM", QStringLiteral("DB2")) + secrets, nullptr,
         "DB_SYSTEM in \"%1\" ist \"DB2\"; bekannt sind"},
        {"DB_SYSTEM in lower case", value("DB_SYSTEM", QStringLiteral("mysql")) + secrets, nullptr,
         "geschrieben wird er in Großbuchstaben: \"MYSQL\""},
        {"another IniValueKey", value("DB_SYSTEM", QStringLiteral("SQLITE")) + secrets, "0therK3",
         "ergibt entschlüsselt keinen lesbaren Text; passt die Einstellung \"IniValueKey\""},
        {"IniValueKey malformed", value("DB_SYSTEM", QStringLiteral("SQLITE")) + secrets, "short",
         "IniValueKey"},
        {"file unreadable", "<a folder>", nullptr, "kann nicht gelesen werden"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DatabaseEnvironment env(kSqlite);
        const QString file = env.ini.GetFile();
        // A marker, not file content: a folder takes the file's place, which makes reading fail
        // even for root, whom permission bits would not stop.
        if (c.ini == "<a folder>") {
            QFile::remove(file);
            QDir().mkdir(file);
        } else {
            env.dir.createFile(QStringLiteral("htdocs/MORVELANE/files/MORVELANE.INI"), c.ini);
        }
        if (c.key != nullptr) {
            env.settings.setEnv("MORVELANE_INI_KEY", c.key);
        }
        EXPECT_EQ(env.db.Connect(nullptr), -1);
        const QString failure = env.db.ConnectionFailureText();
        EXPECT_TRUE(failure.startsWith(QStringLiteral(
            "Datenbankverbindung kann nicht hergestellt werden\nSQLCODE: 0, SQLSTATE: , SQLMSG: ")))
            << failure.toStdString();
        EXPECT_TRUE(
            failure.contains(QString::fromUtf8(c.cause).replace(QStringLiteral("%1"), file)))
            << failure.toStdString();
        EXPECT_FALSE(failure.contains(QStringLiteral("geheim"))) << failure.toStdString();
    }
}

// AS400 takes its data source from a chooser instead of the INI file. The dialect is run against
// the MariaDB source here, as the choosing is what is tested.
TEST(ConnectionFailureTest, As400ChoosesItsDataSourceOnce)
{
    const DbDialect as400{"AS400", "kdmaria", false};
    SKRIPTABLAGE_REQUIRE_DATABASE(as400);
    {
        // No window to ask in: the prompt fails with the driver manager's diagnostics.
        DatabaseEnvironment env(as400);
        const int rc = env.db.Connect(nullptr).Code();
        EXPECT_NE(rc, 0);
        EXPECT_FALSE(env.db.GetSqlState().isEmpty());
        EXPECT_FALSE(env.db.IsConnected());
    }
    {
        DatabaseEnvironment env(as400);
        // An empty answer means cancelled: Connect returns 100, and the cancel is not remembered,
        // so the next Connect on the same object can ask again.
        FixedChooser cancel{QString()};
        EXPECT_EQ(env.db.Connect(&cancel), 100);
        EXPECT_TRUE(cancel.offered.contains(QStringLiteral("kdmaria")));
        ASSERT_EQ(env.db.Connect(&env.chooser), 0) << env.db.ConnectionFailureText().toStdString();
        // Later reconnects reuse the chosen source without asking.
        FixedChooser never{QStringLiteral("nosuchdsn")};
        // Had this chooser been asked, its unknown source would have made Connect fail, as in the
        // last block.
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
