/*
 * Turns the stored parts of signed records into one list with the newest entry per key, and
 * refuses the whole list if a trusted signer's chain is broken. Add() feeds parts to a reader and
 * notices when a record or signer changes; EndRecord() then checks the signature and the link to
 * the record before, and EndSigner() compares the chain's end with the marks. Finish() closes the
 * last record and signer, looks for signers that vanished, and hands over the result. The first
 * failure is kept in `m_failure` and stops further checking. Find() works on the finished, sorted
 * list.
 */
#include "signing/SignedBaseline.h"

#include "signing/TrustedKeys.h"

#include <algorithm>
#include <cstring>

CSignedBaseline::KeyDigest CSignedBaseline::DigestOfKey(QStringView key)
{
    // The key's UTF-16 units as they are: two keys that differ in any unit differ here.
    const std::span<const char> bytes(reinterpret_cast<const char *>(key.utf16()),
                                      static_cast<std::size_t>(key.size()) * 2);
    const ContentDigest digest = ContentDigest::Of(bytes);
    KeyDigest out{};
    // Keeps the first 12 of the 32 hash bytes. The units are hashed in the machine's byte order,
    // so digests are comparable only between machines that share it.
    std::copy_n(digest.sha256.begin(), out.size(), out.begin());
    return out;
}

// Needs `m_files` sorted by key with one entry each, which the last Compact() in Finish()
// provides. The pointer leads into the baseline and is good only as long as that lives unchanged.
const CSignedBaseline::File *CSignedBaseline::Find(QStringView key, std::size_t *index) const
{
    const KeyDigest digest = DigestOfKey(key);
    const auto found =
        std::lower_bound(m_files.cbegin(), m_files.cend(), digest,
                         [](const File &f, const KeyDigest &k) { return f.key < k; });
    // lower_bound gives the first entry not less than the digest, which may be another key's:
    // among 10 and 30, a search for 20 lands on 30.
    if (found == m_files.cend() || found->key != digest) {
        return nullptr;
    }
    // On a miss `index` is left as it was.
    if (index != nullptr) {
        *index = static_cast<std::size_t>(found - m_files.cbegin());
    }
    return &*found;
}

bool CSignedBaseline::Newer(const File &a, const File &b) const
{
    // Both record numbers must already have their place in `m_records`.
    const Record &ra = m_records[a.record];
    const Record &rb = m_records[b.record];
    // One signer's own order is its chain; between signers, the time they signed.
    if (ra.signer == rb.signer) {
        return ra.sequence > rb.sequence;
    }
    if (ra.timeMs != rb.timeMs) {
        return ra.timeMs > rb.timeMs;
    }
    // With equal times the greater key wins, so the outcome does not depend on the order in which
    // the signers were read.
    return rb.signer < ra.signer;
}

// Only references are kept: the trusted keys and the marks must outlive the builder.
CSignedBaselineBuilder::CSignedBaselineBuilder(const CTrustedKeys &trusted,
                                               const CChainMarks &marks)
    : m_trusted(trusted), m_marks(marks)
{}

QString CSignedBaselineBuilder::Name(const CPublicKey &key) const
{
    return QStringLiteral("%1 (%2)").arg(m_trusted.NameOf(key), key.Hex().left(16));
}

void CSignedBaselineBuilder::Fail(const QString &failure)
{
    // Later failures are often just consequences of the first, so only the first is reported.
    if (m_failure.isEmpty()) {
        m_failure = failure;
    }
}

// Parts must come grouped by signer and in rising order. With A1, B1, A2 the chain of A starts
// afresh at A2, and since 2 is not 0 + 1 it is reported as a gap.
void CSignedBaselineBuilder::Add(SignaturePart &&part)
{
    if (!m_failure.isEmpty()) {
        return;
    }
    if (!m_reading || part.signer != m_signerText || part.sequence != m_sequence) {
        // Must run before the fields below are overwritten, as it still needs the old record's
        // signer and number. EndSigner() comes after it because the last record has to count for
        // the chain's end.
        EndRecord();
        if (!m_signer || part.signer != m_signerText) {
            EndSigner();
        }
        m_reading = true;
        m_signerText = part.signer;
        m_sequence = part.sequence;
        m_nextPart = 0;
        const std::optional<CPublicKey> key = CPublicKey::FromHex(part.signer);
        m_trustedSigner = key && m_trusted.Find(*key) != nullptr;
        if (!m_trustedSigner) {
            // Reached once per record, on its first part, so these are counts of records, not
            // parts. Text that is no key at all counts as unknown.
            ++(key && m_trusted.IsRevoked(*key) ? m_revoked : m_ignored)[part.signer];
            m_reader.reset();
            return;
        }
        // EndSigner() has cleared `m_signer` when the signer changed; a further record of the same
        // signer keeps its chain state.
        if (!m_signer || *m_signer != *key) {
            m_signer = key;
            m_lastSequence = 0;
            m_lastHash = {};
            m_markedHash.reset();
        }
        // The reader calls this for the entries of the record, before its signature has been
        // checked. It captures `this`, so the builder must stay in place while the reader lives.
        m_reader.emplace([this](SignedFileEntry &&entry) {
            CSignedBaseline::File file;
            file.key = CSignedBaseline::DigestOfKey(entry.key);
            std::copy_n(entry.md5.begin(), file.md5.size(), file.md5.begin());
            file.sha256 = entry.content.sha256;
            file.size = entry.content.size;
            file.status = static_cast<std::uint8_t>(entry.status);
            // The place this record will get when EndRecord() appends it: with two records
            // accepted so far, its files carry 2.
            file.record = static_cast<std::uint32_t>(m_baseline.m_records.size());
            // Straight in: a record that does not verify fails the whole baseline.
            m_baseline.m_files.push_back(file);
        });
    }
    // The later parts of a record left aside end here; there is no reader for them.
    if (!m_trustedSigner) {
        return;
    }
    // Parts 0, 1, 3 fail at 3 with part 2 named as missing. A repeated part fails as well, since
    // its number is no longer the expected one.
    if (part.part != m_nextPart) {
        Fail(QStringLiteral("Der signierte Datensatz Nr. %1 von %2 ist unvollständig: Teil %3 "
                            "fehlt.")
                 .arg(m_sequence)
                 .arg(Name(*m_signer))
                 .arg(m_nextPart));
        return;
    }
    ++m_nextPart;
    m_reader->Add(part.text);
}

void CSignedBaselineBuilder::EndRecord()
{
    if (!m_reading) {
        return;
    }
    // Cleared before any check, so a second call for the same record does nothing.
    m_reading = false;
    if (!m_trustedSigner || !m_failure.isEmpty()) {
        return;
    }
    const QString record = QStringLiteral("Der signierte Datensatz Nr. %1 von %2")
                               .arg(m_sequence)
                               .arg(Name(*m_signer));
    QString problem;
    if (!m_reader->Finish(problem)) {
        Fail(QStringLiteral("%1 ist nicht lesbar: %2.").arg(record, problem));
        return;
    }
    const SignedRecordHeader &header = m_reader->Header();
    // The signer and number in the table's columns are not themselves signed; they must agree with
    // the signed header, or a record could be passed off under another place.
    if (header.signer != *m_signer || header.sequence != m_sequence) {
        Fail(QStringLiteral("%1 nennt einen anderen Signierer oder eine andere Nummer.")
                 .arg(record));
        return;
    }
    const RecordHash hash = m_reader->BodyHash();
    if (!SignedRecord::Verifies(*m_signer, hash, m_reader->Signature())) {
        Fail(QStringLiteral("%1 trägt keine gültige Signatur: er wurde verändert.").arg(record));
        return;
    }
    // The chain: every record follows the one before, none left out.
    if (m_sequence != m_lastSequence + 1) {
        Fail(QStringLiteral("Die Kette von %1 hat eine Lücke: auf Nr. %2 folgt Nr. %3; "
                            "Datensätze wurden entfernt.")
                 .arg(Name(*m_signer))
                 .arg(m_lastSequence)
                 .arg(m_sequence));
        return;
    }
    // The numbers alone would not show a record exchanged for another with the same number; the
    // hash of the one before does. For a signer's first record the expected value is the default
    // hash.
    if (header.previous != m_lastHash) {
        Fail(QStringLiteral("%1 folgt nicht auf Nr. %2: die Kette wurde verändert.")
                 .arg(record)
                 .arg(m_lastSequence));
        return;
    }
    // The chain moves on only after every check has passed.
    m_lastSequence = m_sequence;
    m_lastHash = hash;
    // `m_lastHash` will be overwritten by later records, so the hash at the marked place is kept
    // aside: with a mark at 5 and a chain up to 8, EndSigner() still needs number 5.
    if (const std::optional<CChainMarks::Mark> mark = m_marks.Find(*m_signer);
        mark && mark->sequence == m_sequence) {
        m_markedHash = hash;
    }
    // Its files came in already, numbered with this record's place.
    m_baseline.m_records.push_back({header.signer, header.sequence, header.timeMs, header.recorder,
                                    header.unit, header.installation});
    // Bounds the growth by superseded entries without sorting after each record. The first
    // compaction comes above 4096 files; if 3000 remain, the next comes above 10096. It must
    // follow the append to `m_records`, because Newer() looks the new record up there.
    if (m_baseline.m_files.size() > 2 * m_compactedSize + 4096) {
        Compact();
    }
}

void CSignedBaselineBuilder::EndSigner()
{
    if (!m_signer || !m_failure.isEmpty()) {
        return;
    }
    const std::optional<CChainMarks::Mark> mark = m_marks.Find(*m_signer);
    // A mark at 7 with a chain ending at 5 means that records this machine knew are gone. A chain
    // longer than the mark is normal growth.
    if (mark && mark->sequence > m_lastSequence) {
        Fail(QStringLiteral("Die Kette von %1 endet bei Nr. %2, dieser Rechner kannte schon Nr. "
                            "%3: Datensätze wurden entfernt oder die Tabelle auf einen älteren "
                            "Stand gesetzt.")
                 .arg(Name(*m_signer))
                 .arg(m_lastSequence)
                 .arg(mark->sequence));
        return;
    }
    // An empty `m_markedHash` also compares unequal, so a mark whose place was never met fails
    // too.
    if (mark && m_markedHash != mark->hash) {
        Fail(QStringLiteral(
                 "Die Kette von %1 ist bei Nr. %2 eine andere als die, die dieser Rechner "
                 "gesehen hat: sie wurde ersetzt.")
                 .arg(Name(*m_signer))
                 .arg(mark->sequence));
        return;
    }
    if (m_lastSequence > 0) {
        m_heads[*m_signer] = {m_lastSequence, m_lastHash};
    }
    // The next trusted signer starts from zero, and another call returns at once.
    m_signer.reset();
}

void CSignedBaselineBuilder::Compact()
{
    using File = CSignedBaseline::File;
    CSignedBaseline::FileList &files = m_baseline.m_files;
    // Newest first within a key, then one per key.
    std::sort(files.begin(), files.end(), [this](const File &a, const File &b) {
        if (a.key != b.key) {
            return a.key < b.key;
        }
        return m_baseline.Newer(a, b);
    });
    // unique keeps the first of each run of equal keys, which the sort made the newest. Dropping
    // older entries midway loses nothing, since a later record has only to be compared with the
    // newest so far.
    files.erase(std::unique(files.begin(), files.end(),
                            [](const File &a, const File &b) { return a.key == b.key; }),
                files.end());
    files.shrink_to_fit();
    // `m_records` is not shortened, so the record numbers in the remaining files stay valid.
    m_compactedSize = files.size();
}

// Meant to be called once, after the last Add(): on success the collected baseline and heads are
// moved out of the builder.
bool CSignedBaselineBuilder::Finish(CSignedBaseline &baseline,
                                    std::map<CPublicKey, CChainMarks::Mark> &heads,
                                    QString &failure)
{
    // No further part arrives to close the last record and its signer, so it is done here, in the
    // same order as in Add().
    EndRecord();
    EndSigner();
    // A trusted signer this machine saw before whose records are all gone.
    for (const CTrustedKeys::Key &key : m_trusted.Trusted()) {
        const std::optional<CChainMarks::Mark> mark = m_marks.Find(key.key);
        // EndSigner() runs only for signers that have rows, so one without any is found here by
        // its mark. After an earlier failure heads may be missing for other reasons, but Fail()
        // then keeps the first message.
        if (mark && m_heads.find(key.key) == m_heads.end()) {
            Fail(QStringLiteral(
                     "Von %1 ist kein signierter Datensatz mehr da, dieser Rechner kannte "
                     "schon Nr. %2: Datensätze wurden entfernt.")
                     .arg(Name(key.key))
                     .arg(mark->sequence));
        }
    }
    failure = m_failure;
    // On failure `baseline` and `heads` stay as the caller passed them, so no partly checked
    // entries get out.
    if (!m_failure.isEmpty()) {
        return false;
    }
    // Needed even for a small list that never reached the threshold: it brings the order that
    // Find() searches by and removes the remaining older entries.
    Compact();
    for (const auto &[signer, records] : m_ignored) {
        m_baseline.m_notices.append(
            QStringLiteral("%1 signierte Datensätze eines unbekannten Schlüssels (%2) werden nicht "
                           "beachtet.")
                .arg(records)
                .arg(signer.left(16)));
    }
    for (const auto &[signer, records] : m_revoked) {
        m_baseline.m_notices.append(
            QStringLiteral(
                "%1 signierte Datensätze eines widerrufenen Schlüssels (%2) werden nicht "
                "beachtet.")
                .arg(records)
                .arg(signer.left(16)));
    }
    baseline = std::move(m_baseline);
    heads = std::move(m_heads);
    return true;
}
