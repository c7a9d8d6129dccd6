#include "engine/RecordedVersion.h"

#include "config/NativeFs.h"
#include "config/ReadOnlyFile.h"
#include "db/CDBNpp.h"
#include "engine/CChecksumEngine.h"
#include "engine/VersionKeeping.h"

namespace {

// The whole file; false when it cannot be read to its end.
bool ReadWhole(const QString &file, QByteArray &bytes)
{
    CReadOnlyFile in;
    if (!in.Open(file)) {
        return false;
    }
    bytes.clear();
    constexpr std::int64_t kChunk = std::int64_t{1} << 20;
    for (;;) {
        const qsizetype at = bytes.size();
        bytes.resize(at + kChunk);
        const std::int64_t n = in.ReadFull(bytes.data() + at, kChunk);
        if (n < 0) {
            return false;
        }
        bytes.resize(at + static_cast<qsizetype>(n));
        if (n < kChunk) {
            return true;
        }
    }
}

} // namespace

bool OpenVersionStore(const CChecksumEngine &engine, CVersionStore &store, QString &problem)
{
    const CVersionSettings *settings = engine.Context().versions;
    if (settings == nullptr || settings->directory.isEmpty()) {
        problem = settings != nullptr && !settings->problem.isEmpty()
                      ? settings->problem
                      : QStringLiteral("Für diese Installation ist kein Fassungsspeicher "
                                       "eingerichtet.");
        return false;
    }
    if (!store.Open(settings->directory, CVersionStore::Access::Read)) {
        problem = store.Missing() ? QString::fromLatin1(kNoRecordedVersion) : store.Error();
        return false;
    }
    return true;
}

RecordedComparison CompareWithRecorded(CChecksumEngine &engine, const QString &file)
{
    using Outcome = RecordedComparison::Outcome;
    RecordedComparison result;
    const QString key = engine.FileKey(file);
    CDBNpp *db = engine.Context().db;
    CChecksumRow row;
    const CDbResult read = db != nullptr ? db->ReadChecksum(key, row) : CDbResult(-1);
    if (read.NoData() || (read.Ok() && row.status != CHKSTA_RECORDED)) {
        result.outcome = read.NoData() ? Outcome::NoRow : Outcome::NoVersion;
        result.problem = read.NoData()
                             ? QStringLiteral("Für diese Datei ist keine Prüfsumme aufgezeichnet.")
                             : QString::fromLatin1(kNoRecordedVersion);
        return result;
    }
    if (!read.Ok()) {
        result.problem = QStringLiteral("Die Prüfsumme kann nicht gelesen werden: %1")
                             .arg(db != nullptr ? db->Diagnostics().Text() : QString());
        return result;
    }
    const NativeFs::Info info = NativeFs::Stat(file);
    result.exists = info.kind != NativeFs::Kind::None;
    if (result.exists && !ReadWhole(file, result.current)) {
        result.problem = QStringLiteral("Die Datei kann nicht gelesen werden.");
        return result;
    }
    CVersionStore store;
    if (!OpenVersionStore(engine, store, result.problem)) {
        if (store.Missing()) {
            result.outcome = Outcome::NoVersion;
        }
        return result;
    }
    for (const StoredVersion &version : store.Versions(key)) {
        if (version.checksum.compare(row.checksum, Qt::CaseInsensitive) == 0) {
            result.version = version;
        }
    }
    switch (store.Content(key, row.checksum, engine.ChecksumKey(file), result.recorded)) {
    case CVersionStore::Read::Ok:
        result.outcome = Outcome::Compared;
        break;
    case CVersionStore::Read::Missing:
        result.outcome = Outcome::NoVersion;
        result.problem = QString::fromLatin1(kNoRecordedVersion);
        break;
    case CVersionStore::Read::Mismatch:
        result.outcome = Outcome::Mismatch;
        result.problem = QStringLiteral("Die gespeicherte Fassung ergibt nicht die aufgezeichnete "
                                        "Prüfsumme; sie wird nicht verwendet.");
        break;
    case CVersionStore::Read::Failed:
        result.problem = store.Error();
        break;
    }
    return result;
}
