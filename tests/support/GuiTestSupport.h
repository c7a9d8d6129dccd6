#pragma once

#include "CFileListModel.h"
#include "CLeftView.h"
#include "CMainFrame.h"
#include "CSkriptablageView.h"
#include "TestDatabase.h"

#include <QtTest>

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

// The parts of a widget test on a started main window: the test installation and
// database, the window, and the rows of its file list.
class FrameTestBase : public QObject
{
protected:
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
    QStringList Column(int column) const
    {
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

    std::unique_ptr<DatabaseEnvironment> env;
    std::unique_ptr<CMainFrame> frame;
    QString root;
};
