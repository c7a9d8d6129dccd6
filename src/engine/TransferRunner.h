#pragma once

#include "config/NativeFs.h"
#include "engine/TransferPlan.h"
#include "engine/WrittenFile.h"

#include <QHash>
#include <QObject>
#include <QStringList>

#include <atomic>
#include <functional>

class CDirectoryHandle;
class CPlannedFolders;
class CTargetFolders;

// The questions a transfer asks on its way; whoever runs it answers them (the program
// with message boxes, a test with its script).
class ITransferQuestions
{
public:
    enum class Answer
    {
        Yes,
        YesToAll,
        No,
        Cancel,
    };

    virtual ~ITransferQuestions() = default;

    // `target` exists: replace it with `source`?
    virtual Answer Overwrite(const QString &target, const NativeFs::Info &existing,
                             const QString &source, const NativeFs::Info &incoming) = 0;
    // Delete the sources (with everything below the folders among them) for good?
    virtual bool ConfirmDelete(const QStringList &sources, bool anyFolder) = 0;
};

// Carries out a transfer plan: copies (each file written beside its target and renamed
// over it, its time kept) or deletes for good. It asks before a file is replaced and
// before anything is deleted, goes on past a file that fails, and keeps what it did and
// what it could not do. No widget: it can run on any thread, its questions come through
// the interface.
class CTransferRunner : public QObject
{
    Q_OBJECT
public:
    explicit CTransferRunner(ITransferQuestions &questions, QObject *parent = nullptr);

    // True when everything was done as asked; false after a refusal, a failure, a
    // declined delete or a cancel.
    bool Run(const CTransferPlan &plan);
    // Stops the run before the next file, or within the file being copied. Any thread.
    void Cancel() { m_cancel = true; }
    bool Cancelled() const { return m_cancel; }

    // The bytes a file's checksum begins with, for the target path of a copied file;
    // with it set, each copy computes its file's checksum from the bytes it writes.
    // `keepContent`: each file's bytes (up to the keeper's limit) are kept with it, packed,
    // for the version store.
    void SetChecksumKey(std::function<QByteArray(const QString &target)> key,
                        bool keepContent = false)
    {
        m_checksumKey = std::move(key);
        m_keepContent = keepContent;
    }

    // What the last run could not do, as "path: reason".
    const QStringList &Failures() const { return m_failures; }
    // The files it wrote (as they are named at the target) and the files and links it
    // removed.
    const QStringList &Copied() const { return m_copied; }
    const QStringList &Deleted() const { return m_deleted; }
    // Copied files whose source changed while they were copied, as "target: note".
    const QStringList &Notes() const { return m_notes; }
    // The checksum of each file written (with SetChecksumKey), by target path; links
    // are not in it.
    const WrittenFiles &Checksums() const { return m_checksums; }

signals:
    // Before each file, and now and then during a long one: files done of files total.
    void Progress(int done, int total, const QString &current);

private:
    enum class Step
    {
        Copy,
        Skip,
        Stop,
    };

    bool Copy(const CTransferPlan &plan);
    bool CopyEntries(const CTransferPlan &plan);
    // One file or link, unless it lies in a folder that failed or is skipped; false when
    // the run stops (cancelled, or the answer was to stop).
    bool CopyEntry(const CTransferPlan::Entry &entry, bool insideFailed, bool &overwriteAll);
    // False when the folder cannot be there: its contents are not tried.
    bool MakeFolder(const CTransferPlan::Entry &entry);
    // What to do with one file: copy it, leave it (named as a failure where it is one),
    // or stop the run (the user cancelled).
    Step Decide(const CTransferPlan::Entry &entry, bool &overwriteAll);
    bool Delete(const CTransferPlan &plan);
    bool CopyFile(const CTransferPlan::Entry &entry);
    bool CopyLink(const CTransferPlan::Entry &entry);
    // The open folder of the entry's source and its name there, while it is what the plan
    // saw; else null, named as a failure.
    const CDirectoryHandle *SourceFolder(const CTransferPlan::Entry &entry, QString &name);
    // The open folder of the entry's target and its name there; null, named, when the way
    // there holds a link or is not there.
    const CDirectoryHandle *TargetFolder(const CTransferPlan::Entry &entry, QString &name);
    // The next file begins: progress told; false once the run is cancelled.
    bool NextFile(const QString &source);
    void Fail(const QString &path, const QString &reason);

    ITransferQuestions &m_questions;
    CTargetFolders *m_targets = nullptr;  // during a copy
    CPlannedFolders *m_sources = nullptr; // during a copy
    std::function<QByteArray(const QString &)> m_checksumKey;
    std::atomic<bool> m_cancel{false};
    QStringList m_failures;
    QStringList m_failedPaths;
    QStringList m_copied;
    QStringList m_deleted;
    QStringList m_notes;
    WrittenFiles m_checksums;
    bool m_keepContent = false;
    int m_nDone = 0;
    int m_nTotal = 0;
    QString m_strCurrent;
};
