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
#include "engine/RecordingRun.h"
#include "engine/RowLookup.h"
#include "engine/VersionKeeping.h"

#include <QDateTime>
#include <QLocale>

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
static constexpr qsizetype kWebLength = kWebKey.size();

// The name the error list gives a key whose file is not on disk.
static QString NameOfKey(const QString &key)
{
    return key.mid(kWebLength);
}

QString Counted(qint64 n, const QString &one, const QString &many)
{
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
    default:
        return QStringLiteral("modifiziert");
    }
}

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

QStringList CChecksumEngine::HashBatch(std::int64_t first, std::int64_t n,
                                       const std::function<QString(std::int64_t)> &pathOf,
                                       CVersionKeeping *versions) const
{
    QStringList paths;
    std::vector<qsizetype> owners;
    std::vector<std::int64_t> indexOf;
    for (std::int64_t k = 0; k < n; ++k) {
        QString path = pathOf(first + k);
        if (!path.isEmpty()) {
            paths.append(std::move(path));
            owners.push_back(static_cast<qsizetype>(k));
            indexOf.push_back(first + k);
        }
    }
    QStringList checksums(static_cast<qsizetype>(n));
    std::optional<CVersionKeeping::CBatch> keeper;
    if (versions != nullptr) {
        keeper.emplace(*versions, std::move(indexOf));
    }
    QStringList computed =
        ::FileChecksums(paths, InstallPath(), *m_pCodePage, keeper ? &*keeper : nullptr);
    for (std::size_t p = 0; p < owners.size(); ++p) {
        checksums[owners[p]] = std::move(computed[static_cast<qsizetype>(p)]);
    }
    return checksums;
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

QString CChecksumEngine::FileKey(const QString &fullNativePath) const
{
    return PathForms::AsciiLower(
        PathForms::RelativeProductPath(fullNativePath, InstallPath(), *m_pCodePage));
}

bool CChecksumEngine::HasOwnKey(const QString &fullNativePath) const
{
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

int CChecksumEngine::Judge(int storedStatus, const QString &storedChecksum, const QString &computed)
{
    return Judge(storedStatus, CStoredChecksum(storedChecksum), computed);
}

int CChecksumEngine::Judge(int storedStatus, const CStoredChecksum &stored, const QString &computed)
{
    // An empty text means the file could not be read; it matches nothing, not even an
    // empty stored text. A stored checksum counts only as exactly 32 hex digits, in either
    // letter case.
    return storedStatus == CHKSTA_RECORDED && stored.Matches(computed) ? STATUS_OK
                                                                       : STATUS_MODIFIED;
}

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

void CChecksumEngine::EvaluateNames(const QString &directory, const QStringList &names,
                                    const std::function<void(StatusResult &&)> &sink,
                                    const std::atomic<bool> *cancel)
{
    const auto total = static_cast<std::int64_t>(names.size());
    const auto cancelled = [cancel] { return cancel != nullptr && cancel->load(); };
    struct Work
    {
        qsizetype index;
        int status;
        QString recorder;
        QString checksum;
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
        Work work{i, 0, {}, {}};
        CChecksumRow row;
        const RowRead read = HasOwnKey(path) ? ReadRow(FileKey(path), row) : RowRead::None;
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
    ParallelOrderedBatches(
        static_cast<std::int64_t>(toHash.size()), m_nThreads, HashBatchSize(),
        [&](std::int64_t first, std::int64_t n) {
            return HashBatch(first, n, [&](std::int64_t i) {
                return cancelled()
                           ? QString()
                           : PathForms::Join(directory,
                                             names[toHash[static_cast<std::size_t>(i)].index]);
            });
        },
        [&](std::int64_t i, QString &&computed) {
            if (cancelled()) {
                return;
            }
            Work &work = toHash[static_cast<std::size_t>(i)];
            sink({work.index, Judge(work.status, work.checksum, computed),
                  std::move(work.recorder)});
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
    EvaluateNames(directory, names, [&](StatusResult &&result) {
        tagITEMINFO &record = *items.GetAt(result.index);
        record.nStatus = result.status;
        record.strStatus = StatusText(result.status);
        record.strRecorder = std::move(result.recorder);
    });
    return true;
}

QString CChecksumEngine::EvaluateFile(const QString &directory, const QString &name,
                                      tagITEMINFO &record)
{
    if (m_pDB == nullptr || !m_pDB->IsGuardedFile(directory, name)) {
        record.nStatus = STATUS_NONE;
        record.strStatus.clear();
        return {};
    }
    const QString path = PathForms::Join(directory, name);
    CChecksumRow row;
    const RowRead read = HasOwnKey(path) ? ReadRow(FileKey(path), row) : RowRead::None;
    if (read != RowRead::Found) {
        record.nStatus = read == RowRead::Failed ? STATUS_UNKNOWN : STATUS_NO_CHECKSUM;
        record.strStatus = StatusText(record.nStatus);
        record.strRecorder.clear();
        return record.strStatus;
    }
    record.nStatus = Judge(row.status, row.checksum, FileChecksum(path));
    record.strStatus = StatusText(record.nStatus);
    record.strRecorder = row.recorder;
    return record.strStatus;
}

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
    if (!run.stopReason.isEmpty()) {
        return run.stopReason;
    }
    const qsizetype left = run.refused.size() + run.unreadable.size() + run.notRecorded.size() +
                           run.inDoubt.size() + run.notDistinct.size();
    if (left > 0) {
        return QStringLiteral("%1 Dateien nicht oder nicht sicher erfasst").arg(left);
    }
    if (!run.walkFailures.empty()) {
        return QStringLiteral("%1 Verzeichnisse nicht durchsucht").arg(run.walkFailures.size());
    }
    return {};
}

bool Outcome(const QString &shortfall, QString *error)
{
    if (error != nullptr) {
        *error = shortfall;
    }
    return shortfall.isEmpty();
}

} // namespace

bool CChecksumEngine::BuildErrorList(CItemsInfo &items, QString *error)
{
    const bool whole = BuildErrorListWalk(items);
    QString shortfall;
    if (m_nTableReadResult != 0) {
        shortfall = QStringLiteral("Die gespeicherten Prüfsummen konnten nicht gelesen werden: ") +
                    m_tableReadFailure.Text();
    } else if (!m_walkFailures.empty() || !whole) {
        shortfall = QStringLiteral("%1 Verzeichnisse nicht durchsucht").arg(m_walkFailures.size());
    }
    return Outcome(shortfall, error);
}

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
    std::future<int> reading = std::async(std::launch::async, [this, &rows] {
        const COwnConnection own(m_context);
        return ReadAllRows(rows, own.Context().db);
    });
    std::optional<CRowLookup> lookup;
    WalkedKeys keys;
    const auto rowsRead = [&]() -> const CRowLookup & {
        if (!lookup) {
            reading.get();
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
        rowsRead();
        return false;
    }
    if (const NativeFs::Info info = NativeFs::Stat(root); info.kind != NativeFs::Kind::Directory) {
        m_walkFailures.push_back({root, info.error != 0 ? info.error : ENOENT, {}});
    }
    CTreeWalk walk(Settings::LinkPathLimit());
    walk.Walk(root);
    m_walkFailures.insert(m_walkFailures.end(), walk.Failures().begin(), walk.Failures().end());
    // The files are hashed while the table is still being read.
    EvaluateFiles(walk, items, rowsRead, rows, keys);
    m_nCheckedFiles = static_cast<std::int64_t>(keys.files.size());
    rowsRead();
    if (m_nTableReadResult == 0 && !walk.Stopped()) {
        FindMissingFiles(items, rows, walk, keys);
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
        if (std::none_of(files.cbegin(), files.cend(),
                         [](const WalkedFile &file) { return file.sameAs >= 0; })) {
            return;
        }
        nextPath.assign(files.size(), -1);
        std::vector<std::int32_t> last(files.size(), -1);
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
        for (std::int64_t i = static_cast<std::int64_t>(first); i >= 0;
             i = nextPath.empty() ? -1 : nextPath[static_cast<std::size_t>(i)]) {
            each(static_cast<std::size_t>(i));
        }
    }

    // The checksum of file `i` on its turn: from the result of its batch for a first
    // path, whose further paths keep theirs until their own turn.
    QString TakeChecksum(std::int64_t i, const QString &result)
    {
        if (files[static_cast<std::size_t>(i)].sameAs >= 0) {
            return laterSums.take(i);
        }
        // One checksum per hashed path, in the order of its paths.
        QString computed;
        qsizetype at = 0;
        ForEachPath(static_cast<std::size_t>(i), [&](std::size_t p) {
            if (kinds[p] != Hashed) {
                return;
            }
            QString sum = result.isEmpty() ? QString() : result.mid(at * 32, 32);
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
    std::vector<Kind> kinds;
    // Further paths of a file, each after the one before: its bytes are read once, at
    // its first path, for all of them. Empty when no file has a further path.
    std::vector<std::int32_t> nextPath;
    QHash<std::int64_t, QString> laterSums; // checksums of further paths, until their turn
    std::deque<CTableRow> asked;            // rows that only the database could pick for a key
};

QStringList CChecksumEngine::HashWalkedFiles(WalkEvaluation &walked, std::int64_t first,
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
    QStringList out(static_cast<qsizetype>(n));
    QStringList sums = ::FileChecksums(sources, InstallPath(), *m_pCodePage);
    for (std::size_t k = 0; k < owners.size(); ++k) {
        out[owners[k]] = std::move(sums[static_cast<qsizetype>(k)]);
    }
    return out;
}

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
        m_nTableReadResult =
            m_tableReadFailure.nativeError != 0 ? m_tableReadFailure.nativeError : -1;
    }
    return row;
}

void CChecksumEngine::ListIfInError(CItemsInfo &items, const QString &path, const CTableRow *row,
                                    const QString &computed, qsizetype webLength) const
{
    int code = STATUS_NO_CHECKSUM;
    if (row != nullptr) {
        if (Judge(row->status, row->checksum, computed) == STATUS_OK) {
            return;
        }
        code = row->status;
    }
    tagITEMINFO &record = items.Add();
    record.strName = PathForms::ToProductForm(QStringView(path).mid(webLength + 1), *m_pCodePage);
    record.nStatus = code;
    record.strStatus =
        StatusText(code == STATUS_NO_CHECKSUM ? STATUS_NO_CHECKSUM : STATUS_MODIFIED);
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
    ParallelOrderedBatches(
        total, m_nThreads, HashBatchSize(),
        [&](std::int64_t first, std::int64_t n) { return HashWalkedFiles(walked, first, n); },
        [&](std::int64_t i, QString &&result) {
            const WalkedFile &file = files[static_cast<std::size_t>(i)];
            const QString computed = walked.TakeChecksum(i, result);
            Progress(++done, total);
            const WalkEvaluation::Kind kind = walked.kinds[static_cast<std::size_t>(i)];
            const QString path = walk.Path(file);
            if (kind == WalkEvaluation::NotGuarded) {
                AddWarning(file, path);
                return;
            }
            const CTableRow *row = nullptr;
            if (kind == WalkEvaluation::Hashed) {
                const QString key = FileKey(path);
                const std::uint64_t loose = CRowLookup::LooseHash(key);
                std::size_t index = rows.size();
                row = WalkedFileRow(key, loose, lookup, walked, index);
                keys.loose.push_back(loose);
                keys.files.push_back(static_cast<std::uint32_t>(i));
                // A row of the table read that this key found: its file is not missing.
                if (index < rows.size() && rows[index].KeyIs(key)) {
                    keys.rowSeen[index] = true;
                }
            }
            ListIfInError(items, path, row, computed, webLength);
        });
}

QString CChecksumEngine::CurrentStatus(const QString &fullNativePath, bool &failed)
{
    failed = false;
    if (m_pDB == nullptr || !m_pDB->IsGuardedFile(fullNativePath)) {
        return {};
    }
    const NativeFs::Info info = NativeFs::Stat(fullNativePath);
    CChecksumRow row;
    const RowRead read =
        HasOwnKey(fullNativePath) ? ReadRow(FileKey(fullNativePath), row) : RowRead::None;
    if (read == RowRead::Failed) {
        failed = true;
        return {};
    }
    if (info.kind == NativeFs::Kind::None) {
        // Gone: an error only while a row waits for the file.
        return read == RowRead::Found && row.status != CHKSTA_FILE_MISSING
                   ? StatusText(STATUS_FILE_MISSING)
                   : QString();
    }
    if (read != RowRead::Found) {
        return StatusText(STATUS_NO_CHECKSUM);
    }
    const int judged = Judge(row.status, row.checksum, FileChecksum(fullNativePath));
    return judged == STATUS_OK ? StatusText(STATUS_OK) : StatusText(STATUS_MODIFIED);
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
    if (web.isEmpty() || key.size() <= kWebLength ||
        !PathForms::AsciiEqualsIgnoreCase(QStringView(key).left(kWebLength), kWebKey)) {
        return key;
    }
    // Found as the error list's walk would find it: each folder in its letter case on disk.
    const QString onDisk = resolver.Resolve(web, QStringView(key).mid(kWebLength));
    return NativeFs::Stat(onDisk).kind == NativeFs::Kind::File ? ErrorListName(onDisk)
                                                               : NameOfKey(key);
}

void CChecksumEngine::AddWarning(const WalkedFile &file, const QString &path)
{
    const qsizetype slash = path.lastIndexOf(PathForms::kNativeSeparator);
    const QString name = PathForms::AsciiLower(QStringView(path).mid(slash + 1));
    QString reason;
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
    return std::find(kRun.cbegin(), kRun.cend(), extension) != kRun.cend();
}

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
    if (byHash.empty()) {
        byHash.reserve(keys.files.size());
        for (std::size_t i = 0; i < keys.files.size(); ++i) {
            byHash.emplace_back(keys.loose[i], keys.files[i]);
        }
        std::sort(byHash.begin(), byHash.end());
    }
    // Keys equal in lower case share their loose hash; the key itself decides.
    const std::uint64_t hash = CRowLookup::LooseHash(key);
    for (auto it = std::lower_bound(byHash.cbegin(), byHash.cend(), std::make_pair(hash, 0U));
         it != byHash.cend() && it->first == hash; ++it) {
        if (FileKey(walk.Path(walk.Files()[it->second])) == key) {
            return true;
        }
    }
    return false;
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
        if (IsWalkedKey(PathForms::AsciiLower(key), walk, byHash, keys) || !IsGuardedKey(key)) {
            continue;
        }
        tagITEMINFO &record = items.Add();
        record.strName = NameOfKey(key);
        record.nStatus = STATUS_FILE_MISSING;
        record.strStatus = StatusText(STATUS_FILE_MISSING);
    }
}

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

bool CChecksumEngine::ReadStoredKeys(QSet<std::uint64_t> &stored, bool &lockedOut)
{
    std::unique_ptr<CChecksumRows> rows;
    if (!m_pDB->OpenChecksumRows(rows).Ok() || !rows) {
        lockedOut = m_pDB->LockTimedOut(); // no second wait for the same lock
        return false;
    }
    stored.reserve(static_cast<qsizetype>(rows->rows.size()));
    for (const CChecksumRow &row : rows->rows) {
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
    bool knowsStored = false;
    bool lockedOut = false;
    if (work.size() >= kKnownKeysFrom) {
        knowsStored = ReadStoredKeys(stored, lockedOut);
    }
    CRecordingRun run(*m_pDB, user, m_lastRun, lockedOut);
    // The recorded contents go to the version store once their rows are committed.
    CVersionKeeping versions(m_context.versions, user, KeysOf(work));
    run.OnCommitted([&](const QStringList &committed) { versions.Committed(committed); });
    // Files are hashed ahead on all cores; the rows are written here, one file after
    // the other in the order of the list.
    ParallelOrderedBatches(
        total, m_nThreads, HashBatchSize(),
        [&](std::int64_t first, std::int64_t n) {
            return HashBatch(
                first, n,
                [&](std::int64_t i) {
                    const RecordedFile &w = work[static_cast<std::size_t>(i)];
                    return w.exists && !written.contains(files[w.file]) ? files[w.file] : QString();
                },
                versions.Active() ? &versions : nullptr);
        },
        [&](std::int64_t i, QString &&checksum) {
            const RecordedFile &w = work[static_cast<std::size_t>(i)];
            const QString &file = files[w.file];
            using Kind = CRecordingRun::Kind;
            Kind kind = Kind::Found;
            if (const auto known = written.constFind(file); known != written.constEnd()) {
                checksum = known->checksum;
                versions.Offer(i, checksum, known->content);
            } else if (checksum.isEmpty()) {
                // Gone since it was found: missing. Still there: unreadable, recorded so
                // it shows "modifiziert", and named as a failure.
                kind = w.exists && NativeFs::Exists(file) ? Kind::Unreadable : Kind::Missing;
            }
            if (kind == Kind::Found) {
                versions.Written(i, file, w.key, checksum);
            }
            run.Add(file, w.key, kind, checksum, logAction,
                    knowsStored && !stored.contains(CRowLookup::LooseHash(w.key)));
            if (m_fileProgress) {
                m_fileProgress(file);
            }
            Progress(++done, total);
        });
    run.Finish();
    versions.Finish(m_lastRun.versionsNotKept, m_lastRun.versionProblem);
    return Outcome(RunShortfall(m_lastRun), error);
}

bool CChecksumEngine::AdoptVersions(const QString &directory, AdoptionStats &stats)
{
    stats = AdoptionStats();
    QStringList files;
    ::CollectFiles(directory, files, &stats.walkFailures);
    std::vector<RecordedFile> work = RecordedFiles(files);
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
    CVersionKeeping versions(m_context.versions, {}, KeysOf(work));
    if (!versions.Active()) {
        versions.Finish(stats.notKept, stats.problem);
        if (stats.problem.isEmpty()) {
            stats.problem = QStringLiteral("Für diese Installation ist kein Fassungsspeicher "
                                           "eingerichtet.");
        }
        return false;
    }
    // Only what the walk read and found "Ok" is the recorded content.
    versions.AcceptOnly([&](std::int64_t i, const Md5Digest &digest) {
        const CChecksumRow *row = rowOf[static_cast<std::size_t>(i)];
        char text[33];
        return row != nullptr &&
               Judge(row->status, row->checksum, QString::fromLatin1(Md5ToHex(digest, text), 32)) ==
                   STATUS_OK;
    });
    std::int64_t done = 0;
    Progress(0, total);
    QStringList ready; // stored a batch at a time: one transaction each
    ParallelOrderedBatches(
        total, m_nThreads, HashBatchSize(),
        [&](std::int64_t first, std::int64_t n) {
            return HashBatch(
                first, n,
                [&](std::int64_t i) { return files[work[static_cast<std::size_t>(i)].file]; },
                &versions);
        },
        [&](std::int64_t i, QString &&checksum) {
            const RecordedFile &w = work[static_cast<std::size_t>(i)];
            const CChecksumRow *row = rowOf[static_cast<std::size_t>(i)];
            ++stats.files;
            if (row == nullptr || Judge(row->status, row->checksum, checksum) != STATUS_OK) {
                ++stats.notOk;
            } else {
                versions.Written(i, files[w.file], w.key, checksum, row->recorder);
                ready.append(files[w.file]);
                ++stats.adopted;
            }
            if (ready.size() >= 1000) {
                versions.Committed(ready);
                ready.clear();
            }
            Progress(++done, total);
        });
    versions.Committed(ready);
    versions.Finish(stats.notKept, stats.problem);
    stats.adopted -= static_cast<int>(stats.notKept.size());
    return stats.problem.isEmpty() && stats.notKept.isEmpty() && stats.walkFailures.empty();
}

bool CChecksumEngine::CreateChecksumsForTree(const QString &user, const QString &directory,
                                             QString *error)
{
    QStringList files;
    std::vector<WalkFailure> failures;
    ::CollectFiles(directory, files, &failures);
    CreateChecksums(user, files, LOG_CHECKSUM_CREATED);
    m_lastRun.walkFailures = failures;
    m_walkFailures = std::move(failures);
    return Outcome(m_pDB == nullptr ? QStringLiteral("Keine Datenbankverbindung")
                                    : RunShortfall(m_lastRun),
                   error);
}
