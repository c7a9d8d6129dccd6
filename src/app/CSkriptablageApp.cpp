#include "app/CSkriptablageApp.h"

#include "app/CMainFrame.h"
#include "config/Settings.h"

#include <QApplication>
#include <QIcon>

bool CSkriptablageApp::InitInstance()
{
    QCoreApplication::setOrganizationName(QString::fromLatin1(Settings::kOrganization));
    QCoreApplication::setApplicationName(QString::fromLatin1(Settings::kApplication));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/skriptablage.png")));

    auto *frame = new CMainFrame; // top-level window, deleted when it closes
    frame->setAttribute(Qt::WA_DeleteOnClose);
    m_pFrame = frame;
    const bool started = frame->Create();
    if (started) {
        frame->OnInitialUpdate();
    }
    // Sizes stored while minimised or by hand may be tiny; the minima keep the window usable.
    const int height =
        std::max(260, Settings::UserValue(QStringLiteral("MainWndHeight"), 711).toInt());
    const int width =
        std::max(380, Settings::UserValue(QStringLiteral("MainWndWidth"), 960).toInt());
    frame->resize(width, height);
    frame->show();
    return true;
}
