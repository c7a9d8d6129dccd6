/*
 * Turns a batch of committed files into one signed record and appends it to the signing key's
 * chain in the database. Committed builds the entries, and Write repeatedly asks ChainEnd where
 * the chain stops, signs a record for the next place and inserts it until one insert holds.
 * ChainEnd also decides whether the end may be built on, by checking the last record and comparing
 * it with the chain marks this machine keeps. Files left without a record collect in m_unsigned,
 * and the reason goes to m_problem.
 */
#include "engine/RecordSigner.h"

#include "checksum/FileChecksum.h"
#include "db/CDBNpp.h"
#include "engine/Signatures.h"

#include <QDateTime>

// The database, the signatures and the key are held by reference, so they must outlive the signer.
// The public key is taken once here and names the chain in every later query.
CRecordSigner::CRecordSigner(CDBNpp &db, CSignatures &signatures, const CSigningKey &key,
                             QString recorder, QString unit, QString installation)
    : m_db(db), m_signatures(signatures), m_key(key), m_public(key.PublicKey()),
      m_recorder(std::move(recorder)), m_unit(std::move(unit)),
      m_installation(std::move(installation))
{}

void CRecordSigner::Refuse(const std::vector<CommittedFile> &files, const QString &problem)
{
    if (m_problem.isEmpty()) {
        m_problem = problem;
    }
    // One record covers the whole batch, so when it fails every file of the batch is named, not
    // just one.
    for (const CommittedFile &file : files) {
        m_unsigned.append(file.file);
    }
}

bool CRecordSigner::ChainEnd(std::int64_t &sequence, RecordHash &hash)
{
    const QString signer = m_public.Hex();
    QStringList parts;
    // Passing the last sequence written here, or 0 before the first write, lets the query leave
    // out a record this signer already knows.
    const CDbResult read =
        m_db.SignatureChainEnd(signer, sequence, parts, m_written ? m_written->sequence : 0);
    if (!read.Ok()) {
        m_problem = SignatureTableProblem(read.Cause());
        return false;
    }
    // An empty chain ends at 0 with a value-initialised hash, so the first record gets sequence 1
    // and that hash as its predecessor.
    hash = {};
    if (sequence > 0) {
        if (m_written && m_written->sequence == sequence) {
            hash = m_written->hash;
        } else {
            // The record this one follows must be this key's own, whole and unaltered.
            SignedRecord::CReader reader([](SignedFileEntry &&) {});
            for (const QString &part : parts) {
                reader.Add(part);
            }
            QString problem;
            // Finish has to come first: header, body hash and signature are only looked at once
            // the record has been read whole. The signer and sequence checks keep a valid record
            // from another place or key from passing as the end.
            if (!reader.Finish(problem) || reader.Header().signer != m_public ||
                reader.Header().sequence != sequence ||
                !SignedRecord::Verifies(m_public, reader.BodyHash(), reader.Signature())) {
                m_problem = QStringLiteral("Der letzte signierte Datensatz (Nr. %1) dieses "
                                           "Schlüssels ist ungültig; an ihn wird nichts angehängt.")
                                .arg(sequence);
                return false;
            }
            hash = reader.BodyHash();
        }
    }
    // Never after a chain that is shorter than, or other than, what this machine saw.
    CChainMarks marks;
    QString problem;
    if (CChainMarks::FromFile(m_signatures.Setup().MarksPath(), marks, problem) !=
        CChainMarks::Load::Ok) {
        m_problem = problem;
        return false;
    }
    const std::optional<CChainMarks::Mark> mark = marks.Find(m_public);
    // With a mark at 12 and a table ending at 9, records 10 to 12 are gone and signing stops. A
    // mark lower than the table's end passes, since the chain may have grown elsewhere.
    if (mark && mark->sequence > sequence) {
        m_problem = QStringLiteral("Die Kette dieses Schlüssels endet bei Nr. %1, dieser Rechner "
                                   "kannte schon Nr. %2: die Tabelle wurde zurückgesetzt; an sie "
                                   "wird nichts angehängt.")
                        .arg(sequence)
                        .arg(mark->sequence);
        return false;
    }
    if (mark && mark->sequence == sequence && mark->hash != hash) {
        m_problem =
            QStringLiteral("Die Kette dieses Schlüssels ist bei Nr. %1 eine andere als die, "
                           "die dieser Rechner gesehen hat; an sie wird nichts angehängt.")
                .arg(sequence);
        return false;
    }
    return true;
}

bool CRecordSigner::Write(const std::vector<SignedFileEntry> &entries)
{
    // Each round reads the end afresh. If the chain ends at 7 and another writer takes 8 first,
    // the insert reports a duplicate, and the next round finds 8 and tries 9, up to kAttempts
    // times.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::int64_t sequence = 0;
        RecordHash previous{};
        if (!ChainEnd(sequence, previous)) {
            return false;
        }
        SignedRecordHeader header;
        header.signer = m_public;
        header.sequence = sequence + 1;
        header.previous = previous;
        header.timeMs = QDateTime::currentMSecsSinceEpoch();
        header.installation = m_installation;
        header.recorder = m_recorder;
        header.unit = m_unit;
        header.files = static_cast<std::int64_t>(entries.size());
        // The body carries sequence and previous hash, so a retry cannot reuse it and has to sign
        // anew.
        const QByteArray body = SignedRecord::Body(header, entries);
        const QStringList parts = SignedRecord::Parts(SignedRecord::Signed(body, m_key));
        if (!m_db.BeginWork().Ok()) {
            m_problem = SignatureTableProblem(m_db.Diagnostics().Text());
            return false;
        }
        bool duplicate = false;
        CDbResult written =
            m_db.InsertSignatureParts(m_public.Hex(), header.sequence, parts, duplicate);
        if (written.Ok()) {
            written = m_db.CommitWork();
        } else {
            m_db.RollbackWork();
        }
        m_db.EndWork();
        if (written.Ok()) {
            // Remembered only after the commit succeeded; the next ChainEnd takes the hash from
            // here instead of verifying the record again.
            const CChainMarks::Mark head{header.sequence, SignedRecord::Hash(body)};
            m_written = head;
            ++m_records;
            CChainMarks marks;
            QString problem;
            if (CChainMarks::FromFile(m_signatures.Setup().MarksPath(), marks, problem) ==
                    CChainMarks::Load::Ok &&
                marks.Advance(m_public, head)) {
                // The record is already committed, so the write counts as done whether or not the
                // mark can be saved.
                marks.Save(problem);
            }
            return true;
        }
        // Only a taken place is worth another round; other failures end the write at once.
        if (!duplicate) {
            m_problem = QStringLiteral("Der signierte Datensatz kann nicht geschrieben werden:\n") +
                        written.Cause();
            return false;
        }
        // Another recording with this key took the place: after it, then.
    }
    m_problem = QStringLiteral("Der signierte Datensatz fand %1-mal keinen freien Platz in der "
                               "Kette.")
                    .arg(kAttempts);
    return false;
}

void CRecordSigner::Committed(const std::vector<CommittedFile> &files)
{
    if (files.empty()) {
        return;
    }
    std::vector<SignedFileEntry> entries;
    entries.reserve(files.size());
    for (const CommittedFile &file : files) {
        SignedFileEntry entry;
        entry.key = file.key;
        if (file.missing) {
            // A missing file still gets an entry, but one without checksum or content. For the
            // others, the next condition fills entry.md5 as it tests, leaving only the content to
            // copy.
            entry.status = 2;
        } else if (!ChecksumBytes(file.checksum, entry.md5, false) || !file.content.Known()) {
            // Nothing a signature could vouch for: it stays unsigned.
            m_unsigned.append(file.file);
            continue;
        } else {
            entry.content = file.content;
        }
        entries.push_back(std::move(entry));
    }
    // A batch in which no file could be vouched for writes no record and uses up no sequence.
    if (!entries.empty() && !Write(entries)) {
        Refuse(files, m_problem);
    }
}
