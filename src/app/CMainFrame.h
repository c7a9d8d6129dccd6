#pragma once

#include "app/CSkriptablageDoc.h"
#include "engine/AdoptionRun.h"
#include "engine/ErrorScan.h"
#include "engine/Installation.h"

#include <QMainWindow>

#include <memory>

class CElidedLabel;
class CGuardedFileRule;
class CTreeWatcher;
class CLeftView;
class CSkriptablageView;
class QAction;
class QLabel;
class QProgressBar;
class QSplitter;
class QTimer;

// The main window: menu, keys, status bar and the two panes. It owns the installation
// (resolver, INI reader, connection) that everything else borrows.
class CMainFrame : public QMainWindow
{
    Q_OBJECT
public:
    explicit CMainFrame(QWidget *parent = nullptr);
    ~CMainFrame() override;
    CMainFrame(const CMainFrame &) = delete;
    CMainFrame &operator=(const CMainFrame &) = delete;
    CMainFrame(CMainFrame &&) = delete;
    CMainFrame &operator=(CMainFrame &&) = delete;

    // The outer size the window was cut to at start to fit its screen (a QSize property).
    static constexpr const char *kFittedSize = "fittedOuterSize";

    // Builds the panes and the status bar and runs the start-up stages; false when the
    // start failed: the window is then shown and closes itself 100 ms later.
    bool Create();
    // The views' first display, after a successful start.
    void OnInitialUpdate();

    bool InstallationDirectoryStage();
    bool StartupStages();

    void OnCreateChecksums();
    void OnShowChecksumErrors();
    // Brings the file (native absolute path) into view in the tree and the list.
    void ShowFile(const QString &nativePath);
    void OnRefreshAll();
    void OnAbout();

    CLeftView *LeftView() const { return m_pLeft; }
    CSkriptablageView *ListView() const { return m_pList; }
    CSkriptablageDoc *Document() { return &m_doc; }
    QString StatusText() const;
    // The listed folder's counts and the login, as the status bar shows them.
    QString CountsText() const;
    QString LoginText() const;
    QAction *CreateAllAction() const { return m_pCreateAll; }
    QAction *LogInAction() const { return m_pLogIn; }
    QAction *LogOutAction() const { return m_pLogOut; }
    QAction *AdoptAction() const { return m_pAdopt; }
    QAction *QuarantineAction() const { return m_pQuarantine; }
    bool StartFailed() const { return m_bStartFailed; }
    // The resolver, settings and connection that everything else borrows.
    CInstallation &Installation() { return m_installation; }

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void CreateMenus();
    // Settings files whose secrets others may read: named once in the status bar.
    void WarnAboutExposedSecrets();
    void SetStatusText(const QString &text);
    // A note over the status for `milliseconds`.
    void ShowNote(const QString &text, int milliseconds);
    void ShowStatus();
    // What the file operations are doing, in words; "" when idle.
    QString BusyText() const;
    void UpdateTitle(const QString &title);
    // Reads the list's state into the status bar and the commands.
    void UpdateState();
    void UpdateLogin();
    // Changes below the script root: the tree where folders came or went, the listed
    // files that changed, and the marks renewed. An empty list: anything may have changed.
    void OnDiskChanged(const QStringList &paths);
    // Lists the script root and opens it in the tree.
    void ShowScriptRoot();
    // Watches the script root from now on.
    void StartWatching();
    // The error marks of the tree, from a scan in the background.
    void StartErrorScan();
    void ApplyErrorMarks(const CErrorScan::Result &result);
    // Keeps the content of every "Ok" file as its recorded version, in the background.
    void OnAdoptVersions();
    void AdoptionDone(const AdoptionStats &stats, bool ok);

    CInstallation m_installation;
    CSkriptablageDoc m_doc;
    QSplitter *m_pSplitter = nullptr;
    CLeftView *m_pLeft = nullptr;
    CSkriptablageView *m_pList = nullptr;
    CElidedLabel *m_pStatus = nullptr;
    QString m_strState; // what the program is doing
    QString m_strNote;  // shown over it for a while
    QTimer *m_pNoteTimer = nullptr;
    QProgressBar *m_pRunProgress = nullptr;
    QLabel *m_pCounts = nullptr;
    QLabel *m_pLogin = nullptr;
    QLabel *m_pUnsigned = nullptr; // shown while no trusted key signs the checksums
    QAction *m_pCreateAll = nullptr;
    QAction *m_pLogIn = nullptr;
    QAction *m_pLogOut = nullptr;
    QTimer *m_pLoginTimer = nullptr;
    bool m_bCloseWhenDone = false;
    bool m_bDiskChanged = false; // during a run: read again when it is done
    CTreeWatcher *m_pWatcher = nullptr;
    std::unique_ptr<CGuardedFileRule> m_watchRule; // the watcher's thread asks it
    std::unique_ptr<CErrorScan> m_errorScan;
    std::unique_ptr<CAdoptionRun> m_adoption;
    QAction *m_pAdopt = nullptr;
    QAction *m_pQuarantine = nullptr;
    bool m_bStartFailed = false;
    bool m_bPanesSized = false;
};
