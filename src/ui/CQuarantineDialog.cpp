/*
 * Shows the quarantined files in a list of four columns and puts the chosen one back through the
 * file operations it was given. Reload fills m_files and the list in the same order, so a row
 * number in the list is also the index of its record; RestoreChosen depends on that. The dialog
 * hands itself to the operation as its host, so login, messages, confirmation and the signing key
 * are asked for over this window. After a successful restore the quarantine is read anew.
 */
#include "ui/CQuarantineDialog.h"

#include "engine/RecordedVersion.h"
#include "ui/CHistoryDialog.h"
#include "ui/CKADLogin.h"
#include "ui/CSigningKeyDialog.h"
#include "ui/MessageBox.h"
#include "ui/ScreenFit.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

CQuarantineDialog::CQuarantineDialog(const CEngineContext &context, CFileOperations &operations,
                                     QWidget *parent)
    : QDialog(parent), m_engine(context), m_ops(operations), m_status(new QLabel(this)),
      m_list(new QTreeWidget(this))
{
    setWindowTitle(QStringLiteral("Quarantäne"));
    m_status->setWordWrap(true);
    m_status->setTextFormat(Qt::PlainText);
    m_list->setObjectName(QStringLiteral("quarantine"));
    m_list->setHeaderLabels({QStringLiteral("Datei"), QStringLiteral("Verschoben am"),
                             QStringLiteral("von"), QStringLiteral("Größe")});
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setAllColumnsShowFocus(true);
    // With the last section not stretched, the file name alone takes the spare width; Reload fits
    // the other three columns to their contents.
    m_list->header()->setStretchLastSection(false);
    m_list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    auto *buttons = new QDialogButtonBox(this);
    // Set here and not in the initialiser list, so the button must exist before Reload runs at the
    // end of the constructor and sets its state.
    m_restore = buttons->addButton(QStringLiteral("&Zurücklegen"), QDialogButtonBox::ActionRole);
    m_restore->setToolTip(QStringLiteral("Die Datei an ihren Platz zurücklegen"));
    buttons->addButton(QStringLiteral("&Schließen"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_restore, &QPushButton::clicked, this, [this] { RestoreChosen(); });
    connect(m_list, &QTreeWidget::currentItemChanged, this,
            [this] { m_restore->setEnabled(m_list->currentItem() != nullptr); });
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_status);
    layout->addWidget(m_list, 1);
    layout->addWidget(buttons);
    resize(FitToScreen(QSize(760, 420), parent));
    Reload();
}

CQuarantineDialog *CQuarantineDialog::Show(QWidget *parent, const CEngineContext &context,
                                           CFileOperations &operations)
{
    auto *dialog = new CQuarantineDialog(context, operations, parent);
    // Closing the dialog deletes it, so a caller that keeps the returned pointer has to expect it
    // to become invalid.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    return dialog;
}

QString CQuarantineDialog::StatusText() const
{
    return m_status->text();
}

void CQuarantineDialog::Reload()
{
    m_list->clear();
    QString problem;
    if (!ListQuarantined(m_engine, m_files, problem)) {
        // A failed reading leaves no records behind: the loop below then adds no rows and the
        // status line alone tells what happened.
        m_files.clear();
        m_status->setText(
            QStringLiteral("Die Quarantäne kann nicht gelesen werden: %1").arg(problem));
    } else if (m_files.empty()) {
        m_status->setText(QStringLiteral("Die Quarantäne ist leer."));
    } else {
        m_status->setText(m_files.size() == 1
                              ? QStringLiteral("1 Datei in der Quarantäne:")
                              : QStringLiteral("%1 Dateien in der Quarantäne, die neueste zuerst:")
                                    .arg(m_files.size()));
    }
    const QLocale german(QLocale::German, QLocale::Germany);
    for (const QuarantinedFile &file : m_files) {
        // Rows are appended in the order of m_files. The German locale groups the digits of the
        // size: 1234567 shows as 1.234.567.
        auto *item = new QTreeWidgetItem(
            m_list, {m_engine.ErrorListName(file.path), CHistoryModel::TimeText(file.time),
                     file.user, german.toString(static_cast<qlonglong>(file.size))});
        item->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
    }
    for (int c = 1; c < m_list->columnCount(); ++c) {
        m_list->resizeColumnToContents(c);
    }
    m_restore->setEnabled(m_list->currentItem() != nullptr);
}

bool CQuarantineDialog::RestoreChosen()
{
    // Without a current item the row is -1; it is tested before the cast, which would turn it into
    // a huge index.
    const int row =
        m_list->currentItem() != nullptr ? m_list->indexOfTopLevelItem(m_list->currentItem()) : -1;
    if (row < 0 || !m_ops.RestoreQuarantined(*this, m_files[static_cast<std::size_t>(row)])) {
        return false;
    }
    Reload();
    return true;
}

bool CQuarantineDialog::AskCredentials(QString &userId, QString &password)
{
    return CKADLogin::Ask(this, userId, password);
}

void CQuarantineDialog::ShowMessage(const QString &text, const QString &caption)
{
    MessageBox::Show(this, caption, text);
}

bool CQuarantineDialog::AskSigningKey(QString &path, QString &passphrase, const QString &problem)
{
    return CSigningKeyDialog::Ask(this, path, passphrase, problem);
}

bool CQuarantineDialog::Confirm(const QString &question, const QString &caption)
{
    // Only an explicit Yes confirms; whatever else comes back counts as a refusal.
    return MessageBox::Ask(this, caption, question, QMessageBox::Yes | QMessageBox::No,
                           QMessageBox::No) == QMessageBox::Yes;
}
