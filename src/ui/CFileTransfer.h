#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class QElapsedTimer;
class QMimeData;
class QProgressDialog;
class QWidget;

// Copies files and folders into a directory, or deletes them for good: asks before a
// file is overwritten and before anything is deleted, shows its progress when the work
// takes long, and ends with one message listing what could not be done.
class CFileTransfer
{
public:
    enum Operation
    {
        OpCopy = 2,
        OpDelete = 3,
    };

    // One entry below a source, in the order a copy handles it (a folder before its
    // contents).
    struct Entry
    {
        enum Kind
        {
            Folder,
            File,
            Special,  // no regular file: pipe, socket, device, dangling link
            Repeated, // a link to a folder that the walk has entered already
        };
        Kind kind;
        QString source;
        QString target;
    };

    explicit CFileTransfer(QWidget *parent);
    ~CFileTransfer();
    CFileTransfer(const CFileTransfer &) = delete;
    CFileTransfer &operator=(const CFileTransfer &) = delete;

    // Copies the sources into the directory, or deletes them; true when everything was
    // done as asked, false after a refusal, a failure or a cancel.
    bool Run(int operation, const QStringList &sources, const QString &targetDirectory);

    // What the last run could not do, as "path: reason".
    QStringList Failures() const { return m_failures; }
    // What the last run did: the files it wrote (as they are named at the target), and
    // the files and links it removed.
    QStringList Copied() const { return m_copied; }
    QStringList Deleted() const { return m_deleted; }

    // The local files of a drop or of the clipboard, in order.
    static QStringList LocalFiles(const QMimeData *mime);
    // Why copying the sources into the directory must be refused (a folder into itself,
    // a file onto itself), or "".
    static QString CopyRefusal(const QStringList &sources, const QString &targetDirectory);
    // The entries of one source as a copy into the directory walks them; links are
    // followed, but a folder is entered once only. False when the source does not exist.
    static bool Walk(const QString &source, const QString &targetDirectory,
                     std::vector<Entry> &entries);

private:
    bool Copy(const QStringList &sources, const QString &targetDirectory);
    // Where an entry goes: a name that differs from an existing one only in letter case
    // is that existing file or folder, as on the product's file system.
    QString ActualTarget(const QString &plannedTarget);
    void Created(const QString &path);
    bool Delete(const QStringList &sources);
    bool CopyFile(const QString &source, const QString &target);
    // False once the user cancelled.
    bool Remove(const QString &path);
    void Fail(const QString &path, const QString &reason);
    // The next file begins; false once the user cancelled.
    bool Progress(const QString &name);
    // Keeps the cancel button working during a long file.
    bool KeepAlive();
    bool UpdateProgress();
    void ShowSummary(int operation) const;

    QWidget *m_pParent;
    QStringList m_failures;
    QStringList m_copied;
    QStringList m_deleted;
    // Per target folder: case-folded names to the names on disk.
    QHash<QString, QHash<QString, QString>> m_names;
    // Folders of the plan to the folders they became.
    QHash<QString, QString> m_actualFolders;
    bool m_bCancelled = false;
    int m_nDone = 0;
    int m_nTotal = 0;
    QString m_strCurrent;
    std::unique_ptr<QElapsedTimer> m_clock;
    std::unique_ptr<QProgressDialog> m_progress;
    qint64 m_lastEvents = 0;
};
