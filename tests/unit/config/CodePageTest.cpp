/*
 * Exercises the Windows-1252 code page in both directions: encoding Unicode with fallbacks,
 * decoding, lower-casing encoded bytes and lookup by number. The tests share one reference to the
 * object that Windows1252() returns. Expected bytes and texts are literals or the input itself, so
 * no second converter is involved.
 */
#include "config/CodePage.h"

#include <gtest/gtest.h>

namespace {

const CCodePage &cp = CCodePage::Windows1252();

TEST(CodePageTest, EncodesToWindows1252WithBestFitThenQuestionMark)
{
    struct Case
    {
        const char16_t *text;
        QByteArray bytes;
    };
    const Case cases[] = {
        {u"abc\\XYZ.php", "abc\\XYZ.php"},
        {u"Äpfel", "\xC4pfel"},
        {u"€ Š Œ Ž Ÿ", "\x80 \x8A \x8C \x8E \x9F"},
        // Lines of the platform's best-fit table: a similar character where there is one.
        {u"Łukasz", "Lukasz"},
        {u"Śukasz", "Sukasz"},
        {u"źdźbło", "zdzblo"},
        {u"ā Đ ≤ Ａ\u3000", "a \xD0 = A "},
        {u"中", "?"},             // nothing similar: the default character
        {u"x\U0001F600y", "x?y"}, // one character outside the BMP, one '?'
        {u"\u0081", "\x81"},      // undefined byte survives a round trip
    };
    for (const Case &c : cases) {
        EXPECT_EQ(cp.FromUnicode(QString::fromUtf16(c.text)), c.bytes)
            << QString::fromUtf16(c.text).toStdString();
    }
}

TEST(CodePageTest, EveryByteRoundTrips)
{
    // Includes the zero byte and the undefined ones: the comparison covers the whole length, and
    // two bytes decoding to one character would break the round trip.
    QByteArray all;
    for (int b = 0; b < 256; ++b) {
        all.append(static_cast<char>(b));
    }
    EXPECT_EQ(cp.FromUnicode(cp.ToUnicode(all)), all);
    EXPECT_EQ(cp.ToUnicode("\x80\xC4"), QString::fromUtf16(u"€Ä"));
}

TEST(CodePageTest, LowerCasesTheCodePagesCapitals)
{
    // Lower-casing works on bytes, so a plain range test is not enough: × (0xD7) lies among the
    // capitals 0xC0 to 0xDE yet must stay, while Ÿ (0x9F) moves to 0xFF.
    QByteArray text = cp.FromUnicode(u"ABZ ÄÖÜ ŠŒŽŸ ÀÞ × ß äz 09");
    cp.ToLowerInPlace(text);
    EXPECT_EQ(cp.ToUnicode(text), QString::fromUtf16(u"abz äöü šœžÿ àþ × ß äz 09"));
}

TEST(CodePageTest, OnlyWindows1252IsSupported)
{
    EXPECT_EQ(CCodePage::ForId(1252), &cp);
    EXPECT_EQ(CCodePage::ForId(65001), nullptr);
    EXPECT_EQ(CCodePage::ForId(0), nullptr);
}

} // namespace
