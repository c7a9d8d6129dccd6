/*
 * Asks for the installation directory, typed or picked with a folder chooser, and keeps the
 * field's text once OK is pressed.
 */
#include "ui/CKADPathDlg.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

// Chosen when the program is built, so the prompt shows a path in the platform's own form.
QString CKADPathDlg::ExamplePath()
{
#ifdef Q_OS_WIN
    return QStringLiteral("C:\\QUELDOR\\MORVELANE");
#else
    return QStringLiteral("/opt/QUELDOR/MORVELANE");
#endif
}

CKADPathDlg::CKADPathDlg(QWidget *parent) : QDialog(parent), m_pEdit(new QLineEdit(this))
{
    setWindowTitle(QStringLiteral("MORVELANE Skriptablage"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(
        QStringLiteral("Das MORVELANE Installationsverzeichnis konnte nicht gefunden werden."),
        this));
    auto *prompt = new QLabel(
        QStringLiteral("MORVELANE &Installationsverzeichnis (z.B.: %1)").arg(ExamplePath()), this);
    prompt->setBuddy(m_pEdit);
    layout->addWidget(prompt);
    m_pEdit->setObjectName(QStringLiteral("directory"));
    auto *row = new QHBoxLayout;
    row->addWidget(m_pEdit, 1);
    auto *browse = new QPushButton(QStringLiteral("&Durchsuchen..."), this);
    // Otherwise this button would become the default while it has the focus, and Enter would open
    // the chooser instead of confirming.
    browse->setAutoDefault(false);
    row->addWidget(browse);
    layout->addLayout(row);
    auto *buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("&OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(QStringLiteral("&Abbrechen"), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);
    connect(browse, &QPushButton::clicked, this, &CKADPathDlg::Browse);
    connect(buttons, &QDialogButtonBox::accepted, this, &CKADPathDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CKADPathDlg::reject);
    setMinimumWidth(460);
}

// The chooser starts from the folder in the field, and its choice only fills the field: OK is
// still needed.
void CKADPathDlg::Browse()
{
    const QString chosen = QFileDialog::getExistingDirectory(
        this, QStringLiteral("MORVELANE Installationsverzeichnis"), m_pEdit->text());
    if (!chosen.isEmpty()) { // cancelled: the field keeps its text
        m_pEdit->setText(chosen);
    }
}

// Taken as typed, neither trimmed nor looked up on disk here.
void CKADPathDlg::accept()
{
    m_strDirectory = m_pEdit->text();
    QDialog::accept();
}

// Only the field is cleared: after a cancel GetDirectory still returns the directory of an earlier
// OK, so callers go by the result.
int CKADPathDlg::DoModal()
{
    m_pEdit->clear(); // every showing starts with an empty field
    return exec();
}
