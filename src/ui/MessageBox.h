#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>

// Every message box of the program goes through here, so that tests can give the
// answer instead of a modal loop and see what was shown.
class MessageBox
{
public:
    // A message with an OK button and no icon.
    static void Show(QWidget *parent, const QString &caption, const QString &text);
    // A question; returns the button chosen.
    static QMessageBox::StandardButton Ask(QWidget *parent, const QString &caption,
                                           const QString &text,
                                           QMessageBox::StandardButtons buttons,
                                           QMessageBox::StandardButton defaultButton);

    // A question whose "Ja" is pressed only on purpose: it stays disabled until the check
    // box `confirmation` is ticked, and "Nein" is the default. Yes or No.
    static QMessageBox::StandardButton AskDeliberately(QWidget *parent, const QString &caption,
                                                       const QString &text,
                                                       const QString &confirmation);

    // Tests: the next box is answered with `answer` instead of being shown.
    static void SetNextAnswer(QMessageBox::StandardButton answer);
    // Tests: the boxes shown (or answered) so far, as "caption|text"; clears the list.
    static QStringList TakeShown();
    // Tests: answer every box with OK (or the default button) from now on.
    static void SetAutoAnswer(bool on);
};
