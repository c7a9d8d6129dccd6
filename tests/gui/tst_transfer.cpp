/*
 * Copies files into the list by synthetic drag events or the clipboard, deletes them by the list's
 * command, and compares the outcome on disk, in the rows, in the checksum table KDS000CHK and in
 * the log KDS000LOG. A transfer case usually creates its files, starts the window, lists a folder
 * and queues the login and box answers before it triggers the transfer, since the dialogs take
 * them while it runs. It then waits for FilesTransferred, whose argument tells success, before it
 * looks at any result. A second engine on the same database, owned by the test, supplies the file
 * keys and checksums to compare with.
 */
#include "DialogDriver.h"
#include "GuiTestSupport.h"
#include "app/CMainFrame.h"
#include "config/CKADPath.h"
#include "config/NativeFs.h"
#include "config/PathForms.h"
#include "engine/CChecksumEngine.h"
#include "engine/RecordedVersion.h"
#include "ui/CFileListModel.h"
#include "ui/CKADLogin.h"
#include "ui/CLeftView.h"
#include "ui/CSkriptablageView.h"
#include "ui/MessageBox.h"

#include <QClipboard>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QSignalSpy>

#include <memory>

namespace {

// The user name has to agree with the 'admin' written into the CHKERF and LOGIDE conditions of the
// queries below.
const DialogDriver::Login kLogin{true, QStringLiteral("admin"), QStringLiteral("geheim")};
const DialogDriver::Login kCancel{false, {}, {}};

// A file that cannot be opened yields a marker instead of an empty array, so that it differs from
// a file that exists and is empty.
QByteArray Contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QString Quoted(const QString &text)
{
    return u'"' + text + u'"';
}

} // namespace

// Copying files into the list (drop, paste) and deleting them, on a real installation
// and the SQLite test database.
class TestTransfer : public FrameTestBase
{
    Q_OBJECT

private slots:
    // Prepares the tree but leaves the window to each case, which can then add files before Start.
    // README.txt is a file the product does not guard, Lib/DB.php one it does, with no checksum
    // recorded yet.
    void init()
    {
        OpenTree({"index.php"});
        if (QTest::currentTestFailed() || !env) {
            return;
        }
        lib = root + QStringLiteral("/Lib");
        env->dir.createFile(kScriptFolder + QStringLiteral("README.txt"), "read\n");
        env->dir.createFile(kScriptFolder + QStringLiteral("Lib/DB.php"), "old\n");
        // The path object comes first, because the engine is handed a plain pointer to it and to
        // the database.
        path = std::make_unique<CKADPath>();
        path->SetPath(env->install);
        engine = std::make_unique<CChecksumEngine>(CEngineContext{&env->db, path.get(), nullptr});
    }

    // The engine holds plain pointers to path and to env->db, so it is destroyed before them.
    // Resetting an empty pointer does nothing, which keeps this usable after an init that returned
    // early.
    void cleanup()
    {
        frame.reset(); // before the engine its tests compare with
        engine.reset();
        path.reset();
        CloseAll();
    }

    // The url column holds either a file name below "incoming" or a complete address. The body
    // tells them apart by the colon.
    void dragAcceptsLocalFilesForCopying_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("actions");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<bool>("accepted");
        const int copyOrMove = Qt::CopyAction | Qt::MoveAction;
        QTest::newRow("local file") << QStringLiteral("top.php") << copyOrMove << true << true;
        QTest::newRow("move only")
            << QStringLiteral("top.php") << int(Qt::MoveAction) << true << false;
        QTest::newRow("web address")
            << QStringLiteral("https://example.org/top.php") << copyOrMove << true << false;
        QTest::newRow("nothing listed")
            << QStringLiteral("top.php") << copyOrMove << false << false;
    }

    void dragAcceptsLocalFilesForCopying()
    {
        QFETCH(QString, url);
        QFETCH(int, actions);
        QFETCH(bool, listed);
        QFETCH(bool, accepted);
        Start();
        // An empty path leaves the list without a folder, and so without a target for a drop.
        ShowDirectory(listed ? lib : QString());
        QMimeData mime;
        mime.setUrls({url.contains(u':') ? QUrl(url) : QUrl::fromLocalFile(In(url, "<?php\n"))});
        // Shift asks the other program for a move.
        QDragEnterEvent enter(QPoint(5, 5), Qt::DropActions(actions), &mime, Qt::LeftButton,
                              Qt::ShiftModifier);
        // Item views receive drag events through their viewport, not through the view itself.
        // sendEvent returns after the event was handled, so the answer can be read right away.
        QCoreApplication::sendEvent(list()->viewport(), &enter);
        QCOMPARE(enter.isAccepted(), accepted);
        if (accepted) {
            // Never a move: the other program would remove its files afterwards.
            QCOMPARE(enter.dropAction(), Qt::CopyAction);
        }
    }

    // The names in "copied" are relative both to the sources and to the listed folder, and the
    // body looks up each one in both places. In rows with a login the first name has to be a
    // guarded file, since its checksum and stored version are examined. "recorded" counts guarded
    // files: the first row copies five files but records three, as notes.txt and the file below
    // log are not guarded. Its list still shows DB.php alone, because folders get no row.
    void copyIntoTheList_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QStringList>("sources");
        QTest::addColumn<bool>("guarded");
        QTest::addColumn<QStringList>("copied");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<int>("recorded");
        const QString ok = QStringLiteral("Ok");
        const QString none = QStringLiteral("Prüfsumme fehlt");
        QTest::newRow("drop a folder with subfolders")
            << QStringLiteral("drop") << QStringList{QStringLiteral("pkg")} << true
            << QStringList{QStringLiteral("pkg/a.php"), QStringLiteral("pkg/notes.txt"),
                           QStringLiteral("pkg/log/l.php"), QStringLiteral("pkg/sub/b.inc"),
                           QStringLiteral("pkg/sub/deep/c.js")}
            << QStringList{QStringLiteral("DB.php|") + none} << 3;
        // None of these files is guarded, so no login is queued and any login dialog would count
        // as unexpected. Their status stays empty, which is why the expected row ends with the
        // bar.
        QTest::newRow("drop unguarded files")
            << QStringLiteral("drop")
            << QStringList{QStringLiteral("readme.txt"), QStringLiteral("log")} << false
            << QStringList{QStringLiteral("readme.txt"), QStringLiteral("log/x.php")}
            << QStringList{QStringLiteral("DB.php|") + none, QStringLiteral("readme.txt|")} << 0;
        QTest::newRow("paste files")
            << QStringLiteral("paste")
            << QStringList{QStringLiteral("top.php"), QStringLiteral("readme.txt")} << true
            << QStringList{QStringLiteral("top.php"), QStringLiteral("readme.txt")}
            << QStringList{QStringLiteral("DB.php|") + none, QStringLiteral("readme.txt|"),
                           QStringLiteral("top.php|") + ok}
            << 1;
        // A cut normally asks for a move. Both cut rows expect a plain copy, with the source file
        // still in place afterwards.
        QTest::newRow("paste after a cut")
            << QStringLiteral("cut") << QStringList{QStringLiteral("top.php")} << true
            << QStringList{QStringLiteral("top.php")}
            << QStringList{QStringLiteral("DB.php|") + none, QStringLiteral("top.php|") + ok} << 1;
        QTest::newRow("paste a cut from a list without URLs")
            << QStringLiteral("cut-list") << QStringList{QStringLiteral("top.php")} << true
            << QStringList{QStringLiteral("top.php")}
            << QStringList{QStringLiteral("DB.php|") + none, QStringLiteral("top.php|") + ok} << 1;
    }

    // One body for all ways in: a drop, a paste, and two forms in which file managers put a cut on
    // the clipboard.
    void copyIntoTheList()
    {
        QFETCH(QString, entry);
        QFETCH(QStringList, sources);
        QFETCH(bool, guarded);
        QFETCH(QStringList, copied);
        QFETCH(QStringList, rows);
        QFETCH(int, recorded);
        // Three days back, so that a copy stamped with the current time fails the comparison of
        // the modification times below.
        const QDateTime past = QDateTime::currentDateTime().addDays(-3).addMSecs(-123);
        // The whole set is created for each row, although a row transfers part of it. Each file
        // contains its own name, so a mixed-up copy shows in the contents.
        for (const char *name : {"pkg/a.php", "pkg/notes.txt", "pkg/log/l.php", "pkg/sub/b.inc",
                                 "pkg/sub/deep/c.js", "readme.txt", "log/x.php", "top.php"}) {
            env->dir.createFile(QStringLiteral("incoming/") + QLatin1String(name),
                                QByteArray("content of ") + name, past);
        }
        Start();
        ShowDirectory(lib);
        if (guarded) {
            DialogDriver::Get().AnswerLogin(kLogin); // one login per transfer
        }

        QStringList paths;
        for (const QString &source : sources) {
            paths.append(In(source));
        }
        // The spy has to be connected before the transfer starts, or the signal it waits for could
        // be missed.
        QSignalSpy done(list(), &CSkriptablageView::FilesTransferred);
        if (entry == QStringLiteral("drop")) {
            Drop(paths);
        } else {
            // Allocated with new because the clipboard takes ownership in setMimeData.
            auto *mime = new QMimeData;
            QList<QUrl> urls;
            // Builds the format that GNOME's file manager uses: the word "cut" on the first line,
            // then one encoded URL on each further line.
            QByteArray cutList("cut");
            for (const QString &p : paths) {
                urls.append(QUrl::fromLocalFile(p));
                cutList += '\n' + QUrl::fromLocalFile(p).toEncoded();
            }
            if (entry == QStringLiteral("cut-list")) {
                mime->setData(QStringLiteral("x-special/gnome-copied-files"), cutList);
            } else {
                mime->setUrls(urls);
            }
            // KDE marks a cut by this extra entry beside the usual URLs. Without it the clipboard
            // would hold an ordinary copy.
            if (entry == QStringLiteral("cut")) {
                mime->setData(QStringLiteral("application/x-kde-cutselection"), "1");
            }
            QGuiApplication::clipboard()->setMimeData(mime);
            list()->OnPasteFiles();
        }
        QTRY_COMPARE(done.count(), 1);
        QCOMPARE(done.first().first().toBool(), true);

        // A transfer without trouble shows no box at all, and the one queued login covers all its
        // files.
        QCOMPARE(MessageBox::TakeShown(), QStringList());
        QCOMPARE(DialogDriver::Get().PendingLogins(), 0);
        QCOMPARE(DialogDriver::Get().Unexpected(), 0); // no login without a guarded file
        for (const QString &name : copied) {
            const QString target = lib + u'/' + name;
            const QString source = In(name);
            QCOMPARE(Contents(target), Contents(source)); // and the source stays
            QCOMPARE(QFileInfo(target).lastModified(), QFileInfo(source).lastModified());
        }
        QCOMPARE(Rows(), rows);
        QCOMPARE(Count(QStringLiteral("KDS000CHK WHERE CHKSTA = 1 AND CHKERF = 'admin'")),
                 recorded);
        // The same count without the condition proves that no further row was written under
        // another user or status. The log is checked in the same two steps below.
        QCOMPARE(Count(QStringLiteral("KDS000CHK")), recorded);
        QCOMPARE(Count(QStringLiteral("KDS000LOG WHERE LOGACT = '2' AND LOGIDE = 'admin'")),
                 recorded);
        QCOMPARE(Count(QStringLiteral("KDS000LOG")), recorded);
        if (guarded) {
            const QString first = lib + u'/' + copied.first();
            // The expected checksum comes from the test's own engine, which reads the file at its
            // target.
            QCOMPARE(Count(QStringLiteral("KDS000CHK WHERE CHKPRG = ? AND CHKCHK = '") +
                               engine->FileChecksum(first) + u'\'',
                           Key(first)),
                     1);
            // Kept in the version store from the bytes the copy wrote.
            CChecksumEngine installed(frame->Installation().Context());
            // Compared through the window's own context, since the engine of this test was built
            // with nullptr as its third member.
            const RecordedComparison kept = CompareWithRecorded(installed, first);
            QCOMPARE(int(kept.outcome), int(RecordedComparison::Outcome::Compared));
            QVERIFY(kept.Same());
        }
    }

    void refusedLoginChangesNothing_data()
    {
        QTest::addColumn<bool>("copy");
        QTest::newRow("copy") << true;
        QTest::newRow("delete") << false;
    }

    // Both commands need a login here, because top.php and DB.php are guarded. After a cancel the
    // files, rows and tables have to be as before.
    void refusedLoginChangesNothing()
    {
        QFETCH(bool, copy);
        const QString source = In(QStringLiteral("top.php"), "<?php\n");
        Start();
        ShowDirectory(lib);
        DialogDriver::Get().AnswerLogin(kCancel);
        QSignalSpy done(list(), &CSkriptablageView::FilesTransferred);
        if (copy) {
            Drop({source});
        } else {
            // DB.php is the one file listed, so this selects a single row. No box answer is
            // queued, and none is missed: the login comes before the delete question, and its
            // cancel ends the command there.
            list()->selectAll();
            list()->OnDeleteFiles();
        }
        QTRY_COMPARE(done.count(), 1);
        QCOMPARE(done.first().first().toBool(), false);
        QCOMPARE(MessageBox::TakeShown(), QStringList()); // a cancel is a choice: no box
        QCOMPARE(Rows(), QStringList{QStringLiteral("DB.php|Prüfsumme fehlt")});
        QVERIFY(!QFileInfo::exists(lib + QStringLiteral("/top.php")));
        QCOMPARE(Count(QStringLiteral("KDS000CHK")), 0);
        QCOMPARE(Count(QStringLiteral("KDS000LOG")), 0);
        if (!copy) {
            // The selection would be lost if the list had been filled again, so a selected row
            // shows that it was left alone.
            QCOMPARE(list()->selectionModel()->selectedRows().size(), 1); // not reloaded
        }
    }

    // "%1" stands for the script root, which is not known yet when Qt calls this function.
    // "answer" is a button value, and "indexLogActions" holds the digits of the log actions
    // expected for index.php.
    void deleteFiles_data()
    {
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<bool>("guarded");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("question");
        QTest::addColumn<QStringList>("remaining");
        QTest::addColumn<int>("indexStatus");
        QTest::addColumn<QString>("indexLogActions");
        // The database row of a deleted guarded file stays and changes to the missing status, and
        // a log row with action 3 is added. For README.txt nothing is recorded.
        QTest::newRow("guarded and unguarded")
            << QStringList{QStringLiteral("index.php"), QStringLiteral("README.txt")} << true
            << int(QMessageBox::Yes)
            << QStringLiteral("Sollen diese 2 Dateien endgültig gelöscht werden?")
            << QStringList{QStringLiteral("keep.php")} << CHKSTA_FILE_MISSING
            << QStringLiteral("3");
        // An unguarded file needs no login but is still asked about. For a single file the
        // question names its path instead of a number.
        QTest::newRow("unguarded only")
            << QStringList{QStringLiteral("README.txt")} << false << int(QMessageBox::Yes)
            << QStringLiteral("Soll die Datei \"%1/README.txt\" endgültig gelöscht werden?")
            << QStringList{QStringLiteral("index.php"), QStringLiteral("keep.php")}
            << CHKSTA_RECORDED << QString();
        // A declined delete changed nothing: nothing is recorded, the row stays another's.
        QTest::newRow("declined")
            << QStringList{QStringLiteral("index.php")} << true << int(QMessageBox::No)
            << QStringLiteral("Soll die Datei \"%1/index.php\" endgültig gelöscht werden?")
            << QStringList{QStringLiteral("index.php"), QStringLiteral("keep.php"),
                           QStringLiteral("README.txt")}
            << CHKSTA_RECORDED << QString();
        // Enter alone keeps the files: "Nein" is the default (-1: no answer scripted).
        QTest::newRow("default")
            << QStringList{QStringLiteral("index.php")} << true << -1
            << QStringLiteral("Soll die Datei \"%1/index.php\" endgültig gelöscht werden?")
            << QStringList{QStringLiteral("index.php"), QStringLiteral("keep.php"),
                           QStringLiteral("README.txt")}
            << CHKSTA_RECORDED << QString();
    }

    // Starts with a checksum row that belongs to another user, so that a takeover by 'admin'
    // shows, as does a row left untouched.
    void deleteFiles()
    {
        QFETCH(QStringList, selected);
        QFETCH(bool, guarded);
        QFETCH(int, answer);
        QFETCH(QString, question);
        QFETCH(QStringList, remaining);
        QFETCH(int, indexStatus);
        QFETCH(QString, indexLogActions);
        env->dir.createFile(QStringLiteral("htdocs/MORVELANE/morvelane_php/keep.php"), "keep\n");
        const QString index = root + QStringLiteral("/index.php");
        // InsertChecksum returns 0 on success. The row has to be there before the window starts,
        // so that the list finds index.php already recorded.
        QCOMPARE(env->db.InsertChecksum(Key(index), QStringLiteral("other"),
                                        QStringLiteral("0123456789abcdef0123456789abcdef")),
                 0);
        Start();
        ShowDirectory(root);
        SelectNames(selected);
        // A login is queued for the declined rows as well: it comes before the question, and the
        // check of PendingLogins below expects it to be used.
        if (guarded) {
            DialogDriver::Get().AnswerLogin(kLogin);
        }
        // With -1 nothing is queued, so the box falls back on its automatic answer, which has to
        // keep the files.
        if (answer >= 0) {
            MessageBox::SetNextAnswer(static_cast<QMessageBox::StandardButton>(answer));
        }
        QSignalSpy done(list(), &CSkriptablageView::FilesTransferred);
        list()->OnDeleteFiles();
        QTRY_COMPARE(done.count(), 1);

        QCOMPARE(MessageBox::TakeShown(),
                 QStringList{QStringLiteral("Löschen bestätigen|") +
                             QString(question).replace(QStringLiteral("%1"), root)});
        QCOMPARE(DialogDriver::Get().PendingLogins(), 0);
        QCOMPARE(DialogDriver::Get().Unexpected(), 0);
        QCOMPARE(Names(), remaining);
        // Ties the disk to the list: a selected file exists exactly when its name is still among
        // the remaining rows.
        for (const QString &name : selected) {
            QCOMPARE(QFileInfo::exists(root + u'/' + name), remaining.contains(name));
        }
        QCOMPARE(Count(QStringLiteral("KDS000CHK WHERE CHKPRG = ? AND CHKSTA = ") +
                           QString::number(indexStatus),
                       Key(index)),
                 1);
        // A deleted file has no contents left to hash, so a fixed marker is stored in place of its
        // checksum.
        const QString checksum = indexStatus == CHKSTA_FILE_MISSING
                                     ? QString::fromUtf16(kMissingFileChecksum)
                                     : engine->FileChecksum(index);
        // Where nothing was recorded the row still carries the other user's name and the checksum
        // inserted above, so this comparison would not fit.
        if (!indexLogActions.isEmpty()) {
            QCOMPARE(Count(QStringLiteral("KDS000CHK WHERE CHKPRG = ? AND CHKERF = 'admin' AND "
                                          "CHKCHK = '") +
                               checksum + u'\'',
                           Key(index)),
                     1);
        }
        // One row in total: the delete changed the existing row and neither removed it nor added a
        // second one.
        QCOMPARE(Count(QStringLiteral("KDS000CHK")), 1);
        QCOMPARE(LogActions(index), indexLogActions);
        QCOMPARE(Count(QStringLiteral("KDS000LOG")), indexLogActions.isEmpty() ? 0 : 1);
    }

    // A name that is not UTF-8 arrives percent-encoded in a file URL; it is copied,
    // recorded, listed and deleted by its bytes.
    void namesByTheirBytes()
    {
        // The byte 0xFF does not occur in valid UTF-8, so this name cannot pass through a UTF-8
        // conversion unchanged.
        const QString source = env->dir.createNativeFile("incoming/shell\xff.php", "<?php x();");
        Start();
        ShowDirectory(lib);
        DialogDriver::Get().AnswerLogin(kLogin);
        QSignalSpy done(list(), &CSkriptablageView::FilesTransferred);
        // The URL is assembled by hand because QUrl::fromLocalFile would encode the character as
        // UTF-8, giving two bytes. Here the single byte has to arrive as %FF.
        DropUrls({QUrl::fromEncoded("file://" +
                                    PathForms::ToNativeBytes(source).replace("\xff", "%FF"))});
        QTRY_COMPARE(done.count(), 1);
        QCOMPARE(done.first().first().toBool(), true);
        const QString target = lib + u'/' + PathForms::FromNativeBytes("shell\xff.php");
        // The ten bytes are the length of "<?php x();", so the contents arrived under exactly this
        // name.
        QCOMPARE(NativeFs::Stat(target).size, std::uint64_t{10});
        QCOMPARE(Rows(), (QStringList{QStringLiteral("DB.php|Prüfsumme fehlt"),
                                      QString::fromUtf16(u"shellÿ.php|Ok")}));
        // Shows the form of a key: relative to the installation, in lower case and with
        // backslashes. The folder Lib becomes lib, and the byte 0xFF appears as ÿ.
        QCOMPARE(Key(target),
                 QString::fromUtf16(u"htdocs\\morvelane\\morvelane_php\\lib\\shellÿ.php"));
        QCOMPARE(Count(QStringLiteral("KDS000CHK WHERE CHKPRG = ? AND CHKSTA = 1"), Key(target)),
                 1);

        SelectNames({QString::fromUtf16(u"shellÿ.php")});
        // The delete is confirmed but no second login is queued, as the one given for the copy
        // still holds.
        MessageBox::SetNextAnswer(QMessageBox::Yes);
        list()->OnDeleteFiles();
        // The spy has been counting since the copy, so the delete brings it to two.
        QTRY_COMPARE(done.count(), 2);
        QCOMPARE(
            MessageBox::TakeShown(),
            QStringList{QString::fromUtf16(u"Löschen bestätigen|Soll die Datei \"%1/shellÿ.php\" "
                                           u"endgültig gelöscht werden?")
                            .arg(lib)});
        QVERIFY(!NativeFs::Exists(target));
        // The row stays after the delete, with its status changed from 1 to 2.
        QCOMPARE(Count(QStringLiteral("KDS000CHK WHERE CHKPRG = ? AND CHKSTA = 2"), Key(target)),
                 1);
    }

    // Three files are dropped in this order: DB.php and "b b.php" exist already, new.php does not.
    // Each "answers" list therefore has one entry per question expected, and "Ja, alle" needs a
    // single one because it covers the second file too.
    void overwriteQuestion_data()
    {
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<bool>("dbReplaced");
        QTest::addColumn<bool>("bReplaced");
        QTest::addColumn<bool>("newCopied");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("told"); // after the questions; "" for nothing
        QTest::newRow("Nein, Nein") << QList<int>{QMessageBox::No, QMessageBox::No} << false
                                    << false << true << true << QString();
        QTest::newRow("Ja, Nein") << QList<int>{QMessageBox::Yes, QMessageBox::No} << true << false
                                  << true << true << QString();
        QTest::newRow("Ja, alle") << QList<int>{QMessageBox::YesToAll} << true << true << true
                                  << true << QString();
        // A cancel at the first question comes before anything was copied, so there is nothing to
        // tell. It also drops the files still to come, which is why new.php is missing here but
        // present after two times "Nein".
        QTest::newRow("Abbrechen")
            << QList<int>{QMessageBox::Cancel} << false << false << false << false << QString();
        // What was copied before the cancel is said, and recorded.
        QTest::newRow("Ja, Abbrechen")
            << QList<int>{QMessageBox::Yes, QMessageBox::Cancel} << true << false << false << false
            << QStringLiteral("Kopieren abgebrochen|Kopieren abgebrochen: 1 von 3 Dateien wurden "
                              "kopiert.");
    }

    // Follows each answer through to the contents, the database, the log and the status column.
    void overwriteQuestion()
    {
        QFETCH(QList<int>, answers);
        QFETCH(bool, dbReplaced);
        QFETCH(bool, bReplaced);
        QFETCH(bool, newCopied);
        QFETCH(bool, ok);
        QFETCH(QString, told);
        env->dir.createFile(QStringLiteral("htdocs/MORVELANE/morvelane_php/Lib/b b.php"),
                            "old b\n");
        // The order matters: the first answer goes to DB.php and the second to "b b.php", and the
        // first box is compared with the question about DB.php.
        const QStringList sources{In(QStringLiteral("DB.php"), "new content\n"),
                                  In(QStringLiteral("b b.php"), "new b\n"),
                                  In(QStringLiteral("new.php"), "new\n")};
        const QString db = lib + QStringLiteral("/DB.php");
        const QString time = QStringLiteral("dd.MM.yyyy HH:mm:ss");
        // Put together before the drop, because a replaced file no longer has its old size and
        // time. "old\n" has 4 bytes and "new content\n" has 12. Passing the three texts in one
        // call of arg keeps a percent sign in the path from being taken for a placeholder.
        const QString question =
            QStringLiteral("Datei ersetzen|Die Datei \"DB.php\" ist im Ordner %1 bereits "
                           "vorhanden.\n\nVorhandene Datei: 4 Bytes, geändert am %2\n"
                           "Neue Datei: 12 Bytes, geändert am %3\n\n"
                           "Soll die vorhandene Datei ersetzt werden?")
                .arg(Quoted(lib), QFileInfo(db).lastModified().toString(time),
                     QFileInfo(sources[0]).lastModified().toString(time));
        Start();
        ShowDirectory(lib);
        DialogDriver::Get().AnswerLogin(kLogin);
        for (int answer : answers) {
            MessageBox::SetNextAnswer(static_cast<QMessageBox::StandardButton>(answer));
        }
        QSignalSpy done(list(), &CSkriptablageView::FilesTransferred);
        QStringList said; // the status bar while it runs
        // The text is visible during the transfer and replaced at its end, so it is collected at
        // each change of state instead of being read afterwards.
        connect(list(), &CSkriptablageView::StateChanged, this,
                [&said, this] { said.append(frame->StatusText()); });
        Drop(sources);
        QTRY_COMPARE(done.count(), 1);
        QCOMPARE(done.first().first().toBool(), ok);
        QVERIFY2(said.contains(QString::fromUtf16(u"Dateien werden kopiert …")),
                 qPrintable(said.join(u'|')));

        QStringList shown = MessageBox::TakeShown();
        // The closing message comes after the questions. Taking it off the end leaves a list with
        // one box per answer.
        if (!told.isEmpty()) {
            QVERIFY(!shown.isEmpty());
            QCOMPARE(shown.takeLast(), told);
        }
        QCOMPARE(shown.size(), answers.size());
        QCOMPARE(shown.first(), question);
        QCOMPARE(Contents(db), QByteArray(dbReplaced ? "new content\n" : "old\n"));
        QCOMPARE(Contents(lib + QStringLiteral("/b b.php")),
                 QByteArray(bReplaced ? "new b\n" : "old b\n"));
        QCOMPARE(QFileInfo::exists(lib + QStringLiteral("/new.php")), newCopied);

        // Recorded is only what was written: a file left alone by "Nein" or "Abbrechen"
        // is not accepted in the user's name, a file never copied leaves no log row.
        const QList<std::pair<QString, bool>> targets = {{QStringLiteral("DB.php"), dbReplaced},
                                                         {QStringLiteral("b b.php"), bReplaced},
                                                         {QStringLiteral("new.php"), newCopied}};
        for (const auto &[name, written] : targets) {
            const QString target = lib + u'/' + name;
            // For a file left alone the count has to be 0: its present checksum was not recorded
            // for it.
            QCOMPARE(Count(QStringLiteral("KDS000CHK WHERE CHKPRG = ? AND CHKSTA = 1 AND "
                                          "CHKCHK = '") +
                               engine->FileChecksum(target) + u'\'',
                           Key(target)),
                     written ? 1 : 0);
            QCOMPARE(LogActions(target), written ? QStringLiteral("2") : QString());
        }
        // Each written file is a guarded one and ends as "Ok". After "Ja, Nein" that makes 1 + 0 +
        // 1 = 2.
        QCOMPARE(Column(CFileListModel::ColStatus).count(QStringLiteral("Ok")),
                 int(dbReplaced) + int(bReplaced) + int(newCopied));
    }

    // A name that differs from an existing one only in letter case is that file, as on
    // the product's file system: the question names it, and it is what gets replaced.
    void aNameInAnotherCaseIsTheExistingFile()
    {
        // On a file system that distinguishes case, db.PHP would simply become a second file
        // beside DB.php.
        const QString source = In(QStringLiteral("db.PHP"), "new content\n");
        Start();
        ShowDirectory(lib);
        DialogDriver::Get().AnswerLogin(kLogin);
        MessageBox::SetNextAnswer(QMessageBox::Yes);
        QSignalSpy done(list(), &CSkriptablageView::FilesTransferred);
        Drop({source});
        QTRY_COMPARE(done.count(), 1);
        const QStringList shown = MessageBox::TakeShown();
        QCOMPARE(shown.size(), 1);
        QVERIFY2(shown[0].contains(QStringLiteral("Die Datei \"DB.php\" ist im Ordner")),
                 qPrintable(shown[0]));
        // The existing spelling is kept: the list still has one entry, DB.php, now with the new
        // contents.
        QCOMPARE(Names(), QStringList{QStringLiteral("DB.php")});
        QCOMPARE(Contents(lib + QStringLiteral("/DB.php")), QByteArray("new content\n"));
        QCOMPARE(Rows(), QStringList{QStringLiteral("DB.php|Ok")});
    }

    // Mixes four sources, two that clash with existing names and two that can be copied, to show
    // that a failure does not stop the rest. The result is still reported as false.
    void transferFailuresAreReported()
    {
        // In the list: a folder named like a dropped file, a file named like a dropped folder.
        env->dir.createFile(QStringLiteral("htdocs/MORVELANE/morvelane_php/Lib/x.php/keep.txt"),
                            "keep\n");
        env->dir.createFile(QStringLiteral("htdocs/MORVELANE/morvelane_php/Lib/pkg"), "file\n");
        const QString x = In(QStringLiteral("x.php"), "<?php x\n");
        In(QStringLiteral("pkg/a.php"), "<?php a\n");
        In(QStringLiteral("cyc/c.php"), "<?php c\n");
        // Links in a dropped folder: one back into it is made again as a link, one to a
        // secret elsewhere brings nothing in.
        QVERIFY(QFile::link(In(QStringLiteral("cyc")), In(QStringLiteral("cyc/loop"))));
        // The secret lies outside the dropped folder, so the link leads out of what the user chose
        // to copy. The link back into cyc would send a copy that follows links round in circles.
        const QString secret = env->dir.createFile(QStringLiteral("fence/secret"), "password\n");
        QVERIFY(QFile::setPermissions(secret, QFile::ReadOwner | QFile::WriteOwner));
        QVERIFY(QFile::link(secret, In(QStringLiteral("cyc/config.php"))));
        const QString y = In(QStringLiteral("y.php"), "<?php y\n");
        Start();
        ShowDirectory(lib);
        DialogDriver::Get().AnswerLogin(kLogin);
        QSignalSpy done(list(), &CSkriptablageView::FilesTransferred);
        // y.php comes last on purpose: it arrives although sources before it failed.
        Drop({x, In(QStringLiteral("pkg")), In(QStringLiteral("cyc")), y});
        QTRY_COMPARE(done.count(), 1);
        QCOMPARE(done.first().first().toBool(), false);

        // The failures are gathered in one box. The clashes come first, in the order of the drop,
        // then the link that was left out.
        QCOMPARE(
            MessageBox::TakeShown(),
            QStringList{
                QStringLiteral(
                    "Kopieren fehlgeschlagen|Folgende Dateien konnten nicht kopiert werden:\n\n") +
                x + QStringLiteral(": am Ziel gibt es bereits einen Ordner mit diesem Namen\n") +
                In(QStringLiteral("pkg")) +
                QStringLiteral(": am Ziel gibt es bereits eine Datei mit diesem Namen\n") +
                QStringLiteral("Verknüpfung nach außerhalb, nicht kopiert: ") +
                In(QStringLiteral("cyc/config.php"))});
        QVERIFY(QFileInfo(lib + QStringLiteral("/x.php")).isDir());
        QCOMPARE(Contents(lib + QStringLiteral("/pkg")), QByteArray("file\n"));
        QCOMPARE(Contents(lib + QStringLiteral("/cyc/c.php")), QByteArray("<?php c\n"));
        // The link made again points at the copied folder in the list, not back to the source it
        // came from.
        QCOMPARE(QFileInfo(lib + QStringLiteral("/cyc/loop")).symLinkTarget(),
                 lib + QStringLiteral("/cyc"));
        QVERIFY(!QFileInfo::exists(lib + QStringLiteral("/cyc/config.php")));

        // Recorded is what was written: the two copied files.
        for (const QString &name : {QStringLiteral("y.php"), QStringLiteral("cyc/c.php")}) {
            const QString target = lib + u'/' + name;
            QCOMPARE(Count(QStringLiteral("KDS000CHK WHERE CHKPRG = ? AND CHKSTA = 1 AND "
                                          "CHKCHK = '") +
                               engine->FileChecksum(target) + u'\'',
                           Key(target)),
                     1);
            QCOMPARE(LogActions(target), QStringLiteral("2"));
        }
        // Two rows in the whole table, one for y.php and one for cyc/c.php, so nothing was
        // recorded for the clashing names or the links.
        QCOMPARE(Count(QStringLiteral("KDS000CHK")), 2);
        // What could not be copied was never in the tree: no row, no log row.
        QCOMPARE(LogActions(lib + QStringLiteral("/x.php")), QString());
        QCOMPARE(LogActions(lib + QStringLiteral("/pkg/a.php")), QString());
        // Folders get no row, so neither x.php nor cyc appears. The file pkg is listed with an
        // empty status, as it is not guarded.
        QCOMPARE(Rows(), (QStringList{QStringLiteral("DB.php|Prüfsumme fehlt"),
                                      QStringLiteral("pkg|"), QStringLiteral("y.php|Ok")}));
    }

    // "source" is relative to the script root, and an empty one means the root itself. "%1" is
    // later filled with the full path that was dropped.
    void copyOntoItselfIsRefused_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("message");
        QTest::newRow("the listed folder")
            << QStringLiteral("Lib")
            << QStringLiteral("Der Ordner \"%1\" kann nicht in sich selbst kopiert werden.");
        QTest::newRow("a folder above it")
            << QString()
            << QStringLiteral("Der Ordner \"%1\" kann nicht in sich selbst kopiert werden.");
        QTest::newRow("a file onto its own place")
            << QStringLiteral("Lib/DB.php")
            << QStringLiteral("Die Datei \"%1\" kann nicht auf sich selbst kopiert werden.");
    }

    // Dropping the listed folder, or one above it, would make the copy run into its own output. A
    // file dropped on its own place would be both source and target.
    void copyOntoItselfIsRefused()
    {
        QFETCH(QString, source);
        QFETCH(QString, message);
        const QString dropped = source.isEmpty() ? root : QString(root + u'/' + source);
        Start();
        ShowDirectory(lib);
        QSignalSpy done(list(), &CSkriptablageView::FilesTransferred);
        // Drop itself checks that the drag is accepted, so the refusal comes with the transfer and
        // its message box, not from the drag.
        Drop({dropped});
        QTRY_COMPARE(done.count(), 1);
        QCOMPARE(done.first().first().toBool(), false);
        QCOMPARE(MessageBox::TakeShown(),
                 QStringList{QStringLiteral("Kopieren fehlgeschlagen|") + message.arg(dropped)});
        QCOMPARE(DialogDriver::Get().Unexpected(), 0); // refused before any login
        // The folder still holds DB.php alone, so the refusal came before a first subfolder or
        // file was created.
        QCOMPARE(QDir(lib).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("DB.php")});
        QCOMPARE(Contents(lib + QStringLiteral("/DB.php")), QByteArray("old\n"));
        QCOMPARE(Count(QStringLiteral("KDS000CHK")), 0);
        QCOMPARE(Count(QStringLiteral("KDS000LOG")), 0);
    }

private:
    // A file outside the script tree, created when contents are given.
    QString In(const QString &relative, const QByteArray &contents = {})
    {
        // With empty contents nothing is created and the path alone is returned. A case can thus
        // name a folder or an existing file, but cannot create an empty file this way.
        const QString name = QStringLiteral("incoming/") + relative;
        return contents.isEmpty() ? env->dir.filePath(name) : env->dir.createFile(name, contents);
    }
    // Drags the files over the first row and drops them there, as another program does.
    void Drop(const QStringList &paths)
    {
        QList<QUrl> urls;
        for (const QString &p : paths) {
            urls.append(QUrl::fromLocalFile(p));
        }
        DropUrls(urls);
    }
    // The checks in here return from this helper alone. A case goes on after a failed one and then
    // runs into its own wait for the signal.
    void DropUrls(const QList<QUrl> &urls)
    {
        // The data lives until this function returns, while the transfer may still be running, so
        // the list has to take the URLs during the drop event.
        QMimeData mime;
        mime.setUrls(urls);
        // The cases that drop files list Lib, where DB.php provides a first row to aim at.
        const QPoint at = list()->visualRect(list()->model()->index(0, 0)).center();
        const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
        // Shift proposes a move; the list answers with a copy all the same.
        QDragEnterEvent enter(at, actions, &mime, Qt::LeftButton, Qt::ShiftModifier);
        // The drag has to enter before it can drop, as in a real one. Both events carry the same
        // position, actions and data.
        QCoreApplication::sendEvent(list()->viewport(), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(at), actions, &mime, Qt::LeftButton, Qt::ShiftModifier);
        QCoreApplication::sendEvent(list()->viewport(), &drop);
        QVERIFY(drop.isAccepted());
        QCOMPARE(drop.dropAction(), Qt::CopyAction);
    }
    // "name|status" of every row.
    QStringList Rows() const
    {
        // Names and statuses are read in separate passes and joined by row number, so both have to
        // come from the same state of the list.
        QStringList out;
        const QStringList names = Names();
        const QStringList statuses = Column(CFileListModel::ColStatus);
        for (qsizetype r = 0; r < names.size(); ++r) {
            out.append(names[r] + u'|' + statuses[r]);
        }
        return out;
    }
    // Uses the test's engine, so it works from the end of init until cleanup.
    QString Key(const QString &file) const { return engine->FileKey(file); }
    // The text is put into the statement as it stands. A condition with a question mark needs a
    // key, since an empty key is not bound.
    long long Count(const QString &tableAndCondition, const QString &key = QString())
    {
        return env->db.Number(QStringLiteral("SELECT COUNT(*) FROM KDSYSTEM.") + tableAndCondition,
                              key, !key.isEmpty());
    }
    // The log actions written for the file, in ascending order ("" for none).
    QString LogActions(const QString &file)
    {
        QString actions;
        // The order of the constants decides the order of the digits in the result, so they are
        // listed by ascending value.
        for (int action : {LOG_FILE_COPIED, LOG_FILE_MISSING, LOG_CHECKSUM_CREATED}) {
            const long long n = Count(QStringLiteral("KDS000LOG WHERE LOGPRG = ? AND LOGACT = '") +
                                          QString::number(action) + u'\'',
                                      Key(file));
            // Repeats the digit of the action once per log row: two rows with action 3 add "33",
            // none adds nothing. This works for actions from 0 to 9, as one character stands for
            // one action.
            actions += QString(n, QChar(u'0' + action));
        }
        return actions;
    }

    // Declared before the engine, which points to it. Members are destroyed in reverse order, so
    // the engine goes first here as well.
    std::unique_ptr<CKADPath> path;
    // Kept apart from the window's engine, so that expected keys and checksums do not depend on
    // what the window holds.
    std::unique_ptr<CChecksumEngine> engine;
    // Full path of the folder Lib below the script root, the target of the copies. It is set anew
    // in init because the root belongs to the current environment.
    QString lib;
};

// Provides the application object that the clipboard, the widgets and the drag events need.
QTEST_MAIN(TestTransfer)
#include "tst_transfer.moc"
