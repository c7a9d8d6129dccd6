#include "app/CSkriptablageApp.h"

#include "app/CMainFrame.h"
#include "config/Settings.h"

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QWindow>

#include <memory>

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
// given; else it keeps its size) as its outer size, at least `minimum`.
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
            const QMargins frame = m_window->windowHandle()->frameMargins();
            const QSize outer = m_outer.isValid() ? m_outer : m_window->size().grownBy(frame);
            const QSize inner = outer.expandedTo(m_minimum).shrunkBy(frame);
            if (inner != m_window->size()) {
                m_window->resize(inner);
            }
            deleteLater();
        }
        return false;
    }

private:
    QWidget *m_window;
    QSize m_outer;
    QSize m_minimum;
};

} // namespace

void CSkriptablageApp::InstallGermanTranslation()
{
    // Qt's own dialogs and key names ("Strg+C", "Abbrechen") in the program's language,
    // whatever the desktop's; without the translations installed they stay English.
    auto translator = std::make_unique<QTranslator>();
    if (translator->load(QLocale(QLocale::German), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(translator.get());
        translator.release()->setParent(QCoreApplication::instance()); // lives with the app
    }
}

bool CSkriptablageApp::InitInstance()
{
    InitResources();
    QCoreApplication::setOrganizationName(QString::fromLatin1(Settings::kOrganization));
    QCoreApplication::setApplicationName(QString::fromLatin1(Settings::kApplication));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/skriptablage.png")));
    // Wayland compositors find the desktop entry, and with it the installed icon, by this.
    QGuiApplication::setDesktopFileName(QStringLiteral("de.queldor.skriptablage"));
    InstallGermanTranslation();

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
