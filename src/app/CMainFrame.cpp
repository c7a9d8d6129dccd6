/*
 * Builds the main window, takes the program through its start and keeps folder tree, file list,
 * status bar and menus in step. Create makes the panes and the watcher and then runs the startup
 * stages; OnInitialUpdate fills the panes and starts the watch and the first error scan. Disk
 * changes, finished runs and the refresh command start the scan again, and its result reaches tree
 * and list through ApplyErrorMarks. While the list is busy, disk changes and a close are only
 * remembered; UpdateState picks both up when the run is over.
 */
#include "app/CMainFrame.h"

#include "app/CAboutDlg.h"
#include "checksum/GuardedFileRule.h"
#include "config/CodePage.h"
#include "config/PathForms.h"
#include "config/SecretFiles.h"
#include "config/Settings.h"
#include "db/Login.h"
#include "engine/CChecksumEngine.h"
#include "engine/CSkriptablageViewThread.h"
#include "engine/PostTo.h"
#include "engine/TransferPlan.h"
#include "engine/TreeWatcher.h"
#include "ui/CDataSourceDialog.h"
#include "ui/CErrorDialog.h"
#include "ui/CFileListModel.h"
#include "ui/CKADPathDlg.h"
#include "ui/CLeftView.h"
#include "ui/CQuarantineDialog.h"
#include "ui/CSkriptablageView.h"
#include "ui/ElidedLabel.h"
#include "ui/MessageBox.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QLabel>
#include <QLocale>
#include <QMenuBar>
#include <QPointer>
#include <QProgressBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>

namespace {
const QString kAppTitle = QStringLiteral("MORVELANE Skriptablage");
const QString kReady = QStringLiteral("Bereit");
} // namespace

CMainFrame::CMainFrame(QWidget *parent) : QMainWindow(parent)
{
    connect(&m_doc, &CSkriptablageDoc::TitleChanged, this, &CMainFrame::UpdateTitle);
    UpdateTitle(m_doc.GetTitle());
}

CMainFrame::~CMainFrame()
{
    // Both read through the installation.
    if (m_pWatcher != nullptr) {
        // The filter given to Start holds a bare pointer to m_watchRule. The watcher is a child of
        // the window and is deleted after the members, so it has to stop while the rule still
        // exists.
        m_pWatcher->Stop();
    }
    m_errorScan.reset();
    m_adoption.reset();
    // The panes (and the worker thread of the list) go before the connection and the
    // resolver they borrow.
    delete m_pSplitter;
}

// The panes come before the startup stages, which hand them the connection and the root folder.
// False means a stage failed or was cancelled; the window then closes by itself.
bool CMainFrame::Create()
{
    m_pSplitter = new QSplitter(Qt::Horizontal, this);
    m_pLeft = new CLeftView(&m_doc, m_pSplitter);
    m_pList = new CSkriptablageView(&m_doc, m_pSplitter);
    m_doc.AddView(m_pLeft);
    m_doc.AddView(m_pList);
    m_pSplitter->setChildrenCollapsible(false);
    const int left =
        std::max(100, Settings::UserValue(QStringLiteral("LeftWndWidth"), 100).toInt());
    m_pSplitter->setSizes({left, std::max(100, width() - left)});
    // Only the list, pane 1, takes the extra width when the window grows; the tree keeps its own.
    m_pSplitter->setStretchFactor(1, 1);
    setCentralWidget(m_pSplitter);

    m_pStatus = new CElidedLabel(this);
    statusBar()->addWidget(m_pStatus, 1);
    m_pNoteTimer = new QTimer(this);
    m_pNoteTimer->setSingleShot(true);
    // When a note's time is up, the state text kept beneath it shows again.
    connect(m_pNoteTimer, &QTimer::timeout, this, [this] {
        m_strNote.clear();
        ShowStatus();
    });
    SetStatusText(kReady);
    m_pRunProgress = new QProgressBar(this);
    m_pRunProgress->setMaximumWidth(200);
    m_pRunProgress->setFormat(QStringLiteral("%v / %m"));
    m_pRunProgress->hide();
    statusBar()->addPermanentWidget(m_pRunProgress);
    m_pCounts = new QLabel(this);
    statusBar()->addPermanentWidget(m_pCounts);
    m_pUnsigned = new QLabel(QStringLiteral("nicht signiert"), this);
    m_pUnsigned->setObjectName(QStringLiteral("unsigned"));
    m_pUnsigned->hide();
    statusBar()->addPermanentWidget(m_pUnsigned);
    m_pLogin = new QLabel(this);
    statusBar()->addPermanentWidget(m_pLogin);
    for (QLabel *label : {m_pCounts, m_pUnsigned, m_pLogin}) {
        label->setContentsMargins(8, 0, 8, 0);
    }
    connect(m_pList, &CSkriptablageView::RunProgress, this, [this](qint64 done, qint64 total) {
        m_pRunProgress->setRange(0, static_cast<int>(total));
        m_pRunProgress->setValue(static_cast<int>(done));
        m_pRunProgress->setVisible(m_pList->IsBusy());
    });
    connect(m_pList, &CSkriptablageView::RunFile, this, [this](const QString &file) {
        // Once a close is waiting, its message stays; a file name may not replace it.
        if (m_pList->IsBusy() && !m_bCloseWhenDone) {
            SetStatusText(QString::fromUtf16(u"Prüfsumme wird erstellt: ") + file);
        }
    });
    connect(m_pList, &CSkriptablageView::StateChanged, this, &CMainFrame::UpdateState);
    // The login ends by itself: the label follows it.
    m_pLoginTimer = new QTimer(this);
    m_pLoginTimer->setInterval(10'000);
    connect(m_pLoginTimer, &QTimer::timeout, this, &CMainFrame::UpdateLogin);
    m_pLoginTimer->start();
    CreateMenus();
    UpdateState();

    // Told on the watcher's thread, handled on this one.
    m_pWatcher = new CTreeWatcher(this);
    connect(m_pWatcher, &CTreeWatcher::Changed, this, &CMainFrame::OnDiskChanged,
            Qt::QueuedConnection);
    // A file made unreadable is judged again like a changed one.
    connect(m_pWatcher, &CTreeWatcher::AttributesChanged, this, &CMainFrame::OnDiskChanged,
            Qt::QueuedConnection);
    // An empty list stands for "anything may have changed" and makes OnDiskChanged read tree and
    // list in full.
    connect(
        m_pWatcher, &CTreeWatcher::CheckNeeded, this, [this] { OnDiskChanged({}); },
        Qt::QueuedConnection);
    // Changes between the first scan and the moment the watch is in place may go untold, so a
    // second scan follows.
    connect(m_pWatcher, &CTreeWatcher::Ready, this, &CMainFrame::StartErrorScan,
            Qt::QueuedConnection);
    connect(
        m_pWatcher, &CTreeWatcher::Problem, this,
        [this](const QString &text) { ShowNote(text, 60'000); }, Qt::QueuedConnection);
    // After a change by the program the marks are renewed.
    connect(m_pList, &CSkriptablageView::Note, this,
            [this](const QString &text) { ShowNote(text, 60'000); });
    connect(m_pList, &CSkriptablageView::ChecksumRunDone, this, &CMainFrame::StartErrorScan);
    connect(m_pList, &CSkriptablageView::ChecksumRunDone, this, &CMainFrame::UpdateState);
    connect(m_pList, &CSkriptablageView::FilesTransferred, this, &CMainFrame::StartErrorScan);

    if (StartupStages()) {
        WarnAboutExposedSecrets();
        return true;
    }
    // Set before the close, so that closeEvent stores no window size; it also holds back the
    // watch, the error scan and the adoption run.
    m_bStartFailed = true;
    QTimer::singleShot(100, this, &QWidget::close);
    return false;
}

void CMainFrame::CreateMenus()
{
    QMenu *file = menuBar()->addMenu(QStringLiteral("&Datei"));
    connect(file, &QMenu::aboutToShow, this, &CMainFrame::UpdateState);
    file->addAction(QString::fromUtf16(u"Dateien mit Prüfsummenfehler &anzeigen"), this,
                    &CMainFrame::OnShowChecksumErrors);
    file->addAction(QStringLiteral("Alles a&ktualisieren"), this, &CMainFrame::OnRefreshAll)
        ->setShortcut(QKeySequence(Qt::Key_F5));
    file->addSeparator();
    m_pLogIn = file->addAction(QString::fromUtf16(u"A&nmelden…"), this, [this] {
        m_pList->Operations().LogIn(*m_pList);
        UpdateLogin();
    });
    m_pLogOut = file->addAction(QStringLiteral("Ab&melden"), this, [this] {
        m_pList->Operations().LogOut();
        UpdateLogin();
    });
    // Approving every change below a folder is never the first choice of the menu.
    file->addSeparator();
    m_pCreateAll = file->addAction(QString::fromUtf16(u"Prüfsumme für alle Dateien &erstellen"),
                                   this, &CMainFrame::OnCreateChecksums);
    m_pAdopt = file->addAction(QStringLiteral("&Fassungen übernehmen"), this,
                               &CMainFrame::OnAdoptVersions);
    m_pAdopt->setToolTip(QStringLiteral("Den Inhalt jeder Datei mit Status „Ok“ als ihre "
                                        "aufgezeichnete Fassung speichern"));
    m_pQuarantine = file->addAction(QStringLiteral("&Quarantäne..."), this, [this] {
        if (!m_bStartFailed && m_installation.Context().db != nullptr) {
            CQuarantineDialog::Show(this, m_installation.Context(), m_pList->Operations());
        }
    });
    file->addSeparator();
    file->addAction(QStringLiteral("&Beenden"), this, &QWidget::close);
    QMenu *help = menuBar()->addMenu(QStringLiteral("&Hilfe"));
    help->addAction(QString::fromUtf16(u"&Info über MORVELANE Skriptablage..."), this,
                    &CMainFrame::OnAbout);
}

// Tries the search first and asks the user only when it finds nothing. Two possible roots found by
// the search end the start; the same answer to a folder chosen in the dialog only brings the
// dialog back.
bool CMainFrame::InstallationDirectoryStage()
{
    QStringList tried;
    QString layout;
    if (m_installation.FindDirectory({}, tried, &layout)) {
        return true;
    }
    // Two folders that could each be the script root: the program picks neither.
    const auto ambiguous = [this](const QString &problem) {
        if (problem.isEmpty()) {
            return false;
        }
        MessageBox::Show(this, QStringLiteral("Start fehlgeschlagen"), problem);
        return true;
    };
    if (ambiguous(layout)) {
        return false;
    }
    CKADPathDlg dialog(this);
    for (;;) {
        if (dialog.DoModal() != QDialog::Accepted) {
            return false;
        }
        m_installation.Path().SetPath(dialog.GetDirectory());
        const QString chosen = m_installation.Path().LayoutProblem();
        if (chosen.isEmpty() && m_installation.Path().IsValid()) {
            return true;
        }
        // The return value is not needed: the loop asks again either way. A folder that is only
        // invalid has an empty text, so no box appears.
        ambiguous(chosen);
    }
}

// Folder, preparation and connection build on each other, and the first failure ends the start.
// The panes are touched only after the connection stands, so they do not get half an installation.
bool CMainFrame::StartupStages()
{
    if (!InstallationDirectoryStage()) {
        return false;
    }
    QString problem;
    if (!m_installation.Prepare(problem)) {
        MessageBox::Show(this, QStringLiteral("Start fehlgeschlagen"), problem);
        return false;
    }
    CDataSourceDialog chooser(this);
    if (m_installation.Connect(&chooser) != 0) {
        MessageBox::Show(this, QStringLiteral("Start fehlgeschlagen"),
                         m_installation.Db().ConnectionFailureText());
        return false;
    }
    const CKADPath &path = m_installation.Path();
    m_pList->SetConnection(m_installation.Context());
    m_pLeft->SetCodePage(m_installation.CodePage());
    m_pLeft->SetRootDirectory(path.GetPath(CKADPath::PATH_WEB));
    const QString install = path.GetPath(CKADPath::PATH_INSTALL);
    Settings::SetUserValue(QStringLiteral("Path"), install);
    if (const QString folder = m_installation.ExcludingFolder(); !folder.isEmpty()) {
        // Every status would stay empty and every error list empty: say why, once.
        const CCodePage &codePage = m_installation.CodePage();
        MessageBox::Show(this, QStringLiteral("Nothing guarded"),
                         QStringLiteral("Die Installation %1 liegt im Ordner %2: unter einem "
                                        "Ordner namens tmp, temp, log oder .svn ist keine Datei "
                                        "geschützt. Prüfsummen werden hier weder geprüft noch "
                                        "erstellt.")
                             .arg(PathForms::DisplayPath(install, codePage),
                                  PathForms::DisplayPath(folder, codePage)));
    }
    return true;
}

void CMainFrame::WarnAboutExposedSecrets()
{
    QStringList warnings;
    for (const Settings::ExposedFile &exposed : Settings::ExposedSecretFiles()) {
        warnings.append(Settings::ExposedFileWarning(exposed));
    }
    // For as long as the program runs, beside the login: the checksums are not signed.
    const QString notice = m_installation.Signatures().Setup().UnsignedNotice();
    m_pUnsigned->setToolTip(notice);
    m_pUnsigned->setVisible(!notice.isEmpty());
    if (!warnings.isEmpty()) {
        // Long enough to be read; the run messages take the bar again afterwards.
        ShowNote(warnings.join(u' '), 60'000);
    }
}

// The panes are set up before a folder is selected in them. After a failed start the last three
// calls return by themselves.
void CMainFrame::OnInitialUpdate()
{
    m_pList->OnInitialUpdate();
    m_pLeft->OnInitialUpdate();
    ShowScriptRoot();
    StartWatching();
    StartErrorScan();
}

void CMainFrame::StartWatching()
{
    if (m_pWatcher == nullptr || m_bStartFailed || m_installation.Context().db == nullptr) {
        return;
    }
    // Kept in a member because the filter holds only a pointer to it. Assigning a new rule deletes
    // the old one, so a second call needs the watcher stopped first.
    m_watchRule = std::make_unique<CGuardedFileRule>(&m_installation.Path());
    const CGuardedFileRule *rule = m_watchRule.get();
    m_pWatcher->Start(CChecksumEngine(m_installation.Context()).ScriptRoot(),
                      [rule](const QString &file) { return rule->IsGuardedFile(file); });
}

void CMainFrame::OnDiskChanged(const QStringList &paths)
{
    // The paths themselves are dropped here; the flag alone makes UpdateState refresh the tree
    // after the run.
    if (m_pList->IsBusy()) {
        // A copy or a recording changes the tree itself: read it once when it is done.
        m_bDiskChanged = true;
        return;
    }
    m_bDiskChanged = false;
    const QString &listed = m_pList->Directory();
    bool foldersChanged = paths.isEmpty();
    QStringList listedFiles;
    for (const QString &path : paths) {
        const auto [folder, name] = SplitPath(path);
        const NativeFs::Kind kind = NativeFs::Stat(path).kind;
        if (kind == NativeFs::Kind::Directory || kind == NativeFs::Kind::None) {
            foldersChanged = true; // a folder, or a name that is gone and may have been one
        }
        // A deleted file of the listed folder lands in both: it sets foldersChanged, and its name
        // goes to RefreshFiles so that its row is judged too. Folders stay out of the file names.
        if (folder == listed && kind != NativeFs::Kind::Directory) {
            listedFiles.append(name);
        }
    }
    // Renewed in the background, whatever changed: the marks of every folder above.
    StartErrorScan();
    if (!foldersChanged) {
        // Only existing files changed, so the tree of folders still holds and is not read again.
        m_pList->RefreshFiles(listedFiles);
        return;
    }
    // Comes before the list, because the tree may have to move to another folder, and the list
    // with it.
    const QString vanished = m_pLeft->Refresh();
    if (!vanished.isEmpty()) {
        // The tree has listed the nearest folder that is still there.
        const CCodePage &codePage = m_installation.CodePage();
        ShowNote(QStringLiteral("Der Ordner %1 ist nicht mehr vorhanden; angezeigt wird %2.")
                     .arg(PathForms::DisplayPath(vanished, codePage),
                          PathForms::DisplayPath(m_pList->Directory(), codePage)),
                 15000);
    } else if (paths.isEmpty()) {
        m_pList->Reload();
    } else {
        m_pList->RefreshFiles(listedFiles);
    }
}

void CMainFrame::StartErrorScan()
{
    if (m_bStartFailed || m_installation.Context().db == nullptr) {
        return;
    }
    if (!m_errorScan) {
        QPointer<CMainFrame> self(this);
        // The QPointer turns null when the window is destroyed, so a result on its way does not
        // hold a dangling pointer. ApplyErrorMarks touches widgets and therefore has to run on the
        // window's thread.
        m_errorScan = std::make_unique<CErrorScan>([self](CErrorScan::Result &&result) {
            PostTo(self, [result = std::move(result)](CMainFrame *frame) {
                frame->ApplyErrorMarks(result);
            });
        });
    }
    m_errorScan->Start(m_installation.Context());
}

void CMainFrame::OnAdoptVersions()
{
    if (m_bStartFailed || m_installation.Context().db == nullptr) {
        return;
    }
    if (!m_adoption) {
        QPointer<CMainFrame> self(this);
        m_adoption = std::make_unique<CAdoptionRun>([self](const AdoptionStats &stats, bool ok) {
            PostTo(self, [stats, ok](CMainFrame *frame) { frame->AdoptionDone(stats, ok); });
        });
    }
    // Stays off until AdoptionDone, which keeps the menu from starting a second run beside the
    // first.
    m_pAdopt->setEnabled(false);
    // 600,000 ms are ten minutes; AdoptionDone takes the note away sooner when the run ends before
    // that.
    ShowNote(QStringLiteral("Fassungen werden übernommen …"), 600'000);
    // A refused start goes straight to AdoptionDone with empty counts; without that the menu entry
    // would stay disabled.
    if (!m_adoption->Start(m_installation.Context(), m_installation.Path().GetScriptRoot())) {
        AdoptionDone({}, false);
    }
}

void CMainFrame::AdoptionDone(const AdoptionStats &stats, bool ok)
{
    m_pAdopt->setEnabled(true);
    // An empty note lets the state text show again at once. It goes before the box, which holds
    // this method until the user closes it.
    ShowNote({}, 0);
    const QLocale german(QLocale::German, QLocale::Germany);
    QString text = QStringLiteral("%1 Dateien gelesen: %2 mit aufgezeichneter Fassung im "
                                  "Speicher, %3 nicht „Ok“ (geändert, ohne Prüfsumme oder nicht "
                                  "lesbar).")
                       .arg(german.toString(stats.files), german.toString(stats.adopted),
                            german.toString(stats.notOk));
    if (!stats.notKept.isEmpty()) {
        text += QStringLiteral("\n%1 Fassungen konnten nicht gespeichert werden.")
                    .arg(german.toString(stats.notKept.size()));
    }
    if (!stats.walkFailures.empty()) {
        text += QStringLiteral("\n%1 Ordner konnten nicht gelesen werden.")
                    .arg(german.toString(static_cast<qlonglong>(stats.walkFailures.size())));
    }
    if (!stats.problem.isEmpty()) {
        text += u'\n' + stats.problem;
    }
    MessageBox::Show(this,
                     ok ? QStringLiteral("Fassungen übernommen")
                        : QStringLiteral("Fassungen nicht vollständig übernommen"),
                     text);
}

void CMainFrame::ApplyErrorMarks(const CErrorScan::Result &result)
{
    if (!result.readFailure.isEmpty()) {
        // Without the stored rows no folder can be called clean, nor one in error: the
        // marks stay as the last read left them.
        ShowNote(QStringLiteral("Fehlermarken nicht erneuert: die Prüfsummen konnten nicht gelesen "
                                "werden (%1)")
                     .arg(result.readFailure),
                 60'000);
        return;
    }
    std::vector<std::pair<QString, int>> errors;
    if (result.items) {
        errors.reserve(static_cast<std::size_t>(result.items->GetSize()));
        for (const auto &item : *result.items) {
            errors.emplace_back(item->strName, item->nStatus);
        }
    }
    m_pList->SetKnownErrors(std::move(errors), result.complete);
    // Each file in error counts for every folder above it.
    QHash<QString, int> counts;
    for (const QString &name : result.names) {
        // Folders that differ only in ASCII case share one count, so the keys are lower case and
        // the tree has to look them up that way.
        const QString lower = PathForms::AsciiLower(name);
        // Each backslash ends one folder above the file: "web\shop\a.php" has them at 3 and 8 and
        // counts for "web" and "web\shop". A name without a backslash counts for no folder.
        for (qsizetype at = lower.indexOf(u'\\'); at > 0; at = lower.indexOf(u'\\', at + 1)) {
            ++counts[lower.left(at)];
        }
    }
    // Passed even when empty, because a scan without errors has to clear the old marks.
    m_pLeft->SetErrorCounts(counts);
}

void CMainFrame::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // A window can be shown again after being hidden, and by then the user may have moved the
    // divider. Before Create there is nothing to size, and the flag stays unset for the next show.
    if (m_bPanesSized || m_pSplitter == nullptr) {
        return;
    }
    // Once the window has its size: the tree's stored width, at least 100 pixels; without
    // a stored width, room for the root's name and its error count in this font.
    m_bPanesSized = true;
    const int fitting =
        std::max(100, fontMetrics().horizontalAdvance(QStringLiteral("morvelane_php 99")) + 80);
    const int left =
        std::max(100, Settings::UserValue(QStringLiteral("LeftWndWidth"), fitting).toInt());
    // With 250 stored and a splitter 1000 wide the panes get 250 and 750; a very narrow window
    // still asks for at least 100 each.
    m_pSplitter->setSizes({left, std::max(100, m_pSplitter->width() - left)});
}

void CMainFrame::closeEvent(QCloseEvent *event)
{
    if (m_pList != nullptr && m_pList->IsBusy()) {
        // Half a recording would leave files recorded and others not: the run ends
        // first, then the window closes by itself.
        m_bCloseWhenDone = true;
        UpdateState();
        event->ignore();
        return;
    }
    // Still as cut to fit this screen: the size chosen for a larger one stays stored.
    const QVariant fitted = property(kFittedSize);
    // With a fitted size of 1024 × 700 and the frame still at 1024 × 700 nothing is stored; drawn
    // to 1000 × 700 it is a choice of the user and is kept. After a failed start nothing is stored
    // either.
    if (!m_bStartFailed && (!fitted.isValid() || fitted.toSize() != frameGeometry().size())) {
        const QRect outer = frameGeometry();
        Settings::SetUserValue(QStringLiteral("MainWndWidth"), outer.width());
        Settings::SetUserValue(QStringLiteral("MainWndHeight"), outer.height());
        // The outer size alone cannot be given back: the frame is only known once the
        // window manager has drawn it. The saved geometry brings back the inner size.
        Settings::SetUserValue(QStringLiteral("MainWndGeometry"), saveGeometry());
        Settings::SetUserValue(QStringLiteral("LeftWndWidth"), m_pLeft->width());
    }
    event->accept();
}

void CMainFrame::SetStatusText(const QString &text)
{
    m_strState = text;
    ShowStatus();
}

void CMainFrame::ShowNote(const QString &text, int milliseconds)
{
    m_strNote = text;
    // A start on a running timer begins anew: a new note gets its full time, and the rest of the
    // old one's does not cut it short.
    m_pNoteTimer->start(milliseconds);
    ShowStatus();
}

void CMainFrame::ShowStatus()
{
    m_pStatus->SetFullText(m_strNote.isEmpty() ? m_strState : m_strNote);
    // Draws at once instead of waiting for the event loop, so the text is seen even if a long step
    // on this thread follows.
    m_pStatus->repaint();
}

QString CMainFrame::StatusText() const
{
    return m_pStatus != nullptr ? m_pStatus->FullText() : QString();
}

void CMainFrame::UpdateTitle(const QString &title)
{
    setWindowTitle(title.isEmpty() ? kAppTitle : title + QStringLiteral(" - ") + kAppTitle);
}

void CMainFrame::OnCreateChecksums()
{
    // The run itself shows its progress; a refused or cancelled start leaves "Bereit".
    m_pList->OnCreateChecksums();
    UpdateState();
}

// Can be called as often as wanted once Create has made the list and the status bar: it reads the
// present state and sets menus, progress, text and counts from it.
void CMainFrame::UpdateState()
{
    const bool busy = m_pList->IsBusy();
    if (m_pCreateAll != nullptr) {
        m_pCreateAll->setEnabled(!busy && !m_pList->Directory().isEmpty());
    }
    if (!busy) {
        m_pRunProgress->hide();
        if (m_bDiskChanged) {
            // The end of the run has listed the folder and renewed the marks already; what
            // the run changed on disk is in them.
            m_bDiskChanged = false;
            // Put off to the event loop, since UpdateState can run inside a signal of the list,
            // which the tree's refresh may change.
            QTimer::singleShot(0, this, [this] { m_pLeft->Refresh(); });
        }
        if (m_bCloseWhenDone) {
            // The close runs closeEvent again, which now finds the list idle and lets the window
            // go.
            QTimer::singleShot(0, this, &QWidget::close);
        }
    }
    // The waiting close outranks "Bereit", and that outranks the text for the kind of work. An
    // empty BusyText leaves the present text alone.
    if (m_bCloseWhenDone) {
        SetStatusText(QString::fromUtf16(
            u"Das Programm wird beendet, sobald die laufende Arbeit abgeschlossen ist …"));
    } else if (!busy) {
        SetStatusText(kReady);
    } else if (const QString doing = BusyText(); !doing.isEmpty()) {
        SetStatusText(doing);
    }
    if (!busy || m_pList->Operations().State() == CFileOperations::Busy::Recording) {
        // While files are copied or deleted the listed counts would be half of either.
        m_pCounts->setText(CountsText());
    }
    UpdateLogin();
}

QString CMainFrame::BusyText() const
{
    if (m_pList->IsCounting()) {
        return QString::fromUtf16(u"Dateien werden gezählt …");
    }
    const CFileOperations &ops = m_pList->Operations();
    switch (ops.State()) {
    case CFileOperations::Busy::Planning:
        return ops.TransferIsCopy() ? QString::fromUtf16(u"Kopieren wird vorbereitet …")
                                    : QString::fromUtf16(u"Löschen wird vorbereitet …");
    case CFileOperations::Busy::Transferring:
        return ops.TransferIsCopy() ? QString::fromUtf16(u"Dateien werden kopiert …")
                                    : QString::fromUtf16(u"Dateien werden gelöscht …");
    // The prefix tested here has to match the one the RunFile handler in Create writes; if they
    // differ, each UpdateState puts the general text over the file's name.
    case CFileOperations::Busy::Recording:
        // The file being recorded, once known, says more than this.
        return m_strState.startsWith(u"Prüfsumme wird erstellt: ")
                   ? QString()
                   : QString::fromUtf16(u"Prüfsummen werden erstellt …");
    case CFileOperations::Busy::Idle:
        break;
    }
    return {};
}

QString CMainFrame::CountsText() const
{
    if (m_pList->Directory().isEmpty()) {
        return {};
    }
    const CFileListModel::Counts counts = m_pList->Model()->StatusCounts();
    QStringList parts;
    // Leaves out kinds that do not occur: 118 ok, 2 modified and nothing else gives "118 Ok, 2
    // modifiziert".
    const auto add = [&parts](int n, const QString &what) {
        if (n > 0) {
            parts.append(QLocale(QLocale::German).toString(n) + u' ' + what);
        }
    };
    add(counts.ok, QStringLiteral("Ok"));
    add(counts.modified, QStringLiteral("modifiziert"));
    add(counts.noChecksum, QString::fromUtf16(u"Prüfsumme fehlt"));
    add(counts.missing, QStringLiteral("Datei fehlt"));
    add(counts.unknown, QStringLiteral("Status unbekannt"));
    add(counts.unsigned_, QStringLiteral("nicht signiert"));
    add(counts.pending, QString::fromUtf16(u"werden geprüft"));
    QString text = Counted(counts.files, QStringLiteral("Datei"), QStringLiteral("Dateien"));
    if (!parts.isEmpty()) {
        text += QStringLiteral(": ") + parts.join(QStringLiteral(", "));
    }
    return text;
}

QString CMainFrame::LoginText() const
{
    const std::int64_t last = LoginClock::LastLogin();
    const std::int64_t until = last + LOGIN_VALID_SECONDS;
    // The login ends at the very second `until`, where >= is already true. A time of 0 or less, or
    // an empty user, also counts as not logged in.
    if (last <= 0 || m_pList->User().isEmpty() || LoginClock::Now() >= until) {
        return QStringLiteral("Nicht angemeldet");
    }
    return QStringLiteral("Angemeldet: %1 bis %2")
        .arg(m_pList->User(),
             QDateTime::fromSecsSinceEpoch(until).toString(QStringLiteral("HH:mm")));
}

void CMainFrame::UpdateLogin()
{
    // Compared with the very words LoginText returns; if they are changed in one place only,
    // loggedIn is true without a login and the logout entry stays enabled.
    const bool loggedIn = LoginText() != QStringLiteral("Nicht angemeldet");
    m_pLogin->setText(LoginText());
    // One test covers both entries, as CreateMenus sets them together; before that the label alone
    // is set.
    if (m_pLogIn != nullptr) {
        m_pLogIn->setEnabled(!m_bStartFailed && (m_pList == nullptr || !m_pList->IsBusy()));
        m_pLogOut->setEnabled(loggedIn);
    }
}

void CMainFrame::OnShowChecksumErrors()
{
    CChecksumEngine engine(m_installation.Context());
    CErrorDialog dialog(&engine, &m_pList->Operations(), this);
    connect(&dialog, &CErrorDialog::ShowFile, this, &CMainFrame::ShowFile);
    dialog.DoModal();
    if (dialog.Recorded() && m_pList != nullptr) {
        m_pList->OnRefresh(); // its statuses may have changed
    }
    StartErrorScan(); // the marks of the tree follow the list just built
    UpdateState();
}

void CMainFrame::ShowScriptRoot()
{
    // The first view is the guarded tree: its root open, its files listed and counted.
    if (m_bStartFailed || m_installation.Context().db == nullptr) {
        return;
    }
    const QString scriptRoot = CChecksumEngine(m_installation.Context()).ScriptRoot();
    // Without a root, or if the tree cannot select it, nothing is expanded, but the list still
    // gets the focus.
    if (!scriptRoot.isEmpty() && m_pLeft->SelectDirectory(scriptRoot)) {
        if (QTreeWidgetItem *item = m_pLeft->currentItem()) {
            item->setExpanded(true);
        }
    }
    // The keys act on the list at once, its first file marked as the current one.
    m_pList->setFocus(Qt::OtherFocusReason);
    if (m_pList->model()->rowCount() > 0 && !m_pList->currentIndex().isValid()) {
        // NoUpdate moves the current row without selecting it, so the keys have a starting point
        // and no file counts as chosen.
        m_pList->selectionModel()->setCurrentIndex(m_pList->model()->index(0, 0),
                                                   QItemSelectionModel::NoUpdate);
    }
}

void CMainFrame::ShowFile(const QString &nativePath)
{
    // "/srv/web/a.php" is cut at 8 into "/srv/web" and "a.php". Without a separator, or with only
    // the leading one, there is no folder to go to and nothing happens.
    const qsizetype slash = nativePath.lastIndexOf(PathForms::kNativeSeparator);
    if (slash <= 0) {
        return;
    }
    const QString folder = nativePath.left(slash);
    if (!m_pLeft->SelectDirectory(folder)) {
        ShowNote(QStringLiteral("Der Ordner %1 ist nicht vorhanden.")
                     .arg(PathForms::DisplayPath(folder, m_installation.CodePage())),
                 15000);
        return;
    }
    // SelectFile takes a bare name, so the folder has to be listed before.
    m_pList->SelectFile(nativePath.mid(slash + 1));
    m_pList->setFocus();
}

void CMainFrame::OnRefreshAll()
{
    // Tree before list, for the refresh may move to another folder if the present one is gone; the
    // list then reads the right one.
    m_pLeft->Refresh();
    m_pList->Reload();
    StartErrorScan();
    UpdateState();
}

void CMainFrame::OnAbout()
{
    // Asked at each opening, so the text is the list's present answer.
    CAboutDlg dialog(this, m_pList->EditorText());
    dialog.DoModal();
    UpdateState();
}
