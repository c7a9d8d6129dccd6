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

using Mentions = QHash<QString, std::vector<Mention>>;

// What the verified records of trusted signers say of `keys`; false when the table cannot be
// read.
bool ReadMentions(CDBNpp &db, const CTrustedKeys &trusted, const QSet<QString> &keys,
                  Mentions &mentions)
{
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
        return false;
    }
    endRecord();
    return true;
}

// The row of `candidates` by the mention's recorder nearest to it in time, within the
// window; rows.size() for none.
std::size_t NearestRow(const Mention &mention, const std::vector<std::size_t> &candidates,
                       const std::vector<CLogRow> &rows, qint64 &distance)
{
    std::size_t nearest = rows.size();
    distance = kSignedWithinMs + 1;
    for (const std::size_t r : candidates) {
        const qint64 d = qAbs(mention.timeMs - rows[r].time.toMSecsSinceEpoch());
        if (rows[r].user == mention.recorder && d < distance) {
            distance = d;
            nearest = r;
        }
    }
    return nearest;
}

} // namespace

void NameSigners(CDBNpp &db, const CTrustedKeys &trusted, std::vector<CLogRow> &rows)
{
    if (trusted.Empty() || rows.empty()) {
        return;
    }
    QSet<QString> keys;
    QHash<QString, std::vector<std::size_t>> rowsOfKey;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        keys.insert(rows[r].key);
        if (rows[r].time.isValid()) {
            rowsOfKey[rows[r].key].push_back(r);
        }
    }
    Mentions mentions;
    if (!ReadMentions(db, trusted, keys, mentions)) {
        return; // no table, no names: the history itself stays
    }
    // Each record names the one row of its key and user nearest to it in time: a recording
    // signed later never names an earlier one of the same file.
    std::vector<qint64> named(rows.size(), kSignedWithinMs + 1);
    for (auto it = mentions.cbegin(); it != mentions.cend(); ++it) {
        const std::vector<std::size_t> candidates = rowsOfKey.value(it.key());
        for (const Mention &mention : it.value()) {
            qint64 distance = 0;
            const std::size_t nearest = NearestRow(mention, candidates, rows, distance);
            if (nearest < rows.size() && distance < named[nearest]) {
                named[nearest] = distance;
                rows[nearest].signer = mention.signer;
            }
        }
    }
}
