/*
 * Compares guarded files with their checksum rows in the database, and writes those rows. A full
 * path becomes a key relative to the installation, the key finds the row, and a file is in order
 * when the row has the recorded status and the hashes are equal. Hashing goes through
 * ParallelOrdered: its first callback only computes, its second takes the results in list order
 * and fills records, writes rows and counts progress. The error list needs two passes over one
 * table read, files against rows and then rows against the disk. Without a database no file counts
 * as guarded.
 */
#include "CChecksumEngine.h"

#include "CDBNpp.h"
#include "CKADPath.h"
#include "CodePage.h"
#include "CollectFiles.h"
#include "FileChecksum.h"
#include "ParallelHash.h"
#include "PathForms.h"
#include "ReadOnlyFile.h"

#include <QDirIterator>
#include <QFileInfo>

#include <future>

// Codes without a case of their own fall to the default, so an unknown status reads as modified
// and not as Ok.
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

// Only the address of the code page is kept, and FileChecksum dereferences it without a test: it
// must stay non-null and outlive the engine.
CChecksumEngine::CChecksumEngine() : m_pCodePage(&CCodePage::Windows1252()) {}

// The hashing callbacks of ParallelOrdered call this, several at a time, so it must not change
// members.
QString CChecksumEngine::FileChecksum(const QString &fullNativePath) const
{
    const QString install =
        m_pPath != nullptr ? m_pPath->GetPath(CKADPath::PATH_INSTALL) : QString();
    return ::FileChecksum(fullNativePath, install, *m_pCodePage);
}

// The leading :: picks the free function; without it this method would call itself without end.
void CChecksumEngine::CollectFiles(const QString &directory, QStringList &files) const
{
    ::CollectFiles(directory, files);
}

// Rows are both looked up and written by this key, so a change to its form would cut the engine
// off from the rows already stored.
QString CChecksumEngine::FileKey(const QString &fullNativePath) const
{
    const QString install =
        m_pPath != nullptr ? m_pPath->GetPath(CKADPath::PATH_INSTALL) : QString();
    return PathForms::AsciiLower(PathForms::RelativeProductPath(fullNativePath, install));
}

QString CChecksumEngine::KeyPath(const QString &key) const
{
    const QString install =
        m_pPath != nullptr ? m_pPath->GetPath(CKADPath::PATH_INSTALL) : QString();
    return PathForms::ResolveRelative(install, key);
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

// First lists the directory, then settles on this thread the files that need no hash, then hashes
// the rest. Progress counts each listed file once: of 10 files with 3 unguarded and 2 without a
// row, 5 are done before hashing begins.
bool CChecksumEngine::ScanDirectory(CItemsInfo &items, const QString &directory)
{
    m_strDirectory = directory;
    items.DeleteAll();
    try {
        // Every entry that is not a directory, hidden ones included.
        QDirIterator it(directory, QDir::Files | QDir::Hidden | QDir::System);
        while (it.hasNext()) {
            it.next();
            const QFileInfo info = it.fileInfo();
            if (info.isDir()) {
                continue;
            }
            tagITEMINFO &record = items.Add();
            record.strName = it.fileName();
            // Keeps the low 32 bits of the size: 4294967297 bytes become 1.
            record.dwSize = static_cast<quint32>(static_cast<quint64>(info.size()));
            record.ftLastWrite = info.lastModified().toUTC();
        }
        const auto total = static_cast<std::int64_t>(items.GetSize());
        // The guarded files with a row are read on all cores; the rest costs nothing.
        std::vector<tagITEMINFO *> toHash;
        std::vector<int> storedStatus;
        std::vector<QString> storedChecksum;
        std::int64_t done = 0;
        for (const auto &record : items) {
            record->nStatus = STATUS_NONE;
            if (m_pDB == nullptr || !m_pDB->IsGuardedFile(m_strDirectory, record->strName)) {
                Progress(++done, total);
                continue;
            }
            int status = 0;
            QString recorder;
            QString checksum;
            if (m_pDB->ReadChecksum(FileKey(PathForms::Join(m_strDirectory, record->strName)),
                                    status, recorder, checksum) != m_pDB->m_nOk) {
                record->nStatus = STATUS_NO_CHECKSUM;
                record->strStatus = StatusText(STATUS_NO_CHECKSUM);
                record->strRecorder.clear();
                Progress(++done, total);
                continue;
            }
            record->strRecorder = recorder;
            // The three vectors grow together, so index i means the same file in each. The raw
            // pointers belong to items, which must not lose records until hashing is over.
            toHash.push_back(record.get());
            storedStatus.push_back(status);
            storedChecksum.push_back(checksum);
        }
        ParallelOrdered(
            static_cast<std::int64_t>(toHash.size()), m_nThreads,
            [&](std::int64_t i) {
                return FileChecksum(
                    PathForms::Join(m_strDirectory, toHash[static_cast<std::size_t>(i)]->strName));
            },
            [&](std::int64_t i, QString &&computed) {
                const auto k = static_cast<std::size_t>(i);
                // A row with another status than recorded gives "modifiziert" even when the hashes
                // agree.
                const bool ok = storedStatus[k] == CHKSTA_RECORDED && computed == storedChecksum[k];
                toHash[k]->nStatus = ok ? STATUS_OK : STATUS_MODIFIED;
                toHash[k]->strStatus = StatusText(toHash[k]->nStatus);
                Progress(++done, total);
            });
    } catch (const std::bad_alloc &) {
        // Drops the half-filled list, so a false return goes with an empty one.
        items.DeleteAll();
        return false;
    }
    return true;
}

// Applies the rules of ScanDirectory to a single file, with one query for its row. Name, size and
// time in the record are left alone; the returned text is empty for an unguarded file.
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
    if (m_pDB->ReadChecksum(FileKey(path), status, recorder, checksum) != m_pDB->m_nOk) {
        record.nStatus = STATUS_NO_CHECKSUM;
        record.strStatus = StatusText(STATUS_NO_CHECKSUM);
        record.strRecorder.clear();
        return record.strStatus;
    }
    // The status is tested first, so the file is read only when its hash can still decide the
    // result.
    const bool ok = status == CHKSTA_RECORDED && FileChecksum(path) == checksum;
    record.nStatus = ok ? STATUS_OK : STATUS_MODIFIED;
    record.strStatus = StatusText(record.nStatus);
    record.strRecorder = recorder;
    return record.strStatus;
}

// The result also stays in m_nTableReadResult, where BuildErrorList looks after its thread has
// ended. On failure rows is empty, not left with old content.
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
    // The thread writes rows and m_nTableReadResult. The future is declared after rows, so if the
    // walk throws, its destructor waits for the thread while rows still exists.
    std::future<int> reading =
        std::async(std::launch::async, [this, &rows] { return ReadAllRows(rows); });
    QStringList files;
    ::CollectFiles(WebPath() + PathForms::kNativeSeparator + u"morvelane_php", files);
    // Until this returns, neither rows nor m_nTableReadResult may be touched here.
    reading.get();
    RowIndex index;
    index.reserve(static_cast<qsizetype>(rows.size()));
    for (const CChecksumRow &row : rows) {
        index.insert(row.key, &row); // the first row of a key wins, as a single read would
    }
    RowSet opened;
    // Must come before the search for missing files: it empties items, while that search appends
    // to them.
    EvaluateFiles(files, items, index, &opened);
    // After a failed read the rows say nothing about missing files; the guarded files found on
    // disk are then listed as lacking a checksum.
    if (m_nTableReadResult == 0) {
        FindMissingFiles(items, rows, &opened);
    }
    return true;
}

void CChecksumEngine::EvaluateFiles(const QStringList &files, CItemsInfo &items)
{
    std::vector<CChecksumRow> rows;
    ReadAllRows(rows);
    RowIndex index;
    for (const CChecksumRow &row : rows) {
        index.insert(row.key, &row);
    }
    EvaluateFiles(files, items, index);
}

// Lists only the files that are not in order. The index points into the caller's rows, which must
// stay alive and unchanged during the call, and so must opened, which collects the same pointers.
void CChecksumEngine::EvaluateFiles(const QStringList &files, CItemsInfo &items,
                                    const RowIndex &index, RowSet *opened)
{
    items.DeleteAll();
    const qsizetype webLength = WebPath().size();
    const auto total = static_cast<std::int64_t>(files.size());
    struct Work
    {
        qsizetype file;
        const CChecksumRow *row; // null: no row known
    };
    std::vector<Work> work;
    std::int64_t done = 0;
    for (qsizetype i = 0; i < files.size(); ++i) {
        if (m_pDB == nullptr || !m_pDB->IsGuardedFile(files[i])) {
            // Unguarded files are only counted here and reported together by the one Progress call
            // after the loop.
            ++done;
            continue;
        }
        const auto found = index.constFind(FileKey(files[i]));
        work.push_back({i, found == index.constEnd() ? nullptr : found.value()});
    }
    Progress(done, total);
    ParallelOrdered(
        static_cast<std::int64_t>(work.size()), m_nThreads,
        [&](std::int64_t i) {
            const Work &w = work[static_cast<std::size_t>(i)];
            // Without a row the outcome is already certain, so the file is not read.
            return w.row == nullptr ? QString() : FileChecksum(files[w.file]);
        },
        [&](std::int64_t i, QString &&computed) {
            const Work &w = work[static_cast<std::size_t>(i)];
            Progress(++done, total);
            int code = STATUS_NO_CHECKSUM;
            if (w.row != nullptr) {
                // An empty hash does not prove that the file could be opened, so its row stays out
                // of the set and FindMissingFiles tries the file itself.
                if (opened != nullptr && !computed.isEmpty()) {
                    opened->insert(w.row);
                }
                if (w.row->status == CHKSTA_RECORDED && computed == w.row->checksum) {
                    return;
                }
                // The record carries the row's own status code here, while its text is chosen
                // separately below.
                code = w.row->status;
            }
            tagITEMINFO &record = items.Add();
            // The extra 1 skips the separator after the web path: with the web path /opt/m/web, 10
            // characters long, /opt/m/web/x/a.php is cut at 11 to x/a.php.
            record.strName = PathForms::ToProductForm(files[w.file].mid(webLength + 1));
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

// Appends to items without emptying them, so it can follow EvaluateFiles on the same list.
bool CChecksumEngine::FindMissingFiles(CItemsInfo &items, const std::vector<CChecksumRow> &rows,
                                       const RowSet *opened)
{
    const QString install =
        m_pPath != nullptr ? m_pPath->GetPath(CKADPath::PATH_INSTALL) : QString();
    const qsizetype webLength = WebPath().size();
    // The shown name keeps the stored key's spelling: base + key, cut like the web path.
    const QString base = install.isEmpty() || PathForms::IsNativeSeparator(install.back())
                             ? install
                             : install + PathForms::kNativeSeparator;
    PathForms::CCaseResolver resolver;
    for (const CChecksumRow &row : rows) {
        // Already marked as missing, so not reported again. Should such a file be back,
        // EvaluateFiles lists it, as its status is not the recorded one.
        if (row.status == CHKSTA_FILE_MISSING) {
            continue;
        }
        if (opened != nullptr && opened->contains(&row)) {
            continue; // its file was opened and read a moment ago
        }
        // Whether the file can be opened is all that counts here: no second hash.
        CReadOnlyFile file;
        if (file.Open(resolver.Resolve(install, row.key))) {
            continue;
        }
        tagITEMINFO &record = items.Add();
        // With install /opt/m and web path /opt/m/web, the key web/a.php gives /opt/m/web/a.php,
        // cut at 11 to a.php.
        record.strName = PathForms::ToProductForm(QString(base + row.key).mid(webLength + 1));
        record.nStatus = STATUS_FILE_MISSING;
        record.strStatus = StatusText(STATUS_FILE_MISSING);
    }
    return true;
}

// Returns true even when statements fail; the failures are counted in m_lastRun, which starts from
// zero on each call. logAction is logged for existing files only.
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
        if (m_pDB->IsGuardedFile(files[i])) {
            // Existence is asked once and kept, so the hashing and the writing callback treat the
            // file alike even if it vanishes in between.
            work.push_back({i, QFileInfo::exists(files[i])});
        }
    }
    m_lastRun.guarded = static_cast<int>(work.size());
    const auto total = static_cast<std::int64_t>(work.size());
    std::int64_t done = 0;
    Progress(0, total);
    auto count = [this](int rc) {
        if (rc != m_pDB->m_nOk) {
            ++m_lastRun.failedStatements;
        }
    };
    // Files are hashed ahead on all cores; the rows are written here, one file after
    // the other in the order of the list.
    ParallelOrdered(
        total, m_nThreads,
        [&](std::int64_t i) {
            const Work &w = work[static_cast<std::size_t>(i)];
            return w.exists ? FileChecksum(files[w.file]) : QString();
        },
        [&](std::int64_t i, QString &&checksum) {
            const Work &w = work[static_cast<std::size_t>(i)];
            const QString key = FileKey(files[w.file]);
            if (w.exists) {
                count(m_pDB->StoreChecksum(key, user, checksum));
                count(m_pDB->WriteLog(user, key, logAction));
                // Counts files, not successful statements: if both statements above fail,
                // failedStatements grows by 2 and recorded still by 1.
                ++m_lastRun.recorded;
            } else {
                const int rc = m_pDB->MarkFileMissing(user, key);
                // No data means there was no row to mark, which is not a failure; the log entry is
                // written all the same.
                if (rc != m_pDB->m_nNoData) {
                    count(rc);
                }
                count(m_pDB->WriteLog(user, key, LOG_FILE_MISSING));
                ++m_lastRun.markedMissing;
            }
            Progress(++done, total);
        });
    // One commit closes the whole run, and its failure counts like that of any other statement.
    count(m_pDB->Commit());
    return true;
}

// The list comes from the disk, so rows of files deleted earlier are not marked as missing here;
// only a file that vanishes after the walk is.
bool CChecksumEngine::CreateChecksumsForTree(const QString &user, const QString &directory)
{
    QStringList files;
    ::CollectFiles(directory, files);
    return CreateChecksums(user, files, LOG_CHECKSUM_CREATED);
}
