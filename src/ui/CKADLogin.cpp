#include "ui/CKADLogin.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <deque>

namespace {
std::deque<CKADLogin::Answer> g_answers;
}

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
    m_pPassword->setEchoMode(QLineEdit::Password);
    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("Benutzer ID"), m_pUser);
    form->addRow(QStringLiteral("Passwort"), m_pPassword);
    layout->addLayout(form);
    auto *buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CKADLogin::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CKADLogin::reject);
    setMinimumWidth(420);
}

CKADLogin::~CKADLogin()
{
    m_strPassword.fill(u'\0');
}

void CKADLogin::accept()
{
    // Taken as typed: blanks around the user ID count.
    m_strUserId = m_pUser->text();
    m_strPassword = m_pPassword->text();
    m_pPassword->clear();
    QDialog::accept();
}

int CKADLogin::DoModal()
{
    m_pUser->clear();
    m_pPassword->clear();
    m_strUserId.clear();
    m_strPassword.fill(u'\0');
    m_strPassword.clear();
    if (!g_answers.empty()) {
        const Answer answer = g_answers.front();
        g_answers.pop_front();
        if (!answer.ok) {
            return QDialog::Rejected;
        }
        m_strUserId = answer.userId;
        m_strPassword = answer.password;
        return QDialog::Accepted;
    }
    m_pUser->setFocus();
    return exec();
}

void CKADLogin::SetNextAnswer(const Answer &answer)
{
    g_answers.push_back(answer);
}

int CKADLogin::PendingAnswers()
{
    return static_cast<int>(g_answers.size());
}
