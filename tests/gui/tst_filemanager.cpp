#include "DialogDriver.h"
#include "GuiTestSupport.h"
#include "app/CMainFrame.h"
#include "config/PathForms.h"
#include "engine/CChecksumEngine.h"
#include "ui/CDiffDialog.h"
#include "ui/CFileListModel.h"
#include "ui/CFileTransfer.h"
#include "ui/CKADLogin.h"
#include "ui/CLeftView.h"
#include "ui/CSkriptablageView.h"
#include "ui/ElidedLabel.h"
#include "ui/ItemDelegate.h"
#include "ui/MessageBox.h"
#include "ui/StatusStyle.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QSet>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTimer>
#include <QToolTip>

#include <memory>

namespace {

// Receives what the program opens with the desktop's file manager.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;

public slots:
    void Open(const QUrl &url) { urls.append(url); }
};

QTreeWidgetItem *Child(QTreeWidgetItem *item, const QString &name)
{
    for (int i = 0; item != nullptr && i < item->childCount(); ++i) {
        if (item->child(i)->text(0) == name) {
            return item->child(i);
        }
    }
    return nullptr;
}

} // namespace

// The list and the tree as a file manager: live on disk changes, keys, layout, the error
// marks of the tree, files handed to other programs.
class TestFileManager : public FrameTestBase
{
    Q_OBJECT

private slots:
    void init()
    {
        OpenTree({"index.php", "README.txt", "Lib/DB.php", "Lib/b b.php", "Lib/deep/x.js"});
        CSkriptablageView::SetSkipMenuExec(true);
    }

    void cleanup() { CloseAll(); }

    // What changes on disk shows without a key press: folders in the tree, files and
    // statuses in the list; a listed folder that vanishes gives way to its parent.
    void theTreeAndTheListFollowTheDisk()
    {
        Start();
        CLeftView *tree = frame->LeftView();
        tree->RootItem()->setExpanded(true);
        QVERIFY(tree->SelectDirectory(root + QStringLiteral("/Lib")));
        QCOMPARE(list()->Directory(), root + QStringLiteral("/Lib"));
        QVERIFY(StatusesIn());
        Child(tree->RootItem(), QStringLiteral("Lib"))->setExpanded(true);

        QVERIFY(QDir().mkdir(root + QStringLiteral("/Neu")));
        env->dir.createFile(QStringLiteral("htdocs/MORVELANE/morvelane_php/Lib/c.php"), "<?php");
        QTRY_VERIFY(Child(tree->RootItem(), QStringLiteral("Neu")) != nullptr);
        QTRY_COMPARE(Names(), (QStringList{QStringLiteral("b b.php"), QStringLiteral("c.php"),
                                           QStringLiteral("DB.php")}));
        // Expanded folders and the current one stay as they were.
        QVERIFY(Child(tree->RootItem(), QStringLiteral("Lib"))->isExpanded());
        QCOMPARE(tree->currentItem()->text(0), QStringLiteral("Lib"));

        // A changed file is judged again.
        CChecksumEngine engine(frame->Installation().Context());
        QVERIFY(engine.CreateChecksums(
            QStringLiteral("admin"), {root + QStringLiteral("/Lib/DB.php")}, LOG_CHECKSUM_CREATED));
        frame->OnRefreshAll(); // F5: at once
        QVERIFY(StatusesIn());
        QCOMPARE(Column(CFileListModel::ColStatus).at(2), QStringLiteral("Ok"));
        env->dir.createFile(QStringLiteral("htdocs/MORVELANE/morvelane_php/Lib/DB.php"),
                            "<?php changed();");
        QTRY_COMPARE(Column(CFileListModel::ColStatus).at(2), QStringLiteral("modifiziert"));

        QVERIFY(QDir(root + QStringLiteral("/Lib")).removeRecursively());
        QTRY_COMPARE(list()->Directory(), root);
        QCOMPARE(tree->currentItem(), tree->RootItem());
        QVERIFY(Child(tree->RootItem(), QStringLiteral("Lib")) == nullptr);
        QVERIFY2(frame->StatusText().startsWith(
                     QStringLiteral("Der Ordner %1/Lib ist nicht mehr vorhanden").arg(root)),
                 qPrintable(frame->StatusText()));
    }

    // Listed again, a folder keeps its selection and its current file, each run of selected
    // rows one range: thousands of one-row ranges held the window for most of a second.
    void aListingAgainKeepsTheSelectionInRuns()
    {
        for (const char *name : {"Lib/a1.php", "Lib/a2.php", "Lib/a3.php", "Lib/z.php"}) {
            env->dir.createFile(kScriptFolder + QLatin1String(name), "<?php\n");
        }
        Start();
        ShowDirectory(root + QStringLiteral("/Lib"));
        QVERIFY(StatusesIn());
        const QStringList chosen{QStringLiteral("a1.php"), QStringLiteral("a2.php"),
                                 QStringLiteral("a3.php"), QStringLiteral("DB.php"),
                                 QStringLiteral("z.php")};
        SelectNames(chosen);
        list()->selectionModel()->setCurrentIndex(
            list()->model()->index(static_cast<int>(Names().indexOf(QStringLiteral("DB.php"))), 0),
            QItemSelectionModel::NoUpdate);
        frame->OnRefreshAll();
        QVERIFY(StatusesIn());
        QStringList selected;
        for (const QModelIndex &row : list()->selectionModel()->selectedRows()) {
            selected.append(row.data().toString());
        }
        selected.sort(Qt::CaseInsensitive);
        QCOMPARE(selected, chosen);
        QCOMPARE(list()->currentIndex().data().toString(), QStringLiteral("DB.php"));
        QCOMPARE(list()->selectionModel()->selection().size(), 2); // a1–a3, DB–z
    }

    // A change anywhere below the root shows within a moment, whatever the folder's size
    // and whether it is listed or expanded: the row, the marks above it, the counts.
    void liveStatusesFollowEveryChange()
    {
        QStringList files{root + QStringLiteral("/index.php"), root + QStringLiteral("/Lib/DB.php"),
                          root + QStringLiteral("/Lib/b b.php"),
                          root + QStringLiteral("/Lib/deep/x.js")};
        for (int i = 0; i < 5000; ++i) { // more than any per-file watch list would hold
            files.append(
                env->dir.createFile(QStringLiteral("htdocs/MORVELANE/morvelane_php/Big/n%1.php")
                                        .arg(i, 5, 10, QChar(u'0')),
                                    "<?php\n"));
        }
        Start();
        QVERIFY(CChecksumEngine(frame->Installation().Context())
                    .CreateChecksums(QStringLiteral("admin"), files, LOG_CHECKSUM_CREATED));
        frame->OnRefreshAll();
        CLeftView *tree = frame->LeftView();
        tree->RootItem()->setExpanded(true);
        QTRY_VERIFY(frame->StatusText() == QStringLiteral("Bereit") &&
                    tree->ErrorCount(tree->RootItem()) == 0);
        ShowDirectory(root + QStringLiteral("/Big"));
        QVERIFY(StatusesIn());

        // A listed file of a big folder: its row, and nothing else read again.
        QFile changed(root + QStringLiteral("/Big/n00001.php"));
        QVERIFY(changed.open(QIODevice::Append));
        changed.write("x");
        changed.close();
        QTRY_COMPARE(Column(CFileListModel::ColStatus).at(1), QStringLiteral("modifiziert"));
        QCOMPARE(Column(CFileListModel::ColStatus).count(QStringLiteral("Ok")), 4999);
        QTRY_COMPARE(tree->ErrorCount(tree->RootItem()), 1);
        QTRY_COMPARE(frame->CountsText(), QStringLiteral("5.000 Dateien: 4.999 Ok, 1 modifiziert"));

        // A file in a folder that is neither listed nor expanded marks the folders above it.
        QFile db(root + QStringLiteral("/Lib/deep/x.js"));
        QVERIFY(db.open(QIODevice::Append));
        db.write("x");
        db.close();
        QTRY_COMPARE(tree->ErrorCount(tree->RootItem()), 2);
        QCOMPARE(tree->ErrorCount(Child(tree->RootItem(), QStringLiteral("Lib"))), 1);

        // Many files planted in a folder made after the start: every one counts.
        for (int i = 0; i < 600; ++i) {
            env->dir.createFile(
                QStringLiteral("htdocs/MORVELANE/morvelane_php/Lib/neu/s%1.php").arg(i), "<?php");
        }
        QTRY_COMPARE(tree->ErrorCount(tree->RootItem()), 602);
        QCOMPARE(tree->ErrorCount(Child(tree->RootItem(), QStringLiteral("Lib"))), 601);
    }

    // Each folder with files in error below it carries their number, from a check after
    // the start; a recording renews the marks.
    void foldersShowTheirErrors()
    {
        Start();
        CLeftView *tree = frame->LeftView();
        tree->RootItem()->setExpanded(true);
        QTreeWidgetItem *lib = Child(tree->RootItem(), QStringLiteral("Lib"));
        QVERIFY(lib != nullptr);
        // Not guarded: README.txt. In error: index.php, DB.php, b b.php, deep/x.js.
        QTRY_COMPARE(tree->ErrorCount(tree->RootItem()), 4);
        QCOMPARE(tree->ErrorCount(lib), 3);
        QCOMPARE(lib->data(0, CItemDelegate::kBadgeRole).toString(), QStringLiteral("3"));
        lib->setExpanded(true);
        QCOMPARE(tree->ErrorCount(Child(lib, QStringLiteral("deep"))), 1);

        ShowDirectory(root + QStringLiteral("/Lib"));
        MessageBox::SetNextAnswer(QMessageBox::Yes);
        DialogDriver::Get().AnswerLogin({true, QStringLiteral("admin"), QStringLiteral("geheim")});
        QVERIFY(RunToEnd([this] { list()->OnCreateChecksums(); }));
        QTRY_COMPARE(tree->ErrorCount(tree->RootItem()), 1);
        QCOMPARE(tree->ErrorCount(lib), 0);
        QVERIFY(lib->data(0, CItemDelegate::kBadgeRole).isNull());

        // The stored rows cannot be read: the marks stay, the status bar says why.
        QCOMPARE(env->db.Exec(QStringLiteral("ALTER TABLE KDSYSTEM.KDS000CHK RENAME TO KDS000CHX")),
                 0);
        frame->OnRefreshAll();
        QTRY_VERIFY(frame->StatusText().startsWith(QStringLiteral("Fehlermarken nicht erneuert")));
        QCOMPARE(env->db.Exec(QStringLiteral("ALTER TABLE KDSYSTEM.KDS000CHX RENAME TO KDS000CHK")),
                 0);
        QCOMPARE(tree->ErrorCount(tree->RootItem()), 1);
    }

    // A row of the error list shown in the window: its folder listed, the file selected.
    void showsAFileOfTheErrorList()
    {
        Start();
        frame->ShowFile(root + QStringLiteral("/Lib/deep/x.js"));
        QCOMPARE(frame->LeftView()->currentItem()->text(0), QStringLiteral("deep"));
        QCOMPARE(list()->Directory(), root + QStringLiteral("/Lib/deep"));
        QCOMPARE(list()->SelectedFiles(), QStringList{root + QStringLiteral("/Lib/deep/x.js")});
        // Said in the status bar; cut to the window's width, whole in its tooltip.
        frame->resize(420, 300);
        const QString gone = root + QStringLiteral("/gone/") + QString(80, u'x');
        frame->ShowFile(gone + QStringLiteral("/x.php"));
        QVERIFY(frame->StatusText().contains(QStringLiteral("nicht vorhanden")));
        const auto *status = frame->statusBar()->findChild<CElidedLabel *>();
        QVERIFY(status != nullptr);
        QTRY_VERIFY(status->IsCut());
        QVERIFY(status->toolTip().contains(QString(80, u'x')));
        QVERIFY(status->width() < frame->width());
        QCOMPARE(list()->Directory(), root + QStringLiteral("/Lib/deep"));
        // The file chosen is scrolled to once the statuses are in, rows no longer growing.
        frame->resize(700, 200);
        frame->ShowFile(root + QStringLiteral("/Lib/deep/x.js"));
        QVERIFY(StatusesIn());
        QVERIFY(list()->viewport()->rect().contains(list()->visualRect(list()->currentIndex())));
    }

    void keyboardAndLayout()
    {
        Start();
        ShowDirectory(root);
        QVERIFY(StatusesIn());
        // Coming in by Tab, the current row is selected: the keys act on it.
        frame->LeftView()->setFocus();
        list()->setFocus(Qt::TabFocusReason);
        QCOMPARE(list()->SelectedFiles(), QStringList{root + QStringLiteral("/index.php")});

        QSignalSpy menus(list(), &CSkriptablageView::ContextMenuShown);
        QTest::keyClick(list(), Qt::Key_F10, Qt::ShiftModifier);
        QTest::keyClick(list(), Qt::Key_Menu);
        QCOMPARE(menus.size(), 2);
        const auto *menu = menus.first().first().value<QMenu *>();
        Q_UNUSED(menu); // gone with the event; the count tells the menu was built
    }

    // A modified file shows what changed since its recording; other files offer no diff.
    void changesOfAModifiedFileShowInTheDiffView()
    {
        Start();
        const QString db = root + QStringLiteral("/Lib/DB.php");
        QVERIFY(CChecksumEngine(frame->Installation().Context())
                    .CreateChecksums(QStringLiteral("admin"), {db}, LOG_CHECKSUM_CREATED));
        env->dir.createFile(QStringLiteral("htdocs/MORVELANE/morvelane_php/Lib/DB.php"),
                            "<?php\nsystem($_GET['c']);\n");
        ShowDirectory(root + QStringLiteral("/Lib"));
        QVERIFY(StatusesIn());
        const auto showChanges = [this](const QString &name) -> QAction * {
            SelectNames({name});
            const std::unique_ptr<QMenu> menu = list()->CreateContextMenu();
            for (QAction *action : menu->actions()) {
                if (action->text() == QStringLiteral("Ä&nderungen anzeigen")) {
                    return action->isEnabled() ? action : nullptr;
                }
            }
            return nullptr;
        };
        QVERIFY(showChanges(QStringLiteral("b b.php")) == nullptr);
        QVERIFY(showChanges(QStringLiteral("DB.php")) != nullptr);
        list()->OnShowChanges();
        auto *dialog = list()->findChild<CDiffDialog *>();
        QVERIFY(dialog != nullptr);
        QVERIFY(dialog->isVisible());
        QVERIFY2(dialog->ShownText().contains(QStringLiteral("+\nsystem($_GET['c']);")),
                 qPrintable(dialog->ShownText()));
        QVERIFY(dialog->Summary().contains(QStringLiteral("(admin)")));
        dialog->close();
    }

    // Names first: in a small window the name keeps room for sixteen letters and the
    // status stays whole; widths set by hand stay; a cut name shows whole in its tooltip;
    // rows keep their height when the status icons arrive.
    void namesFirst()
    {
        const QString longName =
            QStringLiteral("ein_sehr_langer_dateiname_der_abgeschnitten_wird.php");
        QFile file(root + u'/' + longName);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        Start();
        frame->resize(638, 488);
        ShowDirectory(root);
        const int firstHeight = list()->visualRect(list()->model()->index(0, 0)).height();
        QVERIFY(StatusesIn());
        QCOMPARE(list()->visualRect(list()->model()->index(0, 0)).height(), firstHeight);

        QHeaderView *header = list()->header();
        QTRY_VERIFY(list()->viewport()->width() < 638);
        QVERIFY(header->sectionSize(CFileListModel::ColName) >=
                list()->fontMetrics().horizontalAdvance(QString(16, u'n')));
        QVERIFY(header->sectionViewportPosition(CFileListModel::ColStatus) +
                    header->sectionSize(CFileListModel::ColStatus) <=
                list()->viewport()->width());
        QVERIFY(header->sectionSize(CFileListModel::ColStatus) >=
                list()->fontMetrics().horizontalAdvance(QString::fromUtf16(u"Prüfsumme fehlt")) +
                    16);

        header->resizeSection(CFileListModel::ColName, 420);
        header->resizeSection(CFileListModel::ColSize, 150);
        const int narrow = list()->viewport()->width();
        frame->resize(760, 500);
        QTRY_VERIFY(list()->viewport()->width() > narrow);
        QCOMPARE(header->sectionSize(CFileListModel::ColName), 420);
        QCOMPARE(header->sectionSize(CFileListModel::ColSize), 150);

        header->resizeSection(CFileListModel::ColName, 80);
        const auto nameCell = [this](const QString &name) {
            const QAbstractItemModel *model = list()->model();
            for (int r = 0; r < model->rowCount(); ++r) {
                if (model->index(r, CFileListModel::ColName).data().toString() == name) {
                    return model->index(r, CFileListModel::ColName);
                }
            }
            return QModelIndex();
        };
        const QModelIndex cut = nameCell(longName);
        const QModelIndex whole = nameCell(QStringLiteral("index.php"));
        QVERIFY(cut.isValid() && whole.isValid());
        for (const auto &[index, tip] : {std::pair{cut, longName}, std::pair{whole, QString()}}) {
            const QRect rect = list()->visualRect(index);
            QHelpEvent help(QEvent::ToolTip, rect.center(),
                            list()->viewport()->mapToGlobal(rect.center()));
            QCoreApplication::sendEvent(list()->viewport(), &help);
            QTRY_COMPARE(QToolTip::isVisible() ? QToolTip::text() : QString(), tip);
        }
    }

    void statusColoursFollowThePalette()
    {
        QPalette light;
        light.setColor(QPalette::Base, Qt::white);
        QPalette dark;
        dark.setColor(QPalette::Base, QColor(0x20, 0x20, 0x20));
        for (int status : {STATUS_OK, STATUS_MODIFIED, STATUS_NO_CHECKSUM, STATUS_FILE_MISSING}) {
            const QColor onLight = StatusStyle::Foreground(status, light).value<QBrush>().color();
            const QColor onDark = StatusStyle::Foreground(status, dark).value<QBrush>().color();
            QVERIFY2(onLight.lightness() < 128, qPrintable(onLight.name()));
            QVERIFY2(onDark.lightness() > 128, qPrintable(onDark.name()));
        }
    }

    // The program's own questions: every button has its key.
    // Every menu item, context-menu item, login label and button has a mnemonic of its
    // own in its group; the menus show the keys of their commands.
    void everyCommandHasItsKey()
    {
        Start();
        ShowDirectory(root);
        QVERIFY(list()->hasFocus() || QApplication::focusWidget() == nullptr ||
                QApplication::focusWidget() == list());
        const auto texts = [](const QList<QAction *> &actions) {
            QStringList all;
            for (const QAction *action : actions) {
                if (!action->isSeparator()) {
                    all.append(action->text());
                }
            }
            return all;
        };
        QList<QStringList> groups{texts(frame->menuBar()->actions())};
        for (const QAction *menu : frame->menuBar()->actions()) {
            groups.append(texts(menu->menu()->actions()));
        }
        const std::unique_ptr<QMenu> folderMenu = list()->CreateContextMenu();
        groups.append(texts(folderMenu->actions()));
        list()->selectAll();
        const std::unique_ptr<QMenu> filesMenu = list()->CreateContextMenu();
        groups.append(texts(filesMenu->actions()));
        CKADLogin login;
        QStringList loginTexts;
        for (const QLabel *label : login.findChildren<QLabel *>()) {
            if (label->buddy() != nullptr) {
                loginTexts.append(label->text());
            }
        }
        for (const QAbstractButton *button : login.findChildren<QAbstractButton *>()) {
            loginTexts.append(button->text());
        }
        QCOMPARE(loginTexts.size(), 4);
        groups.append(loginTexts);
        for (const QStringList &group : groups) {
            QSet<QChar> keys;
            for (const QString &text : group) {
                const qsizetype mark = text.indexOf(u'&');
                QVERIFY2(mark >= 0 && mark + 1 < text.size(), qPrintable(text));
                const QChar key = text.at(mark + 1).toLower();
                QVERIFY2(!keys.contains(key), qPrintable(text + QStringLiteral(": taken")));
                keys.insert(key);
            }
        }

        const auto keyOf = [](const QMenu &menu, const QString &text) {
            for (const QAction *action : menu.actions()) {
                if (action->text() == text) {
                    return action->shortcut();
                }
            }
            return QKeySequence();
        };
        QCOMPARE(keyOf(*frame->menuBar()->actions().first()->menu(),
                       QStringLiteral("Alles a&ktualisieren")),
                 QKeySequence(Qt::Key_F5));
        QCOMPARE(keyOf(*folderMenu, QString::fromUtf16(u"&Einfügen")),
                 QKeySequence(QKeySequence::Paste));
        QCOMPARE(keyOf(*filesMenu, QStringLiteral("&Kopieren")), QKeySequence(QKeySequence::Copy));
        QCOMPARE(keyOf(*filesMenu, QString::fromUtf16(u"&Löschen")), QKeySequence(Qt::Key_Delete));
    }

    void questionButtonsHaveMnemonics()
    {
        MessageBox::SetAutoAnswer(false);
        QStringList texts;
        QTimer::singleShot(0, this, [&texts] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            QVERIFY(box != nullptr);
            for (QAbstractButton *button : box->buttons()) {
                texts.append(button->text());
            }
            box->button(QMessageBox::No)->click();
        });
        QCOMPARE(MessageBox::Ask(nullptr, QStringLiteral("Frage"), QStringLiteral("?"),
                                 QMessageBox::Yes | QMessageBox::YesToAll | QMessageBox::No |
                                     QMessageBox::Cancel,
                                 QMessageBox::No),
                 QMessageBox::No);
        QCOMPARE(texts.size(), 4);
        for (const QString &text : texts) {
            QVERIFY2(text.contains(u'&'), qPrintable(text));
        }
    }

    // Files go to other programs as copies: dragged out, or put on the clipboard, by the
    // bytes of their names; the folder opens in the desktop's file manager.
    void filesForOtherPrograms()
    {
        const QString raw =
            env->dir.createNativeFile("htdocs/MORVELANE/morvelane_php/shell\xff.php", "<?php");
        Start();
        ShowDirectory(root);
        SelectNames(
            {QStringLiteral("index.php"), PathForms::ProductName(raw.mid(raw.lastIndexOf(u'/') + 1),
                                                                 PathForms::DefaultCodePage())});
        QCOMPARE(list()->SelectedFiles().size(), 2);
        const std::unique_ptr<QMimeData> dragged(
            list()->model()->mimeData(list()->selectionModel()->selectedIndexes()));
        QCOMPARE(dragged->urls().size(), 2);
        QCOMPARE(CFileTransfer::LocalFiles(dragged.get()), list()->SelectedFiles());
        QCOMPARE(list()->model()->supportedDragActions(), Qt::CopyAction);

        QTest::keyClick(list(), Qt::Key_C, Qt::ControlModifier);
        const QMimeData *clip = QGuiApplication::clipboard()->mimeData();
        QCOMPARE(CFileTransfer::LocalFiles(clip), list()->SelectedFiles());
        QVERIFY(clip->data(QStringLiteral("x-special/gnome-copied-files")).startsWith("copy\n"));

        UrlCatcher catcher;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "Open");
        list()->OnOpenFolder();
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QCOMPARE(catcher.urls, QList<QUrl>{QUrl::fromLocalFile(root)});
    }
};

QTEST_MAIN(TestFileManager)
#include "tst_filemanager.moc"
