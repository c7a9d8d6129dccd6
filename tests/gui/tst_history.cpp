/*
 * Writes log rows to the test database, opens the history dialog on files or folders and compares
 * what its widgets show with those rows. For each test, init() builds the script tree and six
 * rows, and Open() shows the dialog as a child of the host widget. Reads are asynchronous, so a
 * test has to wait with Loaded() before it looks at rows, and again after a filter has started a
 * new read. Rows() turns the displayed table into plain strings to compare. Times are expected in
 * local time, which is why the zone is fixed before the first test.
 */
#include "GuiTestSupport.h"
#include "config/CKADPath.h"
#include "engine/CChecksumEngine.h"
#include "ui/CHistoryDialog.h"

#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QScreen>
#include <QTreeView>

#include <ctime>
#include <memory>

// The history dialog on the SQLite test database, whose stamps are UTC, shown in a zone
// that is not: Berlin, one hour ahead in winter.
class TestHistory : public DatabaseTestBase
{
    Q_OBJECT

    CKADPath path;
    // Script root in the letter case of the disk (MORVELANE), while Log() stores its keys in lower
    // case; the dialog has to match the two.
    QString root;
    // Parent of the dialogs a test opens, so that deleting it deletes them too.
    std::unique_ptr<QWidget> host;

    // Adds one log row. User, action and stamp are pasted into the SQL between quotes, so they
    // must not contain a quote themselves; the key is bound to the question mark.
    void Log(const char *user, const char *relative, const char *action, const char *utc)
    {
        const QString sql =
            QStringLiteral("INSERT INTO KDSYSTEM.KDS000LOG (LOGIDE, LOGPRG, LOGACT, LOGTIM) "
                           "VALUES ('%1', ?, '%2', '%3')")
                .arg(QLatin1String(user), QLatin1String(action), QLatin1String(utc));
        // A failing QCOMPARE returns from Log() only: the test is marked as failed, but its caller
        // carries on.
        QCOMPARE(env->db.Exec(sql,
                              QStringLiteral("htdocs\\morvelane\\morvelane_php\\") +
                                  QLatin1String(relative),
                              true),
                 0);
    }

    // Opens the dialog on `paths` below the script root as the context menu would.
    CHistoryDialog *Open(const QStringList &paths)
    {
        QStringList native;
        // An empty string stands for the script root itself.
        for (const QString &p : paths) {
            native.append(p.isEmpty() ? root : root + u'/' + p);
        }
        CHistoryDialog::Show(host.get(), {&env->db, &path, nullptr}, native);
        // Finds the dialog through its parent, and gives null if none was created. One call per
        // test keeps the match unambiguous.
        return host->findChild<CHistoryDialog *>();
    }

    // Reads the model attached to the view, so that order and wording are those on display. Each
    // row becomes "time|user|action|file".
    static QStringList Rows(const CHistoryDialog *dialog)
    {
        const QAbstractItemModel *model = dialog->View()->model();
        QStringList rows;
        for (int r = 0; r < model->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < model->columnCount(); ++c) {
                if (c != CHistoryModel::ColSigner) { // nothing signs here
                    cells.append(model->index(r, c).data().toString());
                }
            }
            rows.append(cells.join(u'|'));
        }
        return rows;
    }

    // Runs the event loop until the read has ended, or gives false after 10 seconds. A failed read
    // ends the loading as well, so true does not mean success; HasFailed() tells them apart.
    static bool Loaded(const CHistoryDialog *dialog)
    {
        return QTest::qWaitFor([dialog] { return !dialog->IsLoading(); }, 10000);
    }

private slots:
    void initTestCase()
    {
        // In a POSIX zone string the sign is reversed: CET-1 is one hour ahead of UTC. Summer time
        // starts on the last Sunday of March, after all the stamps used here, so one hour is added
        // throughout.
        qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
        ::tzset();
        // Open() needs Show() to return while the dialog is still there; a modal loop would hold
        // it until the dialog closed.
        CHistoryDialog::SetSkipExec(true);
    }

    void cleanupTestCase() { CHistoryDialog::SetSkipExec(false); }

    void init()
    {
        OpenDatabase();
        // A check that fails inside OpenDatabase() does not leave init(), so this stops before env
        // is dereferenced.
        if (QTest::currentTestFailed() || !env) {
            return;
        }
        path.SetPath(env->install);
        root = env->install + QStringLiteral("/htdocs/MORVELANE/morvelane_php");
        // Lib2 begins with the same letters as Lib, so a folder filter that compares bare prefixes
        // would wrongly take in its row.
        for (const char *name : {"index.php", "Lib/DB.php", "Lib/sub/x.php", "Lib2/y.php"}) {
            env->dir.createFile(
                QStringLiteral("htdocs/MORVELANE/morvelane_php/") + QLatin1String(name), "<?php\n");
        }
        // Inserted out of time order, so that the dialog has to sort. Four of the six rows lie
        // below Lib. Bernd's 23:30 UTC on 29 February is already 00:30 on 1 March in Berlin.
        Log("anna", "lib\\db.php", "4", "2024-03-01 10:00:00");
        Log("bernd", "lib\\db.php", "2", "2024-02-29 23:30:00");
        Log("bernd", "lib\\sub\\x.php", "3", "2024-03-02 08:30:00");
        Log("anna", "lib\\gone.php", "9", "2024-02-01 12:00:00"); // no file any more
        Log("anna", "lib2\\y.php", "4", "2024-03-03 08:00:00");
        Log("anna", "index.php", "4", "2024-03-03 09:00:00");
        host = std::make_unique<QWidget>();
    }

    // The dialogs were given a pointer to env->db, so they have to go before env does.
    void cleanup()
    {
        host.reset(); // the dialog with it
        env.reset();
    }

    void folderHistoryNewestFirst()
    {
        CHistoryDialog *dialog = Open({QStringLiteral("Lib")});
        QVERIFY(dialog != nullptr);
        // No larger than the screen, whatever its size and scale.
        const QSize room = dialog->screen()->availableGeometry().size();
        QVERIFY(dialog->width() < room.width() && dialog->height() < room.height());
        // Attached before the event loop runs, so the tester also watches the model while the
        // answer is filled in.
        QAbstractItemModelTester tester(dialog->Model(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(dialog->StatusText(), QString::fromUtf16(u"Lade Verlauf …"));
        QVERIFY(Loaded(dialog));
        QVERIFY(!dialog->HasFailed());
        const QAbstractItemModel *model = dialog->View()->model();
        QStringList headers;
        for (int c = 0; c < model->columnCount(); ++c) {
            headers.append(model->headerData(c, Qt::Horizontal).toString());
        }
        QCOMPARE(headers, (QStringList{QStringLiteral("Zeitpunkt"), QStringLiteral("Benutzer"),
                                       QStringLiteral("Aktion"), QStringLiteral("Signiert von"),
                                       QStringLiteral("Datei")}));
        // Files as the error list names them: on disk in its letter case, a gone one by its
        // key; the tip holds the key as stored.
        QCOMPARE(Rows(dialog),
                 (QStringList{
                     QString::fromUtf16(u"02.03.2024 09:30:00|bernd|gelöscht/fehlt|"
                                        u"morvelane_php\\Lib\\sub\\x.php"),
                     QString::fromUtf16(u"01.03.2024 11:00:00|anna|Prüfsumme erstellt|"
                                        u"morvelane_php\\Lib\\DB.php"),
                     QStringLiteral("01.03.2024 00:30:00|bernd|kopiert|morvelane_php\\Lib\\DB.php"),
                     QStringLiteral("01.02.2024 13:00:00|anna|9|morvelane_php\\lib\\gone.php"),
                 }));
        // Row 1 is anna's entry for DB.php, whose cell shows the disk's spelling while the tip
        // keeps the lower case of the key.
        QCOMPARE(model->index(1, CHistoryModel::ColFile).data(Qt::ToolTipRole).toString(),
                 QStringLiteral("htdocs\\morvelane\\morvelane_php\\lib\\db.php"));
        QCOMPARE(dialog->StatusText(), QString::fromUtf16(u"4 Einträge"));

        // Files and folders together; a file of the folder counts once.
        auto *both = new CHistoryDialog({&env->db, &path, nullptr},
                                        {root + QStringLiteral("/index.php"),
                                         root + QStringLiteral("/Lib/sub"),
                                         root + QStringLiteral("/Lib/sub/x.php")},
                                        host.get());
        // x.php is chosen directly and through its folder, yet gives one row; with index.php that
        // makes two, and index.php of 3 March is the newer.
        QVERIFY(Loaded(both));
        QCOMPARE(both->Model()->rowCount(), 2);
        QCOMPARE(both->Model()->Rows().front().key,
                 QStringLiteral("htdocs\\morvelane\\morvelane_php\\index.php"));
    }

    // The filters read anew; until the answer the list shows nothing of the old filter.
    void filtersReadAnew()
    {
        CHistoryDialog *dialog = Open({QStringLiteral("Lib")});
        QVERIFY(dialog != nullptr);
        QAbstractItemModelTester tester(dialog->Model(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QVERIFY(Loaded(dialog));
        auto *user = dialog->findChild<QComboBox *>(QStringLiteral("userFilter"));
        QVERIFY(user != nullptr);
        QStringList offered;
        for (int i = 0; i < user->count(); ++i) {
            offered.append(user->itemText(i));
        }
        // Each user is offered once, although both have two rows below Lib.
        QCOMPARE(offered, (QStringList{QStringLiteral("alle"), QStringLiteral("anna"),
                                       QStringLiteral("bernd")}));

        user->setEditText(QStringLiteral("bernd"));
        // The read starts within setEditText() itself, so Loaded() cannot return early on the
        // previous state.
        QVERIFY(dialog->IsLoading());
        QVERIFY(Loaded(dialog));
        QCOMPARE(dialog->Model()->rowCount(), 2);
        for (const CLogRow &row : dialog->Model()->Rows()) {
            QCOMPARE(row.user, QStringLiteral("bernd"));
        }

        // Whole days of the local calendar: 1 March in Berlin, both ends included.
        auto *span = dialog->findChild<QCheckBox *>(QStringLiteral("timeSpan"));
        auto *from = dialog->findChild<QDateEdit *>(QStringLiteral("from"));
        auto *to = dialog->findChild<QDateEdit *>(QStringLiteral("to"));
        QVERIFY(span != nullptr && from != nullptr && to != nullptr);
        // An empty user text filters nobody out: the result below holds rows of both users.
        user->setEditText(QString());
        from->setDate(QDate(2024, 3, 1));
        to->setDate(QDate(2024, 3, 1));
        span->setChecked(true);
        QVERIFY(Loaded(dialog));
        // 1 March in Berlin runs from 23:00 UTC on 29 February to 23:00 UTC on 1 March. That
        // includes 23:30 and 10:00, and leaves out x.php on 2 March.
        QCOMPARE(Rows(dialog),
                 (QStringList{QString::fromUtf16(u"01.03.2024 11:00:00|anna|Prüfsumme erstellt|"
                                                 u"morvelane_php\\Lib\\DB.php"),
                              QStringLiteral("01.03.2024 00:30:00|bernd|kopiert|"
                                             "morvelane_php\\Lib\\DB.php")}));

        span->setChecked(false);
        QVERIFY(Loaded(dialog));
        QCOMPARE(dialog->Model()->rowCount(), 4);
    }

    // "alle" is shown and reads every user's rows; a user of that name is picked below it.
    void everyUserIsCalledAlle()
    {
        Log("alle", "index.php", "4", "2024-03-04 08:00:00");
        CHistoryDialog *dialog = Open({QString()});
        QVERIFY(dialog != nullptr);
        QVERIFY(Loaded(dialog));
        auto *user = dialog->findChild<QComboBox *>(QStringLiteral("userFilter"));
        QVERIFY(user != nullptr);
        QCOMPARE(user->currentText(), QStringLiteral("alle"));
        QCOMPARE(user->itemText(0), QStringLiteral("alle"));
        // The six rows of init() and the one just added.
        QCOMPARE(dialog->Model()->rowCount(), 7);

        // Both entries read "alle", so the text cannot tell them apart; the chosen index has to
        // decide between one row and seven.
        user->setCurrentIndex(1);
        QCOMPARE(user->currentText(), QStringLiteral("alle"));
        QVERIFY(Loaded(dialog));
        QCOMPARE(dialog->Model()->rowCount(), 1);
        QCOMPARE(dialog->Model()->Rows().front().user, QStringLiteral("alle"));

        user->setCurrentIndex(0);
        QVERIFY(Loaded(dialog));
        QCOMPARE(dialog->Model()->rowCount(), 7);
    }

    // "von" after "bis" says so instead of "Keine Einträge"; the dates stay as set, and an
    // answer still under way does not cover the notice.
    void aSpanEndingBeforeItBeginsSaysSo()
    {
        CHistoryDialog *dialog = Open({QStringLiteral("Lib")});
        QVERIFY(dialog != nullptr);
        auto *span = dialog->findChild<QCheckBox *>(QStringLiteral("timeSpan"));
        auto *from = dialog->findChild<QDateEdit *>(QStringLiteral("from"));
        auto *to = dialog->findChild<QDateEdit *>(QStringLiteral("to"));
        QVERIFY(span != nullptr && from != nullptr && to != nullptr);
        from->setDate(QDate(2024, 3, 2));
        to->setDate(QDate(2024, 3, 1));
        span->setChecked(true);
        dialog->Reload(); // while the first read may still be under way
        const QString empty = QString::fromUtf16(u"Der Zeitraum ist leer: „von“ liegt nach „bis“.");
        QCOMPARE(dialog->StatusText(), empty);
        QVERIFY(!dialog->IsLoading());
        // IsLoading() is already false, so there is no state to wait for; the fixed pause gives a
        // late answer time to arrive.
        QTest::qWait(500);
        QCOMPARE(dialog->StatusText(), empty);
        QCOMPARE(dialog->Model()->rowCount(), 0);
        QVERIFY(!dialog->HasFailed());
        QCOMPARE(from->date(), QDate(2024, 3, 2));
        QCOMPARE(to->date(), QDate(2024, 3, 1));

        // Equal dates make a span of one whole day, here 2 March with the single row for x.php.
        to->setDate(QDate(2024, 3, 2));
        QVERIFY(Loaded(dialog));
        QCOMPARE(dialog->StatusText(), QStringLiteral("1 Eintrag"));
    }

    void failedReadIsShown_data()
    {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("cause");
        // The database refuses the statement: its diagnostics are shown.
        QTest::newRow("unknown column")
            << QStringLiteral("NOSUCHCOLUMN") << QStringLiteral("SQLSTATE");
        // Never put into a statement: the setting is named.
        QTest::newRow("no identifier") << QStringLiteral("LOGTIM; DROP TABLE KDS000LOG")
                                       << QStringLiteral("\"LogTimeColumn\"");
    }

    void failedReadIsShown()
    {
        QFETCH(QString, column);
        QFETCH(QString, cause);
        // Has to be set before Open(), which starts the read.
        env->settings.setUserValue(QStringLiteral("LogTimeColumn"), column);
        CHistoryDialog *dialog = Open({QStringLiteral("Lib")});
        QVERIFY(dialog != nullptr);
        QVERIFY(Loaded(dialog));
        QVERIFY(dialog->HasFailed());
        QCOMPARE(dialog->Model()->rowCount(), 0);
        // isHidden() is true only for a widget hidden explicitly, whereas isVisible() would also
        // depend on its parents.
        QVERIFY(dialog->View()->isHidden());
        const QString text = dialog->StatusText();
        QVERIFY2(text.startsWith(QStringLiteral("Der Verlauf konnte nicht gelesen werden.\n")),
                 qPrintable(text));
        QVERIFY2(text.contains(cause), qPrintable(text));
        // All six rows are still there, so the DROP TABLE in the setting was not carried out.
        QCOMPARE(env->db.Number(QStringLiteral("SELECT COUNT(*) FROM KDSYSTEM.KDS000LOG")), 6);
    }
};

// The class with Q_OBJECT is defined in this source file, so its moc output has to be included
// after it.
QTEST_MAIN(TestHistory)
#include "tst_history.moc"
