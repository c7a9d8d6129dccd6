/*
 * Puts questions to the user in modal boxes with German button texts, or answers them from a
 * script without showing anything. A question first goes to Scripted, which records it and looks
 * for a queued answer, then for the automatic one; only when there is neither is a QMessageBox
 * built and run. The script is one static object shared by all calls, so what is set for one box
 * stays in force for later ones until used up or switched off.
 */
#include "ui/MessageBox.h"

#include <QCheckBox>
#include <QPushButton>

#include <deque>
#include <optional>

namespace {

// What tests script and read: the answers to give, the boxes shown.
struct Script
{
    std::deque<QMessageBox::StandardButton> answers;
    QStringList shown;
    bool autoAnswer = false;
};

Script &TheScript()
{
    static Script script;
    return script;
}

// German texts for the standard buttons, whatever the platform's language, each with its
// key (Alt+J, Alt+N, ...).
void GermanButtons(QMessageBox &box)
{
    const struct
    {
        QMessageBox::StandardButton button;
        const char16_t *text;
    } texts[] = {
        {QMessageBox::Ok, u"&OK"},   {QMessageBox::Cancel, u"&Abbrechen"},
        {QMessageBox::Yes, u"&Ja"},  {QMessageBox::YesToAll, u"Ja, a&lle"},
        {QMessageBox::No, u"&Nein"}, {QMessageBox::NoToAll, u"Nein, &keine"},
    };
    for (const auto &t : texts) {
        // button() gives null for a standard button the box was not built with, so this must run
        // after the buttons are set and skips the rest of the table.
        if (QAbstractButton *b = box.button(t.button)) {
            b->setText(QString::fromUtf16(t.text));
        }
    }
}

// The box is recorded; a scripted or automatic answer stands in for the user's.
std::optional<QMessageBox::StandardButton> Scripted(const QString &caption, const QString &text,
                                                    QMessageBox::StandardButton automatic)
{
    // Recorded before an answer is looked for, so a box that is really shown is listed too.
    TheScript().shown.append(caption + u'|' + text);
    // Queued answers go before the automatic one: with No queued and autoAnswer on, the first box
    // gets No and the next its automatic answer.
    if (!TheScript().answers.empty()) {
        const QMessageBox::StandardButton answer = TheScript().answers.front();
        TheScript().answers.pop_front();
        return answer;
    }
    if (TheScript().autoAnswer) {
        return automatic;
    }
    return std::nullopt;
}

} // namespace

QMessageBox::StandardButton MessageBox::Ask(QWidget *parent, const QString &caption,
                                            const QString &text,
                                            QMessageBox::StandardButtons buttons,
                                            QMessageBox::StandardButton defaultButton)
{
    if (const auto answer = Scripted(caption, text, defaultButton)) {
        return *answer;
    }
    QMessageBox box(QMessageBox::NoIcon, caption, text, buttons, parent);
    box.setDefaultButton(defaultButton);
    GermanButtons(box);
    // exec() returns the pressed standard button's value as an int; the cast holds because no
    // custom buttons are added.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

QMessageBox::StandardButton MessageBox::AskDeliberately(QWidget *parent, const QString &caption,
                                                        const QString &text,
                                                        const QString &confirmation)
{
    // The automatic answer is No, so a test that wants the action confirmed has to queue Yes.
    if (const auto answer = Scripted(caption, text, QMessageBox::No)) {
        return *answer;
    }
    QMessageBox box(QMessageBox::Warning, caption, text, QMessageBox::Yes | QMessageBox::No,
                    parent);
    box.setDefaultButton(QMessageBox::No);
    GermanButtons(box);
    auto *check = new QCheckBox(confirmation, &box);
    box.setCheckBox(check);
    QAbstractButton *yes = box.button(QMessageBox::Yes);
    yes->setEnabled(false);
    // toggled carries the new state, so removing the tick disables the button again.
    QObject::connect(check, &QCheckBox::toggled, yes, &QAbstractButton::setEnabled);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

void MessageBox::Show(QWidget *parent, const QString &caption, const QString &text)
{
    // The result is dropped, but a queued answer is used up here as well.
    Ask(parent, caption, text, QMessageBox::Ok, QMessageBox::Ok);
}

void MessageBox::SetNextAnswer(QMessageBox::StandardButton answer)
{
    TheScript().answers.push_back(answer);
}

QStringList MessageBox::TakeShown()
{
    return std::exchange(TheScript().shown, {});
}

void MessageBox::SetAutoAnswer(bool on)
{
    TheScript().autoAnswer = on;
}
