/*
 * Lists the logged events of chosen files and folders, with the kept versions of the current row's
 * file below. A filter change starts a short timer; when it fires, Reload empties the list and
 * hands a query to CLogHistoryReader, whose answer is posted back and ends in Loaded. A request
 * number ties the two together, so only the answer to the newest request reaches the list.
 * CHistoryModel holds the rows and takes its headings and cell texts from one table,
 * kHistoryColumns. The constructor starts the first read itself.
 */
#include "ui/CHistoryDialog.h"

#include "config/CKADPath.h"
#include "config/NativeFs.h"
#include "config/PathForms.h"
#include "db/CDBNpp.h"
#include "engine/LogHistoryReader.h"
#include "engine/PostTo.h"
#include "ui/CVersionPanel.h"
#include "ui/ItemColumns.h"
#include "ui/ScreenFit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <memory>
#include <set>

namespace {

// Tests see the dialog without its own event loop.
bool &SkipHistoryExec()
{
    // One flag for the whole process: SetSkipExec writes it through the reference, Show reads it.
    // It starts false, so Show is modal unless told otherwise.
    static bool skip = false;
    return skip;
}

// Typing into a filter reads once the typing pauses, not at every key.
constexpr int kReloadDelayMs = 300;

// The first entry of the user filter: every user.
const QString kAllUsers = QStringLiteral("alle");

// One row per column, in the order of CHistoryModel::Column; the rows come in the order
// the log was read.
constexpr std::array<CColumn<CLogRow>, CHistoryModel::ColCount> kHistoryColumns = {{
    {u"Zeitpunkt", Qt::AlignLeft | Qt::AlignVCenter, 0, u"00.00.0000 00:00:00", 24,
     [](const CLogRow &row, const CCodePage &) { return CHistoryModel::TimeText(row.time); },
     nullptr},
    {u"Benutzer", Qt::AlignLeft | Qt::AlignVCenter, 0, nullptr, 0,
     [](const CLogRow &row, const CCodePage &) { return row.user; }, nullptr},
    {u"Aktion", Qt::AlignLeft | Qt::AlignVCenter, 0, u"Prüfsumme erstellt", 24,
     [](const CLogRow &row, const CCodePage &) { return CHistoryModel::ActionText(row.action); },
     nullptr},
    {u"Signiert von", Qt::AlignLeft | Qt::AlignVCenter, 0, u"Signiert von", 24,
     [](const CLogRow &row, const CCodePage &) { return row.signer; }, nullptr},
    {u"Datei", Qt::AlignLeft | Qt::AlignVCenter, 0, nullptr, 0,
     [](const CLogRow &row, const CCodePage &) { return row.name; }, nullptr},
}};
// An array with too few initialisers still compiles, and data() calls a column's text function
// without testing it.
static_assert(Complete(kHistoryColumns, false), "every column of the history needs its row");

} // namespace

// The list is flat: only the invalid parent, the invisible root, has rows. A count other than 0
// below a row would make the view treat it as a tree.
int CHistoryModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int CHistoryModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColCount;
}

// The log keeps the code as text. A code without a case here is returned unchanged, so the cell
// still shows what was stored.
QString CHistoryModel::ActionText(const QString &action)
{
    switch (action.toInt()) {
    case LOG_FILE_COPIED:
        return QStringLiteral("kopiert");
    case LOG_FILE_MISSING:
        return QString::fromUtf16(u"gelöscht/fehlt");
    case LOG_CHECKSUM_CREATED:
        return QString::fromUtf16(u"Prüfsumme erstellt");
    default:
        return action;
    }
}

// An invalid time gives an empty cell. A time given in UTC as 23:30 shows as 01:30 of the next day
// on a computer two hours ahead.
QString CHistoryModel::TimeText(const QDateTime &time)
{
    return time.isValid() ? time.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"))
                          : QString();
}

QVariant CHistoryModel::data(const QModelIndex &index, int role) const
{
    // Roles other than text and tooltip get an empty variant, which leaves the view to its own
    // defaults.
    if (!index.isValid() || index.row() >= rowCount() ||
        (role != Qt::DisplayRole && role != Qt::ToolTipRole)) {
        return {};
    }
    if (index.column() < 0 || index.column() >= ColCount) {
        return {};
    }
    if (role == Qt::ToolTipRole && index.column() == ColFile) {
        return m_rows[static_cast<std::size_t>(index.row())].key; // as the log table holds it
    }
    // Also the tooltip of the columns other than ColFile, so a value cut off by a narrow column
    // can still be read whole.
    return kHistoryColumns[static_cast<std::size_t>(index.column())].text(
        m_rows[static_cast<std::size_t>(index.row())], PathForms::DefaultCodePage());
}

QVariant CHistoryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= ColCount) {
        return {};
    }
    return QString::fromUtf16(kHistoryColumns[static_cast<std::size_t>(section)].header);
}

// A full reset drops the view's current row and selection. QItemSelectionModel emits no signal on
// a reset, so the versions panel keeps its file while the list is read again.
void CHistoryModel::SetRows(std::vector<CLogRow> rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

// m_engine has to stay declared before m_query and m_versions, which are built from it. The
// filters get their starting values before their signals are connected, so filling them schedules
// no read.
CHistoryDialog::CHistoryDialog(const CEngineContext &context, const QStringList &nativePaths,
                               QWidget *parent)
    : QDialog(parent), m_engine(context), m_query(LogHistoryQuery(m_engine, nativePaths)),
      m_model(new CHistoryModel(this)), m_view(new QTreeView(this)), m_status(new QLabel(this)),
      m_user(new QComboBox(this)), m_span(new QCheckBox(QStringLiteral("&Zeitraum"), this)),
      m_from(new QDateEdit(this)), m_to(new QDateEdit(this)), m_reloadTimer(new QTimer(this)),
      m_versions(new CVersionPanel(m_engine, this))
{
    setWindowTitle(nativePaths.size() == 1
                       ? QStringLiteral("Verlauf - ") +
                             PathForms::DisplayPath(nativePaths.front(), m_engine.CodePage())
                       : QStringLiteral("Verlauf"));

    m_user->setObjectName(QStringLiteral("userFilter"));
    m_user->setEditable(true);
    // Index 0 is reserved for this entry: Loaded keeps it when it rebuilds the list, and
    // ChosenUser takes only a higher index as a picked user.
    m_user->addItem(kAllUsers);
    // An emptied field means every user too, and the placeholder says so.
    m_user->lineEdit()->setPlaceholderText(kAllUsers);
    m_user->setMinimumContentsLength(12);
    m_span->setObjectName(QStringLiteral("timeSpan"));
    m_from->setObjectName(QStringLiteral("from"));
    m_to->setObjectName(QStringLiteral("to"));
    const QDate today = QDate::currentDate();
    for (QDateEdit *edit : {m_from, m_to}) {
        edit->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
        edit->setCalendarPopup(true);
        edit->setEnabled(false);
    }
    // With both ends included, the span offered covers 31 days: today and the 30 before it. It has
    // no effect until the box is ticked.
    m_from->setDate(today.addDays(-30));
    m_to->setDate(today);

    auto *filters = new QHBoxLayout;
    auto *userLabel = new QLabel(QStringLiteral("&Benutzer:"), this);
    userLabel->setBuddy(m_user);
    filters->addWidget(userLabel);
    filters->addWidget(m_user);
    filters->addSpacing(12);
    filters->addWidget(m_span);
    auto *fromLabel = new QLabel(QStringLiteral("&von"), this);
    fromLabel->setBuddy(m_from);
    filters->addWidget(fromLabel);
    filters->addWidget(m_from);
    auto *toLabel = new QLabel(QStringLiteral("b&is"), this);
    toLabel->setBuddy(m_to);
    filters->addWidget(toLabel);
    filters->addWidget(m_to);
    filters->addStretch();

    m_status->setObjectName(QStringLiteral("status"));
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);

    m_view->setObjectName(QStringLiteral("history"));
    m_view->setModel(m_model);
    m_view->setRootIsDecorated(false);
    m_view->setUniformRowHeights(true);
    m_view->setAllColumnsShowFocus(true);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->header()->setSectionsMovable(false);
    m_view->header()->setStretchLastSection(true);
    // The last column is left out because it stretches to the rest of the width. A column without
    // a start width of its own keeps the header's default.
    for (int c = 0; c + 1 < CHistoryModel::ColCount; ++c) {
        const int width = kHistoryColumns[static_cast<std::size_t>(c)].StartWidth(fontMetrics());
        if (width > 0) {
            m_view->setColumnWidth(c, width);
        }
    }

    auto *buttons = new QDialogButtonBox(this);
    buttons->addButton(QString::fromUtf16(u"&Schließen"), QDialogButtonBox::RejectRole)
        ->setDefault(true);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    for (const QString &path : nativePaths) {
        // Folders are left out, since the versions panel shows a single file. The key is what a
        // log row carries, so ShowVersionsOfRow can go from a row straight to the path opened.
        if (NativeFs::Stat(path).kind != NativeFs::Kind::Directory) {
            m_files.insert(m_engine.FileKey(path), path); // a missing file has versions too
        }
    }
    // Opened for one file: its versions appear at once, even if the log turns out to hold no row
    // for it. The second test rules out a single folder.
    if (nativePaths.size() == 1 && m_files.size() == 1) {
        m_versions->SetFile(nativePaths.front(), m_engine.ErrorListName(nativePaths.front()));
    }
    // Connected only after setModel, which gives the view a new selection model; an earlier
    // connection would stay with the old one. Without a current row, row() is -1.
    connect(m_view->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &current) { ShowVersionsOfRow(current.row()); });

    auto *split = new QSplitter(Qt::Vertical, this);
    split->setChildrenCollapsible(false);
    split->addWidget(m_view);
    split->addWidget(m_versions);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(filters);
    layout->addWidget(m_status);
    layout->addWidget(split, 1);
    layout->addWidget(buttons);
    resize(FitToScreen(QSize(860, 640), parent));

    m_reloadTimer->setSingleShot(true);
    m_reloadTimer->setInterval(kReloadDelayMs);
    connect(m_reloadTimer, &QTimer::timeout, this, &CHistoryDialog::Reload);
    connect(m_user, &QComboBox::currentTextChanged, this, &CHistoryDialog::ScheduleReload);
    // A user named "alle" has the text of the first entry.
    connect(m_user, &QComboBox::currentIndexChanged, this, &CHistoryDialog::ScheduleReload);
    // The dates can be edited only while they count, and switching the span on or off changes the
    // result either way.
    connect(m_span, &QCheckBox::toggled, this, [this](bool on) {
        m_from->setEnabled(on);
        m_to->setEnabled(on);
        ScheduleReload();
    });
    for (QDateEdit *edit : {m_from, m_to}) {
        connect(edit, &QDateEdit::dateChanged, this, [this] {
            if (m_span->isChecked()) {
                ScheduleReload();
            }
        });
    }

    // The answer comes on the reader's thread; the dialog takes it on its own. Once the
    // dialog is gone, a posted answer goes with it.
    const QPointer<CHistoryDialog> self(this);
    m_reader = std::make_unique<CLogHistoryReader>([self](quint64 request, CLogHistory &&history) {
        PostTo(self, [request, history = std::move(history)](CHistoryDialog *dialog) {
            dialog->Loaded(request, history);
        });
    });
    // Needs m_reader, which Reload uses on both of its paths.
    Reload();
}

CHistoryDialog::~CHistoryDialog()
{
    m_reader.reset(); // no answer is posted to a dialog being taken apart
}

void CHistoryDialog::SetSkipExec(bool skip)
{
    SkipHistoryExec() = skip;
}

void CHistoryDialog::Show(QWidget *parent, const CEngineContext &context,
                          const QStringList &nativePaths)
{
    if (SkipHistoryExec()) {
        auto *dialog = new CHistoryDialog(context, nativePaths, parent);
        // Show returns while this dialog is still open, so it lives on the heap and deletes
        // itself. What `context` points to must then last until the dialog closes, not just until
        // Show returns.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->show();
        return;
    }
    CHistoryDialog dialog(context, nativePaths, parent);
    dialog.exec();
}

// Looks first among the files the dialog was opened for, by key, then resolves the logged name
// below the installation's folder. When neither gives a path, the panel stays as it is.
void CHistoryDialog::ShowVersionsOfRow(int row)
{
    if (row < 0 || row >= m_model->rowCount()) {
        return;
    }
    const CLogRow &logged = m_model->Rows()[static_cast<std::size_t>(row)];
    QString file = m_files.value(logged.key);
    const CKADPath *installation = m_engine.Context().path;
    if (file.isEmpty() && !logged.name.isEmpty() && installation != nullptr) {
        // Below a folder: found on disk as the error list finds it. A version is shown only
        // when it gives its checksum under that path's bytes.
        file = PathForms::ResolveRelative(installation->GetPath(CKADPath::PATH_WEB), logged.name,
                                          m_engine.CodePage());
    }
    if (!file.isEmpty()) {
        m_versions->SetFile(file, m_engine.ErrorListName(file));
    }
}

void CHistoryDialog::ScheduleReload()
{
    // Starting a running timer begins its wait again: keys at 0, 200 and 400 ms lead to one read,
    // at 700 ms.
    m_reloadTimer->start();
}

void CHistoryDialog::Reload()
{
    // A direct call takes in the filters as they are now; a timer still waiting would read the
    // same a second time.
    m_reloadTimer->stop();
    // Equal dates pass: they stand for one whole day.
    if (m_span->isChecked() && m_from->date() > m_to->date()) {
        // Reading would only answer "Keine Einträge": say why instead. The dates stay as
        // they are: moving the other one would undo a date half typed.
        m_reader->Cancel();
        // Equal numbers also make IsLoading answer false, as nothing is awaited.
        m_nRequest = m_nShown = 0; // an answer under way is not shown
        m_model->SetRows({});
        m_bFailed = false;
        m_view->show();
        m_status->setText(QString::fromUtf16(u"Der Zeitraum ist leer: „von“ liegt nach „bis“."));
        return;
    }
    // The filters go into a copy. m_query keeps just the paths' keys, so a filter taken back
    // leaves no trace in the next read.
    CLogQuery query = m_query;
    query.user = ChosenUser();
    if (m_span->isChecked()) {
        // Whole days of this computer's calendar, "bis" included.
        query.from = QDateTime(m_from->date(), QTime(0, 0), Qt::LocalTime);
        // For "von" the 1st and "bis" the 3rd, the query runs from 00:00 on the 1st to 00:00 on
        // the 4th.
        query.to = QDateTime(m_to->date().addDays(1), QTime(0, 0), Qt::LocalTime);
    }
    // Rows of another filter would pass for this one's: none until the answer.
    m_model->SetRows({});
    m_bFailed = false;
    // A failed read before this one may have hidden the list.
    m_view->show();
    m_status->setText(QString::fromUtf16(u"Lade Verlauf …"));
    // The answer arrives through this thread's event loop, so Loaded cannot run before the number
    // is stored, however quick the read.
    m_nRequest = m_reader->Start(m_engine.Context(), std::move(query));
}

void CHistoryDialog::Loaded(quint64 request, const CLogHistory &history)
{
    if (request != m_nRequest) {
        return; // a newer read is under way
    }
    // Set before the result is looked at: a failed read is answered too, and IsLoading must end
    // for it.
    m_nShown = request;
    if (history.result != 0) {
        // An empty list would read as "nothing happened": say that nothing could be read.
        m_bFailed = true;
        m_model->SetRows({});
        m_view->hide();
        m_status->setText(QStringLiteral("Der Verlauf konnte nicht gelesen werden.\n") +
                          history.FailureText());
        return;
    }
    // Rows read for one user would add no other names, so the list grows only while no user is
    // chosen.
    if (ChosenUser().isEmpty()) {
        // The users seen so far, to pick from.
        std::set<QString> users;
        // The names already listed are kept, so a narrower time span does not shrink the choice.
        // The set sorts them and drops duplicates.
        for (int i = 1; i < m_user->count(); ++i) {
            users.insert(m_user->itemText(i));
        }
        for (const CLogRow &row : history.rows) {
            users.insert(row.user);
        }
        // Rebuilding changes text and index. Unblocked, that would schedule another read, whose
        // answer would rebuild the list again, without end.
        const QSignalBlocker quiet(m_user);
        const QString typed = m_user->currentText();
        while (m_user->count() > 1) {
            m_user->removeItem(1);
        }
        for (const QString &user : users) {
            if (!user.isEmpty()) {
                m_user->addItem(user);
            }
        }
        // Selecting the first entry overwrites the text, so what stood in the field is put back
        // afterwards; an emptied field stays empty.
        m_user->setCurrentIndex(0);
        m_user->setEditText(typed);
    }
    const auto count = static_cast<qsizetype>(history.rows.size());
    if (count == 0) {
        m_status->setText(QStringLiteral("Keine Einträge."));
    } else if (history.truncated) {
        m_status->setText(
            QString::fromUtf16(u"Die neuesten %1 Einträge; ältere sind nicht geladen.").arg(count));
    } else {
        m_status->setText(count == 1 ? QStringLiteral("1 Eintrag")
                                     : QStringLiteral("%1 Einträge").arg(count));
    }
    m_model->SetRows(history.rows);
}

// "alle" at index 0 gives "", but picked at index 5 it gives "alle". Typing leaves the index where
// it was, so the item's text is compared too: "alle" typed over another picked name again means
// every user.
QString CHistoryDialog::ChosenUser() const
{
    const QString text = m_user->currentText().trimmed();
    // A user named "alle" is picked from further down the list.
    const bool named =
        m_user->currentIndex() > 0 && m_user->itemText(m_user->currentIndex()) == text;
    return text == kAllUsers && !named ? QString() : text;
}

QString CHistoryDialog::StatusText() const
{
    return m_status->text();
}

// True from the first filter change on, through the timer's wait, until Loaded has taken the
// newest answer, good or bad.
bool CHistoryDialog::IsLoading() const
{
    return m_reloadTimer->isActive() || m_nShown != m_nRequest;
}
