/*
 * Asks for a user ID and password in a modal dialog and hands both back as typed. Ask is the whole
 * round trip: DoModal resets the state and runs the dialog, accept moves the fields' text into the
 * members, and the getters read them from there. The getters therefore give the entries only after
 * DoModal returned Accepted.
 */
#include "ui/CKADLogin.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

CKADLogin::CKADLogin(QWidget *parent)
    : QDialog(parent), m_pUser(new QLineEdit(this)), m_pPassword(new QLineEdit(this))
{
    setWindowTitle(QStringLiteral("MORVELANE Login"));
    auto *layout = new QVBoxLayout(this);
    auto *intro =
        new QLabel(QStringLiteral("Um eine MORVELANE Datei im MORVELANE Verzeichnis zu "
                                  "speichern, müssen Benutzer ID und Passwort angegeben werden"),
                   this);
    intro->setWordWrap(true);
    intro->setAlignment(Qt::AlignCenter);
    layout->addWidget(intro);
    m_pUser->setObjectName(QStringLiteral("userId"));
    m_pPassword->setObjectName(QStringLiteral("password"));
    m_pPassword->setEchoMode(QLineEdit::Password);
    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("&Benutzer ID"), m_pUser);
    form->addRow(QStringLiteral("&Passwort"), m_pPassword);
    layout->addLayout(form);
    auto *buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("&OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(QStringLiteral("&Abbrechen"), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CKADLogin::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CKADLogin::reject);
    setMinimumWidth(420);
}

CKADLogin::~CKADLogin()
{
    m_strPassword.fill(u'\0');
}

// The password is copied before its field is cleared, so the widget does not go on holding it
// after OK.
void CKADLogin::accept()
{
    // Taken as typed: blanks around the user ID count.
    m_strUserId = m_pUser->text();
    m_strPassword = m_pPassword->text();
    m_pPassword->clear();
    QDialog::accept();
}

// `userId` is both the suggestion and the result; on cancel neither argument is changed.
bool CKADLogin::Ask(QWidget *parent, QString &userId, QString &password)
{
    CKADLogin dialog(parent);
    if (dialog.DoModal(userId) != QDialog::Accepted) {
        return false;
    }
    userId = dialog.GetUserId();
    password = dialog.GetPassword();
    return true;
}

int CKADLogin::DoModal(const QString &userId)
{
    m_pUser->setText(userId);
    m_pPassword->clear();
    // Results of an earlier showing go first, so after a cancel the getters return empty strings.
    m_strUserId.clear();
    m_strPassword.fill(u'\0');
    m_strPassword.clear();
    // A user ID given stays; what is missing is the password.
    (userId.isEmpty() ? m_pUser : m_pPassword)->setFocus();
    return exec();
}
