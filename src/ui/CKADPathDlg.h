#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;

// Asks for the MORVELANE installation directory when no valid one is known.
class CKADPathDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CKADPathDlg(QWidget *parent = nullptr);

    // The edit field's text when OK was pressed.
    QString GetDirectory() const { return m_strDirectory; }
    // Shows the dialog modally; QDialog::Accepted on OK.
    int DoModal();
    // An installation folder as this platform writes it, for the prompt.
    static QString ExamplePath();

private:
    void Browse();
    void accept() override;

    QLineEdit *m_pEdit;
    QString m_strDirectory;
};
