/*
 * Compares script files with their recorded versions, writes such versions back, and moves files
 * without a checksum row into quarantine and out again. The database row says which checksum
 * counts, the version store supplies the bytes, and the signed baseline, where there is one, has a
 * say before a recorded version is written back. Files are changed through a folder handle opened
 * step by step from the script root, not through the plain path. Changes to files are logged to
 * the database after they are made, so a false result can come after the file has already changed.
 */
#include "engine/RecordedVersion.h"

#include "checksum/ContentDigest.h"
#include "config/AtomicFile.h"
#include "config/CKADPath.h"
#include "config/DirectoryHandle.h"
#include "config/NativeFs.h"
#include "config/PathForms.h"
#include "config/ReadOnlyFile.h"
#include "db/CDBNpp.h"
#include "engine/CChecksumEngine.h"
#include "engine/Signatures.h"
#include "engine/VersionKeeping.h"
#include "signing/SignedBaseline.h"

#include <cerrno>

namespace {

// The whole file; false when it cannot be read to its end.
bool ReadWhole(const QString &file, QByteArray &bytes)
{
    CReadOnlyFile in;
    if (!in.Open(file)) {
        return false;
    }
    bytes.clear();
    // The buffer grows by 1 MiB per round and is trimmed to what arrived. A 2.5 MiB file takes
    // three reads, the last one short; a file of exactly 1 MiB needs a second read that returns 0
    // to show its end.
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

// A file that is not there counts as success, with `exists` false and `bytes` empty. False means
// it was there but could not be read, which includes one that vanishes between the two steps.
bool ReadFileNow(const QString &file, bool &exists, QByteArray &bytes)
{
    bytes.clear();
    exists = NativeFs::Stat(file).kind != NativeFs::Kind::None;
    return !exists || ReadWhole(file, bytes);
}

namespace {

// The installation's store settings; null, with the reason in `problem`, where it keeps none.
const CVersionSettings *StoreSettings(const CChecksumEngine &engine, QString &problem)
{
    // The pointer returned belongs to the engine's context, so callers use it and do not free it.
    // A problem noted in the settings is preferred to the general text.
    const CVersionSettings *settings = engine.Context().versions;
    if (settings == nullptr || settings->directory.isEmpty()) {
        problem = settings != nullptr && !settings->problem.isEmpty()
                      ? settings->problem
                      : QStringLiteral("Für diese Installation ist kein Fassungsspeicher "
                                       "eingerichtet.");
        return nullptr;
    }
    return settings;
}

} // namespace

bool OpenVersionStore(const CChecksumEngine &engine, CVersionStore &store, QString &problem)
{
    const CVersionSettings *settings = StoreSettings(engine, problem);
    if (settings == nullptr) {
        return false;
    }
    if (!store.Open(settings->directory, CVersionStore::Access::Read)) {
        // A store that was never created is reported as having no recorded version rather than as
        // an error. Callers tell the two apart by asking store.Missing() afterwards.
        problem = store.Missing() ? QString::fromLatin1(kNoRecordedVersion) : store.Error();
        return false;
    }
    return true;
}

// Goes from the row to the file to the store and stops at the first step that settles the answer.
// Returns that set no outcome leave the default of RecordedComparison, with the reason in
// `problem`.
RecordedComparison CompareWithRecorded(CChecksumEngine &engine, const QString &file)
{
    using Outcome = RecordedComparison::Outcome;
    RecordedComparison result;
    const QString key = engine.FileKey(file);
    CDBNpp *db = engine.Context().db;
    CChecksumRow row;
    // Without a database the result is made up as a failed read, so it ends in the read error
    // branch below, which allows for a null db.
    const CDbResult read = db != nullptr ? db->ReadChecksum(key, row) : CDbResult(-1);
    // No row at all and a row whose status is not CHKSTA_RECORDED are kept apart: the first gives
    // NoRow, the second NoVersion, because such a row has no recorded content to compare with.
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
    // Read before the store is opened, so `exists` and `current` are filled even when no recorded
    // version turns up.
    if (!ReadFileNow(file, result.exists, result.current)) {
        result.problem = QStringLiteral("Die Datei kann nicht gelesen werden.");
        return result;
    }
    result.checksum = row.checksum;
    CVersionStore store;
    if (!OpenVersionStore(engine, store, result.problem)) {
        if (store.Missing()) {
            result.outcome = Outcome::NoVersion;
        }
        return result;
    }
    // Finds the details of the version the row names, ignoring the case of the checksum. There is
    // no early exit, so of several matches the last one stays.
    for (const StoredVersion &version : store.Versions(key)) {
        if (version.checksum.compare(row.checksum, Qt::CaseInsensitive) == 0) {
            result.version = version;
        }
    }
    // The outcome rests on this read, not on the loop above: only content that was read and
    // matched its checksum gives Compared.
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

// Sets `ok` only when at least one version was found; an empty list comes back with a problem text
// instead.
KeptVersions ListKeptVersions(CChecksumEngine &engine, const QString &file)
{
    KeptVersions kept;
    CVersionStore store;
    if (!OpenVersionStore(engine, store, kept.problem)) {
        return kept;
    }
    const QString key = engine.FileKey(file);
    kept.versions = store.Versions(key);
    if (!store.Error().isEmpty()) {
        kept.problem = store.Error();
        return kept;
    }
    if (kept.versions.empty()) {
        kept.problem = QString::fromLatin1(kNoRecordedVersion);
        return kept;
    }
    CChecksumRow row;
    CDBNpp *db = engine.Context().db;
    // The recorded checksum is an extra that marks the current version. If the row cannot be read
    // or has another status, `recorded` stays unset and the list is still good.
    if (db != nullptr && db->ReadChecksum(key, row).Ok() && row.status == CHKSTA_RECORDED) {
        kept.recorded = row.checksum;
    }
    kept.ok = true;
    return kept;
}

// Takes the version by its own checksum, not the row's, so older versions can be read too.
// `content` is meant for use only when this returns true.
bool ReadKeptVersion(CChecksumEngine &engine, const QString &file, const StoredVersion &version,
                     QByteArray &content, QString &problem)
{
    CVersionStore store;
    if (!OpenVersionStore(engine, store, problem)) {
        return false;
    }
    switch (
        store.Content(engine.FileKey(file), version.checksum, engine.ChecksumKey(file), content)) {
    case CVersionStore::Read::Ok:
        return true;
    case CVersionStore::Read::Missing:
        problem = QStringLiteral("Diese Fassung ist nicht mehr gespeichert.");
        return false;
    case CVersionStore::Read::Mismatch:
        problem = QStringLiteral("Die gespeicherte Fassung ergibt nicht ihre Prüfsumme; sie wird "
                                 "nicht verwendet.");
        return false;
    case CVersionStore::Read::Failed:
        break;
    }
    problem = store.Error();
    return false;
}

namespace {

// The folder of `file`, opened from the script root down, never through a link (a folder
// swapped for one since the list was read leads nowhere); `make`: folders that are gone
// are made again. `name` becomes the file's own name.
CDirectoryHandle FolderBelowRoot(const CChecksumEngine &engine, const QString &file, bool make,
                                 QString &name, int &error)
{
    const QString root =
        engine.Context().path != nullptr ? engine.Context().path->GetScriptRoot() : QString();
    // The size test turns away the root itself, which has no file name below it. A missing root
    // and a path outside it end the same way, with ENOENT and a closed handle.
    if (root.isEmpty() || !PathForms::IsSameOrBelow(file, root) || file.size() <= root.size()) {
        error = ENOENT;
        return {};
    }
    // With root "/srv/s" and file "/srv/s/a/b.ksh", mid(7) gives "a/b.ksh": `name` becomes "b.ksh"
    // and the loop opens only "a".
    QStringList parts = file.mid(root.size() + 1).split(u'/');
    name = parts.takeLast();
    CDirectoryHandle folder = CDirectoryHandle::Open(root, &error);
    for (const QString &part : parts) {
        if (!folder.IsOpen()) {
            break;
        }
        CDirectoryHandle child = folder.OpenChild(part, &error);
        // Only a folder that is absent is made; any other error, such as one for a link in its
        // place, ends the walk. The new folder is opened by the same call as an existing one, so
        // it passes the same checks.
        if (!child.IsOpen() && make && error == ENOENT && folder.MakeChild(part, &error)) {
            child = folder.OpenChild(part, &error);
        }
        // A failed step leaves a closed handle here, which ends the loop and reaches the caller
        // with `error` set. Callers must therefore test IsOpen().
        folder = std::move(child);
    }
    return folder;
}

// The installation's store, opened to be written; false with the reason in `problem`.
bool OpenStoreToWrite(const CChecksumEngine &engine, CVersionStore &store, QString &problem)
{
    const CVersionSettings *settings = StoreSettings(engine, problem);
    if (settings == nullptr) {
        return false;
    }
    if (!store.Open(settings->directory, CVersionStore::Access::Write)) {
        problem = store.Error();
        return false;
    }
    return true;
}

QString LogProblem(CDBNpp *db)
{
    // A null db is allowed and leaves the reason empty.
    return QStringLiteral("Die Protokollzeile kann nicht geschrieben werden: %1")
        .arg(db != nullptr ? db->Diagnostics().Text() : QString());
}

// Why the recorded version may not be written back where signatures count, else "": its
// bytes must be the ones the newest signed record of its key names. A key no record names
// yet goes by its row where signatures are not required.
QString NotAsSigned(CChecksumEngine &engine, const QString &file, const QByteArray &recorded)
{
    // A baseline that cannot be read blocks the restore with its own reason; it is not treated
    // like having no signatures.
    if (!engine.ReadBaseline(true)) {
        return engine.SignatureFailure();
    }
    const std::shared_ptr<const CSignedBaseline> baseline = engine.Baseline();
    // No baseline after a successful read means there is nothing to hold the bytes against, so the
    // restore may go on.
    if (!baseline) {
        return {};
    }
    const CSignedBaseline::File *signedFile = baseline->Find(engine.FileKey(file));
    if (signedFile == nullptr) {
        return engine.Context().signatures->Required()
                   ? QStringLiteral("Kein signierter Datensatz nennt diese Datei; ihre "
                                    "aufgezeichnete Fassung wird nicht zurückgeschrieben.")
                   : QString();
    }
    // Hashes the bytes about to be written, not the file on disk. Status, SHA-256 and size must
    // all agree with the signed entry, so a record that names the file as missing does not allow a
    // restore either.
    const ContentDigest digest = ContentDigest::Of(recorded);
    if (signedFile->status != CHKSTA_RECORDED || digest.sha256 != signedFile->sha256 ||
        digest.size != signedFile->size) {
        return QStringLiteral("Die aufgezeichnete Fassung ist nicht die signierte; sie wird nicht "
                              "zurückgeschrieben.");
    }
    return {};
}

} // namespace

// `changed` tells the caller whether the file was replaced, apart from the result: false with
// `changed` true means the write took place but the check or the log line after it failed.
bool RestoreRecorded(CChecksumEngine &engine, const QString &user, const QString &file,
                     bool &changed, QString &problem)
{
    changed = false;
    const RecordedComparison compared = CompareWithRecorded(engine, file);
    if (compared.outcome != RecordedComparison::Outcome::Compared) {
        problem = compared.problem;
        return false;
    }
    // Comes before the test for equality, so a file that already equals an unsigned version is
    // refused too instead of being reported as restored.
    if (problem = NotAsSigned(engine, file, compared.recorded); !problem.isEmpty()) {
        return false;
    }
    if (compared.Same()) {
        return true;
    }
    int error = 0;
    QString name;
    const CDirectoryHandle folder = FolderBelowRoot(engine, file, true, name, error);
    CAtomicFile out;
    // The steps run left to right and stop at the first failure, so `error` holds the reason of
    // the step that failed.
    if (!folder.IsOpen() || !out.OpenIn(folder, name, &error) ||
        !out.Write(compared.recorded.constData(), compared.recorded.size(), &error) ||
        !out.Commit(QDateTime::currentMSecsSinceEpoch(), &error)) {
        problem = QStringLiteral("Die Datei kann nicht geschrieben werden: %1")
                      .arg(NativeFs::ErrorText(error));
        return false;
    }
    changed = true;
    // What the file holds now decides, not what was meant to be written.
    if (engine.FileChecksum(file).compare(compared.checksum, Qt::CaseInsensitive) != 0) {
        problem = QStringLiteral("Die Datei ergibt nach dem Schreiben nicht die aufgezeichnete "
                                 "Prüfsumme; eine andere Hand hat sie geändert.");
        return false;
    }
    CDBNpp *db = engine.Context().db;
    if (db == nullptr || !db->WriteLog(user, engine.FileKey(file), LOG_FILE_COPIED).Ok()) {
        problem = LogProblem(db);
        return false;
    }
    return true;
}

bool QuarantineFile(CChecksumEngine &engine, const QString &user, const QString &file,
                    QString &problem)
{
    const QString key = engine.FileKey(file);
    CDBNpp *db = engine.Context().db;
    CChecksumRow row;
    const CDbResult read = db != nullptr ? db->ReadChecksum(key, row) : CDbResult(-1);
    // Only a clear "no row" lets the file go on. A failed read or a null db is refused as well,
    // since the file might have a checksum after all.
    if (!read.NoData()) {
        problem = read.Ok() ? QStringLiteral("Für diese Datei ist eine Prüfsumme aufgezeichnet; in "
                                             "die Quarantäne kommen nur Dateien ohne.")
                            : QStringLiteral("Die Prüfsumme kann nicht gelesen werden: %1")
                                  .arg(db != nullptr ? db->Diagnostics().Text() : QString());
        return false;
    }
    CVersionStore store;
    if (!OpenStoreToWrite(engine, store, problem)) {
        return false;
    }
    // By handle: the file read is the file moved, not one put in its place meanwhile.
    QString name;
    int error = 0;
    // Folders are not made here: a file to be moved away must already have its folder.
    const CDirectoryHandle folder = FolderBelowRoot(engine, file, false, name, error);
    CReadOnlyFile in;
    if (!folder.IsOpen() || !in.OpenIn(folder, name)) {
        problem = QStringLiteral("Die Datei kann nicht gelesen werden.");
        return false;
    }
    // Size, permissions and identity come from the open handle, and the checks before the removal
    // compare against them.
    const NativeFs::Info opened = in.Info();
    QByteArray content;
    content.resize(static_cast<qsizetype>(opened.size));
    char more = 0;
    // Demands exactly the size seen at opening, then one read past it that must return 0. For a
    // size of 100, a file cut to 90 fails the first test and one grown to 101 fails the second.
    if (in.ReadFull(content.data(), content.size()) != content.size() ||
        in.ReadFull(&more, 1) != 0) {
        problem = QStringLiteral("Die Datei kann nicht gelesen werden.");
        return false;
    }
    std::int64_t id = 0;
    // The copy is stored before the file is removed, so a failure in between leaves the file in
    // two places rather than in none.
    if (!store.PutQuarantined({0, file, key, user, QDateTime::currentDateTimeUtc(),
                               static_cast<int>(opened.permissions), 0},
                              content, id)) {
        problem = store.Error();
        return false;
    }
    // Looks at the name once more: a link, another device or inode, or a new size or time means
    // the stored copy is no longer what lies there, and nothing is removed.
    const NativeFs::Info there = folder.ChildInfo(name);
    if (there.isLink || there.device != opened.device || there.inode != opened.inode ||
        there.size != opened.size || there.modifiedMs != opened.modifiedMs ||
        !folder.RemoveChild(name, false, &error)) {
        // The file stays where it is, so its copy is taken out of the store again. An `error` of 0
        // means the comparison stopped the move, not a system call.
        store.DropQuarantined(id);
        problem = QStringLiteral("Die Datei wurde nicht verschoben: %1")
                      .arg(error != 0 ? NativeFs::ErrorText(error)
                                      : QStringLiteral("sie wurde währenddessen geändert"));
        return false;
    }
    // db cannot be null here: without it the read above would not have given NoData. The file is
    // already moved, so false at this point concerns the log line alone.
    if (!db->WriteLog(user, key, LOG_FILE_MISSING).Ok()) {
        problem = LogProblem(db);
        return false;
    }
    return true;
}

bool ListQuarantined(const CChecksumEngine &engine, std::vector<QuarantinedFile> &files,
                     QString &problem)
{
    CVersionStore store;
    if (!OpenVersionStore(engine, store, problem)) {
        if (store.Missing()) {
            files.clear(); // nothing was ever kept, so nothing moved there
            return true;
        }
        return false;
    }
    files = store.Quarantined();
    // The list and the error are taken together: an empty error makes even an empty list a
    // success.
    problem = store.Error();
    return problem.isEmpty();
}

bool RestoreQuarantined(CChecksumEngine &engine, const QString &user, std::int64_t id,
                        QString &file, QString &problem)
{
    CVersionStore store;
    if (!OpenStoreToWrite(engine, store, problem)) {
        return false;
    }
    QuarantinedFile moved;
    QByteArray content;
    // Fills path, mode and content in one read; anything but Ok leaves the folder tree untouched.
    if (store.QuarantinedContent(id, moved, content) != CVersionStore::Read::Ok) {
        problem = store.Error().isEmpty()
                      ? QStringLiteral("Die Datei ist in der Quarantäne nicht (mehr) unversehrt "
                                       "vorhanden.")
                      : store.Error();
        return false;
    }
    // Set before the file is written, so the caller can name the path even when the restore fails
    // after this.
    file = moved.path;
    int error = 0;
    QString name;
    const CDirectoryHandle folder = FolderBelowRoot(engine, file, true, name, error);
    // Quarantine never replaces a file that now has the name. A folder that could not be opened
    // skips this test and is reported by the write step below.
    if (folder.IsOpen() && folder.ChildInfo(name).kind != NativeFs::Kind::None) {
        problem = QStringLiteral("An ihrer Stelle liegt jetzt eine andere Datei; sie wird nicht "
                                 "überschrieben.");
        return false;
    }
    CAtomicFile out;
    // `moved.mode` holds the permissions saved when the file was quarantined, so it comes back
    // with those.
    if (!folder.IsOpen() || !out.OpenIn(folder, name, &error, moved.mode) ||
        !out.Write(content.constData(), content.size(), &error) ||
        !out.Commit(QDateTime::currentMSecsSinceEpoch(), &error)) {
        problem = QStringLiteral("Die Datei kann nicht geschrieben werden: %1")
                      .arg(NativeFs::ErrorText(error));
        return false;
    }
    CDBNpp *db = engine.Context().db;
    if (db == nullptr || !db->WriteLog(user, engine.FileKey(file), LOG_FILE_COPIED).Ok()) {
        problem = LogProblem(db);
        return false;
    }
    // Dropped last: as long as writing or logging can still fail, the quarantined copy stays in
    // the store.
    if (!store.DropQuarantined(id)) {
        problem = store.Error();
        return false;
    }
    return true;
}
