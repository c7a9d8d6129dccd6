/*
 * Runs the statements for the checksum, log and user tables on each dialect and reads back what
 * they stored. The codes carry the meaning throughout: 0 is success, 100 means no such row, -1 a
 * connection that was never made, and other values are the system's own errors. StoreChecksum
 * builds on the plain update and insert, which are also tested alone. The WriteLog tests set up
 * their own environment for one system each, and the status test works without a database.
 */
#include "DatabaseTest.h"

#include <gtest/gtest.h>

namespace {

class StatementsTest : public DialectTest
{
protected:
    // Counts by exact key. The key is bound, so quotes and backslashes in it need no escaping
    // here.
    long long LogRows(const QString &key)
    {
        return env->db.Number(
            QStringLiteral("SELECT COUNT(*) FROM KDSYSTEM.KDS000LOG WHERE LOGPRG = ?"), key, true);
    }
};

// Two different values of 32 hex digits, so that an update can be seen in the row.
const QString kChecksumA = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString kChecksumB = QStringLiteral("fedcba9876543210fedcba9876543210");

TEST_P(StatementsTest, KeysAreStoredFoundAndLoggedUnderExactlyTheirText)
{
    TestDb &db = env->db;
    // Each key holds characters that SQL text treats specially: a quote, a backslash before a
    // quote, umlauts, a doubled backslash, and the LIKE wildcards. A key that is escaped once too
    // often or too seldom would not be found again.
    const QString keys[] = {
        QStringLiteral("htdocs\\morvelane\\morvelane_php\\lib\\db.php"),
        QStringLiteral("htdocs\\morvelane\\morvelane_php\\o'neil.php"),
        QStringLiteral("htdocs\\morvelane\\morvelane_php\\x\\'quoted'.php"),
        QString::fromUtf16(u"htdocs\\morvelane\\morvelane_php\\Äpfel\\größe.php"),
        QStringLiteral("a\\\\b\\%_.php"),
    };
    const QString recorder = QString::fromUtf16(u"Jörg O'Brien\\x");
    for (const QString &key : keys) {
        SCOPED_TRACE(key.toStdString());
        // No row exists yet, and an update that finds none must say 100. This is the answer on
        // which an insert can follow.
        EXPECT_EQ(db.UpdateChecksum(1, recorder, key, kChecksumA), 100);
        // The insert takes the key before the recorder, the update and MarkFileMissing the
        // recorder before the key. Both are QString, so the compiler does not notice an exchange.
        EXPECT_EQ(db.InsertChecksum(key, recorder, kChecksumA), 0);
        int status = 0;
        QString who;
        QString checksum;
        ASSERT_EQ(db.ReadChecksum(key, status, who, checksum), 0);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(who, recorder);
        EXPECT_EQ(checksum, kChecksumA);

        EXPECT_EQ(db.UpdateChecksum(1, QStringLiteral("other"), key, kChecksumB), 0);
        ASSERT_EQ(db.ReadChecksum(key, status, who, checksum), 0);
        EXPECT_EQ(who, QStringLiteral("other"));
        EXPECT_EQ(checksum, kChecksumB);

        // The row stays: its status becomes 2 and a fixed text replaces the checksum.
        EXPECT_EQ(db.MarkFileMissing(recorder, key), 0);
        ASSERT_EQ(db.ReadChecksum(key, status, who, checksum), 0);
        EXPECT_EQ(status, 2);
        EXPECT_EQ(checksum, QString::fromUtf16(kMissingFileChecksum));

        EXPECT_EQ(db.WriteLog(recorder, key, LOG_CHECKSUM_CREATED), 0);
        EXPECT_EQ(LogRows(key), 1);
        EXPECT_EQ(
            db.Number(
                QStringLiteral(
                    "SELECT COUNT(*) FROM KDSYSTEM.KDS000LOG WHERE LOGPRG = ? AND LOGACT = '4'"),
                key, true),
            1);
    }
    // Nothing else was written: the full read returns exactly these keys.
    std::unique_ptr<CChecksumRows> rows;
    ASSERT_EQ(db.OpenChecksumRows(rows), 0);
    QStringList found;
    QString key;
    QString who;
    QString checksum;
    int status = 0;
    // The loop stops at any code but 0, so the call after it has to show that the end was reached
    // and not a failure. Fetching again at the end still gives 100 and clears the key.
    while (db.FetchChecksumRow(rows, key, status, who, checksum) == 0) {
        found.append(key);
        EXPECT_EQ(status, 2);
        EXPECT_EQ(who, recorder);
    }
    EXPECT_EQ(db.FetchChecksumRow(rows, key, status, who, checksum), 100);
    EXPECT_EQ(key, QString());
    // The read promises no order here, so both lists are sorted before they are compared.
    found.sort();
    QStringList expected(std::begin(keys), std::end(keys));
    expected.sort();
    EXPECT_EQ(found, expected);
}

TEST_P(StatementsTest, UpdateElseInsertKeepsOneRowPerKey)
{
    TestDb &db = env->db;
    const QString key = QStringLiteral("htdocs\\morvelane\\morvelane_php\\index.php");
    // Marking a file that has no row reports 100 and must not create one.
    EXPECT_EQ(db.MarkFileMissing(QStringLiteral("u"), key), 100);
    EXPECT_EQ(env->db.Number(QStringLiteral("SELECT COUNT(*) FROM KDSYSTEM.KDS000CHK")), 0);

    // The same file recorded twice within one second with the same values.
    EXPECT_EQ(db.StoreChecksum(key, QStringLiteral("u"), kChecksumA), 0);
    // MySQL by default counts changed rows, not matched ones, so an update with identical values
    // can report none. Taken for a missing row, that would lead to an insert and a duplicate key.
    EXPECT_EQ(db.StoreChecksum(key, QStringLiteral("u"), kChecksumA), 0);
    EXPECT_EQ(db.UpdateChecksum(1, QStringLiteral("u"), key, kChecksumA), 0);
    EXPECT_EQ(env->db.Number(QStringLiteral("SELECT COUNT(*) FROM KDSYSTEM.KDS000CHK")), 1);
    // The insert leaves the time to the table; the update sets it.
    EXPECT_EQ(env->db.Number(QStringLiteral(
                  "SELECT COUNT(*) FROM KDSYSTEM.KDS000CHK WHERE CHKDAT IS NOT NULL")),
              1);

    // A duplicate insert is a failure with the system's duplicate-key code.
    const int rc = db.InsertChecksum(key, QStringLiteral("u"), kChecksumA).Code();
    EXPECT_NE(rc, 0);
    EXPECT_FALSE(db.GetSqlState().isEmpty());
}

TEST_P(StatementsTest, NullsReadAsEmptyTextAndZero)
{
    TestDb &db = env->db;
    // Recorder and checksum are left out of the insert, and so is the password of the user below.
    ASSERT_EQ(env->db.Exec(QStringLiteral(
                  "INSERT INTO KDSYSTEM.KDS000CHK (CHKPRG, CHKSTA) VALUES ('k', 0)")),
              0);
    ASSERT_EQ(
        env->db.Exec(QStringLiteral("INSERT INTO KDSYSTEM.KDS000USR (USRIDE) VALUES ('nopass')")),
        0);
    // The variables start with other values, so the checks show that a read overwrites them
    // instead of leaving them alone.
    int status = 7;
    QString who = QStringLiteral("x");
    QString checksum = QStringLiteral("x");
    ASSERT_EQ(db.ReadChecksum(QStringLiteral("k"), status, who, checksum), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(who, QString());
    EXPECT_EQ(checksum, QString());
    QString password = QStringLiteral("x");
    // A user without a password gives 0 and an empty text, an unknown user gives 100. Callers must
    // go by the code, as the text does not tell them apart.
    EXPECT_EQ(db.GetUserPassword(QStringLiteral("nopass"), password), 0);
    EXPECT_EQ(password, QString());
    EXPECT_EQ(db.GetUserPassword(QStringLiteral("nobody"), password), 100);
    EXPECT_EQ(db.ReadChecksum(QStringLiteral("none"), status, who, checksum), 100);
}

TEST_P(StatementsTest, FailedStatementsGiveTheirDiagnostics)
{
    TestDb &db = env->db;
    // Removes what an earlier run may have left, so that the SELECT is certain to fail.
    ASSERT_EQ(env->db.Exec(QStringLiteral("DROP TABLE IF EXISTS KDSYSTEM.KDS000GONE")), 0);
    EXPECT_NE(env->db.Exec(QStringLiteral("SELECT * FROM KDSYSTEM.KDS000GONE")), 0);
    EXPECT_FALSE(db.GetSqlMessage().isEmpty());
    // Statements on a connection that was never made fail without a crash.
    CDBNpp unconnected;
    int status = 0;
    QString text;
    std::unique_ptr<CChecksumRows> rows;
    EXPECT_EQ(unconnected.ReadChecksum(QStringLiteral("k"), status, text, text), -1);
    EXPECT_EQ(unconnected.OpenChecksumRows(rows), -1);
    // The failed open leaves the pointer null, and the fetch below must cope with exactly that.
    EXPECT_EQ(rows, nullptr);
    EXPECT_EQ(unconnected.FetchChecksumRow(rows, text, status, text, text), -1);
    EXPECT_EQ(unconnected.WriteLog(QStringLiteral("u"), QStringLiteral("k"), 4), -1);
    EXPECT_EQ(unconnected.UpdateChecksum(1, text, text, text), -1);
}

INSTANTIATE_TEST_SUITE_P(Dialects, StatementsTest, ::testing::ValuesIn(AllDialects()), DialectName);

// The test tables of SQLite make two log rows of one user and file within one second a
// duplicate key; the product writes the second a second later.
TEST(WriteLogTest, DuplicateWithinOneSecondIsWrittenASecondLater)
{
    // Fixed to SQLite, whose test tables have the key this test relies on. There is no fixture, so
    // the test connects and empties the tables itself.
    const DbDialect sqlite{"SQLITE", "kdsqlite", true};
    SKRIPTABLAGE_REQUIRE_DATABASE(sqlite);
    DatabaseEnvironment env(sqlite);
    ASSERT_EQ(env.Connect(), 0) << env.db.ConnectionFailureText().toStdString();
    ASSERT_TRUE(env.EmptyTables());
    const QString key = QStringLiteral("htdocs\\morvelane\\morvelane_php\\a.php");
    EXPECT_EQ(env.db.WriteLog(QStringLiteral("u"), key, 4), 0);
    EXPECT_EQ(env.db.WriteLog(QStringLiteral("u"), key, 4), 0);
    EXPECT_EQ(env.db.Number(QStringLiteral("SELECT COUNT(*) FROM KDSYSTEM.KDS000LOG")), 2);

    // A duplicate that never goes away ends after the bounded repetitions.
    env.db.Exec(QStringLiteral("DROP INDEX IF EXISTS KDSYSTEM.PERMANENT"));
    // The index leaves out the time, so waiting a second cannot resolve the conflict. Its WHERE
    // clause confines it to the user "stuck", and the rows already written do not matter.
    ASSERT_EQ(env.db.Exec(QStringLiteral(
                  "CREATE UNIQUE INDEX KDSYSTEM.PERMANENT ON KDS000LOG (LOGIDE, LOGPRG) "
                  "WHERE LOGIDE = 'stuck'")),
              0);
    // Shortens the wait between attempts and limits their number, so the test ends within
    // milliseconds.
    env.db.m_logRepeatDelay = std::chrono::milliseconds(5);
    env.db.m_nLogRepeats = 3;
    EXPECT_EQ(env.db.WriteLog(QStringLiteral("stuck"), key, 4), 0);
    // 19 is SQLite's code for a violated constraint. It must come through unchanged once the
    // repetitions are used up.
    EXPECT_EQ(env.db.WriteLog(QStringLiteral("stuck"), key, 4), 19);
    EXPECT_EQ(env.db.GetNativeError(), 19);
    // The index belongs to the database and not to this connection, so it has to be removed by
    // hand.
    EXPECT_EQ(env.db.Exec(QStringLiteral("DROP INDEX KDSYSTEM.PERMANENT")), 0);
}

TEST(WriteLogTest, MysqlNeverRepeats)
{
    const DbDialect maria{"MYSQL", "kdmaria", false};
    SKRIPTABLAGE_REQUIRE_DATABASE(maria);
    DatabaseEnvironment env(maria);
    ASSERT_EQ(env.Connect(), 0) << env.db.ConnectionFailureText().toStdString();
    ASSERT_TRUE(env.EmptyTables());
    // A value too long for its column fails at once.
    EXPECT_NE(env.db.WriteLog(QString(60, u'u'), QStringLiteral("k"), 4), 0);
    // The count also rules out that the value was shortened to fit and stored.
    EXPECT_EQ(env.db.Number(QStringLiteral("SELECT COUNT(*) FROM KDSYSTEM.KDS000LOG")), 0);
}

// A stored status counts only as the whole number it spells; anything a driver would
// round or cut to a number is no status.
TEST(StoredStatusTest, OnlyAWholeNumberIsAStatus)
{
    // Blanks around the number and a fraction made only of zeros are accepted. 4294967297 is 2^32
    // + 1 and would become 1 if cut to 32 bits, while 1.5 might be rounded or cut to a valid
    // status. Signs, hex and exponents are refused even where the value would be whole.
    const struct
    {
        const char *text;
        int status;
    } cases[] = {
        {"1", 1},
        {" 2 ", 2},
        {"1.0", 1},
        {"1.00", 1},
        {"0", 0},
        {"1x", CHKSTA_INVALID},
        {"1.5", CHKSTA_INVALID},
        {"4294967297", CHKSTA_INVALID},
        {"", CHKSTA_INVALID},
        {"-1", CHKSTA_INVALID},
        {"+1", CHKSTA_INVALID},
        {"0x1", CHKSTA_INVALID},
        {"1e0", CHKSTA_INVALID},
        {".", CHKSTA_INVALID},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ParseStoredStatus(QString::fromLatin1(c.text)), c.status) << c.text;
    }
}

} // namespace
