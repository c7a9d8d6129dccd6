// How long the window goes without an event-loop turn while the list records, copies and
// deletes 6,000 files, how soon a 100,000-file folder shows its names, and how soon the
// error list over those 100,000 files opens and fills. Run by
// bench/stall_probe.sh on the SQLite test database; it prints figures and asserts nothing
// about time.
#include "DialogDriver.h"
#include "GuiTestSupport.h"
#include "engine/CChecksumEngine.h"
#include "ui/CErrorDialog.h"
#include "ui/MessageBox.h"

#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QSignalSpy>
#include <QTimer>

#include <algorithm>

namespace {

// The labels given to Report and the qInfo text spell these two counts out as 6,000 and 100,000,
// so a new value here needs new wording there.
constexpr int kFiles = 6000;
constexpr int kBigFolder = 100000;

// The longest gap between two turns of the event loop while it runs.
class GapProbe
{
public:
    // The connection captures `this`, so a probe has to stay where it was built. With the timer as
    // context object the connection ends together with the timer.
    GapProbe()
    {
        // restart() returns the milliseconds since the last tick and begins the next gap in one
        // step. Ticks at 0, 3 and 250 ms give gaps of 3 and 247, so 247 is kept.
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer,
                         [this] { m_longest = std::max(m_longest, m_clock.restart()); });
        // A zero interval fires once per turn of the event loop, so a late tick means the loop was
        // held up.
        m_timer.setInterval(0);
    }
    // Clears the last result, so one probe can measure several operations in a row. The clock
    // starts first, which makes the wait for the first tick count as a gap too.
    void Start()
    {
        m_longest = 0;
        m_clock.start();
        m_timer.start();
    }
    // The time since the last tick counts as well. If the loop never turned after Start, no tick
    // was recorded and the whole span comes back as one gap.
    qint64 Stop()
    {
        m_timer.stop();
        return std::max(m_longest, m_clock.elapsed());
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
};

} // namespace

// QtTest runs the slots in the order declared, and they share one window. pasteRecordDelete works
// in the folder that initTestCase shows, so it has to come before bigFolderShowsItsNamesAtOnce,
// which moves the window to another one.
class StallProbe : public FrameTestBase
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        OpenInstallation();
        // A failed check inside OpenInstallation returns only from that call, so the failure has
        // to be asked for here before env is used.
        if (QTest::currentTestFailed() || !env) {
            return;
        }
        MessageBox::SetAutoAnswer(true);
        // Sizes run from 4 to 10 KiB and fill letters from a to z. The pairs repeat every 182
        // files, so f182.php has the same bytes as f0.php.
        for (int i = 0; i < kFiles; ++i) {
            env->dir.createFile(QStringLiteral("incoming/f%1.php").arg(i),
                                QByteArray(4096 + (i % 7) * 1024, 'a' + char(i % 26)));
        }
        // bigFolderShowsItsNamesAtOnce expects exactly kBigFolder rows for this folder, so nothing
        // else may be put into it.
        for (int i = 0; i < kBigFolder; ++i) {
            env->dir.createFile(QStringLiteral("htdocs/MORVELANE/morvelane_php/big/b%1.php").arg(i),
                                "<?php\n");
        }
        frame = std::make_unique<CMainFrame>();
        QVERIFY(frame->Create());
        frame->OnInitialUpdate();
        frame->resize(900, 600);
        frame->show();
        QVERIFY(QTest::qWaitForWindowExposed(frame.get()));
        ShowDirectory(root);
        QVERIFY(StatusesIn());
    }

    // If initTestCase gave up before it made the frame, the pointer is empty and reset does
    // nothing.
    void cleanupTestCase() { frame.reset(); }

    void idleReference() { Report("idle event loop (reference)", Idle()); }

    // The three steps build on each other: the rows pasted first are then recorded and at last
    // deleted. The row counts hold only if the folder shown starts out without rows.
    void pasteRecordDelete()
    {
        const qint64 idle = Idle();
        QStringList urls;
        auto *mime = new QMimeData;
        // This local hides the fixture's list() method, hence `this->list()` in the rest of the
        // slot.
        QList<QUrl> list;
        for (int i = 0; i < kFiles; ++i) {
            list.append(
                QUrl::fromLocalFile(env->dir.filePath(QStringLiteral("incoming/f%1.php").arg(i))));
        }
        mime->setUrls(list);
        // The clipboard takes ownership of the mime object, so it is not deleted here.
        QGuiApplication::clipboard()->setMimeData(mime);
        DialogDriver::Get().AnswerLogin({true, QStringLiteral("admin"), QStringLiteral("geheim")});

        GapProbe probe;
        probe.Start();
        QVERIFY(RunToEnd([this] { this->list()->OnPasteFiles(); }));
        Report("paste 6,000 files (copy and record)", probe.Stop(), idle);
        QCOMPARE(this->list()->model()->rowCount(), kFiles);

        this->list()->selectAll();
        probe.Start();
        QVERIFY(RunToEnd([this] { this->list()->OnChecksumSelection(); }));
        Report("record a selection of 6,000 files", probe.Stop(), idle);

        this->list()->selectAll();
        MessageBox::SetNextAnswer(QMessageBox::Yes);
        probe.Start();
        QVERIFY(RunToEnd([this] { this->list()->OnDeleteFiles(); }));
        Report("delete 6,000 files (and mark them missing)", probe.Stop(), idle);
        QCOMPARE(this->list()->model()->rowCount(), 0);
    }

    void bigFolderShowsItsNamesAtOnce()
    {
        const QString big = root + QStringLiteral("/big");
        QElapsedTimer clock;
        clock.start();
        const QFileInfoList reference = QDir(big).entryInfoList(QDir::Files);
        qint64 sizes = 0;
        for (const QFileInfo &info : reference) {
            // QFileInfo may fetch size and time only when asked. Reading both for each file makes
            // the reference pay for them, and the sum merely gives the values a use.
            sizes += info.size() + info.lastModified().toMSecsSinceEpoch() % 2;
        }
        // At least 1, because the ratio printed below divides by it.
        const qint64 referenceMs = std::max<qint64>(1, clock.elapsed());
        clock.restart();
        ShowDirectory(big);
        const qint64 namesMs = clock.elapsed();
        QCOMPARE(this->list()->model()->rowCount(), kBigFolder);
        QVERIFY(StatusesIn());
        // The clock was not restarted after the names, so this figure includes namesMs.
        const qint64 statusesMs = clock.elapsed();
        qInfo("100,000-file folder: names shown after %lld ms (%.2f x a plain directory listing "
              "with sizes and times, %lld ms); statuses in after %lld ms",
              static_cast<long long>(namesMs), double(namesMs) / double(referenceMs),
              static_cast<long long>(referenceMs), static_cast<long long>(statusesMs));
        Q_UNUSED(sizes);
    }

    // The big folder's files are not recorded: each is in the error list.
    void errorListOpensAtOnce()
    {
        const qint64 idle = Idle();
        // Declared before the dialog that gets its address, so it is destroyed after the dialog.
        CChecksumEngine engine(frame->Installation().Context());
        CErrorDialog dialog(&engine, &list()->Operations(), frame.get());
        QElapsedTimer clock;
        // -1 stands for "has not happened". A dialog that closes before ListBuilt leaves filledMs
        // negative and fails the check below.
        qint64 shownMs = -1;
        qint64 filledMs = -1;
        // The first turn of the dialog's own loop: it is on the screen.
        QTimer::singleShot(0, &dialog, [&] { shownMs = clock.elapsed(); });
        // reject() ends the modal loop once the list is filled; DoModal would otherwise keep
        // waiting for someone to close the dialog.
        connect(&dialog, &CErrorDialog::ListBuilt, &dialog, [&] {
            filledMs = clock.elapsed();
            dialog.reject();
        });
        GapProbe probe;
        // Started after the dialog is constructed, so the figures leave its constructor out. The
        // single-shot timer set above cannot fire before DoModal turns the loop.
        clock.start();
        probe.Start();
        dialog.DoModal();
        const qint64 longest = probe.Stop();
        QVERIFY(filledMs >= 0);
        // A lower bound, as the list may hold entries from outside the big folder.
        QVERIFY(dialog.Model()->rowCount() >= kBigFolder);
        qInfo("error list over %d files: shown after %lld ms, filled after %lld ms; longest "
              "interface-thread stall %lld ms (%.1f x the idle loop's %lld ms)",
              dialog.Model()->rowCount(), static_cast<long long>(shownMs),
              static_cast<long long>(filledMs), static_cast<long long>(longest),
              double(longest) / double(idle), static_cast<long long>(idle));
    }

private:
    // Measures one second of waiting with no work of the test's own. The result is at least 1, so
    // it can serve as divisor and is never taken for Report's "no reference" value.
    qint64 Idle()
    {
        GapProbe probe;
        probe.Start();
        QTest::qWait(1000);
        return std::max<qint64>(1, probe.Stop());
    }
    // An idle value of 0 means there is no reference, and the gap is printed alone. Otherwise a
    // stall of 480 ms against an idle 2 ms prints as 240.0 x.
    static void Report(const char *what, qint64 longest, qint64 idle = 0)
    {
        if (idle > 0) {
            qInfo("%s: longest interface-thread stall %lld ms (%.1f x the idle loop's %lld ms)",
                  what, static_cast<long long>(longest), double(longest) / double(idle),
                  static_cast<long long>(idle));
        } else {
            qInfo("%s: longest gap %lld ms", what, static_cast<long long>(longest));
        }
    }
};

QTEST_MAIN(StallProbe)
#include "stall_probe.moc"
