/*
 * Asks in a modal dialog for a key file and its passphrase. Ask is the way in: it fills the
 * fields, runs the dialog and writes to the caller's strings only when the user accepts.
 * Rejecting, by button or by Escape, returns false and leaves both strings as they were.
 */
#include "ui/CSigningKeyDialog.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

CSigningKeyDialog::CSigningKeyDialog(QWidget *parent)
    : QDialog(parent), m_pPath(new QLineEdit(this)), m_pPassphrase(new QLineEdit(this)),
      m_pProblem(new QLabel(this))
{
    setWindowTitle(QStringLiteral("Signierschlüssel"));
    auto *layout = new QVBoxLayout(this);
    auto *intro = new QLabel(
        QString::fromUtf16(u"Aufzeichnungen werden mit Ihrem Schlüssel signiert; ohne Signatur "
                           u"gelten neue Prüfsummen auf den prüfenden Rechnern nicht als "
                           u"gesichert."),
        this);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    m_pProblem->setWordWrap(true);
    m_pProblem->setObjectName(QStringLiteral("problem"));
    layout->addWidget(m_pProblem);
    m_pPath->setObjectName(QStringLiteral("keyFile"));
    m_pPassphrase->setObjectName(QStringLiteral("passphrase"));
    m_pPassphrase->setEchoMode(QLineEdit::Password);
    auto *browse = new QPushButton(QString::fromUtf16(u"&Durchsuchen…"), this);
    connect(browse, &QPushButton::clicked, this, &CSigningKeyDialog::Browse);
    auto *file = new QHBoxLayout;
    file->addWidget(m_pPath, 1);
    file->addWidget(browse);
    auto *form = new QFormLayout;
    auto *fileLabel = new QLabel(QString::fromUtf16(u"&Schlüsseldatei"), this);
    // The field of this row is a layout, from which the label gets no buddy; set by hand, its
    // mnemonic leads to the path. The passphrase row gets its buddy from addRow.
    fileLabel->setBuddy(m_pPath);
    form->addRow(fileLabel, file);
    form->addRow(QStringLiteral("&Passphrase"), m_pPassphrase);
    layout->addLayout(form);
    auto *buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("&Signieren"), QDialogButtonBox::AcceptRole)
        ->setDefault(true);
    buttons->addButton(QStringLiteral("&Ohne Signatur"), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    setMinimumWidth(480);
}

CSigningKeyDialog::~CSigningKeyDialog()
{
    // Ask clears the field itself after accepting; this covers the rejected dialog too.
    m_pPassphrase->clear();
}

void CSigningKeyDialog::Browse()
{
    const QString chosen =
        QFileDialog::getOpenFileName(this, QStringLiteral("Signierschlüssel"), m_pPath->text());
    // A cancelled file dialog returns an empty string; the path entered so far then stays.
    if (!chosen.isEmpty()) {
        m_pPath->setText(chosen);
    }
}

bool CSigningKeyDialog::Ask(QWidget *parent, QString &path, QString &passphrase,
                            const QString &problem)
{
    CSigningKeyDialog dialog(parent);
    // A path that is already known leaves only the passphrase to type, so the focus then starts
    // there, otherwise in the path field.
    dialog.m_pPath->setText(path);
    dialog.m_pProblem->setText(problem);
    // Hidden when there is nothing to report, so that the empty label takes no room in the layout.
    dialog.m_pProblem->setVisible(!problem.isEmpty());
    (path.isEmpty() ? dialog.m_pPath : dialog.m_pPassphrase)->setFocus();
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    path = dialog.m_pPath->text();
    passphrase = dialog.m_pPassphrase->text();
    dialog.m_pPassphrase->clear();
    return true;
}
