#pragma once

#include <QDialog>

// "Info über MORVELANE Skriptablage".
class CAboutDlg : public QDialog
{
    Q_OBJECT
public:
    // `editor`: which editor "Bearbeiten" starts, and the setting that chose it.
    explicit CAboutDlg(QWidget *parent = nullptr, const QString &editor = QString());
    int DoModal();

    // Tests: DoModal returns at once.
    static void SetSkipExec(bool skip);
};
