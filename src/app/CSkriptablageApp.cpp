#include "app/CSkriptablageApp.h"

#include "app/CMainFrame.h"
#include "config/QtTranslation.h"
#include "config/Settings.h"

#include <QApplication>
#include <QIcon>
#include <QScreen>
#include <QWindow>

#include <algorithm>

// The resources are compiled into a static library; without a reference the linker
// drops them. Outside any namespace, as Q_INIT_RESOURCE declares a global function.
static void InitResources()
{
    Q_INIT_RESOURCE(skriptablage);
}

namespace {

// Sizes are stored as outer sizes and the minima apply to the outer size, but the frame
// that makes the difference is only known once the window manager has framed the
// window, at its first exposure at the latest. Then the window gets `outer` (when
// given; else it keeps its size) as its outer size, at least `minimum`, and no more than
// the screen it opens on has room for, at whatever scale. A size cut to the screen is
// noted on the window (kFittedSize), so that closing it does not store the cut size in
// place of the one chosen on a larger screen or at a smaller scale.
class OuterSizeOnExposure : public QObject
{
public:
    OuterSizeOnExposure(QWidget *window, QSize outer, QSize minimum)
        : QObject(window), m_window(window), m_outer(outer), m_minimum(minimum)
    {
        window->windowHandle()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Expose && m_window->windowHandle()->isExposed()) {
            watched->removeEventFilter(this);
            Fit();
            deleteLater();
        }
        return false;
    }

private:
    void Fit()
    {
        const QMargins frame = m_window->windowHandle()->frameMargins();
        const QRect available = m_window->screen()->availableGeometry();
        const QSize minimum = m_minimum.boundedTo(available.size());
        m_window->setMinimumSize(minimum.shrunkBy(frame));
        const QSize wanted =
            (m_outer.isValid() ? m_outer : m_window->size().grownBy(frame)).expandedTo(minimum);
        const QSize outer = wanted.boundedTo(available.size());
        if (outer != wanted) {
            m_window->setProperty(CMainFrame::kFittedSize, outer);
        }
        if (outer.shrunkBy(frame) != m_window->size()) {
            m_window->resize(outer.shrunkBy(frame));
        }
        // Wholly on the screen: title bar, status bar and close button within reach.
        const QPoint at = m_window->frameGeometry().topLeft();
        const QPoint inside(
            std::clamp(at.x(), available.left(), available.right() + 1 - outer.width()),
            std::clamp(at.y(), available.top(), available.bottom() + 1 - outer.height()));
        if (inside != at) {
            m_window->move(inside);
        }
    }

    QWidget *m_window;
    QSize m_outer;
    QSize m_minimum;
};

} // namespace

bool CSkriptablageApp::InitInstance()
{
    InitResources();
    QCoreApplication::setOrganizationName(QString::fromLatin1(Settings::kOrganization));
    QCoreApplication::setApplicationName(QString::fromLatin1(Settings::kApplication));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/skriptablage.png")));
    // Wayland compositors find the desktop entry, and with it the installed icon, by this.
    QGuiApplication::setDesktopFileName(QStringLiteral("de.queldor.skriptablage"));
    InstallGermanQtTexts();

    auto *frame = new CMainFrame; // top-level window, deleted when it closes
    frame->setAttribute(Qt::WA_DeleteOnClose);
    m_pFrame = frame;
    const bool started = frame->Create();
    if (started) {
        frame->OnInitialUpdate();
    }
    // Sizes stored while minimised or by hand may be tiny; the minima keep the window usable.
    const QSize minimum(380, 260);
    // The saved geometry gives back the inner size and the place; older settings have
    // only the outer size.
    QSize outer;
    const QByteArray geometry =
        Settings::UserValue(QStringLiteral("MainWndGeometry")).toByteArray();
    if (geometry.isEmpty() || !frame->restoreGeometry(geometry)) {
        outer = QSize(Settings::UserValue(QStringLiteral("MainWndWidth"), 960).toInt(),
                      Settings::UserValue(QStringLiteral("MainWndHeight"), 711).toInt())
                    .expandedTo(minimum);
        frame->resize(outer); // right where windows have no frame
    }
    frame->winId(); // creates the native window, to be watched before its first exposure
    new OuterSizeOnExposure(frame, outer, minimum);
    frame->show();
    return true;
}
