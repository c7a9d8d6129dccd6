#pragma once

#include "engine/TransferRunner.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QMimeData;
class QUrl;
class QProgressDialog;
class QWidget;

// The transfer as the program shows it: message boxes for its questions and a progress
// dialog when the work takes long. The work itself runs elsewhere (CFileOperations); the
// questions reach this object on the interface thread.
class CFileTransfer : public QObject, public ITransferQuestions
{
    Q_OBJECT
public:
    explicit CFileTransfer(QWidget *parent);
    ~CFileTransfer() override;
    CFileTransfer(const CFileTransfer &) = delete;
    CFileTransfer &operator=(const CFileTransfer &) = delete;
    CFileTransfer(CFileTransfer &&) = delete;
    CFileTransfer &operator=(CFileTransfer &&) = delete;

    // A transfer begins: its progress is shown once it takes long.
    void Begin(const QString &title);
    void OnProgress(int done, int total, const QString &current);
    // The transfer has ended: the progress dialog goes.
    void End();

    // The local files of a drop or of the clipboard, in order, by the bytes of their
    // names.
    static QStringList LocalFiles(const QMimeData *mime);
    // The file URL of a native path, by the bytes of its name (what LocalFiles reads).
    static QUrl FileUrl(const QString &nativePath);

    Answer Overwrite(const QString &target, const NativeFs::Info &existing, const QString &source,
                     const NativeFs::Info &incoming) override;
    bool ConfirmDelete(const QStringList &sources, bool anyFolder) override;

signals:
    // The user pressed the progress dialog's cancel button.
    void CancelRequested();

private:
    QWidget *m_pParent;
    QElapsedTimer m_clock;
    qint64 m_lastShown = 0;
    QPointer<QProgressDialog> m_progress;
    QString m_strTitle;
};
