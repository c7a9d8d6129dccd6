// A recording run writes only the truth: one unit of work committed in batches, rows
// counted once committed, unreadable and vanished files told apart, no cut keys.
#include "EngineTestBase.h"
#include "TestDatabase.h"
#include "config/CKADPath.h"
#include "config/NativeFs.h"
#include "engine/CChecksumEngine.h"

#include <QCryptographicHash>
#include <QFile>

#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

const QByteArray kRecordingRoot = "htdocs/MORVELANE/morvelane_php/";

class RecordingTest : public EngineTestBase
{
protected:
    QString file(const QByteArray &relative, const QByteArray &contents = "<?php\n")
    {
        return env->dir.createNativeFile(kRecordingRoot + relative, contents);
    }
    long long Count(TestDb &db, const char *sql, const QString &key = {})
    {
        return db.Number(QLatin1String(sql), key, !key.isNull());
    }
    // Checksum rows without their log row (of the action that goes with the status).
    long long Unpaired(TestDb &db)
    {
        return Count(db, "SELECT COUNT(*) FROM KDSYSTEM.KDS000CHK c WHERE NOT EXISTS (SELECT 1 "
                         "FROM KDSYSTEM.KDS000LOG l WHERE l.LOGPRG = c.CHKPRG)");
    }
};

TEST_P(RecordingTest, RowsBecomeVisibleInCommittedPairsWhileTheRunGoesOn)
{
    QStringList files;
    for (int i = 0; i < 2500; ++i) {
        files.append(file("many/f" + QByteArray::number(i) + ".php", QByteArray::number(i)));
    }
    // A second program watching the table.
    DatabaseEnvironment watcher(GetParam());
    ASSERT_EQ(watcher.Connect(), 0);
    long long seenAt1500 = -1;
    long long unpairedAt1500 = -1;
    engine->SetThreads(1);
    engine->SetProgress([&](std::int64_t done, std::int64_t) {
        if (done == 1500) {
            seenAt1500 = Count(watcher.db, "SELECT COUNT(*) FROM KDSYSTEM.KDS000CHK");
            unpairedAt1500 = Unpaired(watcher.db);
        }
    });
    ASSERT_TRUE(engine->CreateChecksums(QStringLiteral("u"), files, 4));
    // At most a thousand files wait for their commit (fewer when a second passed first).
    EXPECT_GE(seenAt1500, 500);
    EXPECT_LT(seenAt1500, 1500); // the file just written is not committed yet
    EXPECT_EQ(unpairedAt1500, 0);
    EXPECT_EQ(engine->LastRun().recorded, 2500);
    EXPECT_TRUE(engine->LastRun().notRecorded.isEmpty());
    EXPECT_EQ(Count(watcher.db, "SELECT COUNT(*) FROM KDSYSTEM.KDS000CHK"), 2500);
    EXPECT_EQ(Count(watcher.db, "SELECT COUNT(*) FROM KDSYSTEM.KDS000LOG"), 2500);

    // Autocommit is back after the run: a single statement is visible at once.
    ASSERT_EQ(env->db.StoreChecksum(QStringLiteral("x"), QStringLiteral("u"), QString(32, u'0')),
              0);
    EXPECT_EQ(Count(watcher.db, "SELECT COUNT(*) FROM KDSYSTEM.KDS000CHK"), 2501);
}

TEST_P(RecordingTest, UnreadableIsRecordedAsSuchVanishedIsMarkedMissing)
{
    const QString readable = file("a.php");
    const QString pipe = engine->ScriptRoot() + QStringLiteral("/pipe.php");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString vanishing = file("b.php");
    const QString after = file("c.php");
    engine->SetThreads(1); // hashed in order, one at a time
    engine->SetProgress([&](std::int64_t done, std::int64_t) {
        if (done == 2) {
            NativeFs::RemoveFile(vanishing); // after the existence test, before the read
        }
    });
    EXPECT_FALSE(
        engine->CreateChecksums(QStringLiteral("u"), {readable, pipe, vanishing, after}, 4));
    const RecordingStats &run = engine->LastRun();
    EXPECT_EQ(run.recorded, 2);
    EXPECT_EQ(run.unreadable, QStringList{pipe});
    EXPECT_EQ(run.markedMissing, 1);
    EXPECT_TRUE(run.notRecorded.isEmpty());
    // The pipe has its row with the empty checksum: it shows "modifiziert" from now on.
    EXPECT_EQ(Count(env->db,
                    "SELECT COUNT(*) FROM KDSYSTEM.KDS000CHK WHERE CHKPRG = ? AND CHKSTA = 1 AND "
                    "(CHKCHK = '' OR CHKCHK IS NULL)",
                    engine->FileKey(pipe)),
              1);
    tagITEMINFO record;
    EXPECT_EQ(engine->EvaluateFile(engine->ScriptRoot(), QStringLiteral("pipe.php"), record),
              QStringLiteral("modifiziert"));
    // The vanished file is no row with an empty checksum, only its log row of action 3.
    EXPECT_EQ(Count(env->db, "SELECT COUNT(*) FROM KDSYSTEM.KDS000CHK WHERE CHKPRG = ?",
                    engine->FileKey(vanishing)),
              0);
    EXPECT_EQ(Count(env->db,
                    "SELECT COUNT(*) FROM KDSYSTEM.KDS000LOG WHERE LOGPRG = ? AND LOGACT = '3'",
                    engine->FileKey(vanishing)),
              1);
}

// A copy hands over the checksums of the bytes it wrote: they are recorded, and a file
// changed since is not read again to be approved.
TEST_P(RecordingTest, WhatACopyWroteIsRecordedNotWhatIsThereLater)
{
    const QString copied = file("copied.php", "<?php planted();\n");
    const QString other = file("other.php", "<?php other();\n");
    QCryptographicHash written(QCryptographicHash::Md5);
    written.addData(engine->ChecksumKey(copied));
    written.addData(QByteArrayView("<?php copied();\n"));
    const QString checksum = QString::fromLatin1(written.result().toHex());
    ASSERT_TRUE(engine->CreateChecksums(QStringLiteral("u"), {copied, other}, 2,
                                        {{copied, {checksum, std::nullopt, {}}}}));
    EXPECT_EQ(engine->LastRun().recorded, 2);
    EXPECT_EQ(Count(env->db, "SELECT COUNT(*) FROM KDSYSTEM.KDS000CHK WHERE CHKPRG = ?",
                    engine->FileKey(copied)),
              1);
    tagITEMINFO record;
    EXPECT_EQ(engine->EvaluateFile(engine->ScriptRoot(), QStringLiteral("copied.php"), record),
              QStringLiteral("modifiziert"));
    EXPECT_EQ(engine->EvaluateFile(engine->ScriptRoot(), QStringLiteral("other.php"), record),
              QStringLiteral("Ok"));
}

TEST_P(RecordingTest, AKeyTheDatabaseWouldCutIsNeverStored)
{
    if (GetParam().sqlite) {
        GTEST_SKIP() << "the SQLite test table takes keys of any length";
    }
    const QString shortFile = file("short.php");
    const QString longFile = file(QByteArray(235, 'k') + "/long.php");
    const QString key = engine->FileKey(longFile);
    ASSERT_EQ(key.size(), 275);
    EXPECT_FALSE(engine->CreateChecksums(QStringLiteral("u"), {shortFile, longFile}, 4));
    EXPECT_EQ(engine->LastRun().recorded, 1);
    EXPECT_EQ(engine->LastRun().notRecorded, QStringList{longFile});
    EXPECT_EQ(
        Count(env->db, "SELECT COUNT(*) FROM KDSYSTEM.KDS000CHK WHERE CHKPRG = ?", key.left(256)),
        0);
    EXPECT_EQ(
        Count(env->db, "SELECT COUNT(*) FROM KDSYSTEM.KDS000LOG WHERE LOGPRG = ?", key.left(256)),
        0);
    // The file before it in the same batch is recorded whole.
    EXPECT_EQ(Count(env->db, "SELECT COUNT(*) FROM KDSYSTEM.KDS000CHK"), 1);
    EXPECT_EQ(Count(env->db, "SELECT COUNT(*) FROM KDSYSTEM.KDS000LOG"), 1);
}

// Files without a row are inserted a few hundred per statement: a log row the database
// refuses in the middle of them costs that file alone, and its checksum row goes too.
TEST_P(RecordingTest, ARefusedRowAmongManyNewFilesCostsOnlyThatFile)
{
    const bool sqlite = GetParam().sqlite;
    const auto refuse = [&](bool on) {
        const char *drop = sqlite ? "DROP TRIGGER IF EXISTS KDSYSTEM.refuse_poison"
                                  : "ALTER TABLE KDSYSTEM.KDS000LOG DROP CONSTRAINT IF EXISTS "
                                    "refuse_poison";
        const char *add = sqlite ? "CREATE TRIGGER KDSYSTEM.refuse_poison BEFORE INSERT ON "
                                   "KDS000LOG WHEN NEW.LOGPRG LIKE '%poison%' BEGIN SELECT "
                                   "RAISE(ABORT, 'refused'); END"
                                 : "ALTER TABLE KDSYSTEM.KDS000LOG ADD CONSTRAINT refuse_poison "
                                   "CHECK (LOGPRG NOT LIKE '%poison%')";
        return env->db.Exec(QLatin1String(drop)) != -1 &&
               (!on || env->db.Exec(QLatin1String(add)) != -1);
    };
    ASSERT_TRUE(refuse(true)) << env->db.GetSqlMessage().toStdString();
    struct Restore
    {
        std::function<bool(bool)> refuse;
        ~Restore() { refuse(false); }
    } restore{refuse};

    QStringList files;
    for (int i = 0; i < 1450; ++i) { // full statements and a shorter one
        files.append(file("new/f" + QByteArray::number(i) + ".php", QByteArray::number(i)));
    }
    const QString poisoned = file("new/poison.php");
    files.insert(1310, poisoned);
    EXPECT_FALSE(engine->CreateChecksums(QStringLiteral("u"), files, 4));
    EXPECT_EQ(engine->LastRun().recorded, 1450);
    EXPECT_EQ(engine->LastRun().notRecorded, QStringList{poisoned});
    EXPECT_EQ(Count(env->db, "SELECT COUNT(*) FROM KDSYSTEM.KDS000CHK"), 1450);
    EXPECT_EQ(Count(env->db, "SELECT COUNT(*) FROM KDSYSTEM.KDS000LOG"), 1450);
    EXPECT_EQ(Count(env->db, "SELECT COUNT(*) FROM KDSYSTEM.KDS000CHK WHERE CHKPRG = ?",
                    engine->FileKey(poisoned)),
              0);
    EXPECT_EQ(Unpaired(env->db), 0);
}

TEST_P(RecordingTest, NothingIsCountedThatWasNotWritten)
{
    if (GetParam().sqlite) {
        GTEST_SKIP() << "root writes any SQLite file; the MariaDB user here may only read";
    }
    const QString a = file("a.php");
    const QString b = file("b.php");
    // The same installation through a user that may read the tables but write nothing.
    env->WriteIni(QString::fromLatin1(GetParam().system), QString::fromLatin1(GetParam().dsn),
                  qEnvironmentVariable("SKRIPTABLAGE_TEST_MARIADB_READ_USER"),
                  qEnvironmentVariable("SKRIPTABLAGE_TEST_MARIADB_READ_PASSWORD"));
    ASSERT_EQ(env->Connect(), 0) << env->db.ConnectionFailureText().toStdString();
    EXPECT_FALSE(engine->CreateChecksums(QStringLiteral("u"), {a, b}, 4));
    EXPECT_EQ(engine->LastRun().recorded, 0);
    EXPECT_EQ(engine->LastRun().notRecorded, (QStringList{a, b}));
    EXPECT_GT(engine->LastRun().failedStatements, 0);
}

INSTANTIATE_TEST_SUITE_P(Drivers, RecordingTest,
                         ::testing::Values(DbDialect{"SQLITE", "kdsqlite", true},
                                           DbDialect{"MYSQL", "kdmaria", false},
                                           DbDialect{"ORACLE", "kdmaria_oracle", false}),
                         DialectName);

} // namespace
