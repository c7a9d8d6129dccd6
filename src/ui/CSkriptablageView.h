#pragma once

#include "db/Login.h"
#include "engine/CChecksumEngine.h"
#include "engine/CSkriptablageViewThread.h"
#include "engine/StatusFiller.h"
#include "ui/CFileListModel.h"
#include "ui/ViewInterfaces.h"

#include <QStringList>
#include <QTreeView>

#include <array>
#include <memory>
#include <optional>

class CCodePage;
class CDBNpp;
class CFileListModel;
class CFileTransfer;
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

    // Lists the directory's files at once; their statuses follow in the background. The
    // number of rows. Asked during a load, it loads once more after it.
    int LoadDirectory(const QString &directory);
    // Lists the folder again, keeping the selected and the current file where they still
    // exist; deferred while the list is busy (the end of the run lists it anyway).
    void Reload();
    // The named files of the listed folder changed on disk: their rows are judged again,
    // the others keep theirs; a name that came or went lists the folder again.
    void RefreshFiles(const QStringList &names);
    // Selects the listed file of that name (native) and makes it current.
    bool SelectFile(const QString &name);
    // Full paths of every listed file.
    QStringList ListedFiles() const;
    // Statuses of the listed files are still being worked out.
    bool IsFilling() const { return m_bFilling; }
    // A recording or a transfer is running: the list takes no input, the window does not
    // close.
    bool IsBusy() const { return m_bRecording || m_bTransferring; }

    void OnChecksumSelection();
    void OnEditFiles();
    void OnCreateChecksums();
    void OnRefresh();
    // Files dropped on the list (local paths) are copied into the listed directory.
    void OnDropFiles(const QStringList &paths);
    virtual void OnPasteFiles();
    virtual void OnDeleteFiles();
    // Starts copying (2) or deleting (3) the paths of `sources`, guarded by the login;
    // false when it was refused or could not start. FilesTransferred tells the end.
    bool TransferFiles(int operation, const QStringList &sources);

    // Full paths of the selected rows, in row order.
    QStringList SelectedFiles() const;
    // The context menu for the current selection (menu 4 or menu 134), for the caller
    // to show; the actions trigger the commands.
    std::unique_ptr<QMenu> CreateContextMenu();
    // Puts the selected files on the clipboard for other programs (a copy).
    void OnCopyFiles();
    // The log rows of the files or folders (native paths).
    void OnHistory(const QStringList &paths);
    // Opens the listed folder in the desktop's file manager.
    void OnOpenFolder();
    // Tests: context menus are built and announced, but not shown.
    static void SetSkipMenuExec(bool skip);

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
    CSkriptablageViewThread m_thread;
    std::unique_ptr<CChecksumEngine> m_reader; // from SetConnection on

signals:
    // A background run has ended (after the list was read again).
    void ChecksumRunDone();
    // Progress of a background run: files done of files total.
    void RunProgress(qint64 done, qint64 total);
    // A copy or delete has ended (after its recording and after the list was read
    // again).
    void FilesTransferred(bool ok);
    // The file a background run is at.
    void RunFile(const QString &shownPath);
    // Busy state, listed folder or counts changed: the status bar reads them again.
    void StateChanged();
    // A folder was listed (again).
    void DirectoryListed(const QString &directory);
    // A context menu is about to be shown.
    void ContextMenuShown(QMenu *menu);

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool event(QEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    const CCodePage &CodePage() const;
    void ShowContextMenu(const QPoint &globalPos);
    void FitColumns();
    // Names what a recording run left out, if anything; after a tree run, also how many
    // files it recorded.
    void ReportRun(const RecordingStats &run, bool tree);
    bool AcceptsDrop(const QDropEvent &event) const;
    void OnChecksumRunDone(const CChecksumRunDoneEvent &notice);
    void ListOnce();
    void OnStatuses(quint64 fill, const CStatusFiller::Batch &batch, bool last);
    // Hands a recording to the worker; the list is busy until its notice.
    // `written`: checksums a copy took from the bytes it wrote, by file.
    bool Record(const QStringList &files, int logAction,
                const QHash<QString, QString> &written = {});
    void OnPlanned(bool copy);
    void OnTransferFinished(bool ok, bool copy, bool guarded);
    void SetBusy(bool recording, bool transferring);
    void Reloaded();

    IDocument *m_pDocument;
    CFileListModel *m_pModel;
    bool m_bTransferring = false;
    bool m_bRecording = false;
    bool m_bTreeRun = false;              // the runs in progress include a tree
    std::optional<bool> m_transferResult; // told once the transfer's recording is done
    std::unique_ptr<CFileTransfer> m_pTransfer;
    bool m_bLoading = false;
    bool m_bReloadAfter = false;
    bool m_bFilling = false;
    quint64 m_nFill = 0;
    std::unique_ptr<CStatusFiller> m_filler; // after the model: its batches go there
    static constexpr int kMinColumnWidth = 48;
    std::array<int, CFileListModel::ColumnCount> m_preferredWidths{};
    bool m_bFitting = false;
};
