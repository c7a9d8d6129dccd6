/*
 * Builds the baseline of signed files from the record parts in the database and keeps the
 * session's signing key. A load takes the marks from their file, feeds the table's parts to a
 * builder, lets it finish the baseline and then advances and saves the marks. Callers that accept
 * a cached baseline get the last one while the table's state string is unchanged. The mutex guards
 * the cache and the key but is not held during database or file work.
 */
#include "engine/Signatures.h"

#include "db/CDBNpp.h"
#include "signing/SignedRecord.h"

#include <algorithm>

QString SignatureTableProblem(const QString &diagnostics)
{
    return QStringLiteral("Die signierten Datensätze (%1) können nicht gelesen werden; ohne sie "
                          "ist keine Datei \"Ok\". Fehlt die Tabelle, legt ein Administrator sie "
                          "mit skriptablage-check --create-signature-table an.\n%2")
        .arg(CDBNpp::kSignatureTable, diagnostics);
}

void CSignatures::SetSetup(CSigningSetup setup)
{
    // Baseline() reads m_setup without this lock, so the setup must be in place before other
    // threads call it. The cached baseline rests on the old setup's trusted keys and marks, so it
    // goes too.
    std::lock_guard lock(m_mutex);
    m_setup = std::move(setup);
    m_cached.reset();
    m_cachedState.clear();
}

BaselineLoad CSignatures::Baseline(CDBNpp &db, bool fresh)
{
    BaselineLoad load;
    QString state;
    if (!fresh) {
        // The state is taken before the rows are read: if the table changes in between, the newer
        // baseline is kept under the older state, and the next probe misses and reads again.
        if (const CDbResult probed = db.SignatureTableState(state); !probed.Ok()) {
            load.failure = SignatureTableProblem(probed.Cause());
            return load;
        }
        std::lock_guard lock(m_mutex);
        if (m_cached && state == m_cachedState) {
            load.ok = true;
            load.baseline = m_cached;
            return load;
        }
    }
    CChainMarks marks;
    QString problem;
    if (CChainMarks::FromFile(m_setup.MarksPath(), marks, problem) != CChainMarks::Load::Ok) {
        load.failure = problem;
        return load;
    }
    CSignedBaselineBuilder builder(m_setup.Trusted(), marks);
    const CDbResult read = db.ForEachSignaturePart(
        [&](QString &&signer, std::int64_t sequence, std::int64_t part, QString &&text) {
            builder.Add({std::move(signer), sequence, part, std::move(text)});
        });
    if (!read.Ok()) {
        load.failure = SignatureTableProblem(read.Cause());
        return load;
    }
    auto baseline = std::make_shared<CSignedBaseline>();
    std::map<CPublicKey, CChainMarks::Mark> heads;
    if (!builder.Finish(*baseline, heads, load.failure)) {
        return load;
    }
    load.notices = baseline->Notices();
    bool moved = false;
    for (const auto &[signer, head] : heads) {
        // Advance stands first so that it runs for every signer; after `moved ||` it would be
        // skipped once one mark had moved.
        moved = marks.Advance(signer, head) || moved;
    }
    if (moved && !marks.Save(problem)) {
        load.notices.append(QStringLiteral("Der Stand der signierten Ketten kann nicht "
                                           "festgehalten werden; ein Zurücksetzen der Tabelle "
                                           "fällt so nicht auf: %1")
                                .arg(problem));
    }
    load.ok = true;
    load.baseline = std::move(baseline);
    if (!fresh) {
        std::lock_guard lock(m_mutex);
        m_cached = load.baseline;
        m_cachedState = state;
    }
    return load;
}

void CSignatures::SetSigningKey(std::shared_ptr<const CSigningKey> key)
{
    std::lock_guard lock(m_mutex);
    m_key = std::move(key);
}

std::shared_ptr<const CSigningKey> CSignatures::SigningKey() const
{
    std::lock_guard lock(m_mutex);
    // The returned copy shares ownership, so a caller's key stays alive when SetSigningKey
    // replaces it.
    return m_key;
}

QStringList CSignatures::KeysOf(CDBNpp &db, const std::vector<CSignedBaseline::KeyDigest> &digests)
{
    QStringList keys;
    std::vector<CSignedBaseline::KeyDigest> wanted = digests;
    std::sort(wanted.begin(), wanted.end());
    std::optional<SignedRecord::CReader> reader;
    const auto take = [&](SignedFileEntry &&entry) {
        const CSignedBaseline::KeyDigest digest = CSignedBaseline::DigestOfKey(entry.key);
        const auto found = std::lower_bound(wanted.begin(), wanted.end(), digest);
        if (found != wanted.end() && *found == digest) {
            keys.append(entry.key);
            // Erasing keeps the order that lower_bound needs and stops a later record with the
            // same key from naming it twice.
            wanted.erase(found);
        }
    };
    QString record;
    db.ForEachSignaturePart(
        [&](QString &&signer, std::int64_t sequence, std::int64_t, QString &&text) {
            const QString id = signer + u' ' + QString::number(sequence);
            // A new signer or sequence starts a new reader, so the parts of one record must arrive
            // together: parts 0 and 1 of sequence 7 share a reader, and sequence 8 gets its own.
            if (id != record) {
                record = id;
                reader.emplace(take);
            }
            reader->Add(text);
        });
    return keys;
}
