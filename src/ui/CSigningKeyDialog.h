#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;

// Asks, once per login session, for the key this session's recordings sign with: its file
// and, where it has one, its passphrase. "Ohne Signatur" goes on without a key.
class CSigningKeyDialog : public QDialog
{
    Q_OBJECT
public:
    explicit CSigningKeyDialog(QWidget *parent = nullptr);
    ~CSigningKeyDialog() override;
    Q_DISABLE_COPY_MOVE(CSigningKeyDialog)

    // The dialog over `parent` with `path` filled in and `problem` shown; path and passphrase
    // as entered; false to go on without a key.
    static bool Ask(QWidget *parent, QString &path, QString &passphrase, const QString &problem);

private:
    void Browse();

    QLineEdit *m_pPath;
    QLineEdit *m_pPassphrase;
    QLabel *m_pProblem;
};
