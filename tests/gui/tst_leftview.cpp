/*
 * Runs the folder tree view on a temporary directory and checks which folders it lists and which
 * paths it announces. The tree is read lazily: a collapsed folder with subdirectories holds one
 * placeholder child, expanding replaces it with what is on disk, and collapsing puts the
 * placeholder back. A change of the current item is announced to the document, here a recorder
 * whose list of calls the tests inspect. Tests lay out their directories first, then call Start(),
 * then walk down with ExpandTo(). Item pointers below a branch must not be used again once that
 * branch has been collapsed.
 */
#include "TestDir.h"
#include "ui/CLeftView.h"
#include "ui/ViewInterfaces.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <QTreeWidgetItem>

#include <memory>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

// Stores every announcement a view makes.
class RecordingDocument : public IDocument
{
public:
    // The arguments of one UpdateAllViews() call. The sender is kept only to compare its address
    // and is not owned.
    struct Call
    {
        IView *sender;
        int hint;
        QString path;
    };

    // Appends in order of arrival, so last() is the newest announcement.
    void UpdateAllViews(IView *sender, int hint, const QString &path) override
    {
        calls.append({sender, hint, path});
    }
    void SetTitle(const QString &) override {}

    // Not emptied during a test; tests note the size before a step and compare it afterwards.
    QList<Call> calls;
};

// Texts of the direct children in tree order, without descending further. A placeholder would be
// listed like any other child.
QStringList ChildTexts(const QTreeWidgetItem *item)
{
    QStringList texts;
    for (int i = 0; i < item->childCount(); ++i) {
        texts << item->child(i)->text(0);
    }
    return texts;
}

// True for a branch that can be expanded but is not read at present. It fails with no child as
// well as with real folders.
bool HasOnlyPlaceholder(const QTreeWidgetItem *item)
{
    return item->childCount() == 1 && CLeftView::IsPlaceholder(item->child(0));
}

} // namespace

class TestLeftView : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestDir> dir;
    // The view is given a raw pointer to the document, so the document has to outlive it. Declared
    // in this order, the members are also destroyed view first.
    std::unique_ptr<RecordingDocument> document;
    std::unique_ptr<CLeftView> view;

    QString ScriptRoot() const { return dir->filePath(QStringLiteral("morvelane_php")); }
    // Takes a path below the script root and creates missing parents too: "Beta/sub" makes both
    // folders.
    void MakeDir(const QString &relative)
    {
        dir->createDir(QStringLiteral("morvelane_php/") + relative);
    }
    void MakeFile(const QString &relative)
    {
        dir->createFile(QStringLiteral("morvelane_php/") + relative, "<?php\n");
    }

    // The initial update decides whether the root gets a placeholder, so folders meant to be seen
    // have to exist before this call. It also makes the first announcement, with an empty path.
    void Start()
    {
        view->SetRootDirectory(dir->path());
        view->OnInitialUpdate();
    }

    // Expands the root and the named items below it; returns the last one.
    QTreeWidgetItem *ExpandTo(const QStringList &names)
    {
        QTreeWidgetItem *item = view->RootItem();
        // Children exist only after their parent has been expanded, so each level is opened before
        // the next name is looked up in it.
        view->expandItem(item);
        for (const QString &name : names) {
            QTreeWidgetItem *next = nullptr;
            for (int i = 0; i < item->childCount() && next == nullptr; ++i) {
                if (item->child(i)->text(0) == name) {
                    next = item->child(i);
                }
            }
            // A missing name gives null, with the levels above it left expanded. With no names at
            // all the loop is skipped and the root is returned.
            if (next == nullptr) {
                return nullptr;
            }
            item = next;
            view->expandItem(item);
        }
        return item;
    }

    QString LastPath() const
    {
        return document->calls.isEmpty() ? QStringLiteral("<none>") : document->calls.last().path;
    }

private slots:
    // Each test starts with a fresh directory that holds nothing but an empty script root, a fresh
    // recorder and a view that has not read anything yet.
    void init()
    {
        dir = std::make_unique<TestDir>();
        QVERIFY(dir->isValid());
        dir->createDir(QStringLiteral("morvelane_php"));
        document = std::make_unique<RecordingDocument>();
        view = std::make_unique<CLeftView>(document.get());
    }

    // The view goes first, while the document it points to and the directory it shows still exist.
    void cleanup()
    {
        view.reset();
        document.reset();
        dir.reset();
    }

    void initialUpdateInsertsRootAndAnnouncesNoPath()
    {
        MakeDir(QStringLiteral("Lib"));
        Start();
        QCOMPARE(view->topLevelItemCount(), 1);
        QCOMPARE(view->RootItem()->text(0), QStringLiteral("morvelane_php"));
        // Nothing is selected at the start, which is why the one announcement carries an empty
        // path instead of the root's.
        QVERIFY(view->currentItem() == nullptr);
        QCOMPARE(document->calls.size(), 1);
        QCOMPARE(document->calls[0].sender, static_cast<IView *>(view.get()));
        QCOMPARE(document->calls[0].hint, HINT_SHOW_DIRECTORY);
        // Pins the number as well as the name, so that renumbering the constant is noticed.
        QCOMPARE(document->calls[0].hint, 90);
        QCOMPARE(document->calls[0].path, QString());
    }

    // A hidden folder such as .svn counts as a subdirectory; files, hidden or not, do not.
    void rootHasPlaceholderOnlyWithSubdirectories_data()
    {
        QTest::addColumn<QStringList>("dirs");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<bool>("placeholder");
        QTest::newRow("subdirectory")
            << QStringList{QStringLiteral("Lib")} << QStringList() << true;
        QTest::newRow("hidden subdirectory only")
            << QStringList{QStringLiteral(".svn")} << QStringList() << true;
        QTest::newRow("files only")
            << QStringList()
            << QStringList{QStringLiteral("index.php"), QStringLiteral(".htaccess")} << false;
        QTest::newRow("empty") << QStringList() << QStringList() << false;
    }

    void rootHasPlaceholderOnlyWithSubdirectories()
    {
        QFETCH(QStringList, dirs);
        QFETCH(QStringList, files);
        QFETCH(bool, placeholder);
        for (const QString &d : dirs) {
            MakeDir(d);
        }
        for (const QString &f : files) {
            MakeFile(f);
        }
        Start();
        QTreeWidgetItem *root = view->RootItem();
        // Without subdirectories the root has no child at all, and so nothing to expand.
        QCOMPARE(root->childCount(), placeholder ? 1 : 0);
        if (placeholder) {
            QVERIFY(CLeftView::IsPlaceholder(root->child(0)));
        }
    }

    // A branch can be opened through the view or through the item; both ways have to trigger the
    // reading.
    void expandingListsSubdirectoriesSorted_data()
    {
        QTest::addColumn<bool>("throughItem");
        QTest::newRow("expandItem") << false;
        QTest::newRow("setExpanded") << true;
    }

    void expandingListsSubdirectoriesSorted()
    {
        QFETCH(bool, throughItem);
        // Given unsorted and in mixed case: the expected order ignores case, as a plain comparison
        // would put Beta before alpha. The folder .hidden contains nothing but another hidden
        // folder, which still earns it a placeholder.
        for (const char *d :
             {"gamma", "Beta/sub", "alpha", ".hidden/.inner", ".svn", "tmp/x", "log", "temp"}) {
            MakeDir(QString::fromLatin1(d));
        }
        MakeFile(QStringLiteral("alpha/only-a-file.php"));
        MakeFile(QStringLiteral("index.php"));
        MakeFile(QStringLiteral("Zeta")); // a file, though named like a directory
#ifdef Q_OS_UNIX
        // Entries that are no directories must not be listed: a link to a file, a link to nothing
        // and a named pipe.
        QVERIFY(QFile::link(dir->filePath(QStringLiteral("morvelane_php/index.php")),
                            dir->filePath(QStringLiteral("morvelane_php/link-to-file"))));
        QVERIFY(QFile::link(dir->filePath(QStringLiteral("missing")),
                            dir->filePath(QStringLiteral("morvelane_php/dangling"))));
        QCOMPARE(
            ::mkfifo(
                QFile::encodeName(dir->filePath(QStringLiteral("morvelane_php/fifo"))).constData(),
                0600),
            0);
        // gamma gets a file and a pipe but no folder, so it has to show up without a placeholder.
        MakeFile(QStringLiteral("gamma/dummy.php"));
        QCOMPARE(
            ::mkfifo(QFile::encodeName(dir->filePath(QStringLiteral("morvelane_php/gamma/fifo")))
                         .constData(),
                     0600),
            0);
#endif
        Start();
        QTreeWidgetItem *root = view->RootItem();
        view->setCurrentItem(root);
        // Counted after the root was selected, so that this announcement is not mistaken for one
        // caused by expanding.
        const auto announced = document->calls.size();
        if (throughItem) {
            root->setExpanded(true);
        } else {
            view->expandItem(root);
        }
        QCOMPARE(ChildTexts(root), (QStringList{QStringLiteral(".hidden"), QStringLiteral(".svn"),
                                                QStringLiteral("alpha"), QStringLiteral("Beta"),
                                                QStringLiteral("gamma"), QStringLiteral("log"),
                                                QStringLiteral("temp"), QStringLiteral("tmp")}));
        const QStringList withSubdirectories = {QStringLiteral(".hidden"), QStringLiteral("Beta"),
                                                QStringLiteral("tmp")};
        // Each listed folder was checked for subdirectories of its own while the root was read:
        // three get a placeholder, the other five stay without children.
        for (int i = 0; i < root->childCount(); ++i) {
            const QTreeWidgetItem *child = root->child(i);
            QVERIFY(!CLeftView::IsPlaceholder(child));
            if (withSubdirectories.contains(child->text(0))) {
                QVERIFY2(HasOnlyPlaceholder(child), qPrintable(child->text(0)));
            } else {
                QVERIFY2(child->childCount() == 0, qPrintable(child->text(0)));
            }
        }
        // Reading the branch is no change of the current directory.
        QCOMPARE(view->currentItem(), root);
        QCOMPARE(document->calls.size(), announced);
    }

    // The script root in another letter case, a folder named in Windows-1252 and a link
    // to a sibling folder: all shown, each announced by its own native path.
    void foldersByTheirBytes()
    {
        QVERIFY(QDir(dir->path())
                    .rename(QStringLiteral("morvelane_php"), QStringLiteral("Morvelane_PHP")));
        // The byte E4 is "ä" in Windows-1252 but not valid UTF-8 on its own. The slash after it
        // ends the hex escape.
        const QString raw = dir->createNativeFile("Morvelane_PHP/d\xe4/x.php", "<?php");
        dir->createDir(QStringLiteral("Morvelane_PHP/Shared"));
        QVERIFY(QFile::link(dir->filePath(QStringLiteral("Morvelane_PHP/Shared")),
                            dir->filePath(QStringLiteral("Morvelane_PHP/Alias"))));
        Start();
        // The item keeps the lower-case name although the directory is now called Morvelane_PHP;
        // the path announced below uses the spelling on disk.
        QCOMPARE(view->RootItem()->text(0), QStringLiteral("morvelane_php"));
        QTreeWidgetItem *root = ExpandTo({});
        QCOMPARE(ChildTexts(root), (QStringList{QStringLiteral("Alias"), QString::fromUtf16(u"dä"),
                                                QStringLiteral("Shared")}));
        view->setCurrentItem(root);
        QCOMPARE(LastPath(), dir->filePath(QStringLiteral("Morvelane_PHP")));
        // Child 1 is "dä". The expected path is that of x.php cut at its last slash, because the
        // displayed text alone does not give back the original byte.
        view->setCurrentItem(root->child(1));
        QCOMPARE(LastPath(), raw.left(raw.lastIndexOf(u'/')));
    }

    void collapseThenExpandReadsAgain()
    {
        MakeDir(QStringLiteral("alpha/one"));
        MakeDir(QStringLiteral("alpha/two"));
        MakeDir(QStringLiteral("gamma"));
        Start();
        QTreeWidgetItem *root = view->RootItem();
        QTreeWidgetItem *alpha = ExpandTo({QStringLiteral("alpha")});
        QVERIFY(alpha != nullptr);
        QCOMPARE(ChildTexts(alpha), (QStringList{QStringLiteral("one"), QStringLiteral("two")}));
        // Collapsing discards the children that were read, so the next expansion has to go to the
        // disk again.
        view->collapseItem(alpha);
        QVERIFY(HasOnlyPlaceholder(alpha));
        view->collapseItem(root);
        QVERIFY(HasOnlyPlaceholder(root));

        // Created while the tree is collapsed, so they can only appear if expanding reads anew.
        // "Three" belongs between "one" and "two" when case is ignored.
        MakeDir(QStringLiteral("Beta"));
        MakeDir(QStringLiteral("alpha/Three"));
        // Repeated rounds would reveal entries that pile up or a placeholder left among the
        // folders.
        for (int round = 0; round < 3; ++round) {
            view->expandItem(root);
            QCOMPARE(ChildTexts(root), (QStringList{QStringLiteral("alpha"), QStringLiteral("Beta"),
                                                    QStringLiteral("gamma")}));
            // Collapsing the root took the former alpha item out of the tree, so it is fetched
            // again in each round; it sorts first and is child 0.
            alpha = root->child(0);
            view->expandItem(alpha);
            QCOMPARE(ChildTexts(alpha), (QStringList{QStringLiteral("one"), QStringLiteral("Three"),
                                                     QStringLiteral("two")}));
            view->collapseItem(root);
            QVERIFY(HasOnlyPlaceholder(root));
        }
    }

    void itemPath_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<bool>("trailingSeparator");
        QTest::addColumn<QString>("relative");
        QTest::newRow("root") << QStringList() << false << QStringLiteral("/morvelane_php");
        QTest::newRow("child") << QStringList{QStringLiteral("Lib")} << false
                               << QStringLiteral("/morvelane_php/Lib");
        QTest::newRow("grandchild") << QStringList{QStringLiteral("Lib"), QStringLiteral("Sub")}
                                    << false << QStringLiteral("/morvelane_php/Lib/Sub");
        // A separator at the end of the root directory must not show up as a double slash in the
        // item's path.
        QTest::newRow("root directory with trailing separator")
            << QStringList{QStringLiteral("Lib")} << true << QStringLiteral("/morvelane_php/Lib");
    }

    void itemPath()
    {
        QFETCH(QStringList, names);
        QFETCH(bool, trailingSeparator);
        QFETCH(QString, relative);
        MakeDir(QStringLiteral("Lib/Sub"));
        // Start() is not used because the root directory varies here. The explicit QString gives
        // both branches of the conditional one type, even where + yields a string builder.
        view->SetRootDirectory(trailingSeparator ? QString(dir->path() + u'/') : dir->path());
        view->OnInitialUpdate();
        const QTreeWidgetItem *item = ExpandTo(names);
        QVERIFY(item != nullptr);
        QCOMPARE(view->GetItemPath(item), dir->path() + relative);
        // No item gives an empty path, so a caller may pass currentItem() without checking it.
        QCOMPARE(view->GetItemPath(nullptr), QString());
    }

    void selectingAnnouncesPath()
    {
        MakeDir(QStringLiteral("Lib/Sub"));
        MakeDir(QStringLiteral("Other"));
        Start();
        QTreeWidgetItem *lib = ExpandTo({QStringLiteral("Lib")});
        QVERIFY(lib != nullptr);
        // Collapsed again so that lib holds a placeholder, which the end of this test selects.
        view->collapseItem(lib);
        QTreeWidgetItem *root = view->RootItem();

        // Each step moves to a different item, as selecting the current one again would be no
        // change. Child 1 of the root is Other.
        for (QTreeWidgetItem *item : {lib, root, root->child(1)}) {
            const auto before = document->calls.size();
            view->setCurrentItem(item);
            QCOMPARE(document->calls.size(), before + 1);
            QCOMPARE(document->calls.last().sender, static_cast<IView *>(view.get()));
            QCOMPARE(document->calls.last().hint, HINT_SHOW_DIRECTORY);
            QCOMPARE(document->calls.last().path, view->GetItemPath(item));
            QVERIFY(!document->calls.last().path.isEmpty());
        }

        QVERIFY(HasOnlyPlaceholder(lib));
        const auto before = document->calls.size();
        // A placeholder stands for no folder: selecting it adds no announcement, and its path is
        // empty.
        view->setCurrentItem(lib->child(0));
        QCOMPARE(document->calls.size(), before);
        QCOMPARE(view->GetItemPath(lib->child(0)), QString());
    }

    // "collapse" names the branch to close, where an empty list means the root. "current" names
    // the item selected before that; an empty last name means the placeholder below the item named
    // before it.
    void collapsingAwayTheCurrentItem_data()
    {
        QTest::addColumn<QStringList>("collapse");
        QTest::addColumn<QStringList>("current");
        QTest::newRow("only child of root") << QStringList() << QStringList{QStringLiteral("Lib")};
        QTest::newRow("child of root with siblings")
            << QStringList() << QStringList{QStringLiteral("Other")};
        QTest::newRow("grandchild of root")
            << QStringList() << QStringList{QStringLiteral("Lib"), QStringLiteral("Sub")};
        QTest::newRow("great-grandchild of root")
            << QStringList()
            << QStringList{QStringLiteral("Lib"), QStringLiteral("Sub"), QStringLiteral("Deep")};
        QTest::newRow("grandchild below collapsed child")
            << QStringList{QStringLiteral("Lib")}
            << QStringList{QStringLiteral("Lib"), QStringLiteral("Sub"), QStringLiteral("Deep")};
        QTest::newRow("placeholder below collapsed child")
            << QStringList{QStringLiteral("Lib")}
            << QStringList{QStringLiteral("Lib"), QStringLiteral("Sub"), QString()};
    }

    void collapsingAwayTheCurrentItem()
    {
        QFETCH(QStringList, collapse);
        QFETCH(QStringList, current);
        MakeDir(QStringLiteral("Lib/Sub/Deep/Deeper"));
        MakeDir(QStringLiteral("Lib/Sub2"));
        MakeDir(QStringLiteral("Other"));
        Start();
        QTreeWidgetItem *target = nullptr;
        // For {Lib, Sub, ""} the empty name is dropped, Sub is expanded and collapsed again, and
        // its only child is then the placeholder, since Sub contains Deep.
        if (current.last().isEmpty()) {
            // The placeholder of a collapsed branch.
            current.removeLast();
            QTreeWidgetItem *parent = ExpandTo(current);
            QVERIFY(parent != nullptr);
            view->collapseItem(parent);
            target = parent->child(0);
        } else {
            target = ExpandTo(current);
        }
        QVERIFY(target != nullptr);
        view->setCurrentItem(target);
        QCOMPARE(view->currentItem(), target);

        QTreeWidgetItem *branch = collapse.isEmpty() ? view->RootItem() : ExpandTo(collapse);
        QVERIFY(branch != nullptr);
        // The current item lies below this branch and is removed with it, so target must not be
        // used from here on.
        view->collapseItem(branch);

        QVERIFY(HasOnlyPlaceholder(branch));
        QVERIFY(!document->calls.isEmpty());
        QCOMPARE(document->calls.last().sender, static_cast<IView *>(view.get()));
        QCOMPARE(document->calls.last().hint, HINT_SHOW_DIRECTORY);
        // Which item becomes current is left open; what matters is that the last announced path
        // belongs to it, so that the document and the tree agree.
        QCOMPARE(document->calls.last().path, view->GetItemPath(view->currentItem()));
        // The tree is still whole and usable.
        view->expandItem(branch);
        QVERIFY(branch->childCount() > 0);
        QVERIFY(!CLeftView::IsPlaceholder(branch->child(0)));
    }

    void vanishedDirectory_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::newRow("root") << QStringList();
        QTest::newRow("child") << QStringList{QStringLiteral("Lib")};
        QTest::newRow("grandchild") << QStringList{QStringLiteral("Lib"), QStringLiteral("Sub")};
    }

    // Deletes a folder the view has already listed but not yet opened, then expands it.
    void vanishedDirectory()
    {
        QFETCH(QStringList, names);
        MakeDir(QStringLiteral("Lib/Sub/Deep"));
        Start();
        QTreeWidgetItem *item = view->RootItem();
        if (!names.isEmpty()) {
            // Expands only as far as the parent, so that the item itself is still unread and keeps
            // its placeholder. At each level it is the only folder, hence child 0.
            item = ExpandTo(names.mid(0, names.size() - 1));
            QVERIFY(item != nullptr);
            item = item->child(0);
            QCOMPARE(item->text(0), names.last());
        }
        QVERIFY(HasOnlyPlaceholder(item));
        const QString path = view->GetItemPath(item);
        QVERIFY(QDir(path).removeRecursively());

        view->expandItem(item);
        if (names.isEmpty()) {
            // The root keeps its button so it can be tried again.
            QVERIFY(HasOnlyPlaceholder(item));
            // Creates the deleted script root again along with the new folder.
            MakeDir(QStringLiteral("Again"));
            view->collapseItem(item);
            view->expandItem(item);
            QCOMPARE(ChildTexts(item), QStringList{QStringLiteral("Again")});
        } else {
            // Below the root, a folder that has gone loses its placeholder too and can no longer
            // be expanded.
            QCOMPARE(item->childCount(), 0);
        }
    }
};

// Creates the application object before any test runs; the widgets built in init() depend on it.
QTEST_MAIN(TestLeftView)
#include "tst_leftview.moc"
