/*
 * Compares the files of an installation with the checksums stored for them in a database and,
 * where signatures are in use, with a baseline of signed records. Single directories go through
 * EvaluateNames and a whole tree through BuildErrorList; CreateChecksums, SignExisting and
 * AdoptVersions record, sign and take over versions. These paths hash files in batches, on several
 * threads if allowed, and handle the results in list order, filling m_lastRun or m_warnings as
 * they go. A verdict rests on m_baseline, so the signed records have to be read before files are
 * judged.
 */
#include "engine/CChecksumEngine.h"

#include "checksum/CollectFiles.h"
#include "checksum/FileChecksum.h"
#include "checksum/GuardedFileRule.h"
#include "checksum/Md5.h"
#include "checksum/TreeWalk.h"
#include "config/CKADPath.h"
#include "config/CodePage.h"
#include "config/NativeFs.h"
#include "config/PathForms.h"
#include "config/Settings.h"
#include "db/CDBNpp.h"
#include "engine/ConnectionPool.h"
#include "engine/KeyTwins.h"
#include "engine/ParallelHash.h"
#include "engine/RecordSigner.h"
#include "engine/RecordingRun.h"
#include "engine/RowLookup.h"
#include "engine/Signatures.h"
#include "engine/VersionKeeping.h"

#include <QDateTime>
#include <QLocale>
#include <QSysInfo>

#include <algorithm>
#include <array>
#include <cerrno>
#include <deque>
#include <functional>
#include <future>
#include <optional>
#include <utility>

// The part of a key before the paths the error list shows.
static constexpr QStringView kWebKey = u"htdocs\\morvelane\\";
// 17 characters, as each escaped backslash counts once.
static constexpr qsizetype kWebLength = kWebKey.size();

// The name the error list gives a key whose file is not on disk.
static QString NameOfKey(const QString &key)
{
    // The prefix is cut by length and not compared: "htdocs\morvelane\morvelane_php\a.php" becomes
    // "morvelane_php\a.php". A key of 17 characters or fewer leaves an empty name.
    return key.mid(kWebLength);
}

QString Counted(qint64 n, const QString &one, const QString &many)
{
    // German digit grouping turns 1234 into "1.234". Only exactly 1 takes the singular, so 0 takes
    // the plural.
    return QLocale(QLocale::German).toString(n) + u' ' + (n == 1 ? one : many);
}

QString StatusText(int status)
{
    switch (status) {
    case STATUS_NONE:
        return {};
    case STATUS_OK:
        return QStringLiteral("Ok");
    case STATUS_NO_CHECKSUM:
        return QStringLiteral("Prüfsumme fehlt");
    case STATUS_FILE_MISSING:
        return QStringLiteral("Datei fehlt");
    case STATUS_UNKNOWN:
        return QStringLiteral("Status unbekannt");
    case STATUS_UNSIGNED:
        return QStringLiteral("nicht signiert");
    // A status without a case of its own also reads "modifiziert", so a new status needs a case
    // here to show anything else.
    default:
        return QStringLiteral("modifiziert");
    }
}

// A null code page falls back to Windows-1252, so the methods below can dereference m_pCodePage
// without a test. db and path are taken as they are and may be null.
CChecksumEngine::CChecksumEngine(const CEngineContext &context)
    : m_context(context), m_pDB(context.db), m_pPath(context.path),
      m_pCodePage(context.codePage != nullptr ? context.codePage : &CCodePage::Windows1252())
{}

QString CChecksumEngine::InstallPath() const
{
    return m_pPath != nullptr ? m_pPath->GetPath(CKADPath::PATH_INSTALL) : QString();
}

std::int64_t CChecksumEngine::HashBatchSize() const
{
    // One thread hashes one file after the other, in order, each read just before its
    // row is written.
    return m_nThreads == 1 ? 1 : kHashBatch;
}

// Returns n results, one for each index from first to first + n - 1. An empty path from pathOf
// leaves a file out, and its slot stays a default HashedFile. owners leads each source back to its
// slot: with first 64, n 3 and the middle path empty, owners is {0, 2} and indexOf is {64, 66}.
std::vector<HashedFile>
CChecksumEngine::HashBatch(std::int64_t first, std::int64_t n,
                           const std::function<QString(std::int64_t)> &pathOf,
                           CVersionKeeping *versions, bool withContent) const
{
    std::vector<ChecksumSource> sources;
    std::vector<std::size_t> owners;
    std::vector<std::int64_t> indexOf;
    for (std::int64_t k = 0; k < n; ++k) {
        QString path = pathOf(first + k);
        if (!path.isEmpty()) {
            sources.push_back({std::move(path), false, {}});
            owners.push_back(static_cast<std::size_t>(k));
            indexOf.push_back(first + k);
        }
    }
    std::vector<HashedFile> hashed(static_cast<std::size_t>(n));
    std::optional<CVersionKeeping::CBatch> keeper;
    if (versions != nullptr) {
        // The keeper is told positions in the whole run, not in the batch, because AcceptOnly,
        // Offer and Written count files the same way.
        keeper.emplace(*versions, std::move(indexOf));
    }
    std::vector<HashedFile> computed =
        ::HashFiles(sources, InstallPath(), *m_pCodePage, keeper ? &*keeper : nullptr, withContent,
                    m_context.maxFileSize);
    for (std::size_t p = 0; p < owners.size(); ++p) {
        hashed[owners[p]] = std::move(computed[p]);
    }
    return hashed;
}

QString CChecksumEngine::FileChecksum(const QString &fullNativePath) const
{
    return ::FileChecksum(fullNativePath, InstallPath(), *m_pCodePage);
}

QByteArray CChecksumEngine::ChecksumKey(const QString &fullNativePath) const
{
    return ChecksumKeyBytes(fullNativePath, InstallPath(), *m_pCodePage);
}

void CChecksumEngine::CollectFiles(const QString &directory, QStringList &files) const
{
    ::CollectFiles(directory, files);
}

// Lower case makes the key independent of how ASCII letters are written on disk. Code that
// compares a stored key with the result has to lower it first, as FindMissingFiles does.
QString CChecksumEngine::FileKey(const QString &fullNativePath) const
{
    return PathForms::AsciiLower(
        PathForms::RelativeProductPath(fullNativePath, InstallPath(), *m_pCodePage));
}

bool CChecksumEngine::HasOwnKey(const QString &fullNativePath) const
{
    // Cuts the install path and the separator after it by length, so the file must lie below that
    // path. With "/srv/app", 8 characters long, "/srv/app/htdocs/a.php" is cut at 9 and leaves
    // "htdocs/a.php".
    return PathForms::HasProductForm(QStringView(fullNativePath).mid(InstallPath().size() + 1));
}

QString CChecksumEngine::ScriptRoot() const
{
    return m_pPath != nullptr ? m_pPath->GetScriptRoot() : QString();
}

QString CChecksumEngine::WebPath() const
{
    return m_pPath != nullptr ? m_pPath->GetPath(CKADPath::PATH_WEB) : QString();
}

void CChecksumEngine::Progress(std::int64_t done, std::int64_t total) const
{
    if (m_progress) {
        m_progress(done, total);
    }
}

bool CChecksumEngine::SignaturesCount() const
{
    return m_context.signatures != nullptr && m_context.signatures->Active();
}

// The view points into m_baseline without owning it, so it must not be kept across a ReadBaseline.
// Where signatures count but their records could not be read, its pointer is null; Judge deals
// with that case.
SignedView CChecksumEngine::View() const
{
    if (!SignaturesCount()) {
        return {};
    }
    return {m_baseline.get(), m_context.signatures->Required()};
}

// Old results are cleared first, so a failure never leaves an earlier baseline in use. True with a
// null m_baseline means that signatures do not count here. False means that they do and could not
// be read, with the reason in m_strSignatureFailure.
bool CChecksumEngine::ReadBaseline(bool fresh)
{
    m_strSignatureFailure.clear();
    m_signatureNotices.clear();
    m_baseline.reset();
    if (!SignaturesCount()) {
        return true;
    }
    if (m_pDB == nullptr) {
        m_strSignatureFailure = QStringLiteral("Keine Datenbankverbindung");
        return false;
    }
    BaselineLoad load = m_context.signatures->Baseline(*m_pDB, fresh);
    m_signatureNotices = std::move(load.notices);
    if (!load.ok) {
        m_strSignatureFailure = std::move(load.failure);
        return false;
    }
    m_baseline = std::move(load.baseline);
    return true;
}

// The order of the tests decides. A file too large or changed while it was read is modified before
// anything is compared. A modified verdict from JudgeFile stands even when the signed records are
// unreadable, while a milder one then becomes STATUS_UNKNOWN, so "Ok" is not given without them.
Verdict CChecksumEngine::Judge(int storedStatus, const CStoredChecksum &stored,
                               const HashedFile &computed, const QString &key) const
{
    // Bytes that were not read, or that are not the file as it is, stand for nothing.
    switch (computed.note) {
    case HashedFile::Note::TooLarge:
        return {STATUS_MODIFIED, StatusReason::TooLarge};
    case HashedFile::Note::ChangedDuringRead:
        return {STATUS_MODIFIED, StatusReason::ChangedDuringRead};
    case HashedFile::Note::None:
        break;
    }
    // A stored checksum counts only as exactly 32 hex digits, in either letter case.
    const Verdict verdict =
        JudgeFile(storedStatus, stored, computed.checksums, computed.content, key, View());
    if (SignaturesCount() && m_baseline == nullptr && verdict.status != STATUS_MODIFIED) {
        // The signed records could not be read: nothing rests on them.
        return {STATUS_UNKNOWN, StatusReason::None};
    }
    return verdict;
}

// Only a lack of memory makes this return false, and the list is then empty. Trouble with reading
// the directory goes to m_nScanError, which a caller has to look at separately. Without withFacts
// the records hold just names, and bFactsPending marks that size and time are still to be set by
// SetFacts.
bool CChecksumEngine::ListDirectory(CItemsInfo &items, const QString &directory, bool withFacts)
{
    m_strDirectory = directory;
    items.DeleteAll();
    m_nScanError = 0;
    try {
        // Every entry that is not a directory, by its bytes: hidden files, pipes and
        // links that lead nowhere as well.
        std::vector<NativeFs::Entry> entries;
        NativeFs::List(directory, entries, withFacts, &m_nScanError);
        for (NativeFs::Entry &entry : entries) {
            if (entry.info.kind == NativeFs::Kind::Directory) {
                continue;
            }
            tagITEMINFO &record = items.Add();
            record.strName = std::move(entry.name);
            if (withFacts) {
                SetFacts(record, entry.info);
            } else {
                record.bFactsPending = true;
            }
        }
    } catch (const std::bad_alloc &) {
        items.DeleteAll();
        return false;
    }
    return true;
}

void CChecksumEngine::SetFacts(tagITEMINFO &record, const NativeFs::Info &info)
{
    record.dwSize = static_cast<quint32>(info.size);
    record.ftLastWrite = QDateTime::fromMSecsSinceEpoch(info.modifiedMs, Qt::UTC);
    record.bFactsPending = false;
}

bool CChecksumEngine::IsGuarded(const QString &directory, const QString &name) const
{
    return m_pDB != nullptr && m_pDB->IsGuardedFile(directory, name);
}

// Results reach the sink by index and not in list order: unguarded names and those without a row
// are answered at once, hashed ones afterwards. For a, b and c, where only b has a row, the sink
// sees 0, 2, 1. After a cancel the remaining names get no result.
void CChecksumEngine::EvaluateNames(const QString &directory, const QStringList &names,
                                    const std::function<void(StatusResult &&)> &sink,
                                    const std::atomic<bool> *cancel)
{
    const auto total = static_cast<std::int64_t>(names.size());
    const auto cancelled = [cancel] { return cancel != nullptr && cancel->load(); };
    // The return value is not needed here: without readable records Judge turns what would be "Ok"
    // into STATUS_UNKNOWN.
    ReadBaseline(false);
    const bool withContent = SignaturesCount();
    struct Work
    {
        qsizetype index;
        int status;
        QString recorder;
        QString checksum;
        QString key;
    };
    // The guarded files with a row are read on all cores; the rest costs nothing.
    std::vector<Work> toHash;
    std::int64_t done = 0;
    for (qsizetype i = 0; i < names.size() && !cancelled(); ++i) {
        if (!IsGuarded(directory, names[i])) {
            sink({i, STATUS_NONE, {}});
            Progress(++done, total);
            continue;
        }
        const QString path = PathForms::Join(directory, names[i]);
        // A path that has no key of its own gets an empty key. It is then answered as having no
        // checksum, without a query that could hit another file's row.
        Work work{i, 0, {}, {}, HasOwnKey(path) ? FileKey(path) : QString()};
        CChecksumRow row;
        const RowRead read = !work.key.isEmpty() ? ReadRow(work.key, row) : RowRead::None;
        if (read != RowRead::Found) {
            // A failed read claims nothing: "Prüfsumme fehlt" would say the row is gone.
            sink({i, read == RowRead::Failed ? STATUS_UNKNOWN : STATUS_NO_CHECKSUM, {}});
            Progress(++done, total);
            continue;
        }
        work.status = row.status;
        work.recorder = std::move(row.recorder);
        work.checksum = std::move(row.checksum);
        toHash.push_back(std::move(work));
    }
    ParallelOrderedHashes(
        static_cast<std::int64_t>(toHash.size()), m_nThreads, HashBatchSize(),
        [&](std::int64_t first, std::int64_t n) {
            return HashBatch(
                first, n,
                [&](std::int64_t i) {
                    // After a cancel the batches still run to their end, but an empty path keeps
                    // HashBatch from reading the file. The default results this leaves are dropped
                    // below before they are judged.
                    return cancelled()
                               ? QString()
                               : PathForms::Join(directory,
                                                 names[toHash[static_cast<std::size_t>(i)].index]);
                },
                nullptr, withContent);
        },
        [&](std::int64_t i, HashedFile &&computed) {
            if (cancelled()) {
                return;
            }
            Work &work = toHash[static_cast<std::size_t>(i)];
            const Verdict verdict =
                Judge(work.status, CStoredChecksum(work.checksum), computed, work.key);
            sink({work.index, verdict.status, std::move(work.recorder), verdict.reason});
            Progress(++done, total);
        });
}

bool CChecksumEngine::ScanDirectory(CItemsInfo &items, const QString &directory)
{
    if (!ListDirectory(items, directory)) {
        return false;
    }
    QStringList names;
    names.reserve(items.GetSize());
    for (const auto &record : items) {
        names.append(record->strName);
    }
    // names was filled in the order of items, so result.index finds the record again. No cancel
    // flag is passed, so each record gets its result.
    EvaluateNames(directory, names, [&](StatusResult &&result) {
        tagITEMINFO &record = *items.GetAt(result.index);
        record.nStatus = result.status;
        record.strStatus = StatusText(result.status);
        record.strRecorder = std::move(result.recorder);
        record.strReason = ReasonText(result.reason);
    });
    return true;
}

// The single-file counterpart of EvaluateNames: it fills the record and returns the status text,
// which is empty for a file that is not guarded.
QString CChecksumEngine::EvaluateFile(const QString &directory, const QString &name,
                                      tagITEMINFO &record)
{
    if (m_pDB == nullptr || !m_pDB->IsGuardedFile(directory, name)) {
        record.nStatus = STATUS_NONE;
        record.strStatus.clear();
        return {};
    }
    const QString path = PathForms::Join(directory, name);
    const QString key = HasOwnKey(path) ? FileKey(path) : QString();
    CChecksumRow row;
    const RowRead read = !key.isEmpty() ? ReadRow(key, row) : RowRead::None;
    record.strReason.clear();
    if (read != RowRead::Found) {
        record.nStatus = read == RowRead::Failed ? STATUS_UNKNOWN : STATUS_NO_CHECKSUM;
        record.strStatus = StatusText(record.nStatus);
        record.strRecorder.clear();
        return record.strStatus;
    }
    // Read only now, since a file without a row has been answered above without the signed
    // records.
    ReadBaseline(false);
    const Verdict verdict =
        Judge(row.status, CStoredChecksum(row.checksum),
              ::HashFile(path, InstallPath(), *m_pCodePage, m_context.maxFileSize), key);
    record.nStatus = verdict.status;
    record.strStatus = StatusText(record.nStatus);
    record.strReason = ReasonText(verdict.reason);
    record.strRecorder = row.recorder;
    return record.strStatus;
}

// Keeps a row that is not there apart from a read that failed, because callers report the first as
// a missing checksum and the second as unknown. m_pDB must not be null; callers get here only for
// guarded files, and telling those already takes the database.
CChecksumEngine::RowRead CChecksumEngine::ReadRow(const QString &key, CChecksumRow &row) const
{
    if (const CDbResult read = m_pDB->ReadChecksum(key, row); !read.Ok()) {
        return read.NoData() ? RowRead::None : RowRead::Failed;
    }
    // The row the database picks, if it really is the row of this key: the whole stored
    // key, not one that a driver cut at a NUL.
    return row.wholeKey && CRowLookup::LooseKey(row.key) == CRowLookup::LooseKey(key)
               ? RowRead::Found
               : RowRead::None;
}

// Runs on the reading thread of BuildErrorListWalk and sets m_nTableReadResult and, on a failed
// read, m_tableReadFailure. The other thread may look at these only after it has waited for the
// read. A failed read empties rows, so half a table is never taken for the whole.
int CChecksumEngine::ReadAllRows(TableRows &rows, CDBNpp *db)
{
    rows.clear();
    if (db == nullptr) {
        return m_nTableReadResult = -1;
    }
    // Each row made compact as it comes: the table's rows as read are never all held.
    const CDbResult read = db->ForEachChecksumRow(
        [&rows](CChecksumRow &&row) {
            rows.push_back(
                {std::move(row.key), CStoredChecksum(row.checksum), row.status, row.wholeKey});
        },
        false);
    m_nTableReadResult = read.Code();
    if (!read.Ok()) {
        m_tableReadFailure = db->Diagnostics(); // the connection that failed, not another
        rows.clear();
    }
    return m_nTableReadResult;
}

namespace {

// What keeps a run from having recorded every file, in a few words; "" for none.
QString RunShortfall(const RecordingStats &run)
{
    // The first reason that applies is the only one reported, the gravest first. With 2 refused, 1
    // unreadable and 5 unsigned files the text names 3 files not recorded and leaves out the
    // unsigned ones.
    if (!run.stopReason.isEmpty()) {
        return run.stopReason;
    }
    const qsizetype left = run.refused.size() + run.unreadable.size() + run.notRecorded.size() +
                           run.inDoubt.size() + run.notDistinct.size();
    if (left > 0) {
        return QStringLiteral("%1 Dateien nicht oder nicht sicher erfasst").arg(left);
    }
    if (!run.notSigned.isEmpty()) {
        return QStringLiteral("%1 Dateien erfasst, aber nicht signiert").arg(run.notSigned.size());
    }
    if (!run.walkFailures.empty()) {
        return QStringLiteral("%1 Verzeichnisse nicht durchsucht").arg(run.walkFailures.size());
    }
    return {};
}

// An empty shortfall is success. error is written in both cases, so a text from an earlier call
// does not linger.
bool Outcome(const QString &shortfall, QString *error)
{
    if (error != nullptr) {
        *error = shortfall;
    }
    return shortfall.isEmpty();
}

} // namespace

// The tests run from the gravest problem down. Unusable signed records empty the list; an unread
// table or unsearched directories leave the entries found so far in place, but the result is still
// false.
bool CChecksumEngine::BuildErrorList(CItemsInfo &items, QString *error)
{
    const bool whole = BuildErrorListWalk(items);
    QString shortfall;
    if (!m_strSignatureFailure.isEmpty()) {
        // Every "Ok" would rest on records that do not hold: no list at all.
        items.DeleteAll();
        shortfall = m_strSignatureFailure;
    } else if (m_nTableReadResult != 0) {
        shortfall = QStringLiteral("Die gespeicherten Prüfsummen konnten nicht gelesen werden: ") +
                    m_tableReadFailure.Text();
    } else if (!m_walkFailures.empty() || !whole) {
        shortfall = QStringLiteral("%1 Verzeichnisse nicht durchsucht").arg(m_walkFailures.size());
    }
    return Outcome(shortfall, error);
}

// Reads the table and the signed records on one thread while the tree is walked and hashed. The
// files found are judged first, marking the rows and signed entries they account for. What stays
// unmarked is then searched for missing files.
bool CChecksumEngine::BuildErrorListWalk(CItemsInfo &items)
{
    items.DeleteAll();
    m_walkFailures.clear();
    m_warnings.clear();
    m_nCheckedFiles = 0;
    // One full read of the table serves both passes instead of a query per file; it runs
    // while the tree is walked, one waits for the database, the other for the disk.
    TableRows rows;
    // On a connection of its own, so the files' own questions need not wait for it.
    // The signed records after them, on the same connection: read whole and verified anew
    // for every check.
    m_strSignatureFailure.clear();
    m_signatureNotices.clear();
    m_baseline.reset();
    BaselineLoad signedRecords;
    // The task writes to rows and signedRecords by reference. Both are declared before the future,
    // and the destructor of a future from std::async waits for its task, so they outlive it even
    // when an exception leaves this method early.
    std::future<int> reading =
        std::async(std::launch::async, [this, &rows, &signedRecords, signs = SignaturesCount()] {
            const COwnConnection own(m_context);
            CDBNpp *db = own.Context().db;
            const int read = ReadAllRows(rows, db);
            if (signs) {
                signedRecords =
                    db != nullptr
                        ? m_context.signatures->Baseline(*db, true)
                        : BaselineLoad{false, QStringLiteral("Keine Datenbankverbindung"), {}, {}};
            }
            return read;
        });
    std::optional<CRowLookup> lookup;
    WalkedKeys keys;
    const auto rowsRead = [&]() -> const CRowLookup & {
        // The first call waits for the reading thread, moves its results into the members and
        // sizes the marks to match. Later calls only return the lookup, as get() may be called
        // just once. Because callers ask as late as they can, hashing starts before the table is
        // complete.
        if (!lookup) {
            reading.get();
            m_signatureNotices = std::move(signedRecords.notices);
            m_strSignatureFailure = std::move(signedRecords.failure);
            m_baseline = std::move(signedRecords.baseline);
            keys.signedSeen.assign(m_baseline ? m_baseline->Files().size() : 0, false);
            lookup.emplace(rows);
            keys.rowSeen.assign(rows.size(), false);
        }
        return *lookup;
    };
    const QString root = ScriptRoot();
    if (root.isEmpty()) {
        // No one script root: whichever was checked, another could hold the real tree.
        const QString problem = m_pPath != nullptr ? m_pPath->LayoutProblem() : QString();
        m_walkFailures.push_back({InstallPath(), problem.isEmpty() ? ENOENT : 0, problem});
        // Waits for the read here too, since BuildErrorList looks at its result and at the
        // signature failure next.
        rowsRead();
        return false;
    }
    // A root that exists but is no directory can come without an error number, so ENOENT stands in
    // for it.
    if (const NativeFs::Info info = NativeFs::Stat(root); info.kind != NativeFs::Kind::Directory) {
        m_walkFailures.push_back({root, info.error != 0 ? info.error : ENOENT, {}});
    }
    CTreeWalk walk(Settings::LinkPathLimit());
    walk.Walk(root);
    m_walkFailures.insert(m_walkFailures.end(), walk.Failures().begin(), walk.Failures().end());
    // The files are hashed while the table is still being read.
    EvaluateFiles(walk, items, rowsRead, rows, keys);
    m_nCheckedFiles = static_cast<std::int64_t>(keys.files.size());
    // If no file asked for a row, nothing has waited for the table yet. This call makes sure
    // m_nTableReadResult and the marks are final before they are used.
    rowsRead();
    // After a failed read or a stopped walk the marks are incomplete, and files still on disk
    // would be listed as missing. FindMissingFiles goes first because FindSignedButGone leaves out
    // the rows it has already listed.
    if (m_nTableReadResult == 0 && !walk.Stopped()) {
        FindMissingFiles(items, rows, walk, keys);
        FindSignedButGone(items, rows, keys);
    }
    WarnAboutKeyTwins(walk, keys);
    return !walk.Stopped();
}

void CChecksumEngine::WarnAboutKeyTwins(const CTreeWalk &walk, const WalkedKeys &keys)
{
    if (m_pDB == nullptr) {
        return;
    }
    const qsizetype webLength = WebPath().size();
    // Position i in keys.loose and keys.files means the same walked file. Paths and keys are built
    // again only when asked for, so the walk need not keep a string for each file.
    const auto pathOf = [&](std::size_t i) { return walk.Path(walk.Files()[keys.files[i]]); };
    const auto keyOf = [&](std::size_t i) { return FileKey(pathOf(i)); };
    for (const std::vector<std::size_t> &group : KeyTwins(*m_pDB, keys.loose, keyOf)) {
        for (const std::size_t i : group) {
            const QString path = pathOf(i);
            m_warnings.push_back(
                {PathForms::ToProductForm(QStringView(path).mid(webLength + 1), *m_pCodePage),
                 QStringLiteral("Schlüssel in dieser Datenbank nicht eindeutig: eine Zeile für "
                                "mehrere Dateien")});
        }
    }
}

// The files of one walk with the further paths of each, and what their hashing leaves
// for the calling thread.
struct CChecksumEngine::WalkEvaluation
{
    // Whether a file is guarded and has a key of its own follows from its path: the
    // hashing threads decide it as they go.
    enum Kind : char
    {
        NotGuarded,
        NoOwnKey,
        Hashed,
    };

    explicit WalkEvaluation(const CTreeWalk &walked)
        : walk(walked), files(walked.Files()), kinds(files.size(), NotGuarded)
    {
        // Without a file that has further paths the chain is not built, and nextPath stays empty.
        if (std::none_of(files.cbegin(), files.cend(),
                         [](const WalkedFile &file) { return file.sameAs >= 0; })) {
            return;
        }
        nextPath.assign(files.size(), -1);
        std::vector<std::int32_t> last(files.size(), -1);
        // Links the paths of one file into a chain, with last[f] as its current end. If files 2
        // and 4 are the same as file 0 of five, nextPath becomes {2, -1, 4, -1, -1}: 2 is hung on
        // 0, then 4 on 2.
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (const std::int64_t first = files[i].sameAs; first >= 0) {
                const auto f = static_cast<std::size_t>(first);
                const std::int32_t tail = last[f] >= 0 ? last[f] : static_cast<std::int32_t>(f);
                nextPath[static_cast<std::size_t>(tail)] = static_cast<std::int32_t>(i);
                last[f] = static_cast<std::int32_t>(i);
            }
        }
    }

    // `each(p)` for the file `first` and each further path of it, in order.
    template<typename Each>
    void ForEachPath(std::size_t first, Each &&each) const
    {
        // With an empty nextPath the loop ends after the file itself. In the example of five files
        // it visits 0, 2 and 4.
        for (std::int64_t i = static_cast<std::int64_t>(first); i >= 0;
             i = nextPath.empty() ? -1 : nextPath[static_cast<std::size_t>(i)]) {
            each(static_cast<std::size_t>(i));
        }
    }

    // The checksum of file `i` on its turn (with the digest of its bytes): from the result
    // of its batch for a first path, whose further paths keep theirs until their own turn.
    HashedFile TakeChecksum(std::int64_t i, const HashedFile &result)
    {
        // A further path was given its checksum on the turn of its first path, so the files have
        // to be taken in order, each once. take() also removes the entry, which keeps the table
        // small.
        if (files[static_cast<std::size_t>(i)].sameAs >= 0) {
            return laterSums.take(i);
        }
        // One checksum per hashed path, in the order of its paths; the bytes are the same.
        HashedFile computed;
        // at counts the hashed paths only. If paths 0, 2 and 4 share a file and 2 is not guarded,
        // 0 gets digits 0 to 31 and 4 gets digits 32 to 63. This holds because HashWalkedFiles
        // adds keyPaths in the same ForEachPath order.
        qsizetype at = 0;
        ForEachPath(static_cast<std::size_t>(i), [&](std::size_t p) {
            if (kinds[p] != Hashed) {
                return;
            }
            HashedFile sum{result.checksums.isEmpty() ? QString()
                                                      : result.checksums.mid(at * 32, 32),
                           result.content, result.note};
            ++at;
            if (static_cast<std::int64_t>(p) == i) {
                computed = std::move(sum);
            } else {
                laterSums.insert(static_cast<std::int64_t>(p), std::move(sum));
            }
        });
        return computed;
    }

    const CTreeWalk &walk;
    const WalkedFiles &files;
    // Hashing threads fill this, each for the files of its batch and their further paths. Each
    // element is an object of its own, so different ones can be written at the same time; the
    // packed bits of a vector<bool> could not.
    std::vector<Kind> kinds;
    // Further paths of a file, each after the one before: its bytes are read once, at
    // its first path, for all of them. Empty when no file has a further path.
    std::vector<std::int32_t> nextPath;
    QHash<std::int64_t, HashedFile> laterSums; // checksums of further paths, until their turn
    // A deque, because adding at its end leaves earlier elements where they are: WalkedFileRow
    // hands out pointers to them.
    std::deque<CTableRow> asked;               // rows that only the database could pick for a key
};

// Runs on the hashing threads and returns one slot per file of the batch. Slots of further paths,
// and of files where no path needs a checksum, stay default; TakeChecksum works out which is which
// from kinds.
std::vector<HashedFile> CChecksumEngine::HashWalkedFiles(WalkEvaluation &walked, std::int64_t first,
                                                         std::int64_t n) const
{
    using Kind = WalkEvaluation::Kind;
    std::vector<ChecksumSource> sources;
    std::vector<qsizetype> owners;
    CGuardedFileRule::FolderAnswer folder; // a batch holds files of few folders
    for (std::int64_t i = first; i < first + n; ++i) {
        const WalkedFile &file = walked.files[static_cast<std::size_t>(i)];
        if (file.sameAs >= 0) {
            continue; // hashed with its first path
        }
        ChecksumSource source{walked.walk.Path(file), file.regular, {}};
        // Every path of the file is judged, not just the first: its bytes are read as soon as one
        // path is guarded and has a key of its own, even if the first path is not guarded.
        walked.ForEachPath(static_cast<std::size_t>(i), [&](std::size_t p) {
            const QString path =
                p == static_cast<std::size_t>(i) ? source.path : walked.walk.Path(walked.files[p]);
            Kind &kind = walked.kinds[p];
            kind = m_pDB == nullptr || !m_pDB->IsGuardedFile(path, folder) ? Kind::NotGuarded
                   : HasOwnKey(path)                                       ? Kind::Hashed
                                                                           : Kind::NoOwnKey;
            if (kind == Kind::Hashed) {
                source.keyPaths.append(path);
            }
        });
        if (!source.keyPaths.isEmpty()) {
            sources.push_back(std::move(source));
            owners.push_back(static_cast<qsizetype>(i - first));
        }
    }
    std::vector<HashedFile> out(static_cast<std::size_t>(n));
    std::vector<HashedFile> sums = ::HashFiles(sources, InstallPath(), *m_pCodePage, nullptr,
                                               SignaturesCount(), m_context.maxFileSize);
    for (std::size_t k = 0; k < owners.size(); ++k) {
        out[static_cast<std::size_t>(owners[k])] = std::move(sums[k]);
    }
    return out;
}

// The lookup answers if it can decide by itself; otherwise the database is asked, as only its
// collation can tell which row the key means. The pointer returned leads into the table read or
// into walked.asked, so it is good as long as both are.
const CTableRow *CChecksumEngine::WalkedFileRow(const QString &key, std::uint64_t loose,
                                                const std::function<const CRowLookup &()> &lookup,
                                                WalkEvaluation &walked, std::size_t &index)
{
    bool decided = false;
    const CTableRow *row = lookup().Find(key, loose, decided, &index);
    if (decided) {
        return row;
    }
    CChecksumRow answer;
    const RowRead read = ReadRow(key, answer);
    if (read == RowRead::Found) {
        return &walked.asked.emplace_back(CTableRow{std::move(answer.key),
                                                    CStoredChecksum(answer.checksum), answer.status,
                                                    answer.wholeKey});
    }
    if (read == RowRead::Failed) {
        // The list would claim a row is missing: it is not a list.
        m_tableReadFailure = m_pDB->Diagnostics();
        // Never 0, even when the driver gives no native error, because 0 stands for a good read. A
        // failure here makes BuildErrorList report the table as unread and keeps the search for
        // missing files from running.
        m_nTableReadResult =
            m_tableReadFailure.nativeError != 0 ? m_tableReadFailure.nativeError : -1;
    }
    return row;
}

// Adds at most one entry. An "Ok" file leaves no trace, and one that is merely unsigned gives only
// a warning. A null row means a missing checksum, whatever the file holds.
void CChecksumEngine::ListIfInError(CItemsInfo &items, const QString &path, const QString &key,
                                    const CTableRow *row, const HashedFile &computed,
                                    qsizetype webLength)
{
    const auto name = [&] {
        return PathForms::ToProductForm(QStringView(path).mid(webLength + 1), *m_pCodePage);
    };
    int code = STATUS_NO_CHECKSUM;
    StatusReason reason = StatusReason::None;
    if (row != nullptr) {
        const Verdict verdict = Judge(row->status, row->checksum, computed, key);
        if (verdict.status == STATUS_OK) {
            return;
        }
        if (verdict.status == STATUS_UNSIGNED) {
            m_warnings.push_back({name(), ReasonText(verdict.reason), STATUS_UNSIGNED});
            return;
        }
        // nStatus takes the status stored in the row, not that of the verdict; the verdict
        // supplies only the reason.
        code = row->status;
        reason = verdict.reason;
    }
    // The entry below says just that the checksum is missing, so the size limit is told in a
    // warning of its own.
    if (row == nullptr && computed.note == HashedFile::Note::TooLarge) {
        m_warnings.push_back({name(), ReasonText(StatusReason::TooLarge)});
    }
    if (row == nullptr && m_baseline && !key.isEmpty()) {
        // A file signed as present whose row is gone: deleted by a hand without the key.
        const CSignedBaseline::File *signedFile = m_baseline->Find(key);
        if (signedFile != nullptr && signedFile->status == CHKSTA_RECORDED) {
            reason = StatusReason::SignedButGone;
        }
    }
    tagITEMINFO &record = items.Add();
    record.strName = name();
    record.nStatus = code;
    record.strStatus =
        StatusText(code == STATUS_NO_CHECKSUM ? STATUS_NO_CHECKSUM : STATUS_MODIFIED);
    record.strReason = ReasonText(reason);
}

void CChecksumEngine::EvaluateFiles(const CTreeWalk &walk, CItemsInfo &items,
                                    const std::function<const CRowLookup &()> &lookup,
                                    const TableRows &rows, WalkedKeys &keys)
{
    const qsizetype webLength = WebPath().size();
    const WalkedFiles &files = walk.Files();
    const auto total = static_cast<std::int64_t>(files.size());
    WalkEvaluation walked(walk);
    std::int64_t done = 0;
    ParallelOrderedHashes(
        total, m_nThreads, HashBatchSize(),
        [&](std::int64_t first, std::int64_t n) { return HashWalkedFiles(walked, first, n); },
        [&](std::int64_t i, HashedFile &&result) {
            const WalkedFile &file = files[static_cast<std::size_t>(i)];
            // Taken before the kind is looked at: a first path that is not guarded can still bring
            // the checksums of its guarded further paths, which have to be put aside for their
            // turns.
            const HashedFile computed = walked.TakeChecksum(i, result);
            Progress(++done, total);
            const WalkEvaluation::Kind kind = walked.kinds[static_cast<std::size_t>(i)];
            const QString path = walk.Path(file);
            if (kind == WalkEvaluation::NotGuarded) {
                AddWarning(file, path);
                return;
            }
            const CTableRow *row = nullptr;
            QString key;
            // A guarded file without a key of its own skips this block and is listed as having no
            // checksum. It is not entered in keys either, so it cannot pass for the file of some
            // row.
            if (kind == WalkEvaluation::Hashed) {
                key = FileKey(path);
                const std::uint64_t loose = CRowLookup::LooseHash(key);
                std::size_t index = rows.size();
                row = WalkedFileRow(key, loose, lookup, walked, index);
                // Both lists grow together, one entry per key, because the twin warning and
                // IsWalkedKey use one position for both.
                keys.loose.push_back(loose);
                keys.files.push_back(static_cast<std::uint32_t>(i));
                // A row of the table read that this key found: its file is not missing.
                if (index < rows.size() && rows[index].KeyIs(key)) {
                    keys.rowSeen[index] = true;
                }
                // Likewise a signed entry of its key.
                if (std::size_t signedIndex = 0;
                    m_baseline && m_baseline->Find(key, &signedIndex)) {
                    keys.signedSeen[signedIndex] = true;
                }
            }
            ListIfInError(items, path, key, row, computed, webLength);
        });
}

// Returns the status text. An empty text with failed false means there is nothing to report: the
// file is not guarded, or it is gone and nothing expects it. With failed true the status could not
// be found out, and the empty text says nothing about the file.
QString CChecksumEngine::CurrentStatus(const QString &fullNativePath, bool &failed,
                                       StatusReason *reason)
{
    failed = false;
    StatusReason ignored = StatusReason::None;
    StatusReason &why = reason != nullptr ? *reason : ignored;
    why = StatusReason::None;
    if (m_pDB == nullptr || !m_pDB->IsGuardedFile(fullNativePath)) {
        return {};
    }
    const NativeFs::Info info = NativeFs::Stat(fullNativePath);
    const QString key = HasOwnKey(fullNativePath) ? FileKey(fullNativePath) : QString();
    CChecksumRow row;
    const RowRead read = !key.isEmpty() ? ReadRow(key, row) : RowRead::None;
    // A row that could not be read or unusable signed records end the question here, before a
    // missing row could be reported as a missing checksum.
    if (read == RowRead::Failed || !ReadBaseline(false)) {
        failed = true;
        return {};
    }
    const CSignedBaseline::File *signedFile =
        m_baseline && !key.isEmpty() ? m_baseline->Find(key) : nullptr;
    if (info.kind == NativeFs::Kind::None) {
        // Gone: an error while a row waits for the file, or a signed record says it is there.
        if (read == RowRead::Found && row.status != CHKSTA_FILE_MISSING) {
            return StatusText(STATUS_FILE_MISSING);
        }
        if (signedFile != nullptr && signedFile->status == CHKSTA_RECORDED) {
            why = StatusReason::SignedButGone;
            return StatusText(STATUS_FILE_MISSING);
        }
        return {};
    }
    if (read != RowRead::Found) {
        return StatusText(STATUS_NO_CHECKSUM);
    }
    const Verdict verdict =
        Judge(row.status, CStoredChecksum(row.checksum),
              ::HashFile(fullNativePath, InstallPath(), *m_pCodePage, m_context.maxFileSize), key);
    why = verdict.reason;
    switch (verdict.status) {
    case STATUS_OK:
    case STATUS_UNSIGNED: // a warning, never "Ok"
        return StatusText(verdict.status);
    // Turned into failed, so that a caller does not take an open question for a state of the file.
    case STATUS_UNKNOWN:
        failed = true;
        return {};
    default:
        return StatusText(STATUS_MODIFIED);
    }
}

QString CChecksumEngine::ErrorListName(const QString &fullNativePath) const
{
    return PathForms::ToProductForm(QStringView(fullNativePath).mid(WebPath().size() + 1),
                                    *m_pCodePage);
}

QString CChecksumEngine::ErrorListNameOfKey(const QString &key,
                                            PathForms::CCaseResolver &resolver) const
{
    const QString web = WebPath();
    // A key outside the web folder, or one that names only that folder, is returned whole. The
    // length test comes before the cut, so something is always left after the 17 characters.
    if (web.isEmpty() || key.size() <= kWebLength ||
        !PathForms::AsciiEqualsIgnoreCase(QStringView(key).left(kWebLength), kWebKey)) {
        return key;
    }
    // Found as the error list's walk would find it: each folder in its letter case on disk.
    const QString onDisk = resolver.Resolve(web, QStringView(key).mid(kWebLength));
    // If the file is on disk, the name has its letter case there; otherwise it has the letter case
    // of the key.
    return NativeFs::Stat(onDisk).kind == NativeFs::Kind::File ? ErrorListName(onDisk)
                                                               : NameOfKey(key);
}

void CChecksumEngine::AddWarning(const WalkedFile &file, const QString &path)
{
    const qsizetype slash = path.lastIndexOf(PathForms::kNativeSeparator);
    const QString name = PathForms::AsciiLower(QStringView(path).mid(slash + 1));
    QString reason;
    // Only the last extension counts and the name is already in lower case: "A.PHTML" matches
    // ".phtml", while "a.php5.bak" is tested as ".bak" and does not. The first reason that fits is
    // the one given.
    if (const qsizetype dot = name.lastIndexOf(u'.'); dot >= 0 && IsServerRun(name.mid(dot))) {
        reason = QStringLiteral("vom Webserver ausführbar, aber nicht geschützt");
    } else if (name == u".htaccess" || name == u".user.ini") {
        reason = QStringLiteral("steuert den Webserver, aber nicht geschützt");
    } else if (file.caseExcluded && CGuardedFileRule::HasScriptExtension(name)) {
        reason = QStringLiteral("in einem Ordner, den die Regel nur wegen seiner Schreibweise "
                                "ausnimmt");
    } else {
        return;
    }
    const qsizetype webLength = WebPath().size();
    m_warnings.push_back(
        {PathForms::ToProductForm(QStringView(path).mid(webLength + 1), *m_pCodePage), reason});
}

bool CChecksumEngine::IsServerRun(QStringView extension)
{
    static const std::array<QStringView, 9> kRun = {
        u".phtml", u".phar", u".pht", u".php3", u".php4", u".php5", u".php6", u".php7", u".php8"};
    // Compares exactly, so the extension must come with its dot and in lower case, as AddWarning
    // passes it.
    return std::find(kRun.cbegin(), kRun.cend(), extension) != kRun.cend();
}

// Judges a stored key by its text alone, as its file may be gone and there is nothing on disk to
// ask. The key has to lie below the script folder, have a script extension and contain no excluded
// fragment.
bool CChecksumEngine::IsGuardedKey(QStringView key)
{
    static const QString kRoot = QStringLiteral("htdocs\\morvelane\\morvelane_php\\");
    const QString lower = PathForms::AsciiLower(key);
    if (!lower.startsWith(kRoot) || !CGuardedFileRule::HasScriptExtension(lower)) {
        return false;
    }
    for (const QString &fragment : g_arrExcludedPaths) {
        if (lower.contains(fragment)) {
            return false;
        }
    }
    // An empty name, "." or ".." is a detour that no key of a walked file contains. "a\\b.php"
    // with two backslashes splits into "a", "" and "b.php" and is refused.
    for (const QStringView name : QStringView(lower).split(PathForms::kProductSeparator)) {
        if (name.isEmpty() || name == u"." || name == u"..") {
            return false;
        }
    }
    return true;
}

bool CChecksumEngine::IsWalkedKey(const QString &key, const CTreeWalk &walk,
                                  std::vector<std::pair<std::uint64_t, std::uint32_t>> &byHash,
                                  const WalkedKeys &keys) const
{
    // The index is built on the first question and reused, so a run in which each row found its
    // file never sorts anything. byHash has to be the same vector for all calls of one walk.
    if (byHash.empty()) {
        byHash.reserve(keys.files.size());
        for (std::size_t i = 0; i < keys.files.size(); ++i) {
            byHash.emplace_back(keys.loose[i], keys.files[i]);
        }
        std::sort(byHash.begin(), byHash.end());
    }
    // Keys equal in lower case share their loose hash; the key itself decides.
    const std::uint64_t hash = CRowLookup::LooseHash(key);
    // The pair with 0 sorts before or equal to every entry of this hash, so the loop starts at the
    // first of them and tries all files that share it. key must be in lower case, as FileKey gives
    // it.
    for (auto it = std::lower_bound(byHash.cbegin(), byHash.cend(), std::make_pair(hash, 0U));
         it != byHash.cend() && it->first == hash; ++it) {
        if (FileKey(walk.Path(walk.Files()[it->second])) == key) {
            return true;
        }
    }
    return false;
}

void CChecksumEngine::FindSignedButGone(CItemsInfo &items, const TableRows &rows,
                                        const WalkedKeys &keys)
{
    if (!m_baseline) {
        return;
    }
    const CSignedBaseline::FileList &signedFiles = m_baseline->Files();
    std::vector<CSignedBaseline::KeyDigest> gone;
    for (std::size_t f = 0; f < signedFiles.size(); ++f) {
        // signedSeen has one mark per entry of Files(), in the same order. Only entries signed as
        // present are of interest; one signed as missing is expected to have no file.
        if (signedFiles[f].status == CHKSTA_RECORDED && !keys.signedSeen[f]) {
            gone.push_back(signedFiles[f].key);
        }
    }
    if (gone.empty()) {
        return; // the usual case: no key is looked at again
    }
    std::sort(gone.begin(), gone.end());
    const auto isGone = [&](const CSignedBaseline::KeyDigest &digest) {
        return std::binary_search(gone.cbegin(), gone.cend(), digest);
    };
    const auto listGone = [&](const QString &key) {
        tagITEMINFO &record = items.Add();
        record.strName = NameOfKey(key);
        record.nStatus = STATUS_FILE_MISSING;
        record.strStatus = StatusText(STATUS_FILE_MISSING);
        record.strReason = ReasonText(StatusReason::SignedButGone);
    };
    // A row that still waits for its file is listed already; one marked missing is not.
    std::vector<CSignedBaseline::KeyDigest> unnamed = gone;
    for (const CTableRow &row : rows) {
        const QString key = row.Key();
        const CSignedBaseline::KeyDigest digest = CSignedBaseline::DigestOfKey(key);
        if (!row.wholeKey || !isGone(digest)) {
            continue;
        }
        std::erase(unnamed, digest);
        // FindMissingFiles has passed over rows marked missing and keys that are not guarded, so
        // these are listed here. Other rows would appear twice.
        if (row.status == CHKSTA_FILE_MISSING || !IsGuardedKey(key)) {
            listGone(key);
        }
    }
    if (unnamed.empty()) {
        return;
    }
    // Neither file nor row: the records themselves name the key.
    const COwnConnection own(m_context);
    QStringList named;
    // Without a connection named stays empty, and the count below turns that into a failure.
    if (own.Context().db != nullptr) {
        named = m_context.signatures->KeysOf(*own.Context().db, unnamed);
    }
    for (const QString &key : named) {
        listGone(key);
    }
    // Two digests left over but only one name found means that a signed file is gone and cannot be
    // named. Setting m_strSignatureFailure makes BuildErrorList drop the list instead of returning
    // it one entry short.
    if (named.size() < static_cast<qsizetype>(unnamed.size())) {
        m_strSignatureFailure = QStringLiteral("Signierte Dateien fehlen, deren Namen nicht mehr "
                                               "zu lesen sind.");
    }
}

void CChecksumEngine::FindMissingFiles(CItemsInfo &items, const TableRows &rows,
                                       const CTreeWalk &walk, const WalkedKeys &keys)
{
    std::vector<std::pair<std::uint64_t, std::uint32_t>> byHash; // made for the first row asked
    // The name as the error list shows it: the stored key without "htdocs\morvelane\".
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const CTableRow &row = rows[r];
        // A row recorded as missing, and one of no guarded file, need no file. A file found
        // first: the rule is asked only of the few rows without one.
        if (row.status == CHKSTA_FILE_MISSING || !row.wholeKey || keys.rowSeen[r]) {
            continue;
        }
        const QString key = row.Key();
        // A row without a mark may still belong to a walked file, for one when the database chose
        // the row for a key. The walked keys are therefore searched too, with the stored key in
        // lower case to match them.
        if (IsWalkedKey(PathForms::AsciiLower(key), walk, byHash, keys) || !IsGuardedKey(key)) {
            continue;
        }
        tagITEMINFO &record = items.Add();
        record.strName = NameOfKey(key);
        record.nStatus = STATUS_FILE_MISSING;
        record.strStatus = StatusText(STATUS_FILE_MISSING);
    }
}

// Keeps the guarded files that have a key of their own, each with its index in files, since later
// steps drop entries and still need the path. Whether the file exists is noted now;
// CreateChecksums asks again if its bytes cannot be read.
std::vector<CChecksumEngine::RecordedFile> CChecksumEngine::RecordedFiles(const QStringList &files)
{
    std::vector<RecordedFile> work;
    for (qsizetype i = 0; i < files.size(); ++i) {
        if (!m_pDB->IsGuardedFile(files[i])) {
            continue;
        }
        if (!HasOwnKey(files[i])) {
            m_lastRun.refused.append(files[i]); // it would overwrite another file's row
            continue;
        }
        work.push_back({i, NativeFs::Exists(files[i]), FileKey(files[i])});
    }
    return work;
}

// Removes every file of a group, not all but one. If files 0 and 2 of three share a key, only 1
// stays, in its old order, and both others go to notDistinct, which RunShortfall counts.
void CChecksumEngine::DropKeyTwins(std::vector<RecordedFile> &work, const QStringList &files)
{
    std::vector<QString> keys;
    keys.reserve(work.size());
    for (const RecordedFile &w : work) {
        keys.push_back(w.key);
    }
    const auto twins = KeyTwins(*m_pDB, keys);
    if (twins.empty()) {
        return;
    }
    std::vector<bool> shared(work.size(), false);
    for (const std::vector<std::size_t> &group : twins) {
        for (const std::size_t i : group) {
            shared[i] = true;
            m_lastRun.notDistinct.append(files[work[i].file]);
        }
    }
    std::vector<RecordedFile> own;
    for (std::size_t i = 0; i < work.size(); ++i) {
        if (!shared[i]) {
            own.push_back(std::move(work[i]));
        }
    }
    work = std::move(own);
}

// False means the stored keys are unknown, not that there are none. lockedOut is passed on to the
// recording run.
bool CChecksumEngine::ReadStoredKeys(QSet<std::uint64_t> &stored, bool &lockedOut)
{
    std::unique_ptr<CChecksumRows> rows;
    if (!m_pDB->OpenChecksumRows(rows).Ok() || !rows) {
        lockedOut = m_pDB->LockTimedOut(); // no second wait for the same lock
        return false;
    }
    stored.reserve(static_cast<qsizetype>(rows->rows.size()));
    for (const CChecksumRow &row : rows->rows) {
        // Two different keys with the same hash do no harm: a new key then looks stored and goes
        // through an update that finds nothing. No stored key can look new.
        stored.insert(CRowLookup::LooseHash(row.key));
    }
    return true;
}

QStringList CChecksumEngine::KeysOf(const std::vector<RecordedFile> &work)
{
    QStringList keys;
    keys.reserve(static_cast<qsizetype>(work.size()));
    for (const RecordedFile &w : work) {
        keys.append(w.key);
    }
    return keys;
}

bool CChecksumEngine::CreateChecksums(const QString &user, const QStringList &files, int logAction,
                                      const WrittenFiles &written, QString *error)
{
    // Reset before RecordedFiles, which already adds refused files to it.
    m_lastRun = RecordingStats();
    if (m_pDB == nullptr) {
        return Outcome(QStringLiteral("Keine Datenbankverbindung"), error);
    }
    std::vector<RecordedFile> work = RecordedFiles(files);
    // Files the key column cannot tell apart would take turns in one row: neither is
    // recorded, both are named.
    DropKeyTwins(work, files);
    m_lastRun.guarded = static_cast<int>(work.size());
    const auto total = static_cast<std::int64_t>(work.size());
    std::int64_t done = 0;
    Progress(0, total);
    // For many files, one read of the table tells which keys have no row yet: those are
    // inserted straight away instead of after an update that finds nothing. A key counts
    // as new only when no row could equal it under any collation of the key column: the
    // database, not this program, decides which row a key is.
    QSet<std::uint64_t> stored;
    // Stays false for short lists and after a failed read, and then no key is treated as new.
    bool knowsStored = false;
    bool lockedOut = false;
    if (work.size() >= kKnownKeysFrom) {
        knowsStored = ReadStoredKeys(stored, lockedOut);
    }
    std::optional<CRecordSigner> signer;
    // Decided before the first row is written, so a refusal leaves the table as it was. Whether
    // there is a signer also settles if the hashing has to produce content digests.
    if (!StartSigning(user, work, files, signer)) {
        return Outcome(RunShortfall(m_lastRun), error);
    }
    CRecordingRun run(*m_pDB, user, m_lastRun, lockedOut);
    // The recorded contents go to the version store once their rows are committed, and
    // what was committed is signed at once.
    CVersionKeeping versions(m_context.versions, user, KeysOf(work));
    // Has to be in place before the first file is added, because rows are committed in batches
    // during the run. versions was given the keys after the twins were dropped, so index i means
    // the same file in both.
    HandOnCommitted(run, versions, signer);
    // Files are hashed ahead on all cores; the rows are written here, one file after
    // the other in the order of the list.
    ParallelOrderedHashes(
        total, m_nThreads, HashBatchSize(),
        [&](std::int64_t first, std::int64_t n) {
            return HashBatch(
                first, n,
                [&](std::int64_t i) {
                    const RecordedFile &w = work[static_cast<std::size_t>(i)];
                    // A file that is gone, or whose content the caller supplies in written, gets
                    // an empty path and is not read.
                    return w.exists && !written.contains(files[w.file]) ? files[w.file] : QString();
                },
                versions.Active() ? &versions : nullptr, signer.has_value());
        },
        [&](std::int64_t i, HashedFile &&hashed) {
            const RecordedFile &w = work[static_cast<std::size_t>(i)];
            const QString &file = files[w.file];
            // Bytes not read, or not the file as it is now, are recorded as unreadable.
            QString checksum =
                hashed.note == HashedFile::Note::None ? std::move(hashed.checksums) : QString();
            ContentDigest content = hashed.content;
            using Kind = CRecordingRun::Kind;
            Kind kind = Kind::Found;
            // The caller's checksum and digest replace the blank result. The content is offered to
            // versions here, as the hashing never saw this file.
            if (const auto known = written.constFind(file); known != written.constEnd()) {
                checksum = known->checksum;
                content = known->digest;
                versions.Offer(i, checksum, known->content);
            } else if (checksum.isEmpty()) {
                // Gone since it was found: missing. Still there: unreadable, recorded so
                // it shows "modifiziert", and named as a failure.
                kind = w.exists && NativeFs::Exists(file) ? Kind::Unreadable : Kind::Missing;
            }
            if (kind == Kind::Found) {
                // Told before run.Add, which may complete a batch: the commit hands the file to
                // versions.Committed, and its data has to be known by then. Missing and unreadable
                // files have no content to keep.
                versions.Written(i, file, w.key, checksum);
            }
            // The flag for a new key is set only if the whole table was read and no stored key
            // shares its loose hash. A wrong yes would send an insert for a row that exists.
            run.Add(file, w.key, kind, checksum, logAction,
                    knowsStored && !stored.contains(CRowLookup::LooseHash(w.key)), content);
            if (m_fileProgress) {
                m_fileProgress(file);
            }
            Progress(++done, total);
        });
    // The run ends first, since the rows it still commits go through the handler to versions and
    // signer. Only then are their lists of failures complete.
    run.Finish();
    versions.Finish(m_lastRun.versionsNotKept, m_lastRun.versionProblem);
    FinishSigning(signer);
    return Outcome(RunShortfall(m_lastRun), error);
}

// The rows to sign, a commit's worth at a time.
class CSigningBatch
{
public:
    explicit CSigningBatch(CRecordSigner &signer) : m_signer(signer) {}
    void Add(CommittedFile &&file)
    {
        m_files.push_back(std::move(file));
        if (m_files.size() >= CRecordingRun::kBatchFiles) {
            Flush();
        }
    }
    // Nothing flushes by itself at the end: a batch that is not full stays unsigned unless its
    // owner calls this before FinishSigning.
    void Flush()
    {
        m_signer.Committed(m_files);
        m_files.clear();
    }

private:
    CRecordSigner &m_signer;
    std::vector<CommittedFile> m_files;
};

// Signs rows already in the table and writes no checksum. Files on disk come first, each signed
// only if it matches its row; after them come the rows below the directory that have no file. A
// file without a row of its key is passed over.
bool CChecksumEngine::SignExisting(const QString &user, const QString &directory, QString *error)
{
    m_lastRun = RecordingStats();
    std::unique_ptr<CChecksumRows> table;
    if (!ReadyToSignExisting(table)) {
        return Outcome(m_lastRun.stopReason, error);
    }
    QStringList files;
    ::CollectFiles(directory, files, &m_lastRun.walkFailures);
    const std::vector<RecordedFile> work = RecordedFiles(files);
    // The pointers lead into table->rows, so the table has to stay unchanged until the last file
    // is judged.
    QHash<QString, const CChecksumRow *> byKey;
    for (const CChecksumRow &row : table->rows) {
        byKey.insert(row.key, &row);
    }
    std::optional<CRecordSigner> signer;
    signer.emplace(*m_pDB, *m_context.signatures, *m_signingKey, user,
                   QStringLiteral("sign-existing"), InstallationName());
    CSigningBatch batch(*signer);
    const auto total = static_cast<std::int64_t>(work.size());
    std::int64_t done = 0;
    Progress(0, total);
    ParallelOrderedHashes(
        total, m_nThreads, HashBatchSize(),
        [&](std::int64_t first, std::int64_t n) {
            return HashBatch(
                first, n,
                [&](std::int64_t i) { return files[work[static_cast<std::size_t>(i)].file]; },
                nullptr, true);
        },
        [&](std::int64_t i, HashedFile &&hashed) {
            Progress(++done, total);
            const RecordedFile &w = work[static_cast<std::size_t>(i)];
            if (const CChecksumRow *row = byKey.value(w.key, nullptr)) {
                SignIfMatching(files[w.file], w.key, *row, hashed, batch);
            }
        });
    // Holds the keys of all files found, whether they were signed or not, so that SignGoneRows
    // takes up only rows without a file.
    QSet<QString> walked;
    for (const RecordedFile &w : work) {
        walked.insert(w.key);
    }
    // The separator at the end keeps neighbours out: below "...\php\" lies "...\php\a.php" but not
    // "...\php2\a.php".
    SignGoneRows(table->rows, walked, FileKey(directory) + PathForms::kProductSeparator, batch);
    batch.Flush();
    FinishSigning(signer);
    return Outcome(RunShortfall(m_lastRun), error);
}

// After true, table, m_signingKey and, where signatures count, a fresh m_baseline are ready. After
// false, stopReason says why, and none of them may be relied on.
bool CChecksumEngine::ReadyToSignExisting(std::unique_ptr<CChecksumRows> &table)
{
    CSignatures *signatures = m_context.signatures;
    m_signingKey = signatures != nullptr ? signatures->SigningKey() : nullptr;
    if (m_pDB == nullptr || !m_signingKey) {
        m_lastRun.stopReason = m_pDB == nullptr
                                   ? QStringLiteral("Keine Datenbankverbindung")
                                   : QStringLiteral("Kein Signierschlüssel angegeben.");
        return false;
    }
    // What is signed already counts as it is: a row that differs from its record is no row
    // to sign.
    if (!ReadBaseline(true)) {
        m_lastRun.stopReason = m_strSignatureFailure;
        return false;
    }
    if (!m_pDB->OpenChecksumRows(table).Ok() || !table) {
        m_lastRun.stopReason = QStringLiteral("Die Prüfsummen können nicht gelesen werden:\n") +
                               m_pDB->Diagnostics().Text();
        return false;
    }
    return true;
}

void CChecksumEngine::SignIfMatching(const QString &file, const QString &key,
                                     const CChecksumRow &row, const HashedFile &hashed,
                                     CSigningBatch &batch)
{
    ++m_lastRun.guarded;
    if (hashed.note != HashedFile::Note::None) {
        m_lastRun.notSigned.append(file); // its bytes were not read whole as they are
        return;
    }
    // Asks JudgeFile directly, with signatures not required, so a row without a signed record
    // comes back as unsigned instead of modified. Those are the rows this run is here to sign.
    const Verdict verdict = JudgeFile(row.status, CStoredChecksum(row.checksum), hashed.checksums,
                                      hashed.content, key, SignedView{m_baseline.get(), false});
    // "Ok" with a baseline means a signed record already agrees. Without a baseline it says only
    // that file and row match, and such a row is signed like an unsigned one. A file that differs
    // from its row or its record is named in notSigned.
    if (verdict.status == STATUS_OK && m_baseline) {
        ++m_lastRun.alreadySigned;
    } else if (verdict.status == STATUS_OK || verdict.status == STATUS_UNSIGNED) {
        // The row's own text: the record names the checksum as stored.
        batch.Add({file, key, false, hashed.checksums, hashed.content});
        ++m_lastRun.recorded;
    } else {
        m_lastRun.notSigned.append(file);
    }
}

// Of the guarded rows without a file, one marked missing is signed as a deletion unless its record
// says so already. One still stored as present goes to notSigned: signing it would vouch for a
// file that is not there.
void CChecksumEngine::SignGoneRows(const ChecksumRowList &rows, const QSet<QString> &walked,
                                   const QString &below, CSigningBatch &batch)
{
    // A mark of a deletion is signed; a row that still waits for its file is not.
    for (const CChecksumRow &row : rows) {
        if (!row.wholeKey || !row.key.startsWith(below) || walked.contains(row.key) ||
            !IsGuardedKey(row.key)) {
            continue;
        }
        ++m_lastRun.guarded;
        const CSignedBaseline::File *signedFile = m_baseline ? m_baseline->Find(row.key) : nullptr;
        // Named natively, as the walked files are.
        QString file = PathForms::Join(WebPath(), PathForms::ToNativeForm(NameOfKey(row.key)));
        if (row.status != CHKSTA_FILE_MISSING) {
            m_lastRun.notSigned.append(std::move(file));
        } else if (signedFile != nullptr && signedFile->status == CHKSTA_FILE_MISSING) {
            ++m_lastRun.alreadySigned;
        } else {
            // A deletion has no content, so checksum and digest stay empty and the flag alone
            // tells that the file is missing.
            batch.Add({std::move(file), row.key, true, {}, {}});
            ++m_lastRun.markedMissing;
        }
    }
}

// The handler keeps references to versions and signer, so both must live until the run's last
// commit. Missing files go only to the signer, because there is no content of theirs to store.
void CChecksumEngine::HandOnCommitted(CRecordingRun &run, CVersionKeeping &versions,
                                      std::optional<CRecordSigner> &signer)
{
    run.OnCommitted([&versions, &signer](const std::vector<CommittedFile> &committed) {
        QStringList found;
        for (const CommittedFile &file : committed) {
            if (!file.missing) {
                found.append(file.file);
            }
        }
        versions.Committed(found);
        if (signer) {
            signer->Committed(committed);
        }
    });
}

QString CChecksumEngine::InstallationName() const
{
    // Gives for example "web1:/srv/app", which keeps two installations on one machine apart.
    return QSysInfo::machineHostName() + u':' + InstallPath();
}

// A signing key is used whenever there is one, even if signatures are not active. Without a key
// the run goes on unsigned, with a note in signatureProblem if signatures are active. Only
// required signatures without a key return false, and all files then count as not recorded.
bool CChecksumEngine::StartSigning(const QString &user, const std::vector<RecordedFile> &work,
                                   const QStringList &files, std::optional<CRecordSigner> &signer)
{
    CSignatures *signatures = m_context.signatures;
    const std::shared_ptr<const CSigningKey> key =
        signatures != nullptr ? signatures->SigningKey() : nullptr;
    if (key) {
        m_signingKey = key; // held while the run signs with it
        signer.emplace(*m_pDB, *signatures, *m_signingKey, user, m_strUnit, InstallationName());
        return true;
    }
    if (signatures == nullptr || !signatures->Active()) {
        return true;
    }
    if (signatures->Required()) {
        // A row without a record would read "modifiziert" at once: nothing is written.
        m_lastRun.stopReason = QStringLiteral("Signierte Prüfsummen sind vorgeschrieben "
                                              "(Signatures=require), aber kein Signierschlüssel "
                                              "ist angegeben; nichts wurde aufgezeichnet.");
        for (const RecordedFile &w : work) {
            m_lastRun.notRecorded.append(files[w.file]);
        }
        return false;
    }
    m_lastRun.signatureProblem =
        QStringLiteral("Ohne Signierschlüssel aufgezeichnet: die neuen Prüfsummen sind nicht "
                       "signiert. Eine Datei, die schon signiert war, bleibt \"modifiziert\", bis "
                       "sie mit einem Schlüssel aufgezeichnet wird.");
    return true;
}

// To be called after the last commit was handed to the signer. Without a signer nothing changes,
// so the note that StartSigning left in signatureProblem stays.
void CChecksumEngine::FinishSigning(const std::optional<CRecordSigner> &signer)
{
    if (!signer) {
        return;
    }
    m_lastRun.notSigned += signer->Unsigned();
    m_lastRun.signedRecords += signer->Records();
    if (!signer->Problem().isEmpty()) {
        m_lastRun.signatureProblem = signer->Problem();
    }
}

// Stores the present content of files as versions, provided it still is what their rows recorded.
// The table is only read. Files without a row, or whose verdict is not "Ok", are counted in notOk
// and left out.
bool CChecksumEngine::AdoptVersions(const QString &directory, AdoptionStats &stats)
{
    stats = AdoptionStats();
    // Only what the signed records vouch for, where they count.
    if (!ReadBaseline(true)) {
        stats.problem = m_strSignatureFailure;
        return false;
    }
    QStringList files;
    ::CollectFiles(directory, files, &stats.walkFailures);
    std::vector<RecordedFile> work = RecordedFiles(files);
    // Done before rowOf and the keys for versions are built, because one index has to mean the
    // same file in all of them.
    std::erase_if(work, [](const RecordedFile &w) { return !w.exists; });
    // The rows with their recorders: a version taken over keeps who recorded it.
    std::unique_ptr<CChecksumRows> table;
    if (!m_pDB->OpenChecksumRows(table).Ok() || !table) {
        stats.problem = QStringLiteral("Die Prüfsummen können nicht gelesen werden.");
        return false;
    }
    QHash<QString, const CChecksumRow *> byKey;
    for (const CChecksumRow &row : table->rows) {
        byKey.insert(row.key, &row);
    }
    std::vector<const CChecksumRow *> rowOf(work.size(), nullptr);
    for (std::size_t i = 0; i < work.size(); ++i) {
        rowOf[i] = byKey.value(work[i].key, nullptr);
    }
    const auto total = static_cast<std::int64_t>(work.size());
    // The user is left empty; the recorder of each row is passed to Written instead.
    CVersionKeeping versions(m_context.versions, {}, KeysOf(work));
    if (!versions.Active()) {
        // Finish may already give a reason. The general text is used only when it gives none.
        versions.Finish(stats.notKept, stats.problem);
        if (stats.problem.isEmpty()) {
            stats.problem = QStringLiteral("Für diese Installation ist kein Fassungsspeicher "
                                           "eingerichtet.");
        }
        return false;
    }
    // Only what the walk read and found "Ok" is the recorded content (what the signed
    // records say of it is judged once its bytes are hashed whole).
    versions.AcceptOnly([&](std::int64_t i, const Md5Digest &digest) {
        const CChecksumRow *row = rowOf[static_cast<std::size_t>(i)];
        char text[33];
        return row != nullptr && row->status == CHKSTA_RECORDED &&
               CStoredChecksum(row->checksum)
                   .Matches(QString::fromLatin1(Md5ToHex(digest, text), 32));
    });
    std::int64_t done = 0;
    Progress(0, total);
    QStringList ready; // stored a batch at a time: one transaction each
    ParallelOrderedHashes(
        total, m_nThreads, HashBatchSize(),
        [&](std::int64_t first, std::int64_t n) {
            return HashBatch(
                first, n,
                [&](std::int64_t i) { return files[work[static_cast<std::size_t>(i)].file]; },
                &versions, SignaturesCount());
        },
        [&](std::int64_t i, HashedFile &&hashed) {
            const RecordedFile &w = work[static_cast<std::size_t>(i)];
            const CChecksumRow *row = rowOf[static_cast<std::size_t>(i)];
            ++stats.files;
            // This second test adds what the rule for AcceptOnly cannot know: whether the signed
            // records agree and whether the file changed while it was read.
            if (row == nullptr ||
                Judge(row->status, CStoredChecksum(row->checksum), hashed, w.key).status !=
                    STATUS_OK) {
                ++stats.notOk;
            } else {
                versions.Written(i, files[w.file], w.key, hashed.checksums, row->recorder);
                ready.append(files[w.file]);
                // Counted before the version is stored. The files that could not be kept are
                // subtracted at the end.
                ++stats.adopted;
            }
            // With 2500 files that are "Ok", 1000 are handed over twice here and the last 500
            // after the loop.
            if (ready.size() >= 1000) {
                versions.Committed(ready);
                ready.clear();
            }
            Progress(++done, total);
        });
    versions.Committed(ready);
    versions.Finish(stats.notKept, stats.problem);
    // With 2500 files counted and 3 not kept, 2497 remain. Finish has to come first, as it fills
    // notKept.
    stats.adopted -= static_cast<int>(stats.notKept.size());
    return stats.problem.isEmpty() && stats.notKept.isEmpty() && stats.walkFailures.empty();
}

bool CChecksumEngine::CreateChecksumsForTree(const QString &user, const QString &directory,
                                             QString *error)
{
    QStringList files;
    std::vector<WalkFailure> failures;
    ::CollectFiles(directory, files, &failures);
    // The signer takes m_strUnit when CreateChecksums starts signing, so it is set to "tree" for
    // this call only and put back afterwards.
    const QString unit = std::exchange(m_strUnit, QStringLiteral("tree"));
    CreateChecksums(user, files, LOG_CHECKSUM_CREATED);
    m_strUnit = unit;
    // Entered only now because CreateChecksums starts with an empty m_lastRun and would wipe them.
    m_lastRun.walkFailures = failures;
    m_walkFailures = std::move(failures);
    // The result is worked out again instead of using that of CreateChecksums, which knew nothing
    // of directories that were not searched. Without a database m_lastRun holds no reason, so that
    // case is named here.
    return Outcome(m_pDB == nullptr ? QStringLiteral("Keine Datenbankverbindung")
                                    : RunShortfall(m_lastRun),
                   error);
}
