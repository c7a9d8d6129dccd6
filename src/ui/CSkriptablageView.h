#pragma once

#include "db/Login.h"
#include "engine/CChecksumEngine.h"
#include "engine/CSkriptablageViewThread.h"
#include "ui/ViewInterfaces.h"

#include <QStringList>
#include <QTreeView>

#include <memory>

class CCodePage;
class CDBNpp;
class CFileListModel;
class CKADPath;
class QMenu;

// The right-hand pane: the files of one directory with their checksum status, and the
// commands on them.
class CSkriptablageView : public QTreeView, public IView, public ILoginHost
{
    Q_OBJECT
public:
    explicit CSkriptablageView(IDocument *document, QWidget *parent = nullptr);
    ~CSkriptablageView() override;
    CSkriptablageView(const CSkriptablageView &) = delete;
    CSkriptablageView &operator=(const CSkriptablageView &) = delete;
    CSkriptablageView(CSkriptablageView &&) = delete;
    CSkriptablageView &operator=(CSkriptablageView &&) = delete;

    // The frame hands over the connection, the resolver and the code page after a
    // successful start.
    void SetConnection(const CEngineContext &context);
    // First display: starts the worker thread.
    void OnInitialUpdate();
    void OnUpdate(IView *sender, int hint, const QString &path) override;

    // Reads the directory and lists its files; the number of rows.
    int LoadDirectory(const QString &directory);

    void OnChecksumSelection();
    void OnEditFiles();
    void OnCreateChecksums();
    void OnRefresh();
    // Files dropped on the list (local paths) are copied into the listed directory.
    void OnDropFiles(const QStringList &paths);
    virtual void OnPasteFiles();
    virtual void OnDeleteFiles();
    // Copies (2) or deletes (3) the paths of m_arrSource, guarded by the login; false
    // when it was refused or not everything could be done.
    bool TransferFiles(int operation);

    // Full paths of the selected rows, in row order.
    QStringList SelectedFiles() const;
    // The context menu for the current selection (menu 4 or menu 134), for the caller
    // to show; the actions trigger the commands.
    std::unique_ptr<QMenu> CreateContextMenu();

    CFileListModel *Model() const { return m_pModel; }

    // ILoginHost
    CDBNpp *LoginConnection() override { return m_pDB; }
    QString &LoginUser() override { return m_strUser; }
    bool AskCredentials(QString &userId, QString &password) override;
    void ShowMessage(const QString &text, const QString &caption) override;

    bool m_bEditor = false;
    QString m_strEditor;
    QString m_strDirectory;
    QString m_strUser;
    CDBNpp *m_pDB = nullptr;
    const CKADPath *m_pPath = nullptr;
    QStringList m_arrSource;
    CSkriptablageViewThread m_thread;
    std::unique_ptr<CChecksumEngine> m_reader; // from SetConnection on

signals:
    // A background run has ended (after the list was read again).
    void ChecksumRunDone();
    // Progress of a background run: files done of files total.
    void RunProgress(qint64 done, qint64 total);
    // A copy or delete has ended (after the list was read again).
    void FilesTransferred(bool ok);

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool event(QEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    const CCodePage &CodePage() const;
    // Names what a recording run left out, if anything.
    void ReportUnrecorded(const RecordingStats &run);
    bool AcceptsDrop(const QDropEvent &event) const;
    void OnChecksumRunDone(const CChecksumRunDoneEvent &notice);

    IDocument *m_pDocument;
    CFileListModel *m_pModel;
    bool m_bTransferring = false;
};
