// A recording keeps the content it recorded, read once, for the rows the database kept.
#include "engine/VersionKeeping.h"

#include "EngineTestBase.h"
#include "TestDatabase.h"
#include "engine/CChecksumEngine.h"
#include "engine/RecordedVersion.h"
#include "versions/VersionStore.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

const QByteArray kVersionRoot = "htdocs/MORVELANE/morvelane_php/";

class VersionKeepingTest : public EngineTestBase
{
protected:
    void SetUp() override
    {
        EngineTestBase::SetUp();
        if (HasFatalFailure() || IsSkipped()) {
            return;
        }
        settings = CVersionSettings::For(path);
        ASSERT_TRUE(settings.problem.isEmpty()) << settings.problem.toStdString();
        CEngineContext context = engine->Context();
        context.versions = &settings;
        engine = std::make_unique<CChecksumEngine>(context);
    }
    QString File(const QByteArray &relative, const QByteArray &contents)
    {
        return env->dir.createNativeFile(kVersionRoot + relative, contents);
    }
    // The recorded content of `file` as the store gives it back, verified.
    QByteArray Recorded(const QString &file, CVersionStore::Read expected = CVersionStore::Read::Ok)
    {
        CVersionStore store;
        EXPECT_TRUE(store.Open(settings.directory, CVersionStore::Access::Read))
            << store.Error().toStdString();
        QByteArray plain;
        EXPECT_EQ(store.Content(engine->FileKey(file), engine->FileChecksum(file),
                                engine->ChecksumKey(file), plain),
                  expected);
        return plain;
    }
    std::int64_t StoredBytes()
    {
        CVersionStore store;
        return store.Open(settings.directory, CVersionStore::Access::Read) ? store.StoredBytes()
                                                                           : -1;
    }

    CVersionSettings settings;
};

TEST_P(VersionKeepingTest, ARecordingKeepsWhatItRecordedAndAnUnchangedFileCostsNothing)
{
    QByteArray large(3 << 20, '\0'); // hashed alone, not side by side
    for (qsizetype i = 0; i < large.size(); ++i) {
        large[i] = static_cast<char>('a' + (i * 31) % 26);
    }
    static constexpr char kBom[] = "\xef\xbb\xbfinfo.php";
    const QStringList files{File("index.php", "<?php echo 1;\n"),
                            File("lib/copy.php", "<?php echo 1;\n"), File("leer.php", ""),
                            File(QByteArray(kBom), "<?php phpinfo();\n"), File("big.php", large)};
    ASSERT_TRUE(engine->CreateChecksums(QStringLiteral("u"), files, 4));
    EXPECT_TRUE(engine->LastRun().versionProblem.isEmpty())
        << engine->LastRun().versionProblem.toStdString();
    EXPECT_TRUE(engine->LastRun().versionsNotKept.isEmpty());
    for (const QString &file : files) {
        QFile in(file);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        EXPECT_EQ(Recorded(file), in.readAll()) << file.toStdString();
    }
    CVersionStore store;
    ASSERT_TRUE(store.Open(settings.directory, CVersionStore::Access::Read));
    ASSERT_EQ(store.Versions(engine->FileKey(files[0])).size(), 1U);
    EXPECT_EQ(store.Versions(engine->FileKey(files[0]))[0].user, QStringLiteral("u"));

    // Recorded again unchanged: the store does not grow.
    const std::int64_t before = StoredBytes();
    ASSERT_TRUE(engine->CreateChecksums(QStringLiteral("v"), files, 4));
    EXPECT_EQ(StoredBytes(), before);
    EXPECT_EQ(store.Versions(engine->FileKey(files[0]))[0].user, QStringLiteral("u"));

    // Changed and recorded: a second version; the first stays readable under its checksum.
    const QString oldChecksum = engine->FileChecksum(files[0]);
    File("index.php", "<?php echo 2;\n");
    ASSERT_TRUE(engine->CreateChecksums(QStringLiteral("v"), {files[0]}, 4));
    const std::vector<StoredVersion> versions = store.Versions(engine->FileKey(files[0]));
    ASSERT_EQ(versions.size(), 2U);
    EXPECT_EQ(versions[0].checksum, engine->FileChecksum(files[0]));
    EXPECT_EQ(versions[1].checksum, oldChecksum);
    QByteArray plain;
    EXPECT_EQ(
        store.Content(engine->FileKey(files[0]), oldChecksum, engine->ChecksumKey(files[0]), plain),
        CVersionStore::Read::Ok);
    EXPECT_EQ(plain, QByteArray("<?php echo 1;\n"));
}

// A copied file is recorded with the checksum and the bytes the copy wrote: its version
// comes from them, not from a second read (the file has changed since).
TEST_P(VersionKeepingTest, ACopiedFileKeepsTheBytesTheCopyWrote)
{
    const QByteArray copied = "<?php // as copied\n";
    const QString file = File("lib/copied.php", copied);
    const QString checksum = engine->FileChecksum(file);
    File("lib/copied.php", "<?php // changed after the copy\n");
    WrittenFiles written;
    written.insert(file, {checksum, PackContent(copied), {}});
    ASSERT_TRUE(engine->CreateChecksums(QStringLiteral("u"), {file}, 2, written));
    EXPECT_TRUE(engine->LastRun().versionsNotKept.isEmpty());
    CVersionStore store;
    ASSERT_TRUE(store.Open(settings.directory, CVersionStore::Access::Read));
    QByteArray plain;
    EXPECT_EQ(store.Content(engine->FileKey(file), checksum, engine->ChecksumKey(file), plain),
              CVersionStore::Read::Ok);
    EXPECT_EQ(plain, copied);

    // A copy that could not keep the bytes (too large): recorded, and said not kept.
    const QString big = File("lib/big.php", "<?php\n");
    written = {{big, {engine->FileChecksum(big), std::nullopt, {}}}};
    ASSERT_TRUE(engine->CreateChecksums(QStringLiteral("u"), {big}, 2, written));
    EXPECT_EQ(engine->LastRun().versionsNotKept, QStringList{big});
}

// A folder swapped for a link since the list was read: the recorded version is not
// written through it, and a file behind a link is not moved into the quarantine.
TEST_P(VersionKeepingTest, NothingIsWrittenOrMovedThroughALink)
{
    const QString file = File("lib/db.php", "<?php // recorded\n");
    ASSERT_TRUE(engine->CreateChecksums(QStringLiteral("u"), {file}, 4));
    const QString outside = env->dir.createDir(QStringLiteral("outside"));
    const QString planted = env->dir.createFile(QStringLiteral("outside/shell.php"), "<?php\n");
    const QString lib = QFileInfo(file).absolutePath();
    ASSERT_TRUE(QDir().rename(lib, lib + QStringLiteral(".old")));
    ASSERT_TRUE(QFile::link(outside, lib));

    bool changed = true;
    QString problem;
    EXPECT_FALSE(RestoreRecorded(*engine, QStringLiteral("u"), file, changed, problem));
    EXPECT_FALSE(QFileInfo::exists(outside + QStringLiteral("/db.php")));
    EXPECT_FALSE(problem.isEmpty());
    EXPECT_FALSE(
        QuarantineFile(*engine, QStringLiteral("u"), lib + QStringLiteral("/shell.php"), problem));
    EXPECT_TRUE(QFileInfo::exists(planted));
}

// The checksums are recorded all the same, and the run says why no version was kept.
TEST_P(VersionKeepingTest, AStoreThatCannotBeWrittenIsSaid)
{
    QFile blocker(settings.directory);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the folder would be
    blocker.close();
    const QString file = File("index.php", "<?php\n");
    ASSERT_TRUE(engine->CreateChecksums(QStringLiteral("u"), {file}, 4));
    EXPECT_EQ(engine->LastRun().recorded, 1);
    EXPECT_FALSE(engine->LastRun().versionProblem.isEmpty());
}

TEST(VersionSettingsTest, AStoreBelowTheWebFolderIsRefused)
{
    TestSettings testSettings;
    TestDir dir;
    CKADPath path;
    path.SetPath(dir.createInstallation());
    EXPECT_EQ(CVersionSettings::For(path).directory,
              QDir(path.GetPath(CKADPath::PATH_INSTALL))
                  .filePath(QStringLiteral("skriptablage-versions")));
    testSettings.setUserValue(QStringLiteral("VersionStore"), QStringLiteral("htdocs/versions"));
    const CVersionSettings below = CVersionSettings::For(path);
    EXPECT_TRUE(below.directory.isEmpty());
    EXPECT_TRUE(below.problem.contains(QStringLiteral("Web-Verzeichnis")));
    // Room for nothing: switched off, nothing to say.
    testSettings.setUserValue(QStringLiteral("VersionStore"), QString());
    testSettings.setUserValue(QStringLiteral("VersionStoreMaxMiB"), 0);
    const CVersionSettings off = CVersionSettings::For(path);
    EXPECT_TRUE(off.directory.isEmpty());
    EXPECT_TRUE(off.problem.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Drivers, VersionKeepingTest,
                         ::testing::Values(DbDialect{"SQLITE", "kdsqlite", true},
                                           DbDialect{"MYSQL", "kdmaria", false}),
                         DialectName);

} // namespace
