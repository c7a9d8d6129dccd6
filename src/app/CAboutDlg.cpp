/*
 * Builds the small dialog with icon, version, purpose and the editor setting handed in, and lets
 * tests switch off its modal loop. SetSkipExec writes the flag that DoModal reads, for all dialogs
 * of the process.
 */
#include "app/CAboutDlg.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

namespace {
// Tests see the dialog without its own event loop.
bool &SkipExec()
{
    // A function's static comes to life on first use, so it does not depend on the order in which
    // files are initialised.
    static bool skip = false;
    return skip;
}
} // namespace

CAboutDlg::CAboutDlg(QWidget *parent, const QString &editor) : QDialog(parent)
{
    setWindowTitle(QString::fromUtf16(u"Info über MORVELANE Skriptablage"));
    auto *layout = new QGridLayout(this);
    auto *icon = new QLabel(this);
    icon->setPixmap(QApplication::windowIcon().pixmap(32, 32));
    layout->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);
    layout->addWidget(new QLabel(QStringLiteral("MORVELANE Skriptablage Version 1.0"), this), 0, 1);
    layout->addWidget(
        new QLabel(QString::fromUtf16(u"Prüfsummen der MORVELANE Skripte erfassen und prüfen"),
                   this),
        1, 1);
    // The settings a user may wonder about, with where they come from.
    auto *settings = new QLabel(editor, this);
    settings->setObjectName(QStringLiteral("editor"));
    settings->setWordWrap(true);
    settings->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(settings, 2, 1);
    auto *buttons = new QDialogButtonBox(this);
    // As default button it answers the Enter key, and its accept role fires accepted, which closes
    // the dialog.
    buttons->addButton(QStringLiteral("&OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
    layout->addWidget(buttons, 3, 0, 1, 2, Qt::AlignHCenter);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
}

int CAboutDlg::DoModal()
{
    return SkipExec() ? QDialog::Accepted : exec();
}

void CAboutDlg::SetSkipExec(bool skip)
{
    SkipExec() = skip;
}
