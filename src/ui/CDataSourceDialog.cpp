/*
 * Shows the data source names in a modal list and returns the chosen one, or nothing when the user
 * cancels.
 */
#include "ui/CDataSourceDialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

std::optional<QString> CDataSourceDialog::ChooseDataSource(const QStringList &dataSources)
{
    QDialog dialog(m_pParent);
    dialog.setObjectName(QStringLiteral("dataSourceDialog"));
    dialog.setWindowTitle(QStringLiteral("Datenquelle auswählen"));
    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(
        new QLabel(QStringLiteral("ODBC-Datenquelle der MORVELANE Datenbank:"), &dialog));
    auto *list = new QListWidget(&dialog);
    list->setObjectName(QStringLiteral("dataSources"));
    list->addItems(dataSources);
    // The first entry is preselected, so Enter takes it at once through the default button.
    if (list->count() > 0) {
        list->setCurrentRow(0);
    }
    layout->addWidget(list);
    auto *buttons = new QDialogButtonBox(&dialog);
    buttons->addButton(QStringLiteral("&OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(QStringLiteral("&Abbrechen"), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // A double click is the same as choosing the row and pressing OK.
    QObject::connect(list, &QListWidget::itemDoubleClicked, &dialog, &QDialog::accept);
    // With an empty list OK can still be pressed; no current row then counts as a cancel.
    if (dialog.exec() != QDialog::Accepted || list->currentItem() == nullptr) {
        return std::nullopt;
    }
    return list->currentItem()->text();
}
