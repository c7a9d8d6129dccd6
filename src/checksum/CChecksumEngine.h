#pragma once

#include "EngineTypes.h"
#include "ItemInfo.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <vector>

class CCodePage;
class CDBNpp;
class CKADPath;
struct CChecksumRow;

// The object on which all checksum work runs. Whoever creates one sets m_pDB and
// m_pPath before the first operation; both are borrowed, never owned. Paths are
// native; keys are in product form.
class CChecksumEngine
{
public:
    CChecksumEngine();

    QString FileChecksum(const QString &fullNativePath) const;
    void CollectFiles(const QString &directory, QStringList &files) const;
    // The file's CHKPRG: product form relative to the installation directory, A-Z
    // lower-cased.
    QString FileKey(const QString &fullNativePath) const;
    // The native path of a stored key, found without regard to letter case.
    QString KeyPath(const QString &key) const;

    // One directory's files with their status; false (and no records) only when a
    // record cannot be made.
    bool ScanDirectory(CItemsInfo &items, const QString &directory);
    QString EvaluateFile(const QString &directory, const QString &name, tagITEMINFO &record);

    // Every guarded file in error and every stored row whose file is gone.
    bool BuildErrorList(CItemsInfo &items);
    void EvaluateFiles(const QStringList &files, CItemsInfo &items);
    bool FindMissingFiles(CItemsInfo &items);

    bool CreateChecksums(const QString &user, const QStringList &files, int logAction);
    bool CreateChecksumsForTree(const QString &user, const QString &directory);

    CDBNpp *m_pDB = nullptr;
    QString m_strDirectory;
    const CKADPath *m_pPath = nullptr;
    const CCodePage *m_pCodePage; // code page of the hashed paths

    // Threads that hash files; 0 means one per core.
    int m_nThreads = 0;
    ProgressCallback m_progress;
    // Result of the last full read of the checksum table (0 when it was read).
    int m_nTableReadResult = 0;
    RecordingStats m_lastRun;

private:
    using RowIndex = QHash<QString, const CChecksumRow *>;
    int ReadAllRows(std::vector<CChecksumRow> &rows);
    using RowSet = QSet<const CChecksumRow *>;
    // `opened` collects the rows whose file was just read through to its checksum.
    void EvaluateFiles(const QStringList &files, CItemsInfo &items, const RowIndex &index,
                       RowSet *opened = nullptr);
    bool FindMissingFiles(CItemsInfo &items, const std::vector<CChecksumRow> &rows,
                          const RowSet *opened = nullptr);
    void Progress(std::int64_t done, std::int64_t total) const;
    QString WebPath() const;
};
