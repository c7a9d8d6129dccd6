/*
 * Shows the kept versions of one file as rows and opens or compares the selected ones through
 * CDiffDialog. SetFile loads the versions into m_kept and adds one row for each in the same order.
 * Chosen goes the other way and uses a row's number as its index into m_kept.versions, so the rows
 * must not be sorted, filtered or added to apart from that list. The buttons, their enabled state
 * and row activation all rest on what Chosen returns.
 */
#include "ui/CVersionPanel.h"

#include "engine/CChecksumEngine.h"
#include "ui/CDiffDialog.h"
#include "ui/CHistoryDialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

CVersionPanel::CVersionPanel(CChecksumEngine &engine, QWidget *parent)
    : QWidget(parent), m_engine(engine), m_status(new QLabel(this)), m_list(new QTreeWidget(this)),
      m_open(new QPushButton(QStringLiteral("Fassung ö&ffnen"), this)),
      m_compare(new QPushButton(QStringLiteral("Ver&gleichen"), this))
{
    m_status->setWordWrap(true);
    // The text contains file names and error messages; with the default automatic format, a name
    // that looks like markup would be rendered instead of shown as it is.
    m_status->setTextFormat(Qt::PlainText);
    m_list->setObjectName(QStringLiteral("versions"));
    m_list->setHeaderLabels({QStringLiteral("Zeitpunkt"), QStringLiteral("Benutzer"),
                             QStringLiteral("Größe"), QStringLiteral("Stand"),
                             QStringLiteral("Prüfsumme")});
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setAllColumnsShowFocus(true);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->header()->setStretchLastSection(true);
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, &CVersionPanel::UpdateButtons);
    connect(m_list, &QTreeWidget::itemActivated, this, [this] { OpenChosen(); });
    connect(m_open, &QPushButton::clicked, this, [this] { OpenChosen(); });
    connect(m_compare, &QPushButton::clicked, this, [this] { CompareChosen(); });
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_open);
    buttons->addWidget(m_compare);
    buttons->addStretch();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_status);
    layout->addWidget(m_list, 1);
    layout->addLayout(buttons);
    // With both paths empty, this still runs through to the end of SetFile: it writes the prompt
    // and disables both buttons.
    SetFile({}, {});
}

void CVersionPanel::SetFile(const QString &file, const QString &name)
{
    // Setting the same file again keeps the rows and the selection. An empty path is let through,
    // since m_file is empty too when the constructor makes its call.
    if (!file.isEmpty() && file == m_file) {
        return;
    }
    m_file = file;
    m_name = name;
    // The rows go before m_kept is replaced, so a selection signal sent while clearing cannot
    // match an old row with the new list.
    m_list->clear();
    m_kept = file.isEmpty() ? KeptVersions{} : ListKeptVersions(m_engine, file);
    if (file.isEmpty()) {
        m_status->setText(QStringLiteral("Fassungen: eine Zeile des Verlaufs wählen."));
    } else if (!m_kept.ok) {
        // Both values go into one arg() call, which fills the markers in a single pass: a "%2"
        // inside a file name stays text. Versions that come along with a problem are still listed
        // below.
        m_status->setText(QStringLiteral("Fassungen von %1: %2").arg(name, m_kept.problem));
    } else {
        m_status->setText(QStringLiteral("Fassungen von %1:").arg(name));
    }
    const QLocale german(QLocale::German, QLocale::Germany);
    for (const StoredVersion &version : m_kept.versions) {
        // The size is written with German grouping, so 1234567 reads "1.234.567".
        auto *item = new QTreeWidgetItem(
            m_list, {CHistoryModel::TimeText(version.time), version.user,
                     german.toString(static_cast<qlonglong>(version.size)),
                     m_kept.IsRecorded(version) ? QStringLiteral("aufgezeichnet")
                                                : QStringLiteral("früher"),
                     version.checksum});
        item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    }
    // The last column is left out because the header stretches it over the remaining width.
    for (int c = 0; c + 1 < m_list->columnCount(); ++c) {
        m_list->resizeColumnToContents(c);
    }
    // Filling the list selects nothing and so may send no selection signal; the buttons are set
    // here for that case.
    UpdateButtons();
}

QString CVersionPanel::StatusText() const
{
    return m_status->text();
}

// The pointers lead into m_kept.versions and are valid only until SetFile replaces it. With rows 1
// and 4 selected, the result is row 4, the older one, then row 1.
std::vector<const StoredVersion *> CVersionPanel::Chosen() const
{
    std::vector<int> rows;
    for (const QModelIndex &index : m_list->selectionModel()->selectedRows()) {
        rows.push_back(index.row());
    }
    // The rows are newest first: older first is the higher row.
    std::sort(rows.begin(), rows.end(), std::greater<>());
    std::vector<const StoredVersion *> chosen;
    for (const int row : rows) {
        chosen.push_back(&m_kept.versions[static_cast<std::size_t>(row)]);
    }
    return chosen;
}

void CVersionPanel::UpdateButtons()
{
    const std::size_t chosen = Chosen().size();
    m_open->setEnabled(chosen == 1);
    m_compare->setEnabled(chosen == 1 || chosen == 2);
    m_compare->setToolTip(chosen == 1 ? QStringLiteral("Die Fassung gegen die Datei jetzt")
                                      : QStringLiteral("Die ältere gegen die neuere Fassung"));
}

bool CVersionPanel::OpenChosen()
{
    const std::vector<const StoredVersion *> chosen = Chosen();
    // Activating a row gets here without passing the button's enabled state, so the count is
    // checked again, before chosen[0] is read.
    return chosen.size() == 1 &&
           CDiffDialog::ShowVersionText(window(), m_engine, m_file, m_name, *chosen[0]) != nullptr;
}

bool CVersionPanel::CompareChosen()
{
    const std::vector<const StoredVersion *> chosen = Chosen();
    if (chosen.empty() || chosen.size() > 2) {
        return false;
    }
    // Chosen puts the older version first, which makes it the left operand here; a null second
    // version stands for the file as it is now.
    return CDiffDialog::ShowVersions(window(), m_engine, m_file, m_name, *chosen[0],
                                     chosen.size() == 2 ? chosen[1] : nullptr) != nullptr;
}
