/*
 * Checks how chains of signed records are merged into one baseline of expected file contents. A
 * Signer builds a chain in memory, each record carrying the hash of the one before it. Build
 * flattens the chains of several signers into one sorted stream of parts, feeds it to
 * CSignedBaselineBuilder and returns what Finish reports, while Trusting and Marks supply the key
 * list and the remembered chain ends it checks against. The tests merge whole chains first, then
 * damage copies of one chain in a single way at a time and look for the matching failure text.
 */
#include "signing/SignedBaseline.h"

#include "signing/SignedRecord.h"
#include "signing/TrustedKeys.h"

#include <gtest/gtest.h>
#include <map>

namespace {

// A signer's chain of records, built as a recording would.
struct Signer
{
    CSigningKey key = CSigningKey::Generate();
    // Raised before use in Sign, so the first record is number 1 and 0 means that nothing has been
    // signed yet.
    std::int64_t sequence = 0;
    // Value-initialised, so the first record names a zero hash as its predecessor.
    RecordHash last{};
    // One inner vector per record in signing order: records[1] holds the parts of number 2. The
    // tests damage a chain by editing these.
    std::vector<std::vector<SignaturePart>> records;
    std::vector<RecordHash> hashes;

    // Appends a record of `files` (key -> content; an empty content: recorded missing).
    void Sign(const std::map<QString, QByteArray> &files, std::int64_t timeMs)
    {
        SignedRecordHeader header;
        header.signer = key.PublicKey();
        header.sequence = ++sequence;
        // Must be read before `last` is overwritten further down; each record links to the hash of
        // the body signed before it.
        header.previous = last;
        header.timeMs = timeMs;
        header.recorder = QStringLiteral("admin");
        header.unit = QStringLiteral("files");
        std::vector<SignedFileEntry> entries;
        for (const auto &[name, content] : files) {
            SignedFileEntry entry;
            entry.key = name;
            if (content.isEmpty()) {
                // Both digests stay at their defaults here, while the other branch leaves the
                // status at its default.
                entry.status = 2;
            } else {
                // Not a real MD5: every byte repeats the first character, so "one" gives 0x6f
                // throughout. Reading content[0] is valid because empty content took the other
                // branch.
                entry.md5.fill(static_cast<std::uint8_t>(content[0]));
                entry.content = ContentDigest::Of(content);
            }
            entries.push_back(entry);
        }
        header.files = static_cast<std::int64_t>(entries.size());
        const QByteArray body = SignedRecord::Body(header, entries);
        // The hash covers the body alone, without the signature, and is what the next record will
        // carry as its predecessor.
        last = SignedRecord::Hash(body);
        hashes.push_back(last);
        std::vector<SignaturePart> parts;
        const QStringList texts = SignedRecord::Parts(SignedRecord::Signed(body, key));
        // Parts count from 0 and repeat the signer and the number, which is all that Build needs
        // to put them back in order.
        for (qsizetype p = 0; p < texts.size(); ++p) {
            parts.push_back({key.PublicKey().Hex(), header.sequence, p, texts[p]});
        }
        records.push_back(parts);
    }
    // The chain's end as a mark. It reads the counters of this Signer, not the stored records, so
    // editing `records` does not change it.
    CChainMarks::Mark Head() const { return {sequence, last}; }
};

// Finish fills baseline, heads and failure by reference; ok is its return value.
struct Built
{
    bool ok = false;
    QString failure;
    CSignedBaseline baseline;
    std::map<CPublicKey, CChainMarks::Mark> heads;
};

// The parts as the table gives them: by signer, sequence, part.
Built Build(const std::vector<const Signer *> &signers, const CTrustedKeys &trusted,
            const CChainMarks &marks = {})
{
    // A copy of the stored parts, since they are moved into the builder below and the same Signer
    // is built more than once.
    std::vector<SignaturePart> all;
    for (const Signer *signer : signers) {
        for (const auto &record : signer->records) {
            all.insert(all.end(), record.begin(), record.end());
        }
    }
    // Sorting makes the order of the `signers` argument irrelevant. The hex text of the key
    // decides which chain comes first, and the sequence column, not the place in `records`,
    // decides the order within a chain.
    std::sort(all.begin(), all.end(), [](const SignaturePart &a, const SignaturePart &b) {
        return std::tie(a.signer, a.sequence, a.part) < std::tie(b.signer, b.sequence, b.part);
    });
    CSignedBaselineBuilder builder(trusted, marks);
    for (SignaturePart &part : all) {
        builder.Add(std::move(part));
    }
    Built built;
    built.ok = builder.Finish(built.baseline, built.heads, built.failure);
    return built;
}

// Writes the key list as text, one line of hex key and name per signer, and runs it through the
// real parser. `extra` goes in front, which is how a test adds a revoking line. The check is an
// EXPECT because ASSERT macros work only in functions that return void.
CTrustedKeys Trusting(const std::vector<const Signer *> &signers, const QByteArray &extra = {})
{
    QByteArray text = extra;
    for (const Signer *signer : signers) {
        text += signer->key.PublicKey().Hex().toLatin1() + " admin\n";
    }
    CTrustedKeys keys;
    QString problem;
    EXPECT_TRUE(CTrustedKeys::Parse(text, keys, problem)) << problem.toStdString();
    return keys;
}

// Marks for one signer, as if its chain had already been seen up to `mark`.
CChainMarks Marks(const Signer &signer, const CChainMarks::Mark &mark)
{
    CChainMarks marks;
    marks.Advance(signer.key.PublicKey(), mark);
    return marks;
}

TEST(SignedBaselineTest, TheNewestTrustedRecordOfEachKeyCounts)
{
    Signer a;
    Signer b;
    Signer stranger;
    // k2 is signed by a at 1000 and by b at 2000, so b's content is expected; k3 would go to the
    // stranger at 3000 if that record counted.
    a.Sign({{QStringLiteral("k1"), "one"}, {QStringLiteral("k2"), "two"}}, 1000);
    a.Sign({{QStringLiteral("k1"), "ONE"}}, 900); // a clock put back: the chain still orders
    b.Sign({{QStringLiteral("k2"), "TWO"}, {QStringLiteral("k3"), ""}}, 2000);
    stranger.Sign({{QStringLiteral("k3"), "planted"}}, 3000);

    const Built built = Build({&a, &b, &stranger}, Trusting({&a, &b}));
    ASSERT_TRUE(built.ok) << built.failure.toStdString();
    const CSignedBaseline::File *k1 = built.baseline.Find(u"k1");
    ASSERT_NE(k1, nullptr);
    EXPECT_EQ(k1->sha256, ContentDigest::Of(QByteArray("ONE")).sha256);
    // Record 2 bears the earlier time 900, so its place in the chain is what puts it ahead of
    // record 1.
    EXPECT_EQ(built.baseline.RecordOf(*k1).sequence, 2);
    EXPECT_EQ(built.baseline.Find(u"k2")->sha256, ContentDigest::Of(QByteArray("TWO")).sha256);
    // The stranger's record is left aside, and said so.
    EXPECT_EQ(built.baseline.Find(u"k3")->status, 2);
    // Keys are compared with letter case.
    EXPECT_EQ(built.baseline.Find(u"K1"), nullptr);
    ASSERT_EQ(built.baseline.Notices().size(), 1);
    EXPECT_TRUE(built.baseline.Notices()[0].contains(QStringLiteral("unbekannten")));
    EXPECT_EQ(built.heads.at(a.key.PublicKey()), a.Head());
    // A signer that is left aside gets no head either.
    EXPECT_EQ(built.heads.count(stranger.key.PublicKey()), 0U);
}

// A key rotated: the new key's records count beside the old one's; once the old key's line
// is gone, what only it signed counts no more, and its records are named as left aside.
TEST(SignedBaselineTest, ARotatedKeyLeavesWhatOnlyItSigned)
{
    Signer old;
    Signer rotated;
    // Only this record names k2; k1 is signed again by the other key at a later time.
    old.Sign({{QStringLiteral("k1"), "one"}, {QStringLiteral("k2"), "two"}}, 1000);
    rotated.Sign({{QStringLiteral("k1"), "ONE"}}, 2000);
    const Built both = Build({&old, &rotated}, Trusting({&old, &rotated}));
    ASSERT_TRUE(both.ok) << both.failure.toStdString();
    EXPECT_EQ(both.baseline.Find(u"k1")->sha256, ContentDigest::Of(QByteArray("ONE")).sha256);
    EXPECT_EQ(both.baseline.Find(u"k2")->sha256, ContentDigest::Of(QByteArray("two")).sha256);

    const Built retired = Build({&old, &rotated}, Trusting({&rotated}));
    ASSERT_TRUE(retired.ok) << retired.failure.toStdString();
    EXPECT_EQ(retired.baseline.Find(u"k1")->sha256, ContentDigest::Of(QByteArray("ONE")).sha256);
    // With its one signer gone from the list, k2 has no expected content at all, yet the build
    // still succeeds.
    EXPECT_EQ(retired.baseline.Find(u"k2"), nullptr);
    EXPECT_TRUE(retired.baseline.Notices().value(0).contains(QStringLiteral("unbekannten")));
}

TEST(SignedBaselineTest, ARevokedKeyCountsNoMore)
{
    Signer a;
    // The key is both revoked and listed, in that order, and the revocation wins. The build still
    // succeeds and the chain is reported as a notice, not as a failure.
    a.Sign({{QStringLiteral("k1"), "one"}}, 1000);
    const Built built =
        Build({&a}, Trusting({&a}, "revoked " + a.key.PublicKey().Hex().toLatin1() + "\n"));
    ASSERT_TRUE(built.ok);
    EXPECT_EQ(built.baseline.Find(u"k1"), nullptr);
    EXPECT_TRUE(built.baseline.Notices().value(0).contains(QStringLiteral("widerrufenen")));
}

TEST(SignedBaselineTest, EveryWayOfBreakingAChainFailsAndNamesTheSigner)
{
    Signer a;
    for (int i = 0; i < 4; ++i) {
        std::map<QString, QByteArray> files; // enough of them for a record of several parts
        for (int k = 0; k < 20; ++k) {
            // Keys run from k0-0 to k3-19, so no two records share one; the contents are the
            // single letters a to t.
            files[QStringLiteral("k%1-%2").arg(i).arg(k)] =
                QByteArray(1, static_cast<char>('a' + k));
        }
        a.Sign(files, 1000 + i);
    }
    const CTrustedKeys trusted = Trusting({&a});
    // The undamaged chain must pass, so that each failure below comes from its own change.
    ASSERT_TRUE(Build({&a}, trusted).ok);
    ASSERT_GT(a.records[1].size(), 2U); // a record of several parts

    // Damages a copy, so `a` stays whole for the next case. Only the records are copied: Build
    // reads nothing else from a Signer, and the parts still name the original key.
    const auto broken = [&](const std::function<void(Signer &)> &change,
                            const CChainMarks &marks = {}) {
        Signer copy;
        copy.records = a.records;
        change(copy);
        return Build({&copy}, trusted, marks);
    };
    const struct
    {
        const char *what;
        std::function<void(Signer &)> change;
        // Empty where the damage shows in the chain itself. Cutting off the newest records leaves
        // a shorter chain without a gap, so those cases need the remembered end: with number 4
        // marked and two records left, the chain is said to end at 2.
        CChainMarks marks;
        const char *says;
    } cases[] = {
        {"a middle record deleted",
         [](Signer &s) { s.records.erase(s.records.begin() + 1); },
         {},
         "Lücke"},
        {"the first record deleted",
         [](Signer &s) { s.records.erase(s.records.begin()); },
         {},
         "Lücke"},
        {"a record's last part deleted",
         [](Signer &s) { s.records[1].pop_back(); },
         {},
         "nicht lesbar"},
        {"a record's middle part deleted",
         [](Signer &s) { s.records[1].erase(s.records[1].begin() + 1); },
         {},
         "unvollständig"},
        {"a signature altered",
         [](Signer &s) {
             QString &text = s.records[2].back().text;
             // Picks the character before the last line break, the end of the signature.
             // Exchanging it for another digit keeps the text readable, so the signature check is
             // what fails.
             const qsizetype at = text.lastIndexOf(u'\n') - 1;
             text[at] = text[at] == u'0' ? u'1' : u'0';
         },
         {},
         "keine gültige Signatur"},
        {"a digest altered",
         [](Signer &s) {
             QString &text = s.records[0].front().text;
             // Finds the first line that begins with "1 " and steps three characters on, over line
             // break, digit and blank, to the start of the next field.
             const qsizetype at = text.indexOf(QStringLiteral("\n1 ")) + 3;
             text[at] = text[at] == u'0' ? u'1' : u'0';
         },
         {},
         "keine gültige Signatur"},
        {"the newest records deleted", [](Signer &s) { s.records.resize(2); }, Marks(a, a.Head()),
         "endet bei Nr. 2"},
        {"all records deleted", [](Signer &s) { s.records.clear(); }, Marks(a, a.Head()),
         "kein signierter Datensatz mehr"},
        {"another chain at the marked place", [](Signer &) {}, Marks(a, {3, RecordHash{}}),
         "eine andere"},
    };
    // The last case leaves every record alone: its mark pairs number 3 with a zero hash, which is
    // not the hash of record 3.
    for (const auto &c : cases) {
        const Built built = broken(c.change, c.marks);
        EXPECT_FALSE(built.ok) << c.what;
        EXPECT_TRUE(built.failure.contains(QString::fromUtf8(c.says)))
            << c.what << ": " << built.failure.toStdString();
        EXPECT_TRUE(built.failure.contains(QStringLiteral("admin"))) << c.what;
    }
    // Two records swapped by their numbers in the table: the texts say otherwise.
    Signer renumbered;
    renumbered.records = a.records;
    // Index 1 now holds the texts of record 3 and index 2 those of record 2. Renumbering the
    // column to 2 and 3 makes the sorted stream look free of gaps.
    std::swap(renumbered.records[1], renumbered.records[2]);
    for (auto &part : renumbered.records[1]) {
        part.sequence = 2;
    }
    for (auto &part : renumbered.records[2]) {
        part.sequence = 3;
    }
    const Built swapped = Build({&renumbered}, trusted);
    EXPECT_FALSE(swapped.ok);
    EXPECT_TRUE(swapped.failure.contains(QStringLiteral("andere Nummer")));
    // A chain that grew past what this machine saw is whole.
    EXPECT_TRUE(Build({&a}, trusted, Marks(a, {2, a.hashes[1]})).ok);
}

} // namespace
