// The transfer's plan and runner on real temporary trees, without a window: what a copy
// or a delete will do, what it asks, what it did and what it could not do.
#include "TestDir.h"
#include "config/NativeFs.h"
#include "config/PathForms.h"
#include "engine/TransferPlan.h"
#include "engine/TransferRunner.h"

#include <QCryptographicHash>
#include <QFile>

#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using Answer = ITransferQuestions::Answer;

// Answers from a script and keeps what was asked.
class ScriptedQuestions : public ITransferQuestions
{
public:
    // Hands out the scripted answers from the front. With none left, the question was not
    // expected: the test is marked as failed and Cancel ends the run, since front() on an empty
    // deque is undefined.
    Answer Overwrite(const QString &target, const NativeFs::Info &, const QString &,
                     const NativeFs::Info &) override
    {
        asked.append(target);
        if (overwrite.empty()) {
            ADD_FAILURE() << "unexpected question for " << target.toStdString();
            return Answer::Cancel;
        }
        const Answer answer = overwrite.front();
        overwrite.pop_front();
        return answer;
    }
    // Notes the question, runs the hook, then answers. Whatever the hook changes therefore falls
    // between the making of the plan and the deleting.
    bool ConfirmDelete(const QStringList &sources, bool anyFolder) override
    {
        deleteAsked = sources;
        folderAsked = anyFolder;
        if (whileAsked) {
            whileAsked(); // what another program does while the question is open
        }
        return deleteAnswer;
    }

    // Used up one by one; a test that may leave answers over clears them, so that they do not
    // reach the next run.
    std::deque<Answer> overwrite;
    // Deletes are confirmed unless a test says otherwise.
    bool deleteAnswer = true;
    std::function<void()> whileAsked;
    // Grows over several runs until a test clears it, while deleteAsked and folderAsked keep just
    // the latest question.
    QStringList asked;
    QStringList deleteAsked;
    bool folderAsked = false;
};

// Returns a marker for a file that cannot be opened, so a comparison fails with readable text and
// an empty file stays distinct. QFile follows links, so for a link this gives the target's bytes.
QByteArray Contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

class TransferTest : public ::testing::Test
{
protected:
    // Creates a source file below in/ and returns its path.
    QString In(const QString &relative, const QByteArray &contents = "x")
    {
        return dir.createFile(QStringLiteral("in/") + relative, contents);
    }
    // Unlike In, this only composes a path and creates nothing; tests make out/ themselves.
    QString Out(const QString &relative = {}) const
    {
        return relative.isEmpty() ? dir.filePath(QStringLiteral("out"))
                                  : dir.filePath(QStringLiteral("out/") + relative);
    }
    // "kind:relative source -> relative target" for each entry of a plan.
    QStringList Describe(const CTransferPlan &plan) const
    {
        QStringList out;
        for (const CTransferPlan::Entry &e : plan.entries) {
            // Indexed by the entry's kind, so the order must match the plan's enumeration; a kind
            // added there needs a name here, or the index runs past the array.
            const char *kinds[] = {"folder", "file", "special", "link", "outside"};
            // Drops the temporary directory and the slash after it: with a directory of "/tmp/t",
            // six characters, mid(7) turns "/tmp/t/in/a" into "in/a".
            out.append(QLatin1String(kinds[e.kind]) + u':' + e.source.mid(dir.path().size() + 1) +
                       (e.target.isEmpty()
                            ? QString()
                            : QStringLiteral(" -> ") + e.target.mid(dir.path().size() + 1)));
        }
        return out;
    }

    // The framework builds a new fixture for each test, so directory and script start afresh.
    TestDir dir;
    ScriptedQuestions questions;
};

TEST_F(TransferTest, ACopyPlanWalksFoldersFirstAndFindsTheExistingNames)
{
    In(QStringLiteral("pkg/b.php"));
    In(QStringLiteral("pkg/sub/c.js"));
    // Meets out/DB.php below; Pkg2 likewise meets out/pkg2.
    In(QStringLiteral("DB.PHP"));
    In(QStringLiteral("Pkg2/x.php"));
    dir.createFile(QStringLiteral("out/DB.php"), "old");
    dir.createFile(QStringLiteral("out/pkg2/keep.txt"), "keep");
    // Leads back to the folder being copied, so a walk that followed it would not end.
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("in/pkg")),
                            dir.filePath(QStringLiteral("in/pkg/sub/up"))));
    // A named pipe: opening one for reading can block until somebody writes, so the plan has to
    // tell it from a regular file.
    ASSERT_EQ(
        ::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("in/pipe.php"))).constData(), 0600),
        0);
    const CTransferPlan plan = CTransferPlan::ForCopy(
        {dir.filePath(QStringLiteral("in/pkg")), dir.filePath(QStringLiteral("in/DB.PHP")),
         dir.filePath(QStringLiteral("in/Pkg2")), dir.filePath(QStringLiteral("in/pipe.php")),
         dir.filePath(QStringLiteral("in/gone.php"))},
        Out());
    // A source that is gone does not refuse the plan; it is listed under missing and the others
    // are planned.
    EXPECT_EQ(plan.refusal, QString());
    EXPECT_EQ(plan.missing, QStringList{dir.filePath(QStringLiteral("in/gone.php"))});
    // The order counts. Sources keep the order in which they were given, and a folder stands
    // before what it holds, so its target can be made before anything is written into it.
    EXPECT_EQ(Describe(plan),
              (QStringList{QStringLiteral("folder:in/pkg -> out/pkg"),
                           QStringLiteral("file:in/pkg/b.php -> out/pkg/b.php"),
                           QStringLiteral("folder:in/pkg/sub -> out/pkg/sub"),
                           QStringLiteral("file:in/pkg/sub/c.js -> out/pkg/sub/c.js"),
                           QStringLiteral("link:in/pkg/sub/up -> out/pkg/sub/up"),
                           // Names that differ only in letter case are the existing ones.
                           QStringLiteral("file:in/DB.PHP -> out/DB.php"),
                           QStringLiteral("folder:in/Pkg2 -> out/pkg2"),
                           QStringLiteral("file:in/Pkg2/x.php -> out/pkg2/x.php"),
                           QStringLiteral("special:in/pipe.php -> out/pipe.php")}));
    // Nine entries less the three folders pkg, pkg/sub and Pkg2; the link and the pipe count as
    // files.
    EXPECT_EQ(plan.FileCount(), 6);
}

TEST_F(TransferTest, CopiesOntoThemselvesAreRefused)
{
    const QString folder = dir.createDir(QStringLiteral("out/folder"));
    const QString file = dir.createFile(QStringLiteral("out/file.php"));
    // In turn: a folder into one below it, a folder into itself, a file into the folder where it
    // already lies, and a target folder that does not exist.
    const struct
    {
        QStringList sources;
        QString target;
        const char *refusal;
    } cases[] = {
        {{Out()}, folder, "kann nicht in sich selbst kopiert werden"},
        {{folder}, folder, "kann nicht in sich selbst kopiert werden"},
        {{file}, Out(), "Die Datei \"%1\" kann nicht auf sich selbst kopiert werden."},
        {{file}, Out(QStringLiteral("missing")), "Der Zielordner"},
    };
    for (const auto &c : cases) {
        const CTransferPlan plan = CTransferPlan::ForCopy(c.sources, c.target);
        // One of the texts holds a %1, which becomes the file's path; for the others arg() finds
        // no place marker and returns the text as it is.
        EXPECT_TRUE(plan.refusal.contains(QString::fromUtf8(c.refusal).arg(file)))
            << plan.refusal.toStdString();
        // Running a refused plan reports failure. No answers are scripted, so a question would
        // fail the test as well.
        EXPECT_FALSE(CTransferRunner(questions).Run(plan));
    }
}

// Each answer to "replace it?" and what it leaves: replaced, kept, or the rest not copied.
TEST_F(TransferTest, TheRunnerAsksBeforeItReplacesAndKeepsWhatItDid)
{
    const struct
    {
        const char *name;
        std::deque<Answer> answers;
        bool firstReplaced;
        bool secondReplaced;
        // new.php has no counterpart at the target and is copied without a question. It comes last
        // among the sources, so a cancel at a.php keeps it from being copied.
        bool newCopied;
        // Keeping a file on request is no failure: "no, no" still ends well, and only the
        // cancelled run returns false.
        bool ok;
    } cases[] = {
        {"no, no", {Answer::No, Answer::No}, false, false, true, true},
        {"yes, no", {Answer::Yes, Answer::No}, true, false, true, true},
        {"yes to all", {Answer::YesToAll}, true, true, true, true},
        {"cancel", {Answer::Cancel}, false, false, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString a = dir.createFile(QStringLiteral("out/a.php"), "old a");
        const QString b = dir.createFile(QStringLiteral("out/b.php"), "old b");
        // The cases share one directory, so the two old files are written anew and this one is
        // removed; otherwise the previous case's result would show.
        NativeFs::RemoveFile(Out(QStringLiteral("new.php")));
        // Two days back, so that a copy stamped with the current time could not pass for one that
        // kept it.
        const QDateTime past = QDateTime::currentDateTime().addDays(-2);
        const QStringList sources{dir.createFile(QStringLiteral("in/a.php"), "new a", past),
                                  dir.createFile(QStringLiteral("in/b.php"), "new b", past),
                                  In(QStringLiteral("new.php"), "new")};
        // "yes to all" scripts one answer for two existing files: a second question would find the
        // script empty and fail the test.
        questions.overwrite = c.answers;
        questions.asked.clear();
        CTransferRunner runner(questions);
        EXPECT_EQ(runner.Run(CTransferPlan::ForCopy(sources, Out())), c.ok);
        EXPECT_EQ(Contents(a), c.firstReplaced ? QByteArray("new a") : QByteArray("old a"));
        EXPECT_EQ(Contents(b), c.secondReplaced ? QByteArray("new b") : QByteArray("old b"));
        EXPECT_EQ(NativeFs::Exists(Out(QStringLiteral("new.php"))), c.newCopied);
        QStringList written;
        for (const auto &[file, was] : {std::pair{a, c.firstReplaced},
                                        {b, c.secondReplaced},
                                        {Out(QStringLiteral("new.php")), c.newCopied}}) {
            if (was) {
                written.append(file);
            }
        }
        // The comparison covers the order too, which is that of the sources.
        EXPECT_EQ(runner.Copied(), written); // only what was written, never what was left
        if (c.firstReplaced) {
            EXPECT_EQ(NativeFs::Stat(a).modifiedMs, past.toMSecsSinceEpoch()); // time kept
        }
    }
}

TEST_F(TransferTest, WhatCannotBeCopiedIsNamedAndTheRestIsDone)
{
    // At the target the kinds are crossed: a folder has the name of the file x.php, and a file the
    // name of the folder pkg.
    dir.createFile(QStringLiteral("out/x.php/keep.txt"), "a folder in the way");
    dir.createFile(QStringLiteral("out/pkg"), "a file in the way");
    const QString x = In(QStringLiteral("x.php"));
    In(QStringLiteral("pkg/a.php"));
    const QString y = In(QStringLiteral("y.php"), "y");
    ASSERT_EQ(
        ::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("in/p.php"))).constData(), 0600), 0);
    // Declared before the runner, so it outlives the connection that counts into it.
    int progressCalls = 0;
    CTransferRunner runner(questions);
    QObject::connect(&runner, &CTransferRunner::Progress, [&](int, int total, const QString &) {
        ++progressCalls;
        // x.php, pkg/a.php, p.php and y.php. The folder itself does not count, but the file inside
        // it does, even though its folder cannot be made.
        EXPECT_EQ(total, 4);
    });
    EXPECT_FALSE(runner.Run(CTransferPlan::ForCopy(
        {x, dir.filePath(QStringLiteral("in/pkg")), dir.filePath(QStringLiteral("in/p.php")), y},
        Out())));
    // One line for each obstacle, in the order of the sources. pkg/a.php gets no line of its own:
    // its folder already stands for it.
    EXPECT_EQ(runner.Failures(),
              (QStringList{x + QStringLiteral(": am Ziel gibt es bereits einen Ordner mit diesem "
                                              "Namen"),
                           dir.filePath(QStringLiteral("in/pkg")) +
                               QStringLiteral(": am Ziel gibt es bereits eine Datei mit diesem "
                                              "Namen"),
                           dir.filePath(QStringLiteral("in/p.php")) +
                               QStringLiteral(": keine gewöhnliche Datei")}));
    // y.php is the last source, so its copy shows that the run went on after three failures.
    EXPECT_EQ(runner.Copied(), QStringList{Out(QStringLiteral("y.php"))});
    EXPECT_EQ(Contents(Out(QStringLiteral("y.php"))), QByteArray("y"));
    EXPECT_EQ(progressCalls, 5); // one per file and one at the end
}

TEST_F(TransferTest, DeletesOnlyWhatIsConfirmedAndNeverFollowsALink)
{
    const QString keep = dir.createFile(QStringLiteral("elsewhere/keep.php"), "keep");
    const QString folder = dir.createDir(QStringLiteral("out/folder"));
    const QString inside = dir.createFile(QStringLiteral("out/folder/a.php"));
    const QString link = Out(QStringLiteral("folder/link"));
    // The link sits inside the folder to be deleted and leads to the one that holds keep.php.
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("elsewhere")), link));
    const QString file = dir.createFile(QStringLiteral("out/b.php"));
    const CTransferPlan plan = CTransferPlan::ForDelete({folder, file});
    EXPECT_TRUE(plan.anyFolder);
    // The link is listed as a thing to remove, with nothing from behind it; the folder itself is
    // not among the files.
    EXPECT_EQ(plan.Files(), (QStringList{inside, link, file}));

    questions.deleteAnswer = false;
    // Declining changes nothing on disk, so the same plan can be run again below.
    CTransferRunner declined(questions);
    EXPECT_FALSE(declined.Run(plan));
    EXPECT_TRUE(declined.Deleted().isEmpty());
    EXPECT_TRUE(NativeFs::Exists(inside));

    questions.deleteAnswer = true;
    CTransferRunner runner(questions);
    EXPECT_TRUE(runner.Run(plan));
    // The question names the two paths that were given, not the three files found.
    EXPECT_EQ(questions.deleteAsked, (QStringList{folder, file}));
    // The folder is gone from the disk as well, but this list names files and links alone.
    EXPECT_EQ(runner.Deleted(), (QStringList{inside, link, file}));
    EXPECT_FALSE(NativeFs::Exists(folder));
    EXPECT_EQ(Contents(keep), QByteArray("keep")); // behind the link, untouched
}

// Whoever may write in the tree swaps names for links while the question is open: the
// delete removes nothing outside the tree and names only what it removed.
TEST_F(TransferTest, ADeleteNeverReachesOutsideTheTree)
{
    using Swap = std::function<void(const TestDir &)>;
    // `from` renamed to `to`, and a link in its place to `target`.
    const auto swap = [](const char *from, const char *to, const char *target) -> Swap {
        // Copies its captures, because the function outlives the call that made it. Copying the
        // pointers is enough, as they point to string literals.
        return [=](const TestDir &root) {
            // The rename has to come first, since QFile::link does not replace a name that exists.
            ASSERT_EQ(::rename(QFile::encodeName(root.filePath(QLatin1String(from))).constData(),
                               QFile::encodeName(root.filePath(QLatin1String(to))).constData()),
                      0);
            // A failing ASSERT leaves just this function; the test around it goes on, marked as
            // failed.
            ASSERT_TRUE(QFile::link(root.filePath(QLatin1String(target)),
                                    root.filePath(QLatin1String(from))));
        };
    };
    struct Case
    {
        const char *name;
        const char *source; // as the user gave it
        // Empty where nothing is changed while the question is open.
        Swap whileAsked;
        // Paths below the root that the runner must report. Where the list is empty, it must also
        // say that something changed since the plan.
        QStringList deleted;
    };
    const Case cases[] = {
        {"a folder swapped for a link",
         "tree/dir",
         swap("tree/dir", "tree/dir.old", "fence/d5"),
         {}},
        {"a file swapped for a link",
         "tree/x.php",
         swap("tree/x.php", "tree/x.old", "fence/d5/a.php"),
         {}},
        {"a folder above swapped for a link",
         "tree/sub/dir",
         swap("tree/sub", "tree/sub.old", "fence"),
         {}},
        {"a folder link written with a separator at its end",
         "tree/lnk/",
         {},
         {QStringLiteral("tree/lnk")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestDir root;
        // The fence mirrors the tree, so planned paths still exist after a swap. With tree/sub now
        // a link to fence, tree/sub/dir/a.php opens fence/dir/a.php, and a delete that went by
        // path alone would remove that file.
        for (const char *file : {"tree/dir/a.php", "tree/x.php", "tree/sub/dir/a.php",
                                 "fence/d5/a.php", "fence/dir/a.php"}) {
            root.createFile(QLatin1String(file), "keep");
        }
        // Used by the last case. With a slash at its end the system resolves this name to the
        // folder fence/d5, yet the link itself is what must go, reported without the slash.
        ASSERT_TRUE(QFile::link(root.filePath(QStringLiteral("fence/d5")),
                                root.filePath(QStringLiteral("tree/lnk"))));
        // Made while the tree is still as the user saw it; the swap happens later, inside the
        // runner's question.
        const CTransferPlan plan =
            CTransferPlan::ForDelete({root.filePath(QLatin1String(c.source))});
        // Holds the loop's `c` and `root` by reference, so it is valid for this round only and is
        // set anew in each.
        questions.whileAsked = [&] {
            // Calling an empty std::function throws, and the last case has no swap.
            if (c.whileAsked) {
                c.whileAsked(root);
            }
        };
        CTransferRunner runner(questions);
        runner.Run(plan);
        for (const char *kept : {"fence/d5/a.php", "fence/dir/a.php"}) {
            // Holds in every case, whatever the run returned.
            EXPECT_EQ(Contents(root.filePath(QLatin1String(kept))), QByteArray("keep")) << kept;
        }
        QStringList deleted;
        for (const QString &path : runner.Deleted()) {
            deleted.append(path.mid(root.path().size() + 1));
        }
        EXPECT_EQ(deleted, c.deleted);
        if (c.deleted.isEmpty()) {
            EXPECT_TRUE(runner.Failures().join(u' ').contains(
                QStringLiteral("hat sich seit der Planung geändert")))
                << runner.Failures().join(u'\n').toStdString();
        }
    }
}

// Links in the destination, there before the plan or made between plan and run: a copy
// writes nothing through them, and nothing outside the tree changes.
TEST_F(TransferTest, ACopyNeverWritesThroughALinkInTheDestination)
{
    const struct
    {
        const char *name;
        // Its first component is what gets dropped: a folder in two cases, the file itself in the
        // third.
        const char *source;  // below in/
        const char *link;    // below tree/, to fence/dir
        bool linkBeforePlan; // else between plan and run
        Answer answer;
    } cases[] = {
        {"a folder link that a name matches by letter case", "SUB/evil.php", "sub", true,
         Answer::Yes},
        {"a folder link made after the plan", "new/evil.php", "new", false, Answer::Yes},
        {"a file link replaced, never written through", "x.php", "x.php", true, Answer::Yes},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TestDir root;
        root.createFile(QStringLiteral("fence/dir/keep.php"), "keep");
        root.createFile(QStringLiteral("fence/x.php"), "keep");
        root.createDir(QStringLiteral("tree"));
        const QString source =
            root.createFile(QStringLiteral("in/") + QLatin1String(c.source), "<?php evil();");
        // Takes the part before the first slash: "SUB/evil.php" gives in/SUB, and "x.php" stays as
        // it is.
        const QString top = root.filePath(QStringLiteral("in/") +
                                          QString::fromLatin1(c.source).section(u'/', 0, 0));
        const QString link = root.filePath(QStringLiteral("tree/") + QLatin1String(c.link));
        const QString linkTarget =
            root.filePath(QString::fromLatin1(c.link) == u"x.php" ? QStringLiteral("fence/x.php")
                                                                  : QStringLiteral("fence/dir"));
        if (c.linkBeforePlan) {
            ASSERT_TRUE(QFile::link(linkTarget, link));
        }
        const CTransferPlan plan =
            CTransferPlan::ForCopy({top}, root.filePath(QStringLiteral("tree")));
        // The plan was made while the name was still free, so the runner has to notice the link by
        // itself.
        if (!c.linkBeforePlan) {
            ASSERT_TRUE(QFile::link(linkTarget, link));
        }
        // One answer for the case that asks before replacing.
        questions.overwrite = {c.answer};
        CTransferRunner runner(questions);
        runner.Run(plan);
        // Drops the answer if no question came, so the next case starts with its own.
        questions.overwrite.clear();
        std::vector<NativeFs::Entry> fenced;
        ASSERT_TRUE(NativeFs::List(root.filePath(QStringLiteral("fence/dir")), fenced, false));
        // Just keep.php; an evil.php written through the folder link would make it two.
        EXPECT_EQ(fenced.size(), 1U);
        EXPECT_EQ(Contents(root.filePath(QStringLiteral("fence/dir/keep.php"))), "keep");
        EXPECT_EQ(Contents(root.filePath(QStringLiteral("fence/x.php"))), "keep");
        for (const QString &copied : runner.Copied()) {
            // What is reported as copied must be a file of its own. For x.php this means that the
            // new file took the link's place.
            EXPECT_FALSE(NativeFs::Stat(copied).isLink) << copied.toStdString();
        }
    }
}

// A dropped path means what the file system makes of it: ".." after a link goes up from
// where the link leads, not back up the name; a path that is gone is named.
TEST_F(TransferTest, DroppedPathsAreResolvedByTheFileSystem)
{
    // Two files of one name with different contents, so the copy shows which way the ".." was
    // taken.
    dir.createFile(QStringLiteral("tree/x.php"), "tree");
    dir.createFile(QStringLiteral("fence/x.php"), "fence");
    dir.createDir(QStringLiteral("fence/dir"));
    dir.createDir(QStringLiteral("out"));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("fence/dir")),
                            dir.filePath(QStringLiteral("tree/lnk"))));
    const QString gone = dir.filePath(QStringLiteral("tree/gone.php"));
    // tree/lnk leads to fence/dir, so tree/lnk/.. is fence and the source is fence/x.php.
    // Shortening the text instead would give tree/x.php.
    const CTransferPlan plan =
        CTransferPlan::ForCopy({dir.filePath(QStringLiteral("tree/lnk/../x.php")), gone}, Out());
    EXPECT_EQ(plan.missing, QStringList{gone});
    CTransferRunner runner(questions);
    runner.Run(plan);
    EXPECT_EQ(Contents(Out(QStringLiteral("x.php"))), "fence");
    // The runner repeats the plan's missing source among its failures and still copies the other
    // one.
    EXPECT_TRUE(runner.Failures().join(u' ').contains(QStringLiteral("nicht gefunden")));
}

// A copy never hands on setuid, setgid or sticky, nor the mode of a link's target.
TEST_F(TransferTest, ACopyGivesNoModeItShouldNot)
{
    // What lies at the target before the copy: nothing, a file, or a link to a setuid file
    // outside.
    enum Existing
    {
        None,
        Regular,
        LinkToSetuid,
    };
    const struct
    {
        const char *name;
        mode_t source;
        Existing existing;
        // Used for Regular alone; the other cases leave it at 0.
        mode_t existingMode;
        // Bits of the file that was replaced, or of the source if there was none or only a link,
        // less the top three: 04755 becomes 0755.
        mode_t expected;
    } cases[] = {
        {"a new file: the source's bits", 0640, None, 0, 0640},
        {"a new file from a setuid source", 04755, None, 0, 0755},
        {"a replaced file keeps its mode", 0644, Regular, 0600, 0600},
        {"a replaced setuid file loses the bit", 0644, Regular, 04755, 0755},
        {"a replaced link gives none of its target's", 0640, LinkToSetuid, 0, 0640},
    };
    // Uses lstat, so a link shows as a link and not with its target's mode. A failed call gives 0,
    // which is no regular file.
    const auto mode = [](const QString &path) {
        struct stat st
        {};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : mode_t{0};
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TestDir root;
        const QString source = root.createFile(QStringLiteral("in/x.php"), "new");
        // An explicit chmod sets the bits exactly, whatever the umask made of them at creation.
        ASSERT_EQ(::chmod(QFile::encodeName(source).constData(), c.source), 0);
        const QString suid = root.createFile(QStringLiteral("fence/suid"), "program");
        ASSERT_EQ(::chmod(QFile::encodeName(suid).constData(), 04755), 0);
        const QString target = root.filePath(QStringLiteral("out/x.php"));
        root.createDir(QStringLiteral("out"));
        if (c.existing == Regular) {
            root.createFile(QStringLiteral("out/x.php"), "old");
            ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), c.existingMode), 0);
        } else if (c.existing == LinkToSetuid) {
            ASSERT_TRUE(QFile::link(suid, target));
        }
        // Needed where something lies at the target; where nothing does, it may stay over and is
        // dropped after the run.
        questions.overwrite = {Answer::Yes};
        CTransferRunner runner(questions);
        ASSERT_TRUE(
            runner.Run(CTransferPlan::ForCopy({source}, root.filePath(QStringLiteral("out")))))
            << runner.Failures().join(u' ').toStdString();
        questions.overwrite.clear();
        // Checked on the name itself, so a link left in place would fail here.
        EXPECT_TRUE(S_ISREG(mode(target)));
        // The mask drops the file type and keeps the permissions together with setuid, setgid and
        // sticky, so a bit handed on by mistake would show.
        EXPECT_EQ(mode(target) & 07777, c.expected);
        // The file behind the link keeps mode and contents, so neither the write nor a chmod went
        // through it.
        EXPECT_EQ(mode(suid) & 07777, mode_t{04755});
        EXPECT_EQ(Contents(suid), QByteArray("program"));
    }
}

// Links inside a copied folder are never followed out of it: one that leads to something
// copied along is made again as a link into the copy, any other is left out and named.
TEST_F(TransferTest, LinksInACopiedFolderNeverBringTheirTargetsAlong)
{
    const QString secret = dir.createFile(QStringLiteral("fence/secret"), "password");
    ASSERT_EQ(::chmod(QFile::encodeName(secret).constData(), 0600), 0);
    dir.createFile(QStringLiteral("fence/dir/shell.php"), "<?php evil();");
    In(QStringLiteral("pkg/real.php"), "real");
    In(QStringLiteral("pkg/sub/x.php"), "x");
    dir.createDir(QStringLiteral("out"));
    const struct
    {
        const char *link; // below in/pkg
        // The text given to the link. A relative one counts from the link's own folder:
        // "../../fence/secret" in in/pkg is fence/secret, and "../real.php" in sub is
        // pkg/real.php.
        QString target;
        const char *copiedAs; // the new link's text; null: not copied
    } cases[] = {
        {"config.php", secret, nullptr},
        {"lib", dir.filePath(QStringLiteral("fence/dir")), nullptr},
        {"dangling.php", QStringLiteral("nowhere.php"), nullptr},
        {"up.php", QStringLiteral("../../fence/secret"), nullptr},
        {"alias.php", QStringLiteral("real.php"), "real.php"},
        {"sub/back.php", QStringLiteral("../real.php"), "../real.php"},
        {"absolute.php", dir.filePath(QStringLiteral("in/pkg/sub/x.php")), "sub/x.php"},
        {"subdir", QStringLiteral("sub"), "sub"},
        {"sub/self", QStringLiteral(".."), ".."},
    };
    for (const auto &c : cases) {
        // absolute.php names a file of the source by its full path; its copy is expected as
        // "sub/x.php", so that it leads into the copy and not back to the source. dangling.php
        // leads to nothing and is treated like a link to the outside.
        ASSERT_TRUE(
            QFile::link(c.target, dir.filePath(QStringLiteral("in/pkg/") + QLatin1String(c.link))))
            << c.link;
    }
    CTransferRunner runner(questions);
    // The four links left out count as failures, although everything else is copied.
    EXPECT_FALSE(
        runner.Run(CTransferPlan::ForCopy({dir.filePath(QStringLiteral("in/pkg"))}, Out())));
    QStringList named;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.link);
        const QString copy = Out(QStringLiteral("pkg/") + QLatin1String(c.link));
        if (c.copiedAs == nullptr) {
            EXPECT_FALSE(NativeFs::Exists(copy));
            named.append(QStringLiteral("Verknüpfung nach außerhalb, nicht kopiert: ") +
                         dir.filePath(QStringLiteral("in/pkg/") + QLatin1String(c.link)));
        } else {
            // Both sides are absolute paths: the expected text is resolved from the copy's own
            // folder, so ".." in out/pkg/sub gives out/pkg. A link still leading into in/ would
            // differ.
            EXPECT_EQ(QFile::symLinkTarget(copy),
                      QFileInfo(QFileInfo(copy).absolutePath() + u'/' + QLatin1String(c.copiedAs))
                          .canonicalFilePath());
            EXPECT_TRUE(NativeFs::Stat(copy).isLink);
            EXPECT_TRUE(runner.Copied().contains(copy));
        }
    }
    QStringList failures = runner.Failures();
    // Sorted on both sides, as the order in which the folder is walked need not be that of the
    // cases.
    failures.sort();
    named.sort();
    EXPECT_EQ(failures, named);
    EXPECT_EQ(Contents(Out(QStringLiteral("pkg/alias.php"))), "real");
    std::vector<NativeFs::Entry> entries;
    ASSERT_TRUE(NativeFs::List(Out(QStringLiteral("pkg")), entries, false));
    EXPECT_EQ(entries.size(), 5U); // real.php, sub and the three links into the copy
}

// Whoever may write where the files come from swaps names between plan and run: the
// copy reads only what the plan saw, never through a link.
TEST_F(TransferTest, ACopyReadsOnlyWhatThePlanSaw)
{
    const struct
    {
        const char *name;
        const char *swapped; // below in/, renamed away and replaced by a link to the secret
        const char *target;  // below fence/
    } cases[] = {
        {"a file swapped for a link to a secret", "pkg/a.php", "secret"},
        {"a folder swapped for a link", "pkg/sub", "dir"},
        {"the copied folder swapped for a link", "pkg", "dir"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TestDir root;
        // Every file in the fence says "password" and every file in the source "a", so a copy's
        // contents tell where it was read.
        root.createFile(QStringLiteral("fence/secret"), "password");
        root.createFile(QStringLiteral("fence/dir/a.php"), "password");
        // fence/dir has the same names as in/pkg. Once pkg is swapped for a link to it, each
        // planned path still opens, so the run has to notice the change itself and cannot count on
        // a file not being found.
        root.createFile(QStringLiteral("fence/dir/sub/a.php"), "password");
        root.createFile(QStringLiteral("in/pkg/a.php"), "a");
        root.createFile(QStringLiteral("in/pkg/sub/a.php"), "a");
        root.createDir(QStringLiteral("out"));
        // Made before the swap, so it describes the real files.
        const CTransferPlan plan = CTransferPlan::ForCopy({root.filePath(QStringLiteral("in/pkg"))},
                                                          root.filePath(QStringLiteral("out")));
        const QString swapped = root.filePath(QStringLiteral("in/") + QLatin1String(c.swapped));
        // Moves the original aside under another name, which frees the name for the link.
        ASSERT_EQ(::rename(QFile::encodeName(swapped).constData(),
                           QFile::encodeName(swapped + QStringLiteral(".old")).constData()),
                  0);
        ASSERT_TRUE(QFile::link(root.filePath(QStringLiteral("fence/") + QLatin1String(c.target)),
                                swapped));
        CTransferRunner runner(questions);
        EXPECT_FALSE(runner.Run(plan));
        for (const QString &copied : runner.Copied()) {
            // What the swap did not touch may still be copied, but nothing from the fence may be
            // among it.
            EXPECT_EQ(Contents(copied), "a") << copied.toStdString();
        }
        EXPECT_TRUE(runner.Failures().join(u' ').contains(
            QStringLiteral("hat sich seit der Planung geändert")))
            << runner.Failures().join(u'\n').toStdString();
    }
}

// The checksum of a copied file comes from the bytes the copy wrote: a source that grows
// while it is copied is recorded as it was written, and the run says so.
TEST_F(TransferTest, TheChecksumIsTakenFromTheBytesWritten)
{
    const QByteArray big(3 << 20, 'a'); // several chunks: the run reports within the file
    const QString source = In(QStringLiteral("big.php"), big);
    const QString small = In(QStringLiteral("small.php"), "small");
    dir.createDir(QStringLiteral("out"));
    CTransferRunner runner(questions);
    // Gives the bytes that go into the checksum ahead of the contents, here the target path in its
    // native form.
    runner.SetChecksumKey([](const QString &target) { return PathForms::ToNativeBytes(target); },
                          true);
    int reports = 0;
    // Connected without a receiver object, the function is called directly from within Run, which
    // waits for it. The append is therefore finished before the next chunk is read.
    QObject::connect(&runner, &CTransferRunner::Progress, [&](int, int, const QString &current) {
        // The first report comes before the file is opened, the second after its first chunk.
        if (current == u"big.php" && ++reports == 2) {
            // Closed at the end of this block, which writes the added bytes out before the copy
            // goes on.
            QFile file(source);
            ASSERT_TRUE(file.open(QIODevice::Append));
            file.write("<?php planted();");
        }
    });
    // A source that changes while it is read leads to a note, not to a failed run.
    ASSERT_TRUE(runner.Run(CTransferPlan::ForCopy({source, small}, Out())));
    // Computes the expected value from the finished target, path bytes first and contents second.
    // It holds whether or not the added bytes made it into the copy.
    const auto md5 = [](const QString &target) {
        QCryptographicHash hash(QCryptographicHash::Md5);
        hash.addData(PathForms::ToNativeBytes(target));
        hash.addData(Contents(target));
        return QString::fromLatin1(hash.result().toHex());
    };
    for (const QString &target :
         {Out(QStringLiteral("big.php")), Out(QStringLiteral("small.php"))}) {
        // value() gives an empty record if the target was not noted, so the comparison fails
        // instead of the test crashing.
        const WrittenFile written = runner.Checksums().value(target);
        EXPECT_EQ(written.checksum, md5(target)) << target.toStdString();
        // The bytes for the version store are the ones written, too.
        QByteArray plain;
        ASSERT_TRUE(written.content.has_value());
        // Unpacked with the recorded size, the stored content must match the target byte for byte.
        ASSERT_TRUE(UnpackContent(written.content->packed, written.content->size, plain));
        EXPECT_EQ(plain, Contents(target));
    }
    // small.php did not change, so big.php is the only one noted.
    EXPECT_EQ(runner.Notes(),
              QStringList{Out(QStringLiteral("big.php")) +
                          QStringLiteral(": die Quelle hat sich während des Kopierens geändert; "
                                         "aufgezeichnet ist, was geschrieben wurde")});
}

TEST_F(TransferTest, NamesAreCopiedAndDeletedByTheirBytes)
{
    // The byte 0xff does not occur in valid UTF-8, so a plain text conversion would lose it and
    // the file could not be found again by its name.
    const QString raw = dir.createNativeFile("in/shell\xff.php", "<?php");
    dir.createDir(QStringLiteral("out"));
    CTransferRunner runner(questions);
    ASSERT_TRUE(runner.Run(CTransferPlan::ForCopy({raw}, Out())));
    // Builds the expected path from the same bytes, using the conversion made for native names.
    const QString copied = Out() + u'/' + PathForms::FromNativeBytes("shell\xff.php");
    EXPECT_EQ(runner.Copied(), QStringList{copied});
    // The five bytes of "<?php": the file was found under its raw name and copied in full.
    EXPECT_EQ(NativeFs::Stat(copied).size, 5U);
    // The same runner takes a second plan of the other kind; the delete is confirmed by the
    // script's default answer.
    ASSERT_TRUE(runner.Run(CTransferPlan::ForDelete({copied})));
    EXPECT_FALSE(NativeFs::Exists(copied));
}

} // namespace
