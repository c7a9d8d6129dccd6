#pragma once

#include "DialogDriver.h"
#include "TestDatabase.h"
#include "app/CMainFrame.h"
#include "db/Login.h"
#include "ui/CErrorDialog.h"
#include "ui/CFileListModel.h"
#include "ui/CLeftView.h"
#include "ui/CSkriptablageView.h"
#include "ui/MessageBox.h"

#include <QtTest>

#include <initializer_list>
#include <memory>

// The SQLite test database for widget tests: skipped without the test databases,
// failed when the run requires them.
inline const DbDialect kGuiDialect{"SQLITE", "kdsqlite", true};

#define SKRIPTABLAGE_QT_REQUIRE_DATABASE()                                                         \
    do {                                                                                           \
        const QString why = DatabaseEnvironment::Unavailable(kGuiDialect);                         \
        if (!why.isEmpty()) {                                                                      \
            if (qEnvironmentVariableIsSet("SKRIPTABLAGE_REQUIRE_DB")) {                            \
                QFAIL(qPrintable(why));                                                            \
            }                                                                                      \
            QSKIP(qPrintable(why));                                                                \
        }                                                                                          \
    } while (false)

// Every switch and queue a widget test may have set for the program's dialogs, back as
// the program starts with them; what a failed test left behind included.
inline void ResetDialogSeams()
{
    MessageBox::SetAutoAnswer(false);
    MessageBox::TakeShown();
    CSkriptablageView::SetSkipMenuExec(false);
    CErrorDialog::SetNextSaveFileName(std::nullopt);
    DialogDriver::Get().Clear();
    LoginClock::Reset();
}

// A widget test on the SQLite test database.
class DatabaseTestBase : public QObject
{
protected:
    // The SQLite test database, connected and emptied; callers check
    // QTest::currentTestFailed() afterwards.
    void OpenDatabase()
    {
        SKRIPTABLAGE_QT_REQUIRE_DATABASE();
        env = std::make_unique<DatabaseEnvironment>(kGuiDialect);
        QCOMPARE(env->Connect(), 0);
        QVERIFY(env->EmptyTables());
    }
    std::unique_ptr<DatabaseEnvironment> env;
};

// The parts of a widget test on a started main window: the test installation, the
// window, and the rows of its file list.
class FrameTestBase : public DatabaseTestBase
{
protected:
    // The script root, relative to the test installation.
    static inline const QString kScriptFolder = QStringLiteral("htdocs/MORVELANE/morvelane_php/");

    // OpenDatabase, a user "admin" with the password "geheim", and the installation as
    // the product's "Path".
    void OpenInstallation()
    {
        OpenDatabase();
        if (QTest::currentTestFailed() || !env) {
            return;
        }
        QVERIFY(env->AddUser(QStringLiteral("admin"), QStringLiteral("geheim")));
        env->settings.setProductValue(QStringLiteral("Path"), env->install);
        root = env->install + QStringLiteral("/htdocs/MORVELANE/morvelane_php");
    }
    // OpenInstallation with these files below the script root (each holding `content`),
    // message boxes answered at once and nobody logged in: what most tests begin with.
    void OpenTree(std::initializer_list<const char *> files, const QByteArray &content = "<?php\n")
    {
        OpenInstallation();
        if (QTest::currentTestFailed() || !env) {
            return;
        }
        for (const char *name : files) {
            env->dir.createFile(kScriptFolder + QLatin1String(name), content);
        }
        MessageBox::TakeShown();
        MessageBox::SetAutoAnswer(true);
        LoginClock::Reset();
    }
    // The seams back as the program starts, the window and the database gone.
    void CloseAll()
    {
        ResetDialogSeams();
        frame.reset();
        env.reset();
    }
    void Start()
    {
        frame = std::make_unique<CMainFrame>();
        QVERIFY(frame->Create());
        frame->OnInitialUpdate();
        frame->resize(900, 600);
        frame->show();
        QVERIFY(QTest::qWaitForWindowExposed(frame.get()));
    }
    CSkriptablageView *list() const { return frame->ListView(); }
    void ShowDirectory(const QString &directory)
    {
        frame->Document()->UpdateAllViews(frame->LeftView(), HINT_SHOW_DIRECTORY, directory);
    }
    // The list's statuses have all come in.
    bool StatusesIn() const
    {
        return QTest::qWaitFor([this] { return !list()->IsFilling(); }, 10000);
    }
    // Starts a command on the list and waits until the list is idle again.
    template<typename Command>
    bool RunToEnd(Command command)
    {
        command();
        return QTest::qWaitFor([this] { return !list()->IsBusy(); }, 30000) && StatusesIn();
    }
    QStringList Column(int column) const
    {
        if (!StatusesIn()) {
            return {QStringLiteral("(statuses never came)")};
        }
        QStringList out;
        for (int r = 0; r < list()->model()->rowCount(); ++r) {
            out.append(list()->model()->index(r, column).data().toString());
        }
        return out;
    }
    QStringList Names() const { return Column(CFileListModel::ColName); }
    void SelectNames(const QStringList &names)
    {
        list()->clearSelection();
        for (int r = 0; r < list()->model()->rowCount(); ++r) {
            if (names.contains(list()->model()->index(r, 0).data().toString())) {
                list()->selectionModel()->select(list()->model()->index(r, 0),
                                                 QItemSelectionModel::Select |
                                                     QItemSelectionModel::Rows);
            }
        }
    }

    std::unique_ptr<CMainFrame> frame;
    QString root;
};
