/*
 * Tests how the folders of an installation are found below its root. The root comes from SetPath
 * or, for a new CKADPath, from the product value "Path"; GetPath, GetScriptRoot and IsValid then
 * look for fixed names below it in any letter case. Names that occur twice give no folder, and
 * LayoutProblem says which ones collide. The two sources differ in one point tested here: SetPath
 * trims a trailing separator, the product value is taken as it is.
 */
#include "config/CKADPath.h"

#include "TestDir.h"
#include "TestSettings.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

class CKADPathTest : public ::testing::Test
{
protected:
    // Decides what a default-constructed CKADPath starts with. Tests that set no product value
    // rely on it starting empty.
    TestSettings settings;
    TestDir dir;
};

TEST_F(CKADPathTest, DerivesTheDirectoriesOfTheInstallation)
{
    const QString x = dir.createInstallation();
    CKADPath path;
    path.SetPath(x);
    EXPECT_EQ(path.GetPath(CKADPath::PATH_INSTALL), x);
    EXPECT_EQ(path.GetPath(CKADPath::PATH_FILES), x + QStringLiteral("/htdocs/MORVELANE/files"));
    EXPECT_EQ(path.GetPath(CKADPath::PATH_WEB), x + QStringLiteral("/htdocs/MORVELANE"));
    // Numbers that stand for no directory give an empty path on either side of the range.
    EXPECT_EQ(path.GetPath(3), QString());
    EXPECT_EQ(path.GetPath(-1), QString());
    EXPECT_TRUE(path.IsValid());
}

TEST_F(CKADPathTest, FindsTheFixedNamesInAnyLetterCase)
{
    // The spelling found on disk is what GetPath has to return, not the fixed one, so that the
    // path also opens where letter case counts.
    dir.createFile(QStringLiteral("HTDocs/morvelane/FILES/morvelane.ini"));
    CKADPath path;
    path.SetPath(dir.path());
    EXPECT_EQ(path.GetPath(CKADPath::PATH_FILES),
              dir.filePath(QStringLiteral("HTDocs/morvelane/FILES")));
    EXPECT_EQ(path.GetPath(CKADPath::PATH_WEB), dir.filePath(QStringLiteral("HTDocs/morvelane")));
    EXPECT_TRUE(path.IsValid());
}

TEST_F(CKADPathTest, IsValidOnlyWithTheIniFile)
{
    // All folders are there but the INI file is not, so the folders alone do not make an
    // installation valid.
    dir.createDir(QStringLiteral("htdocs/MORVELANE/files"));
    CKADPath path;
    path.SetPath(dir.path());
    EXPECT_FALSE(path.IsValid());
    dir.createDir(QStringLiteral("htdocs/MORVELANE/files/MORVELANE.INI")); // a folder is no file
    EXPECT_FALSE(path.IsValid());
}

// A decoy beside the real folder, differing only in letter case, makes the layout
// ambiguous: no folder is picked, and every candidate is named.
TEST_F(CKADPathTest, TwoFoldersOfOneNameInAnyCaseAreNoLayout)
{
    // The decoy's place decides what still works. Beside morvelane_php it lies off the way to
    // htdocs/MORVELANE/files/MORVELANE.INI, so the INI file is found and IsValid stays true. A
    // second MORVELANE or htdocs lies on that way, so the INI file is lost as well. The script
    // root is empty in all three cases.
    const struct
    {
        const char *decoy;
        bool iniFound; // the ini file lies before the ambiguous name
        const char *candidates;
    } cases[] = {
        {"htdocs/MORVELANE/Morvelane_PHP", true, "morvelane_php, Morvelane_PHP"},
        {"htdocs/morvelane/morvelane_php", false, "MORVELANE, morvelane"},
        {"HTDOCS/MORVELANE/morvelane_php", false, "HTDOCS, htdocs"},
    };
    for (const auto &c : cases) {
        // A tree for each case, because decoys left from an earlier one would add further
        // candidates.
        TestDir tree;
        const QString x = tree.createInstallation();
        tree.createDir(QString::fromLatin1(c.decoy));
        CKADPath path;
        path.SetPath(x);
        SCOPED_TRACE(c.decoy);
        EXPECT_EQ(path.GetScriptRoot(), QString());
        EXPECT_EQ(path.IsValid(), c.iniFound);
        const QString problem = path.LayoutProblem();
        for (const QString &name : QString::fromLatin1(c.candidates).split(QStringLiteral(", "))) {
            // The slash before and the comma or full stop after tie the match to a whole name:
            // "/morvelane," is not found in a path that goes on as "/morvelane_php".
            EXPECT_TRUE(problem.contains(u'/' + name + u',') ||
                        problem.contains(u'/' + name + u'.'))
                << problem.toStdString();
        }
    }
}

TEST_F(CKADPathTest, SetPathRemovesOneTrailingSeparator)
{
    const QString x = dir.createInstallation();
    CKADPath path;
    path.SetPath(x + u'/');
    EXPECT_EQ(path.GetPath(CKADPath::PATH_INSTALL), x);
    EXPECT_TRUE(path.IsValid());

    // Of two separators one stays, and the fixed names are added after another one. The double
    // slash in the result still leads to the same folder, so the path remains valid.
    path.SetPath(x + QStringLiteral("//"));
    EXPECT_EQ(path.GetPath(CKADPath::PATH_INSTALL), x + u'/');
    EXPECT_EQ(path.GetPath(CKADPath::PATH_FILES), x + QStringLiteral("//htdocs/MORVELANE/files"));
    EXPECT_TRUE(path.IsValid());
}

TEST_F(CKADPathTest, NoDirectoryGivesEmptyPaths)
{
    const QString x = dir.createInstallation();
    CKADPath path;
    for (int selector : {0, 1, 2, 3}) {
        EXPECT_EQ(path.GetPath(selector), QString());
    }
    EXPECT_FALSE(path.IsValid());
    path.SetPath(x);
    // An empty path clears the earlier one; nothing of the installation set before may remain.
    path.SetPath(QString());
    for (int selector : {0, 1, 2, 3}) {
        EXPECT_EQ(path.GetPath(selector), QString());
    }
    EXPECT_FALSE(path.IsValid());
}

TEST_F(CKADPathTest, TakesTheProductPathUnchanged)
{
    const QString x = dir.createInstallation();
    // No trimming here, unlike SetPath: the slash at the end stays and the folders below get a
    // double one.
    settings.setProductValue(QStringLiteral("Path"), QString(x + u'/'));
    CKADPath path;
    EXPECT_EQ(path.GetPath(CKADPath::PATH_INSTALL), x + u'/');
    EXPECT_EQ(path.GetPath(CKADPath::PATH_WEB), x + QStringLiteral("//htdocs/MORVELANE"));
    EXPECT_TRUE(path.IsValid());
}

TEST_F(CKADPathTest, ReadsTheProductPathLikeTheRegistryValue)
{
    const QString x = dir.createInstallation();
    struct Case
    {
        const char *name;
        QVariant value;
        QString expected;
    };
    // The last two rows mark the limit of a buffer of 1024 characters with its closing NUL: 1023
    // characters fit, and 1024 give an empty path, not a cut one. On Windows -1 is read as an
    // unsigned 32-bit number, 2^32 - 1 = 4294967295; elsewhere the settings file holds the text
    // "-1". Binary data gives no path on either.
    const Case cases[] = {
        {"text", x, x},
#ifdef Q_OS_WIN
        {"list gives its first string", QStringList{x, QStringLiteral("/other")}, x},
#else
        // A settings file knows no lists: what reads as one is a text with a comma.
        {"a comma is part of the text", QStringList{x, QStringLiteral("/other")},
         x + QStringLiteral(", /other")},
#endif
        {"number gives its digits", 4294967295U, QStringLiteral("4294967295")},
#ifdef Q_OS_WIN
        {"negative number as unsigned", -1, QStringLiteral("4294967295")},
#else
        {"a number in a settings file is its text", -1, QStringLiteral("-1")},
#endif
        {"binary data", QByteArray("/opt/x"), QString()},
        {"text longer than the registry buffer", QString(1024, u'a'), QString()},
        {"text that just fits", QString(1023, u'a'), QString(1023, u'a')},
    };
    for (const Case &c : cases) {
        settings.setProductValue(QStringLiteral("Path"), c.value);
        // A new CKADPath for each case, made after the value is set, so that it reads this value
        // and not the one before.
        EXPECT_EQ(CKADPath().GetPath(CKADPath::PATH_INSTALL), c.expected) << c.name;
    }
    // A number is read as the text "42", which is a path, but one without an installation below
    // it.
    settings.setProductValue(QStringLiteral("Path"), 42);
    EXPECT_FALSE(CKADPath().IsValid());
}

} // namespace
