#pragma once

#include <QDialog>
#include <QString>

#include <optional>

class QLineEdit;

// Asks for the MORVELANE installation directory when no valid one is known.
class CKADPathDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CKADPathDlg(QWidget *parent = nullptr);

    // The edit field's text when OK was pressed.
    QString GetDirectory() const { return m_strDirectory; }
    // Shows the dialog modally (or takes the next scripted answer); QDialog::Accepted on OK.
    int DoModal();

    // Tests: the next DoModal() returns at once; a directory means OK with that text,
    // nullopt means Cancel.
    static void SetNextAnswer(std::optional<QString> directory);
    static int PendingAnswers();

private:
    void Browse();
    void accept() override;

    QLineEdit *m_pEdit;
    QString m_strDirectory;
};
