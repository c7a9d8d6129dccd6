// One recording run driven file by file: what its stats say after a refused statement,
// a stale hint, lock waits that add up and a link that breaks before the commit, and
// that they say what the tables hold.
#include "engine/RecordingRun.h"

#include "DatabaseTest.h"

#include <QCryptographicHash>

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace {

QString Key(int i)
{
    return QStringLiteral("htdocs\\morvelane\\morvelane_php\\f%1.php").arg(i);
}
QString File(int i)
{
    return QStringLiteral("/srv/f%1.php").arg(i);
}
QString Checksum(const QByteArray &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex());
}

class RecordingRunTest : public DialectTest
{
protected:
    long long Count(const char *sql, const QString &param = {})
    {
        return env->db.Number(QLatin1String(sql), param, !param.isNull());
    }
    long long Rows() { return Count("SELECT COUNT(*) FROM KDSYSTEM.KDS000CHK"); }
    long long LogRows() { return Count("SELECT COUNT(*) FROM KDSYSTEM.KDS000LOG"); }
    // Rows of the key that hold this checksum and recorder.
    long long RowsWith(int i, const QString &checksum, const char *recorder)
    {
        return env->db.Number(QStringLiteral("SELECT COUNT(*) FROM KDSYSTEM.KDS000CHK WHERE "
                                             "CHKPRG = ? AND CHKCHK = '%1' AND CHKERF = '%2'")
                                  .arg(checksum, QLatin1String(recorder)),
                              Key(i), true);
    }
    void StoreRows(int count, const char *recorder)
    {
        for (int i = 0; i < count; ++i) {
            ASSERT_EQ(env->db.StoreChecksum(Key(i), QLatin1String(recorder), Checksum("old")), 0);
        }
        ASSERT_NE(env->db.Exec(QStringLiteral("DELETE FROM KDSYSTEM.KDS000LOG")), -1);
    }
};

// A file whose log row the database refuses: its checksum row goes too, and the files
// written before it in the same batch are written again, so all of them are kept and
// counted once, each kind where it belongs.
TEST_P(RecordingRunTest, ARefusedFileCostsOnlyItselfAndTheBatchIsWrittenAgain)
{
    const bool sqlite = GetParam().sqlite;
    const auto refuse = [&](bool on) {
        const char *drop = sqlite ? "DROP TRIGGER IF EXISTS KDSYSTEM.refuse_f3"
                                  : "ALTER TABLE KDSYSTEM.KDS000LOG DROP CONSTRAINT IF EXISTS "
                                    "refuse_f3";
        const char *add = sqlite ? "CREATE TRIGGER KDSYSTEM.refuse_f3 BEFORE INSERT ON "
                                   "KDS000LOG WHEN NEW.LOGPRG LIKE '%f3.php' BEGIN SELECT "
                                   "RAISE(ABORT, 'refused'); END"
                                 : "ALTER TABLE KDSYSTEM.KDS000LOG ADD CONSTRAINT refuse_f3 "
                                   "CHECK (LOGPRG NOT LIKE '%f3.php')";
        return env->db.Exec(QLatin1String(drop)) != -1 &&
               (!on || env->db.Exec(QLatin1String(add)) != -1);
    };
    ASSERT_NO_FATAL_FAILURE(StoreRows(5, "old"));
    // SQLite refuses with the code of a duplicate, which is tried again after a pause.
    env->db.m_logRepeatDelay = std::chrono::milliseconds(1);
    ASSERT_TRUE(refuse(true)) << env->db.GetSqlMessage().toStdString();
    struct Restore
    {
        std::function<bool(bool)> refuse;
        ~Restore() { refuse(false); }
    } restore{refuse};

    RecordingStats stats;
    {
        CRecordingRun run(env->db, QStringLiteral("u"), stats);
        run.Add(File(0), Key(0), CRecordingRun::Kind::Found, Checksum("0"), 4);
        run.Add(File(1), Key(1), CRecordingRun::Kind::Unreadable, QString(), 4);
        run.Add(File(2), Key(2), CRecordingRun::Kind::Missing, QString(), 4);
        run.Add(File(3), Key(3), CRecordingRun::Kind::Found, Checksum("3"), 4);
        run.Add(File(4), Key(4), CRecordingRun::Kind::Found, Checksum("4"), 4);
        run.Finish();
    }
    EXPECT_EQ(stats.recorded, 2);
    EXPECT_EQ(stats.unreadable, QStringList{File(1)});
    EXPECT_EQ(stats.markedMissing, 1);
    EXPECT_EQ(stats.notRecorded, QStringList{File(3)});
    EXPECT_EQ(stats.failedStatements, 1);
    EXPECT_TRUE(stats.inDoubt.isEmpty());
    EXPECT_TRUE(stats.stopReason.isEmpty()) << stats.stopReason.toStdString();

    EXPECT_EQ(RowsWith(0, Checksum("0"), "u"), 1);
    EXPECT_EQ(RowsWith(3, Checksum("old"), "old"), 1); // as before the run
    EXPECT_EQ(RowsWith(4, Checksum("4"), "u"), 1);
    EXPECT_EQ(
        Count("SELECT COUNT(*) FROM KDSYSTEM.KDS000CHK WHERE CHKPRG = ? AND CHKSTA = 2", Key(2)),
        1);
    // One log row for each file kept, the missing one with action 3 whatever was passed.
    EXPECT_EQ(LogRows(), 4);
    EXPECT_EQ(
        Count("SELECT COUNT(*) FROM KDSYSTEM.KDS000LOG WHERE LOGPRG = ? AND LOGACT = '3'", Key(2)),
        1);
}

// A key that had no row when the run began may have one by the time it is written
// (another recorder): its row is brought up to date, and the file costs nothing.
TEST_P(RecordingRunTest, AKeyThatGotARowMeanwhileIsUpdated)
{
    constexpr int kFiles = 5;
    RecordingStats stats;
    {
        CRecordingRun run(env->db, QStringLiteral("u"), stats);
        // Written by another program after the run learnt which keys had rows.
        DatabaseEnvironment other(GetParam());
        ASSERT_EQ(other.Connect(), 0);
        ASSERT_EQ(other.db.StoreChecksum(Key(2), QStringLiteral("other"), Checksum("old")), 0);
        for (int i = 0; i < kFiles; ++i) {
            run.Add(File(i), Key(i), CRecordingRun::Kind::Found, Checksum(QByteArray::number(i)), 4,
                    true);
        }
        run.Finish();
    }
    EXPECT_EQ(stats.recorded, kFiles);
    EXPECT_TRUE(stats.notRecorded.isEmpty()) << stats.notRecorded.join(u' ').toStdString();
    EXPECT_EQ(Rows(), kFiles);
    EXPECT_EQ(RowsWith(2, Checksum("2"), "u"), 1);
    EXPECT_EQ(LogRows(), kFiles); // none written twice by the second attempt
}

INSTANTIATE_TEST_SUITE_P(Drivers, RecordingRunTest,
                         ::testing::Values(DbDialect{"SQLITE", "kdsqlite", true},
                                           DbDialect{"MYSQL", "kdmaria", false},
                                           DbDialect{"ORACLE", "kdmaria_oracle", false}),
                         DialectName);

// Row locks of another session, which the MariaDB server holds for one row at a time.
class RecordingRunLockTest : public RecordingRunTest
{
protected:
    void SetUp() override
    {
        RecordingRunTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) {
            return;
        }
        env->db.m_nTimeout = kTimeout;
        ASSERT_EQ(env->Connect(), 0); // the server's lock waits follow the timeout
        other = std::make_unique<DatabaseEnvironment>(GetParam());
        ASSERT_EQ(other->Connect(), 0);
    }

    static constexpr int kTimeout = 2;
    std::unique_ptr<DatabaseEnvironment> other;
};

// Each wait is shorter than DbTimeout, so no statement fails; together they pass it and
// the run ends. What it committed before stays counted; the open batch is not recorded.
TEST_P(RecordingRunLockTest, WaitsThatAddUpToTheTimeoutEndTheRun)
{
    constexpr int kFiles = 8;
    ASSERT_NO_FATAL_FAILURE(StoreRows(kFiles, "old"));
    RecordingStats stats;
    {
        CRecordingRun run(env->db, QStringLiteral("u"), stats);
        for (int i = 0; i < kFiles; ++i) {
            std::thread holder;
            if (stats.stopReason.isEmpty()) {
                ASSERT_EQ(other->db.BeginWork(), 0);
                ASSERT_EQ(other->db.Exec(QStringLiteral("UPDATE KDSYSTEM.KDS000CHK SET "
                                                        "CHKERF = 'x' WHERE CHKPRG = ?"),
                                         Key(i), true),
                          0);
                holder = std::thread([this] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(900));
                    other->db.RollbackWork();
                });
            }
            run.Add(File(i), Key(i), CRecordingRun::Kind::Found, Checksum("new"), 4);
            if (holder.joinable()) {
                holder.join();
                other->db.EndWork();
            }
        }
        run.Finish();
    }
    EXPECT_TRUE(stats.stopReason.contains(QStringLiteral("DbTimeout")))
        << stats.stopReason.toStdString();
    EXPECT_EQ(stats.failedStatements, 0);
    EXPECT_TRUE(stats.notRecorded.contains(File(kFiles - 1)));
    EXPECT_EQ(stats.recorded + stats.notRecorded.size(), kFiles);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM KDSYSTEM.KDS000CHK WHERE CHKERF = 'u'"), stats.recorded);
    EXPECT_EQ(LogRows(), stats.recorded);
}

// The link breaks before the commit: nobody can say whether the rows were kept, so they
// are named as in doubt, never counted; the next statement finds a new connection.
TEST_P(RecordingRunLockTest, ALinkThatBreaksBeforeTheCommitLeavesTheBatchInDoubt)
{
    const long long id = env->db.Number(QStringLiteral("SELECT CONNECTION_ID()"));
    ASSERT_GT(id, 0);
    RecordingStats stats;
    {
        CRecordingRun run(env->db, QStringLiteral("u"), stats);
        run.Add(File(0), Key(0), CRecordingRun::Kind::Found, Checksum("0"), 4);
        run.Add(File(1), Key(1), CRecordingRun::Kind::Found, Checksum("1"), 4);
        ASSERT_EQ(other->db.Exec(QStringLiteral("KILL %1").arg(id)), 0);
        run.Finish();
    }
    EXPECT_EQ(stats.recorded, 0);
    EXPECT_EQ(stats.inDoubt, (QStringList{File(0), File(1)}));
    EXPECT_TRUE(stats.notRecorded.isEmpty());
    EXPECT_EQ(Rows(), 0);
}

INSTANTIATE_TEST_SUITE_P(MariaDb, RecordingRunLockTest,
                         ::testing::Values(DbDialect{"MYSQL", "kdmaria", false}), DialectName);

} // namespace
