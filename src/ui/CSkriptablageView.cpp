/*
 * Lists the files of one directory with their checksum states and starts the work on them:
 * recording, copying, deleting, restoring, quarantining, editing. A directory comes in through
 * OnUpdate or LoadDirectory; ListOnce reads it into the model, whose Fill then brings the statuses
 * in later. Changes run in m_ops, which asks its questions through this view and reports the end
 * of a run or transfer by signals that lead to a new listing. SetConnection has to come first,
 * because without m_reader nothing is listed. While IsBusy holds, keys, clicks and new operations
 * are refused.
 */
#include "ui/CSkriptablageView.h"

#include "config/NativeFs.h"
#include "config/PathForms.h"
#include "config/Settings.h"
#include "db/CDBNpp.h"
#include "engine/GuardedCount.h"
#include "engine/PostTo.h"
#include "ui/CDiffDialog.h"
#include "ui/CFileListModel.h"
#include "ui/CFileTransfer.h"
#include "ui/CHistoryDialog.h"
#include "ui/CKADLogin.h"
#include "ui/CSigningKeyDialog.h"
#include "ui/ColumnFit.h"
#include "ui/EditorLauncher.h"
#include "ui/ItemDelegate.h"
#include "ui/MessageBox.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace {

// Makes the same test as OnPasteFiles, so the menu greys "Einfügen" when a paste would find no
// files.
bool ClipboardHasFiles()
{
    return !CFileTransfer::LocalFiles(QGuiApplication::clipboard()->mimeData()).isEmpty();
}

} // namespace

CSkriptablageView::CSkriptablageView(IDocument *document, QWidget *parent)
    : QTreeView(parent), m_pDocument(document), m_pModel(new CFileListModel(this)),
      m_pTransferUi(new CFileTransfer(this))
{
    setModel(m_pModel);
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSortingEnabled(false); // sorted by the model on header clicks, always ascending
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    header()->setSectionsClickable(true);
    header()->setSortIndicatorShown(true);
    header()->setSortIndicator(CFileListModel::ColName, Qt::AscendingOrder);
    header()->setStretchLastSection(false);
    setItemDelegate(new CItemDelegate(this));
    // The start widths become the preferred widths FitColumns works from. This runs before
    // sectionResized is connected, so they do not count as set by hand, and before the minimum
    // widths of the name and the status, which the loop would otherwise overwrite.
    for (int c = 0; c < CFileListModel::ColumnCount; ++c) {
        const int width = CFileListModel::ColumnInfo(c).StartWidth(fontMetrics());
        header()->resizeSection(c, width);
        m_preferredWidths[static_cast<std::size_t>(c)] = width;
        m_minimumWidths[static_cast<std::size_t>(c)] = kMinColumnWidth;
    }
    // Room for a name of sixteen letters: the other columns give up width before it (a
    // cut time or size shows whole in its tooltip).
    m_minimumWidths[CFileListModel::ColName] =
        CItemDelegate::CellWidth(this, QString(16, u'n'), false);
    // The status keeps its width, so it stays in view.
    m_minimumWidths[CFileListModel::ColStatus] = m_preferredWidths[CFileListModel::ColStatus];
    // Holds a drag by hand to the same lower limit that the fitting uses for the ordinary columns.
    header()->setMinimumSectionSize(kMinColumnWidth);
    // A width the user sets by hand is the column's width from then on; the name takes
    // what the others leave.
    connect(header(), &QHeaderView::sectionResized, this, [this](int column, int, int width) {
        // FitColumns resizes sections too and sets m_bFitting meanwhile. Without this test its
        // results would be stored as widths chosen by hand, and it would call itself again through
        // this handler.
        if (m_bFitting || column < 0 || column >= CFileListModel::ColumnCount) {
            return;
        }
        m_preferredWidths[static_cast<std::size_t>(column)] = width;
        m_byHand[static_cast<std::size_t>(column)] = true;
        // Another column dragged wider or narrower is made up for at once by a new fit. A drag of
        // the name column is only stored here and counts from the next fit on.
        if (column != CFileListModel::ColName) {
            FitColumns();
        }
    });
    connect(header(), &QHeaderView::sectionClicked, this, [this](int column) {
        m_pModel->sort(column, Qt::AscendingOrder);
        // The header turns its arrow over when the same column is clicked twice; set again here,
        // the arrow agrees with the ascending order of the model.
        header()->setSortIndicator(column, Qt::AscendingOrder);
    });

    // Paste and delete reach the view only while it has the focus.
    auto *paste = new QAction(this);
    paste->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_V));
    paste->setShortcutContext(Qt::WidgetShortcut);
    connect(paste, &QAction::triggered, this, [this] { OnPasteFiles(); });
    addAction(paste);
    auto *remove = new QAction(this);
    remove->setShortcut(QKeySequence(Qt::Key_Delete));
    remove->setShortcutContext(Qt::WidgetShortcut);
    connect(remove, &QAction::triggered, this, [this] { OnDeleteFiles(); });
    addAction(remove);

    // Files are dragged out to other programs as copies.
    setDragEnabled(true);
    setDefaultDropAction(Qt::CopyAction);

    // Files from other programs are dropped on the viewport.
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);

    m_strEditor = FindEditor();

    connect(&m_ops, &CFileOperations::StateChanged, this, &CSkriptablageView::OnBusyChanged);
    connect(&m_ops, &CFileOperations::LoginChanged, this, &CSkriptablageView::StateChanged);
    connect(&m_ops, &CFileOperations::RunDone, this, &CSkriptablageView::OnRunDone);
    connect(&m_ops, &CFileOperations::TransferDone, this, &CSkriptablageView::OnTransferDone);
    connect(&m_ops, &CFileOperations::RunProgress, this, &CSkriptablageView::RunProgress);
    // The operations name a file by its native path; listeners of the view receive the form for
    // display, converted with the current code page.
    connect(&m_ops, &CFileOperations::RunFile, this, [this](const QString &file) {
        emit RunFile(PathForms::DisplayPath(file, CodePage()));
    });
    // Progress goes straight to the transfer window and its cancel request straight back to the
    // operations; the view only joins the two.
    connect(&m_ops, &CFileOperations::TransferProgress, m_pTransferUi, &CFileTransfer::OnProgress);
    connect(m_pTransferUi, &CFileTransfer::CancelRequested, &m_ops,
            &CFileOperations::CancelTransfer);

    connect(m_pModel, &CFileListModel::StatusesArrived, this, &CSkriptablageView::StateChanged);
    // A file chosen from elsewhere stays in view once the statuses are in.
    connect(m_pModel, &CFileListModel::StatusesArrived, this, [this] {
        // SelectFile sets the flag when it chooses a row during a fill. Statuses can arrive
        // several times, so the flag waits for the arrival after which the model is no longer
        // filling, and is cleared so that later arrivals do not move the list under the user.
        if (m_bScrollToCurrent && !m_pModel->IsFilling()) {
            m_bScrollToCurrent = false;
            scrollTo(currentIndex());
        }
    });
    // A double-click opens the file in the editor, as Enter does.
    connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &index) {
        // The index only shows that a row was hit; OnEditFiles works on the selection, not on this
        // index.
        if (index.isValid() && !IsBusy()) {
            OnEditFiles();
        }
    });
}

CSkriptablageView::~CSkriptablageView() = default;

void CSkriptablageView::SetConnection(const CEngineContext &context)
{
    // A count under way asks the connection it was started with: it ends first.
    m_count.reset();
    // Zero stands for no count being awaited; OnCounted drops a result whose number differs from
    // this.
    m_nCounting = 0;
    m_pDB = context.db;
    m_ops.SetContext(context);
    // The model takes its code page from the new reader, so the reader is exchanged first. The
    // listed directory is not read again here; that is left to the caller.
    m_reader = std::make_unique<CChecksumEngine>(context);
    m_pModel->SetCodePage(m_reader->CodePage());
}

const CCodePage &CSkriptablageView::CodePage() const
{
    // Before SetConnection there is no reader, and names are shown in the default code page.
    return m_reader ? m_reader->CodePage() : PathForms::DefaultCodePage();
}

void CSkriptablageView::OnInitialUpdate()
{
    m_ops.Start();
}

void CSkriptablageView::OnUpdate(IView * /*sender*/, int hint, const QString &path)
{
    // Any other hint concerns how the rows look, not which rows there are, so a repaint is enough.
    if (hint != HINT_SHOW_DIRECTORY) {
        viewport()->update();
        return;
    }
    // Clearing comes before loading because LoadDirectory returns at once for an empty path: the
    // list is then empty instead of still showing the previous folder. The title is set in that
    // case too.
    m_pModel->Clear();
    LoadDirectory(path);
    if (m_pDocument != nullptr) {
        m_pDocument->SetTitle(path);
    }
}

int CSkriptablageView::LoadDirectory(const QString &directory)
{
    // Stored before the test for a running load, so a nested call changes what the outer one lists
    // next. Example: listing A shows an error box, and while it is open B is asked for; the inner
    // call returns the present row count, and after the box is closed the outer loop lists B.
    m_strDirectory = directory;
    if (directory.isEmpty() || !m_reader) {
        return 0;
    }
    if (m_bLoading) {
        // Asked from inside a load (a message box of it runs the event loop): the outer
        // load lists once more, so the newest rows are the ones that stay.
        m_bReloadAfter = true;
        return m_pModel->rowCount();
    }
    // Resets the flag on every way out of the function; left set, it would turn each later load
    // into a mere request.
    const QScopedValueRollback<bool> loading(m_bLoading, true);
    do {
        // Cleared before each pass, so only a request made during that pass leads to another one.
        m_bReloadAfter = false;
        ListOnce();
    } while (m_bReloadAfter);
    return m_pModel->rowCount();
}

QString CSkriptablageView::EditorText() const
{
    // Tells where the editor was found, or why there is none, depending on whether the setting
    // names one. It is both the tooltip of "Bearbeiten" and the message when editing is tried
    // without an editor.
    const QString setting = Settings::Editor();
    if (HasEditor()) {
        return setting.isEmpty()
                   ? QStringLiteral("Editor: %1 (im Suchpfad gefunden; die Einstellung „Editor“ "
                                    "ist nicht gesetzt)")
                         .arg(m_strEditor)
                   : QStringLiteral("Editor: %1 (Einstellung „Editor“)").arg(m_strEditor);
    }
    return setting.isEmpty()
               ? QStringLiteral("Kein Editor gefunden: keiner der bekannten Editoren (kate, "
                                "gedit, mousepad, …) ist installiert. Die Einstellung „Editor“ "
                                "nennt das Programm, das Dateien öffnen soll.")
               : QStringLiteral("Kein Editor gefunden: die Einstellung „Editor“ nennt %1, das "
                                "kein ausführbares Programm ist.")
                     .arg(setting);
}

// Finds the selected files and the current file again by name, since row numbers do not survive a
// new listing or another sort order. Names that are no longer listed are passed over silently.
// With nothing to restore, the present selection is left untouched.
void CSkriptablageView::Reselect(const QSet<QString> &names, const QString &current)
{
    if (names.isEmpty() && current.isEmpty()) {
        return;
    }
    // One range per run of selected rows: the selection model compares ranges pairwise, and
    // thousands of one-row ranges held the window for most of a second.
    QItemSelection selection;
    // First row of the open run, -1 when none is open. If rows 2, 3, 4 and 7 of ten are to be
    // selected, row 5 closes the range 2 to 4 and row 8 closes 7 to 7: two ranges instead of four.
    int runStart = -1;
    const auto closeRun = [&](int end) {
        if (runStart >= 0) {
            selection.select(m_pModel->index(runStart, 0),
                             m_pModel->index(end, CFileListModel::ColumnCount - 1));
            runStart = -1;
        }
    };
    for (int row = 0; row < m_pModel->rowCount(); ++row) {
        const QString &name = m_pModel->Record(row)->strName;
        if (name == current) {
            // NoUpdate moves only the current row; the selection is set in one step after the
            // loop.
            selectionModel()->setCurrentIndex(m_pModel->index(row, 0),
                                              QItemSelectionModel::NoUpdate);
        }
        if (!names.contains(name)) {
            closeRun(row - 1);
        } else if (runStart < 0) {
            runStart = row;
        }
    }
    // A run that reaches the last row has no unselected row behind it to close it, so it is closed
    // here. When no run is open this does nothing.
    closeRun(m_pModel->rowCount() - 1);
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

void CSkriptablageView::ListOnce()
{
    // The same folder listed again keeps its selection and its current file.
    QSet<QString> selected;
    QString current;
    // For a different folder both stay empty: a file there that happens to have the same name must
    // not become selected.
    if (m_pModel->Directory() == m_strDirectory) {
        for (const QModelIndex &row : selectionModel()->selectedRows()) {
            selected.insert(m_pModel->Record(row.row())->strName);
        }
        if (const tagITEMINFO *item = m_pModel->Record(currentIndex().row())) {
            current = item->strName;
        }
    }
    CItemsInfo items;
    m_reader->ListDirectory(items, m_strDirectory, false);
    // TakeAll hands the records over to the model, so the names that Fill needs are collected
    // beforehand, for all files and not only the guarded ones.
    QStringList names;
    names.reserve(items.GetSize());
    for (const auto &record : items) {
        names.append(record->strName);
        // Checking a guarded file takes time, so its row appears at once as pending and Fill
        // supplies the result later. Other files keep the status ListDirectory gave them.
        if (m_reader->IsGuarded(m_strDirectory, record->strName)) {
            record->nStatus = CFileListModel::kStatusPending;
            record->strStatus = QString::fromUtf16(u"wird geprüft …");
        }
    }
    m_pModel->SetDirectory(m_strDirectory);
    m_pModel->SetRecords(items.TakeAll());
    m_pModel->Fill(m_reader->Context(), names);
    // The arrow goes back to the name column with each new listing; Reload puts another sort
    // column back afterwards.
    header()->setSortIndicator(CFileListModel::ColName, Qt::AscendingOrder);
    Reselect(selected, current);
    emit StateChanged();
    emit DirectoryListed(m_strDirectory);
    // A folder that no longer exists gives an empty list without a message. The box comes last
    // because it runs the event loop: rows, selection and signals are complete by then, and a load
    // asked for meanwhile is made up by the loop in LoadDirectory.
    if (const int error = m_reader->ScanError(); error != 0 && error != ENOENT) {
        // An empty list would look like an empty folder.
        MessageBox::Show(this, QStringLiteral("Lesen fehlgeschlagen"),
                         QStringLiteral("Das Verzeichnis %1 kann nicht gelesen werden: %2")
                             .arg(PathForms::DisplayPath(m_strDirectory, CodePage()),
                                  NativeFs::ErrorText(error)));
    }
}

// Lists the folder again without disturbing what the user sees: selection, current file, sort
// column and scroll position. All four are read before LoadDirectory, which replaces the records
// and goes back to sorting by name.
void CSkriptablageView::Reload()
{
    if (IsBusy() || m_strDirectory.isEmpty()) {
        return;
    }
    QSet<QString> selected;
    for (const QModelIndex &row : selectionModel()->selectedRows()) {
        if (const tagITEMINFO *item = m_pModel->Record(row.row())) {
            selected.insert(item->strName);
        }
    }
    const tagITEMINFO *currentRecord = m_pModel->Record(currentIndex().row());
    // Copied as a string, because the record behind the pointer does not outlast the load.
    const QString current = currentRecord != nullptr ? currentRecord->strName : QString();
    const int scroll = verticalScrollBar()->value();
    const int sortColumn = m_pModel->SortColumn();
    LoadDirectory(m_strDirectory);
    if (sortColumn != CFileListModel::ColName) {
        m_pModel->sort(sortColumn);
        header()->setSortIndicator(sortColumn, Qt::AscendingOrder);
    }
    // Done after the sort, when the rows have their final places. The scroll position follows as
    // the last step, since making a row current can itself scroll the list.
    Reselect(selected, current);
    verticalScrollBar()->setValue(scroll);
}

// Checks the named files again without a new listing, as long as the set of rows stays the same.
// If a name is not listed yet or a listed file is gone from the disk, rows have to be added or
// removed and the whole folder is reloaded.
void CSkriptablageView::RefreshFiles(const QStringList &names)
{
    if (IsBusy() || m_strDirectory.isEmpty() || names.isEmpty()) {
        return;
    }
    // A negative index stands for a name that is not among the rows. For two names with the
    // indices 3 and -1, the second file is new, so sameNames becomes false and Reload takes over.
    std::vector<qsizetype> indices = m_pModel->LoadIndices(names);
    const bool sameNames =
        std::none_of(indices.cbegin(), indices.cend(), [](qsizetype i) { return i < 0; }) &&
        std::all_of(names.cbegin(), names.cend(), [this](const QString &name) {
            return NativeFs::Exists(PathForms::Join(m_strDirectory, name));
        });
    // A fill in progress would give way to this one and leave its rows pending.
    if (!sameNames || m_pModel->IsFilling()) {
        Reload();
        return;
    }
    // Only these files are checked; the other rows keep the statuses they have.
    m_pModel->Fill(m_reader->Context(), names, std::move(indices));
    emit StateChanged();
}

// Compares names exactly, upper and lower case included. When the name is not listed, it returns
// false and leaves selection and current row as they are.
bool CSkriptablageView::SelectFile(const QString &name)
{
    for (int row = 0; row < m_pModel->rowCount(); ++row) {
        if (m_pModel->Record(row)->strName == name) {
            const QModelIndex index = m_pModel->index(row, 0);
            selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                         QItemSelectionModel::Rows);
            scrollTo(index);
            // In a list that is already filled, the scroll above is enough; during a fill the
            // handler in the constructor scrolls once more at its end.
            m_bScrollToCurrent = m_pModel->IsFilling();
            return true;
        }
    }
    return false;
}

QStringList CSkriptablageView::ListedFiles() const
{
    QStringList files;
    files.reserve(m_pModel->rowCount());
    for (int row = 0; row < m_pModel->rowCount(); ++row) {
        files.append(PathForms::Join(m_strDirectory, m_pModel->Record(row)->strName));
    }
    return files;
}

QStringList CSkriptablageView::SelectedFiles() const
{
    QModelIndexList rows = selectionModel()->selectedRows();
    // selectedRows promises no order; sorted by row, the files go to the operations, the clipboard
    // and the editor in the order shown.
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    QStringList files;
    for (const QModelIndex &row : rows) {
        if (const tagITEMINFO *item = m_pModel->Record(row.row())) {
            files.append(PathForms::Join(m_strDirectory, item->strName));
        }
    }
    return files;
}

// Builds one of two menus: without a selection the actions concern the listed folder, otherwise
// the selected files. What is enabled is decided once, at this moment, so handlers such as
// OnRestoreVersion and OnQuarantine test their conditions again.
std::unique_ptr<QMenu> CSkriptablageView::CreateContextMenu()
{
    auto menu = std::make_unique<QMenu>(QStringLiteral("Kontextmenü"), this);
    menu->setToolTipsVisible(true); // why "Bearbeiten" is greyed
    // The keys shown are those of the list; in the open menu they choose the item.
    const QModelIndexList rows = selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        menu->addAction(QStringLiteral("&Aktualisieren"), this, &CSkriptablageView::OnRefresh)
            ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
        menu->addSeparator();
        QAction *paste =
            menu->addAction(QStringLiteral("&Einfügen"), this, [this] { OnPasteFiles(); });
        paste->setShortcut(QKeySequence::Paste);
        paste->setEnabled(ClipboardHasFiles());
        menu->addSeparator();
        menu->addAction(QStringLiteral("&Verlauf..."), this,
                        [this] { OnHistory({m_strDirectory}); })
            ->setEnabled(!m_strDirectory.isEmpty() && m_reader);
        menu->addAction(QStringLiteral("&Ordner im Dateimanager öffnen"), this,
                        &CSkriptablageView::OnOpenFolder)
            ->setEnabled(!m_strDirectory.isEmpty());
        return menu;
    }
    // One guarded file among the selected ones is enough to enable the item; OnChecksumSelection
    // then passes on the whole selection.
    bool anyGuarded = false;
    for (const QModelIndex &row : rows) {
        const tagITEMINFO *item = m_pModel->Record(row.row());
        anyGuarded = anyGuarded || (item != nullptr && m_pDB != nullptr &&
                                    m_pDB->IsGuardedFile(m_strDirectory, item->strName));
    }
    QAction *checksum = menu->addAction(QStringLiteral("&Prüfsumme erstellen"), this,
                                        &CSkriptablageView::OnChecksumSelection);
    checksum->setEnabled(anyGuarded);
    QAction *edit =
        menu->addAction(QStringLiteral("&Bearbeiten"), this, &CSkriptablageView::OnEditFiles);
    edit->setShortcut(QKeySequence(Qt::Key_Return));
    edit->setEnabled(HasEditor());
    edit->setToolTip(EditorText());
    menu->addAction(QStringLiteral("&Kopieren"), this, &CSkriptablageView::OnCopyFiles)
        ->setShortcut(QKeySequence::Copy);
    menu->addAction(QStringLiteral("&Verlauf..."), this, [this] { OnHistory(SelectedFiles()); })
        ->setEnabled(m_reader != nullptr);
    // The actions tied to a status need exactly one selected row. One modified file enables
    // showing changes and restoring but not the quarantine; two modified files leave the status at
    // STATUS_NONE and all three greyed.
    const tagITEMINFO *only = rows.size() == 1 ? m_pModel->Record(rows[0].row()) : nullptr;
    const int status = m_reader != nullptr && only != nullptr ? only->nStatus : STATUS_NONE;
    menu->addAction(QStringLiteral("Ä&nderungen anzeigen"), this, &CSkriptablageView::OnShowChanges)
        ->setEnabled(status == STATUS_MODIFIED);
    // A missing file comes back as it was recorded.
    menu->addAction(QStringLiteral("Aufgezeichnete Fassung &wiederherstellen"), this,
                    &CSkriptablageView::OnRestoreVersion)
        ->setEnabled(status == STATUS_MODIFIED || status == STATUS_FILE_MISSING);
    menu->addSeparator();
    menu->addAction(QStringLiteral("&Löschen"), this, [this] { OnDeleteFiles(); })
        ->setShortcut(QKeySequence(Qt::Key_Delete));
    // Offered only for a file that has no recorded checksum; for a modified or missing one the way
    // back is the recorded version.
    menu->addAction(QStringLiteral("In &Quarantäne verschieben"), this,
                    &CSkriptablageView::OnQuarantine)
        ->setEnabled(status == STATUS_NO_CHECKSUM);
    menu->addSeparator();
    menu->addAction(QStringLiteral("&Ordner im Dateimanager öffnen"), this,
                    &CSkriptablageView::OnOpenFolder);
    return menu;
}

namespace {
// One switch for all views of this class. When set, the menu is still built and announced, but
// ShowContextMenu returns instead of waiting for a choice.
bool g_skipMenuExec = false;
} // namespace

void CSkriptablageView::SetSkipMenuExec(bool skip)
{
    g_skipMenuExec = skip;
}

void CSkriptablageView::ShowContextMenu(const QPoint &globalPos)
{
    if (IsBusy()) {
        return;
    }
    // The menu is deleted when this function ends, so receivers of ContextMenuShown may use the
    // pointer only while they handle the signal.
    std::unique_ptr<QMenu> menu = CreateContextMenu();
    emit ContextMenuShown(menu.get());
    if (!g_skipMenuExec) {
        menu->exec(globalPos);
    }
}

void CSkriptablageView::contextMenuEvent(QContextMenuEvent *event)
{
    if (event->reason() == QContextMenuEvent::Mouse) {
        ShowContextMenu(event->globalPos());
        return;
    }
    // From the keyboard: at the current row, not wherever the mouse happens to be.
    const QRect row = visualRect(currentIndex());
    // Without a current row the rectangle is invalid, and the menu opens in the top left corner of
    // the list.
    ShowContextMenu(viewport()->mapToGlobal(row.isValid() ? row.bottomLeft() : QPoint(0, 0)));
}

void CSkriptablageView::resizeEvent(QResizeEvent *event)
{
    QTreeView::resizeEvent(event);
    FitColumns();
}

void CSkriptablageView::FitColumns()
{
    // The recorder, the size and the time give up width before the name does.
    const QScopedValueRollback<bool> fitting(m_bFitting, true);
    // Each fit starts from the preferred widths, not from those on the screen, so what a column
    // gave up in a narrow window is not carried over into the next fit.
    const auto widths = FitColumnWidths(
        m_preferredWidths, m_minimumWidths, m_byHand, CFileListModel::ColName,
        {CFileListModel::ColRecorder, CFileListModel::ColSize, CFileListModel::ColTime},
        viewport()->width());
    for (int c = 0; c < CFileListModel::ColumnCount; ++c) {
        header()->resizeSection(c, widths[static_cast<std::size_t>(c)]);
    }
}

void CSkriptablageView::focusInEvent(QFocusEvent *event)
{
    QTreeView::focusInEvent(event);
    // Coming in by the keyboard, the current row is the one the keys act on: select it.
    // A click selects by itself (or, on the empty area, nothing).
    const Qt::FocusReason reason = event->reason();
    const bool byKeyboard = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                            reason == Qt::ShortcutFocusReason;
    // An existing selection is left alone when the focus comes back. With no current row yet, the
    // first one is taken; an empty list has nothing to select.
    if (byKeyboard && m_pModel->rowCount() > 0 && selectionModel()->selectedRows().isEmpty()) {
        const QModelIndex current =
            currentIndex().isValid() ? currentIndex() : m_pModel->index(0, 0);
        selectionModel()->setCurrentIndex(current, QItemSelectionModel::ClearAndSelect |
                                                       QItemSelectionModel::Rows);
    }
}

// The paths may be files or a folder: the menu without a selection passes the listed directory,
// the other one the selected files.
void CSkriptablageView::OnHistory(const QStringList &paths)
{
    if (m_reader && !paths.isEmpty()) {
        CHistoryDialog::Show(this, m_reader->Context(), paths);
    }
}

void CSkriptablageView::OnShowChanges()
{
    const QStringList files = SelectedFiles();
    if (m_reader && files.size() == 1) {
        CDiffDialog::ShowFor(this, *m_reader, files[0],
                             PathForms::DisplayPath(files[0], CodePage()));
    }
}

void CSkriptablageView::OnRestoreVersion()
{
    // The path is taken before the operation starts, because the note afterwards has to name this
    // file, whatever is selected by then. The note is sent only when the operation reports
    // success; OnQuarantine works the same way.
    const QStringList files = SelectedFiles();
    if (m_reader && files.size() == 1 && !IsBusy() && m_ops.Restore(*this, files[0])) {
        emit Note(QStringLiteral("Die aufgezeichnete Fassung von %1 ist wiederhergestellt.")
                      .arg(PathForms::DisplayPath(files[0], CodePage())));
    }
}

void CSkriptablageView::OnQuarantine()
{
    const QStringList files = SelectedFiles();
    if (m_reader && files.size() == 1 && !IsBusy() && m_ops.Quarantine(*this, files[0])) {
        emit Note(QStringLiteral("%1 ist in der Quarantäne.")
                      .arg(PathForms::DisplayPath(files[0], CodePage())));
    }
}

void CSkriptablageView::OnCopyFiles()
{
    const QStringList files = SelectedFiles();
    if (!files.isEmpty()) {
        // The clipboard takes ownership of the mime data. With an empty selection it is not
        // touched and keeps what it holds.
        QGuiApplication::clipboard()->setMimeData(CFileListModel::FileMimeData(files));
    }
}

void CSkriptablageView::OnOpenFolder()
{
    if (m_strDirectory.isEmpty()) {
        return;
    }
    if (!QDesktopServices::openUrl(CFileTransfer::FileUrl(m_strDirectory))) {
        MessageBox::Show(this, QString::fromUtf16(u"Öffnen fehlgeschlagen"),
                         QStringLiteral("Der Ordner %1 konnte nicht im Dateimanager geöffnet "
                                        "werden.")
                             .arg(PathForms::DisplayPath(m_strDirectory, CodePage())));
    }
}

void CSkriptablageView::keyPressEvent(QKeyEvent *event)
{
    if (IsBusy()) {
        return; // dropped, not kept for later: it would reach whatever comes next
    }
    if (event->modifiers() == Qt::ControlModifier && event->key() == Qt::Key_A) {
        selectAll();
        return;
    }
    if (event->modifiers() == Qt::ControlModifier && event->key() == Qt::Key_R) {
        // Unlike Reload, this goes back to sorting by name; ListOnce takes care of the selection.
        LoadDirectory(m_strDirectory);
        return;
    }
    if (event->matches(QKeySequence::Copy)) {
        OnCopyFiles(); // the files, not the text of the current cell
        return;
    }
    // Return and the Enter key of the number pad count alike, but only without modifiers and with
    // something selected; otherwise the key goes on to the base class.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        event->modifiers() == Qt::NoModifier && !selectionModel()->selectedRows().isEmpty()) {
        OnEditFiles();
        return;
    }
    if (event->key() == Qt::Key_Menu ||
        (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier)) {
        // Both keys are turned into a context menu event with the reason Keyboard, so
        // contextMenuEvent places the menu at the current row; it does not read the two empty
        // points in that case.
        QContextMenuEvent menu(QContextMenuEvent::Keyboard, QPoint(), QPoint());
        contextMenuEvent(&menu);
        return;
    }
    QTreeView::keyPressEvent(event);
}

// This function and the next three are how an operation started with *this speaks to the user; the
// view is the parent of whatever they show.
bool CSkriptablageView::AskCredentials(QString &userId, QString &password)
{
    return CKADLogin::Ask(this, userId, password);
}

void CSkriptablageView::ShowMessage(const QString &text, const QString &caption)
{
    MessageBox::Show(this, caption, text);
}

bool CSkriptablageView::AskSigningKey(QString &path, QString &passphrase, const QString &problem)
{
    return CSigningKeyDialog::Ask(this, path, passphrase, problem);
}

bool CSkriptablageView::Confirm(const QString &question, const QString &caption)
{
    // Only Yes confirms; any other result is a refusal.
    return MessageBox::Ask(this, caption, question, QMessageBox::Yes | QMessageBox::No,
                           QMessageBox::No) == QMessageBox::Yes;
}

void CSkriptablageView::OnChecksumSelection()
{
    if (!m_reader || IsBusy()) {
        return;
    }
    m_ops.Record(*this, SelectedFiles(), LOG_CHECKSUM_CREATED,
                 QString::fromUtf16(u"Prüfsummen nicht erstellt"),
                 QStringLiteral("Prüfsummenerstellung abgebrochen"));
}

// Besides answering the signal of m_ops, this is called directly when a count starts or ends,
// since m_ops takes no part in counting and reports nothing then.
void CSkriptablageView::OnBusyChanged()
{
    if (IsBusy()) {
        viewport()->setCursor(Qt::BusyCursor);
    } else {
        viewport()->unsetCursor();
    }
    emit StateChanged();
}

bool CSkriptablageView::viewportEvent(QEvent *event)
{
    // Mouse events reach the viewport and are stopped here, keys in keyPressEvent. Painting and
    // the wheel still pass, so the list can be read and scrolled during a run.
    if (IsBusy()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::ContextMenu:
            return true; // the list takes no input until the run is done
        default:
            break;
        }
    }
    return QTreeView::viewportEvent(event);
}

void CSkriptablageView::OnEditFiles()
{
    const QStringList files = SelectedFiles();
    if (files.isEmpty()) {
        return;
    }
    if (!HasEditor()) {
        MessageBox::Show(this, QStringLiteral("Bearbeiten fehlgeschlagen"), EditorText());
        return;
    }
    // An editor takes its arguments as text: a name that is not UTF-8 would reach it as
    // another name.
    QStringList unreachable;
    for (const QString &file : files) {
        if (PathForms::HasRawBytes(file)) {
            unreachable.append(PathForms::DisplayPath(file, CodePage()));
        }
    }
    // A single such name holds back the whole selection: of three chosen files with one that is
    // not UTF-8, none is opened, and the message names that one.
    if (!unreachable.isEmpty()) {
        MessageBox::Show(this, QStringLiteral("Bearbeiten fehlgeschlagen"),
                         QStringLiteral("Diese Dateinamen sind kein UTF-8 und können dem Editor "
                                        "nicht übergeben werden:\n") +
                             unreachable.join(u'\n'));
        return;
    }
    if (!StartEditor(m_strEditor, files)) {
        MessageBox::Show(
            this, QStringLiteral("Bearbeiten fehlgeschlagen"),
            QStringLiteral("Der Editor %1 konnte nicht gestartet werden.").arg(m_strEditor));
    }
}

// First half of recording a whole tree: it only starts the count and returns. OnCounted goes on
// when the number is there, asks the question and starts the recording.
void CSkriptablageView::OnCreateChecksums()
{
    if (!m_reader || IsBusy() || m_strDirectory.isEmpty()) {
        return;
    }
    // The question names how many files it concerns: counted off the window's thread, a
    // big tree does not hold the window.
    if (!m_count) {
        // The callbacks capture the connection and a QPointer instead of the view itself, because
        // the count runs on another thread and the view may be deleted meanwhile. The captured
        // connection stays the same for the life of m_count, which is why SetConnection discards
        // the counter and the next call builds a new one.
        CDBNpp *db = m_pDB;
        const QPointer<CSkriptablageView> self(this);
        m_count = std::make_unique<CGuardedCount>(
            [db](const QString &file) { return db != nullptr && db->IsGuardedFile(file); },
            [self](quint64 number, const QString &directory, qlonglong guarded) {
                PostTo(self, [number, directory, guarded](CSkriptablageView *view) {
                    view->OnCounted(number, directory, guarded);
                });
            });
    }
    // The number names the count being waited for. Starting another replaces it, and a late result
    // of the earlier one fails the test in OnCounted.
    m_nCounting = m_count->Start(m_strDirectory);
    OnBusyChanged();
}

void CSkriptablageView::OnCounted(quint64 number, const QString &directory, qlonglong guarded)
{
    if (number != m_nCounting) {
        return; // a count nobody waits for any more
    }
    // Reset before anything else, so that the cursor, the listeners and the test below see the
    // count as finished.
    m_nCounting = 0;
    OnBusyChanged();
    // Another folder listed meanwhile: its count was not asked for.
    if (directory != m_strDirectory || IsBusy()) {
        return;
    }
    // Every change below the folder becomes approved: only on purpose, never by a stray
    // Enter.
    const QLocale german(QLocale::German);
    const QString question =
        QStringLiteral("Sollen die Prüfsummen aller %1 geschützten Dateien im Ordner %2 und "
                       "seinen Unterordnern neu erstellt werden?\n\n%3\n\nJede Änderung an "
                       "diesen Dateien gilt danach als genehmigt.")
            .arg(german.toString(guarded),
                 u'"' + PathForms::DisplayPath(m_strDirectory, CodePage()) + u'"',
                 KnownErrorsText(guarded));
    // Declining ends here with nothing recorded; only Yes goes on to RecordTree.
    if (MessageBox::AskDeliberately(this, QString::fromUtf16(u"Prüfsummen erstellen"), question,
                                    QString::fromUtf16(u"Ich habe die Abweichungen geprüft")) !=
        QMessageBox::Yes) {
        return;
    }
    m_ops.RecordTree(*this, m_strDirectory);
}

void CSkriptablageView::SetKnownErrors(std::vector<std::pair<QString, int>> errors, bool complete)
{
    m_knownErrors = std::move(errors);
    m_bKnownErrorsComplete = complete;
    // Set even for an empty list: that means a check without deviations, which the question must
    // tell apart from no check at all.
    m_bErrorsKnown = true;
}

QString CSkriptablageView::KnownErrorsText(qlonglong guarded) const
{
    if (!m_bErrorsKnown) {
        return QString::fromUtf16(u"Wie viele davon abweichen, ist noch nicht geprüft.");
    }
    // The error list names files below the web folder, folders separated by '\'.
    const QString prefix = PathForms::AsciiLower(m_reader->ErrorListName(m_strDirectory)) + u'\\';
    qlonglong modified = 0;
    qlonglong noChecksum = 0;
    qlonglong missing = 0;
    // The list covers more than this folder; entries outside it are skipped, and those in
    // subfolders count. A status other than these three adds to no total.
    for (const auto &[name, status] : m_knownErrors) {
        if (!PathForms::AsciiLower(name).startsWith(prefix)) {
            continue;
        }
        modified += status == STATUS_MODIFIED ? 1 : 0;
        noChecksum += status == STATUS_NO_CHECKSUM ? 1 : 0;
        missing += status == STATUS_FILE_MISSING ? 1 : 0;
    }
    const QLocale german(QLocale::German);
    // Ok is what remains of the guarded files after the modified ones and those without a
    // checksum; missing files are shown but not deducted. With 100 guarded, 3 modified, 2 without
    // a checksum and 1 missing, 95 are Ok. The errors and the count come from different moments,
    // so the difference is kept from falling below zero.
    QString text =
        QStringLiteral("Letzte Prüfung: %1 modifiziert, %2 Prüfsumme fehlt, %3 Datei "
                       "fehlt, %4 Ok")
            .arg(german.toString(modified), german.toString(noChecksum), german.toString(missing),
                 german.toString(std::max<qlonglong>(0, guarded - modified - noChecksum)));
    if (!m_bKnownErrorsComplete) {
        text += QString::fromUtf16(u" (die Prüfung hat nicht alle Dateien gesehen)");
    }
    return text;
}

void CSkriptablageView::OnRefresh()
{
    if (!IsBusy()) {
        LoadDirectory(m_strDirectory);
    }
}

void CSkriptablageView::OnRunDone()
{
    // The folder is listed before the other views and the listeners of ChecksumRunDone are told,
    // so they find the list already read again.
    LoadDirectory(m_strDirectory);
    Reloaded();
    emit ChecksumRunDone();
}

void CSkriptablageView::OnTransferDone(bool ok, bool listAgain)
{
    // Ends what TransferFiles began, whatever the result. Success and listing again are separate
    // answers: a failed transfer can still lead to a new listing, and FilesTransferred is sent in
    // either case.
    m_pTransferUi->End();
    if (listAgain) {
        LoadDirectory(m_strDirectory);
        Reloaded();
    }
    emit FilesTransferred(ok);
}

void CSkriptablageView::Reloaded()
{
    if (m_pDocument != nullptr) {
        // This view goes along as the sender; both callers have already read its own list again.
        m_pDocument->UpdateAllViews(this, HINT_SHOW_DIRECTORY, m_strDirectory);
    }
}

// Used while the files hover and once more when they are dropped, since a run may have started in
// between. A source that offers only moving is refused, because the view takes files solely as
// copies.
bool CSkriptablageView::AcceptsDrop(const QDropEvent &event) const
{
    // Rows dragged within the list would be copied onto themselves.
    return !IsBusy() && !m_strDirectory.isEmpty() && event.source() != this &&
           event.possibleActions().testFlag(Qt::CopyAction) &&
           !CFileTransfer::LocalFiles(event.mimeData()).isEmpty();
}

void CSkriptablageView::dragEnterEvent(QDragEnterEvent *event)
{
    // Qt sends no further move or drop events for a drag that was not accepted on entering, so the
    // same decision is made here.
    dragMoveEvent(event);
}

void CSkriptablageView::dragMoveEvent(QDragMoveEvent *event)
{
    // Whatever row is under the mouse, the files go into the listed directory.
    if (AcceptsDrop(*event)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void CSkriptablageView::dropEvent(QDropEvent *event)
{
    if (!AcceptsDrop(*event)) {
        event->ignore();
        return;
    }
    // Read now, because the mime data belongs to the drag and may be gone when the queued call
    // runs; the call carries its own copy of the paths.
    const QStringList paths = CFileTransfer::LocalFiles(event->mimeData());
    // Always a copy: after a move the other program would remove its files.
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // The transfer asks questions; the program the files came from must not wait for the
    // answers to finish its drag.
    QMetaObject::invokeMethod(
        this, [this, paths] { OnDropFiles(paths); }, Qt::QueuedConnection);
}

void CSkriptablageView::OnDropFiles(const QStringList &paths)
{
    if (paths.isEmpty()) {
        return;
    }
    TransferFiles(CTransferPlan::OpCopy, paths);
}

void CSkriptablageView::OnPasteFiles()
{
    // Files cut in another program are copied too: the source stays where it is.
    const QStringList files = CFileTransfer::LocalFiles(QGuiApplication::clipboard()->mimeData());
    if (files.isEmpty()) {
        return;
    }
    TransferFiles(CTransferPlan::OpCopy, files);
}

void CSkriptablageView::OnDeleteFiles()
{
    TransferFiles(CTransferPlan::OpDelete, SelectedFiles());
}

// Common way in for copying and deleting. With no sources or during a run it returns false without
// a signal. Without a folder or a connection it also sends FilesTransferred(false), so whoever
// waits for the result gets one. In the other cases the end arrives through OnTransferDone.
bool CSkriptablageView::TransferFiles(int operation, const QStringList &sources)
{
    if (sources.isEmpty() || IsBusy()) {
        return false;
    }
    if (m_strDirectory.isEmpty() || !m_reader) {
        emit FilesTransferred(false);
        return false;
    }
    // The transfer window is prepared before the operation, which receives it as an argument and
    // may report progress to it from the start.
    m_pTransferUi->Begin(operation == CTransferPlan::OpCopy ? QStringLiteral("Kopieren")
                                                            : QString::fromUtf16(u"Löschen"));
    // Copying needs the listed folder as its target; deleting works on the full paths in the
    // sources alone.
    return operation == CTransferPlan::OpCopy
               ? m_ops.Copy(*this, *m_pTransferUi, sources, m_strDirectory)
               : m_ops.Delete(*this, *m_pTransferUi, sources);
}
