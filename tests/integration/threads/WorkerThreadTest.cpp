/*
 * Tests background threads from the bare loop up to recording runs and status fills against a
 * database. Gates hold a run at a known point and counters report that it got there, so jobs,
 * stops and destructions arrive at a chosen moment instead of after a guessed delay. Completion
 * notices come as queued signals, so the test thread has to run an event loop or send posted
 * events to see them. In the tests that hold a run, the order is to wait until it has started,
 * act, and then open the gate.
 */
#include "TestDatabase.h"
#include "config/CKADPath.h"
#include "engine/CSkriptablageViewThread.h"
#include "engine/CThread.h"
#include "engine/ConnectionPool.h"
#include "engine/StatusFiller.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Only a safety net against a hang; every wait normally ends on its condition.
constexpr std::chrono::seconds kSafety{60};

// Posted events need an application object; one for the whole test run.
void EnsureApplication()
{
    if (QCoreApplication::instance() == nullptr) {
        // The application keeps references to argc and argv, so they are static and live as long
        // as it does.
        static int argc = 1;
        static char name[] = "thread_tests";
        static char *argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
    }
}

// Closed until the test opens it; stays open afterwards.
class Gate
{
public:
    void Open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }
    void Pass()
    {
        std::unique_lock lock(m_mutex);
        // The condition is checked first, so passing an open gate does not wait. After a timeout
        // the run simply goes on.
        m_cv.wait_for(lock, kSafety, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
};

// Counts events across threads. Waiting is for at least n, so events that came before the wait
// count too.
class Counter
{
public:
    void Add()
    {
        std::lock_guard lock(m_mutex);
        ++m_value;
        m_cv.notify_all();
    }
    bool WaitFor(int n)
    {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, kSafety, [&] { return m_value >= n; });
    }
    int Value()
    {
        std::lock_guard lock(m_mutex);
        return m_value;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_value = 0;
};

// What the runs of a GatedThread did; outlives the thread, so destruction can be watched.
struct RunLog
{
    Gate gate;
    Counter started;
    Counter finished;
    // Raised after the loop was asked to end and before the stop blocks, so a test knows when it
    // may open the gate.
    Counter stopSignals;
    std::mutex mutex;
    std::vector<int> jobs; // the job parameter each run saw

    std::vector<int> Jobs()
    {
        std::lock_guard lock(mutex);
        return jobs;
    }
};

// Every run blocks at the log's gate; jobs carry a number handed over like the view
// thread's parameters. The thread is a member, as in the view's worker.
class GatedThread
{
public:
    explicit GatedThread(RunLog &log) : m_log(log), m_thread([this] { return Run(); }) {}
    // Goes through the class's own Stop(), so destruction raises the stop signal as well, while
    // the members the run uses still exist.
    ~GatedThread() { Stop(); }
    GatedThread(const GatedThread &) = delete;
    GatedThread &operator=(const GatedThread &) = delete;
    GatedThread(GatedThread &&) = delete;
    GatedThread &operator=(GatedThread &&) = delete;

    bool Start() { return m_thread.Start(); }
    bool IsStarted() const { return m_thread.IsStarted(); }
    void Stop()
    {
        // A thread that is not started gives no signal, so a second stop leaves the count alone.
        if (m_thread.IsStarted()) {
            // Must come before the signal: the test opens the gate on it, and a loop not yet asked
            // to end could take up the pending job.
            m_thread.RequestStop();
            m_log.stopSignals.Add(); // the loop has been asked to end
        }
        m_thread.Stop();
    }

    bool Job(int id)
    {
        {
            // The number is stored before the signal, so the run it wakes sees this job or a newer
            // one.
            std::lock_guard lock(m_mutex);
            m_job = id;
        }
        return m_thread.Signal();
    }

private:
    int Run()
    {
        int job = 0;
        {
            // Copied once at the start; a Job() call after this point affects only a later run.
            std::lock_guard lock(m_mutex);
            job = m_job;
        }
        {
            // Recorded before started is raised, so whoever has seen the start finds the job in
            // the list.
            std::lock_guard lock(m_log.mutex);
            m_log.jobs.push_back(job);
        }
        m_log.started.Add();
        m_log.gate.Pass();
        m_log.finished.Add();
        return 0;
    }

    RunLog &m_log;
    std::mutex m_mutex;
    int m_job = 0;
    // Declared last, so it is built after the mutex and the job number and destroyed before them.
    CThread m_thread;
};

TEST(CThreadTest, JobsGivenDuringARunFoldIntoOneRunWithTheLastParameters)
{
    RunLog log;
    GatedThread thread(log);
    ASSERT_TRUE(thread.Start());
    EXPECT_TRUE(thread.IsStarted());
    EXPECT_FALSE(thread.Start()); // already running

    ASSERT_TRUE(thread.Job(1));
    // Without this wait, job 2 could overwrite job 1 before the first run has read it.
    ASSERT_TRUE(log.started.WaitFor(1));
    // With run 1 held at the gate, jobs 2 and 3 only overwrite the number, first to 2, then to 3.
    // The one run that follows reads 3, which gives {1, 3}.
    ASSERT_TRUE(thread.Job(2));
    ASSERT_TRUE(thread.Job(3));
    log.gate.Open();
    ASSERT_TRUE(log.finished.WaitFor(2));
    thread.Stop();

    EXPECT_EQ(log.Jobs(), (std::vector<int>{1, 3}));
    EXPECT_FALSE(thread.IsStarted());
}

TEST(CThreadTest, StopWhileIdleRunsNothingAndTheThreadCanBeStartedAgain)
{
    RunLog log;
    GatedThread thread(log);
    ASSERT_TRUE(thread.Start());
    thread.Stop();
    EXPECT_EQ(log.started.Value(), 0);
    EXPECT_FALSE(thread.IsStarted());
    thread.Stop(); // a second stop has nothing to wait for

    // Opened ahead, so the run of job 7 passes straight through.
    log.gate.Open();
    ASSERT_TRUE(thread.Start());
    ASSERT_TRUE(thread.Job(7));
    // The stop must not come earlier, as it would drop a job that is still pending.
    ASSERT_TRUE(log.finished.WaitFor(1));
    thread.Stop();
    EXPECT_EQ(log.Jobs(), std::vector<int>{7});
}

struct StopCase
{
    const char *name;
    // Takes the owning pointer, so a case can either stop the thread or destroy it.
    std::function<void(std::unique_ptr<GatedThread> &)> stop;
};

class StopDuringRunTest : public ::testing::TestWithParam<StopCase>
{};

TEST_P(StopDuringRunTest, WaitsForTheRunAndStartsNoPendingJob)
{
    RunLog log;
    auto thread = std::make_unique<GatedThread>(log);
    ASSERT_TRUE(thread->Start());
    ASSERT_TRUE(thread->Job(1));
    ASSERT_TRUE(log.started.WaitFor(1));
    ASSERT_TRUE(thread->Job(2)); // pending when the stop comes

    // No counter can have this value, so it shows if the stop never returned.
    int finishedWhenStopReturned = -1;
    // The stop blocks until the run ends, and the run waits for the gate that this test opens, so
    // the stop needs a thread of its own.
    std::thread stopper([&] {
        GetParam().stop(thread);
        finishedWhenStopReturned = log.finished.Value();
    });
    // Opening the gate before the loop was asked to end could let job 2 run.
    ASSERT_TRUE(log.stopSignals.WaitFor(1));
    log.gate.Open();
    stopper.join();

    // One finished run at the moment of return shows that the stop waited for job 1; the job list
    // shows that job 2 never began.
    EXPECT_EQ(finishedWhenStopReturned, 1);
    EXPECT_EQ(log.Jobs(), std::vector<int>{1});
}

void StopIt(std::unique_ptr<GatedThread> &thread)
{
    thread->Stop();
}

void DestroyIt(std::unique_ptr<GatedThread> &thread)
{
    thread.reset();
}

std::string StopCaseName(const ::testing::TestParamInfo<StopCase> &param)
{
    return param.param.name;
}

INSTANTIATE_TEST_SUITE_P(Ways, StopDuringRunTest,
                         ::testing::Values(StopCase{"Stop", StopIt},
                                           StopCase{"Destructor", DestroyIt}),
                         StopCaseName);

TEST(CSkriptablageViewThreadTest, ANeverStartedThreadTakesNoJobAndEndsAtOnce)
{
    CKADPath path;
    CSkriptablageViewThread thread;
    EXPECT_FALSE(thread.IsStarted());
    EXPECT_FALSE(thread.StartJob(QStringLiteral("/nowhere"), QStringLiteral("user"),
                                 CEngineContext{nullptr, &path, nullptr}));
    thread.Stop();
}

// Counts the completion notices, which come queued; the test waits for them in an event
// loop.
class Receiver : public QObject
{
public:
    void Listen(CSkriptablageViewThread &thread)
    {
        // With this object as the context, the slot runs in the receiver's thread, so the count
        // needs no lock. Destroying the receiver ends the connection and drops calls still queued
        // for it.
        QObject::connect(
            &thread, &CSkriptablageViewThread::RunDone, this,
            [this] {
                ++runsDone;
                if (m_loop != nullptr && runsDone >= m_target) {
                    m_loop->quit();
                }
            },
            Qt::QueuedConnection);
    }

    bool WaitForRuns(int n)
    {
        // Notices that were already delivered count; the loop runs only for those still to come.
        if (runsDone < n) {
            QEventLoop loop;
            m_loop = &loop;
            m_target = n;
            // Tied to the loop, so the timer does nothing once the loop is gone. After a timeout
            // the result is false.
            QTimer::singleShot(kSafety, &loop, &QEventLoop::quit);
            loop.exec();
            // The loop is local, so a later notice must not find a pointer to it.
            m_loop = nullptr;
        }
        return runsDone >= n;
    }

    int runsDone = 0;

private:
    QEventLoop *m_loop = nullptr;
    int m_target = 0;
};

class ViewThreadDbTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SKRIPTABLAGE_REQUIRE_DATABASE(kSqlite);
        EnsureApplication();
        env = std::make_unique<DatabaseEnvironment>(kSqlite);
        ASSERT_EQ(env->Connect(), 0) << env->db.ConnectionFailureText().toStdString();
        ASSERT_TRUE(env->EmptyTables());
        path.SetPath(env->install);
        env->db.SetPathResolver(&path);
        const QString root = QStringLiteral("htdocs/MORVELANE/morvelane_php/");
        // Four files are laid out and two count as guarded: the text file and the one below tmp
        // must not show up in the row counts.
        env->dir.createFile(root + QStringLiteral("index.php"), "<?php echo 1;");
        env->dir.createFile(root + QStringLiteral("lib/util.js"), "var a;");
        env->dir.createFile(root + QStringLiteral("lib/readme.txt"), "not a script");
        env->dir.createFile(root + QStringLiteral("tmp/cache.php"), "<?php");
        // Keeps the trailing slash, since tests append relative names to it directly.
        scriptRoot = env->dir.filePath(root);
    }

    // Holds pointers into the fixture, which outlives the threads declared in a test body.
    CEngineContext Context() { return {&env->db, &path, nullptr}; }

    long long Rows(const QString &sql, const QString &param = QString())
    {
        // A null string means that the statement has no parameter; an empty but non-null one would
        // still be bound.
        return env->db.Number(sql, param, !param.isNull());
    }

    long long LogRowsOf(const QString &user)
    {
        return Rows(
            QStringLiteral(
                "SELECT COUNT(*) FROM KDSYSTEM.KDS000LOG WHERE LOGACT = '4' AND LOGIDE = ?"),
            user);
    }

    static constexpr DbDialect kSqlite{"SQLITE", "kdsqlite", true};
    static constexpr int kGuardedFiles = 2; // index.php and lib/util.js
    std::unique_ptr<DatabaseEnvironment> env;
    CKADPath path;
    QString scriptRoot;
};

TEST_F(ViewThreadDbTest, EachRunRecordsTheTreeAndPostsOneNotice)
{
    Receiver receiver;
    CSkriptablageViewThread thread;
    receiver.Listen(thread);
    ASSERT_TRUE(thread.Start());

    // Another user each run: log rows of one user and file within a second collide.
    const QString users[] = {QStringLiteral("first"), QStringLiteral("second")};
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ASSERT_TRUE(thread.StartJob(scriptRoot, users[run], Context()));
        ASSERT_TRUE(receiver.WaitForRuns(run + 1));
        EXPECT_EQ(thread.LastRun().recorded, kGuardedFiles);
        EXPECT_EQ(Rows(QStringLiteral("SELECT COUNT(*) FROM KDSYSTEM.KDS000CHK")), kGuardedFiles);
        // The checksum rows are taken over, not added: after the second run there are still two,
        // now under the second user, while the log has two more.
        EXPECT_EQ(Rows(QStringLiteral("SELECT COUNT(*) FROM KDSYSTEM.KDS000CHK WHERE CHKERF = ?"),
                       users[run]),
                  kGuardedFiles);
        EXPECT_EQ(LogRowsOf(users[run]), kGuardedFiles);
    }
    thread.Stop();
    QCoreApplication::sendPostedEvents(); // the queued notices
    // Any extra notice has been delivered by now, so the count is exact.
    EXPECT_EQ(receiver.runsDone, 2);
}

TEST_F(ViewThreadDbTest, JobsGivenDuringARunGiveOneMoreRunForTheLastJob)
{
    Receiver receiver;
    // Declared before the thread, because the progress callback refers to them and the thread must
    // be gone first.
    Gate gate;
    Counter runsStarted;
    CSkriptablageViewThread thread;
    // The first progress call of a run comes before any row is written.
    thread.SetProgress([&](std::int64_t done, std::int64_t) {
        if (done == 0) {
            runsStarted.Add();
            gate.Pass();
        }
    });
    receiver.Listen(thread);
    ASSERT_TRUE(thread.Start());
    ASSERT_TRUE(thread.StartJob(scriptRoot, QStringLiteral("first"), Context()));
    // The first run is now held at the gate, so both following jobs arrive during it.
    ASSERT_TRUE(runsStarted.WaitFor(1));
    ASSERT_TRUE(thread.StartJob(scriptRoot, QStringLiteral("second"), Context()));
    ASSERT_TRUE(thread.StartJob(scriptRoot, QStringLiteral("third"), Context()));
    gate.Open();
    ASSERT_TRUE(receiver.WaitForRuns(2));
    thread.Stop();
    QCoreApplication::sendPostedEvents(); // the queued notices

    EXPECT_EQ(receiver.runsDone, 2);
    EXPECT_EQ(runsStarted.Value(), 2);
    EXPECT_EQ(LogRowsOf(QStringLiteral("first")), kGuardedFiles);
    // The third job replaced the second before a run could take it, so the second user left no
    // rows.
    EXPECT_EQ(LogRowsOf(QStringLiteral("second")), 0);
    EXPECT_EQ(LogRowsOf(QStringLiteral("third")), kGuardedFiles);
}

TEST_F(ViewThreadDbTest, AReceiverDestroyedDuringTheRunGetsNothing)
{
    auto receiver = std::make_unique<Receiver>();
    Gate gate;
    Counter runsStarted;
    Counter runsDone;
    CSkriptablageViewThread thread;
    thread.SetProgress([&](std::int64_t done, std::int64_t total) {
        if (done == 0) {
            runsStarted.Add();
            gate.Pass();
        }
        // Tells the test that the work is through, as no receiver is left to report it.
        if (done == total) {
            runsDone.Add();
        }
    });
    receiver->Listen(thread);
    ASSERT_TRUE(thread.Start());
    ASSERT_TRUE(thread.StartJob(scriptRoot, QStringLiteral("first"), Context()));
    ASSERT_TRUE(runsStarted.WaitFor(1));
    // Destroyed while the run is held at the gate, so before any notice can have been posted.
    receiver.reset();
    gate.Open();
    ASSERT_TRUE(runsDone.WaitFor(1));
    thread.Stop(); // waits for the rest of the run, where the notice would be posted
    // Delivers what is still queued; a notice for the destroyed receiver would show up here.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(LogRowsOf(QStringLiteral("first")), kGuardedFiles);
}

// A recording run on its own connection: the interface thread reconnecting its own
// connection again and again (as a login does) neither ends the run's unit of work nor
// takes its rows along.
class OwnConnectionTest : public ::testing::TestWithParam<DbDialect>
{};

TEST_P(OwnConnectionTest, AReconnectElsewhereLeavesTheRunsRowsAlone)
{
    SKRIPTABLAGE_REQUIRE_DATABASE(GetParam());
    EnsureApplication();
    DatabaseEnvironment env(GetParam());
    ASSERT_EQ(env.Connect(), 0) << env.db.ConnectionFailureText().toStdString();
    ASSERT_TRUE(env.EmptyTables());
    CKADPath path;
    path.SetPath(env.install);
    env.db.SetPathResolver(&path);
    constexpr int kFiles = 400;
    for (int i = 0; i < kFiles; ++i) {
        // Spreads the files over ten folders, for example number 13 as d3/f13.php.
        env.dir.createFile(
            QStringLiteral("htdocs/MORVELANE/morvelane_php/d%1/f%2.php").arg(i % 10).arg(i),
            "<?php");
    }
    // Handed over as the last part of the job's context; the run takes its connection from here,
    // and exactly one is expected to be made.
    CConnectionPool pool(env.db);
    Receiver receiver;
    CSkriptablageViewThread thread;
    receiver.Listen(thread);
    ASSERT_TRUE(thread.Start());
    ASSERT_TRUE(thread.StartJob(path.GetScriptRoot(), QStringLiteral("admin"),
                                {&env.db, &path, nullptr, &pool}));
    int reconnects = 0;
    // Stops at the first notice or after 2000 reconnects, whichever comes first; the wait below
    // covers a run that takes longer.
    while (receiver.runsDone == 0 && reconnects < 2000) {
        ASSERT_EQ(env.db.Connect(nullptr), 0);
        ++reconnects;
        // The notice is queued to this thread, so without this call the count would stay 0.
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(receiver.WaitForRuns(1));
    thread.Stop();
    EXPECT_GT(reconnects, 0);
    EXPECT_EQ(pool.Made(), 1);
    EXPECT_EQ(thread.LastRun().recorded, kFiles);
    EXPECT_TRUE(thread.LastRun().notRecorded.isEmpty());
    EXPECT_EQ(env.db.Number(QStringLiteral("SELECT COUNT(*) FROM KDSYSTEM.KDS000CHK")), kFiles);
    EXPECT_EQ(env.db.Number(QStringLiteral("SELECT COUNT(*) FROM KDSYSTEM.KDS000LOG")), kFiles);
}

INSTANTIATE_TEST_SUITE_P(Drivers, OwnConnectionTest,
                         ::testing::Values(DbDialect{"SQLITE", "kdsqlite", true},
                                           DbDialect{"MYSQL", "kdmaria", false}),
                         DialectName);

// A list job records the files given, and each finished run is handed out once.
TEST_F(ViewThreadDbTest, ListJobsRecordTheirFilesAndEachRunIsReportedOnce)
{
    CSkriptablageViewThread thread;
    Receiver receiver;
    receiver.Listen(thread);
    ASSERT_TRUE(thread.Start());
    const QStringList files{scriptRoot + QStringLiteral("index.php"),
                            scriptRoot + QStringLiteral("lib/util.js")};
    ASSERT_TRUE(thread.StartRecording(files, LOG_FILE_COPIED, QStringLiteral("u"), Context()));
    ASSERT_TRUE(receiver.WaitForRuns(1));
    thread.Stop();
    EXPECT_TRUE(thread.IsIdle());
    // Taking the result clears it, so the second call reports 0 files.
    EXPECT_EQ(thread.TakeUnreported().recorded, 2);
    EXPECT_EQ(thread.TakeUnreported().recorded, 0);
    EXPECT_EQ(Rows(QStringLiteral("SELECT COUNT(*) FROM KDSYSTEM.KDS000LOG WHERE LOGACT = '2'")),
              2);
}

// A new fill replaces the one in progress: only the newest fill's batches come, each
// status once, and the last batch says so; destroying the filler mid-fill ends it.
TEST_F(ViewThreadDbTest, StatusFillerHandsOverOnlyTheNewestFill)
{
    QStringList names;
    for (int i = 0; i < 200; ++i) {
        const QString name = QStringLiteral("f%1.php").arg(i);
        env->dir.createFile(QStringLiteral("htdocs/MORVELANE/morvelane_php/many/") + name, "<?php");
        names.append(name);
    }
    // Only f0.php gets a stored checksum, one that does not match its content. It should come out
    // as modified, and f1.php, without a row, as having no checksum.
    ASSERT_EQ(
        env->db.StoreChecksum(QStringLiteral("htdocs\\morvelane\\morvelane_php\\many\\f0.php"),
                              QStringLiteral("u"), QString(32, u'0')),
        0);
    // The callback writes to all of these, so they are declared outside the block and outlive the
    // filler.
    std::mutex mutex;
    std::map<quint64, std::vector<qsizetype>> seen;
    std::map<quint64, std::vector<qsizetype>> facts;
    std::map<quint64, int> lasts;
    std::map<qsizetype, int> statusOfNewest;
    std::map<qsizetype, std::uint64_t> sizeOfNewest;
    quint64 newest = 0;
    {
        CStatusFiller filler([&](quint64 fill, CStatusFiller::Batch &&batch, bool last) {
            std::lock_guard lock(mutex);
            for (const auto &fact : batch.facts) {
                // Sizes and times come first, before any status of the fill.
                EXPECT_TRUE(seen[fill].empty());
                facts[fill].push_back(fact.index);
                sizeOfNewest[fact.index] = fact.info.size;
            }
            for (const auto &result : batch.statuses) {
                seen[fill].push_back(result.index);
                statusOfNewest[result.index] = result.status;
            }
            // Adds up instead of setting a flag, so a fill that says twice that it is complete
            // gives 2 and fails the test.
            lasts[fill] += last ? 1 : 0;
        });
        const QString directory = scriptRoot + QStringLiteral("many");
        filler.Start(Context(), directory, names);
        // Numbers are expected to rise by one, so the replaced fill is looked up below as newest -
        // 1.
        newest = filler.Start(Context(), directory, names);
        // Waits at most 500 times 10 ms, about five seconds. The sleep is outside the lock, so the
        // callback can get in.
        for (int i = 0; i < 500; ++i) {
            {
                std::lock_guard lock(mutex);
                if (lasts[newest] == 1) {
                    break;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        filler.Start(Context(), directory, names); // still running when the filler goes
    }
    std::lock_guard lock(mutex);
    ASSERT_EQ(lasts[newest], 1);
    std::vector<qsizetype> indexes = seen[newest];
    std::sort(indexes.begin(), indexes.end());
    // 200 entries without equal neighbours after sorting mean that no file was reported twice.
    ASSERT_EQ(indexes.size(), std::size_t{200});
    EXPECT_TRUE(std::adjacent_find(indexes.begin(), indexes.end()) == indexes.end());
    EXPECT_EQ(lasts[newest - 1], 0); // the replaced fill never says it is complete
    EXPECT_EQ(statusOfNewest[0], STATUS_MODIFIED);
    EXPECT_EQ(statusOfNewest[1], STATUS_NO_CHECKSUM);
    std::vector<qsizetype> factIndexes = facts[newest];
    std::sort(factIndexes.begin(), factIndexes.end());
    ASSERT_EQ(factIndexes.size(), std::size_t{200});
    EXPECT_TRUE(std::adjacent_find(factIndexes.begin(), factIndexes.end()) == factIndexes.end());
    EXPECT_EQ(sizeOfNewest[7], std::uint64_t{5}); // "<?php
}

} // namespace
