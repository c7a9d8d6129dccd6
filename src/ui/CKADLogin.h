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
    Q_DISABLE_COPY_MOVE(CKADLogin)

    QString GetUserId() const { return m_strUserId; }
    QString GetPassword() const { return m_strPassword; }
    // Shows the dialog with `userId` filled in and an empty password.
    int DoModal(const QString &userId = QString());
    // The dialog over `parent`: user ID and password as entered; false when cancelled.
    static bool Ask(QWidget *parent, QString &userId, QString &password);

private:
    void accept() override;

    QLineEdit *m_pUser;
    QLineEdit *m_pPassword;
    QString m_strUserId;
    QString m_strPassword;
};
