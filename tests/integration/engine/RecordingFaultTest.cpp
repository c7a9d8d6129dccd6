// A recording run under faults of the database's own making: a full disk, a lock held by
// another program. Only what the database really kept is counted, every kept checksum row
// has exactly one log row of its run, and the run never waits without end.
#include "EngineTestBase.h"
#include "TestDatabase.h"
#include "config/CKADPath.h"
#include "engine/CChecksumEngine.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <cerrno>
#include <cstring>
#include <future>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

namespace {

const QByteArray kFaultRoot = "htdocs/MORVELANE/morvelane_php/";

// The SQLite database of the installation on a small file system the test mounts.
class FullDiskTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const DbDialect dialect{"SQLITE", "kdsqlite_small", true};
        SKRIPTABLAGE_REQUIRE_DATABASE(dialect);
        m_small = qEnvironmentVariable("SKRIPTABLAGE_TEST_SQLITE_SMALL_DIR");
        if (m_small.isEmpty()) {
            GTEST_SKIP() << "the test databases have no small file system folder";
        }
        if (::mount("tmpfs", m_small.toLocal8Bit().constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                    "size=512k,mode=0755") != 0) {
            GTEST_SKIP() << "mounting a small file system was refused: " << std::strerror(errno);
        }
        m_mounted = true;
        ASSERT_TRUE(QFile::copy(qEnvironmentVariable("SKRIPTABLAGE_TEST_SQLITE_SCHEMA"),
                                m_small + QStringLiteral("/kdsystem.db")));
        env = std::make_unique<DatabaseEnvironment>(dialect);
        ASSERT_EQ(env->Connect(), 0) << env->db.ConnectionFailureText().toStdString();
        path.SetPath(env->install);
        env->db.SetPathResolver(&path);
        engine = std::make_unique<CChecksumEngine>(CEngineContext{&env->db, &path, nullptr});
        engine->SetThreads(1);
    }

    void TearDown() override
    {
        engine.reset();
        env.reset();
        if (m_mounted) {
            ::umount2(m_small.toLocal8Bit().constData(), MNT_DETACH);
        }
    }

    void Resize(const char *size)
    {
        const QByteArray options = QByteArray("size=") + size + ",mode=0755";
        ASSERT_EQ(::mount("tmpfs", m_small.toLocal8Bit().constData(), "tmpfs",
                          MS_REMOUNT | MS_NOSUID | MS_NODEV, options.constData()),
                  0)
            << std::strerror(errno);
    }

    // Fills the small file system to the last byte.
    void Fill()
    {
        QFile filler(m_small + QStringLiteral("/filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }

    long long Count(const char *sql) { return env->db.Number(QLatin1String(sql)); }

    // What the run counted is what the tables hold: every checksum row with its log row,
    // no key logged twice by one run, no row of a file the run named as not recorded.
    void ExpectKeptAsCounted(const QStringList &files, long long logRowsBefore)
    {
        const RecordingStats &run = engine->LastRun();
        long long withNew = 0;
        long long keptButNamed = 0;
        for (int i = 0; i < files.size(); ++i) {
            const QString key = engine->FileKey(files[i]);
            QString checksum;
            int status = 0;
            QString recorder;
            if (env->db.ReadChecksum(key, status, recorder, checksum) == 0 &&
                checksum == engine->FileChecksum(files[i])) {
                ++withNew;
                keptButNamed += run.notRecorded.contains(files[i]) ? 1 : 0;
            }
        }
        EXPECT_EQ(withNew, run.recorded);
        EXPECT_EQ(keptButNamed, 0);
        EXPECT_EQ(run.recorded + run.notRecorded.size() + run.inDoubt.size(), files.size());
        EXPECT_TRUE(run.inDoubt.isEmpty());
        EXPECT_EQ(Count("SELECT COUNT(*) FROM KDSYSTEM.KDS000LOG") - logRowsBefore, run.recorded);
        EXPECT_EQ(Count("SELECT COUNT(*) FROM KDSYSTEM.KDS000CHK c WHERE NOT EXISTS (SELECT 1 "
                        "FROM KDSYSTEM.KDS000LOG l WHERE l.LOGPRG = c.CHKPRG)"),
                  0);
    }

    QStringList Write(int count, const QByteArray &version)
    {
        QStringList files;
        for (int i = 0; i < count; ++i) {
            files.append(env->dir.createNativeFile(kFaultRoot + "some/longer/folder/name/file" +
                                                       QByteArray::number(i) + ".php",
                                                   version + QByteArray::number(i)));
        }
        return files;
    }

    std::unique_ptr<DatabaseEnvironment> env;
    CKADPath path;
    std::unique_ptr<CChecksumEngine> engine;

private:
    QString m_small;
    bool m_mounted = false;
};

TEST_F(FullDiskTest, OnlyWhatTheDatabaseKeptIsCountedAndEveryRowKeepsItsLogRow)
{
    constexpr int kFiles = 4000;
    // New rows: the disk fills during the run.
    QStringList files = Write(kFiles, "v1-");
    EXPECT_FALSE(engine->CreateChecksums(QStringLiteral("u"), files, 4));
    EXPECT_FALSE(engine->LastRun().notRecorded.isEmpty());
    ExpectKeptAsCounted(files, 0);

    // With room again, the same connection records everything: no lock was left behind.
    Resize("16m");
    long long logRows = Count("SELECT COUNT(*) FROM KDSYSTEM.KDS000LOG");
    ASSERT_TRUE(engine->CreateChecksums(QStringLiteral("u"), files, 4));
    EXPECT_EQ(engine->LastRun().recorded, kFiles);
    ExpectKeptAsCounted(files, logRows);

    // Changed rows: the rollback journal finds no room.
    files = Write(kFiles, "v2-");
    Fill();
    logRows = Count("SELECT COUNT(*) FROM KDSYSTEM.KDS000LOG");
    EXPECT_FALSE(engine->CreateChecksums(QStringLiteral("u"), files, 4));
    EXPECT_FALSE(engine->LastRun().notRecorded.isEmpty());
    ExpectKeptAsCounted(files, logRows);

    // Another program can write as soon as the run has ended.
    DatabaseEnvironment other(DbDialect{"SQLITE", "kdsqlite_small", true});
    ASSERT_EQ(other.Connect(), 0);
    QFile::remove(qEnvironmentVariable("SKRIPTABLAGE_TEST_SQLITE_SMALL_DIR") +
                  QStringLiteral("/filler"));
    EXPECT_NE(other.db.Exec(QStringLiteral("DELETE FROM KDSYSTEM.KDS000USR")), -1);
}

// Another program locks the tables, before or during a run, and keeps the lock.
class LockedTablesTest : public EngineTestBase
{
protected:
    void SetUp() override
    {
        EngineTestBase::SetUp();
        if (HasFatalFailure() || IsSkipped()) {
            return;
        }
        env->db.m_nTimeout = kTimeout;
        ASSERT_EQ(env->Connect(), 0);
        other = std::make_unique<DatabaseEnvironment>(GetParam());
        ASSERT_EQ(other->Connect(), 0);
        for (int i = 0; i < 1500; ++i) {
            files.append(env->dir.createNativeFile(
                kFaultRoot + "f" + QByteArray::number(i) + ".php", QByteArray::number(i)));
        }
    }

    void TearDown() override
    {
        Release();
        other.reset();
    }

    // Another program takes a lock: on SQLite the command-line shell on the database file
    // (the whole file, or a read that keeps the run from committing), on MariaDB another
    // session's table locks, in a thread of its own.
    // `brief`: the lock goes again after half a second or so by itself.
    void Lock(bool exclusive, bool brief = false)
    {
        if (GetParam().sqlite) {
            m_shell.start(QStringLiteral("sqlite3"),
                          {qEnvironmentVariable("SKRIPTABLAGE_TEST_SQLITE_FILE")});
            ASSERT_TRUE(m_shell.waitForStarted());
            m_shell.write(exclusive
                              ? "BEGIN EXCLUSIVE;\nSELECT 'locked';\n"
                              : "BEGIN;\nSELECT COUNT(*) FROM KDS000CHK;\nSELECT 'locked';\n");
            if (brief) {
                m_shell.write("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                              "WHERE x < 1000000) SELECT COUNT(*) FROM c;\nROLLBACK;\n");
            }
            return;
        }
        m_holder = std::thread([this, brief] {
            other->db.Exec(QStringLiteral("LOCK TABLES KDSYSTEM.KDS000CHK WRITE, "
                                          "KDSYSTEM.KDS000LOG WRITE"));
            m_locked.set_value();
            if (brief) {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                other->db.Exec(QStringLiteral("UNLOCK TABLES"));
            }
            m_release.get_future().wait();
            if (!brief) {
                other->db.Exec(QStringLiteral("UNLOCK TABLES"));
            }
        });
    }

    void WaitForLock()
    {
        if (GetParam().sqlite) {
            while (!m_shell.readAllStandardOutput().contains("locked")) {
                ASSERT_TRUE(m_shell.waitForReadyRead(10000));
            }
            return;
        }
        m_locked.get_future().wait();
    }

    void Release()
    {
        if (m_shell.state() != QProcess::NotRunning) {
            m_shell.write("ROLLBACK;\n.quit\n");
            m_shell.closeWriteChannel();
            m_shell.waitForFinished();
        }
        if (m_holder.joinable()) {
            m_release.set_value();
            m_holder.join();
        }
    }

    // Seconds the run took; the run itself must have ended by then.
    double Record()
    {
        QElapsedTimer clock;
        clock.start();
        // Whole or not: the tests compare what the database kept.
        engine->CreateChecksums(QStringLiteral("u"), files, 4);
        return static_cast<double>(clock.elapsed()) / 1000.0;
    }

    long long Count(const char *sql) { return env->db.Number(QLatin1String(sql)); }

    static constexpr int kTimeout = 2;
    std::unique_ptr<DatabaseEnvironment> other;
    QStringList files;

private:
    QProcess m_shell;
    std::thread m_holder;
    std::promise<void> m_locked;
    std::promise<void> m_release;
};

TEST_P(LockedTablesTest, ALockHeldBeforeTheStartFailsTheRunAfterTheTimeout)
{
    Lock(true);
    WaitForLock();
    const double seconds = Record();
    EXPECT_LT(seconds, kTimeout + 1.0);
    const RecordingStats &run = engine->LastRun();
    EXPECT_EQ(run.recorded, 0);
    EXPECT_EQ(run.notRecorded.size(), files.size());
    EXPECT_FALSE(run.stopReason.isEmpty());
    Release();
    EXPECT_EQ(Count("SELECT COUNT(*) FROM KDSYSTEM.KDS000CHK"), 0);
}

TEST_P(LockedTablesTest, ALockShorterThanTheTimeoutIsWaitedFor)
{
    env->db.m_nTimeout = 10; // room for a slow machine: the lock goes after a moment
    ASSERT_EQ(env->Connect(), 0);
    Lock(true, true);
    WaitForLock();
    Record();
    const RecordingStats &run = engine->LastRun();
    EXPECT_EQ(run.recorded, files.size());
    EXPECT_TRUE(run.stopReason.isEmpty()) << run.stopReason.toStdString();
}

TEST_P(LockedTablesTest, ALockTakenDuringTheRunEndsItWithinTwiceTheTimeout)
{
    engine->SetThreads(1);
    QElapsedTimer sinceLock;
    engine->SetProgress([&](std::int64_t done, std::int64_t) {
        // After the first batch's commit, before any row of the second is written.
        if (done == 1100) {
            Lock(false);
            WaitForLock();
            sinceLock.start();
        }
    });
    Record();
    // What came before the lock is the machine's speed, not a wait.
    ASSERT_TRUE(sinceLock.isValid());
    EXPECT_LT(static_cast<double>(sinceLock.elapsed()) / 1000.0, 2.0 * kTimeout + 1.0);
    const RecordingStats &run = engine->LastRun();
    EXPECT_GT(run.recorded, 0);
    EXPECT_FALSE(run.notRecorded.isEmpty());
    EXPECT_EQ(run.recorded + run.notRecorded.size(), files.size());
    EXPECT_FALSE(run.stopReason.isEmpty());
    Release();
    // Counted is kept, each row with its log row.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM KDSYSTEM.KDS000CHK"), run.recorded);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM KDSYSTEM.KDS000LOG"), run.recorded);
}

INSTANTIATE_TEST_SUITE_P(Drivers, LockedTablesTest,
                         ::testing::Values(DbDialect{"SQLITE", "kdsqlite", true},
                                           DbDialect{"MYSQL", "kdmaria", false}),
                         DialectName);

} // namespace
