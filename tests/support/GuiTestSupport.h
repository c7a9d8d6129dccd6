#pragma once

#include "TestDatabase.h"

#include <QtTest>

// The SQLite test database for widget tests: skipped without the test databases,
// failed when the run requires them.
inline const DbDialect kGuiDialect{"SQLITE", "kdsqlite", true};

#define SKRIPTABLAGE_QT_REQUIRE_DATABASE()                                                         \
    do {                                                                                           \
        const QString why = DatabaseEnvironment::Unavailable(kGuiDialect);                         \
        if (!why.isEmpty()) {                                                                      \
            if (qEnvironmentVariableIsSet("SKRIPTABLAGE_REQUIRE_DB")) {                            \
                QFAIL(qPrintable(why));                                                            \
            }                                                                                      \
            QSKIP(qPrintable(why));                                                                \
        }                                                                                          \
    } while (false)
