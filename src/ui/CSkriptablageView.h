#pragma once

#include "engine/CChecksumEngine.h"
#include "engine/FileOperations.h"
#include "ui/CFileListModel.h"
#include "ui/ViewInterfaces.h"

#include <QSet>
#include <QStringList>
#include <QTreeView>

#include <array>
#include <memory>
#include <utility>
#include <vector>

class CCodePage;
class CDBNpp;
class CFileListModel;
class CFileTransfer;
class CGuardedCount;
class CKADPath;
class QMenu;

// The right-hand pane: the files of one directory with their checksum status, and the
// commands on them. The commands that change files are CFileOperations'; the view
// starts them and shows their questions and messages.
class CSkriptablageView : public QTreeView, public IView, public IOperationsHost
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
    // First display: starts the operations' worker.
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
    bool IsFilling() const { return m_pModel->IsFilling(); }
    // A recording or a transfer is running: the list takes no input, the window does not
    // close.
    // A run, or the count before the question of the tree command.
    bool IsBusy() const { return m_ops.IsBusy() || m_nCounting != 0; }
    bool IsCounting() const { return m_nCounting != 0; }
    // The listed folder (native), "" before the first.
    const QString &Directory() const { return m_strDirectory; }
    // An editor was found for "Bearbeiten".
    bool HasEditor() const { return !m_strEditor.isEmpty(); }
    // The editor used and the setting that chose it, or why there is none.
    QString EditorText() const;
    // The user ID of the last login.
    const QString &User() const { return m_ops.User(); }
    // Recording, copying and deleting; the error list records through it too.
    CFileOperations &Operations() { return m_ops; }
    const CFileOperations &Operations() const { return m_ops; }

    // What the last check of the whole tree found in error (error-list names and
    // statuses), for the question before a whole folder is approved.
    void SetKnownErrors(std::vector<std::pair<QString, int>> errors, bool complete);
    bool ErrorsKnown() const { return m_bErrorsKnown; }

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
    // What changed in the selected file since it was recorded.
    void OnShowChanges();
    // The recorded version of the selected file back in its place, after a question.
    void OnRestoreVersion();
    // The selected file without a recorded checksum into the quarantine, after a question.
    void OnQuarantine();
    // Opens the listed folder in the desktop's file manager.
    void OnOpenFolder();
    // Tests: context menus are built and announced, but not shown.
    static void SetSkipMenuExec(bool skip);

    CFileListModel *Model() const { return m_pModel; }

    // IOperationsHost
    bool AskCredentials(QString &userId, QString &password) override;
    void ShowMessage(const QString &text, const QString &caption) override;
    bool Confirm(const QString &question, const QString &caption) override;
    bool AskSigningKey(QString &path, QString &passphrase, const QString &problem) override;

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
    // A short note for the status bar: what a command did.
    void Note(const QString &text);

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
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
    bool AcceptsDrop(const QDropEvent &event) const;
    void OnRunDone();
    void OnTransferDone(bool ok, bool listAgain);
    void OnBusyChanged();
    void ListOnce();
    void Reselect(const QSet<QString> &names, const QString &current);
    void Reloaded();
    // "Letzte Prüfung: 3 modifiziert, …, 18.693 Ok" for the listed folder and below.
    QString KnownErrorsText(qlonglong guarded) const;
    // The count for the tree command is there: the question, then the run.
    void OnCounted(quint64 number, const QString &directory, qlonglong guarded);

    IDocument *m_pDocument;
    CFileListModel *m_pModel;
    QString m_strEditor;
    QString m_strDirectory;
    CDBNpp *m_pDB = nullptr;
    std::unique_ptr<CChecksumEngine> m_reader; // from SetConnection on
    quint64 m_nCounting = 0;                   // the count the tree command waits for
    CFileTransfer *m_pTransferUi;
    std::vector<std::pair<QString, int>> m_knownErrors;
    bool m_bKnownErrorsComplete = false;
    bool m_bErrorsKnown = false;
    bool m_bLoading = false;
    bool m_bReloadAfter = false;
    bool m_bScrollToCurrent = false;
    static constexpr int kMinColumnWidth = 48;
    std::array<int, CFileListModel::ColumnCount> m_preferredWidths{};
    std::array<int, CFileListModel::ColumnCount> m_minimumWidths{};
    std::array<bool, CFileListModel::ColumnCount> m_byHand{};
    bool m_bFitting = false;
    CFileOperations m_ops; // last but one: its runs end before what they report to goes
    std::unique_ptr<CGuardedCount> m_count; // last: its thread ends first
};
