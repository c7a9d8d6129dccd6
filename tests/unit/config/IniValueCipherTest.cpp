/*
 * Checks EncryptValue and DecryptValue against a second implementation built on OpenSSL's
 * Blowfish. A text becomes code page bytes, is padded with zeros to whole blocks of eight, is
 * encrypted block by block with little-endian halves and ends as upper-case hex, 16 digits a
 * block. OracleEncrypt and OracleDecrypt follow that path in either direction, and the tests
 * compare results or feed oracle output to the code under test.
 */
#include "config/IniValueCipher.h"

#include "IniValueEncrypt.h"
#include "config/CodePage.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <gtest/gtest.h>
#include <openssl/blowfish.h>
#include <string_view>

using namespace Qt::StringLiterals;

namespace {

const CCodePage &Cp()
{
    return CCodePage::Windows1252();
}

// Made-up keys of the length the product uses.
const QByteArray kKeys[] = {"Qz4-mT8"_ba, "x1y2z3w"_ba};

// Byte order in which each 32-bit half of a block is read and written. BigEndian is OpenSSL's own
// order and serves as the counterexample in BigEndianHalvesDoNotDecrypt.
enum class Halves
{
    LittleEndian,
    BigEndian
};

BF_KEY OpenSslKey(const QByteArray &key)
{
    BF_KEY bfKey;
    BF_set_key(&bfKey, static_cast<int>(key.size()),
               reinterpret_cast<const unsigned char *>(key.constData()));
    return bfKey;
}

// OpenSSL's Blowfish reads big-endian halves; reversing the bytes of each half around
// it gives the little-endian halves of the INI format.
void ReverseHalves(unsigned char *block)
{
    // Bytes 1 2 3 4 5 6 7 8 become 4 3 2 1 8 7 6 5. The swap is its own inverse, so the same call
    // serves before and after the cipher.
    std::reverse(block, block + 4);
    std::reverse(block + 4, block + 8);
}

// Takes the plain text by value because it is padded and encrypted in place. The input is code
// page bytes, not a QString, so a test can also pass bytes with a NUL in the middle.
QString OracleEncrypt(QByteArray plain, const QByteArray &key, Halves halves = Halves::LittleEndian)
{
    // The outer remainder keeps full blocks unpadded: 13 bytes get 3 zeros, 8 bytes get (8 - 0) %
    // 8 = 0, and an empty text stays empty and gives an empty value.
    plain.append((8 - plain.size() % 8) % 8, '\0');
    const BF_KEY bfKey = OpenSslKey(key);
    for (qsizetype offset = 0; offset < plain.size(); offset += 8) {
        auto *block = reinterpret_cast<unsigned char *>(plain.data() + offset);
        if (halves == Halves::LittleEndian) {
            ReverseHalves(block);
        }
        BF_ecb_encrypt(block, block, &bfKey, BF_ENCRYPT);
        if (halves == Halves::LittleEndian) {
            ReverseHalves(block);
        }
    }
    return QString::fromLatin1(plain.toHex().toUpper());
}

// The reading side's digit rule, applied to any character: 'A'-'F' count from 10,
// everything else from '0', and the byte keeps the low 8 bits.
unsigned DigitValue(char c)
{
    // Going through unsigned char keeps bytes from 0x80 up positive where char is signed. '7'
    // gives 55 - 48 = 7, 'C' gives 67 - 55 = 12, but 'a' gives 97 - 48 = 49.
    const auto u = static_cast<unsigned char>(c);
    return u >= 'A' && u <= 'F' ? u - 55U : u - 48U;
}

QString OracleDecrypt(const QString &hex, const QByteArray &key)
{
    // Encoding comes first because the block arithmetic counts bytes: each digit position must be
    // one byte, also for characters that are not hex digits.
    const QByteArray digits = Cp().FromUnicode(hex);
    const BF_KEY bfKey = OpenSslKey(key);
    QByteArray plain;
    for (qsizetype offset = 0; offset + 16 <= digits.size(); offset += 16) {
        unsigned char block[8];
        for (qsizetype i = 0; i < 8; ++i) {
            // Results above 255 or below zero are cut to the low byte. "4a" gives 64 + 49 = 113,
            // and two spaces, each wrapping to -16, give 0xF0.
            block[i] = static_cast<unsigned char>((DigitValue(digits[offset + 2 * i]) << 4) +
                                                  DigitValue(digits[offset + 2 * i + 1]));
        }
        ReverseHalves(block);
        BF_ecb_encrypt(block, block, &bfKey, BF_DECRYPT);
        ReverseHalves(block);
        plain.append(reinterpret_cast<const char *>(block), 8);
    }
    // QByteArray keeps a NUL behind its data, so the view ends at the first NUL.
    return Cp().ToUnicode(QByteArrayView(plain.constData()));
}

TEST(IniValueCipher, MatchesOracleForTextsOfEveryLength)
{
    const QString source = u"Skriptablage-Wert-42!"_s;
    QStringList texts;
    // Lengths 0 to 20 cover the empty text, exact blocks at 8 and 16, and each possible amount of
    // padding.
    for (qsizetype length = 0; length <= 20; ++length) {
        texts << source.left(length);
    }
    texts << u"Ä€ßü…"_s << u"Größe: 5 €, Ärger"_s;

    for (const QByteArray &key : kKeys) {
        for (const QString &text : texts) {
            SCOPED_TRACE(testing::Message()
                         << "key " << key.constData() << " text \"" << text.toStdString() << '"');
            const QString value = OracleEncrypt(Cp().FromUnicode(text), key);
            // Rounds the byte count up to whole blocks, at 16 digits each: 13 bytes give 20 / 8 =
            // 2 blocks and 32 digits, no bytes give none.
            EXPECT_EQ(value.size(), (Cp().FromUnicode(text).size() + 7) / 8 * 16);
            EXPECT_EQ(DecryptValue(value, key, Cp()), text);
            EXPECT_EQ(EncryptValue(text, key, Cp()), value);
        }
    }
}

TEST(IniValueCipher, PlainTextEndsAtFirstNul)
{
    struct Case
    {
        // A view made with the sv suffix keeps its length past a NUL; a plain C string would lose
        // the bytes behind it, which are what these cases are about.
        std::string_view plain;
        QString expected;
    };
    using namespace std::string_view_literals;
    // The NUL stands at the start, inside a block, right on the block boundary and inside the
    // second block. What follows it must go, even when that is a whole further block.
    const Case cases[] = {
        {"\0bcdefgh"sv, u""_s},
        {"\0bcdefghijklmnop"sv, u""_s},
        {"abc\0efgh"sv, u"abc"_s},
        {"abcdefgh\0jklmnop"sv, u"abcdefgh"_s},
        {"abcdefghijk\0mno"sv, u"abcdefghijk"_s},
    };
    const QByteArray &key = kKeys[0];
    for (const Case &c : cases) {
        const QByteArray plain(c.plain.data(), static_cast<qsizetype>(c.plain.size()));
        SCOPED_TRACE(testing::Message() << "plain " << plain.toHex().constData());
        EXPECT_EQ(DecryptValue(OracleEncrypt(plain, key), key, Cp()), c.expected);
    }
}

TEST(IniValueCipher, OneBlockGivesAtMostEightCharacters)
{
    const QByteArray &key = kKeys[1];
    const QString eight = u"ABCDEFGH"_s;
    // Eight characters fill the block without padding, so no NUL marks the end and the reader has
    // to stop at the end of the data.
    const QString value = EncryptValue(eight, key, Cp());
    ASSERT_EQ(value.size(), 16);
    EXPECT_EQ(DecryptValue(value, key, Cp()), eight);
    // The same value read twice gives the same text: no state survives a call.
    EXPECT_EQ(DecryptValue(value, key, Cp()), eight);

    for (const QString &hex :
         {u"0000000000000000"_s, u"FFFFFFFFFFFFFFFF"_s, u"0123456789ABCDEF"_s}) {
        // These blocks were not made from a text, so the decrypted bytes are arbitrary. Only the
        // bound holds: one character per byte, fewer if a NUL comes up.
        EXPECT_LE(DecryptValue(hex, key, Cp()).size(), 8) << hex.toStdString();
    }
}

TEST(IniValueCipher, BigEndianHalvesDoNotDecrypt)
{
    const QByteArray &key = kKeys[0];
    const QString text = u"Kennwort 1234"_s;
    const QString bigEndian = OracleEncrypt(Cp().FromUnicode(text), key, Halves::BigEndian);
    // Shows first that the two byte orders give different values for this text; otherwise the
    // check below would say nothing about the order.
    ASSERT_NE(bigEndian, OracleEncrypt(Cp().FromUnicode(text), key));
    EXPECT_NE(DecryptValue(bigEndian, key, Cp()), text);
}

TEST(IniValueCipher, TrailingPartialBlockIsIgnored)
{
    const QByteArray &key = kKeys[1];
    const QString text = u"Teilblock"_s;
    const QString value = EncryptValue(text, key, Cp());
    const QString extra = u"0123456789ABCDE"_s;
    // Adds 1 to 15 digits, each short of the 16 a block needs. Behind a complete value they change
    // nothing; alone they give an empty text.
    for (qsizetype digits = 1; digits <= extra.size(); ++digits) {
        SCOPED_TRACE(digits);
        EXPECT_EQ(DecryptValue(value + extra.left(digits), key, Cp()), text);
        EXPECT_EQ(DecryptValue(extra.left(digits), key, Cp()), QString());
    }
}

// Characters outside 0-9 and A-F are not rejected; they decode to bytes by the same
// arithmetic as digits do.
TEST(IniValueCipher, NonHexCharactersDecodeWithoutError)
{
    const QByteArray &key = kKeys[0];
    const QString valid = EncryptValue(u"Kleinbuchstaben"_s, key, Cp());
    // The expected text comes from the oracle, since lower-casing a valid value changes what it
    // decodes to: 'A' counts 10, 'a' 49. The row with umlauts has 17 characters, so its last one
    // is a partial block and drops out.
    const QString inputs[] = {
        valid.toLower(),
        u"zzzzzzzzzzzzzzzz"_s,
        u"GHIJKLMNOPQRSTUV!@#$%^&*()_+-=[]"_s,
        u"ÄÖÜäöü€ß\u4E2D\u00FFxyzXYZ\u0100"_s,
        u"                \t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t"_s,
    };
    for (const QString &hex : inputs) {
        SCOPED_TRACE(hex.toStdString());
        const QString text = DecryptValue(hex, key, Cp());
        EXPECT_EQ(text, OracleDecrypt(hex, key));
        // The division comes first and drops the partial block: 17 characters allow 17 / 16 * 8 =
        // 8.
        EXPECT_LE(text.size(), hex.size() / 16 * 8);
    }
}

} // namespace
