/*
 * Tests how database settings are read from an INI file whose entries have the form
 * mark;KEY;value. ReadValue searches the file for the first active entry and gives its raw text;
 * the getters decrypt that text with a key asked from a key source. File and key are therefore set
 * apart from each other, and a getter gives an empty text when either is missing. The tests write
 * real files into a temporary folder.
 */
#include "config/CKADIni.h"

#include "IniValueEncrypt.h"
#include "TestDir.h"
#include "config/CodePage.h"

#include <gtest/gtest.h>

namespace {

const QByteArray kKey = "t3stKey";

// A new folder and a new reader for each test, so neither a path nor a key source is carried over.
// The reader is declared last and so destroyed first.
class CKADIniTest : public ::testing::Test
{
protected:
    // Writes `contents` as the INI file and returns the raw value read for `key`.
    QString read(const QByteArray &contents, const char *key)
    {
        ini.SetFile(dir.createFile(QStringLiteral("MORVELANE.INI"), contents));
        return ini.ReadValue(QString::fromLatin1(key));
    }
    void UseKey(const QByteArray &key)
    {
        // The lambda holds its own copy of the key, since it is called after this method has
        // returned.
        ini.SetKeySource([key] { return Settings::Secret{key, {}}; });
    }

    TestDir dir;
    CKADIni ini;
};

TEST_F(CKADIniTest, ReadsTheFirstActiveEntryOfAKey)
{
    struct Case
    {
        const char *name;
        QByteArray file;
        const char *key;
        const char *value;
    };
    // An entry needs a semicolon before its key: "PASS;1111" is skipped, while in "X;PASS;AAAA"
    // the X switches the entry off and the search goes on to BBBB. An empty expected value covers
    // both an entry without a value and a key that was not found, as ReadValue does not tell them
    // apart. The row with the NUL needs QByteArrayLiteral, because a plain literal would be cut at
    // that byte.
    const Case cases[] = {
        {"plain", "1;LOGIN;ABCD\n", "LOGIN", "ABCD"},
        {"key in lower case, value upper-cased", "1;login;abcd\n", "LOGIN", "ABCD"},
        {"empty leading field", ";PASS;0011\n", "PASS", "0011"},
        {"X disables", "X;PASS;AAAA\n1;PASS;BBBB\n", "PASS", "BBBB"},
        {"x disables too", "x;PASS;AAAA\n;PASS;BBBB\n", "PASS", "BBBB"},
        {"X after leading blanks", "  X;PASS;AAAA\n;PASS;BBBB\n", "PASS", "BBBB"},
        {"first of two wins", ";PASS;1111\n;PASS;2222\n", "PASS", "1111"},
        {"single semicolon skipped", "PASS;1111\n;PASS;2222\n", "PASS", "2222"},
        {"blank before key does not match", "; PASS;1111\n", "PASS", ""},
        {"blank after key does not match", ";PASS ;1111\n", "PASS", ""},
        {"value keeps blanks and semicolons", ";PASS; 12;34\n", "PASS", " 12;34"},
        {"trailing blanks trimmed", ";PASS;1234 \t\r\n", "PASS", "1234"},
        {"CR LF lines", "[DB]\r\n;DATABASE;AB\r\n;PASS;CD\r\n", "PASS", "CD"},
        {"last line without line end", ";LOGIN;A\n;PASS;CD", "PASS", "CD"},
        {"empty value", ";PASS;\n", "PASS", ""},
        {"nothing after first semicolon", "1;\n;PASS;9\n", "PASS", "9"},
        {"headings and comments are harmless", "# c\n\n[x]\n;PASS;77\n", "PASS", "77"},
        {"missing key", ";LOGIN;AB\n", "PASS", ""},
        {"NUL ends the line", QByteArrayLiteral(";PA\0SS;12\n;PASS;34\n"), "PASS", "34"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(read(c.file, c.key), QString::fromLatin1(c.value)) << c.name;
    }
    EXPECT_EQ(read(";PASS;1\n", ""), QString()) << "empty key";
}

TEST_F(CKADIniTest, LongLinesArriveInPiecesOf399Characters)
{
    // The piece after the first 399 characters is a line of its own.
    const QByteArray tail = ";PASS;FF";
    // The 399 letters fill the first piece, so ";PASS;FF" begins the second and counts as an
    // entry.
    EXPECT_EQ(read(QByteArray(399, 'a') + tail + '\n', "PASS"), QStringLiteral("FF"));
    // With one letter less the first piece also takes the semicolon. The second is then "PASS;FF",
    // which has no semicolon before its key and is skipped.
    EXPECT_EQ(read(QByteArray(398, 'a') + tail + '\n', "PASS"), QString());
}

TEST_F(CKADIniTest, Utf16FileYieldsNothing)
{
    const QString text = QStringLiteral(";DB_SYSTEM;AB\r\n;PASS;CD\r\n");
    QByteArray utf16("\xFF\xFE");
    // Two bytes for each UTF-16 unit. The zero byte in each ASCII character ends the line for the
    // reader, so no key is ever seen whole.
    utf16.append(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    ini.SetFile(dir.createFile(QStringLiteral("MORVELANE.INI"), utf16));
    // With a key set, an empty GetDBSystem comes from the missing entry and not from a missing
    // key.
    UseKey(kKey);
    EXPECT_EQ(ini.ReadValue(QStringLiteral("DB_SYSTEM")), QString());
    EXPECT_EQ(ini.ReadValue(QStringLiteral("PASS")), QString());
    EXPECT_EQ(ini.GetDBSystem(), QString());
}

TEST_F(CKADIniTest, GettersDecryptTheirValues)
{
    const CCodePage &cp = CCodePage::Windows1252();
    // The database entry has both its key and its encrypted text in lower case: the key is matched
    // in any case and the text is upper-cased before it is decrypted.
    const QByteArray file =
        "1;DB_SYSTEM;" + EncryptValue(QStringLiteral("MYSQL"), kKey, cp).toLatin1() +
        "\n1;database;" + EncryptValue(QStringLiteral("kdsqlite"), kKey, cp).toLower().toLatin1() +
        "\n1;LOGIN;" + EncryptValue(QStringLiteral("Prüfer"), kKey, cp).toLatin1() + "\n1;PASS;\n";
    ini.SetFile(dir.createFile(QStringLiteral("MORVELANE.INI"), file));
    UseKey(kKey);
    EXPECT_TRUE(ini.HasValueKey());
    EXPECT_EQ(ini.GetDBSystem(), QStringLiteral("MYSQL"));
    EXPECT_EQ(ini.GetDatabase(), QStringLiteral("kdsqlite")); // written in lower case
    EXPECT_EQ(ini.GetLogin(), QString::fromUtf16(u"Prüfer"));
    EXPECT_EQ(ini.GetPass(), QString()); // empty value, no decryption

    // The file stays the same and just the key source changes, so the getter has to ask for the
    // key again instead of keeping the text decrypted before.
    ini.SetKeySource([] { return Settings::Secret{}; });
    EXPECT_FALSE(ini.HasValueKey());
    EXPECT_EQ(ini.GetDBSystem(), QString()); // no meaningless text without the key
}

TEST_F(CKADIniTest, SetFileKeepsThePathWhenNothingIsThere)
{
    EXPECT_FALSE(ini.SetFile(dir.filePath(QStringLiteral("missing.ini"))));
    EXPECT_EQ(ini.GetFile(), QString());
    UseKey(kKey);
    EXPECT_EQ(ini.GetDBSystem(), QString());
    EXPECT_EQ(ini.GetPass(), QString());

    const QString first = dir.createFile(QStringLiteral("a.ini"), ";PASS;11\n");
    EXPECT_TRUE(ini.SetFile(first));
    // A refused path does not replace the one in use: reading goes on from a.ini.
    EXPECT_FALSE(ini.SetFile(dir.filePath(QStringLiteral("b.ini"))));
    EXPECT_EQ(ini.GetFile(), first);
    EXPECT_EQ(ini.ReadValue(QStringLiteral("PASS")), QStringLiteral("11"));

    // Nothing is cached: a changed file is read anew.
    dir.createFile(QStringLiteral("a.ini"), ";PASS;22\n");
    EXPECT_EQ(ini.ReadValue(QStringLiteral("PASS")), QStringLiteral("22"));
}

} // namespace
