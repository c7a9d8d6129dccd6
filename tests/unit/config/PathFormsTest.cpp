#include "PathForms.h"

#include "TestDir.h"

#include <gtest/gtest.h>

using namespace PathForms;

namespace {

TEST(PathFormsTest, ConvertsBetweenNativeAndProductForm)
{
    EXPECT_EQ(ToProductForm(u"htdocs/morvelane/morvelane_php/Lib/DB.php"),
              QStringLiteral("htdocs\\morvelane\\morvelane_php\\Lib\\DB.php"));
    EXPECT_EQ(ToNativeForm(u"htdocs\\morvelane\\x.php"), QStringLiteral("htdocs/morvelane/x.php"));
    EXPECT_EQ(ToNativeForm(ToProductForm(u"/a/b/c")), QStringLiteral("/a/b/c"));
}

TEST(PathFormsTest, RelativeProductPathCutsByPositionOnly)
{
    EXPECT_EQ(RelativeProductPath(u"/opt/x/htdocs/a.php", u"/opt/x"),
              QStringLiteral("htdocs\\a.php"));
    // No check that the path starts with the directory: the cut is positional.
    EXPECT_EQ(RelativeProductPath(u"/elsewhere/a.php", u"/opt/x"), QStringLiteral("ere\\a.php"));
    EXPECT_EQ(RelativeProductPath(u"/opt/x", u"/opt/x"), QString());
    EXPECT_EQ(RelativeProductPath(u"/opt", u"/opt/x"), QString());
}

TEST(PathFormsTest, AsciiCaseOnly)
{
    EXPECT_EQ(AsciiLower(u"ABC\\ÄÖ.PHP"), QString::fromUtf16(u"abc\\ÄÖ.php"));
    EXPECT_TRUE(AsciiEqualsIgnoreCase(u"TeMp", u"temp"));
    EXPECT_FALSE(AsciiEqualsIgnoreCase(u"Ä", u"ä"));
    EXPECT_FALSE(AsciiEqualsIgnoreCase(u"tmp", u"tmpx"));
}

TEST(PathFormsTest, ResolvesNamesWithoutRegardToCase)
{
    TestDir dir;
    dir.createFile(QStringLiteral("htdocs/MORVELANE/morvelane_php/Lib/DB.php"));
    dir.createFile(QStringLiteral("htdocs/MORVELANE/morvelane_php/lib/db.php"));
    dir.createFile(QStringLiteral("Both/x"));
    dir.createFile(QStringLiteral("both/x"));

    // Exact match first, then the first match ignoring case.
    EXPECT_EQ(ResolveEntry(dir.path(), QStringLiteral("Both")),
              dir.filePath(QStringLiteral("Both")));
    EXPECT_EQ(ResolveEntry(dir.path(), QStringLiteral("BOTH")),
              dir.filePath(QStringLiteral("Both")));
    EXPECT_EQ(ResolveEntry(dir.path(), QStringLiteral("HTDOCS")),
              dir.filePath(QStringLiteral("htdocs")));
    EXPECT_EQ(ResolveEntry(dir.path(), QStringLiteral("none")),
              dir.filePath(QStringLiteral("none")));

    EXPECT_EQ(ResolveRelative(dir.path(), u"htdocs\\morvelane\\morvelane_php\\lib\\db.php"),
              dir.filePath(QStringLiteral("htdocs/MORVELANE/morvelane_php/lib/db.php")));
    EXPECT_EQ(ResolveRelative(dir.path(), u"htdocs\\morvelane\\morvelane_php\\LIB\\DB.PHP"),
              dir.filePath(QStringLiteral("htdocs/MORVELANE/morvelane_php/Lib/DB.php")));
    // A missing component keeps the rest as given.
    EXPECT_EQ(ResolveRelative(dir.path(), u"htdocs\\gone\\X.php"),
              dir.filePath(QStringLiteral("htdocs/gone/X.php")));
}

} // namespace
