/*
 * Connects the fixture's dialect and empties its tables; a skip or failure leaves SetUp() early.
 */
#include "DatabaseTest.h"

const DbDialect DatabaseTest::kSqlite{"SQLITE", "kdsqlite", true};

void DatabaseTest::SetUp()
{
    SKRIPTABLAGE_REQUIRE_DATABASE(Dialect());
    env = std::make_unique<DatabaseEnvironment>(Dialect());
    ASSERT_EQ(env->Connect(), 0) << env->db.ConnectionFailureText().toStdString();
    ASSERT_TRUE(env->EmptyTables());
}
