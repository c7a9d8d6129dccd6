#pragma once

#include "TestDatabase.h"

#include <gtest/gtest.h>
#include <memory>

// A test with one dialect's database connected and its tables empty. Skips (or fails,
// when the test run requires databases) without the test databases. A fixture that
// adds to SetUp() calls this one first and returns on a skip or a fatal failure.
class DatabaseTest : public ::testing::Test
{
protected:
    static const DbDialect kSqlite;

    // The dialect to connect: SQLite unless the test runs on a table of dialects.
    virtual DbDialect Dialect() const { return kSqlite; }
    void SetUp() override;

    std::unique_ptr<DatabaseEnvironment> env;
};

// The same on each dialect of INSTANTIATE_TEST_SUITE_P.
class DialectTest : public DatabaseTest, public ::testing::WithParamInterface<DbDialect>
{
protected:
    DbDialect Dialect() const override { return GetParam(); }
};
