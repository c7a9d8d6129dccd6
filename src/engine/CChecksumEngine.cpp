#include "engine/CChecksumEngine.h"

#include "checksum/CollectFiles.h"
#include "checksum/FileChecksum.h"
#include "config/CKADPath.h"
#include "config/CodePage.h"
#include "config/NativeFs.h"
#include "config/PathForms.h"
#include "config/ReadOnlyFile.h"
#include "db/CDBNpp.h"
#include "engine/ParallelHash.h"
#include "engine/RecordingRun.h"
#include "engine/RowLookup.h"

#include <QDateTime>

#include <cerrno>
#include <deque>
#include <future>
#include <optional>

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
                                       const std::function<QString(std::int64_t)> &pathOf) const
{
    QStringList paths;
    std::vector<qsizetype> owners;
    for (std::int64_t k = 0; k < n; ++k) {
        QString path = pathOf(first + k);
        if (!path.isEmpty()) {
            paths.append(std::move(path));
            owners.push_back(static_cast<qsizetype>(k));
        }
    }
    QStringList checksums(static_cast<qsizetype>(n));
    QStringList computed = ::FileChecksums(paths, InstallPath(), *m_pCodePage);
    for (std::size_t p = 0; p < owners.size(); ++p) {
        checksums[owners[p]] = std::move(computed[static_cast<qsizetype>(p)]);
    }
    return checksums;
}

QString CChecksumEngine::FileChecksum(const QString &fullNativePath) const
{
    return ::FileChecksum(fullNativePath, InstallPath(), *m_pCodePage);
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
    // An empty text means the file could not be read; it matches nothing, not even an
    // empty stored text.
    const bool ok =
        storedStatus == CHKSTA_RECORDED && !computed.isEmpty() && computed == storedChecksum;
    return ok ? STATUS_OK : STATUS_MODIFIED;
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
        if (!HasOwnKey(path) || m_pDB->ReadChecksum(FileKey(path), work.status, work.recorder,
                                                    work.checksum) != m_pDB->m_nOk) {
            sink({i, STATUS_NO_CHECKSUM, {}});
            Progress(++done, total);
            continue;
        }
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
    int status = 0;
    QString recorder;
    QString checksum;
    if (!HasOwnKey(path) ||
        m_pDB->ReadChecksum(FileKey(path), status, recorder, checksum) != m_pDB->m_nOk) {
        record.nStatus = STATUS_NO_CHECKSUM;
        record.strStatus = StatusText(STATUS_NO_CHECKSUM);
        record.strRecorder.clear();
        return record.strStatus;
    }
    record.nStatus = Judge(status, checksum, FileChecksum(path));
    record.strStatus = StatusText(record.nStatus);
    record.strRecorder = recorder;
    return record.strStatus;
}

int CChecksumEngine::ReadAllRows(std::vector<CChecksumRow> &rows)
{
    rows.clear();
    if (m_pDB == nullptr) {
        return m_nTableReadResult = -1;
    }
    std::unique_ptr<CChecksumRows> cursor;
    m_nTableReadResult = m_pDB->OpenChecksumRows(cursor);
    if (m_nTableReadResult == m_pDB->m_nOk && cursor) {
        rows = std::move(cursor->rows);
    }
    return m_nTableReadResult;
}

bool CChecksumEngine::BuildErrorList(CItemsInfo &items)
{
    // One full read of the table serves both passes instead of a query per file; it runs
    // while the tree is walked, one waits for the database, the other for the disk.
    std::vector<CChecksumRow> rows;
    std::future<int> reading =
        std::async(std::launch::async, [this, &rows] { return ReadAllRows(rows); });
    QStringList files;
    m_walkFailures.clear();
    const QString root = ScriptRoot();
    if (const NativeFs::Info info = NativeFs::Stat(root); info.kind != NativeFs::Kind::Directory) {
        m_walkFailures.push_back({root, info.error != 0 ? info.error : ENOENT});
    }
    ::CollectFiles(root, files, &m_walkFailures);
    // The files are hashed while the table is still being read.
    std::optional<CRowLookup> lookup;
    const auto rowsRead = [&]() -> const CRowLookup & {
        if (!lookup) {
            reading.get();
            lookup.emplace(rows);
        }
        return *lookup;
    };
    QSet<QString> opened;
    EvaluateFiles(files, items, rowsRead, &opened);
    rowsRead();
    if (m_nTableReadResult == 0) {
        FindMissingFiles(items, rows, &opened);
    }
    return true;
}

void CChecksumEngine::EvaluateFiles(const QStringList &files, CItemsInfo &items)
{
    std::vector<CChecksumRow> rows;
    ReadAllRows(rows);
    const CRowLookup lookup(rows);
    EvaluateFiles(files, items, [&]() -> const CRowLookup & { return lookup; });
}

void CChecksumEngine::EvaluateFiles(const QStringList &files, CItemsInfo &items,
                                    const std::function<const CRowLookup &()> &lookup,
                                    QSet<QString> *opened)
{
    items.DeleteAll();
    const qsizetype webLength = WebPath().size();
    const auto total = static_cast<std::int64_t>(files.size());
    // Whether a file is guarded and has a key of its own follows from its path: the
    // hashing threads decide it as they go.
    enum Kind : char
    {
        NotGuarded,
        NoOwnKey,
        Hashed,
    };
    std::vector<Kind> kinds(static_cast<std::size_t>(files.size()), NotGuarded);
    // Rows that only the database could pick for a key, as its own query returns them.
    std::deque<CChecksumRow> asked;
    std::int64_t done = 0;
    ParallelOrderedBatches(
        total, m_nThreads, HashBatchSize(),
        [&](std::int64_t first, std::int64_t n) {
            return HashBatch(first, n, [&](std::int64_t i) {
                const QString &file = files[i];
                Kind &kind = kinds[static_cast<std::size_t>(i)];
                if (m_pDB == nullptr || !m_pDB->IsGuardedFile(file)) {
                    kind = NotGuarded;
                    return QString();
                }
                kind = HasOwnKey(file) ? Hashed : NoOwnKey;
                return kind == Hashed ? file : QString();
            });
        },
        [&](std::int64_t i, QString &&computed) {
            Progress(++done, total);
            const Kind kind = kinds[static_cast<std::size_t>(i)];
            if (kind == NotGuarded) {
                return;
            }
            const QString &file = files[i];
            const CChecksumRow *row = nullptr;
            if (kind == Hashed) {
                const QString key = FileKey(file);
                bool decided = false;
                row = lookup().Find(key, decided);
                if (!decided) {
                    CChecksumRow answer;
                    if (m_pDB->ReadChecksum(key, answer.status, answer.recorder, answer.checksum) ==
                        m_pDB->m_nOk) {
                        answer.key = key;
                        row = &asked.emplace_back(std::move(answer));
                    }
                }
                if (row != nullptr && opened != nullptr && !computed.isEmpty()) {
                    // The row's own key where it is the same: one copy of the text.
                    opened->insert(row->key == key ? row->key : key);
                }
            }
            int code = STATUS_NO_CHECKSUM;
            if (row != nullptr) {
                if (Judge(row->status, row->checksum, computed) == STATUS_OK) {
                    return;
                }
                code = row->status;
            }
            tagITEMINFO &record = items.Add();
            record.strName =
                PathForms::ToProductForm(QStringView(file).mid(webLength + 1), *m_pCodePage);
            record.nStatus = code;
            record.strStatus =
                StatusText(code == STATUS_NO_CHECKSUM ? STATUS_NO_CHECKSUM : STATUS_MODIFIED);
        });
}

bool CChecksumEngine::FindMissingFiles(CItemsInfo &items)
{
    std::vector<CChecksumRow> rows;
    if (ReadAllRows(rows) != 0) {
        return false;
    }
    return FindMissingFiles(items, rows);
}

bool CChecksumEngine::FindMissingFiles(CItemsInfo &items, const std::vector<CChecksumRow> &rows,
                                       const QSet<QString> *opened)
{
    const QString install = InstallPath();
    const qsizetype webLength = WebPath().size();
    // The shown name keeps the stored key's spelling: base + key, cut like the web path.
    const QString base = install.isEmpty() || PathForms::IsNativeSeparator(install.back())
                             ? install
                             : install + PathForms::kNativeSeparator;
    PathForms::CCaseResolver resolver(*m_pCodePage);
    for (const CChecksumRow &row : rows) {
        if (row.status == CHKSTA_FILE_MISSING) {
            continue;
        }
        if (opened != nullptr && opened->contains(row.key)) {
            continue; // its file was opened and read a moment ago
        }
        // Whether the file can be opened is all that counts here: no second hash.
        CReadOnlyFile file;
        if (file.Open(resolver.Resolve(install, row.key))) {
            continue;
        }
        tagITEMINFO &record = items.Add();
        record.strName = QString(base + row.key).mid(webLength + 1);
        record.nStatus = STATUS_FILE_MISSING;
        record.strStatus = StatusText(STATUS_FILE_MISSING);
    }
    return true;
}

bool CChecksumEngine::CreateChecksums(const QString &user, const QStringList &files, int logAction)
{
    m_lastRun = RecordingStats();
    if (m_pDB == nullptr) {
        return true;
    }
    struct Work
    {
        qsizetype file;
        bool exists;
    };
    std::vector<Work> work;
    for (qsizetype i = 0; i < files.size(); ++i) {
        if (!m_pDB->IsGuardedFile(files[i])) {
            continue;
        }
        if (!HasOwnKey(files[i])) {
            m_lastRun.refused.append(files[i]); // it would overwrite another file's row
            continue;
        }
        work.push_back({i, NativeFs::Exists(files[i])});
    }
    m_lastRun.guarded = static_cast<int>(work.size());
    const auto total = static_cast<std::int64_t>(work.size());
    std::int64_t done = 0;
    Progress(0, total);
    // For many files, one read of the table tells which keys have no row yet: those are
    // inserted straight away instead of after an update that finds nothing.
    QSet<QString> stored;
    bool knowsStored = false;
    if (work.size() >= kKnownKeysFrom) {
        std::unique_ptr<CChecksumRows> rows;
        if (m_pDB->OpenChecksumRows(rows) == m_pDB->m_nOk && rows) {
            knowsStored = true;
            stored.reserve(static_cast<qsizetype>(rows->rows.size()));
            for (CChecksumRow &row : rows->rows) {
                stored.insert(std::move(row.key));
            }
        }
    }
    CRecordingRun run(*m_pDB, user, m_lastRun);
    // Files are hashed ahead on all cores; the rows are written here, one file after
    // the other in the order of the list.
    ParallelOrderedBatches(
        total, m_nThreads, HashBatchSize(),
        [&](std::int64_t first, std::int64_t n) {
            return HashBatch(first, n, [&](std::int64_t i) {
                const Work &w = work[static_cast<std::size_t>(i)];
                return w.exists ? files[w.file] : QString();
            });
        },
        [&](std::int64_t i, QString &&checksum) {
            const QString &file = files[work[static_cast<std::size_t>(i)].file];
            using Kind = CRecordingRun::Kind;
            Kind kind = Kind::Found;
            if (checksum.isEmpty()) {
                // Gone since it was found: missing. Still there: unreadable, recorded so
                // it shows "modifiziert", and named as a failure.
                kind = work[static_cast<std::size_t>(i)].exists && NativeFs::Exists(file)
                           ? Kind::Unreadable
                           : Kind::Missing;
            }
            const QString key = FileKey(file);
            run.Add(file, key, kind, checksum, logAction, knowsStored && !stored.contains(key));
            if (m_fileProgress) {
                m_fileProgress(file);
            }
            Progress(++done, total);
        });
    run.Finish();
    return true;
}

bool CChecksumEngine::CreateChecksumsForTree(const QString &user, const QString &directory)
{
    QStringList files;
    std::vector<WalkFailure> failures;
    ::CollectFiles(directory, files, &failures);
    const bool result = CreateChecksums(user, files, LOG_CHECKSUM_CREATED);
    m_lastRun.walkFailures = failures;
    m_walkFailures = std::move(failures);
    return result;
}
