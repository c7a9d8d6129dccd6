#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;

// Asks for user ID and password before a change to the script files.
class CKADLogin : public QDialog
{
    Q_OBJECT
public:
    explicit CKADLogin(QWidget *parent = nullptr);
    ~CKADLogin() override;

    QString GetUserId() const { return m_strUserId; }
    QString GetPassword() const { return m_strPassword; }
    // Shows the dialog with empty fields (or takes the next scripted answer).
    int DoModal();

    struct Answer
    {
        bool ok;
        QString userId;
        QString password;
    };
    // Tests: the next DoModal() returns this answer at once.
    static void SetNextAnswer(const Answer &answer);
    static int PendingAnswers();

private:
    void accept() override;

    QLineEdit *m_pUser;
    QLineEdit *m_pPassword;
    QString m_strUserId;
    QString m_strPassword;
};
