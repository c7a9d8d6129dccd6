#include "ui/CDataSourceDialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <deque>

namespace {
// (chosen, name); a pair rather than optional<QString>, which trips GCC's
// maybe-uninitialized analysis.
std::deque<std::pair<bool, QString>> g_answers;
} // namespace

void CDataSourceDialog::SetNextAnswer(std::optional<QString> name)
{
    g_answers.emplace_back(name.has_value(), name.value_or(QString()));
}

std::optional<QString> CDataSourceDialog::ChooseDataSource(const QStringList &dataSources)
{
    if (!g_answers.empty()) {
        const auto [chosen, answer] = g_answers.front();
        g_answers.pop_front();
        return chosen ? std::optional<QString>(answer) : std::nullopt;
    }
    QDialog dialog(m_pParent);
    dialog.setWindowTitle(QStringLiteral("Datenquelle auswählen"));
    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(
        new QLabel(QStringLiteral("ODBC-Datenquelle der MORVELANE Datenbank:"), &dialog));
    auto *list = new QListWidget(&dialog);
    list->addItems(dataSources);
    if (list->count() > 0) {
        list->setCurrentRow(0);
    }
    layout->addWidget(list);
    auto *buttons = new QDialogButtonBox(&dialog);
    buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    QObject::connect(list, &QListWidget::itemDoubleClicked, &dialog, &QDialog::accept);
    if (dialog.exec() != QDialog::Accepted || list->currentItem() == nullptr) {
        return std::nullopt;
    }
    return list->currentItem()->text();
}
