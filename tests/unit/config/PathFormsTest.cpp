#include "config/PathForms.h"

#include "TestDir.h"
#include "config/CodePage.h"
#include "config/NativeFs.h"

#include <gtest/gtest.h>

using namespace PathForms;

namespace {

const CCodePage &w1252 = CCodePage::Windows1252();

TEST(PathFormsTest, ConvertsBetweenNativeAndProductForm)
{
    EXPECT_EQ(ToProductForm(u"htdocs/morvelane/morvelane_php/Lib/DB.php", w1252),
              QStringLiteral("htdocs\\morvelane\\morvelane_php\\Lib\\DB.php"));
    EXPECT_EQ(ToNativeForm(u"htdocs\\morvelane\\x.php"), QStringLiteral("htdocs/morvelane/x.php"));
    EXPECT_EQ(ToNativeForm(ToProductForm(u"/a/b/c", w1252)), QStringLiteral("/a/b/c"));
}

TEST(PathFormsTest, RelativeProductPathCutsByPositionOnly)
{
    EXPECT_EQ(RelativeProductPath(u"/opt/x/htdocs/a.php", u"/opt/x", w1252),
              QStringLiteral("htdocs\\a.php"));
    // No check that the path starts with the directory: the cut is positional.
    EXPECT_EQ(RelativeProductPath(u"/elsewhere/a.php", u"/opt/x", w1252),
              QStringLiteral("ere\\a.php"));
    EXPECT_EQ(RelativeProductPath(u"/opt/x", u"/opt/x", w1252), QString());
    EXPECT_EQ(RelativeProductPath(u"/opt", u"/opt/x", w1252), QString());
}

// Bytes of a Linux name, the product's name for them (Windows-1252 for any name that is
// not UTF-8).
TEST(PathFormsTest, EveryNameRoundTripsByItsBytes)
{
    const struct
    {
        QByteArray bytes;
        QString product;
    } cases[] = {
        {"index.php", QStringLiteral("index.php")},
        {"d\xc3\xa4.php", QString::fromUtf16(u"dä.php")},        // UTF-8
        {"d\xe4", QString::fromUtf16(u"dä")},                    // Windows-1252
        {"shell\xff.php", QString::fromUtf16(u"shellÿ.php")},    // a stray byte
        {"\xc0\xaf.php", QString::fromUtf16(u"À¯.php")},         // overlong '/'
        {"\xed\xa0\x80", QString::fromUtf16(u"í\u00a0€")},       // an encoded surrogate
        {"\xe2\x82", QString::fromUtf16(u"â‚")},                 // cut short
        {"\xf4\x90\x80\x80", QString::fromUtf16(u"ô\u0090€€")},  // above U+10FFFF
        {"\xf0\x9f\x98\x80", QString::fromUtf16(u"\U0001F600")}, // valid, outside the BMP
        // Its second UTF-16 unit looks like the stand-in of a byte (U+DCC1).
        {"\xf0\x9f\x93\x81 Ablage", QString::fromUtf16(u"\U0001F4C1 Ablage")},
        {"\xc3\xa4\xe4", QString::fromUtf16(u"Ã¤ä")}, // mixed: not UTF-8 as a whole
    };
    for (const auto &c : cases) {
        const QString native = FromNativeBytes(c.bytes);
        EXPECT_EQ(ToNativeBytes(native), c.bytes) << c.bytes.toHex().toStdString();
        EXPECT_EQ(ProductName(native, w1252), c.product) << c.bytes.toHex().toStdString();
        EXPECT_EQ(ToProductForm(QString(u"dir/" + native), w1252), QString(u"dir\\" + c.product));
    }
    // Names are mapped one by one: a UTF-8 folder keeps its name beside a raw one.
    EXPECT_EQ(DisplayPath(FromNativeBytes("/srv/d\xc3\xa4/x\xe4.php"), w1252),
              QString::fromUtf16(u"/srv/dä/xä.php"));

    EXPECT_TRUE(HasProductForm(u"htdocs/a/b.php"));
    EXPECT_FALSE(HasProductForm(u"htdocs/a\\b.php"));
}

// Every code point, a block at a time, inside a name: decoded to itself and encoded back to
// the same bytes. U+FEFF is the one a converter likes to drop; the surrogates, which UTF-8
// cannot carry, stay raw bytes.
TEST(PathFormsTest, EveryCodePointKeepsItsBytes)
{
    constexpr char32_t kBlock = 0x800;
    for (char32_t first = 0; first <= 0x10FFFF; first += kBlock) {
        std::u32string points = U"x";
        for (char32_t point = first; point < first + kBlock && point <= 0x10FFFF; ++point) {
            if (point != 0 && point != '/' && (point < 0xD800 || point > 0xDFFF)) {
                points += point;
            }
        }
        points += U".php";
        const QString expected =
            QString::fromUcs4(points.data(), static_cast<qsizetype>(points.size()));
        const QByteArray bytes = expected.toUtf8();
        const QString native = FromNativeBytes(bytes);
        ASSERT_EQ(native, expected) << "block at U+" << std::hex << static_cast<unsigned>(first);
        ASSERT_EQ(ToNativeBytes(native), bytes)
            << "block at U+" << std::hex << static_cast<unsigned>(first);
        ASSERT_FALSE(HasRawBytes(native))
            << "block at U+" << std::hex << static_cast<unsigned>(first);
    }
    for (const QByteArray &bom : {QByteArray("\xef\xbb\xbf"), QByteArray("DB\xef\xbb\xbf.php"),
                                  QByteArray("x\xef\xbb\xbf")}) {
        const QString native = FromNativeBytes(bom);
        EXPECT_TRUE(native.contains(QChar(0xFEFF))) << bom.toHex().toStdString();
        EXPECT_EQ(ToNativeBytes(native), bom);
        EXPECT_EQ(ToProductForm(native, w1252), native);
    }
    const QByteArray surrogate = "\xed\xb2\x80"; // U+DC80 as UTF-8 would spell it
    EXPECT_TRUE(HasRawBytes(FromNativeBytes(surrogate)));
    EXPECT_EQ(ToNativeBytes(FromNativeBytes(surrogate)), surrogate);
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

    // A key names a folder written in Windows-1252 by its product name.
    const QString raw = dir.path() + u'/' + FromNativeBytes("D\xc4");
    ASSERT_TRUE(NativeFs::MakeDirectory(raw));
    EXPECT_EQ(ResolveRelative(dir.path(), QString::fromUtf16(u"dä"), w1252), raw);
    CCaseResolver resolver(w1252);
    EXPECT_EQ(resolver.Resolve(dir.path(), QString::fromUtf16(u"dä\\x.php")), raw + u"/x.php");
}

// A folder holds itself and what lies below it, not a sibling that shares its prefix.
TEST(PathFormsTest, SameOrBelowMeansWholeNames)
{
    const struct
    {
        const char16_t *path;
        const char16_t *ancestor;
        bool below;
    } cases[] = {
        {u"/srv/a", u"/srv/a", true},        {u"/srv/a/b.php", u"/srv/a", true},
        {u"/srv/a/b.php", u"/srv/a/", true}, {u"/srv/ab.php", u"/srv/a", false},
        {u"/srv", u"/srv/a", false},         {u"/srv/a", u"/", true},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(IsSameOrBelow(c.path, c.ancestor), c.below)
            << QString::fromUtf16(c.path).toStdString() << " in "
            << QString::fromUtf16(c.ancestor).toStdString();
    }
    EXPECT_EQ(FileName(u"/a/b/c.php"), QStringLiteral("c.php"));
    EXPECT_EQ(FileName(u"c.php"), QStringLiteral("c.php"));
}

} // namespace
