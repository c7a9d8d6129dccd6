// A watch's look at the tables: it sees a row added, changed (also without its date) or
// deleted, and a signed record added; nothing when nothing changed.
#include "engine/TableFollower.h"

#include "DatabaseTest.h"

#include <gtest/gtest.h>

namespace {

class TableFollowerTest : public DialectTest
{};

TEST_P(TableFollowerTest, EveryChangeOfTheRowsIsSeen)
{
    using Look = CTableFollower::Look;
    CTableFollower follower(1); // every look takes the fingerprint
    QString problem;
    ASSERT_EQ(env->db.StoreChecksum(QStringLiteral("k1"), QStringLiteral("u"),
                                    QStringLiteral("00112233445566778899aabbccddeeff")),
              0);
    EXPECT_EQ(follower.Poll(env->db, false, problem), Look::Same) << "the first look learns";
    EXPECT_EQ(follower.Poll(env->db, false, problem), Look::Same);
    // A hand with the login, leaving the date as it was.
    ASSERT_NE(env->db.Exec(QStringLiteral("UPDATE KDSYSTEM.KDS000CHK SET CHKCHK = "
                                          "'ffeeddccbbaa99887766554433221100' WHERE CHKPRG = ?"),
                           QStringLiteral("k1"), true),
              -1);
    EXPECT_EQ(follower.Poll(env->db, false, problem), Look::Changed);
    EXPECT_EQ(follower.Poll(env->db, false, problem), Look::Same);
    ASSERT_EQ(env->db.StoreChecksum(QStringLiteral("k2"), QStringLiteral("u"),
                                    QStringLiteral("00112233445566778899aabbccddeeff")),
              0);
    EXPECT_EQ(follower.Poll(env->db, false, problem), Look::Changed);
    ASSERT_NE(env->db.Exec(QStringLiteral("DELETE FROM KDSYSTEM.KDS000CHK")), -1);
    EXPECT_EQ(follower.Poll(env->db, false, problem), Look::Changed);

    // The signed records count where asked; a table that cannot be read fails the look.
    EXPECT_EQ(follower.Poll(env->db, true, problem), Look::Failed);
    EXPECT_FALSE(problem.isEmpty());
    ASSERT_TRUE(env->db.CreateSignatureTable().Ok());
    EXPECT_EQ(follower.Poll(env->db, true, problem), Look::Changed) << "its state joined";
    bool duplicate = false;
    ASSERT_TRUE(
        env->db.InsertSignatureParts(QString(64, u'a'), 1, {QStringLiteral("x")}, duplicate).Ok());
    EXPECT_EQ(follower.Poll(env->db, true, problem), Look::Changed);
    EXPECT_EQ(follower.Poll(env->db, true, problem), Look::Same);
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Drivers, TableFollowerTest,
                         ::testing::Values(DbDialect{"SQLITE", "kdsqlite", true},
                                           DbDialect{"MYSQL", "kdmaria", false}),
                         DialectName);
