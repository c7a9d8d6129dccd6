#pragma once

#include "ui/CKADLogin.h"
#include "ui/CKADPathDlg.h"
#include "ui/CSigningKeyDialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <deque>
#include <optional>

// Answers the program's own dialogs as a person would: a timer finds the dialog once it
// is shown, types into its fields and presses its button. Answers are queued per kind of
// dialog and used in order; a dialog that comes without an answer is cancelled and
// counted as unexpected, so a wrong question fails a test instead of waiting for ever.
class DialogDriver : public QObject
{
public:
    struct Login
    {
        bool ok;
        QString userId;
        QString password;
    };

    static DialogDriver &Get()
    {
        static DialogDriver *driver = new DialogDriver(qApp); // lives as long as the app
        return *driver;
    }

    void AnswerLogin(const Login &answer) { m_logins.push_back(answer); }
    // The key file and its passphrase for "Signieren"; nullopt means "Ohne Signatur".
    struct SigningKey
    {
        QString file;
        QString passphrase;
    };
    void AnswerSigningKey(std::optional<SigningKey> key) { m_keys.push_back(std::move(key)); }
    int PendingSigningKeys() const { return static_cast<int>(m_keys.size()); }
    // What each key dialog said was wrong with the key before ("" for nothing).
    QStringList TakeKeyProblems() { return std::exchange(m_keyProblems, {}); }
    // A directory means OK with that text; nullopt means Abbrechen.
    void AnswerPath(std::optional<QString> directory) { m_paths.push_back(directory); }
    void AnswerDataSource(std::optional<QString> name) { m_sources.push_back(name); }

    int PendingLogins() const { return static_cast<int>(m_logins.size()); }
    int PendingPaths() const { return static_cast<int>(m_paths.size()); }
    int PendingDataSources() const { return static_cast<int>(m_sources.size()); }
    int Unexpected() const { return m_unexpected; }
    // Drops what a test left behind.
    void Clear()
    {
        m_logins.clear();
        m_keys.clear();
        m_keyProblems.clear();
        m_paths.clear();
        m_sources.clear();
        m_unexpected = 0;
    }

    // What the last login dialog showed in its password field.
    bool PasswordWasHidden() const { return m_passwordHidden; }

private:
    explicit DialogDriver(QObject *parent) : QObject(parent)
    {
        auto *timer = new QTimer(this);
        timer->setInterval(5);
        connect(timer, &QTimer::timeout, this, &DialogDriver::Look);
        timer->start();
    }

    static void Press(QDialog *dialog, QDialogButtonBox::ButtonRole role)
    {
        const auto boxes = dialog->findChildren<QDialogButtonBox *>();
        for (QDialogButtonBox *box : boxes) {
            for (QAbstractButton *button : box->buttons()) {
                if (box->buttonRole(button) == role) {
                    QTest::mouseClick(button, Qt::LeftButton);
                    return;
                }
            }
        }
        role == QDialogButtonBox::AcceptRole ? dialog->accept() : dialog->reject();
    }

    static void Type(QDialog *dialog, const char *field, const QString &text)
    {
        if (auto *edit = dialog->findChild<QLineEdit *>(QLatin1String(field))) {
            edit->clear();
            QTest::keyClicks(edit, text);
        }
    }

    void Look()
    {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible() || m_busy) {
            return;
        }
        m_busy = true; // pressing a button may run a nested event loop
        if (auto *login = qobject_cast<CKADLogin *>(dialog)) {
            const auto *password = login->findChild<QLineEdit *>(QStringLiteral("password"));
            m_passwordHidden = password != nullptr && password->echoMode() == QLineEdit::Password;
            if (m_logins.empty()) {
                ++m_unexpected;
                Press(login, QDialogButtonBox::RejectRole);
            } else {
                const Login answer = m_logins.front();
                m_logins.pop_front();
                if (answer.ok) {
                    Type(login, "userId", answer.userId);
                    Type(login, "password", answer.password);
                }
                Press(login,
                      answer.ok ? QDialogButtonBox::AcceptRole : QDialogButtonBox::RejectRole);
            }
        } else if (auto *keyDialog = qobject_cast<CSigningKeyDialog *>(dialog)) {
            const auto *problem = keyDialog->findChild<QLabel *>(QStringLiteral("problem"));
            m_keyProblems.append(problem != nullptr ? problem->text() : QString());
            const std::optional<SigningKey> answer = m_keys.empty() ? std::nullopt : m_keys.front();
            if (m_keys.empty()) {
                ++m_unexpected;
            } else {
                m_keys.pop_front();
            }
            if (answer) {
                Type(keyDialog, "keyFile", answer->file);
                Type(keyDialog, "passphrase", answer->passphrase);
            }
            Press(keyDialog, answer ? QDialogButtonBox::AcceptRole : QDialogButtonBox::RejectRole);
        } else if (auto *path = qobject_cast<CKADPathDlg *>(dialog)) {
            const std::optional<QString> answer = m_paths.empty() ? std::nullopt : m_paths.front();
            if (m_paths.empty()) {
                ++m_unexpected;
            } else {
                m_paths.pop_front();
            }
            if (answer) {
                Type(path, "directory", *answer);
            }
            Press(path, answer ? QDialogButtonBox::AcceptRole : QDialogButtonBox::RejectRole);
        } else if (dialog->objectName() == u"dataSourceDialog") {
            const std::optional<QString> answer =
                m_sources.empty() ? std::nullopt : m_sources.front();
            if (m_sources.empty()) {
                ++m_unexpected;
            } else {
                m_sources.pop_front();
            }
            auto *list = dialog->findChild<QListWidget *>(QStringLiteral("dataSources"));
            const auto found = answer && list != nullptr
                                   ? list->findItems(*answer, Qt::MatchExactly)
                                   : QList<QListWidgetItem *>();
            if (!found.isEmpty()) {
                list->setCurrentItem(found.front());
            }
            Press(dialog,
                  !found.isEmpty() ? QDialogButtonBox::AcceptRole : QDialogButtonBox::RejectRole);
        }
        m_busy = false;
    }

    std::deque<Login> m_logins;
    std::deque<std::optional<SigningKey>> m_keys;
    QStringList m_keyProblems;
    std::deque<std::optional<QString>> m_paths;
    std::deque<std::optional<QString>> m_sources;
    int m_unexpected = 0;
    bool m_passwordHidden = false;
    bool m_busy = false;
};
