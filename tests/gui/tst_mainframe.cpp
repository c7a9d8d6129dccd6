/*
 * Starts the main window, or the whole application object, on a temporary installation and checks
 * what it shows, stores and leaves behind. A case that starts a window first prepares the settings
 * or queues dialog answers in DialogDriver, because the window takes them while Create or
 * InitInstance runs. Message boxes are answered automatically and collected, and the cases read
 * them back with TakeShown. Work that finishes later in the event loop, such as counting files or
 * a window closing itself, is awaited with the QTRY macros.
 */
#include "DialogDriver.h"
#include "GuiTestSupport.h"
#include "app/CAboutDlg.h"
#include "app/CMainFrame.h"
#include "app/CSkriptablageApp.h"
#include "config/Settings.h"
#include "engine/CSkriptablageViewThread.h"
#include "engine/EngineTypes.h"
#include "ui/CDataSourceDialog.h"
#include "ui/CKADLogin.h"
#include "ui/CKADPathDlg.h"
#include "ui/CLeftView.h"
#include "ui/CSkriptablageView.h"
#include "ui/MessageBox.h"

#include <QDir>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QPointer>
#include <QScopeGuard>
#include <QSettings>
#include <QStatusBar>

#include <algorithm>
#include <memory>

// Start-up of the main window: where the installation directory comes from, what a
// failed start leaves behind, and what the window stores.
class TestMainFrame : public DatabaseTestBase
{
    Q_OBJECT

private slots:
    // Qt Test runs this before every data row. A failed check inside OpenDatabase returns from
    // that function alone, so the state is tested again here before the remaining setup goes on.
    void init()
    {
        OpenDatabase();
        if (QTest::currentTestFailed() || !env) {
            return;
        }
        // The result is dropped on purpose: boxes left over from an earlier case would otherwise
        // be counted in this one.
        MessageBox::TakeShown();
        MessageBox::SetAutoAnswer(true);
        // OnAbout is called directly in a case below and has to return without a person closing
        // the dialog.
        CAboutDlg::SetSkipExec(true);
    }

    // Runs after failed cases too, so the seams and the environment of one row do not reach the
    // next. Windows that a case keeps on the stack are already destroyed by then.
    void cleanup()
    {
        ResetDialogSeams();
        env.reset();
    }

    // The AS400 chooser lists the data sources and returns the one chosen.
    void dataSourceChooserOffersTheDataSources()
    {
        CDataSourceDialog chooser(nullptr);
        const QStringList offered{QStringLiteral("first"), QStringLiteral("second")};
        // The answer is queued before the call, since ChooseDataSource takes it while it runs.
        // std::nullopt further down plays the cancelled dialog, and the last check proves that
        // both answers were used up.
        DialogDriver::Get().AnswerDataSource(QStringLiteral("second"));
        QCOMPARE(chooser.ChooseDataSource(offered),
                 std::optional<QString>(QStringLiteral("second")));
        DialogDriver::Get().AnswerDataSource(std::nullopt);
        QCOMPARE(chooser.ChooseDataSource(offered), std::nullopt);
        QCOMPARE(DialogDriver::Get().PendingDataSources(), 0);
    }

    // With a valid product path the start asks nothing and also writes that path to the user's
    // settings. The title is checked twice, because it gains the listed folder once
    // OnInitialUpdate has filled the views.
    void startsWithTheProductPath()
    {
        env->settings.setProductValue(QStringLiteral("Path"), env->install);
        CMainFrame frame;
        QVERIFY(frame.Create());
        QCOMPARE(DialogDriver::Get().Unexpected(), 0); // no dialog was shown
        QCOMPARE(Settings::UserValue(QStringLiteral("Path")).toString(), env->install);
        QCOMPARE(frame.windowTitle(), QStringLiteral("MORVELANE Skriptablage")); // no "Untitled"
        frame.OnInitialUpdate();
        QCOMPARE(frame.LeftView()->RootDirectory(),
                 frame.Installation().Path().GetPath(CKADPath::PATH_WEB));
        // The first view: the script root open in the tree, its files listed and counted.
        const QString root = env->install + QStringLiteral("/htdocs/MORVELANE/morvelane_php");
        QCOMPARE(frame.ListView()->Directory(), root);
        QCOMPARE(frame.windowTitle(), root + QStringLiteral(" - MORVELANE Skriptablage"));
        QVERIFY(frame.LeftView()->currentItem() != nullptr &&
                frame.LeftView()->currentItem()->isExpanded());
        // The counts arrive after OnInitialUpdate has returned, so the event loop has to run
        // before there is a text to check.
        QTRY_VERIFY(!frame.CountsText().isEmpty());
        QVERIFY(MessageBox::TakeShown().isEmpty());
    }

    // The product's file holds the salt: named in the status bar while others may read it.
    void namesASecretOthersMayReadInTheStatusBar_data()
    {
        QTest::addColumn<bool>("exposed");
        QTest::newRow("readable by others") << true;
        QTest::newRow("private") << false;
    }

    void namesASecretOthersMayReadInTheStatusBar()
    {
        QFETCH(bool, exposed);
        env->settings.setProductValue(QStringLiteral("Path"), env->install);
        env->settings.setProductValue(QStringLiteral("PasswordSalt"), QStringLiteral("ABCDEFGHI"));
        // The temporary QSettings object serves to ask Qt where the system-wide file lies, so the
        // test has no path of its own to keep in step.
        const QString file =
            QSettings(QSettings::SystemScope, QString::fromLatin1(Settings::kOrganization),
                      QString::fromLatin1(Settings::kProduct))
                .fileName();
        const QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner;
        // The modes are 0640 and 0600: read permission for the group is enough for the warning.
        // They are set after the values are written, because the file has to exist by then, and
        // before Create, which leads to the message.
        QVERIFY(QFile::setPermissions(file, exposed ? owner | QFile::ReadGroup : owner));
        CMainFrame frame;
        QVERIFY(frame.Create());
        const QString message = frame.StatusText();
        if (exposed) {
            QVERIFY2(message.contains(file), qPrintable(message));
            QVERIFY2(message.contains(QStringLiteral("chmod 600")), qPrintable(message));
        } else {
            QCOMPARE(message, QStringLiteral("Bereit"));
        }
    }

    void saysOnceWhenTheInstallationGuardsNothing()
    {
        // The installation moved below a folder named "temp".
        const QString moved = env->dir.createDir(QStringLiteral("srv/temp/inst"));
        // QDir::rename needs the parent of the target to exist and the target itself not to, so
        // createDir makes the new folder and leaves htdocs to the rename.
        QVERIFY(QDir().rename(env->install + QStringLiteral("/htdocs"),
                              moved + QStringLiteral("/htdocs")));
        env->settings.setProductValue(QStringLiteral("Path"), moved);
        CMainFrame frame;
        QVERIFY(frame.Create());
        frame.OnInitialUpdate();
        const QStringList shown = MessageBox::TakeShown();
        // Exactly one box over both Create and OnInitialUpdate: a second warning from either step
        // fails here.
        QCOMPARE(shown.size(), 1);
        QVERIFY2(shown[0].startsWith(QStringLiteral("Nothing guarded|")) &&
                     shown[0].contains(env->dir.filePath(QStringLiteral("srv/temp"))),
                 qPrintable(shown[0]));
    }

    // The first-run prompt suggests a folder as this system writes paths.
    void firstRunPromptSuggestsAPathOfThisSystem()
    {
        // The dialog is built but not run, as its labels can be read without showing it. Joining
        // them with a bar lets a failure print the whole set of texts.
        CKADPathDlg dialog;
        QStringList texts;
        for (const QLabel *label : dialog.findChildren<QLabel *>()) {
            texts.append(label->text());
        }
        QVERIFY2(texts.join(u'|').contains(QStringLiteral("/opt/QUELDOR/MORVELANE")),
                 qPrintable(texts.join(u'|')));
        QVERIFY(!texts.join(u'|').contains(QStringLiteral("C:\\")));
    }

    // Qt calls a data function before init, so env does not exist yet and the install path cannot
    // be put into a row. The placeholder "<install>" stands in its place until the test body
    // replaces it.
    void startsWithTheUserPathOrAsks_data()
    {
        QTest::addColumn<bool>("userPathValid");
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<int>("dialogs");
        QTest::newRow("user path valid") << true << QStringList{} << 0;
        QTest::newRow("invalid, then valid with a trailing separator")
            << false
            << QStringList{QStringLiteral("/nonexistent/dir"), QStringLiteral("<install>/")} << 2;
    }

    void startsWithTheUserPathOrAsks()
    {
        QFETCH(bool, userPathValid);
        QFETCH(QStringList, answers);
        QFETCH(int, dialogs);
        // No product path is set here, so the start falls back on the user's value and asks when
        // that one does not hold.
        env->settings.setUserValue(QStringLiteral("Path"),
                                   userPathValid ? env->install : QStringLiteral("/no/such/place"));
        // The loop takes a copy of each answer because replace changes the string in place.
        for (QString answer : answers) {
            DialogDriver::Get().AnswerPath(
                answer.replace(QStringLiteral("<install>"), env->install));
        }
        CMainFrame frame;
        QVERIFY(frame.Create());
        // Checks how many dialogs were shown through what is left in the queue. In the second row
        // two answers minus two dialogs leaves 0: the first path is rejected, so the question
        // comes a second time.
        QCOMPARE(DialogDriver::Get().PendingPaths(), static_cast<int>(answers.size()) - dialogs);
        QCOMPARE(DialogDriver::Get().Unexpected(), 0);
        // Stored without the trailing separator, and only after the connection worked.
        QCOMPARE(Settings::UserValue(QStringLiteral("Path")).toString(), env->install);
    }

    // An empty message means that no box may appear, as after a cancel, which is the user's own
    // choice. The other texts are beginnings compared with startsWith, so what follows "SQLCODE: "
    // is left open.
    void failedStartClosesItselfAndStoresNothing_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<QString>("decoy");
        QTest::addColumn<QString>("message");
        QTest::newRow("dialog cancelled") << true << QString() << QString();
        QTest::newRow("no connection")
            << false << QString()
            << QStringLiteral("Start fehlgeschlagen|Datenbankverbindung kann nicht hergestellt "
                              "werden\nSQLCODE: ");
        // A second script root beside the real one, differing only in letter case.
        QTest::newRow("two script roots")
            << false << QStringLiteral("htdocs/MORVELANE/Morvelane_PHP")
            << QString::fromUtf16(u"Start fehlgeschlagen|Zu \"morvelane_php\" passen");
    }

    // Three ways to fail share one outcome: the window appears, closes itself and stores neither
    // the path nor a size.
    void failedStartClosesItselfAndStoresNothing()
    {
        QFETCH(bool, cancel);
        QFETCH(QString, decoy);
        QFETCH(QString, message);
        if (cancel) {
            DialogDriver::Get().AnswerPath(std::nullopt);
        } else if (!decoy.isEmpty()) {
            env->settings.setProductValue(QStringLiteral("Path"), env->install);
            env->dir.createDir(decoy);
        } else {
            env->settings.setProductValue(QStringLiteral("Path"), env->install);
            env->WriteIni(QStringLiteral("SQLITE"), QStringLiteral("nosuchdsn"), QString(),
                          QString());
        }
        CSkriptablageApp app;
        // A failed start still lets InitInstance succeed. The failure is reported by the window
        // itself through StartFailed.
        QVERIFY(app.InitInstance());
        // The window is destroyed while the test runs, and QPointer turns null at that moment,
        // where a plain pointer would dangle.
        QPointer<CMainFrame> frame = app.MainFrame();
        QVERIFY(frame);
        QVERIFY(frame->StartFailed());
        QVERIFY(frame->isVisible()); // shown all the same, then gone by itself
        // Allows ten seconds instead of the five that QTRY_VERIFY waits by default.
        QTRY_VERIFY_WITH_TIMEOUT(frame.isNull(), 10000);
        const QStringList shown = MessageBox::TakeShown();
        if (message.isEmpty()) {
            QVERIFY(shown.isEmpty());
        } else {
            QCOMPARE(shown.size(), 1);
            QVERIFY2(shown.first().startsWith(message), qPrintable(shown.first()));
        }
        // "Path" stays unset even in the rows whose product path was found, since the start broke
        // off afterwards. The sizes are looked up because a window that started properly stores
        // them on closing.
        for (const char *key : {"Path", "MainWndWidth", "MainWndHeight", "LeftWndWidth"}) {
            QVERIFY2(!Settings::UserValue(QLatin1String(key)).isValid(), key);
        }
    }

    // Stored sizes below the minimum are raised on start: 200 x 100 becomes 380 x 260, and a left
    // pane of 40 becomes at least 100 wide.
    void windowSizesHaveMinimaAndAreStoredOnClose()
    {
        env->settings.setProductValue(QStringLiteral("Path"), env->install);
        env->settings.setUserValue(QStringLiteral("MainWndWidth"), 200);
        env->settings.setUserValue(QStringLiteral("MainWndHeight"), 100);
        env->settings.setUserValue(QStringLiteral("LeftWndWidth"), 40);
        CSkriptablageApp app;
        QVERIFY(app.InitInstance());
        QPointer<CMainFrame> frame = app.MainFrame();
        QVERIFY(frame && !frame->StartFailed());
        QCOMPARE(frame->size(), QSize(380, 260));
        QVERIFY(frame->LeftView()->width() >= 100);
        frame->resize(900, 650);
        // The stored size includes the window's frame, so it is compared with frameGeometry and
        // not with the 900 x 650 given to resize. It has to be read before close, after which the
        // window is gone.
        const QSize outer = frame->frameGeometry().size();
        frame->close();
        QTRY_VERIFY(frame.isNull());
        QCOMPARE(Settings::UserValue(QStringLiteral("MainWndWidth")).toInt(), outer.width());
        QCOMPARE(Settings::UserValue(QStringLiteral("MainWndHeight")).toInt(), outer.height());
        QVERIFY(Settings::UserValue(QStringLiteral("LeftWndWidth")).toInt() >= 100);
    }

    // After a cancelled command the status bar says "Bereit" again; the command that
    // approves a whole tree waits for a listed folder.
    void aCancelledTreeRunLeavesReady()
    {
        env->settings.setProductValue(QStringLiteral("Path"), env->install);
        env->dir.createFile(QStringLiteral("htdocs/MORVELANE/morvelane_php/a.php"), "<?php\n");
        CMainFrame frame;
        QVERIFY(frame.Create());
        frame.OnInitialUpdate();
        QVERIFY(frame.CreateAllAction()->isEnabled()); // the script root is listed at once
        QTRY_COMPARE(frame.CountsText(), QString::fromUtf16(u"1 Datei: 1 Prüfsumme fehlt"));
        QCOMPARE(frame.LoginText(), QStringLiteral("Nicht angemeldet"));

        // Two answers are needed before the command starts: Yes to the question about the tree,
        // then a cancelled login.
        MessageBox::SetNextAnswer(QMessageBox::Yes);
        DialogDriver::Get().AnswerLogin({false, {}, {}});
        frame.OnCreateChecksums();
        QTRY_VERIFY(!frame.ListView()->IsCounting()); // the files are counted in the background
        QCOMPARE(MessageBox::TakeShown().size(), 1);  // the question; the cancel says nothing
        QCOMPARE(frame.StatusText(), QStringLiteral("Bereit"));
        QVERIFY(!frame.ListView()->IsBusy());
    }

    void refreshAndAboutWithoutAListedDirectory()
    {
        env->settings.setProductValue(QStringLiteral("Path"), env->install);
        CMainFrame frame;
        QVERIFY(frame.Create());
        frame.OnInitialUpdate();
        frame.OnRefreshAll(); // an empty script root: nothing to list
        // The folder is listed but holds no files, so a refresh has to cope with zero rows.
        QCOMPARE(frame.ListView()->model()->rowCount(), 0);
        frame.OnAbout();
        QVERIFY(MessageBox::TakeShown().isEmpty());
    }

    // The program's icon comes from the resources linked in from a static library: the
    // window, the application and the About dialog show it.
    void startedWindowAndAboutShowTheIcon()
    {
        env->settings.setProductValue(QStringLiteral("Path"), env->install);
        QApplication::setWindowIcon(QIcon()); // whatever an earlier test left
        CSkriptablageApp app;
        QVERIFY(app.InitInstance());
        QPointer<CMainFrame> frame = app.MainFrame();
        QVERIFY(frame && !frame->StartFailed());
        // Deletes the window even when a check returns early. Locals are destroyed in reverse
        // order, so the About dialog, declared later, goes first. Otherwise its parent window
        // would try to delete an object on the stack.
        const auto closeIt = qScopeGuard([&] { delete frame; });
        // An icon of a file that is not there is not null; only its pixmap is.
        QVERIFY(!QApplication::windowIcon().pixmap(32, 32).isNull());
        QVERIFY(!frame->windowIcon().pixmap(32, 32).isNull());
        CAboutDlg about(frame);
        const QList<QLabel *> labels = about.findChildren<QLabel *>();
        QVERIFY(std::any_of(labels.begin(), labels.end(),
                            [](const QLabel *label) { return !label->pixmap().isNull(); }));
        // Qt's own texts and key names are German too.
        QCOMPARE(QKeySequence(Qt::CTRL | Qt::Key_C).toString(QKeySequence::NativeText),
                 QStringLiteral("Strg+C"));
    }

    // Numbers as German writes them, and the word in the right number.
    void countsInGerman()
    {
        // One takes the singular, zero the plural, and 18697 gets a dot between the thousands.
        QCOMPARE(Counted(1, QStringLiteral("Datei"), QStringLiteral("Dateien")),
                 QStringLiteral("1 Datei"));
        QCOMPARE(Counted(18697, QStringLiteral("Datei"), QStringLiteral("Dateien")),
                 QStringLiteral("18.697 Dateien"));
        QCOMPARE(Counted(0, QStringLiteral("Datei"), QStringLiteral("Dateien")),
                 QStringLiteral("0 Dateien"));
    }
};

// The class with Q_OBJECT is defined in this source file, so the moc output has to be included
// below it.
QTEST_MAIN(TestMainFrame)
#include "tst_mainframe.moc"
