/*
 * Drives the error list of a started main window: a file tree is recorded, altered on disk, and
 * the dialog's rows, menu, buttons, messages and database rows are compared with what the
 * alteration should give. Before each test, init builds the tree, the engine and the damage; Open
 * then creates the dialog, with a CFileOperations where the test changes records or files through
 * it. Answers to questions, logins and the file chooser are queued before the step that asks for
 * them. Recording runs end through the event loop, so tests wait for IsRunning to turn false
 * before they count rows.
 */
#include "DialogDriver.h"
#include "GuiTestSupport.h"
#include "app/CMainFrame.h"
#include "engine/CChecksumEngine.h"
#include "ui/CDiffDialog.h"
#include "ui/CErrorDialog.h"
#include "ui/CHistoryDialog.h"
#include "ui/MessageBox.h"
#include "ui/StatusStyle.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>

#include <memory>

// The error dialog's actions on a started main window and the SQLite test database.
class TestErrorDialog : public FrameTestBase
{
    Q_OBJECT

private slots:
    // Recorded, then changed on disk: index.php and Lib/Old.php deleted ("Datei fehlt"),
    // Lib/DB.php changed ("modifiziert"), new.php and a name needing CSV quotes added
    // ("Prüfsumme fehlt"), ok.php left alone (not listed).
    void init()
    {
        OpenTree({"index.php", "ok.php", "Lib/DB.php", "Lib/Old.php"});
        // A failed check inside a helper returns from that helper alone, so init asks
        // currentTestFailed after each one and stops before it would use an env or a frame that is
        // not there.
        if (QTest::currentTestFailed() || !env) {
            return;
        }
        Start();
        if (QTest::currentTestFailed()) {
            return;
        }
        engine = std::make_unique<CChecksumEngine>(frame->Installation().Context());
        // Recording comes before any change on disk: the four rows must hold the original
        // contents, or nothing would differ later.
        QVERIFY(engine->CreateChecksumsForTree(QStringLiteral("admin"), root));
        // Whatever the recording logged is removed, so that the log holds just what a test causes
        // and totals such as 2 or 6 can be compared exactly.
        QCOMPARE(env->db.Exec(QStringLiteral("DELETE FROM KDSYSTEM.KDS000LOG")), 0);
        QVERIFY(QFile::remove(root + QStringLiteral("/index.php")));
        QVERIFY(QFile::remove(root + QStringLiteral("/Lib/Old.php")));
        env->dir.createFile(kScriptFolder + QStringLiteral("Lib/DB.php"), "changed");
        env->dir.createFile(kScriptFolder + QStringLiteral("new.php"));
        env->dir.createFile(kScriptFolder + QStringLiteral("a;b \"c\".php"));
    }

    void cleanup()
    {
        // The reverse order of creation: the dialog was given the engine's pointer, and the engine
        // was built on the frame's context, so each goes before what it uses. Left to the frame,
        // the dialog would be deleted once as its child and again by the unique_ptr.
        dialog.reset(); // a child of the frame
        engine.reset();
        CloseAll();
    }

    void listsEveryKind()
    {
        Open(nullptr);
        // The order ignores case: by character code the capital L would come before a. The
        // spelling depends on the source, Lib\DB.php as on disk, but lib\old.php as in the
        // lower-case key, since that file is gone.
        QCOMPARE(Rows(), (QStringList{QString::fromUtf16(u"morvelane_php\\a;b \"c\".php|Prüfsumme "
                                                         u"fehlt"),
                                      QStringLiteral("morvelane_php\\index.php|Datei fehlt"),
                                      QStringLiteral("morvelane_php\\Lib\\DB.php|modifiziert"),
                                      QStringLiteral("morvelane_php\\lib\\old.php|Datei fehlt"),
                                      QString::fromUtf16(u"morvelane_php\\new.php|Prüfsumme "
                                                         u"fehlt")}));
    }

    // Unguarded files the web server runs or obeys stand below the list, apart from its
    // actions; a link the walk may not follow makes the list incomplete, and says so.
    void warnsBelowTheListAndNamesWhatTheWalkDidNotSee()
    {
        // Both files and the link are made before Open, because the list and its warnings are
        // built there.
        env->dir.createFile(kScriptFolder + QStringLiteral("up/shell.phtml"), "<?php");
        env->dir.createFile(kScriptFolder + QStringLiteral("Log/x.php"), "<?php");
        QVERIFY(QFile::link(QStringLiteral("/proc"), root + QStringLiteral("/proc")));
        Open(nullptr);
        QStringList warnings;
        // The path stands before the first spaced dash. Whatever follows is cut off, so the test
        // does not depend on that wording.
        for (int i = 0; i < dialog->Warnings()->count(); ++i) {
            warnings.append(
                dialog->Warnings()->item(i)->text().section(QStringLiteral(" – "), 0, 0));
        }
        QCOMPARE(warnings, (QStringList{QStringLiteral("morvelane_php\\Log\\x.php"),
                                        QStringLiteral("morvelane_php\\up\\shell.phtml")}));
        QVERIFY(!dialog->Warnings()->isHidden());
        QCOMPARE(Rows().size(), 5); // the list itself is unchanged
        // One message in all, and it has to name the link by its full path.
        const QStringList shown = MessageBox::TakeShown();
        QVERIFY2(shown.size() == 1 && shown[0].contains(root + QStringLiteral("/proc")),
                 qPrintable(shown.join(u'|')));
    }

    void statusColumnHasTheFileListStyle_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("status");
        // DB.php's stored row says "recorded": the style must follow what is wrong.
        QTest::newRow("changed") << QStringLiteral("morvelane_php\\Lib\\DB.php") << STATUS_MODIFIED;
        QTest::newRow("no checksum")
            << QStringLiteral("morvelane_php\\new.php") << STATUS_NO_CHECKSUM;
        QTest::newRow("missing") << QStringLiteral("morvelane_php\\index.php")
                                 << STATUS_FILE_MISSING;
    }

    void statusColumnHasTheFileListStyle()
    {
        QFETCH(QString, name);
        QFETCH(int, status);
        Open(nullptr);
        const QModelIndex cell = dialog->Model()->index(Row(name), 1);
        // Checked first, because two invalid values would compare equal and the next line would
        // then pass without any colour.
        QVERIFY(StatusStyle::Foreground(status).isValid());
        QCOMPARE(cell.data(Qt::ForegroundRole), StatusStyle::Foreground(status));
        const auto icon = cell.data(Qt::DecorationRole).value<QIcon>();
        QVERIFY(!icon.isNull());
        // QIcon has no comparison of its own, so both icons are drawn at 16 pixels and compared as
        // images.
        QCOMPARE(icon.pixmap(16).toImage(),
                 StatusStyle::Icon(status).value<QIcon>().pixmap(16).toImage());
    }

    void choosingARowShowsItsFile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("doubleClick");
        QTest::addColumn<QString>("file"); // below the script root
        QTest::newRow("changed, Enter") << QStringLiteral("morvelane_php\\Lib\\DB.php") << false
                                        << QStringLiteral("Lib/DB.php");
        QTest::newRow("no checksum, double-click") << QStringLiteral("morvelane_php\\a;b \"c\".php")
                                                   << true << QStringLiteral("a;b \"c\".php");
        // The stored key is lower case: the folder is found on disk, the gone file keeps
        // the key's spelling.
        QTest::newRow("missing, Enter") << QStringLiteral("morvelane_php\\lib\\old.php") << false
                                        << QStringLiteral("Lib/old.php");
        QTest::newRow("missing, double-click")
            << QStringLiteral("morvelane_php\\index.php") << true << QStringLiteral("index.php");
    }

    void choosingARowShowsItsFile()
    {
        QFETCH(QString, name);
        QFETCH(bool, doubleClick);
        QFETCH(QString, file);
        Open(nullptr);
        QSignalSpy shown(dialog.get(), &CErrorDialog::ShowFile);
        const QModelIndex index = dialog->Model()->index(Row(name), 0);
        QVERIFY(index.isValid());
        dialog->List()->setCurrentIndex(index);
        if (doubleClick) {
            // visualRect is in viewport coordinates, so the clicks go to the viewport and not to
            // the list widget itself. The point is real because Open has shown the dialog.
            const QPoint at = dialog->List()->visualRect(index).center();
            // As a mouse gives it: the first click comes before the double-click.
            QTest::mouseClick(dialog->List()->viewport(), Qt::LeftButton, {}, at);
            QTest::mouseDClick(dialog->List()->viewport(), Qt::LeftButton, {}, at);
        } else {
            QTest::keyClick(dialog->List(), Qt::Key_Return);
        }
        // Exactly one signal: the leading click may not announce the file in addition to the
        // double-click.
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.at(0).at(0).toString(), root + u'/' + file);
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        QVERIFY(!dialog->isVisible());
    }

    // The history of a row names its file as the row does: as on disk where the file is
    // (the key is lower case, its folders are not), by the key where it is gone.
    void theHistoryNamesTheFileAsTheListDoes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("on disk") << QStringLiteral("morvelane_php\\Lib\\DB.php");
        QTest::newRow("gone") << QStringLiteral("morvelane_php\\lib\\old.php");
    }

    void theHistoryNamesTheFileAsTheListDoes()
    {
        QFETCH(QString, name);
        // The key is the lower-cased path with its folders in front, so Lib\DB.php becomes
        // htdocs\morvelane\morvelane_php\lib\db.php. The history is expected to show it as the
        // tooltip, while the cell has the row's own spelling.
        const QString key = QStringLiteral("htdocs\\morvelane\\") + name.toLower();
        // The log was emptied in init, so this is the one row the history can find. The last
        // argument tells Exec to bind the key to the question mark.
        QCOMPARE(env->db.Exec(QStringLiteral("INSERT INTO KDSYSTEM.KDS000LOG (LOGIDE, LOGPRG, "
                                             "LOGACT) VALUES ('admin', ?, '4')"),
                              key, true),
                 0);
        Open(nullptr);
        Select({name});
        QCOMPARE(dialog->List()->selectionModel()->selectedRows().size(), 1);
        // With the switch on, triggering the entry comes back here instead of waiting in the
        // history's own loop. The switch is static, so it is turned off again before the next
        // check, which on failure would leave the function and keep it on for later tests.
        CHistoryDialog::SetSkipExec(true);
        const std::unique_ptr<QMenu> menu = dialog->CreateContextMenu();
        for (QAction *action : menu->actions()) {
            if (action->text() == QStringLiteral("&Verlauf...")) {
                action->trigger();
            }
        }
        CHistoryDialog::SetSkipExec(false);
        auto *history = dialog->findChild<CHistoryDialog *>();
        QVERIFY(history != nullptr);
        // The history goes on loading after it is created; its rows may be counted only once
        // IsLoading has turned false.
        QVERIFY(QTest::qWaitFor([history] { return !history->IsLoading(); }, 10000));
        QCOMPARE(history->Model()->rowCount(), 1);
        const QModelIndex file = history->Model()->index(0, CHistoryModel::ColFile);
        QCOMPARE(file.data().toString(), name);
        QCOMPARE(file.data(Qt::ToolTipRole).toString(), key);
    }

    // A changed file against its recorded version, a missing one as what it held; a file
    // without a checksum has none to show.
    void showsWhatChangedInAChangedOrMissingFile()
    {
        Open(nullptr);
        // Null means either that the menu has no such enabled entry or that no diff dialog came of
        // it; both count as nothing shown.
        const auto showChanges = [this](const QString &name) -> CDiffDialog * {
            dialog->List()->setCurrentIndex(dialog->Model()->index(Row(name), 0));
            return TriggerMenu(QStringLiteral("Ä&nderungen anzeigen"))
                       ? dialog->findChild<CDiffDialog *>()
                       : nullptr;
        };
        QVERIFY(showChanges(QString::fromUtf16(u"morvelane_php\\new.php")) == nullptr);
        CDiffDialog *changed = showChanges(QStringLiteral("morvelane_php\\Lib\\DB.php"));
        QVERIFY(changed != nullptr);
        // The sign stands on a line of its own before the text: the recorded opening tag as
        // removed, the new content as added.
        QVERIFY2(changed->ShownText().contains(QStringLiteral("−\n<?php")) &&
                     changed->ShownText().contains(QStringLiteral("+\nchanged")),
                 qPrintable(changed->ShownText()));
        // findChild could still return this dialog on the next call, so it is deleted before the
        // next file is tried.
        delete changed;
        CDiffDialog *missing = showChanges(QStringLiteral("morvelane_php\\index.php"));
        QVERIFY(missing != nullptr);
        QVERIFY(missing->Summary().contains(QStringLiteral("die fehlende Datei")));
        QVERIFY(missing->ShownText().contains(QStringLiteral("−\n<?php")));
        delete missing;
    }

    // From the list: a changed and a missing file get their recorded version back, a file
    // without a checksum goes into the quarantine; each leaves the list with its log row.
    void restoresAndQuarantinesFromTheList()
    {
        Open(&list()->Operations());
        // One answer is queued for three actions: the first one logs in, and that login holds for
        // the other two.
        DialogDriver::Get().AnswerLogin({true, QStringLiteral("admin"), QStringLiteral("geheim")});
        // Carries one file through the whole round: select it, queue the Yes, trigger the entry,
        // wait for the reloaded list and expect the row to be gone. The current index is set as
        // well because Select does not move it.
        const auto act = [this](const QString &name, const QString &text) {
            Select({name});
            dialog->List()->setCurrentIndex(dialog->Model()->index(Row(name), 0));
            MessageBox::SetNextAnswer(QMessageBox::Yes);
            QVERIFY(TriggerMenu(text));
            QVERIFY(QTest::qWaitFor([this] { return !dialog->IsLoading(); }, 10000));
            QCOMPARE(Row(name), -1);
        };
        const QString restore = QStringLiteral("Aufgezeichnete Fassung &wiederherstellen");
        act(QStringLiteral("morvelane_php\\Lib\\DB.php"), restore);
        act(QStringLiteral("morvelane_php\\index.php"), restore);
        act(QStringLiteral("morvelane_php\\new.php"), QStringLiteral("In &Quarantäne verschieben"));
        QCOMPARE(DialogDriver::Get().PendingLogins(), 0);
        QCOMPARE(MessageBox::TakeShown().size(), 3); // the questions, no failure
        QFile back(root + QStringLiteral("/index.php"));
        QVERIFY(back.open(QIODevice::ReadOnly));
        QCOMPARE(back.readAll(), QByteArray("<?php\n"));
        QVERIFY(!QFile::exists(root + QStringLiteral("/new.php")));
        // Restoring writes LOGACT 2 and the quarantine LOGACT 3, each under the user who logged
        // in. Confirming a deletion writes 3 too, so the single 3 counted here relies on no
        // deletion being confirmed in this test.
        QCOMPARE(Count(QStringLiteral("KDS000LOG WHERE LOGACT = '2' AND LOGIDE = 'admin'")), 2);
        QCOMPARE(Count(QStringLiteral("KDS000LOG WHERE LOGACT = '3' AND LOGIDE = 'admin'")), 1);
        // Restoring needs a changed or missing file, the quarantine a file without a row.
        Select({QStringLiteral("morvelane_php\\lib\\old.php")});
        dialog->List()->setCurrentIndex(
            dialog->Model()->index(Row(QStringLiteral("morvelane_php\\lib\\old.php")), 0));
        QVERIFY(!TriggerMenu(QStringLiteral("In &Quarantäne verschieben")));
    }

    void ctrlCCopiesTheSelectedRowsUnderAHeader()
    {
        Open(nullptr);
        // A known text is put on the clipboard first, so that a copy that did nothing can be told
        // from one that wrote an empty text.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        QTest::keyClick(dialog->List(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before")); // no selection
        // Selected in the opposite order to the list: the copy follows the list's rows, so
        // index.php comes out first.
        Select(
            {QStringLiteral("morvelane_php\\new.php"), QStringLiteral("morvelane_php\\index.php")});
        QTest::keyClick(dialog->List(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 QString::fromUtf16(u"Datei\tStatus\n"
                                    u"morvelane_php\\index.php\tDatei fehlt\n"
                                    u"morvelane_php\\new.php\tPrüfsumme fehlt\n"));
    }

    void savesTheWholeListAsCsv()
    {
        Open(nullptr);
        const QString target = env->dir.filePath(QStringLiteral("errors.csv"));
        // The target already exists: saving has to replace the old content, not add to it.
        env->dir.createFile(QStringLiteral("errors.csv"), "an older list");
        CErrorDialog::SetNextSaveFileName(target);
        QTest::mouseClick(dialog->SaveCsvButton(), Qt::LeftButton);
        QFile saved(target);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        // UTF-8 with a byte order mark, semicolons and CRLF. The name that holds a semicolon and
        // quotes is put in quotes, with its inner ones doubled; the others stay bare. The literals
        // are split after \xBC because the f of fsumme is a hex digit and would otherwise be read
        // as part of the escape.
        QCOMPARE(saved.readAll(), QByteArray("\xEF\xBB\xBF"
                                             "Datei;Status\r\n"
                                             "\"morvelane_php\\a;b \"\"c\"\".php\";Pr\xC3\xBC"
                                             "fsumme fehlt\r\n"
                                             "morvelane_php\\index.php;Datei fehlt\r\n"
                                             "morvelane_php\\Lib\\DB.php;modifiziert\r\n"
                                             "morvelane_php\\lib\\old.php;Datei fehlt\r\n"
                                             "morvelane_php\\new.php;Pr\xC3\xBC"
                                             "fsumme fehlt\r\n"));
        QVERIFY(MessageBox::TakeShown().isEmpty());
    }

    void aFailedSaveIsReported()
    {
        Open(nullptr);
        const QString target = env->dir.filePath(QStringLiteral("no-such-folder/errors.csv"));
        CErrorDialog::SetNextSaveFileName(target);
        // Called directly instead of by a click, for its return value. The folder of the target
        // does not exist, so the file cannot be created.
        QVERIFY(!dialog->OnSaveCsv());
        const QStringList shown = MessageBox::TakeShown();
        QCOMPARE(shown.size(), 1);
        // A shown message is recorded as title, bar and text, which is why the title can be
        // checked at the start.
        QVERIFY2(shown.front().startsWith(QStringLiteral("Speichern fehlgeschlagen|")) &&
                     shown.front().contains(target),
                 qPrintable(shown.front()));
        QVERIFY(!QFile::exists(target));
    }

    void confirmingADeletionMarksTheRowsMissing()
    {
        Open(&list()->Operations());
        // A changed file in the selection stays as it is.
        Select({QStringLiteral("morvelane_php\\index.php"),
                QStringLiteral("morvelane_php\\lib\\old.php"),
                QStringLiteral("morvelane_php\\Lib\\DB.php")});
        DialogDriver::Get().AnswerLogin({true, QStringLiteral("admin"), QStringLiteral("geheim")});
        QVERIFY(RecordToEnd(
            [this] { QTest::mouseClick(dialog->ConfirmDeletionButton(), Qt::LeftButton); }));
        QCOMPARE(DialogDriver::Get().PendingLogins(), 0);
        // Confirming a deletion asks no question, unlike recording, so any entry here would be a
        // failure notice.
        QCOMPARE(MessageBox::TakeShown(), QStringList()); // nothing failed
        // The key is lower case, so Lib/old.php finds the row that was recorded for Lib/Old.php.
        for (const char *file : {"/index.php", "/Lib/old.php"}) {
            QCOMPARE(Count(QStringLiteral("KDS000CHK WHERE CHKPRG = ? AND CHKSTA = 2"),
                           Key(root + QLatin1String(file))),
                     1);
            QCOMPARE(Count(QStringLiteral("KDS000LOG WHERE LOGPRG = ? AND LOGACT = '3' AND "
                                          "LOGIDE = 'admin'"),
                           Key(root + QLatin1String(file))),
                     1);
        }
        // The total rules out a third row: Lib/DB.php was selected too and must not be logged.
        QCOMPARE(Count(QStringLiteral("KDS000LOG")), 2);
        QCOMPARE(Count(QStringLiteral("KDS000CHK WHERE CHKSTA = 1")), 2); // ok.php, DB.php
        QCOMPARE(Rows(), (QStringList{QString::fromUtf16(u"morvelane_php\\a;b \"c\".php|Prüfsumme "
                                                         u"fehlt"),
                                      QStringLiteral("morvelane_php\\Lib\\DB.php|modifiziert"),
                                      QString::fromUtf16(u"morvelane_php\\new.php|Prüfsumme "
                                                         u"fehlt")}));
        QVERIFY(dialog->Recorded());
    }

    void aDeletedFileThatIsBackIsNotMarked()
    {
        Open(&list()->Operations());
        Select({QStringLiteral("morvelane_php\\index.php")});
        // The file returns after the list was built, so its row still says it is missing and only
        // a fresh look at the disk can tell otherwise. Its content equals the recorded one, which
        // is why the row is gone after the reload.
        env->dir.createFile(kScriptFolder + QStringLiteral("index.php"), "<?php\n");
        QTest::mouseClick(dialog->ConfirmDeletionButton(), Qt::LeftButton);
        // No login is queued and no run may start, since the only selected file drops out
        // beforehand. A single message is shown instead.
        QVERIFY(!dialog->IsRunning());
        QCOMPARE(Count(QStringLiteral("KDS000LOG")), 0);
        QCOMPARE(Count(QStringLiteral("KDS000CHK WHERE CHKSTA = 2")), 0);
        QCOMPARE(MessageBox::TakeShown().size(), 1);
        QVERIFY(QTest::qWaitFor([this] { return !dialog->IsLoading(); }, 10000));
        QCOMPARE(Row(QStringLiteral("morvelane_php\\index.php")), -1); // "Ok" again
    }

    void recordingAsksFirst_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::newRow("confirmed") << true;
        QTest::newRow("declined") << false;
    }

    void recordingAsksFirst()
    {
        QFETCH(bool, yes);
        Open(&list()->Operations());
        // The missing file in the selection is not recorded.
        Select({QStringLiteral("morvelane_php\\Lib\\DB.php"),
                QStringLiteral("morvelane_php\\new.php"),
                QStringLiteral("morvelane_php\\a;b \"c\".php"),
                QStringLiteral("morvelane_php\\index.php")});
        MessageBox::SetNextAnswer(yes ? QMessageBox::Yes : QMessageBox::No);
        // When declined, no login answer is queued; Unexpected staying at 0 below shows that a No
        // ends the matter before any login is asked for.
        if (yes) {
            DialogDriver::Get().AnswerLogin(
                {true, QStringLiteral("admin"), QStringLiteral("geheim")});
        }
        // When declined, no run starts and RecordToEnd returns true at once, so both cases can
        // share the call.
        QVERIFY(RecordToEnd(
            [this] { QTest::mouseClick(dialog->CreateChecksumsButton(), Qt::LeftButton); }));
        const QStringList shown = MessageBox::TakeShown();
        QCOMPARE(shown.size(), 1);
        QVERIFY2(shown.front().startsWith(
                     QString::fromUtf16(u"Prüfsummen erstellen|Sollen die Prüfsummen dieser 3 "
                                        u"Dateien erstellt werden?\n\n")) &&
                     shown.front().contains(root + QStringLiteral("/Lib/DB.php\n")),
                 qPrintable(shown.front()));
        QCOMPARE(DialogDriver::Get().Unexpected(), 0);
        const QStringList recorded{QStringLiteral("/Lib/DB.php"), QStringLiteral("/new.php"),
                                   QStringLiteral("/a;b \"c\".php")};
        for (const QString &file : recorded) {
            // The checksum goes into the condition's text because Count binds a single value, the
            // key. Lib/DB.php already has a row from init with the checksum of its old content, so
            // matching the present checksum is what brings the declined case to 0.
            QCOMPARE(Count(QStringLiteral("KDS000CHK WHERE CHKPRG = ? AND CHKSTA = 1 AND "
                                          "CHKCHK = '") +
                               engine->FileChecksum(root + file) + u'\'',
                           Key(root + file)),
                     yes ? 1 : 0);
            QCOMPARE(Count(QStringLiteral("KDS000LOG WHERE LOGPRG = ? AND LOGACT = '4'"),
                           Key(root + file)),
                     yes ? 1 : 0);
        }
        QCOMPARE(Count(QStringLiteral("KDS000LOG")), yes ? 3 : 0);
        QCOMPARE(Count(QStringLiteral("KDS000CHK WHERE CHKSTA = 2")), 0);
        // Recorded files leave the list: of the five rows, the two missing files remain.
        QCOMPARE(Rows().size(), yes ? 2 : 5);
    }

    // A login from the error list shows in the main window at once; the Datei menu logs
    // in and out.
    void theLoginShowsAtOnceAndTheMenuLogsInAndOut()
    {
        // Finds the status bar's label by the word both states share, ignoring case: "Nicht
        // angemeldet" and "Angemeldet: admin bis ". Without such a label the result is empty and
        // the comparisons below fail.
        const auto shownLogin = [this] {
            for (const QLabel *label : frame->statusBar()->findChildren<QLabel *>()) {
                if (label->text().contains(QStringLiteral("angemeldet"), Qt::CaseInsensitive)) {
                    return label->text();
                }
            }
            return QString();
        };
        QCOMPARE(shownLogin(), QStringLiteral("Nicht angemeldet"));
        QVERIFY(!frame->LogOutAction()->isEnabled());
        Open(&list()->Operations());
        Select({QStringLiteral("morvelane_php\\new.php")});
        MessageBox::SetNextAnswer(QMessageBox::Yes);
        DialogDriver::Get().AnswerLogin({true, QStringLiteral("admin"), QStringLiteral("geheim")});
        QTest::mouseClick(dialog->CreateChecksumsButton(), Qt::LeftButton);
        // Checked without waiting for the run to end: the display must follow the login itself,
        // not the finished recording.
        QVERIFY(shownLogin().startsWith(QStringLiteral("Angemeldet: admin bis ")));
        // The empty command starts nothing. The call just waits for the run begun above, so that
        // the dialog is not destroyed in the middle of it.
        QVERIFY(RecordToEnd([] {}));
        dialog.reset();

        frame->LogOutAction()->trigger();
        QCOMPARE(shownLogin(), QStringLiteral("Nicht angemeldet"));
        QVERIFY(!frame->LogOutAction()->isEnabled());
        // Cancelled: nothing said, still logged out.
        DialogDriver::Get().AnswerLogin({false, {}, {}});
        frame->LogInAction()->trigger();
        QCOMPARE(shownLogin(), QStringLiteral("Nicht angemeldet"));
        DialogDriver::Get().AnswerLogin({true, QStringLiteral("admin"), QStringLiteral("geheim")});
        frame->LogInAction()->trigger();
        QVERIFY(shownLogin().startsWith(QStringLiteral("Angemeldet: admin bis ")));
        QCOMPARE(MessageBox::TakeShown().size(), 1); // the recording's question only
        QCOMPARE(DialogDriver::Get().Unexpected(), 0);
    }

    void theQuestionNamesTwentyFilesAtMost()
    {
        // Together with the changed file, new.php and the quoted name from init these make 25
        // files to record. Ctrl+A selects the two missing ones as well, but they do not count.
        for (int i = 0; i < 22; ++i) {
            env->dir.createFile(kScriptFolder + QStringLiteral("more/%1.php").arg(i));
        }
        Open(&list()->Operations());
        QTest::keyClick(dialog->List(), Qt::Key_A, Qt::ControlModifier);
        MessageBox::SetNextAnswer(QMessageBox::No);
        dialog->OnCreateChecksums();
        const QStringList shown = MessageBox::TakeShown();
        QCOMPARE(shown.size(), 1);
        const QStringList lines = shown.front().split(u'\n');
        // question, blank, 20 names, the rest counted, blank, the warning
        QCOMPARE(lines.size(), 25);
        // Index 0 is the question, 1 is blank and 2 to 21 are the names, so the rest, 25 - 20 = 5,
        // stands at index 22.
        QCOMPARE(lines.at(22), QStringLiteral("... und 5 weitere"));
        QVERIFY(lines.at(0).contains(QStringLiteral("dieser 25 Dateien")));
    }

    void actionsNeedALoginHost()
    {
        Open(nullptr);
        QTest::keyClick(dialog->List(), Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(EnabledActions(), QStringList{QStringLiteral("Als CSV speichern...")});
        // The buttons are off, so the slots are called directly: without a CFileOperations they
        // have to return by themselves, with no question and no log row.
        dialog->OnCreateChecksums();
        dialog->OnConfirmDeletion();
        QVERIFY(MessageBox::TakeShown().isEmpty());
        QCOMPARE(Count(QStringLiteral("KDS000LOG")), 0);
    }

    void actionsWaitForTheRunningRecording()
    {
        Open(&list()->Operations());
        QTest::keyClick(dialog->List(), Qt::Key_A, Qt::ControlModifier);
        const QStringList all{QString::fromUtf16(u"Löschung bestätigen"),
                              QString::fromUtf16(u"Prüfsumme erstellen"),
                              QStringLiteral("Als CSV speichern...")};
        QCOMPARE(EnabledActions(), all);
        DialogDriver::Get().AnswerLogin({true, QStringLiteral("admin"), QStringLiteral("geheim")});
        QTest::mouseClick(dialog->ConfirmDeletionButton(), Qt::LeftButton);
        // Its notice cannot have come yet: no event was handled since the start.
        QVERIFY(dialog->IsRunning());
        // Saving as CSV is off during a run too, not just the two actions that write to the
        // database.
        QCOMPARE(EnabledActions(), QStringList());
        dialog->reject(); // the run uses the engine: the dialog stays until it ends
        QVERIFY(dialog->isVisible());
        // A direct call gets past the disabled button; the slot itself has to turn it down, before
        // it asks anything.
        dialog->OnCreateChecksums();
        QVERIFY(MessageBox::TakeShown().isEmpty());
        QVERIFY(QTest::qWaitFor([this] { return !dialog->IsRunning(); }, 30000));
        QCOMPARE(Count(QStringLiteral("KDS000LOG")), 2); // the two deletions only
        // Everything is selected anew after the run. The two missing files have left the list, so
        // confirming a deletion stays off even with all rows selected.
        QTest::keyClick(dialog->List(), Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(EnabledActions(), (QStringList{QString::fromUtf16(u"Prüfsumme erstellen"),
                                                QStringLiteral("Als CSV speichern...")}));
    }

    // The error list's recording while a tree run is under way, both held up by another
    // program's lock until both are running: each run keeps its own rows, every checksum
    // row with its log row.
    void recordingDuringATreeRunKeepsBothRunsRows()
    {
        ShowDirectory(root);
        QVERIFY(QTest::qWaitFor([this] { return StatusesIn(); }));
        // A process of its own, so that the lock belongs to another connection to the same
        // database file. The sqlite3 program must be on the path.
        QProcess shell;
        shell.start(QStringLiteral("sqlite3"),
                    {qEnvironmentVariable("SKRIPTABLAGE_TEST_SQLITE_FILE")});
        QVERIFY(shell.waitForStarted());
        // BEGIN IMMEDIATE takes SQLite's write lock at once while others can still read, so the
        // dialog can be filled in the meantime. The word is selected after the insert, so once it
        // is printed the lock is known to be held.
        shell.write("BEGIN IMMEDIATE;\nINSERT INTO KDS000USR VALUES ('lock', 'x');\n"
                    "SELECT 'locked';\n");
        QVERIFY(QTest::qWaitFor([&] { return shell.readAllStandardOutput().contains("locked"); }));

        MessageBox::SetNextAnswer(QMessageBox::Yes);
        // Queued once for both runs: the dialog's recording further down goes on under the same
        // login.
        DialogDriver::Get().AnswerLogin({true, QStringLiteral("admin"), QStringLiteral("geheim")});
        list()->OnCreateChecksums();        // the whole listed tree, on the worker
        QTRY_VERIFY(!list()->IsCounting()); // its files are counted before the question
        // The run cannot write while the lock is held, which keeps it going until the dialog's run
        // has started as well.
        QVERIFY(list()->IsBusy());
        Open(&list()->Operations());
        Select({QStringLiteral("morvelane_php\\Lib\\DB.php"),
                QStringLiteral("morvelane_php\\new.php")});
        // The first Yes was used up by the tree run's question; the dialog asks one of its own.
        MessageBox::SetNextAnswer(QMessageBox::Yes);
        QTest::mouseClick(dialog->CreateChecksumsButton(), Qt::LeftButton);
        QVERIFY(dialog->IsRunning());

        // The rollback frees the lock and takes back the inserted user row, so both runs can now
        // write and the table is as it was.
        shell.write("ROLLBACK;\n.quit\n");
        shell.closeWriteChannel();
        QVERIFY(shell.waitForFinished());
        QVERIFY(
            QTest::qWaitFor([this] { return !dialog->IsRunning() && !list()->IsBusy(); }, 30000));
        // Guarded and there: ok.php, Lib/DB.php, new.php and the quoted name; two gone.
        const QStringList present{QStringLiteral("/ok.php"), QStringLiteral("/Lib/DB.php"),
                                  QStringLiteral("/new.php"), QStringLiteral("/a;b \"c\".php")};
        // One current row for each file, although Lib/DB.php and new.php were recorded by both
        // runs.
        for (const QString &file : present) {
            QCOMPARE(Count(QStringLiteral("KDS000CHK WHERE CHKPRG = ? AND CHKSTA = 1 AND "
                                          "CHKCHK = '") +
                               engine->FileChecksum(root + file) + u'\'',
                           Key(root + file)),
                     1);
        }
        // A log row from the tree run for each, a second from the dialog for two.
        const QStringList twice{QStringLiteral("/Lib/DB.php"), QStringLiteral("/new.php")};
        for (const QString &file : present) {
            QCOMPARE(Count(QStringLiteral("KDS000LOG WHERE LOGPRG = ? AND LOGACT = '4'"),
                           Key(root + file)),
                     twice.contains(file) ? 2 : 1);
        }
        // Four rows from the tree run and two from the dialog; a lost or doubled log row in either
        // run would change the total.
        QCOMPARE(Count(QStringLiteral("KDS000LOG")), 6);
    }

private:
    // Builds the list as DoModal does and shows the dialog without its own loop.
    void Open(CFileOperations *operations)
    {
        // The switch makes DoModal fill the list and return, so the rows can be read as soon as
        // Open is done. It is static and is turned off again for later dialogs. Null for
        // operations gives a list whose recording actions stay off. The frame is the parent, yet
        // the unique_ptr owns the dialog, so it has to go before the frame does.
        CErrorDialog::SetSkipExec(true);
        dialog = std::make_unique<CErrorDialog>(engine.get(), operations, frame.get());
        dialog->DoModal();
        CErrorDialog::SetSkipExec(false);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    }
    QStringList Rows() const
    {
        // A row becomes name|status, from columns 0 and 1 in the model's order, so comparing the
        // result checks the sorting as well.
        QStringList rows;
        for (int r = 0; r < dialog->Model()->rowCount(); ++r) {
            rows.append(dialog->Model()->index(r, 0).data().toString() + u'|' +
                        dialog->Model()->index(r, 1).data().toString());
        }
        return rows;
    }
    int Row(const QString &name) const
    {
        // Compares the whole shown name, case included. The result -1 is also what tests expect
        // once a file has left the list.
        for (int r = 0; r < dialog->Model()->rowCount(); ++r) {
            if (dialog->Model()->index(r, 0).data().toString() == name) {
                return r;
            }
        }
        return -1;
    }
    // Triggers the context menu's entry of this text; false when it is missing or off.
    bool TriggerMenu(const QString &text)
    {
        // The menu is built anew on each call and so reflects the present state. The text has to
        // match with its ampersand, and the action is triggered while the menu that holds it is
        // still alive.
        const std::unique_ptr<QMenu> menu = dialog->CreateContextMenu();
        for (QAction *action : menu->actions()) {
            if (action->text() == text && action->isEnabled()) {
                action->trigger();
                return true;
            }
        }
        return false;
    }
    void Select(const QStringList &names)
    {
        // The flags below add to the selection, so the old one is cleared first. Rows widens it to
        // all columns, which selectedRows needs to count a row. A name that is not listed gives
        // row -1 and with it an invalid index.
        dialog->List()->clearSelection();
        for (const QString &name : names) {
            dialog->List()->selectionModel()->select(dialog->Model()->index(Row(name), 0),
                                                     QItemSelectionModel::Select |
                                                         QItemSelectionModel::Rows);
        }
    }
    // The enabled buttons, and the context menu's entries agree with them.
    QStringList EnabledActions() const
    {
        // The texts come without their ampersand and in the order of the buttons below, which the
        // expected lists have to follow.
        QStringList enabled;
        for (const QPushButton *button :
             {dialog->ConfirmDeletionButton(), dialog->CreateChecksumsButton(),
              dialog->SaveCsvButton()}) {
            if (button->isEnabled()) {
                enabled.append(QString(button->text()).remove(u'&'));
            }
        }
        const std::unique_ptr<QMenu> menu = dialog->CreateContextMenu();
        for (const QAction *action : menu->actions()) {
            if (action->text() == dialog->ConfirmDeletionButton()->text() ||
                action->text() == dialog->CreateChecksumsButton()->text()) {
                if (action->isEnabled() != enabled.contains(QString(action->text()).remove(u'&'))) {
                    // Returned as the whole result, so that the caller's QCOMPARE fails and prints
                    // the entry that disagrees. Entries are paired with buttons by their full
                    // text, ampersand included; an entry with other wording is passed over.
                    return {QStringLiteral("menu differs: ") + action->text()};
                }
            }
        }
        return enabled;
    }
    template<typename Command>
    bool RecordToEnd(Command command)
    {
        // If the command starts no run, the wait ends at once with true. False means that the run
        // was still going after 30 seconds.
        command();
        return QTest::qWaitFor([this] { return !dialog->IsRunning(); }, 30000);
    }
    QString Key(const QString &file) const { return engine->FileKey(file); }
    long long Count(const QString &tableAndCondition, const QString &key = QString())
    {
        // Callers pass the bare table name and a condition; the schema is added here. The key is
        // bound only when it is not empty, so a condition with a question mark needs a key and one
        // without takes none.
        return env->db.Number(QStringLiteral("SELECT COUNT(*) FROM KDSYSTEM.") + tableAndCondition,
                              key, !key.isEmpty());
    }

    // Declared before the dialog and therefore destroyed after it, since Open hands the dialog
    // this engine's bare pointer.
    std::unique_ptr<CChecksumEngine> engine;
    std::unique_ptr<CErrorDialog> dialog;
};

// Runs the private slots as tests, with init and cleanup around each one and around each row of a
// _data function, so no row sees the changes of another. The moc output is included below because
// the Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_MAIN(TestErrorDialog)
#include "tst_errordialog.moc"
