/*
 * Writes log rows with chosen stamps and reads them back through ReadLogHistory, comparing keys,
 * order, times and failure codes on each dialect that AllDialects() gives. A test fills the table
 * with Log, describes the selection in a CLogQuery, and passes it to Read, which checks the result
 * code before handing the history on. The row counts hold only when a test starts with an empty
 * log table. The last two tests need no table: they check which names pass as a column name and
 * which setting supplies it.
 */
#include "db/LogHistory.h"

#include "DatabaseTest.h"

#include <gtest/gtest.h>

namespace {

// Keys below the script root of a test installation.
QString Key(const char *relative)
{
    // The prefix is lower case, but the relative part is passed on as given, so a test decides the
    // case of its keys itself. It is decoded as UTF-8.
    return QStringLiteral("htdocs\\morvelane\\morvelane_php\\") + QString::fromUtf8(relative);
}

class LogHistoryTest : public DialectTest
{
protected:
    // A log row with an explicit stamp ("yyyy-MM-dd HH:mm:ss" as the table stores it).
    void Log(const char *user, const QString &key, const char *action, const char *time)
    {
        // User, action and stamp are pasted into the SQL text between quotes, so they must be
        // plain literals without a quote of their own. The key is bound to the ? instead, so its
        // backslashes, percent signs and brackets reach the table unchanged.
        const QString sql =
            QStringLiteral("INSERT INTO KDSYSTEM.KDS000LOG (LOGIDE, LOGPRG, LOGACT, LOGTIM) "
                           "VALUES ('%1', ?, '%2', '%3')")
                .arg(QLatin1String(user), QLatin1String(action), QLatin1String(time));
        // A failing ASSERT leaves only this helper: the calling test is marked as failed but runs
        // on without the row.
        ASSERT_EQ(env->db.Exec(sql, key, true), 0) << key.toStdString();
    }

    // The moment of a stamp as the dialect stores it: UTC on SQLite, local time elsewhere.
    QDateTime Stamp(const char *time) const
    {
        QDateTime at = QDateTime::fromString(QLatin1String(time), QStringLiteral("yyyy-MM-dd "
                                                                                 "HH:mm:ss"));
        // This changes the zone the stamp is read in, not the clock time: 10:00:00 stays 10:00:00.
        // Converting with toUTC() would move it by the machine's offset.
        at.setTimeSpec(GetParam().sqlite ? Qt::UTC : Qt::LocalTime);
        return at;
    }

    // Runs a query that is expected to succeed and returns its history by value. The code must
    // arrive in two places, as the return value and in history.result. The checks are EXPECT
    // because ASSERT cannot be used in a function that returns a value.
    CLogHistory Read(const CLogQuery &query)
    {
        CLogHistory history;
        const int rc = env->db.ReadLogHistory(query, history).Code();
        EXPECT_EQ(rc, history.result);
        EXPECT_EQ(rc, 0) << history.FailureText().toStdString();
        return history;
    }

    // Keeps the order of the rows, so comparing the list also checks the sorting.
    static QStringList Keys(const CLogHistory &history)
    {
        QStringList keys;
        for (const CLogRow &row : history.rows) {
            keys.append(row.key);
        }
        return keys;
    }
};

// Folders take every key below them and nothing that merely starts like them; their
// wildcard characters and the escape character match literally.
TEST_P(LogHistoryTest, FoldersAndKeysMatchExactly)
{
    // Each folder asked for below gets a row inside it and, for most, a near miss beside it: lib2
    // and lib.php for lib, axb for a_b, 50xy for 50%. Apart from the two rows at 10:00:05 the
    // stamps all differ, which fixes the expected order.
    Log("anna", Key("lib\\db.php"), "4", "2024-03-01 10:00:00");
    Log("bernd", Key("lib\\sub\\x.php"), "2", "2024-03-01 10:00:05");
    Log("anna", Key("lib2\\x.php"), "4", "2024-03-01 10:00:10");
    Log("anna", Key("lib.php"), "4", "2024-03-01 10:00:11");
    // Differs from the first key in case alone. It is missing from the list expected below, so
    // matching must respect case on every dialect.
    Log("anna", Key("LIB\\DB.PHP"), "4", "2024-03-01 10:00:12");
    Log("anna", Key("a_b\\f.php"), "3", "2024-03-01 10:00:20");
    Log("anna", Key("axb\\f.php"), "3", "2024-03-01 10:00:21");
    Log("anna", Key("50%\\f.php"), "4", "2024-03-01 10:00:30");
    Log("anna", Key("50xy\\f.php"), "4", "2024-03-01 10:00:31");
    Log("anna", Key("wow!\\f.php"), "4", "2024-03-01 10:00:40");
    Log("anna", Key("[ab]\\f.php"), "4", "2024-03-01 10:00:50");
    Log("anna", Key("a\\f.php"), "4", "2024-03-01 10:00:51");
    Log("anna", Key("top_1.php"), "2", "2024-03-01 10:00:55");
    Log("anna", Key("topx1.php"), "2", "2024-03-01 10:00:56");
    // The same moment: by key.
    Log("carl", Key("lib\\b.php"), "7", "2024-03-01 10:00:05");

    CLogQuery query;
    query.folders = {Key("lib"), Key("a_b"), Key("50%"), Key("wow!"), Key("[ab]\\")};
    query.keys = {Key("top_1.php"), Key("lib\\db.php")}; // the second lies in a folder too
    const CLogHistory history = Read(query);
    // Rows come newest first, but equal moments are ordered by ascending key: lib\b.php stands
    // before lib\sub\x.php at 10:00:05 although it was inserted last. lib\db.php is selected by
    // folder and by key and still appears once.
    EXPECT_EQ(Keys(history), (QStringList{Key("top_1.php"), Key("[ab]\\f.php"), Key("wow!\\f.php"),
                                          Key("50%\\f.php"), Key("a_b\\f.php"), Key("lib\\b.php"),
                                          Key("lib\\sub\\x.php"), Key("lib\\db.php")}));
    // Must be an ASSERT, as back() and rows[5] below would be undefined on a shorter list.
    ASSERT_EQ(history.rows.size(), 8U);
    EXPECT_FALSE(history.truncated);
    const CLogRow &last = history.rows.back();
    EXPECT_EQ(last.user, QStringLiteral("anna"));
    EXPECT_EQ(last.action, QStringLiteral("4"));
    EXPECT_EQ(last.time, Stamp("2024-03-01 10:00:00"));
    EXPECT_EQ(last.time.timeSpec(), GetParam().sqlite ? Qt::UTC : Qt::LocalTime);
    EXPECT_EQ(history.rows[5].action, QStringLiteral("7"));

    // The installation directory stands for the whole table.
    query.folders = QStringList{QString()};
    // All fifteen rows written above, including the near misses. The two single keys are still in
    // the query and must not add their rows a second time.
    EXPECT_EQ(Read(query).rows.size(), 15U);
}

// The user filter and the time span, from included, to excluded; limits in any zone.
TEST_P(LogHistoryTest, UserAndTimeSpanFilter)
{
    // The rows sit on the limits and one second before them: 09:59:59 and 10:00:00 around the
    // start, 11:59:59 and 12:00:00 around the end. A limit that is wrongly included or excluded
    // changes the result by one row.
    Log("anna", Key("a.php"), "4", "2024-03-01 09:59:59");
    Log("bernd", Key("a.php"), "4", "2024-03-01 10:00:00");
    Log("anna", Key("a.php"), "2", "2024-03-01 11:59:59");
    Log("bernd", Key("a.php"), "3", "2024-03-01 12:00:00");
    Log("anna", Key("b.php"), "4", "2024-03-01 11:00:00"); // not asked for

    // An empty user and an invalid QDateTime each mean that the filter is not applied.
    struct Case
    {
        const char *name;
        const char *user;
        QDateTime from;
        QDateTime to;
        std::vector<const char *> times; // of the rows expected, newest first
    };
    const QDateTime ten = Stamp("2024-03-01 10:00:00");
    const QDateTime noon = Stamp("2024-03-01 12:00:00");
    // The user "ann" is a prefix of "anna" and finds nothing, so the filter compares whole names.
    // In the case with other zones the moments stay the same while the clock times cross: on
    // SQLite the span reads 12:00 at +02:00 to 11:00 at -01:00, which would be empty if the
    // offsets were ignored.
    const std::vector<Case> cases = {
        {"all", "", {}, {}, {"12:00:00", "11:59:59", "10:00:00", "09:59:59"}},
        {"user", "anna", {}, {}, {"11:59:59", "09:59:59"}},
        {"other user", "bernd", {}, {}, {"12:00:00", "10:00:00"}},
        {"unknown user", "ann", {}, {}, {}},
        {"span", "", ten, noon, {"11:59:59", "10:00:00"}},
        {"from only", "", ten, {}, {"12:00:00", "11:59:59", "10:00:00"}},
        {"to only", "", {}, ten, {"09:59:59"}},
        {"span in another zone",
         "",
         ten.toOffsetFromUtc(7200),
         noon.toOffsetFromUtc(-3600),
         {"11:59:59", "10:00:00"}},
        {"user and span", "bernd", ten, noon, {"10:00:00"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CLogQuery query;
        query.keys = {Key("a.php")};
        query.user = QLatin1String(c.user);
        query.from = c.from;
        query.to = c.to;
        const CLogHistory history = Read(query);
        QStringList times;
        for (const CLogRow &row : history.rows) {
            EXPECT_EQ(row.time.date(), QDate(2024, 3, 1));
            // The clock time is taken in the row's own zone, so it equals the text that was
            // inserted without any conversion.
            times.append(row.time.time().toString(QStringLiteral("HH:mm:ss")));
        }
        QStringList expected;
        for (const char *time : c.times) {
            expected.append(QLatin1String(time));
        }
        EXPECT_EQ(times, expected);
    }
}

// A selection larger than one statement takes: the statements' rows merged, newest
// first, and the row limit over all of them.
TEST_P(LogHistoryTest, LargeSelectionsAndTheRowLimit)
{
    // The keys are listed one by one instead of as a folder, because it is their number that
    // splits the selection.
    CLogQuery query;
    for (int i = 0; i < 1000; ++i) {
        query.keys.append(Key("many\\f") + QString::number(i) + QStringLiteral(".php"));
    }
    // The stamps run against the key order: the newest row belongs to key 450, the oldest to its
    // neighbour 451, and keys 0 and 999 lie between them. Results of several statements that were
    // merely appended to each other would come out in the wrong order.
    Log("anna", query.keys[999], "4", "2024-03-01 10:00:00");
    Log("anna", query.keys[0], "4", "2024-03-01 10:00:01");
    Log("anna", query.keys[450], "4", "2024-03-01 10:00:02");
    Log("anna", query.keys[451], "4", "2024-03-01 09:00:00");
    // The newest row of all, in the same folder but not selected. If it slipped in, it would lead
    // the list.
    Log("anna", Key("many\\other.php"), "4", "2024-03-01 11:00:00");

    CLogHistory history = Read(query);
    EXPECT_EQ(Keys(history),
              (QStringList{query.keys[450], query.keys[0], query.keys[999], query.keys[451]}));
    EXPECT_FALSE(history.truncated);

    // Four rows match, so a limit of two must keep the two newest of the whole selection, not the
    // first two of one statement, and report the cut.
    query.maxRows = 2;
    history = Read(query);
    EXPECT_EQ(Keys(history), (QStringList{query.keys[450], query.keys[0]}));
    EXPECT_TRUE(history.truncated);

    // Exactly as many rows as the limit allows is not a cut: truncated tells that something was
    // left out, not that the limit was reached.
    query.maxRows = 4;
    EXPECT_FALSE(Read(query).truncated);
}

// A time column that is no plain identifier never reaches the database; one the table
// lacks is the database's failure, never an empty history.
TEST_P(LogHistoryTest, BadTimeColumnFails)
{
    Log("anna", Key("a.php"), "4", "2024-03-01 10:00:00");
    // Several of these begin with the valid name LOGTIM, so a check that looks only at the start
    // would let them pass. The quoted form is refused as well.
    for (const char *name : {"LOGTIM; DELETE FROM KDSYSTEM.KDS000LOG", "LOGTIM--", "1LOGTIM",
                             "LOG TIM", "", "LOGTIM)", "\"LOGTIM\""}) {
        SCOPED_TRACE(name);
        CLogQuery query;
        query.folders = QStringList{QString()};
        query.timeColumn = QString::fromUtf8(name);
        CLogHistory history;
        EXPECT_NE(env->db.ReadLogHistory(query, history), 0);
        EXPECT_NE(history.result, 0);
        EXPECT_TRUE(history.rows.empty());
        // The text must name the setting the column comes from, so that the reader knows what to
        // correct.
        EXPECT_TRUE(history.FailureText().contains(QStringLiteral("LogTimeColumn")))
            << history.FailureText().toStdString();
    }
    // The row written above is still there, so the DELETE inside the first name was not run.
    EXPECT_EQ(env->db.Number(QStringLiteral("SELECT COUNT(*) FROM KDSYSTEM.KDS000LOG")), 1);

    CLogQuery query;
    query.keys = {Key("a.php")};
    // A well-formed name passes the identifier check and fails only in the database. That is why
    // this failure has an SQLSTATE and a text beginning with SQLCODE, where the names above gave
    // the setting's name.
    query.timeColumn = QStringLiteral("NOSUCHCOLUMN");
    CLogHistory history;
    EXPECT_NE(env->db.ReadLogHistory(query, history), 0);
    EXPECT_TRUE(history.rows.empty());
    EXPECT_FALSE(history.diagnostics.sqlState.isEmpty());
    EXPECT_TRUE(history.FailureText().startsWith(QStringLiteral("SQLCODE: ")));
}

INSTANTIATE_TEST_SUITE_P(Dialects, LogHistoryTest, ::testing::ValuesIn(AllDialects()), DialectName);

// Letters, digits and underscores are accepted in either case, but a digit may not come first.
// Dots, blanks and any form of quoting are refused, as is the empty name.
TEST(LogHistoryStatementTest, OnlyPlainIdentifiersAreColumnNames)
{
    for (const char *good : {"LOGTIM", "log_zeit", "_T1", "A"}) {
        EXPECT_TRUE(LogHistory::IsIdentifier(QString::fromLatin1(good))) << good;
    }
    for (const char *bad : {"", "1A", "A B", "A-B", "A.B", "A;", "[A]", "`A`"}) {
        EXPECT_FALSE(LogHistory::IsIdentifier(QString::fromLatin1(bad))) << bad;
    }
    // A letter in Unicode is not enough: only the ASCII letters count. The next check shows that
    // length alone can also refuse a name, as each of its 129 characters is allowed.
    EXPECT_FALSE(LogHistory::IsIdentifier(QString::fromUtf16(u"ZEITÄ")));
    EXPECT_FALSE(LogHistory::IsIdentifier(QString(129, u'A')));
}

// The value is looked up in layers: the built-in LOGTIM, then the product's setting over it, then
// the user's over both. The settings are added from the weakest to the strongest, so each step
// shows one layer covering the one below.
TEST(LogHistoryStatementTest, TimeColumnFromTheSettings)
{
    TestSettings settings;
    EXPECT_EQ(LogHistory::TimeColumnSetting(), QStringLiteral("LOGTIM"));
    settings.setProductValue(QStringLiteral("LogTimeColumn"), QStringLiteral("LOGDAT"));
    EXPECT_EQ(LogHistory::TimeColumnSetting(), QStringLiteral("LOGDAT"));
    settings.setUserValue(QStringLiteral("LogTimeColumn"), QStringLiteral("LOGZEIT"));
    EXPECT_EQ(LogHistory::TimeColumnSetting(), QStringLiteral("LOGZEIT"));
}

} // namespace
