#pragma once

#include "engine/RecordingRun.h"
#include "signing/ChainMarks.h"
#include "signing/Ed25519.h"
#include "signing/SignedRecord.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class CDBNpp;
class CSignatures;

// Signs what a recording committed, one record per commit, each chained to the signer's
// record before it and written in a unit of work of its own. A file whose rows were
// committed but whose record could not be written stays unsigned and is named: it reads
// "modifiziert" (or unsigned) until it is recorded again, never "Ok" on an unsigned row.
class CRecordSigner
{
public:
    CRecordSigner(CDBNpp &db, CSignatures &signatures, const CSigningKey &key, QString recorder,
                  QString unit, QString installation);

    void Committed(const std::vector<CommittedFile> &files);

    // Files committed but not signed.
    const QStringList &Unsigned() const { return m_unsigned; }
    // Why, the first time; "" when all is signed.
    const QString &Problem() const { return m_problem; }
    // Records written.
    int Records() const { return m_records; }

    static constexpr int kAttempts = 5;

private:
    // Where the signer's chain ends now; false with the problem said.
    bool ChainEnd(std::int64_t &sequence, RecordHash &hash);
    bool Write(const std::vector<SignedFileEntry> &entries);
    void Refuse(const std::vector<CommittedFile> &files, const QString &problem);

    CDBNpp &m_db;
    CSignatures &m_signatures;
    const CSigningKey &m_key;
    CPublicKey m_public;
    QString m_recorder;
    QString m_unit;
    QString m_installation;
    // The end of the chain this signer wrote last, to skip reading it again.
    std::optional<CChainMarks::Mark> m_written;
    QStringList m_unsigned;
    QString m_problem;
    int m_records = 0;
};
