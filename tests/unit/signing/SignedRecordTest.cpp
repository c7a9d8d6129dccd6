/*
 * Checks the text form of a single signed record, from writing through reading back to refusing
 * damaged text. The writing side runs Body, Signed and Parts; the helper Read feeds the parts to a
 * CReader and collects what it yields, and Verifies is then given the hash and signature recovered
 * from the text. Reading and verifying are separate steps: a text with an altered digest reads
 * whole and fails only at its signature. The escaping of single values is tested on its own at the
 * end.
 */
#include "signing/SignedRecord.h"

#include "signing/SignedBaseline.h"
#include "signing/TrustedKeys.h"

#include <gtest/gtest.h>

namespace {

// An entry for a file that is present. The MD5 is filled with the content's length, 2 throughout
// for "yy", which is enough to see the field come back unchanged.
SignedFileEntry Recorded(const QString &key, const QByteArray &content)
{
    SignedFileEntry entry;
    entry.key = key;
    entry.md5.fill(static_cast<std::uint8_t>(content.size()));
    entry.content = ContentDigest::Of(content);
    return entry;
}

// Header, hash and signature are copied out even when reading failed, so a test has to look at ok
// first.
struct ReadBack
{
    bool ok = false;
    QString problem;
    SignedRecordHeader header;
    std::vector<SignedFileEntry> files;
    RecordHash hash{};
    Ed25519Signature signature{};
};

ReadBack Read(const QStringList &parts)
{
    ReadBack back;
    // Files arrive one by one through this callback. It holds `back` by reference, which works
    // because `back` is declared first and outlives the reader.
    SignedRecord::CReader reader([&](SignedFileEntry &&file) { back.files.push_back(file); });
    for (const QString &part : parts) {
        reader.Add(part);
    }
    // Comes after the last part, since only then can a record that stops too early be told from a
    // whole one.
    back.ok = reader.Finish(back.problem);
    back.header = reader.Header();
    back.hash = reader.BodyHash();
    back.signature = reader.Signature();
    return back;
}

TEST(SignedRecordTest, AnyKeyComesBackExactlyAndTheSignatureCoversTheBody)
{
    const CSigningKey key = CSigningKey::Generate();
    SignedRecordHeader header;
    header.signer = key.PublicKey();
    header.sequence = 7;
    // A pattern other than the default, so a field that was dropped on the way would show.
    header.previous.fill(0xab);
    // Ends in 123 milliseconds, so rounding to whole seconds would be noticed.
    header.timeMs = 1760000000123;
    header.installation = QStringLiteral("web1:/srv/morvelane 2");
    header.recorder = QString(); // an empty value is a value too
    header.unit = QStringLiteral("tree");
    // Blanks, '%', '=', a BOM, a lone surrogate, a tab: every unit is kept.
    const QString odd = QStringLiteral("htdocs\\morvelane\\morvelane_php\\a b%20=\uFEFF") +
                        QChar(0xD800) + QStringLiteral("\t.php");
    std::vector<SignedFileEntry> files = {Recorded(odd, "x"),
                                          Recorded(QStringLiteral("htdocs\\Ä.php"), "yy")};
    SignedFileEntry missing;
    missing.key = QStringLiteral("htdocs\\gone.php");
    missing.status = 2;
    files.push_back(missing);
    // Has to agree with the entries, three here: a record with more file lines than announced does
    // not read.
    header.files = static_cast<std::int64_t>(files.size());

    const QByteArray body = SignedRecord::Body(header, files);
    // Many parts: a big record spans rows.
    QStringList parts = SignedRecord::Parts(SignedRecord::Signed(body, key));
    for (const QString &part : parts) {
        EXPECT_LE(part.size(), SignedRecord::kPartChars);
    }
    const ReadBack back = Read(parts);
    ASSERT_TRUE(back.ok) << back.problem.toStdString();
    EXPECT_EQ(back.header.signer, header.signer);
    EXPECT_EQ(back.header.sequence, 7);
    EXPECT_EQ(back.header.previous, header.previous);
    EXPECT_EQ(back.header.timeMs, header.timeMs);
    EXPECT_EQ(back.header.installation, header.installation);
    EXPECT_EQ(back.header.recorder, QString());
    ASSERT_EQ(back.files.size(), 3U);
    // QString compares UTF-16 units, so even the lone surrogate, which has no valid UTF-8 form,
    // must return as it was.
    EXPECT_EQ(back.files[0].key, odd);
    EXPECT_EQ(back.files[0].content, files[0].content);
    EXPECT_EQ(back.files[0].md5, files[0].md5);
    EXPECT_EQ(back.files[1].key, QStringLiteral("htdocs\\Ä.php"));
    EXPECT_EQ(back.files[2].status, 2);
    // The reader's hash comes from the text it was given and must equal the writer's, taken over
    // the body without the signature.
    EXPECT_EQ(back.hash, SignedRecord::Hash(body));
    EXPECT_TRUE(SignedRecord::Verifies(header.signer, back.hash, back.signature));
    EXPECT_FALSE(
        SignedRecord::Verifies(CSigningKey::Generate().PublicKey(), back.hash, back.signature));

    // One character of a digest changed: the hash is another, the signature fails.
    QString stored = parts.join(QString());
    const qsizetype at = stored.indexOf(files[1].content.HexSha256());
    // Length and digit form stay as they were, so the text still reads and the signature alone can
    // show the change.
    stored[at] = stored[at] == u'0' ? u'1' : u'0';
    const ReadBack altered = Read({stored});
    ASSERT_TRUE(altered.ok);
    EXPECT_FALSE(SignedRecord::Verifies(header.signer, altered.hash, altered.signature));
}

TEST(SignedRecordTest, ARecordThatDoesNotReadWholeIsNoRecord)
{
    const CSigningKey key = CSigningKey::Generate();
    SignedRecordHeader header;
    header.signer = key.PublicKey();
    header.sequence = 1;
    header.files = 1;
    const QByteArray stored =
        SignedRecord::Signed(SignedRecord::Body(header, {Recorded(QStringLiteral("k"), "a")}), key);
    const QString text = QString::fromLatin1(stored);
    // Runs from the word "signature" to the end, line break included, so the last case can put a
    // line without digits in its place.
    const QString signatureLine = text.mid(text.indexOf(QStringLiteral("signature")));
    // The edits rely on the exact written form, such as "unit =" for an empty unit. Should that
    // form change, a replace would find nothing, the text would read as good and the case would
    // fail.
    const struct
    {
        const char *what;
        QString text;
    } cases[] = {
        {"cut before the signature", text.left(text.indexOf(QStringLiteral("signature")))},
        {"cut inside a line", text.left(text.size() - 5)},
        {"a file line more than announced",
         QString(text).replace(QStringLiteral("files 1"), QStringLiteral("files 0"))},
        {"garbage after the signature", text + QStringLiteral("x\n")},
        {"garbage", QStringLiteral("DROP TABLE\n")},
        {"a header line missing", QString(text).remove(QStringLiteral("unit =\n"))},
        {"a control character", QString(text).replace(u'k', u'\x01')},
        {"no signature digits",
         QString(text).replace(signatureLine, QStringLiteral("signature \n"))},
    };
    for (const auto &c : cases) {
        EXPECT_FALSE(Read({c.text}).ok) << c.what;
    }
    // The unedited text reads, so the refusals above come from the edits.
    EXPECT_TRUE(Read({text}).ok);
}

TEST(SignedRecordTest, EscapeRoundTripsAndRefusesWhatItNeverWrites)
{
    // The last value holds a NUL in the middle. QStringLiteral takes its length from the literal,
    // so the NUL and the x after it are part of the value.
    for (const QString &value : {QString(), QStringLiteral("plain"), QStringLiteral("%"),
                                 QStringLiteral("a b"), QStringLiteral("\u20ac\u0000x")}) {
        QString back;
        ASSERT_TRUE(SignedRecord::Unescape(SignedRecord::Escape(value), back));
        EXPECT_EQ(back, value);
    }
    // "%00" is refused as cut, so an escape is longer than two digits; "%00G1" is long enough and
    // fails on the G.
    QString out;
    EXPECT_FALSE(SignedRecord::Unescape(u"plain", out));   // no '='
    EXPECT_FALSE(SignedRecord::Unescape(u"=a%00", out));   // cut escape
    EXPECT_FALSE(SignedRecord::Unescape(u"=a%00G1", out)); // not hex
    EXPECT_FALSE(SignedRecord::Unescape(u"=a b", out));    // a raw blank
}

} // namespace
