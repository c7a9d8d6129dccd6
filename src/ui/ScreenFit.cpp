#include "ui/ScreenFit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

QSize FitToScreen(QSize wanted, const QWidget *near)
{
    const QScreen *screen = near != nullptr ? near->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return wanted;
    }
    // The frame is drawn only once the window is shown: room for a usual one.
    const QSize frame(16, 48);
    return wanted.boundedTo(screen->availableGeometry().size() - frame);
}
