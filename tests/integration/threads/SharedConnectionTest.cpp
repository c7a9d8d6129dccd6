/*
 * Runs a writing thread against a main thread that reconnects and reads through the same
 * connection object, once per database dialect. The worker stores a checksum and a log row for 60
 * files and commits at the end. Both sides count failed calls, and after the join the row counts
 * show whether anything was lost.
 */
#include "TestDatabase.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {

// The interface thread and the worker share one connection: statements, full reads and
// reconnects from two threads at once must neither crash nor lose a row.
class SharedConnectionTest : public ::testing::TestWithParam<DbDialect>
{
protected:
    void SetUp() override { SKRIPTABLAGE_REQUIRE_DATABASE(GetParam()); }
};

TEST_P(SharedConnectionTest, TwoThreadsShareTheConnection)
{
    DatabaseEnvironment env(GetParam());
    ASSERT_EQ(env.Connect(), 0) << env.db.ConnectionFailureText().toStdString();
    ASSERT_TRUE(env.EmptyTables());
    CDBNpp &db = env.db;
    constexpr int kFiles = 60;
    std::atomic<int> failures{0};

    std::thread worker([&] {
        for (int i = 0; i < kFiles; ++i) {
            // Keys differ by number, f0.php to f59.php, so 60 rows are expected in both tables.
            const QString key = QStringLiteral("htdocs\\morvelane\\morvelane_php\\f%1.php").arg(i);
            if (db.StoreChecksum(key, QStringLiteral("worker"), QString(32, u'a')) != 0 ||
                db.WriteLog(QStringLiteral("worker"), key, LOG_CHECKSUM_CREATED) != 0) {
                ++failures;
            }
        }
        if (db.Commit() != 0) {
            ++failures;
        }
    });
    for (int i = 0; i < 10; ++i) {
        // Reconnects while the worker may still have uncommitted rows; the counts at the end would
        // show a loss.
        if (db.Connect(nullptr) != 0) {
            ++failures;
        }
        std::unique_ptr<CChecksumRows> rows;
        if (db.OpenChecksumRows(rows) != 0) {
            ++failures;
        }
        int status = 0;
        QString recorder;
        QString checksum;
        // The values read are not compared, because the worker may not have stored f0.php yet.
        const CDbResult read = db.ReadChecksum(
            QStringLiteral("htdocs\\morvelane\\morvelane_php\\f0.php"), status, recorder, checksum);
        if (read.Failed()) {
            ++failures;
        }
    }
    // The counts make sense only once the worker has committed.
    worker.join();
    EXPECT_EQ(failures, 0) << db.ConnectionFailureText().toStdString();
    EXPECT_EQ(env.db.Number(QStringLiteral("SELECT COUNT(*) FROM KDSYSTEM.KDS000CHK")), kFiles);
    EXPECT_EQ(env.db.Number(QStringLiteral("SELECT COUNT(*) FROM KDSYSTEM.KDS000LOG")), kFiles);
}

INSTANTIATE_TEST_SUITE_P(Drivers, SharedConnectionTest,
                         ::testing::Values(DbDialect{"MYSQL", "kdmaria", false},
                                           DbDialect{"SQLITE", "kdsqlite", true}),
                         DialectName);

} // namespace
