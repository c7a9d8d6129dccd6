/*
 * Drives the main window and its file list with keys, clicks, menu actions and direct calls, then
 * checks the columns, the message boxes, the files on disk and the database rows. init() lays out
 * a fresh tree before each test; where a test needs its own settings, it writes them before
 * Start() opens the window. Answers for logins, key dialogs and boxes are queued before the
 * command that asks for them, because the command asks while it runs. Shown boxes collect as
 * "title|text" until MessageBox::TakeShown() fetches and clears them, so the place of that call
 * decides which boxes a check covers. Recordings run in the background, so their results are read
 * after a signal, RunToEnd() or a polling check.
 */
#include "DialogDriver.h"
#include "GuiTestSupport.h"
#include "app/CMainFrame.h"
#include "config/Settings.h"
#include "engine/CChecksumEngine.h"
#include "engine/RecordedVersion.h"
#include "signing/SigningKeyFile.h"
#include "ui/CDiffDialog.h"
#include "ui/CErrorDialog.h"
#include "ui/CFileListModel.h"
#include "ui/CHistoryDialog.h"
#include "ui/CKADLogin.h"
#include "ui/CLeftView.h"
#include "ui/CQuarantineDialog.h"
#include "ui/CSkriptablageView.h"
#include "ui/CVersionPanel.h"
#include "ui/MessageBox.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTimer>
#include <QTreeWidget>

#include <memory>

// The file list's commands on a real installation and the SQLite test database.
class TestCommands : public FrameTestBase
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function, and again for each data row, so the three rows
    // of editorGetsOneArgumentPerFile() start from an untouched tree as well.
    void init()
    {
        // The counts in the tests rest on these five files. Four are guarded: index.php, the two
        // PHP files in Lib and Lib/deep/x.js; README.txt is not. A file added here changes the
        // numbers expected below, such as the 3 files under Lib in treeRunInTheBackground().
        OpenTree({"index.php", "README.txt", "Lib/DB.php", "Lib/b b.php", "Lib/deep/x.js"});
    }

    // Qt Test calls this even after a failed check has left the test function early, so what must
    // be undone before the next test belongs here and not at the end of a test.
    void cleanup() { CloseAll(); }

    // Setting the tree's current item is enough to fill the list, without a click. The files shown
    // are those directly in the folder; the ones in Lib stay out.
    void selectingADirectoryListsItsFiles()
    {
        Start();
        CLeftView *tree = frame->LeftView();
        tree->setCurrentItem(tree->RootItem());
        QCOMPARE(Names(), (QStringList{QStringLiteral("index.php"), QStringLiteral("README.txt")}));
        QCOMPARE(frame->windowTitle(), root + QStringLiteral(" - MORVELANE Skriptablage"));
        // A guarded file without a recorded checksum says so, while an unguarded one has an empty
        // status. An empty cell is therefore no error.
        QCOMPARE(Column(CFileListModel::ColStatus),
                 (QStringList{QString::fromUtf16(u"Prüfsumme fehlt"), QString()}));
    }

    // One command has to use up two logins: the wrong password brings its box and a new login
    // dialog, and the right one lets the same command go on to record both files.
    void checksumsForTheSelectionAfterOneLogin()
    {
        Start();
        ShowDirectory(root + QStringLiteral("/Lib"));
        // "b b.php" stands before "DB.php", so the list sorts by name without regard to case; by
        // character code the capital D would come first. The column checks below rely on this
        // order.
        QTest::keyClick(list(), Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(list()->SelectedFiles(), (QStringList{root + QStringLiteral("/Lib/b b.php"),
                                                       root + QStringLiteral("/Lib/DB.php")}));
        DialogDriver::Get().AnswerLogin({true, QStringLiteral("admin"), QStringLiteral("falsch")});
        DialogDriver::Get().AnswerLogin({true, QStringLiteral("admin"), QStringLiteral("geheim")});
        // The command returns while its recording is still running, so it is started through
        // RunToEnd(); read directly after the call, the columns could still show the old state.
        QVERIFY(RunToEnd([this] { list()->OnChecksumSelection(); }));
        QCOMPARE(MessageBox::TakeShown(),
                 QStringList{
                     QStringLiteral("Anmeldung fehlgeschlagen|Benutzer ID oder Passwort falsch")});
        QVERIFY(DialogDriver::Get().PasswordWasHidden()); // typed, never shown
        QCOMPARE(Column(CFileListModel::ColStatus),
                 (QStringList{QStringLiteral("Ok"), QStringLiteral("Ok")}));
        QCOMPARE(Column(CFileListModel::ColRecorder),
                 (QStringList{QStringLiteral("admin"), QStringLiteral("admin")}));
        // Each recorded file leaves one log row with action 4, so two files give 2. The refused
        // login adds none.
        QCOMPARE(env->db.Number(
                     QStringLiteral("SELECT COUNT(*) FROM KDSYSTEM.KDS000LOG WHERE LOGACT = '4'")),
                 2);

        // Within the login window no dialog is shown again.
        list()->selectAll();
        // No login is queued for this second run, so a dialog would have no answer to take.
        // PendingLogins() at 0 also shows that the first run used both of its queued logins.
        QVERIFY(RunToEnd([this] { list()->OnChecksumSelection(); }));
        QCOMPARE(DialogDriver::Get().PendingLogins(), 0);
        QCOMPARE(DialogDriver::Get().Unexpected(), 0);
        QVERIFY(MessageBox::TakeShown().isEmpty());
    }

    // With a trusted key set up: the key is asked for once per login session (again after a
    // passphrase that does not open it), what is recorded is signed and reads "Ok"; a row
    // forged meanwhile reads "modifiziert" with its reason as the tooltip; without a key,
    // where signatures are required, nothing is recorded.
    void recordingInTheWindowIsSigned()
    {
        const QString keyFile = env->dir.filePath(QStringLiteral("admin.pem"));
        const CSigningKey key = CSigningKey::Generate();
        QString problem;
        QVERIFY(SigningKeyFile::Create(keyFile, key, "geheim", problem));
        // One line per key: the public key in hex, a space and the name it belongs to. The name
        // has to be the one used for the login below, "admin".
        const QString trusted = env->dir.createFile(QStringLiteral("trusted-keys"),
                                                    key.PublicKey().Hex().toLatin1() + " admin\n");
        // Writable by the owner alone and readable by the others, set explicitly so that the
        // result does not depend on the umask of the test run.
        QFile::setPermissions(trusted, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                           QFile::ReadOther);
        // Set before Start(), so that the window already opens with the trusted keys and the place
        // for the chain marks.
        env->settings.setUserValue(QStringLiteral("TrustedKeys"), trusted);
        env->settings.setUserValue(QStringLiteral("ChainMarks"),
                                   env->dir.filePath(QStringLiteral("marks/chain-marks")));
        QVERIFY(env->db.CreateSignatureTable().Ok());
        Start();
        ShowDirectory(root + QStringLiteral("/Lib"));
        list()->selectAll();
        DialogDriver::Get().AnswerLogin({true, QStringLiteral("admin"), QStringLiteral("geheim")});
        // Two key answers stand against a single login: the wrong passphrase brings back the key
        // dialog, not the login.
        DialogDriver::Get().AnswerSigningKey({{keyFile, QStringLiteral("falsch")}});
        DialogDriver::Get().AnswerSigningKey({{keyFile, QStringLiteral("geheim")}});
        QVERIFY(RunToEnd([this] { list()->OnChecksumSelection(); }));
        // One entry per key dialog shown: the first opened without a problem text, the second with
        // the reason why the first answer was refused.
        QCOMPARE(DialogDriver::Get().TakeKeyProblems(),
                 (QStringList{QString(), QStringLiteral("%1: Die Passphrase öffnet den Schlüssel "
                                                        "nicht.")
                                             .arg(keyFile)}));
        QCOMPARE(Column(CFileListModel::ColStatus),
                 (QStringList{QStringLiteral("Ok"), QStringLiteral("Ok")}));
        // The wrong passphrase is reported inside the key dialog itself, so no message box may
        // appear for it.
        QVERIFY(MessageBox::TakeShown().isEmpty());

        // Forged: the row follows the file, the signed record does not.
        const QString db = root + QStringLiteral("/Lib/DB.php");
        {
            // The inner block closes the file before its checksum is taken. QFile buffers what is
            // written, and without the close the checksum could be that of a still empty file.
            QFile out(db);
            QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write("<?php system($_GET['c']);\n");
        }
        // This engine merely supplies the new checksum and the row's key. The UPDATE goes straight
        // to the database, past the recording, so the row fits the changed file while no new
        // signature is made.
        CChecksumEngine engine({&env->db, &frame->Installation().Path(), nullptr});
        QCOMPARE(env->db.Exec(QStringLiteral("UPDATE KDSYSTEM.KDS000CHK SET CHKCHK = '") +
                                  engine.FileChecksum(db) + QStringLiteral("' WHERE CHKPRG = ?"),
                              engine.FileKey(db), true),
                 0);
        // Shown once more so that the statuses are read again from the forged row; the list still
        // holds the "Ok" of the recording.
        ShowDirectory(root + QStringLiteral("/Lib"));
        const int row = Names().indexOf(QStringLiteral("DB.php"));
        const QModelIndex status = list()->model()->index(row, CFileListModel::ColStatus);
        QCOMPARE(status.data().toString(), QStringLiteral("modifiziert"));
        QCOMPARE(status.data(Qt::ToolTipRole).toString(),
                 QString::fromUtf16(u"Prüfsumme weicht vom signierten Datensatz ab"));

        // Within the login session the key is not asked for again.
        list()->selectAll();
        // Recording again approves DB.php as it now is and signs it, which is why the forged row
        // reads "Ok" afterwards.
        QVERIFY(RunToEnd([this] { list()->OnChecksumSelection(); }));
        QCOMPARE(DialogDriver::Get().PendingSigningKeys(), 0);
        QCOMPARE(DialogDriver::Get().Unexpected(), 0);
        QCOMPARE(Column(CFileListModel::ColStatus),
                 (QStringList{QStringLiteral("Ok"), QStringLiteral("Ok")}));
    }

    void refusedLoginRecordsNothing()
    {
        Start();
        ShowDirectory(root);
        list()->selectAll();
        // The leading false stands for a cancelled dialog, so name and password can stay empty.
        DialogDriver::Get().AnswerLogin({false, {}, {}});
        // Called without RunToEnd(): a cancelled login starts no recording, so there would be no
        // end to wait for.
        list()->OnChecksumSelection();
        QCOMPARE(MessageBox::TakeShown(), QStringList()); // a cancel is a choice: no box
        QCOMPARE(env->db.Number(QStringLiteral("SELECT COUNT(*) FROM KDSYSTEM.KDS000CHK")), 0);
        QCOMPARE(list()->selectionModel()->selectedRows().size(), 2); // the list was not reloaded
    }

    // The command goes through stages: it counts the files in the background, asks with the
    // numbers found, and after "Ja" and the login records in the background. The first call stops
    // at the question, the second goes through to the end.
    void treeRunInTheBackground()
    {
        Start();
        ShowDirectory(root + QStringLiteral("/Lib"));
        // The question quotes the result of the last check, so the test first waits until that
        // result is known.
        QTRY_VERIFY(list()->ErrorsKnown());
        QSignalSpy done(list(), &CSkriptablageView::ChecksumRunDone);
        // Every change below the folder would be approved: asked first with what differs,
        // "Nein" by default.
        frame->OnCreateChecksums();
        // Counted off the window's thread; meanwhile the command waits and no other starts.
        QVERIFY(list()->IsCounting() && !frame->CreateAllAction()->isEnabled());
        QCOMPARE(frame->StatusText(), QString::fromUtf16(u"Dateien werden gezählt …"));
        QTRY_VERIFY(!list()->IsCounting());
        // The 3 files are Lib/b b.php, Lib/DB.php and Lib/deep/x.js. None has been recorded yet,
        // hence 3 without a checksum and 0 for the rest; index.php lies above the folder and is
        // not counted.
        const QString question =
            QString::fromUtf16(u"Prüfsummen erstellen|Sollen die Prüfsummen aller 3 geschützten "
                               u"Dateien im Ordner \"%1/Lib\" und seinen Unterordnern neu "
                               u"erstellt werden?\n\nLetzte Prüfung: 0 modifiziert, 3 Prüfsumme "
                               u"fehlt, 0 Datei fehlt, 0 Ok\n\nJede Änderung an diesen Dateien "
                               u"gilt danach als genehmigt.")
                .arg(root);
        QCOMPARE(MessageBox::TakeShown(), QStringList{question});
        // With no answer set the box gives its default, "Nein": no run starts, no login is asked
        // for and the status text returns to idle.
        QVERIFY(!list()->IsBusy());
        QCOMPARE(frame->StatusText(), QStringLiteral("Bereit"));

        // The answer has to be set before the command, which asks only after its counting is done.
        // It also has to be set anew for this call, since the question before was answered by
        // default.
        MessageBox::SetNextAnswer(QMessageBox::Yes);
        DialogDriver::Get().AnswerLogin({true, QStringLiteral("admin"), QStringLiteral("geheim")});
        frame->OnCreateChecksums();
        QVERIFY(list()->IsBusy());
        QVERIFY(!frame->CreateAllAction()->isEnabled()); // one run at a time
        // The spy was created before the command started, so the signal cannot be missed; the wait
        // gives up after 30 seconds.
        QVERIFY(done.wait(30000));
        // Two rows although three files were recorded: Lib/deep/x.js is in a subfolder and not in
        // this list. The row count at the end covers it.
        QCOMPARE(Column(CFileListModel::ColStatus),
                 (QStringList{QStringLiteral("Ok"), QStringLiteral("Ok")}));
        QTRY_COMPARE(frame->StatusText(), QStringLiteral("Bereit"));
        QVERIFY(frame->CreateAllAction()->isEnabled());
        // Said afterwards what was done.
        QCOMPARE(MessageBox::TakeShown(),
                 (QStringList{question, QString::fromUtf16(u"Prüfsummen erstellt|3 Prüfsummen "
                                                           u"erstellt, 0 Dateien als fehlend "
                                                           u"markiert")}));
        // The run covers the listed directory and below it, nothing above it.
        QCOMPARE(env->db.Number(QStringLiteral("SELECT COUNT(*) FROM KDSYSTEM.KDS000CHK")), 3);
    }

    // "Ja" to approving a whole tree takes a second act: the box must be ticked first.
    void approvingATreeNeedsTheBoxTicked()
    {
        // Turns off the automatic answers, so that a real message box opens and its buttons can be
        // examined.
        MessageBox::SetAutoAnswer(false);
        // The findings leave the lambda through these flags, because a QVERIFY inside it would
        // return from the lambda and not from the test.
        bool yesWasOff = false;
        bool yesCameOn = false;
        // Has to be queued before the call below, which blocks until the box is closed; the timer
        // then fires in the box's own event loop. Capturing by reference is fine here because the
        // locals live on through that call.
        QTimer::singleShot(0, this, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (box == nullptr) {
                return;
            }
            QAbstractButton *yes = box->button(QMessageBox::Yes);
            yesWasOff = !yes->isEnabled() && box->defaultButton() == box->button(QMessageBox::No);
            box->checkBox()->setChecked(true);
            yesCameOn = yes->isEnabled();
            // Escape is pressed although the box is ticked and "Ja" is enabled: ticking alone
            // approves nothing, and the answer is still No.
            QTest::keyClick(box, Qt::Key_Escape);
        });
        QCOMPARE(MessageBox::AskDeliberately(nullptr, QStringLiteral("Frage"), QStringLiteral("?"),
                                             QStringLiteral("geprüft")),
                 QMessageBox::No);
        QVERIFY(yesWasOff);
        QVERIFY(yesCameOn);
    }

    // A name with a backslash would share its key with another file: refused by both
    // kinds of recording, and said so.
    void refusedNamesAreNamed()
    {
        // The backslash is part of the file's name here, not a separator. Keys are written with
        // backslashes, so this file in the root would get the key of DB.php in the folder Lib, and
        // recording one would speak for the other.
        const QString planted = env->dir.createNativeFile(
            "htdocs/MORVELANE/morvelane_php/Lib\\DB.php", "<?php planted();");
        const QString message =
            QString::fromUtf16(
                u"Prüfsummen nicht erstellt|Nicht erfasst:\n%1 (der Name enthält ein "
                u"\"\\\" und hat keinen eigenen Schlüssel)")
                .arg(planted);
        Start();
        ShowDirectory(root);
        SelectNames({QStringLiteral("Lib\\DB.php")});
        DialogDriver::Get().AnswerLogin({true, QStringLiteral("admin"), QStringLiteral("geheim")});
        QVERIFY(RunToEnd([this] { list()->OnChecksumSelection(); }));
        QCOMPARE(MessageBox::TakeShown(), QStringList{message});
        MessageBox::SetNextAnswer(QMessageBox::Yes);
        // No login is queued for the tree run, since the one given for the selection still holds.
        QVERIFY(RunToEnd([this] { list()->OnCreateChecksums(); }));
        const QStringList shown = MessageBox::TakeShown();
        QCOMPARE(shown.size(), 2); // the question, then what was done and what failed
        // The tree run's box has its own title and summary, so just the part after the first line
        // break is compared: the full path and the reason in brackets.
        QVERIFY2(shown.last().endsWith(message.mid(message.indexOf(u'\n') + 1)),
                 qPrintable(shown.last()));
        QVERIFY(shown.last().contains(QStringLiteral("1 Datei fehlgeschlagen")));
        // The rows are index.php, Lib\DB.php and README.txt. The refused file does not stop the
        // run: index.php is recorded, the planted one still lacks its checksum, and README.txt has
        // no status.
        QCOMPARE(
            Column(CFileListModel::ColStatus),
            (QStringList{QStringLiteral("Ok"), QString::fromUtf16(u"Prüfsumme fehlt"), QString()}));
    }

    // Names, sizes and times at once; the statuses follow from the background.
    void namesAtOnceStatusesAfter()
    {
        Start();
        ShowDirectory(root); // no event-loop turn from here on until StatusesIn
        QCOMPARE(list()->model()->rowCount(), 2);
        // Reads straight from the model and runs no event loop, so the placeholder can still be
        // seen before the background delivers the real status.
        const auto status = [this](int row) {
            return list()->model()->index(row, CFileListModel::ColStatus).data().toString();
        };
        QCOMPARE(status(0), QString::fromUtf16(u"wird geprüft …"));
        QCOMPARE(status(1), QString()); // README.txt is not guarded
        QVERIFY(list()->IsFilling());
        QVERIFY(StatusesIn());
        QCOMPARE(status(0), QString::fromUtf16(u"Prüfsumme fehlt"));
        // README.txt counts among the 2 files but adds no status to the summary, as it is not
        // guarded.
        QTRY_COMPARE(frame->CountsText(), QString::fromUtf16(u"2 Dateien: 1 Prüfsumme fehlt"));
    }

    // While a recording runs, what is typed or clicked into the list is dropped, not kept
    // for later; closing the window waits for the run.
    void theListWaitsForARun()
    {
        // The number comes back in the checks below, as 300 selected rows and 300 log rows; change
        // them together.
        for (int i = 0; i < 300; ++i) {
            env->dir.createFile(
                QStringLiteral("htdocs/MORVELANE/morvelane_php/many/f%1.php").arg(i), "<?php\n");
        }
        Start();
        ShowDirectory(root + QStringLiteral("/many"));
        QVERIFY(StatusesIn());
        list()->selectAll();
        DialogDriver::Get().AnswerLogin({true, QStringLiteral("admin"), QStringLiteral("geheim")});
        QSignalSpy done(list(), &CSkriptablageView::ChecksumRunDone);
        // Started without RunToEnd(), because the test has to act in the middle of the run.
        list()->OnChecksumSelection();
        QVERIFY(list()->IsBusy()); // until the notice is handled, whatever the worker does
        QCOMPARE(frame->StatusText(), QString::fromUtf16(u"Prüfsummen werden erstellt …"));
        // Any of these would leave a trace if it were kept for later: Delete would bring a
        // question, the click would cut the selection of 300 down to one row, and a second
        // recording would write more log rows.
        QTest::keyClick(list(), Qt::Key_Delete);
        QTest::keyClick(list(), Qt::Key_R, Qt::ControlModifier);
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {},
                          list()->visualRect(list()->model()->index(3, 0)).center());
        list()->OnDeleteFiles();
        list()->OnChecksumSelection();
        // close() returns false because the window declines for now. It remembers the wish, says
        // so in the status text and carries it out once the run is over.
        QVERIFY(!frame->close()); // the window stays until the run is done
        QVERIFY(frame->isVisible());
        QVERIFY(frame->StatusText().startsWith(QStringLiteral("Das Programm wird beendet")));

        QVERIFY(done.wait(30000));
        QTRY_VERIFY(!frame->isVisible()); // and then closes by itself
        QCOMPARE(done.size(), 1);
        QCOMPARE(list()->selectionModel()->selectedRows().size(), 300); // kept across the reload
        QCOMPARE(MessageBox::TakeShown(), QStringList()); // no delete question, then or later
        // Counts the log rows of every action, so a second recording that got through would show
        // as 600 instead of 300.
        QCOMPARE(env->db.Number(QStringLiteral("SELECT COUNT(*) FROM KDSYSTEM.KDS000LOG")), 300);
        QVERIFY(QFile::exists(root + QStringLiteral("/many/f3.php")));
        QVERIFY(frame->LoginText().startsWith(QStringLiteral("Angemeldet: admin bis ")));
    }

    // Checks the menu in four situations: nothing selected with text and then with files on the
    // clipboard, an unguarded file, and a mixed selection.
    void contextMenuGraying()
    {
        // Points to a path where the test puts no file, so that "Bearbeiten" is greyed no matter
        // which editors the machine has.
        env->settings.setUserValue(QStringLiteral("Editor"),
                                   env->dir.filePath(QStringLiteral("no-editor")));
        Start();
        ShowDirectory(root);
        QVERIFY(!list()->HasEditor());

        list()->clearSelection();
        QGuiApplication::clipboard()->setText(QStringLiteral("only text"));
        const QStringList folderItems{QStringLiteral("Verlauf...:1"),
                                      QStringLiteral("Ordner im Dateimanager öffnen:1")};
        QCOMPARE(MenuItems(),
                 QStringList({QStringLiteral("Aktualisieren:1"), QStringLiteral("Einfügen:0")}) +
                     folderItems);
        // The clipboard takes ownership of this object in setMimeData(), so it must not be deleted
        // here.
        auto *files = new QMimeData;
        files->setUrls({QUrl::fromLocalFile(root + QStringLiteral("/index.php"))});
        QGuiApplication::clipboard()->setMimeData(files);
        QCOMPARE(MenuItems(),
                 QStringList({QStringLiteral("Aktualisieren:1"), QStringLiteral("Einfügen:1")}) +
                     folderItems);

        // README.txt is not guarded and nothing was recorded for it, so there is no checksum to
        // create, no difference to show and no version to restore. Copying, the history and
        // deleting remain possible.
        SelectNames({QStringLiteral("README.txt")});
        QCOMPARE(
            MenuItems(),
            (QStringList{QStringLiteral("Prüfsumme erstellen:0"), QStringLiteral("Bearbeiten:0"),
                         QStringLiteral("Kopieren:1"), QStringLiteral("Verlauf...:1"),
                         QStringLiteral("Änderungen anzeigen:0"),
                         QStringLiteral("Aufgezeichnete Fassung wiederherstellen:0"),
                         QStringLiteral("Löschen:1"), QStringLiteral("In Quarantäne verschieben:0"),
                         QStringLiteral("Ordner im Dateimanager öffnen:1")}));
        // One guarded file in the selection is enough to enable the command; the unguarded one
        // beside it does not block it.
        SelectNames({QStringLiteral("README.txt"), QStringLiteral("index.php")});
        QCOMPARE(MenuItems().first(), QStringLiteral("Prüfsumme erstellen:1"));
    }

    // A changed file gets its recorded version back and a planted one goes into the
    // quarantine: each after a question whose default is "Nein", and the login.
    void restoreAndQuarantineAfterAQuestionAndTheLogin()
    {
        Start();
        const QString db = root + QStringLiteral("/Lib/DB.php");
        const QString planted = root + QStringLiteral("/Lib/b b.php");
        // Recorded while the file still holds "<?php\n". That is the version the restore has to
        // bring back; the change below comes afterwards, so the recorded row no longer fits the
        // file.
        QVERIFY(CChecksumEngine(frame->Installation().Context())
                    .CreateChecksums(QStringLiteral("admin"), {db}, LOG_CHECKSUM_CREATED));
        env->dir.createFile(QStringLiteral("htdocs/MORVELANE/morvelane_php/Lib/DB.php"),
                            "<?php system($_GET['c']);\n");
        ShowDirectory(root + QStringLiteral("/Lib"));
        QVERIFY(StatusesIn());
        // A file that cannot be opened gives "(gone)", so a missing file fails a comparison
        // differently from an empty one.
        const auto contents = [](const QString &file) {
            QFile in(file);
            return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray("(gone)");
        };
        // The action numbers used below are 2 for a file put back and 3 for one moved to the
        // quarantine. Going back out of the quarantine counts as 2 too, which is why that count
        // ends at 2.
        const auto logRows = [this](int action) {
            return env->db.Number(
                QStringLiteral("SELECT COUNT(*) FROM KDSYSTEM.KDS000LOG WHERE LOGACT = '%1'")
                    .arg(action));
        };

        SelectNames({QStringLiteral("DB.php")});
        // First round with "Nein": the login is used up before the question comes, and the file
        // stays changed. The login still holds afterwards, so the second round queues none.
        MessageBox::SetNextAnswer(QMessageBox::No);
        DialogDriver::Get().AnswerLogin({true, QStringLiteral("admin"), QStringLiteral("geheim")});
        list()->OnRestoreVersion();
        QCOMPARE(DialogDriver::Get().PendingLogins(), 0); // the login came first
        const QStringList asked = MessageBox::TakeShown();
        QCOMPARE(asked.size(), 1);
        QVERIFY2(asked[0].contains(QStringLiteral("Lib/DB.php (aufgezeichnet von admin am ")),
                 qPrintable(asked[0]));
        QCOMPARE(contents(db), QByteArray("<?php system($_GET['c']);\n"));

        MessageBox::SetNextAnswer(QMessageBox::Yes);
        list()->OnRestoreVersion();
        QCOMPARE(contents(db), QByteArray("<?php\n"));
        QCOMPARE(logRows(2), 1);
        QVERIFY(MessageBox::TakeShown().size() == 1); // the question only

        SelectNames({QStringLiteral("b b.php")});
        MessageBox::SetNextAnswer(QMessageBox::Yes);
        list()->OnQuarantine(); // within the login's window: no second login
        QVERIFY(!QFileInfo::exists(planted));
        QCOMPARE(logRows(3), 1);
        QCOMPARE(DialogDriver::Get().PendingLogins(), 0);
        QTRY_COMPARE(Names(), QStringList{QStringLiteral("DB.php")});
        QTRY_COMPARE(Column(CFileListModel::ColStatus), QStringList{QStringLiteral("Ok")});

        // From the quarantine it goes back where it lay, as it was, without a checksum.
        frame->QuarantineAction()->trigger();
        // The action returns with the dialog still open, and the dialog is found as a child of the
        // main window. The test deletes it itself at the end.
        auto *quarantine = frame->findChild<CQuarantineDialog *>();
        QVERIFY(quarantine != nullptr);
        QCOMPARE(quarantine->List()->topLevelItemCount(), 1);
        QVERIFY(quarantine->List()->topLevelItem(0)->text(0).endsWith(QStringLiteral("b b.php")));
        QCOMPARE(quarantine->List()->topLevelItem(0)->text(2), QStringLiteral("admin"));
        quarantine->List()->setCurrentItem(quarantine->List()->topLevelItem(0));
        // Clears the question left over from moving the file into the quarantine, so that the
        // count after the restore covers that step alone.
        MessageBox::TakeShown();
        MessageBox::SetNextAnswer(QMessageBox::Yes);
        QVERIFY(quarantine->RestoreChosen());
        QCOMPARE(MessageBox::TakeShown().size(), 1); // the question only
        QCOMPARE(contents(planted), QByteArray("<?php\n"));
        QCOMPARE(quarantine->List()->topLevelItemCount(), 0);
        QCOMPARE(logRows(2), 2);
        QTRY_COMPARE(Names(), (QStringList{QStringLiteral("b b.php"), QStringLiteral("DB.php")}));
        delete quarantine;
    }

    // Each recording keeps a version: the history lists them newest first, opens one as
    // text and compares two, or one with the file now.
    void theHistoryOpensAndComparesKeptVersions()
    {
        // Three contents are in play: "<?php\n" and the one with $second are recorded, the one
        // with $third exists only in the file. That gives two kept versions and a file that
        // differs from both.
        Start();
        const QString db = root + QStringLiteral("/Lib/DB.php");
        const QString relative = QStringLiteral("htdocs/MORVELANE/morvelane_php/Lib/DB.php");
        CChecksumEngine engine(frame->Installation().Context());
        QVERIFY(engine.CreateChecksums(QStringLiteral("admin"), {db}, LOG_CHECKSUM_CREATED));
        env->dir.createFile(relative, "<?php\n$second = 2;\n");
        QVERIFY(engine.CreateChecksums(QStringLiteral("admin"), {db}, LOG_CHECKSUM_CREATED));
        env->dir.createFile(relative, "<?php\n$third = 3;\n");
        // Lets Show() return at once instead of waiting for the dialog to be closed, and is
        // switched back right after the call because the setting is shared by the class, not bound
        // to one dialog.
        CHistoryDialog::SetSkipExec(true);
        CHistoryDialog::Show(frame.get(), frame->Installation().Context(), {db});
        CHistoryDialog::SetSkipExec(false);
        auto *history = frame->findChild<CHistoryDialog *>();
        QVERIFY(history != nullptr);
        QTreeWidget *versions = history->Versions()->List();
        QCOMPARE(versions->topLevelItemCount(), 2);
        QCOMPARE(versions->topLevelItem(0)->text(3), QStringLiteral("aufgezeichnet"));
        QCOMPARE(versions->topLevelItem(1)->text(3), QStringLiteral("früher"));

        versions->setCurrentItem(versions->topLevelItem(1));
        QVERIFY(history->Versions()->OpenChosen());
        auto *text = history->findChild<QPlainTextEdit *>();
        QVERIFY(text != nullptr);
        QCOMPARE(text->toPlainText(), QStringLiteral("<?php\n"));
        // The text edit sits in a window of its own, so the whole window is deleted and not just
        // the edit.
        delete text->window();

        // The older version is still selected from before, so this makes two selected rows. The
        // comparison runs from older to newer whatever the order of selecting: $second shows as
        // added.
        versions->topLevelItem(0)->setSelected(true);
        QVERIFY(history->Versions()->CompareChosen());
        auto *diff = history->findChild<CDiffDialog *>();
        QVERIFY2(diff->ShownText().contains(QStringLiteral("+\n$second = 2;")),
                 qPrintable(diff->ShownText()));
        // Deleted before the next comparison, because findChild() could otherwise return this old
        // dialog instead of the new one.
        delete diff;
        // Making a row current selects it alone, and a single selected version is compared with
        // the file on disk. $second is then the removed line and $third the added one. The minus
        // sign expected is the typographic one, not the hyphen.
        versions->setCurrentItem(versions->topLevelItem(0)); // the recorded one against now
        QVERIFY(history->Versions()->CompareChosen());
        diff = history->findChild<CDiffDialog *>();
        QVERIFY2(diff->ShownText().contains(QStringLiteral("−\n$second = 2;")) &&
                     diff->ShownText().contains(QStringLiteral("+\n$third = 3;")),
                 qPrintable(diff->ShownText()));
        delete history;

        // The history of its folder: each row's file has its versions too.
        CHistoryDialog::SetSkipExec(true);
        CHistoryDialog::Show(frame.get(), frame->Installation().Context(),
                             {root + QStringLiteral("/Lib")});
        CHistoryDialog::SetSkipExec(false);
        history = frame->findChild<CHistoryDialog *>();
        QVERIFY(history != nullptr);
        // A folder's history is loaded in the background, so both the end of loading and the rows
        // are waited for. The 2 rows are the two recordings of DB.php.
        QTRY_VERIFY(!history->IsLoading() && history->Model()->rowCount() == 2);
        // Choosing a row fills the version panel for that row's file, so it lists both versions of
        // DB.php and not just the one belonging to the row.
        history->View()->setCurrentIndex(history->Model()->index(1, 0));
        QCOMPARE(history->Versions()->List()->topLevelItemCount(), 2);
        QVERIFY(history->Versions()->StatusText().contains(QStringLiteral("Lib\\DB.php")));
        delete history;
    }

    // Rows recorded before the store existed: "Fassungen übernehmen" keeps what is "Ok" and
    // says what it did; the changed file gets no version.
    void adoptingVersionsKeepsWhatIsOk()
    {
        Start();
        const QString db = root + QStringLiteral("/Lib/DB.php");
        const QString index = root + QStringLiteral("/index.php");
        QVERIFY(CChecksumEngine(frame->Installation().Context())
                    .CreateChecksums(QStringLiteral("admin"), {db, index}, LOG_CHECKSUM_CREATED));
        // Deleting the store leaves the database rows without kept versions, the state this
        // command is meant for.
        TestDir::removeTree(env->install + QStringLiteral("/skriptablage-versions"));
        env->dir.createFile(QStringLiteral("htdocs/MORVELANE/morvelane_php/index.php"),
                            "<?php planted();\n");
        MessageBox::TakeShown();
        frame->AdoptAction()->trigger();
        // The run is over when the action is enabled again; the box is read only after that.
        QTRY_VERIFY(frame->AdoptAction()->isEnabled());
        const QStringList shown = MessageBox::TakeShown();
        QCOMPARE(shown.size(), 1);
        QVERIFY2(shown[0].startsWith(QStringLiteral("Fassungen übernommen|")),
                 qPrintable(shown[0]));
        // The 1 is DB.php, unchanged since its recording. The 3 are index.php, changed afterwards,
        // and Lib/b b.php and Lib/deep/x.js, which have no checksum. README.txt is not counted.
        QVERIFY2(shown[0].contains(QStringLiteral(": 1 mit aufgezeichneter Fassung im Speicher, 3 "
                                                  "nicht „Ok“")),
                 qPrintable(shown[0]));
        CChecksumEngine engine(frame->Installation().Context());
        QCOMPARE(CompareWithRecorded(engine, db).outcome, RecordedComparison::Outcome::Compared);
        QCOMPARE(CompareWithRecorded(engine, index).outcome,
                 RecordedComparison::Outcome::NoVersion);
    }

    // Qt Test pairs this with the test of the same name without "_data" and runs that once per
    // row; "how" picks the branch there.
    void editorGetsOneArgumentPerFile_data()
    {
        QTest::addColumn<int>("how");
        QTest::newRow("Bearbeiten") << 0;
        QTest::newRow("Enter") << 1;
        QTest::newRow("double-click") << 2;
    }

    // "Bearbeiten", Enter and a double-click open the files in the editor, one argument
    // per file, never through a shell.
    void editorGetsOneArgumentPerFile()
    {
        QFETCH(int, how);
        const QString out = env->dir.filePath(QStringLiteral("editor-args"));
        const QString editor = env->dir.createFile(
            QStringLiteral("editor.sh"),
            QByteArray("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > ") +
                QFile::encodeName(out) + '\n');
        // A newly created file is not executable, and without this bit the script could not be
        // started as an editor.
        QFile::setPermissions(editor, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env->settings.setUserValue(QStringLiteral("Editor"), editor);
        Start();
        ShowDirectory(root + QStringLiteral("/Lib"));
        QVERIFY(list()->HasEditor());
        QVERIFY(list()->EditorText().contains(editor));
        QStringList expected{root + QStringLiteral("/Lib/b b.php"),
                             root + QStringLiteral("/Lib/DB.php")};
        if (how == 0) {
            list()->selectAll();
            list()->OnEditFiles();
        } else if (how == 1) {
            list()->selectAll();
            QTest::keyClick(list(), Qt::Key_Return);
        } else {
            // Row 1 is DB.php. The double-click opens that file alone, so the expected list is cut
            // down to its last entry.
            const QRect row = list()->visualRect(list()->model()->index(1, 0));
            QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, row.center());
            QTest::mouseDClick(list()->viewport(), Qt::LeftButton, {}, row.center());
            expected = {expected.last()};
        }
        // The editor is a separate process, so its output is waited for. Existence alone is not
        // enough: the shell creates the file empty before the loop writes the first line.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(out) && QFileInfo(out).size() > 0, 10000);
        QFile file(out);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Every path ends with a line break, which leaves an empty part after the last one;
        // SkipEmptyParts drops it.
        QCOMPARE(QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts), expected);
    }

    // Without an editor "Bearbeiten" is greyed and says why; Enter says it too.
    void noEditorSaysWhy()
    {
        env->settings.setUserValue(QStringLiteral("Editor"), QStringLiteral("/nicht/da"));
        Start();
        ShowDirectory(root + QStringLiteral("/Lib"));
        QVERIFY(!list()->HasEditor());
        list()->selectAll();
        const std::unique_ptr<QMenu> menu = list()->CreateContextMenu();
        for (const QAction *action : menu->actions()) {
            if (action->text() == QStringLiteral("&Bearbeiten")) {
                QVERIFY(!action->isEnabled());
                QVERIFY(action->toolTip().contains(QStringLiteral("/nicht/da")));
            }
        }
        // The greyed menu entry does not silence the key: Enter still reaches the command, which
        // answers with a box giving the reason.
        QTest::keyClick(list(), Qt::Key_Return);
        const QStringList shown = MessageBox::TakeShown();
        QCOMPARE(shown.size(), 1);
        QVERIFY(shown.first().startsWith(QStringLiteral("Bearbeiten fehlgeschlagen|Kein Editor")));
    }

    void sortingAndShortcuts()
    {
        Start();
        ShowDirectory(root);
        QHeaderView *header = list()->header();
        // Clicks 5 pixels inside the left edge of the status heading. Sorted by status, the empty
        // one of README.txt comes before that of index.php.
        QTest::mouseClick(
            header->viewport(), Qt::LeftButton, {},
            QPoint(header->sectionViewportPosition(CFileListModel::ColStatus) + 5, 5));
        QCOMPARE(Names(), (QStringList{QStringLiteral("README.txt"), QStringLiteral("index.php")}));
        // The second click on the heading keeps README.txt in front; the order is the same as
        // after the first.
        QTest::mouseClick(
            header->viewport(), Qt::LeftButton, {},
            QPoint(header->sectionViewportPosition(CFileListModel::ColStatus) + 5, 5));
        QCOMPARE(Names(), (QStringList{QStringLiteral("README.txt"), QStringLiteral("index.php")}));
        list()->selectAll();
        QTest::keyClick(list(), Qt::Key_R,
                        Qt::ControlModifier); // read again: sorted by name, the selection kept
        QCOMPARE(Names(), (QStringList{QStringLiteral("index.php"), QStringLiteral("README.txt")}));
        QCOMPARE(list()->selectionModel()->selectedRows().size(), 2);
    }

    // Works without the main window: a path, an engine and the dialog are put together by hand on
    // the same test database.
    void errorDialogListsEveryKindOfError()
    {
        CKADPath path;
        path.SetPath(env->install);
        env->db.SetPathResolver(&path);
        CChecksumEngine engine({&env->db, &path, nullptr});
        // Records the four guarded files first, then the three changes below make one case each:
        // DB.php differs from its row, new.php has no row, and index.php has a row but no file.
        // Lib/b b.php and Lib/deep/x.js stay as recorded and must not be listed.
        QVERIFY(engine.CreateChecksumsForTree(QStringLiteral("admin"), root));
        env->dir.createFile(QStringLiteral("htdocs/MORVELANE/morvelane_php/Lib/DB.php"), "changed");
        env->dir.createFile(QStringLiteral("htdocs/MORVELANE/morvelane_php/new.php"));
        QFile::remove(root + QStringLiteral("/index.php"));

        // DoModal() then fills the dialog but does not wait for it to be closed, so the rows can
        // be read from its model.
        CErrorDialog::SetSkipExec(true);
        CErrorDialog dialog(&engine);
        dialog.DoModal();
        CErrorDialog::SetSkipExec(false);
        QStringList rows;
        for (int r = 0; r < dialog.Model()->rowCount(); ++r) {
            rows.append(dialog.Model()->index(r, 0).data().toString() + u'|' +
                        dialog.Model()->index(r, 1).data().toString());
        }
        // Sorted by path without regard to case, so Lib stands between index.php and new.php.
        QCOMPARE(rows,
                 (QStringList{QStringLiteral("morvelane_php\\index.php|Datei fehlt"),
                              QStringLiteral("morvelane_php\\Lib\\DB.php|modifiziert"),
                              QString::fromUtf16(u"morvelane_php\\new.php|Prüfsumme fehlt")}));
        // Shown for real this time, because the column widths can be relied on only once the
        // window is on screen. The two columns must fill the view exactly, with at least 96 pixels
        // for the kind of error.
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QHeaderView *header = dialog.List()->header();
        QVERIFY(header->sectionSize(1) >= 96);
        QCOMPARE(header->sectionSize(0) + header->sectionSize(1),
                 dialog.List()->viewport()->width());
        QTest::keyClick(dialog.List(), Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(dialog.List()->selectionModel()->selectedRows().size(), 3);
        QVERIFY(MessageBox::TakeShown().isEmpty());
    }

private:
    // "text:enabled", the text without its mnemonic mark.
    QStringList MenuItems()
    {
        // The menu is built but never popped up, and it belongs to the caller; the unique_ptr
        // deletes it together with its actions when the function returns.
        const std::unique_ptr<QMenu> menu = list()->CreateContextMenu();
        QStringList items;
        for (QAction *action : menu->actions()) {
            if (!action->isSeparator()) {
                // remove() changes the string in place, so it works on a copy of the action's
                // text. An enabled "&Bearbeiten" becomes "Bearbeiten:1", a greyed one
                // "Bearbeiten:0".
                items.append(QString(action->text()).remove(u'&') + u':' +
                             QString::number(action->isEnabled() ? 1 : 0));
            }
        }
        return items;
    }
};

// Supplies main() with an application object and runs the private slots as tests. The class with
// Q_OBJECT is defined in a .cpp file, so its moc output has to be included after it.
QTEST_MAIN(TestCommands)
#include "tst_commands.moc"
