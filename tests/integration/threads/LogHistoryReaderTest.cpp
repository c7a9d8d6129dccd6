/*
 * Checks that a history reader busy with one request skips to the newest one waiting, and that
 * file paths turn into the right log query. The first test holds the reader's thread inside its
 * sink, queues two more requests, opens the sink and compares what arrived. The order matters: the
 * reader must be known to be in the sink before the next requests go out. The second test needs no
 * database, only an installation laid out on disk.
 */
#include "engine/LogHistoryReader.h"

#include "DatabaseTest.h"
#include "config/CKADPath.h"
#include "engine/CChecksumEngine.h"

#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <vector>

namespace {

// Upper limit for the waits below; when it runs out they return, so a stuck reader fails the test
// instead of hanging it.
constexpr std::chrono::seconds kReaderSafety{60};

// What the reader handed over; while closed, the reader's thread waits in the sink.
class Received
{
public:
    void Take(quint64 request, CLogHistory &&history)
    {
        std::unique_lock lock(m_mutex);
        // Counted before the wait, so WaitEntered() can tell that the reader is held here while
        // nothing has been stored yet.
        ++m_entered;
        m_cv.notify_all();
        // The wait releases the mutex, which lets Open() and WaitEntered() in while the reader is
        // held.
        m_cv.wait_for(lock, kReaderSafety, [this] { return m_open; });
        requests.push_back(request);
        histories.push_back(std::move(history));
        m_cv.notify_all();
    }
    void Open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }
    bool WaitEntered(int count)
    {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, kReaderSafety, [&] { return m_entered >= count; });
    }

    // Read once the reader is gone.
    std::vector<quint64> requests;
    std::vector<CLogHistory> histories;

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_entered = 0;
    bool m_open = false;
};

class LogHistoryReaderTest : public DatabaseTest
{
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        // A failed ASSERT or a skip in the base SetUp() only leaves that function, so it has to be
        // asked for here before env is used.
        if (HasFatalFailure() || IsSkipped()) {
            return;
        }
        // Both rows carry the same key, so only the user in the query tells them apart.
        for (const char *user : {"anna", "bernd"}) {
            ASSERT_EQ(env->db.Exec(QStringLiteral("INSERT INTO KDSYSTEM.KDS000LOG (LOGIDE, "
                                                  "LOGPRG, LOGACT) VALUES (?, 'k', '4')"),
                                   QLatin1String(user), true),
                      0);
        }
    }

    static CLogQuery ByUser(const char *user)
    {
        CLogQuery query;
        query.keys = {QStringLiteral("k")};
        query.user = QLatin1String(user);
        return query;
    }
};

// Requests that come while the reader is busy: each replaces the one before it, so only
// the newest is read and handed over.
TEST_F(LogHistoryReaderTest, NewerRequestReplacesAnOlderOne)
{
    Received received;
    quint64 first = 0;
    quint64 last = 0;
    {
        CLogHistoryReader reader([&received](quint64 request, CLogHistory &&history) {
            received.Take(request, std::move(history));
        });
        first = reader.Start(&env->db, ByUser("anna"));
        ASSERT_TRUE(received.WaitEntered(1));
        // Its number is not kept: were this request read as well, a third entry would appear in
        // the received requests.
        reader.Start(&env->db, ByUser("nobody"));
        last = reader.Start(&env->db, ByUser("bernd"));
        received.Open();
        // The second entry is counted before its history is stored, so the vectors are read only
        // after the block has destroyed the reader.
        ASSERT_TRUE(received.WaitEntered(2));
    }
    ASSERT_EQ(received.requests, (std::vector<quint64>{first, last}));
    for (const CLogHistory &history : received.histories) {
        EXPECT_EQ(history.result, 0);
        ASSERT_EQ(history.rows.size(), 1U);
    }
    EXPECT_EQ(received.histories[0].rows.front().user, QStringLiteral("anna"));
    EXPECT_EQ(received.histories[1].rows.front().user, QStringLiteral("bernd"));
}

// The query of native paths: folders and files by their keys, the installation for the
// whole table; nothing for what lies outside it or has no key of its own.
TEST(LogHistoryQueryTest, PathsBecomeKeysAndFolders)
{
    TestSettings settings;
    TestDir dir;
    const QString install = dir.createInstallation();
    dir.createFile(QStringLiteral("htdocs/MORVELANE/morvelane_php/Lib/DB.php"), "<?php\n");
    // The backslash belongs to the file name here. Taken as a separator it would give lib\db.php,
    // the key of the real Lib/DB.php.
    const QString odd =
        dir.createNativeFile("htdocs/MORVELANE/morvelane_php/Lib\\DB.php", "<?php planted();");
    CKADPath path;
    path.SetPath(install);
    const CChecksumEngine engine({nullptr, &path, nullptr});
    const QString root = install + QStringLiteral("/htdocs/MORVELANE/morvelane_php");
    settings.setUserValue(QStringLiteral("LogTimeColumn"), QStringLiteral("LOGZEIT"));

    // Of the six paths, Lib/ becomes a folder, and DB.php and gone.php become keys, although
    // gone.php does not exist on disk. The odd name gives nothing, nor does the sibling folder
    // that merely starts with the installation's path, nor /elsewhere.
    const CLogQuery query = LogHistoryQuery(
        engine, {root + QStringLiteral("/Lib/"), root + QStringLiteral("/Lib/DB.php"),
                 root + QStringLiteral("/Lib/gone.php"), odd, install + QStringLiteral("x/a.php"),
                 QStringLiteral("/elsewhere/a.php")});
    EXPECT_EQ(query.folders, QStringList{QStringLiteral("htdocs\\morvelane\\morvelane_php\\lib")});
    EXPECT_EQ(query.keys,
              (QStringList{QStringLiteral("htdocs\\morvelane\\morvelane_php\\lib\\db.php"),
                           QStringLiteral("htdocs\\morvelane\\morvelane_php\\lib\\gone.php")}));
    EXPECT_EQ(query.timeColumn, QStringLiteral("LOGZEIT"));

    // The installation itself gives a list with one empty folder, not an empty list.
    EXPECT_EQ(LogHistoryQuery(engine, {install + u'/'}).folders, QStringList{QString()});
}

} // namespace
