/*
 * Checks the two walks over a directory tree, CollectFiles and CTreeWalk, and the record list
 * CItemsInfo. The walk tests build real trees on disk, with links, odd names, special files or a
 * closed folder, and compare the paths found and the failures reported with what the tree must
 * give. Results are mostly compared as sets or maps, because the order in which a directory lists
 * its entries is not fixed.
 */
#include "checksum/CollectFiles.h"

#include "TestDir.h"
#include "checksum/ItemInfo.h"
#include "checksum/TreeWalk.h"
#include "config/NativeFs.h"
#include "config/PathForms.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>

#include <cerrno>
#include <climits>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The 1 skips the separator after the root, so the files must lie below dir.path().
QStringList Relative(const TestDir &dir, const QStringList &files)
{
    QStringList out;
    for (const QString &file : files) {
        out.append(file.mid(dir.path().size() + 1));
    }
    return out;
}

// Exclusion goes by the name of a directory in whatever case: LOG, Temp and .SVN drop out with
// their contents. A plain file called tmp stays, as does a hidden file, and an empty folder adds
// nothing.
TEST(CollectFilesTest, CollectsDepthFirstAndSkipsExcludedDirectories)
{
    TestDir dir;
    dir.createFile(QStringLiteral("a.php"));
    dir.createFile(QStringLiteral("tmp")); // a file named like an excluded directory
    dir.createFile(QStringLiteral(".hidden.js"));
    dir.createFile(QStringLiteral("src/b.php"));
    dir.createFile(QStringLiteral("src/deep/c.css"));
    dir.createFile(QStringLiteral("src/LOG/x.php"));
    dir.createFile(QStringLiteral("Temp/t.php"));
    dir.createFile(QStringLiteral(".SVN/entries"));
    dir.createDir(QStringLiteral("empty"));

    QStringList files;
    CollectFiles(dir.path(), files);
    const QStringList rel = Relative(dir, files);
    EXPECT_EQ(
        QSet<QString>(rel.begin(), rel.end()),
        (QSet<QString>{QStringLiteral("a.php"), QStringLiteral("tmp"), QStringLiteral(".hidden.js"),
                       QStringLiteral("src/b.php"), QStringLiteral("src/deep/c.css")}));
    // The set above would hide a file listed twice; the count does not.
    EXPECT_EQ(rel.size(), 5);
    // A directory's files stand together: nothing of src/ comes between src/deep/ entries.
    const qsizetype deep = rel.indexOf(QStringLiteral("src/deep/c.css"));
    const qsizetype b = rel.indexOf(QStringLiteral("src/b.php"));
    // With only these two files below src/, they must be neighbours in the list, in either order;
    // a.php between them would make the distance 2.
    EXPECT_EQ(std::abs(deep - b), 1);

    // Appends to what is there; a trailing separator on the directory changes nothing.
    QStringList more{QStringLiteral("first")};
    CollectFiles(dir.path() + u'/', more);
    // The entry already there plus the five files of the tree.
    EXPECT_EQ(more.size(), 6);
    EXPECT_EQ(more.first(), QStringLiteral("first"));
    EXPECT_TRUE(more.contains(dir.filePath(QStringLiteral("src/b.php"))));
}

TEST(CollectFilesTest, FollowsEveryLinkAndStopsOnlyAtARealLoop)
{
    TestDir dir;
    dir.createFile(QStringLiteral("root/a.php"));
    dir.createFile(QStringLiteral("root/sub/b.php"));
    dir.createFile(QStringLiteral("root/Shared/x.php"));
    dir.createFile(QStringLiteral("outside/o.php"));
    const auto link = [&](const char *target, const char *name) {
        return QFile::link(dir.filePath(QLatin1String(target)), dir.filePath(QLatin1String(name)));
    };
    ASSERT_TRUE(link("root", "root/sub/up"));       // an ancestor: the only thing not entered
    ASSERT_TRUE(link("root/Shared", "root/Alias")); // a sideways link: both names are walked
    ASSERT_TRUE(link("outside", "root/out"));
    ASSERT_TRUE(link("root/a.php", "root/alias.php"));
    ASSERT_TRUE(link("gone", "root/dangling.php")); // no directory, so a file
    // Opening a FIFO for reading waits for a writer, so a walk that opened what it lists would
    // hang here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("root/fifo.php"))).constData(),
                       0600),
              0);

    QStringList files;
    std::vector<WalkFailure> failures;
    CollectFiles(dir.filePath(QStringLiteral("root")), files, &failures);
    const QStringList rel = Relative(dir, files);
    // Shared/x.php appears a second time as Alias/x.php, since both names are walked, while
    // nothing below sub/up is listed. The loop is not a failure either, as the empty list further
    // down shows.
    EXPECT_EQ(
        QSet<QString>(rel.begin(), rel.end()),
        (QSet<QString>{QStringLiteral("root/a.php"), QStringLiteral("root/sub/b.php"),
                       QStringLiteral("root/Shared/x.php"), QStringLiteral("root/Alias/x.php"),
                       QStringLiteral("root/out/o.php"), QStringLiteral("root/alias.php"),
                       QStringLiteral("root/dangling.php"), QStringLiteral("root/fifo.php")}));
    EXPECT_EQ(rel.size(), 8);
    EXPECT_TRUE(failures.empty());
}

TEST(CollectFilesTest, TakesNamesByTheirBytesAndWalksPastPathMax)
{
    TestDir dir;
    const QString raw = dir.createNativeFile("shell\xff.php", "<?php system($_GET[1]);");
    const QString inRawFolder = dir.createNativeFile("d\xe4/x.php", "<?php");
    // Names of 250 bytes, deep enough that the whole path is longer than PATH_MAX.
    QByteArray deep;
    // Each name fits the usual limit of 255 bytes, but 20 times 251 bytes with the separators make
    // 5020, above Linux's PATH_MAX of 4096.
    for (int i = 0; i < 20; ++i) {
        deep += QByteArray(250, static_cast<char>('a' + i)) + '/';
    }
    const QString deepFile = dir.createNativeFile(deep + "deep.php", "<?php");
    ASSERT_GT(PathForms::ToNativeBytes(deepFile).size(), PATH_MAX);
    // createNativeFile returns the path even if it could not write, so a failed setup is caught
    // here and not blamed on the walk.
    ASSERT_TRUE(NativeFs::Exists(deepFile));

    QStringList files;
    std::vector<WalkFailure> failures;
    CollectFiles(dir.path(), files, &failures);
    EXPECT_EQ(QSet<QString>(files.begin(), files.end()),
              (QSet<QString>{raw, inRawFolder, deepFile}));
    EXPECT_TRUE(failures.empty());
    // The byte 0xff is not valid UTF-8; it must come back unchanged from the QString, or the file
    // could not be opened by its listed name.
    EXPECT_EQ(PathForms::ToNativeBytes(raw).right(10), QByteArray("shell\xff.php"));
}

TEST(CollectFilesTest, MissingDirectoryAddsNothingAnUnreadableOneIsNamed)
{
    TestDir dir;
    QStringList files;
    std::vector<WalkFailure> failures;
    // A start path that does not exist, or is a file, gives neither files nor failures.
    CollectFiles(dir.filePath(QStringLiteral("missing")), files, &failures);
    CollectFiles(dir.createFile(QStringLiteral("file.php")), files, &failures);
    EXPECT_TRUE(files.isEmpty());
    EXPECT_TRUE(failures.empty());

    dir.createFile(QStringLiteral("closed/hidden.php"));
    openToOthers(dir);
    // Closed only after openToOthers, which opens the tree's root and its parents but not the
    // folders inside. The mode is put back at the end so that the tree can be removed.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.filePath(QStringLiteral("closed"))).constData(), 0), 0);
    // Run as root, the lambda works in a child process whose files and failures never reach the
    // test, so the verdict has to be formed inside. The failures were empty before, so the one
    // counted comes from this walk.
    EXPECT_TRUE(RunUnprivileged([&] {
        CollectFiles(dir.path(), files, &failures);
        return failures.size() == 1 && failures[0].path == dir.filePath(QStringLiteral("closed")) &&
               failures[0].error == EACCES;
    }));
    ::chmod(QFile::encodeName(dir.filePath(QStringLiteral("closed"))).constData(), 0700);
}

// The walk of the check: bounded however the links fan out, never into the kernel's file
// systems, and each path of a file reached twice marked as the same file.
TEST(TreeWalkTest, BoundsTheWorkOfLinks)
{
    TestDir dir;
    // d0 .. d9, each with two links to the next: 2^10 paths to d10/x.php.
    for (int level = 0; level <= 10; ++level) {
        dir.createDir(QStringLiteral("root/d%1").arg(level));
    }
    dir.createFile(QStringLiteral("root/d10/x.php"));
    for (int level = 0; level < 10; ++level) {
        for (const char *name : {"a", "b"}) {
            ASSERT_TRUE(QFile::link(
                dir.filePath(QStringLiteral("root/d%1").arg(level + 1)),
                dir.filePath(QStringLiteral("root/d%1/%2").arg(level).arg(QLatin1String(name)))));
        }
    }
    const QString root = dir.filePath(QStringLiteral("root"));
    {
        CTreeWalk walk(100000);
        EXPECT_TRUE(walk.Walk(root));
        // Every path of the file, its bytes read once: all point to the first.
        qsizetype paths = 0;
        qsizetype firsts = 0;
        // A negative sameAs marks the first path to a file; otherwise it is an index into Files(),
        // which must lead straight to a first one and not to another repeat.
        for (const WalkedFile &file : walk.Files()) {
            paths += walk.Path(file).endsWith(QStringLiteral("/x.php")) ? 1 : 0;
            firsts += file.sameAs < 0 ? 1 : 0;
            EXPECT_TRUE(file.sameAs < 0 ||
                        walk.Files()[static_cast<std::size_t>(file.sameAs)].sameAs < 0);
        }
        EXPECT_EQ(firsts, 1);
        // Walking from the root, d10 gives one path to x.php, d9 two, d8 four, and so on up to
        // 1024 from d0. The sum is 2047; the leading 1 and the final -1 cancel out.
        EXPECT_EQ(paths, 1 + 1 + 2 + 4 + 8 + 16 + 32 + 64 + 128 + 256 + 512 + 1024 - 1);
        EXPECT_TRUE(walk.Failures().empty());
    }
    {
        // Far fewer than the 2047 paths of the tree, so the walk has to give up, naming the link
        // where it did.
        CTreeWalk walk(500);
        EXPECT_FALSE(walk.Walk(root));
        EXPECT_TRUE(walk.Stopped());
        ASSERT_EQ(walk.Failures().size(), 1U);
        EXPECT_TRUE(QFileInfo(walk.Failures()[0].path).isSymLink())
            << walk.Failures()[0].path.toStdString();
        EXPECT_FALSE(walk.Failures()[0].reason.isEmpty());
        EXPECT_LE(walk.ExtraPaths(), 501);
    }
}

// CTreeWalk skips a folder named exactly tmp, but walks TMP and Log and flags their files, at
// whatever depth, as caseExcluded. CollectFiles, in contrast, leaves such folders out.
TEST(TreeWalkTest, NeverEntersTheKernelsFileSystemsAndMarksFoldersExcludedOnlyByCase)
{
    TestDir dir;
    dir.createFile(QStringLiteral("root/a.php"));
    dir.createFile(QStringLiteral("root/TMP/t.php"));
    dir.createFile(QStringLiteral("root/Log/deep/l.php"));
    dir.createFile(QStringLiteral("root/tmp/never.php"));
    // A folder named only by a byte order mark is a folder, not the root.
    dir.createNativeFile("root/\xef\xbb\xbf/bom.php");
    const QString root = dir.filePath(QStringLiteral("root"));
    struct
    {
        const char *target;
        const char *link;
    } const kernel[] = {{"/proc", "proc"}, {"/sys/kernel", "sys"}, {"/dev/null", "null.php"}};
    // proc and sys lead to folders that must not be entered, so they show up only as failures.
    // null.php leads to a device: it is listed as a file that is not regular and reported as a
    // failure too.
    for (const auto &k : kernel) {
        ASSERT_TRUE(QFile::link(QLatin1String(k.target), root + u'/' + QLatin1String(k.link)));
    }
    CTreeWalk walk;
    // Refused links do not make Walk return false, unlike running into the limit.
    EXPECT_TRUE(walk.Walk(root));
    QMap<QString, bool> walked; // relative path, caseExcluded
    for (const WalkedFile &file : walk.Files()) {
        EXPECT_EQ(walk.Path(file), root + u'/' + file.relative);
        walked.insert(file.relative, file.caseExcluded);
        EXPECT_EQ(file.regular, !file.relative.endsWith(QStringLiteral("null.php")));
    }
    const QString bom = PathForms::FromNativeBytes("\xef\xbb\xbf/bom.php");
    EXPECT_EQ(walked, (QMap<QString, bool>{{QStringLiteral("a.php"), false},
                                           {QStringLiteral("TMP/t.php"), true},
                                           {QStringLiteral("Log/deep/l.php"), true},
                                           {bom, false},
                                           {QStringLiteral("null.php"), false}}));
    QStringList failed;
    for (const WalkFailure &failure : walk.Failures()) {
        failed.append(failure.path.mid(root.size() + 1));
        EXPECT_FALSE(WalkFailureText(failure).isEmpty());
    }
    // Sorted because the order of the failures follows the directory listing.
    failed.sort();
    EXPECT_EQ(failed, (QStringList{QStringLiteral("null.php"), QStringLiteral("proc"),
                                   QStringLiteral("sys")}));
}

TEST(ItemsInfoTest, OwnsItsRecordsUntilTheyAreTaken)
{
    CItemsInfo items;
    items.Add().strName = QStringLiteral("a.php");
    auto record = std::make_unique<tagITEMINFO>();
    record->strName = QStringLiteral("b.php");
    items.Add(std::move(record));
    items.Add(nullptr); // nothing to own, nothing added
    ASSERT_EQ(items.GetSize(), 2);
    EXPECT_EQ(items.GetAt(1)->strName, QStringLiteral("b.php"));

    // TakeAll passes ownership to the caller and leaves the list empty but usable, as the next Add
    // shows; DeleteAll destroys the records instead.
    auto taken = items.TakeAll();
    EXPECT_EQ(taken.size(), 2U);
    EXPECT_TRUE(items.IsEmpty());

    items.Add().strName = QStringLiteral("c.php");
    items.DeleteAll();
    EXPECT_EQ(items.GetSize(), 0);
}

} // namespace
