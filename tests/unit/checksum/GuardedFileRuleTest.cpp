/*
 * Checks which paths CGuardedFileRule takes for guarded script files. Each test of the rule object
 * gives a CKADPath an installation directory, builds the rule on a pointer to it and asks about
 * paths that are plain text, so no file has to exist. The single-string question is the yardstick,
 * and the form that carries a FolderAnswer from call to call must agree with it. The rule looks
 * the directory up when it is asked, so the order of SetPath and the first question matters.
 */
#include "checksum/GuardedFileRule.h"

#include "config/CKADPath.h"

#include <gtest/gtest.h>

namespace {

struct RuleCase
{
    const char *install;
    const char *path;
    bool guarded;
};

TEST(GuardedFileRuleTest, GuardsScriptFilesBelowTheScriptRoot)
{
    // The true rows show that case does not matter in folders or extension, that tmpfiles is not
    // taken for tmp, and that a name may be nothing but its extension. The /temp/prog row shows
    // that an excluded folder counts even inside the installation directory itself.
    const RuleCase cases[] = {
        {"/Prog", "/Prog/htdocs/morvelane/morvelane_php/index.php", true},
        {"/Prog", "/PROG/HTDOCS/MORVELANE/MORVELANE_PHP/LIB/X.PHP", true},
        {"/Prog", "/Prog/htdocs/MORVELANE/morvelane_php/style.CSS", true},
        {"/Prog", "/Prog/htdocs/morvelane/morvelane_php/tmpfiles/a.php", true},
        {"/Prog", "/Prog/htdocs/morvelane/morvelane_php/.php", true},
        {"/Prog", "/Prog/htdocs/morvelane/morvelane_php/a.tpl", true},
        {"/Prog", "/Prog/htdocs/morvelane/morvelane_php/a.inc", true},
        {"/Prog", "/Prog/htdocs/morvelane/morvelane_php/a.htm", true},
        {"/Prog", "/Prog/htdocs/morvelane/morvelane_php/a.html", true},
        {"/Prog", "/Prog/htdocs/morvelane/morvelane_php/a.js", true},
        // Excluded directories anywhere in the path.
        {"/Prog", "/Prog/htdocs/morvelane/morvelane_php/tmp/a.php", false},
        {"/Prog", "/Prog/htdocs/morvelane/morvelane_php/log/b.js", false},
        {"/Prog", "/Prog/htdocs/morvelane/morvelane_php/x/.svn/c.inc", false},
        {"/Prog", "/Prog/htdocs/morvelane/morvelane_php/TEMP/c.inc", false},
        {"/temp/prog", "/temp/prog/htdocs/morvelane/morvelane_php/a.php", false},
        // Outside the script root.
        {"/Prog", "/Prog/htdocs/morvelane/index.php", false},
        {"/Prog", "/Prog/htdocs/other/x.php", false},
        {"/Prog", "/Other/htdocs/morvelane/morvelane_php/a.php", false},
        {"/Prog", "/Prog/htdocs/morvelane/morvelane_phpx/a.php", false},
        // No script extension.
        {"/Prog", "/Prog/htdocs/morvelane/morvelane_php/a.php.bak", false},
        {"/Prog", "/Prog/htdocs/morvelane/morvelane_php/README", false},
        {"/Prog", "/Prog/htdocs/morvelane/morvelane_php/name.", false},
        {"/Prog", "/Prog/htdocs/morvelane/morvelane_php/dir.php/file", false},
        {"/Prog", "/Prog/htdocs/morvelane/morvelane_php/a.phtml", false},
        // No installation directory: nothing is guarded.
        {"", "/htdocs/morvelane/morvelane_php/a.php", false},
    };
    for (const RuleCase &c : cases) {
        // Each row needs its own path and rule: a rule keeps the first installation directory it
        // finds and would judge later rows by that one.
        CKADPath path;
        path.SetPath(QString::fromLatin1(c.install));
        const CGuardedFileRule rule(&path);
        EXPECT_EQ(rule.IsGuardedFile(QString::fromLatin1(c.path)), c.guarded) << c.path;
    }
}

TEST(GuardedFileRuleTest, ExtensionStopsAtSeparators)
{
    EXPECT_TRUE(CGuardedFileRule::HasScriptExtension(u"a\\b\\c.PhP"));
    EXPECT_FALSE(CGuardedFileRule::HasScriptExtension(u"dir.php\\file"));
    EXPECT_FALSE(CGuardedFileRule::HasScriptExtension(u"C:file"));
    // A colon ends the extension as a backslash does: .js stands before it, so the name does not
    // end in a script extension.
    EXPECT_FALSE(CGuardedFileRule::HasScriptExtension(u"x.js:stream"));
    EXPECT_FALSE(CGuardedFileRule::HasScriptExtension(u""));
}

TEST(GuardedFileRuleTest, DirectoryAndNameAreJoinedOnce)
{
    CKADPath path;
    path.SetPath(QStringLiteral("/Prog"));
    const CGuardedFileRule rule(&path);
    const QString dir = QStringLiteral("/Prog/htdocs/morvelane/morvelane_php");
    EXPECT_TRUE(rule.IsGuardedFile(dir, QStringLiteral("a.php")));
    // The directory already ends in a separator here, and the answer must be the same as without
    // it.
    EXPECT_TRUE(rule.IsGuardedFile(dir + u'/', QStringLiteral("a.php")));
    EXPECT_FALSE(rule.IsGuardedFile(dir + u'/', QStringLiteral("a.txt")));
}

// Asked file after file with the folder's answer kept, the rule answers as for each file
// alone: a name adds no separator, whatever it holds.
TEST(GuardedFileRuleTest, TheFolderAnswerGivesEachFileItsOwnAnswer)
{
    CKADPath path;
    path.SetPath(QStringLiteral("/Prog"));
    const CGuardedFileRule rule(&path);
    // Neighbouring entries share a folder or nearly do, such as tmp and then tmpx, so an answer
    // kept for one folder and wrongly used for the next shows up.
    const char *const files[] = {
        "/Prog/htdocs/morvelane/morvelane_php/a.php",
        "/Prog/htdocs/morvelane/morvelane_php/tmp\\x.php", // one name: not a tmp folder
        "/Prog/htdocs/morvelane/morvelane_php/tmp\\",
        "/Prog/htdocs/morvelane/morvelane_php/a\\..\\b.php",
        "/Prog/htdocs/morvelane/morvelane_php/tmp/a.php",
        "/Prog/htdocs/morvelane/morvelane_php/tmp/b.php",
        "/Prog/htdocs/morvelane/morvelane_php/tmpx/a.php",
        "/Prog/htdocs/morvelane/morvelane_php/x/LOG/a.js",
        "/Prog/htdocs/morvelane/morvelane_php/x/LOG\\/a.js",
        "/Prog/htdocs/morvelane/morvelane_php\xef\xbc\xbctmp\xef\xbc\xbc/a.php",
        "/Prog/htdocs/morvelane/morvelane_php",
        "/Prog/htdocs/morvelane/morvelane_php.php",
        "/Prog/htdocs/morvelane/a.php",
        "/Prog/htdocs/morvelane/morvelane_php/a.txt",
        "/Prog/htdocs/morvelane/morvelane_php/a.php",
        "relative.php",
    };
    // Declared outside both loops, so the second round starts with what relative.php left behind
    // instead of a fresh state.
    CGuardedFileRule::FolderAnswer last;
    for (int round = 0; round < 2; ++round) {
        for (const char *file : files) {
            // Read as UTF-8 because one entry holds U+FF3C, a full-width backslash, which must not
            // act as a separator.
            const QString native = QString::fromUtf8(file);
            EXPECT_EQ(rule.IsGuardedFile(native, last), rule.IsGuardedFile(native)) << file;
        }
    }
}

TEST(GuardedFileRuleTest, InstallationDirectoryIsFixedByTheFirstTestThatFindsOne)
{
    CKADPath path;
    const CGuardedFileRule rule(&path);
    // Without a directory the answer is no, but that is not kept: the next question looks again
    // and finds /A.
    EXPECT_FALSE(rule.IsGuardedFile(QStringLiteral("/A/htdocs/morvelane/morvelane_php/a.php")));
    path.SetPath(QStringLiteral("/A"));
    EXPECT_TRUE(rule.IsGuardedFile(QStringLiteral("/A/htdocs/morvelane/morvelane_php/a.php")));
    // The rule has settled on /A by now, so the change to /B reaches neither of the two answers
    // below.
    path.SetPath(QStringLiteral("/B"));
    EXPECT_TRUE(rule.IsGuardedFile(QStringLiteral("/A/htdocs/morvelane/morvelane_php/a.php")));
    EXPECT_FALSE(rule.IsGuardedFile(QStringLiteral("/B/htdocs/morvelane/morvelane_php/a.php")));
}

} // namespace
