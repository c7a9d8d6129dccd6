// The background error scan: what it hands over for the marks of the folder tree, from a
// connection of its own, and how scans asked for meanwhile fold into one.
#include "engine/ErrorScan.h"

#include "EngineTestBase.h"
#include "engine/ConnectionPool.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr std::chrono::seconds kSafety{60};

// The scans' results; while held, a scan waits in the sink.
class Results
{
public:
    void Take(CErrorScan::Result &&result)
    {
        std::unique_lock lock(m_mutex);
        ++m_entered;
        m_cv.notify_all();
        m_cv.wait_for(lock, kSafety, [this] { return !m_held; });
        results.push_back(std::move(result));
        threads.push_back(std::this_thread::get_id());
        m_cv.notify_all();
    }
    void Hold(bool held)
    {
        std::lock_guard lock(m_mutex);
        m_held = held;
        m_cv.notify_all();
    }
    bool WaitEntered(int count)
    {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, kSafety, [&] { return m_entered >= count; });
    }
    bool WaitDone(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, kSafety, [&] { return results.size() >= count; });
    }
    std::size_t Done()
    {
        std::lock_guard lock(m_mutex);
        return results.size();
    }
    CErrorScan::Result Last()
    {
        std::lock_guard lock(m_mutex);
        return results.back();
    }

    std::vector<CErrorScan::Result> results;
    std::vector<std::thread::id> threads;

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_entered = 0;
    bool m_held = false;
};

class ErrorScanTest : public EngineTestBase
{
protected:
    void SetUp() override
    {
        EngineTestBase::SetUp();
        if (HasFatalFailure() || IsSkipped()) {
            return;
        }
        pool = std::make_unique<CConnectionPool>(env->db);
        context = CEngineContext{&env->db, &path, nullptr, pool.get()};
    }

    QString file(const QString &relative, const QByteArray &contents = "<?php\n")
    {
        return env->dir.createFile(QStringLiteral("htdocs/MORVELANE/morvelane_php/") + relative,
                                   contents);
    }
    void Record(const QStringList &files)
    {
        ASSERT_TRUE(engine->CreateChecksums(QStringLiteral("admin"), files, 4));
        ASSERT_EQ(engine->LastRun().recorded, files.size());
    }
    static QStringList Sorted(QStringList names)
    {
        names.sort();
        return names;
    }

    std::unique_ptr<CConnectionPool> pool;
    CEngineContext context;
};

TEST_P(ErrorScanTest, MarksModifiedMissingAndUnrecordedFilesFromAConnectionOfItsOwn)
{
    const QString changed = file(QStringLiteral("lib/changed.php"), "a");
    const QString gone = file(QStringLiteral("lib/gone.php"));
    Record({file(QStringLiteral("index.php")), changed, gone});
    file(QStringLiteral("lib/changed.php"), "b");
    ASSERT_TRUE(QFile::remove(gone));
    file(QStringLiteral("new.php"));
    file(QStringLiteral("notes.txt")); // not guarded

    Results results;
    {
        CErrorScan scan([&](CErrorScan::Result &&r) { results.Take(std::move(r)); });
        ASSERT_TRUE(scan.Start(context));
        ASSERT_TRUE(results.WaitDone(1));
    }
    ASSERT_EQ(results.results.size(), 1U);
    const CErrorScan::Result &result = results.results.front();
    EXPECT_EQ(Sorted(result.names), (QStringList{QStringLiteral("morvelane_php\\lib\\changed.php"),
                                                 QStringLiteral("morvelane_php\\lib\\gone.php"),
                                                 QStringLiteral("morvelane_php\\new.php")}));
    EXPECT_TRUE(result.complete);
    EXPECT_TRUE(result.readFailure.isEmpty()) << result.readFailure.toStdString();
    // Off the caller's thread, and not on the caller's connection, which the interface
    // thread goes on using meanwhile.
    EXPECT_NE(results.threads.front(), std::this_thread::get_id());
    EXPECT_GE(pool->Made(), 1);
}

// No folder may be called clean from a scan that did not read the rows or see every
// folder; only the unread rows give a reason to keep the old marks.
TEST_P(ErrorScanTest, AnUnreadTableOrAnUnseenTreeIsNoCompleteList)
{
    Record({file(QStringLiteral("a.php"))});
    const bool sqlite = GetParam().sqlite;
    const auto rename = [&](const char *from, const char *to) {
        return env->db.Exec(sqlite ? QStringLiteral("ALTER TABLE KDSYSTEM.%1 RENAME TO %2")
                                         .arg(QLatin1String(from), QLatin1String(to))
                                   : QStringLiteral("RENAME TABLE KDSYSTEM.%1 TO KDSYSTEM.%2")
                                         .arg(QLatin1String(from), QLatin1String(to)));
    };
    struct Case
    {
        const char *name;
        std::function<void()> spoil;
        std::function<void()> restore;
        bool complete;
        bool readFailure;
    };
    const Case cases[] = {
        {"intact", [] {}, [] {}, true, false},
        {"table unreadable", [&] { ASSERT_EQ(rename("KDS000CHK", "KDS000CHX"), 0); },
         [&] { ASSERT_EQ(rename("KDS000CHX", "KDS000CHK"), 0); }, false, true},
        // Back to a complete list with the same scanner once the table is there again.
        {"table back", [] {}, [] {}, true, false},
        {"script root gone", [&] { ASSERT_TRUE(QDir(path.GetScriptRoot()).removeRecursively()); },
         [] {}, false, false},
    };
    Results results;
    CErrorScan scan([&](CErrorScan::Result &&r) { results.Take(std::move(r)); });
    std::size_t done = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.spoil();
        ASSERT_TRUE(scan.Start(context));
        ASSERT_TRUE(results.WaitDone(++done));
        c.restore();
        const CErrorScan::Result result = results.Last();
        EXPECT_EQ(result.complete, c.complete);
        EXPECT_EQ(!result.readFailure.isEmpty(), c.readFailure) << result.readFailure.toStdString();
    }
}

// A scan asked for while one runs is not lost, and however many are asked for, one more
// follows: it sees the tree as it is by then.
TEST_P(ErrorScanTest, ScansAskedForMeanwhileFoldIntoOneMore)
{
    Record({file(QStringLiteral("a.php"))});
    Results results;
    results.Hold(true);
    CErrorScan scan([&](CErrorScan::Result &&r) { results.Take(std::move(r)); });
    ASSERT_TRUE(scan.Start(context));
    ASSERT_TRUE(results.WaitEntered(1));
    file(QStringLiteral("b.php"));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(scan.Start(context));
    }
    results.Hold(false);
    ASSERT_TRUE(results.WaitDone(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(results.Done(), 2U);
    EXPECT_EQ(results.results[0].names, QStringList());
    EXPECT_EQ(results.results[1].names, QStringList{QStringLiteral("morvelane_php\\b.php")});
}

INSTANTIATE_TEST_SUITE_P(Drivers, ErrorScanTest,
                         ::testing::Values(DbDialect{"SQLITE", "kdsqlite", true},
                                           DbDialect{"MYSQL", "kdmaria", false}),
                         DialectName);

} // namespace
