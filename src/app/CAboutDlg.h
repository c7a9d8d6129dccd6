#pragma once

#include <QDialog>

// "Info über MORVELANE Skriptablage".
class CAboutDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget *parent = nullptr);
    int DoModal();

    // Tests: DoModal returns at once.
    static void SetSkipExec(bool skip);
};
