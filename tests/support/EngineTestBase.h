#pragma once

#include "TestDatabase.h"
#include "config/CKADPath.h"
#include "engine/CChecksumEngine.h"

#include <gtest/gtest.h>
#include <memory>

// A test of the engine against one dialect's database: an installation, the database
// connected with empty tables, the resolver on the installation and an engine on both.
class EngineTestBase : public ::testing::TestWithParam<DbDialect>
{
protected:
    void SetUp() override
    {
        SKRIPTABLAGE_REQUIRE_DATABASE(GetParam());
        env = std::make_unique<DatabaseEnvironment>(GetParam());
        ASSERT_EQ(env->Connect(), 0) << env->db.ConnectionFailureText().toStdString();
        ASSERT_TRUE(env->EmptyTables());
        path.SetPath(env->install);
        env->db.SetPathResolver(&path);
        engine = std::make_unique<CChecksumEngine>(CEngineContext{&env->db, &path, nullptr});
    }

    std::unique_ptr<DatabaseEnvironment> env;
    CKADPath path;
    std::unique_ptr<CChecksumEngine> engine;
};
