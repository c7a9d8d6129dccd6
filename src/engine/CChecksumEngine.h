#pragma once

#include "checksum/CollectFiles.h"
#include "checksum/FileChecksum.h"
#include "checksum/ItemInfo.h"
#include "checksum/TreeWalk.h"
#include "config/NativeFs.h"
#include "db/CDB.h"
#include "db/CDBNpp.h"
#include "engine/EngineTypes.h"
#include "engine/TableRow.h"
#include "engine/Verdict.h"
#include "engine/WrittenFile.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class CCodePage;
class CConnectionPool;
class CDBNpp;
class CKADPath;
class CRecordSigner;
class CRecordingRun;
class CSigningBatch;
class CRowLookup;
class CSigningKey;
class CSignatures;
class CSignedBaseline;
class CVersionKeeping;
struct CVersionSettings;
namespace PathForms {
class CCaseResolver;
}

// What an engine works on, all borrowed: the connection, the installation directory,
// and the code page of hashed paths and of names that are not UTF-8 (Windows-1252 when
// none is given).
struct CEngineContext
{
    CDBNpp *db = nullptr;
    const CKADPath *path = nullptr;
    const CCodePage *codePage = nullptr;
    // Where a unit of work on another thread takes a connection of its own (COwnConnection);
    // null: everything on `db`.
    CConnectionPool *pool = nullptr;
    // Where recordings keep the recorded contents; null: nowhere.
    const CVersionSettings *versions = nullptr;
    // What this machine trusts of signed records, and the key recordings sign with; null:
    // statuses rest on the rows alone and nothing is signed.
    CSignatures *signatures = nullptr;
    // Files larger than this are not read (setting "MaxFileSize").
    std::int64_t maxFileSize = kNoSizeLimit;
};

// The object on which all checksum work runs, built whole from its context. Paths are
// native; keys are in product form.
class CChecksumEngine
{
public:
    explicit CChecksumEngine(const CEngineContext &context);

    const CEngineContext &Context() const { return m_context; }
    const CCodePage &CodePage() const { return *m_pCodePage; }
    // Progress of long work, on the thread that does it.
    void SetProgress(ProgressCallback progress) { m_progress = std::move(progress); }
    // The file a recording has just written, on the same thread.
    void SetFileProgress(FileCallback file) { m_fileProgress = std::move(file); }
    // Threads that hash files; 0 means one per core.
    void SetThreads(int threads) { m_nThreads = threads; }

    QString FileChecksum(const QString &fullNativePath) const;
    // The bytes a file's checksum begins with (its key path), before its contents.
    QByteArray ChecksumKey(const QString &fullNativePath) const;
    void CollectFiles(const QString &directory, QStringList &files) const;
    // The file's CHKPRG: product form relative to the installation directory, A-Z
    // lower-cased.
    QString FileKey(const QString &fullNativePath) const;
    // False for a file whose name holds a '\\': its key would be another file's key, so
    // it is never recorded and never "Ok".
    bool HasOwnKey(const QString &fullNativePath) const;
    // The script root on disk (morvelane_php in whatever letter case it has there).
    QString ScriptRoot() const;

    // One directory's files with their status; false (and no records) only when a
    // record cannot be made.
    bool ScanDirectory(CItemsInfo &items, const QString &directory);
    // The first half of it: names, sizes and times at once, no status yet.
    // `withFacts` false: the names only, sizes and times pending (looked at later, so a
    // big folder shows its names at once).
    bool ListDirectory(CItemsInfo &items, const QString &directory, bool withFacts = true);
    // The second half: the status of each named file of the directory, handed to `sink`
    // as it is known (index into `names`); stops early once `cancel` is set.
    struct StatusResult
    {
        qsizetype index;
        int status;
        QString recorder;
        StatusReason reason = StatusReason::None;
    };
    void EvaluateNames(const QString &directory, const QStringList &names,
                       const std::function<void(StatusResult &&)> &sink,
                       const std::atomic<bool> *cancel = nullptr);
    // Size and time of a listed file from what a look at it found.
    static void SetFacts(tagITEMINFO &record, const NativeFs::Info &info);
    // A guarded file: one that gets a status.
    bool IsGuarded(const QString &directory, const QString &name) const;
    QString EvaluateFile(const QString &directory, const QString &name, tagITEMINFO &record);

    // Every guarded file in error and every stored row whose file is gone, from one walk
    // of the script root: a row is answered only by a file that walk found. False, with
    // the cause in `error`, when the list is not whole (rows unread, folders unseen).
    bool BuildErrorList(CItemsInfo &items, QString *error = nullptr);
    // One file's place in the error list, read now: "Ok", the status text of an error, or
    // "" for no guarded file there and no row that waits for one. `failed` when its row
    // could not be read (the answer then tells nothing).
    QString CurrentStatus(const QString &fullNativePath, bool &failed,
                          StatusReason *reason = nullptr);
    // A file's name as the error list gives it.
    QString ErrorListName(const QString &fullNativePath) const;
    // A stored key's name as the error list gives it: where a file of that key is on disk,
    // its name there (ErrorListName), else the key without "htdocs\morvelane\". A key
    // outside the web folder, or one without an installation, stays as it is. `resolver`
    // keeps the folders it has listed for the next key; made with CodePage().
    QString ErrorListNameOfKey(const QString &key, PathForms::CCaseResolver &resolver) const;

    // `written`: checksums already known from the bytes a copy wrote, by file; those
    // files are not read again. False, with the cause in `error`, when a file was left
    // out; LastRun() names each.
    bool CreateChecksums(const QString &user, const QStringList &files, int logAction,
                         const WrittenFiles &written = {}, QString *error = nullptr);
    bool CreateChecksumsForTree(const QString &user, const QString &directory,
                                QString *error = nullptr);
    // What the next recordings are, as their signed records name them ("files" unless set).
    void SetRecordingUnit(const QString &unit) { m_strUnit = unit; }
    // Signs the rows of the guarded files below `directory` whose files give them now (and
    // the rows marked missing of files that are not there), as recorded by `user`, with the
    // session's key; a file that does not match its row, or its newest signed record, is
    // named and not signed. False when not all could be signed; LastRun() tells.
    bool SignExisting(const QString &user, const QString &directory, QString *error = nullptr);

    // Why statuses could not rest on the signed records in the last run (the records could
    // not be read or do not verify, a chain is cut or was put back); "" when they could or
    // signatures do not count. Nothing of that run is "Ok" then.
    const QString &SignatureFailure() const { return m_strSignatureFailure; }
    // What the last reading of the signed records has to say that fails nothing.
    const QStringList &SignatureNotices() const { return m_signatureNotices; }
    // The newest signed records as the last run read them; null when they do not count.
    std::shared_ptr<const CSignedBaseline> Baseline() const { return m_baseline; }
    // Reads the signed records for the next statuses (`fresh`: whole again); false, with
    // SignatureFailure(), when they do not verify. True without reading where signatures
    // do not count.
    bool ReadBaseline(bool fresh);
    // What the last operations found.
    // The directory of the last ScanDirectory, as passed.
    const QString &Directory() const { return m_strDirectory; }
    // Result of the last full read of the checksum table (0 when it was read).
    int TableReadResult() const { return m_nTableReadResult; }
    // What the database said when that read failed.
    const CDiagnostics &TableReadFailure() const { return m_tableReadFailure; }
    // errno of the last ScanDirectory when the directory could not be read, else 0.
    int ScanError() const { return m_nScanError; }
    // Directories that the last error list or tree run could not read: files in them
    // were not seen.
    const std::vector<WalkFailure> &WalkFailures() const { return m_walkFailures; }
    const RecordingStats &LastRun() const { return m_lastRun; }
    // Keeps in the version store the content of every guarded file below `directory`
    // whose status is "Ok" (its bytes give the recorded checksum), as recorded by the
    // row's recorder. False when the store or the table could not be used or a folder
    // could not be read.
    bool AdoptVersions(const QString &directory, AdoptionStats &stats);
    // Files below the script root that the rule does not guard but that the web server
    // may run or obey, found by the last error list.
    const std::vector<CheckWarning> &Warnings() const { return m_warnings; }
    // The guarded files the last error list read from disk (its "files" figure).
    std::int64_t CheckedFiles() const { return m_nCheckedFiles; }
    // A key of a guarded file: below the script root, in no excluded folder, with a script
    // extension, no empty, "." or ".." name. Rows of other keys belong to no file.
    static bool IsGuardedKey(QStringView key);

    // From this many guarded files on, a recording reads the stored keys first.
    static constexpr std::size_t kKnownKeysFrom = 200;

private:
    // The walk and the read of BuildErrorList; false when the walk could not be whole.
    bool BuildErrorListWalk(CItemsInfo &items);
    CEngineContext m_context;
    CDBNpp *m_pDB;
    QString m_strDirectory;
    const CKADPath *m_pPath;
    const CCodePage *m_pCodePage;
    int m_nThreads = 0;
    ProgressCallback m_progress;
    FileCallback m_fileProgress;
    int m_nTableReadResult = 0;
    std::int64_t m_nCheckedFiles = 0;
    CDiagnostics m_tableReadFailure;
    int m_nScanError = 0;
    std::vector<WalkFailure> m_walkFailures;
    std::vector<CheckWarning> m_warnings;
    RecordingStats m_lastRun;
    QString m_strUnit = QStringLiteral("files");
    std::shared_ptr<const CSignedBaseline> m_baseline;
    QString m_strSignatureFailure;
    QStringList m_signatureNotices;
    std::shared_ptr<const CSigningKey> m_signingKey; // of the recording under way

    bool SignaturesCount() const;
    SignedView View() const;
    int ReadAllRows(TableRows &rows, CDBNpp *db);
    // Warns about walked files whose keys the key column takes for one.
    // The keys of a walk's hashed files, in walk order, kept as their loose hashes: a big
    // tree's keys would take more room than its paths. A key is made again from its
    // file's path where it is needed.
    struct WalkedKeys
    {
        std::vector<std::uint64_t> loose; // CRowLookup::LooseHash of each key
        std::vector<std::uint32_t> files; // the walked file of each key
        std::vector<bool> rowSeen;        // per row read: the key of a walked file is its key
        std::vector<bool> signedSeen;     // per newest signed entry: a walked file has its key
    };
    void WarnAboutKeyTwins(const CTreeWalk &walk, const WalkedKeys &keys);
    // Whether a walked file's key is `key` (lower case), as made from its path.
    bool IsWalkedKey(const QString &key, const CTreeWalk &walk,
                     std::vector<std::pair<std::uint64_t, std::uint32_t>> &byHash,
                     const WalkedKeys &keys) const;
    enum class RowRead
    {
        Found,
        None,   // the database has no row of this key
        Failed, // the database did not answer: nothing is known
    };
    // The row of `key` as the database answers it.
    RowRead ReadRow(const QString &key, CChecksumRow &row) const;
    // The walked files' statuses into `items`; `keys` collects the key of every walked
    // file that has one, read or not. `lookup` gives the table's rows once they are read
    // into `rows`: files are hashed before.
    void EvaluateFiles(const CTreeWalk &walk, CItemsInfo &items,
                       const std::function<const CRowLookup &()> &lookup, const TableRows &rows,
                       WalkedKeys &keys);
    // The files of one walk, each with its further paths, and what their hashing leaves.
    struct WalkEvaluation;
    // The checksums of walked files first .. first + n - 1: each file's bytes read once
    // for all of its guarded paths. On the hashing threads.
    std::vector<HashedFile> HashWalkedFiles(WalkEvaluation &walked, std::int64_t first,
                                            std::int64_t n) const;
    // The row of a walked file's key; asked of the database when the table's rows cannot
    // tell. A failed question marks the table read as failed.
    // `loose` is the key's CRowLookup::LooseHash; `index` receives the row's place in the
    // table read, or stays for a row asked.
    const CTableRow *WalkedFileRow(const QString &key, std::uint64_t loose,
                                   const std::function<const CRowLookup &()> &lookup,
                                   WalkEvaluation &walked, std::size_t &index);
    // A record in `items` unless the file is "Ok"; a warning for an unsigned one.
    void ListIfInError(CItemsInfo &items, const QString &path, const QString &key,
                       const CTableRow *row, const HashedFile &computed, qsizetype webLength);
    void FindMissingFiles(CItemsInfo &items, const TableRows &rows, const CTreeWalk &walk,
                          const WalkedKeys &keys);
    // Keys signed as present whose file no walk found and whose row does not wait for it
    // (deleted, or marked missing): "Datei fehlt" by the signed record.
    void FindSignedButGone(CItemsInfo &items, const TableRows &rows, const WalkedKeys &keys);
    // A guarded file of a recording: its place in the list, whether it was there when
    // listed, its key.
    struct RecordedFile
    {
        qsizetype file;
        bool exists;
        QString key;
    };
    // The guarded files among `files`; those without a key of their own are refused.
    std::vector<RecordedFile> RecordedFiles(const QStringList &files);
    // The signer of a recording of `work`, where a key is at hand; false (the files named as
    // not recorded) where signatures are required and there is none.
    bool StartSigning(const QString &user, const std::vector<RecordedFile> &work,
                      const QStringList &files, std::optional<CRecordSigner> &signer);
    void FinishSigning(const std::optional<CRecordSigner> &signer);
    // What each commit of `run` made lasting goes to the version store and the signer.
    static void HandOnCommitted(CRecordingRun &run, CVersionKeeping &versions,
                                std::optional<CRecordSigner> &signer);
    // The steps of SignExisting: the key, the signed records and the rows read; a walked
    // file signed when it matches its row and any record of it; the rows of gone files.
    bool ReadyToSignExisting(std::unique_ptr<CChecksumRows> &table);
    void SignIfMatching(const QString &file, const QString &key, const CChecksumRow &row,
                        const HashedFile &hashed, CSigningBatch &batch);
    void SignGoneRows(const ChecksumRowList &rows, const QSet<QString> &walked,
                      const QString &below, CSigningBatch &batch);
    // Where a record was signed: this host and the installation directory.
    QString InstallationName() const;
    // Leaves out, and names, files whose keys the key column takes for one.
    void DropKeyTwins(std::vector<RecordedFile> &work, const QStringList &files);
    // The keys of `work`, in its order.
    static QStringList KeysOf(const std::vector<RecordedFile> &work);
    // The loose hashes of the stored keys; false when the table could not be read,
    // `lockedOut` when a lock kept it.
    bool ReadStoredKeys(QSet<std::uint64_t> &stored, bool &lockedOut);
    void AddWarning(const WalkedFile &file, const QString &path);
    static bool IsServerRun(QStringView extension);
    // Status of an existing file with a row (Verdict.h), with the signed records as this
    // engine read them last.
    Verdict Judge(int storedStatus, const CStoredChecksum &stored, const HashedFile &computed,
                  const QString &key) const;
    void Progress(std::int64_t done, std::int64_t total) const;
    // The checksums of items first .. first + n - 1 ("" for an empty path), small files
    // hashed side by side.
    // With `withContent`, each file's ContentDigest too.
    std::vector<HashedFile> HashBatch(std::int64_t first, std::int64_t n,
                                      const std::function<QString(std::int64_t)> &pathOf,
                                      CVersionKeeping *versions, bool withContent) const;
    // Files a hashing thread takes at a time: enough to fill the widest MD5 lanes twice.
    static constexpr std::int64_t kHashBatch = 32;
    std::int64_t HashBatchSize() const;
    QString InstallPath() const;
    QString WebPath() const;
};
