#include "engine/SignedHistory.h"

#include "db/CDBNpp.h"
#include "signing/SignedRecord.h"
#include "signing/TrustedKeys.h"

#include <QHash>
#include <QSet>

#include <optional>

namespace {

// A trusted record's word about a key.
struct Mention
{
    QString recorder;
    qint64 timeMs = 0;
    QString signer;
};

} // namespace

void NameSigners(CDBNpp &db, const CTrustedKeys &trusted, std::vector<CLogRow> &rows)
{
    if (trusted.Empty() || rows.empty()) {
        return;
    }
    QSet<QString> keys;
    for (const CLogRow &row : rows) {
        keys.insert(row.key);
    }
    QHash<QString, std::vector<Mention>> mentions;
    std::optional<SignedRecord::CReader> reader;
    QStringList named; // the keys of the record being read that a row asks for
    QString record;
    const auto endRecord = [&] {
        QString problem;
        if (!reader || !reader->Finish(problem) ||
            trusted.Find(reader->Header().signer) == nullptr ||
            !SignedRecord::Verifies(reader->Header().signer, reader->BodyHash(),
                                    reader->Signature())) {
            return; // what does not verify names nobody
        }
        const SignedRecordHeader &header = reader->Header();
        for (const QString &key : named) {
            mentions[key].push_back(
                {header.recorder, header.timeMs, trusted.NameOf(header.signer)});
        }
    };
    const CDbResult read = db.ForEachSignaturePart(
        [&](QString &&signer, std::int64_t sequence, std::int64_t, QString &&text) {
            const QString id = signer + u' ' + QString::number(sequence);
            if (id != record) {
                endRecord();
                record = id;
                named.clear();
                reader.emplace([&](SignedFileEntry &&entry) {
                    if (keys.contains(entry.key)) {
                        named.append(entry.key);
                    }
                });
            }
            reader->Add(text);
        });
    if (!read.Ok()) {
        return; // no table, no names: the history itself stays
    }
    endRecord();
    for (CLogRow &row : rows) {
        const auto found = mentions.constFind(row.key);
        if (found == mentions.cend() || !row.time.isValid()) {
            continue;
        }
        const qint64 at = row.time.toMSecsSinceEpoch();
        for (const Mention &mention : *found) {
            if (mention.recorder == row.user && qAbs(mention.timeMs - at) <= kSignedWithinMs) {
                row.signer = mention.signer;
                break;
            }
        }
    }
}
