/*
 * Shows the files that fail the checksum check, with a separate list of warnings below, and lets
 * the user compare, restore, quarantine, approve or export them. Rebuild starts a scan on another
 * thread; its result is posted back to OnScanned, which fills the model, ends the loading state
 * and emits ListBuilt. The model's Kind turns a row's status text into a status code, and that
 * code decides colour, icon and permitted actions. Record hands files to CFileOperations and sets
 * m_bRunning, which keeps the dialog open until RunDone triggers another scan and OnScanned clears
 * the flag. CanAct tests m_bLoading and m_bRunning, so UpdateActions has to follow a change to
 * either.
 */
#include "ui/CErrorDialog.h"

#include "config/AtomicFile.h"
#include "config/CKADPath.h"
#include "config/NativeFs.h"
#include "config/PathForms.h"
#include "db/CDBNpp.h"
#include "db/Login.h"
#include "engine/CChecksumEngine.h"
#include "engine/PostTo.h"
#include "ui/CDiffDialog.h"
#include "ui/CHistoryDialog.h"
#include "ui/CKADLogin.h"
#include "ui/CSigningKeyDialog.h"
#include "ui/ColumnFit.h"
#include "ui/ItemColumns.h"
#include "ui/ItemDelegate.h"
#include "ui/MessageBox.h"
#include "ui/ScreenFit.h"
#include "ui/StatusStyle.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {

// Tests see the list without the dialog's own event loop.
bool &SkipExec()
{
    // One flag for the whole process, returned by reference so that SetSkipExec can write it and
    // DoModal can read it.
    static bool skip = false;
    return skip;
}

// A file name that the next OnSaveCsv takes instead of opening the file dialog. It is used up by
// that one call; an empty name acts like a cancelled dialog.
std::optional<QString> &NextSaveFileName()
{
    static std::optional<QString> next;
    return next;
}

// The question before a recording names the files, but only so many of them.
constexpr qsizetype kNamedInQuestion = 20;

// One CSV field as RFC 4180 wants it: quoted only where the separator, a quote or a
// line break would otherwise split it.
QString CsvField(const QString &text)
{
    // The separator here is the semicolon, so a comma alone does not cause quoting.
    if (!text.contains(u';') && !text.contains(u'"') && !text.contains(u'\n') &&
        !text.contains(u'\r')) {
        return text;
    }
    QString quoted = text;
    // The inner quotes are doubled before the outer ones are added; the other way round the outer
    // pair would be doubled too. Example: a;"b" becomes a;""b"" and is returned as "a;""b""".
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

// Name order without regard to the case of ASCII letters.
bool NameLess(const std::unique_ptr<tagITEMINFO> &a, const std::unique_ptr<tagITEMINFO> &b)
{
    // A strict less-than, as the sort requires: names that differ only in ASCII case count as
    // equal, and the stable sort leaves them in the order in which they arrived.
    return PathForms::AsciiLower(a->strName) < PathForms::AsciiLower(b->strName);
}

} // namespace

// The list is flat: a valid parent is itself a row and has no children. Answering with the record
// count there would make the tree view show the whole list again under each row.
int CErrorListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_records.size());
}

namespace {

// One row per column, in the order of CErrorListModel::Column.
constexpr std::array<CItemColumn, CErrorListModel::ColumnCount> kErrorColumns = {{
    {u"Datei", Qt::AlignLeft | Qt::AlignVCenter, 0, nullptr, 0,
     [](const tagITEMINFO &item, const CCodePage &) { return item.strName; },
     [](const tagITEMINFO &a, const tagITEMINFO &b, const CCodePage &) {
         // Three-way result: negative, zero or positive, not a bool as in NameLess.
         return a.strName.compare(b.strName, Qt::CaseInsensitive);
     }},
    {u"Status", Qt::AlignLeft | Qt::AlignVCenter, 0, nullptr, 0,
     [](const tagITEMINFO &item, const CCodePage &) { return item.strStatus; },
     [](const tagITEMINFO &a, const tagITEMINFO &b, const CCodePage &) {
         return a.strStatus.compare(b.strStatus);
     }},
}};
// std::array accepts fewer rows than its size and value-initialises the rest, so a new column
// without a row would compile and leave data() calling a null text function. This check turns that
// into a build error.
static_assert(Complete(kErrorColumns, true), "every column of the error list needs its row");

} // namespace

int CErrorListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant CErrorListModel::data(const QModelIndex &index, int role) const
{
    // An invalid index has row -1, for which Record returns null, so the switch below only runs
    // with an existing record.
    const tagITEMINFO *item = Record(index.row());
    if (item == nullptr) {
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
        // The column is checked before it indexes the table; the cast to an unsigned type would
        // turn -1 into a huge index.
        return index.column() >= 0 && index.column() < ColumnCount
                   ? kErrorColumns[static_cast<std::size_t>(index.column())].text(
                         *item, PathForms::DefaultCodePage())
                   : QVariant();
    case Qt::ForegroundRole:
        // Colour and icon belong to the status column alone; the name column gets an empty
        // QVariant and keeps the view's defaults.
        return index.column() == ColStatus ? StatusStyle::Foreground(Kind(index.row()))
                                           : QVariant();
    case Qt::DecorationRole:
        return index.column() == ColStatus ? StatusStyle::Icon(Kind(index.row())) : QVariant();
    default:
        return {};
    }
}

QVariant CErrorListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    return section >= 0 && section < ColumnCount
               ? QString::fromUtf16(kErrorColumns[static_cast<std::size_t>(section)].header)
               : QVariant();
}

// Takes ownership of the new records and destroys the old ones, so pointers from Record and
// indexes held by callers do not survive this call.
void CErrorListModel::SetRecords(std::vector<std::unique_ptr<tagITEMINFO>> records)
{
    beginResetModel();
    m_records = std::move(records);
    // Sorted between begin and end of the reset, so that no view reads the rows while they are
    // being moved.
    std::stable_sort(m_records.begin(), m_records.end(), NameLess);
    endResetModel();
}

// Returns a pointer the model still owns, or null for a row outside the list. Callers may pass the
// row of an invalid index without testing it first.
const tagITEMINFO *CErrorListModel::Record(int row) const
{
    if (row < 0 || row >= static_cast<int>(m_records.size())) {
        return nullptr;
    }
    return m_records[static_cast<std::size_t>(row)].get();
}

// Derives the status code by comparing the shown text with StatusText. Any text other than the two
// tested counts as STATUS_MODIFIED, and a row outside the list gives STATUS_NONE. The texts must
// therefore come from the same StatusText, or a missing file would be offered for a new checksum.
int CErrorListModel::Kind(int row) const
{
    const tagITEMINFO *item = Record(row);
    if (item == nullptr) {
        return STATUS_NONE;
    }
    // The text is what the engine decided; nStatus of a changed file holds the stored
    // row's status instead.
    if (item->strStatus == StatusText(STATUS_FILE_MISSING)) {
        return STATUS_FILE_MISSING;
    }
    if (item->strStatus == StatusText(STATUS_NO_CHECKSUM)) {
        return STATUS_NO_CHECKSUM;
    }
    return STATUS_MODIFIED;
}

CErrorList::CErrorList(QWidget *parent) : QTreeView(parent)
{
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    header()->setStretchLastSection(false);
    header()->setSectionsMovable(false);
    // Set before the minimum widths are measured below, which use the same delegate class, so that
    // the measure and the painted cell agree.
    setItemDelegate(new CItemDelegate(this));
    // The status whole, with its icon; the name at least twenty letters, else all the rest.
    m_minimum = {CItemDelegate::CellWidth(this, QString(20, u'n'), false),
                 CItemDelegate::CellWidth(this, QString::fromUtf16(u"Prüfsumme fehlt"), true)};
    // The minimum widths are the starting point; m_byHand marks the columns the user has since
    // dragged.
    m_widths = m_minimum;
    // sectionResized fires for a drag by the user and for resizeSection in FitColumns alike.
    // m_bFitting tells them apart: without it the computed widths would be stored as chosen by
    // hand, and FitColumns would call itself again through this handler.
    connect(header(), &QHeaderView::sectionResized, this, [this](int column, int, int width) {
        if (!m_bFitting && column >= 0 && column < static_cast<int>(m_widths.size())) {
            m_widths[static_cast<std::size_t>(column)] = width;
            m_byHand[static_cast<std::size_t>(column)] = true;
            // A new status width changes what is left for the name, so the columns are fitted
            // again at once. A drag of the name column is only remembered until the next fit.
            if (column != CErrorListModel::ColName) {
                FitColumns();
            }
        }
    });
}

// Distributes the viewport's width over the columns from the wanted widths, the minimums and the
// hand-set marks, then applies the result. m_widths itself is left alone, so a narrow window does
// not overwrite what the user chose.
void CErrorList::FitColumns()
{
    // Restores the flag's previous value on leaving the function, whichever way it is left.
    const QScopedValueRollback<bool> fitting(m_bFitting, true);
    const auto widths = FitColumnWidths(m_widths, m_minimum, m_byHand, CErrorListModel::ColName, {},
                                        viewport()->width());
    for (std::size_t c = 0; c < widths.size(); ++c) {
        header()->resizeSection(static_cast<int>(c), widths[c]);
    }
}

void CErrorList::keyPressEvent(QKeyEvent *event)
{
    // Needs exactly Ctrl as modifier; Ctrl+Shift+A goes on to the base class.
    if (event->modifiers() == Qt::ControlModifier && event->key() == Qt::Key_A) {
        selectAll();
        return;
    }
    // Only a signal: the view knows nothing of the clipboard, and the dialog connects this to
    // OnCopy, which the context menu uses as well.
    if (event->matches(QKeySequence::Copy)) {
        emit CopyRequested();
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        currentIndex().isValid()) {
        // Taken here: passed on, it would press the dialog's default button instead.
        emit RowChosen(currentIndex().row());
        return;
    }
    QTreeView::keyPressEvent(event);
}

void CErrorList::resizeEvent(QResizeEvent *event)
{
    // The base class goes first, so the viewport already has its new size when FitColumns reads
    // the width.
    QTreeView::resizeEvent(event);
    FitColumns();
}

// Without file operations the dialog can still list, compare, copy and export; CanAct stays false,
// so nothing that alters records or files is enabled.
CErrorDialog::CErrorDialog(CChecksumEngine *engine, QWidget *parent)
    : CErrorDialog(engine, nullptr, parent)
{}

// Engine and operations are borrowed and may be null, and the code tests for that where it needs
// them. The widgets get the dialog as parent, so Qt deletes them with it. No scan starts here;
// that waits for OnInitDialog.
CErrorDialog::CErrorDialog(CChecksumEngine *engine, CFileOperations *operations, QWidget *parent)
    : QDialog(parent), m_pEngine(engine), m_pOps(operations), m_list(new CErrorList(this)),
      m_model(new CErrorListModel(this)), m_pWarningsLabel(new QLabel(this)),
      m_pWarnings(new QListWidget(this)), m_pLoadingLabel(new QLabel(this)),
      m_pProgress(new QProgressBar(this))
{
    setWindowTitle(QString::fromUtf16(u"Prüfsummenfehler"));
    m_list->setModel(m_model);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    auto *layout = new QVBoxLayout(this);
    m_pLoadingLabel->setText(QString::fromUtf16(u"Die Dateien werden geprüft …"));
    m_pProgress->setFormat(QStringLiteral("%v / %m"));
    // A range of 0 to 0 makes QProgressBar show a busy indicator until the scan reports a total.
    m_pProgress->setRange(0, 0);
    m_pLoadingLabel->hide();
    m_pProgress->hide();
    layout->addWidget(m_pLoadingLabel);
    layout->addWidget(m_pProgress);
    // Stretch 3 against 1 for the warnings: of the spare height the list gets three quarters while
    // warnings are visible, and all of it while they are hidden.
    layout->addWidget(m_list, 3);
    // Below the list and apart from it: no action of the list applies to these files.
    m_pWarningsLabel->setText(QString::fromUtf16(
        u"Warnungen: nicht geschützte Dateien, die der Webserver ausführen oder befolgen kann"));
    m_pWarningsLabel->setWordWrap(true);
    layout->addWidget(m_pWarningsLabel);
    layout->addWidget(m_pWarnings, 1);
    // Hidden until OnScanned has at least one warning to show.
    m_pWarningsLabel->hide();
    m_pWarnings->hide();
    auto *buttons = new QDialogButtonBox(this);
    m_pConfirmDeletion = buttons->addButton(QString::fromUtf16(u"Löschung &bestätigen"),
                                            QDialogButtonBox::ActionRole);
    m_pCreateChecksums = buttons->addButton(QString::fromUtf16(u"&Prüfsumme erstellen"),
                                            QDialogButtonBox::ActionRole);
    m_pSaveCsv =
        buttons->addButton(QStringLiteral("Als &CSV speichern..."), QDialogButtonBox::ActionRole);
    for (QPushButton *button : {m_pConfirmDeletion, m_pCreateChecksums, m_pSaveCsv}) {
        button->setAutoDefault(false); // Enter stays with OK and the list
    }
    buttons->addButton(QStringLiteral("&OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_pConfirmDeletion, &QPushButton::clicked, this, &CErrorDialog::OnConfirmDeletion);
    connect(m_pCreateChecksums, &QPushButton::clicked, this, &CErrorDialog::OnCreateChecksums);
    connect(m_pSaveCsv, &QPushButton::clicked, this, &CErrorDialog::OnSaveCsv);
    connect(m_list, &CErrorList::CopyRequested, this, &CErrorDialog::OnCopy);
    connect(m_list, &CErrorList::RowChosen, this, &CErrorDialog::OnShowRow);
    connect(m_list, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex &index) { OnShowRow(index.row()); });
    // setModel creates the selection model, so this connection must come after it. Giving the view
    // another model would bring a new selection model and leave this connection on the old one.
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CErrorDialog::UpdateActions);
    // The position of this signal is in viewport coordinates for a scrolling view, hence the
    // mapping through the viewport; mapping through the list would be off by the height of the
    // header. The menu is deleted when exec returns and the handler ends.
    connect(m_list, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        const std::unique_ptr<QMenu> menu = CreateContextMenu();
        menu->exec(m_list->viewport()->mapToGlobal(pos));
    });
    if (m_pOps != nullptr) {
        connect(m_pOps, &CFileOperations::RunDone, this, &CErrorDialog::OnRunDone);
    }
    UpdateActions();
    resize(FitToScreen(QSize(680, 420), parent));
}

// Record, Restore and Quarantine handed this dialog to the operations object by reference, so it
// is told here that the reference ends. The operations object must therefore outlive the dialog.
CErrorDialog::~CErrorDialog()
{
    if (m_pOps != nullptr) {
        m_pOps->Forget(*this);
    }
}

void CErrorDialog::SetSkipExec(bool skip)
{
    SkipExec() = skip;
}

void CErrorDialog::SetNextSaveFileName(std::optional<QString> fileName)
{
    NextSaveFileName() = std::move(fileName);
}

void CErrorDialog::OnInitDialog()
{
    Rebuild();
}

// Starts a scan and returns at once; the old rows stay visible until OnScanned replaces them. It
// is used for the first filling and after every change to files or records. Without an engine it
// does nothing, and ListBuilt is not emitted.
void CErrorDialog::Rebuild()
{
    if (m_pEngine == nullptr) {
        return;
    }
    // The scan object is made once and started again by later calls, so the two callbacks are set
    // up a single time.
    if (!m_scan) {
        // The callbacks run outside the dialog's control and so hold a QPointer rather than this:
        // it turns null when the dialog is destroyed instead of dangling.
        const QPointer<CErrorDialog> self(this);
        auto clock = std::make_shared<QElapsedTimer>();
        m_scan = std::make_unique<CErrorScan>(
            [self](CErrorScan::Result &&result) {
                PostTo(self, [result = std::move(result)](CErrorDialog *dialog) {
                    dialog->OnScanned(result);
                });
            },
            [self, clock](std::int64_t done, std::int64_t total) {
                // On the scan's thread: ten times a second to the dialog.
                if (clock->isValid() && clock->elapsed() < 100 && done < total) {
                    return;
                }
                clock->start();
                PostTo(self, [done, total](CErrorDialog *dialog) {
                    dialog->m_pProgress->setRange(0, static_cast<int>(total));
                    dialog->m_pProgress->setValue(static_cast<int>(done));
                });
            });
    }
    // The whole loading state is set before Start is called. If Start fails, OnScanned runs within
    // this call and clears it; set afterwards, the dialog would stay in the loading state for
    // good.
    m_bLoading = true;
    m_pLoadingLabel->show();
    m_pProgress->setRange(0, 0);
    m_pProgress->show();
    setCursor(Qt::BusyCursor);
    UpdateActions();
    // A failed start takes the same way as a finished scan, with a result that holds only the
    // failure text. The list is emptied, ListBuilt is emitted and the reason can be shown.
    if (!m_scan->Start(m_pEngine->Context())) {
        CErrorScan::Result failed;
        failed.readFailure = QStringLiteral("Die Prüfung konnte nicht gestartet werden.");
        OnScanned(failed);
    }
}

// Runs in the dialog's thread, through PostTo or directly from Rebuild when the start failed. It
// replaces both lists and ends the loading state, and the busy state too if no operation is left.
void CErrorDialog::OnScanned(const CErrorScan::Result &result)
{
    m_bLoading = false;
    m_pLoadingLabel->hide();
    m_pProgress->hide();
    // items may be null, as after a failed start; the model then gets an empty vector, so no rows
    // of an earlier scan stay behind.
    m_model->SetRecords(result.items ? result.items->TakeAll()
                                     : std::vector<std::unique_ptr<tagITEMINFO>>());
    m_pWarnings->clear();
    // A copy, since result is const and sorting changes the order.
    std::vector<CheckWarning> warnings = result.warnings;
    std::sort(warnings.begin(), warnings.end(),
              [](const CheckWarning &a, const CheckWarning &b) { return a.name < b.name; });
    for (const CheckWarning &warning : warnings) {
        auto *item = new QListWidgetItem(warning.name + QStringLiteral(" – ") + warning.reason);
        item->setToolTip(warning.reason);
        m_pWarnings->addItem(item);
    }
    m_pWarningsLabel->setVisible(!warnings.empty());
    m_pWarnings->setVisible(!warnings.empty());
    // While runs are still busy the flag stays set, and the later RunDone starts the next scan.
    // Clearing it too early would let the dialog close during a run.
    if (m_bRunning && (m_pOps == nullptr || !m_pOps->IsBusy())) {
        m_bRunning = false; // the list shows what the recording left
    }
    if (!m_bRunning) {
        unsetCursor();
    }
    // Resetting the model clears the selection without emitting selectionChanged, so the buttons
    // would keep the state of the old selection without this call.
    UpdateActions();
    emit ListBuilt();
    // The flag is set on the first result, so the boxes come up once in the dialog's life and not
    // after each recording. ListBuilt goes out before them.
    if (!std::exchange(m_bWarned, true)) {
        WarnIfIncomplete(result);
    }
}

// Tells the user why the list may be wrong or short. The two conditions are independent, so a scan
// can lead to both boxes. The engine is used untested because Rebuild has already returned when
// there is none.
void CErrorDialog::WarnIfIncomplete(const CErrorScan::Result &result)
{
    // Without a database connection the read failure is not reported here.
    if (!result.readFailure.isEmpty() && m_pEngine->Context().db != nullptr) {
        // Without the stored rows every file would read as "Prüfsumme fehlt", without the
        // signed records every file as "Ok": say why.
        MessageBox::Show(this, QString::fromUtf16(u"Prüfung unvollständig"),
                         QStringLiteral("Die gespeicherten Prüfsummen konnten nicht gelesen "
                                        "werden.\n") +
                             result.readFailure);
    }
    if (!result.walkFailures.empty()) {
        // Files in these folders were not seen: the list cannot be called complete.
        QStringList lines;
        for (const WalkFailure &failure : result.walkFailures) {
            lines.append(PathForms::DisplayPath(failure.path, m_pEngine->CodePage()) +
                         QStringLiteral(" (") + WalkFailureText(failure) + u')');
        }
        MessageBox::Show(this, QString::fromUtf16(u"Prüfung unvollständig"),
                         QString::fromUtf16(u"Die Prüfung hat nicht alle Dateien gesehen; die "
                                            u"Liste ist nicht vollständig:\n") +
                             lines.join(u'\n'));
    }
}

// Starts the scan, then shows the dialog modally, so the window is already up while the files are
// checked. With SkipExec set it returns Accepted as soon as the list is built.
int CErrorDialog::DoModal()
{
    OnInitDialog();
    if (SkipExec()) {
        // When the start fails, ListBuilt was already emitted inside OnInitDialog and m_bLoading
        // is false again. Waiting without this test would then never end.
        if (m_bLoading) {
            QEventLoop loop;
            connect(this, &CErrorDialog::ListBuilt, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return QDialog::Accepted;
    }
    return exec();
}

bool CErrorDialog::AskCredentials(QString &userId, QString &password)
{
    return CKADLogin::Ask(this, userId, password);
}

void CErrorDialog::ShowMessage(const QString &text, const QString &caption)
{
    MessageBox::Show(this, caption, text);
}

bool CErrorDialog::AskSigningKey(QString &path, QString &passphrase, const QString &problem)
{
    return CSigningKeyDialog::Ask(this, path, passphrase, problem);
}

// No is the default button, and any answer other than Yes counts as a refusal, so Enter alone does
// not agree.
bool CErrorDialog::Confirm(const QString &question, const QString &caption)
{
    return MessageBox::Ask(this, caption, question, QMessageBox::Yes | QMessageBox::No,
                           QMessageBox::No) == QMessageBox::Yes;
}

// Turns a row's stored name into a path on disk. Returns an empty string when the row, the engine
// or its path object is not there.
QString CErrorDialog::NativePath(int row) const
{
    const tagITEMINFO *item = m_model->Record(row);
    if (item == nullptr || m_pEngine == nullptr || m_pEngine->Context().path == nullptr) {
        return {};
    }
    // The names are below the web folder in product form, a missing file's in the stored
    // key's letter case: each folder is found on disk as the engine finds it.
    return PathForms::ResolveRelative(m_pEngine->Context().path->GetPath(CKADPath::PATH_WEB),
                                      item->strName, m_pEngine->CodePage());
}

// Emits the path for the receiver to show, then closes with Accepted. It does nothing during a
// run, when done() would refuse to close and the file would be announced behind an open dialog.
void CErrorDialog::OnShowRow(int row)
{
    if (m_bRunning || m_model->Record(row) == nullptr) {
        return;
    }
    emit ShowFile(NativePath(row));
    accept();
}

// One heading line, then one line for each selected row with name and status separated by a tab,
// which pastes into a spreadsheet as two columns.
QString CErrorDialog::SelectionText() const
{
    QModelIndexList rows = m_list->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        return {};
    }
    // selectedRows does not promise the order of the list, so the rows are sorted to match what
    // the user sees.
    std::sort(rows.begin(), rows.end());
    QString text = QStringLiteral("Datei\tStatus\n");
    for (const QModelIndex &index : rows) {
        const tagITEMINFO *item = m_model->Record(index.row());
        text += item->strName + u'\t' + item->strStatus + u'\n';
    }
    return text;
}

void CErrorDialog::OnCopy()
{
    const QString text = SelectionText();
    // With nothing selected the clipboard keeps its content.
    if (!text.isEmpty()) {
        QGuiApplication::clipboard()->setText(text);
    }
}

// Exports every row in list order, whatever is selected. Lines end in CR LF; OnSaveCsv adds the
// byte order mark.
QString CErrorDialog::CsvText() const
{
    QString text = QStringLiteral("Datei;Status\r\n");
    for (int row = 0; row < m_model->rowCount(); ++row) {
        const tagITEMINFO *item = m_model->Record(row);
        text += CsvField(item->strName) + u';' + CsvField(item->strStatus) + QStringLiteral("\r\n");
    }
    return text;
}

// Returns true only once the file has been committed. A cancelled dialog gives false without a
// message, a write error gives false after a box with the path and the system's reason.
bool CErrorDialog::OnSaveCsv()
{
    QString fileName;
    if (std::optional<QString> &next = NextSaveFileName(); next.has_value()) {
        // exchange empties the preset name while reading it, so the next save asks the user again.
        fileName = *std::exchange(next, std::nullopt);
    } else {
        fileName =
            QFileDialog::getSaveFileName(this, QString::fromUtf16(u"Prüfsummenfehler speichern"),
                                         QString::fromUtf16(u"Prüfsummenfehler.csv"),
                                         QStringLiteral("CSV-Dateien (*.csv);;Alle Dateien (*)"));
    }
    if (fileName.isEmpty()) {
        return false;
    }
    // The UTF-8 byte order mark lets spreadsheet programs recognise the encoding; otherwise many
    // read the umlauts in the local code page.
    const QByteArray bytes = QByteArrayLiteral("\xEF\xBB\xBF") + CsvText().toUtf8();
    CAtomicFile out;
    int error = 0;
    // The steps run in this order and stop at the first failure, so Commit is not reached after a
    // failed write and error holds the code of the step that failed.
    if (!out.Open(fileName, &error) || !out.Write(bytes.constData(), bytes.size(), &error) ||
        !out.Commit(QDateTime::currentMSecsSinceEpoch(), &error)) {
        MessageBox::Show(
            this, QStringLiteral("Speichern fehlgeschlagen"),
            QStringLiteral("Die Liste konnte nicht gespeichert werden:\n%1 (%2)")
                .arg(PathForms::DisplayPath(fileName, m_pEngine != nullptr
                                                          ? m_pEngine->CodePage()
                                                          : PathForms::DefaultCodePage()),
                     NativeFs::ErrorText(error)));
        return false;
    }
    return true;
}

// Native paths of the selected rows whose kind is in the given set, in list order. Rows of other
// kinds are skipped silently, so a mixed selection can be passed to either action.
QStringList CErrorDialog::SelectedFiles(std::initializer_list<int> kinds) const
{
    QModelIndexList rows = m_list->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end());
    QStringList files;
    for (const QModelIndex &index : rows) {
        if (std::find(kinds.begin(), kinds.end(), m_model->Kind(index.row())) != kinds.end()) {
            files.append(NativePath(index.row()));
        }
    }
    return files;
}

// The common condition for everything that alters files or records. Callers rely on it for
// non-null m_pOps and m_pEngine and dereference both without testing again.
bool CErrorDialog::CanAct() const
{
    return m_pOps != nullptr && m_pEngine != nullptr && m_pEngine->Context().db != nullptr &&
           !m_bRunning && !m_bLoading;
}

void CErrorDialog::UpdateActions()
{
    // Both stay false unless CanAct agrees, which switches the two buttons off while loading or
    // recording. With one missing and two changed files selected both are enabled, and each action
    // then picks its own kind through SelectedFiles.
    bool missing = false;
    bool changed = false;
    if (CanAct()) {
        // Only the kinds, no paths: this runs on every change of the selection.
        const QModelIndexList rows = m_list->selectionModel()->selectedRows();
        for (const QModelIndex &index : rows) {
            (m_model->Kind(index.row()) == STATUS_FILE_MISSING ? missing : changed) = true;
        }
    }
    m_pConfirmDeletion->setEnabled(missing);
    m_pCreateChecksums->setEnabled(changed);
    // Saving needs neither operations nor a database, only a list that is not about to be
    // replaced.
    m_pSaveCsv->setEnabled(!m_bRunning && !m_bLoading);
}

// Built anew for each request from the current row, the selection and the flags, so the enabled
// states are those at the moment of opening. The row is captured by value; it is -1 without a
// current row, and the entries that use it are then disabled.
std::unique_ptr<QMenu> CErrorDialog::CreateContextMenu()
{
    auto menu = std::make_unique<QMenu>(this);
    const QModelIndex current = m_list->currentIndex();
    QAction *show = menu->addAction(QStringLiteral("&Datei anzeigen"), this,
                                    [this, row = current.row()] { OnShowRow(row); });
    show->setEnabled(current.isValid() && !m_bRunning);
    QAction *copy = menu->addAction(QStringLiteral("&Kopieren"), this, &CErrorDialog::OnCopy);
    copy->setShortcut(QKeySequence::Copy);
    copy->setEnabled(m_list->selectionModel()->hasSelection());
    QAction *history = menu->addAction(QStringLiteral("&Verlauf..."), this, [this] {
        QStringList files;
        for (const QModelIndex &row : m_list->selectionModel()->selectedRows()) {
            files.append(NativePath(row.row()));
        }
        CHistoryDialog::Show(this, m_pEngine->Context(), files);
    });
    // History covers the whole selection and only needs the engine, so it stays available during a
    // scan or a run.
    history->setEnabled(m_pEngine != nullptr && m_list->selectionModel()->hasSelection());
    // A changed file against its recorded version; a missing one shows what it held.
    const int kind = current.isValid() ? m_model->Kind(current.row()) : STATUS_NONE;
    menu->addAction(QStringLiteral("Ä&nderungen anzeigen"), this,
                    [this, row = current.row()] {
                        CDiffDialog::ShowFor(this, *m_pEngine, NativePath(row),
                                             m_model->index(row, 0).data().toString());
                    })
        ->setEnabled(m_pEngine != nullptr && !m_bRunning &&
                     (kind == STATUS_MODIFIED || kind == STATUS_FILE_MISSING));
    // Restoring and quarantining handle a single file per call, so two or more selected rows
    // disable both entries.
    const bool one = m_list->selectionModel()->selectedRows().size() == 1;
    menu->addAction(QStringLiteral("Aufgezeichnete Fassung &wiederherstellen"), this,
                    [this, row = current.row()] { OnRestoreOrQuarantine(row, true); })
        ->setEnabled(CanAct() && one && (kind == STATUS_MODIFIED || kind == STATUS_FILE_MISSING));
    menu->addAction(QStringLiteral("In &Quarantäne verschieben"), this,
                    [this, row = current.row()] { OnRestoreOrQuarantine(row, false); })
        ->setEnabled(CanAct() && one && kind == STATUS_NO_CHECKSUM);
    menu->addSeparator();
    // Text and enabled state are taken from the buttons, so UpdateActions remains the one place
    // that decides and the menu cannot disagree with it.
    QAction *confirm =
        menu->addAction(m_pConfirmDeletion->text(), this, &CErrorDialog::OnConfirmDeletion);
    confirm->setEnabled(m_pConfirmDeletion->isEnabled());
    QAction *create =
        menu->addAction(m_pCreateChecksums->text(), this, &CErrorDialog::OnCreateChecksums);
    create->setEnabled(m_pCreateChecksums->isEnabled());
    return menu;
}

void CErrorDialog::OnRestoreOrQuarantine(int row, bool restore)
{
    // Checked again here because the state may have changed while the menu was open. CanAct comes
    // first, as it guarantees that m_pOps is not null.
    if (!CanAct() || m_pOps->IsBusy()) {
        return;
    }
    const QString file = NativePath(row);
    // Both calls report success by true. After a failure or refusal the list is still right and no
    // scan is needed.
    if (restore ? m_pOps->Restore(*this, file) : m_pOps->Quarantine(*this, file)) {
        Rebuild(); // the file is no longer in error, or no longer there
    }
}

// Records the selected missing files as deleted, after dropping those that exist again by now. The
// list shows the state at the last scan, so the disk is asked once more.
void CErrorDialog::OnConfirmDeletion()
{
    if (!CanAct()) {
        return;
    }
    QStringList files = SelectedFiles({STATUS_FILE_MISSING});
    // A file that is back would be recorded, not marked missing.
    QStringList back;
    // The predicate also collects the names it removes. With three files selected and one of them
    // back, the box names that one and the other two go on to Record.
    files.removeIf([&](const QString &file) {
        if (!NativeFs::Exists(file)) {
            return false;
        }
        back.append(PathForms::DisplayPath(file, m_pEngine->CodePage()));
        return true;
    });
    if (!back.isEmpty()) {
        MessageBox::Show(this, QStringLiteral("Datei wieder vorhanden"),
                         QString::fromUtf16(u"Diese Dateien sind wieder da, ihre Löschung wird "
                                            u"nicht bestätigt:\n") +
                             back.join(u'\n'));
    }
    // Nothing left to record means no RunDone will follow, so the list is refreshed directly if
    // files had come back. Otherwise the refresh comes through OnRunDone.
    if (files.isEmpty()) {
        if (!back.isEmpty()) {
            Rebuild(); // they show their real status now
        }
        return;
    }
    Record(files, LOG_FILE_MISSING, QStringLiteral("Löschung nicht bestätigt"),
           QString::fromUtf16(u"Löschung wird nicht bestätigt"));
}

void CErrorDialog::OnCreateChecksums()
{
    if (!CanAct()) {
        return;
    }
    const QStringList files = SelectedFiles({STATUS_MODIFIED, STATUS_NO_CHECKSUM});
    if (files.isEmpty()) {
        return;
    }
    // The names are joined on after arg() has filled in the count, so a file name that contains %1
    // is left as it is.
    QStringList names;
    for (qsizetype i = 0; i < files.size() && i < kNamedInQuestion; ++i) {
        names.append(PathForms::DisplayPath(files[i], m_pEngine->CodePage()));
    }
    // With 23 files the question lists 20 names and then "... und 3 weitere"; with exactly 20 this
    // line is left out.
    if (files.size() > kNamedInQuestion) {
        names.append(QStringLiteral("... und %1 weitere").arg(files.size() - kNamedInQuestion));
    }
    // Every change to these files becomes approved: only on purpose, never by a stray
    // Enter.
    const QString question =
        QString::fromUtf16(u"Sollen die Prüfsummen dieser %1 Dateien erstellt werden?\n\n")
            .arg(files.size()) +
        names.join(u'\n') +
        QString::fromUtf16(u"\n\nJede Änderung an diesen Dateien gilt danach als genehmigt.");
    if (MessageBox::Ask(this, QString::fromUtf16(u"Prüfsummen erstellen"), question,
                        QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes) {
        return;
    }
    Record(files, LOG_CHECKSUM_CREATED, QStringLiteral("Prüfsummen nicht erstellt"),
           QStringLiteral("Prüfsumme wird nicht erstellt"));
}

// Hands the files to the operations object and enters the busy state if they are accepted. On
// false nothing in the dialog changes. Callers check CanAct first, since m_pOps is used untested.
bool CErrorDialog::Record(const QStringList &files, int logAction, const QString &failCaption,
                          const QString &failText)
{
    if (!m_pOps->Record(*this, files, logAction, failCaption, failText)) {
        return false;
    }
    m_bRunning = true;
    m_bRecorded = true;
    setCursor(Qt::BusyCursor);
    UpdateActions();
    return true;
}

// Ignores runs that end while this dialog has none of its own, and waits while others are still
// busy. m_bRunning stays set during the scan started here; OnScanned clears it.
void CErrorDialog::OnRunDone()
{
    // The list is built again once every run given is done; it ends the busy state.
    if (m_bRunning && !m_pOps->IsBusy()) {
        Rebuild();
    }
}

// accept, reject and the Escape key all pass through done, so this one test holds the dialog open
// for each of them. A scan that is merely loading does not prevent closing.
void CErrorDialog::done(int result)
{
    if (m_bRunning) {
        return; // the run uses the engine's connection: it ends first
    }
    QDialog::done(result);
}

void CErrorDialog::closeEvent(QCloseEvent *event)
{
    if (m_bRunning) {
        // The window's close button arrives here; ignoring the event keeps the window open until
        // the run is finished.
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}
