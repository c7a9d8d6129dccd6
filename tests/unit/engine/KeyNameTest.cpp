// A stored key named as the error list names its file, without a database.
#include "TestDir.h"
#include "config/CKADPath.h"
#include "config/PathForms.h"
#include "engine/CChecksumEngine.h"

#include <gtest/gtest.h>

namespace {

class KeyNameTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path.SetPath(dir.path());
    }
    QString Name(const QString &key) { return engine.ErrorListNameOfKey(key, resolver); }

    TestDir dir;
    CKADPath path;
    CChecksumEngine engine{CEngineContext{nullptr, &path, nullptr}};
    PathForms::CCaseResolver resolver{engine.CodePage()};
};

// A file on disk is named as the error list's walk names it, whatever the letter case of
// its folders and however its name is encoded.
TEST_F(KeyNameTest, AFileOnDiskHasItsNameThere)
{
    const QString files[] = {
        dir.createFile(QStringLiteral("htdocs/MORVELANE/morvelane_php/Lib/DB.php")),
        dir.createNativeFile("htdocs/MORVELANE/morvelane_php/Lib/caf\xE9.php"),
    };
    for (const QString &file : files) {
        EXPECT_EQ(Name(engine.FileKey(file)), engine.ErrorListName(file));
    }
    EXPECT_EQ(Name(engine.FileKey(files[0])), QStringLiteral("morvelane_php\\Lib\\DB.php"));
    EXPECT_EQ(Name(engine.FileKey(files[1])), QString::fromUtf16(u"morvelane_php\\Lib\\café.php"));
}

// Without a file of the key the name is the key's, as for "Datei fehlt"; a key outside the
// web folder has no such name and stays whole.
TEST_F(KeyNameTest, WithoutAFileTheKeyIsTheName)
{
    dir.createFile(QStringLiteral("htdocs/MORVELANE/morvelane_php/Lib/sub/x.php"));
    dir.createFile(QStringLiteral("htdocs/Other.php"));
    const struct
    {
        const char16_t *key;
        const char16_t *name;
    } cases[] = {
        {u"htdocs\\morvelane\\morvelane_php\\lib\\gone.php", u"morvelane_php\\lib\\gone.php"},
        {u"htdocs\\morvelane\\morvelane_php\\lib\\sub", u"morvelane_php\\lib\\sub"}, // a folder
        {u"htdocs\\other.php", u"htdocs\\other.php"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Name(QString::fromUtf16(c.key)), QString::fromUtf16(c.name));
    }
}

} // namespace
