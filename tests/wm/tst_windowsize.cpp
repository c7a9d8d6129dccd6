#include "GuiTestSupport.h"
#include "app/CMainFrame.h"
#include "app/CSkriptablageApp.h"
#include "config/Settings.h"
#include "ui/MessageBox.h"

#include <QPointer>
#include <QScopeGuard>
#include <QScreen>

// The main window's size under a real window manager (scripts/run-under-wm): the frame
// the window manager draws around the window must not add to the size at each start.
class TestWindowSize : public DatabaseTestBase
{
    Q_OBJECT

    struct Sizes
    {
        QSize outer;
        QSize inner;
        QRect frame;     // the outer geometry
        QRect available; // of the screen it opened on
        QSize minimum;   // inner
    };

    // Starts the main window the way the program does, waits until the window manager
    // has framed it and the outer size is `expectOuter` (when valid), lets the user drag it to
    // `dragTo` if given, and closes it, which stores its size.
    void StartAndClose(Sizes *sizes, QSize expectOuter, QSize dragTo = {})
    {
        CSkriptablageApp app;
        QVERIFY(app.InitInstance());
        QPointer<CMainFrame> frame = app.MainFrame();
        const auto closeIt = qScopeGuard([&] {
            if (frame) {
                frame->close();
                QTRY_VERIFY(frame.isNull());
            }
        });
        QVERIFY(frame && !frame->StartFailed());
        QVERIFY(QTest::qWaitForWindowExposed(frame));
        QVERIFY2(
            QTest::qWaitFor([&] { return frame->frameGeometry().size() != frame->size(); }, 5000),
            "the window got no frame: run this test under scripts/run-under-wm");
        if (expectOuter.isValid()) {
            QTRY_COMPARE_WITH_TIMEOUT(frame->frameGeometry().size(), expectOuter, 5000);
        }
        QTest::qWait(100); // a late correction would show here
        if (expectOuter.isValid()) {
            QCOMPARE(frame->frameGeometry().size(), expectOuter);
        }
        if (dragTo.isValid()) {
            frame->resize(dragTo); // the window keeps its minimum
            QTRY_COMPARE_WITH_TIMEOUT(frame->size(), dragTo.expandedTo(frame->minimumSize()), 5000);
        }
        *sizes = {frame->frameGeometry().size(), frame->size(), frame->frameGeometry(),
                  frame->screen()->availableGeometry(), frame->minimumSize()};
    }

private slots:
    void init()
    {
        OpenDatabase();
        if (QTest::currentTestFailed() || !env) {
            return;
        }
        env->settings.setProductValue(QStringLiteral("Path"), env->install);
        MessageBox::TakeShown();
        MessageBox::SetAutoAnswer(true);
    }

    void cleanup()
    {
        MessageBox::SetAutoAnswer(false);
        env.reset();
    }

    // The stored outer size (or the default) is the outer size at the first start and
    // at every start after it.
    void sizeStaysTheSameOverFiveStarts_data()
    {
        QTest::addColumn<QSize>("stored"); // outer size from older settings; invalid: none
        QTest::addColumn<QSize>("outer");
        QTest::newRow("nothing stored: default") << QSize() << QSize(960, 711);
        QTest::newRow("older settings") << QSize(1000, 640) << QSize(1000, 640);
        QTest::newRow("older settings below the minima") << QSize(200, 100) << QSize(380, 260);
    }

    void sizeStaysTheSameOverFiveStarts()
    {
        QFETCH(QSize, stored);
        QFETCH(QSize, outer);
        if (stored.isValid()) {
            env->settings.setUserValue(QStringLiteral("MainWndWidth"), stored.width());
            env->settings.setUserValue(QStringLiteral("MainWndHeight"), stored.height());
        }
        Sizes first;
        StartAndClose(&first, outer);
        for (int start = 2; start <= 5 && !QTest::currentTestFailed(); ++start) {
            Sizes again;
            StartAndClose(&again, outer);
            QVERIFY2(again.inner == first.inner, qPrintable(QStringLiteral("start %1").arg(start)));
        }
        if (QTest::currentTestFailed()) {
            return;
        }
        QCOMPARE(Settings::UserValue(QStringLiteral("MainWndWidth")).toInt(), outer.width());
        QCOMPARE(Settings::UserValue(QStringLiteral("MainWndHeight")).toInt(), outer.height());
    }

    // A size the user dragged the window to comes back, inside and outside; one below
    // the minima comes back as large as the minima.
    void draggedSizeComesBack_data()
    {
        QTest::addColumn<QSize>("dragTo");
        QTest::addColumn<QSize>("outer"); // at the next starts; invalid: as dragged
        QTest::newRow("above the minima") << QSize(700, 500) << QSize();
        QTest::newRow("below the minima") << QSize(144, 116) << QSize(380, 260);
    }

    void draggedSizeComesBack()
    {
        QFETCH(QSize, dragTo);
        QFETCH(QSize, outer);
        const bool asDragged = !outer.isValid();
        Sizes dragged;
        StartAndClose(&dragged, QSize(960, 711), dragTo);
        if (QTest::currentTestFailed()) {
            return;
        }
        if (asDragged) {
            outer = dragged.outer;
        }
        Sizes first;
        StartAndClose(&first, outer);
        if (QTest::currentTestFailed()) {
            return;
        }
        if (asDragged) {
            QCOMPARE(first.inner, dragTo);
        } else {
            QCOMPARE(dragged.inner, dragged.minimum); // never smaller
        }
        Sizes second;
        StartAndClose(&second, outer);
        QCOMPARE(second.inner, first.inner);
    }

    // At every scale (CTest runs this once more with QT_SCALE_FACTOR=2) the window opens
    // wholly on the screen, and a size cut to fit is not stored over the one chosen.
    void fitsTheScreen_data()
    {
        QTest::addColumn<QSize>("stored"); // outer size from older settings; invalid: none
        QTest::newRow("default") << QSize();
        QTest::newRow("larger than the screen") << QSize(3000, 2000);
    }

    void fitsTheScreen()
    {
        QFETCH(QSize, stored);
        if (stored.isValid()) {
            env->settings.setUserValue(QStringLiteral("MainWndWidth"), stored.width());
            env->settings.setUserValue(QStringLiteral("MainWndHeight"), stored.height());
        }
        for (int start = 1; start <= 2 && !QTest::currentTestFailed(); ++start) {
            Sizes sizes;
            StartAndClose(&sizes, QSize());
            if (QTest::currentTestFailed()) {
                return;
            }
            QVERIFY2(sizes.available.contains(sizes.frame),
                     qPrintable(QStringLiteral("start %1: %2,%3 %4x%5 on %6x%7")
                                    .arg(start)
                                    .arg(sizes.frame.x())
                                    .arg(sizes.frame.y())
                                    .arg(sizes.frame.width())
                                    .arg(sizes.frame.height())
                                    .arg(sizes.available.width())
                                    .arg(sizes.available.height())));
            // A 1024x768 screen at twice the scale has room for the smallest window.
            QVERIFY(sizes.minimum.width() * 2 <= 1024 && sizes.minimum.height() * 2 <= 768);
        }
        if (stored.isValid()) {
            QCOMPARE(Settings::UserValue(QStringLiteral("MainWndWidth")).toInt(), stored.width());
        }
    }
};

QTEST_MAIN(TestWindowSize)
#include "tst_windowsize.moc"
