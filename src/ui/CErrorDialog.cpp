#include "ui/CErrorDialog.h"

#include "config/NativeFs.h"
#include "config/PathForms.h"
#include "db/CDBNpp.h"
#include "engine/CChecksumEngine.h"
#include "ui/CheckProgress.h"
#include "ui/MessageBox.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Tests see the list without the dialog's own event loop.
bool &SkipExec()
{
    static bool skip = false;
    return skip;
}

// Name order without regard to the case of ASCII letters.
bool NameLess(const std::unique_ptr<tagITEMINFO> &a, const std::unique_ptr<tagITEMINFO> &b)
{
    return PathForms::AsciiLower(a->strName) < PathForms::AsciiLower(b->strName);
}

} // namespace

int CErrorListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_records.size());
}

int CErrorListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 2;
}

QVariant CErrorListModel::data(const QModelIndex &index, int role) const
{
    const tagITEMINFO *item = Record(index.row());
    if (item == nullptr || role != Qt::DisplayRole) {
        return {};
    }
    switch (index.column()) {
    case 0:
        return item->strName;
    case 1:
        return item->strStatus;
    default:
        return {};
    }
}

QVariant CErrorListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    switch (section) {
    case 0:
        return QStringLiteral("Datei");
    case 1:
        return QStringLiteral("Status");
    default:
        return {};
    }
}

void CErrorListModel::SetRecords(std::vector<std::unique_ptr<tagITEMINFO>> records)
{
    beginResetModel();
    m_records = std::move(records);
    std::stable_sort(m_records.begin(), m_records.end(), NameLess);
    endResetModel();
}

const tagITEMINFO *CErrorListModel::Record(int row) const
{
    if (row < 0 || row >= static_cast<int>(m_records.size())) {
        return nullptr;
    }
    return m_records[static_cast<std::size_t>(row)].get();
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
    // 96 pixels, or more where the font needs it for "Prüfsumme fehlt".
    m_nStatusWidth =
        std::max(96, fontMetrics().horizontalAdvance(QString::fromUtf16(u"Prüfsumme fehlt")) + 16);
}

void CErrorList::keyPressEvent(QKeyEvent *event)
{
    if (event->modifiers() == Qt::ControlModifier && event->key() == Qt::Key_A) {
        selectAll();
        return;
    }
    QTreeView::keyPressEvent(event);
}

void CErrorList::resizeEvent(QResizeEvent *event)
{
    QTreeView::resizeEvent(event);
    // "Datei" takes the width that "Status" leaves, so short names need no scroll bar.
    header()->resizeSection(0, std::max(0, viewport()->width() - m_nStatusWidth));
    header()->resizeSection(1, m_nStatusWidth);
}

CErrorDialog::CErrorDialog(CChecksumEngine *engine, QWidget *parent)
    : QDialog(parent), m_pEngine(engine), m_list(new CErrorList(this)),
      m_model(new CErrorListModel(this))
{
    setWindowTitle(QString::fromUtf16(u"Prüfsummenfehler"));
    m_list->setModel(m_model);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_list);
    auto *buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    resize(680, 420);
}

void CErrorDialog::SetSkipExec(bool skip)
{
    SkipExec() = skip;
}

void CErrorDialog::OnInitDialog()
{
    if (m_pEngine == nullptr) {
        return;
    }
    CCheckProgress progress(parentWidget(), QString::fromUtf16(u"Prüfsummenfehler"));
    m_pEngine->SetProgress(progress.Callback());
    QApplication::setOverrideCursor(Qt::WaitCursor);
    CItemsInfo items;
    m_pEngine->BuildErrorList(items);
    QApplication::restoreOverrideCursor();
    m_pEngine->SetProgress(nullptr);
    m_model->SetRecords(items.TakeAll());
}

int CErrorDialog::DoModal()
{
    OnInitDialog();
    if (m_pEngine != nullptr && m_pEngine->TableReadResult() != 0 &&
        m_pEngine->Context().db != nullptr) {
        // Without the stored rows every file would read as "Prüfsumme fehlt": say why.
        MessageBox::Show(this, QStringLiteral("Checksum failed"),
                         QStringLiteral("Die gespeicherten Prüfsummen konnten nicht gelesen "
                                        "werden.\n") +
                             m_pEngine->Context().db->Diagnostics().Text());
    }
    if (m_pEngine != nullptr && !m_pEngine->WalkFailures().empty()) {
        // Files in these folders were not seen: the list cannot be called complete.
        QStringList lines;
        for (const WalkFailure &failure : m_pEngine->WalkFailures()) {
            lines.append(PathForms::DisplayPath(failure.path, m_pEngine->CodePage()) +
                         QStringLiteral(" (") + NativeFs::ErrorText(failure.error) + u')');
        }
        MessageBox::Show(this, QStringLiteral("Checksum failed"),
                         QStringLiteral("Diese Verzeichnisse konnten nicht gelesen werden, ihre "
                                        "Dateien wurden nicht geprüft:\n") +
                             lines.join(u'\n'));
    }
    if (SkipExec()) {
        return QDialog::Accepted;
    }
    return exec();
}
