/*
 * Checks how JudgeFile weighs a stored row, the file's MD5, its content digest and an optional
 * signed baseline against each other. The baseline is built the real way: a fresh key signs a
 * record, the record is split into parts, and a builder that trusts this key puts them together
 * again. A table then changes one or a few inputs at a time and expects both a status and the
 * reason for it.
 */
#include "engine/Verdict.h"

#include "db/CDBNpp.h"
#include "signing/SignedBaseline.h"
#include "signing/SignedRecord.h"
#include "signing/TrustedKeys.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

namespace {

// The checksum text of `bytes` (standing in for key and contents).
QString Md5(const QByteArray &bytes)
{
    // Gives 32 lower-case hex digits for any input, so an empty text can stand for a file that
    // could not be read.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// A baseline of one signer's record: key "signed" with `bytes`, key "gone" recorded missing.
CSignedBaseline SignedBaseline(const QByteArray &bytes)
{
    // The same key signs the record and is listed as trusted below; a record from a key outside
    // that list would not serve as a baseline here.
    const CSigningKey key = CSigningKey::Generate();
    SignedRecordHeader header;
    header.signer = key.PublicKey();
    header.sequence = 1;
    SignedFileEntry present;
    present.key = QStringLiteral("signed");
    // The entry holds two independent fingerprints: the MD5, which a row can be compared with, and
    // the content digest, which also tells apart bytes sharing one MD5.
    ChecksumBytes(Md5(bytes), present.md5, false);
    present.content = ContentDigest::Of(bytes);
    SignedFileEntry gone;
    gone.key = QStringLiteral("gone");
    gone.status = 2;
    // Must agree with the number of entries handed to Body, here `present` and `gone`.
    header.files = 2;
    const QStringList parts =
        SignedRecord::Parts(SignedRecord::Signed(SignedRecord::Body(header, {present, gone}), key));
    CTrustedKeys trusted;
    QString problem;
    // One line of the trusted list: the key in hex, a blank, then its name.
    EXPECT_TRUE(CTrustedKeys::Parse(key.PublicKey().Hex().toLatin1() + " k\n", trusted, problem));
    const CChainMarks marks;
    CSignedBaselineBuilder builder(trusted, marks);
    for (qsizetype p = 0; p < parts.size(); ++p) {
        // Each part goes in with its signer, the sequence given in the header (1) and its position
        // counted from 0.
        builder.Add({key.PublicKey().Hex(), 1, p, parts[p]});
    }
    CSignedBaseline baseline;
    std::map<CPublicKey, CChainMarks::Mark> heads;
    QString failure;
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and this function
    // has one to return.
    EXPECT_TRUE(builder.Finish(baseline, heads, failure)) << failure.toStdString();
    return baseline;
}

// Every way a file with a row may fare, with signatures counting and without.
TEST(VerdictTest, OkOnlyWhenRowRecordAndBytesAgree)
{
    const QByteArray recorded = "<?php recorded();\n";
    const QByteArray twin = "<?php evil_twin();\n"; // stands in for bytes of the same MD5
    // Must outlive the table, whose views hold its address.
    const CSignedBaseline baseline = SignedBaseline(recorded);
    const CStoredChecksum row(Md5(recorded));
    const ContentDigest asRecorded = ContentDigest::Of(recorded);
    const struct
    {
        const char *what;
        int storedStatus;
        // In "forged row" this and `computed` are both the twin's, so row and file agree and only
        // the signed record gives the change away.
        CStoredChecksum stored;
        QString computed;
        // Need not come from the same bytes as `computed`: "MD5 twin" pairs the recorded MD5 with
        // the twin's digest, and "other size" keeps the SHA-256 but adds one to the size.
        ContentDigest content;
        // Only "signed" and "gone" have a record. "Signed" counts as having none, so keys are
        // compared with their letter case.
        const char16_t *key;
        // Without a baseline, row and file alone decide. The flag matters where a key has no
        // record: false gives STATUS_UNSIGNED, true STATUS_MODIFIED, both with the reason
        // NotSigned.
        SignedView view;
        int status;
        // Checked besides the status, since many cases end in STATUS_MODIFIED and would otherwise
        // pass for the wrong cause.
        StatusReason reason;
    } cases[] = {
        {"as recorded, unsigned",
         CHKSTA_RECORDED,
         row,
         Md5(recorded),
         asRecorded,
         u"signed",
         {},
         STATUS_OK,
         StatusReason::None},
        {"as signed",
         CHKSTA_RECORDED,
         row,
         Md5(recorded),
         asRecorded,
         u"signed",
         {&baseline, false},
         STATUS_OK,
         StatusReason::None},
        {"unreadable",
         CHKSTA_RECORDED,
         row,
         QString(),
         {},
         u"signed",
         {&baseline, false},
         STATUS_MODIFIED,
         StatusReason::Unreadable},
        {"recorded as missing",
         CHKSTA_FILE_MISSING,
         row,
         Md5(recorded),
         asRecorded,
         u"signed",
         {&baseline, false},
         STATUS_MODIFIED,
         StatusReason::RecordedMissing},
        {"changed",
         CHKSTA_RECORDED,
         row,
         Md5(twin),
         ContentDigest::Of(twin),
         u"signed",
         {},
         STATUS_MODIFIED,
         StatusReason::Changed},
        {"forged row",
         CHKSTA_RECORDED,
         CStoredChecksum(Md5(twin)),
         Md5(twin),
         ContentDigest::Of(twin),
         u"signed",
         {&baseline, false},
         STATUS_MODIFIED,
         StatusReason::RowNotAsSigned},
        {"MD5 twin",
         CHKSTA_RECORDED,
         row,
         Md5(recorded),
         ContentDigest::Of(twin),
         u"signed",
         {&baseline, true},
         STATUS_MODIFIED,
         StatusReason::ContentNotAsSigned},
        {"other size",
         CHKSTA_RECORDED,
         row,
         Md5(recorded),
         ContentDigest{asRecorded.sha256, asRecorded.size + 1},
         u"signed",
         {&baseline, false},
         STATUS_MODIFIED,
         StatusReason::ContentNotAsSigned},
        {"bytes not made",
         CHKSTA_RECORDED,
         row,
         Md5(recorded),
         {},
         u"signed",
         {&baseline, false},
         STATUS_MODIFIED,
         StatusReason::ContentNotAsSigned},
        {"signed as missing",
         CHKSTA_RECORDED,
         row,
         Md5(recorded),
         asRecorded,
         u"gone",
         {&baseline, false},
         STATUS_MODIFIED,
         StatusReason::RowNotAsSigned},
        {"no record, warn",
         CHKSTA_RECORDED,
         row,
         Md5(recorded),
         asRecorded,
         u"planted",
         {&baseline, false},
         STATUS_UNSIGNED,
         StatusReason::NotSigned},
        {"no record, require",
         CHKSTA_RECORDED,
         row,
         Md5(recorded),
         asRecorded,
         u"planted",
         {&baseline, true},
         STATUS_MODIFIED,
         StatusReason::NotSigned},
        {"another case of the key",
         CHKSTA_RECORDED,
         row,
         Md5(recorded),
         asRecorded,
         u"Signed",
         {&baseline, true},
         STATUS_MODIFIED,
         StatusReason::NotSigned},
    };
    for (const auto &c : cases) {
        const Verdict verdict =
            JudgeFile(c.storedStatus, c.stored, c.computed, c.content, QStringView(c.key), c.view);
        EXPECT_EQ(verdict.status, c.status) << c.what;
        EXPECT_EQ(verdict.reason, c.reason) << c.what;
        // Holds in both directions: None has no text, and the other reasons tested must have one.
        EXPECT_EQ(ReasonText(verdict.reason).isEmpty(), c.reason == StatusReason::None) << c.what;
    }
}

} // namespace
