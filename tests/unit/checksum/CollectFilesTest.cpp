#include "CollectFiles.h"

#include "ItemInfo.h"
#include "TestDir.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <gtest/gtest.h>

namespace {

QStringList Relative(const TestDir &dir, const QStringList &files)
{
    QStringList out;
    for (const QString &file : files) {
        out.append(file.mid(dir.path().size() + 1));
    }
    return out;
}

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
    EXPECT_EQ(rel.size(), 5);
    // A directory's files stand together: nothing of src/ comes between src/deep/ entries.
    const qsizetype deep = rel.indexOf(QStringLiteral("src/deep/c.css"));
    const qsizetype b = rel.indexOf(QStringLiteral("src/b.php"));
    EXPECT_EQ(std::abs(deep - b), 1);

    // Appends to what is there; a trailing separator on the directory changes nothing.
    QStringList more{QStringLiteral("first")};
    CollectFiles(dir.path() + u'/', more);
    EXPECT_EQ(more.size(), 6);
    EXPECT_EQ(more.first(), QStringLiteral("first"));
    EXPECT_TRUE(more.contains(dir.filePath(QStringLiteral("src/b.php"))));
}

TEST(CollectFilesTest, LinksBackIntoTheTreeDoNotLoop)
{
    TestDir dir;
    dir.createFile(QStringLiteral("root/a.php"));
    dir.createFile(QStringLiteral("root/sub/b.php"));
    dir.createFile(QStringLiteral("outside/o.php"));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("root")),
                            dir.filePath(QStringLiteral("root/sub/up"))));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("outside")),
                            dir.filePath(QStringLiteral("root/out"))));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("root/a.php")),
                            dir.filePath(QStringLiteral("root/alias.php"))));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("gone")),
                            dir.filePath(QStringLiteral("root/dangling.php"))));

    QStringList files;
    CollectFiles(dir.filePath(QStringLiteral("root")), files);
    const QStringList rel = Relative(dir, files);
    EXPECT_EQ(QSet<QString>(rel.begin(), rel.end()),
              (QSet<QString>{QStringLiteral("root/a.php"), QStringLiteral("root/sub/b.php"),
                             QStringLiteral("root/out/o.php"), QStringLiteral("root/alias.php")}));
    EXPECT_EQ(rel.size(), 4);
}

TEST(CollectFilesTest, MissingDirectoryAddsNothing)
{
    TestDir dir;
    QStringList files;
    CollectFiles(dir.filePath(QStringLiteral("missing")), files);
    CollectFiles(dir.createFile(QStringLiteral("file.php")), files);
    EXPECT_TRUE(files.isEmpty());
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

    auto taken = items.TakeAll();
    EXPECT_EQ(taken.size(), 2U);
    EXPECT_TRUE(items.IsEmpty());

    items.Add().strName = QStringLiteral("c.php");
    items.DeleteAll();
    EXPECT_EQ(items.GetSize(), 0);
}

} // namespace
