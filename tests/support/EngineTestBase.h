#pragma once

#include "DatabaseTest.h"
#include "config/CKADPath.h"
#include "engine/CChecksumEngine.h"

#include <gtest/gtest.h>
#include <memory>

// A test of the engine against one dialect's database: an installation, the database
// connected with empty tables, the resolver on the installation and an engine on both.
class EngineTestBase : public DialectTest
{
protected:
    void SetUp() override
    {
        DialectTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) {
            return;
        }
        path.SetPath(env->install);
        env->db.SetPathResolver(&path);
        engine = std::make_unique<CChecksumEngine>(CEngineContext{&env->db, &path, nullptr});
    }

    CKADPath path;
    std::unique_ptr<CChecksumEngine> engine;
};
