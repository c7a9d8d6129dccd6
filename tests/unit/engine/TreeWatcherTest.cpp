// The tree watcher on real trees: what changes anywhere below the root is told, once and
// soon; where events cannot be trusted it asks for a check.
#include "engine/TreeWatcher.h"

#include "TestDir.h"
#include "config/PathForms.h"

#include <QDir>
#include <QFile>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>

namespace {

// What the watcher tells, from its thread.
class Heard
{
public:
    explicit Heard(CTreeWatcher &watcher)
    {
        QObject::connect(
            &watcher, &CTreeWatcher::Ready, &watcher, [this] { Add(ready, true); },
            Qt::DirectConnection);
        QObject::connect(
            &watcher, &CTreeWatcher::Changed, &watcher,
            [this](const QStringList &paths) { Add(changed, paths); }, Qt::DirectConnection);
        QObject::connect(
            &watcher, &CTreeWatcher::AttributesChanged, &watcher,
            [this](const QStringList &paths) { Add(attributes, paths); }, Qt::DirectConnection);
        QObject::connect(
            &watcher, &CTreeWatcher::CheckNeeded, &watcher,
            [this](const QString &folder) { Add(checks, QStringList{folder}); },
            Qt::DirectConnection);
        QObject::connect(
            &watcher, &CTreeWatcher::Problem, &watcher,
            [this](const QString &text) { Add(problems, QStringList{text}); },
            Qt::DirectConnection);
    }

    // Waits up to two seconds for `done` to hold.
    bool WaitFor(const std::function<bool()> &done)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(2), done);
    }
    bool Told(const QString &path)
    {
        return WaitFor([&] { return changed.contains(path); });
    }
    // What the watcher told so far, read under the lock.
    QStringList Snapshot(const QStringList &what)
    {
        std::lock_guard lock(m_mutex);
        return what;
    }

    bool ready = false;
    QStringList changed;
    QStringList attributes;
    QStringList checks;
    QStringList problems;

private:
    template<typename T>
    void Add(T &into, const T &what)
    {
        {
            std::lock_guard lock(m_mutex);
            if constexpr (std::is_same_v<T, bool>) {
                into = what;
            } else {
                into.append(what);
            }
        }
        m_changed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
};

void Write(const QString &path, const QByteArray &contents, QIODevice::OpenMode mode)
{
    QFile file(path);
    ASSERT_TRUE(file.open(mode)) << path.toStdString();
    file.write(contents);
}

void Move(const QString &from, const QString &to)
{
    ASSERT_EQ(std::rename(PathForms::ToNativeBytes(from).constData(),
                          PathForms::ToNativeBytes(to).constData()),
              0);
}

class TreeWatcherTest : public ::testing::Test
{
public: // the cases' changes reach in
    void SetUp() override
    {
        dir.createFile(QStringLiteral("tree/a.php"), "a");
        dir.createFile(QStringLiteral("tree/README.txt"), "r");
        dir.createFile(QStringLiteral("tree/Lib/DB.php"), "db");
        dir.createFile(QStringLiteral("tree/Lib/deep/x.js"), "x");
        dir.createFile(QStringLiteral("outside/pkg/p.php"), "p");
        dir.createFile(QStringLiteral("outside/dir/o.php"), "o");
    }
    // The watcher's thread tells the listeners until it stops: it stops before they go.
    void TearDown() override { watcher.Stop(); }
    QString T(const QString &relative) const
    {
        return dir.filePath(QStringLiteral("tree/") + relative);
    }
    // Starts on tree/, scripts and their folders only.
    void StartWatching(int limit = -1)
    {
        watcher.SetWatchLimit(limit);
        ASSERT_TRUE(watcher.Start(dir.filePath(QStringLiteral("tree")), [](const QString &file) {
            return !file.endsWith(QStringLiteral(".txt"));
        }));
        ASSERT_TRUE(heard.WaitFor([this] { return heard.ready; }));
    }

    TestDir dir;
    CTreeWatcher watcher;
    Heard heard{watcher};
};

TEST_F(TreeWatcherTest, EveryChangeBelowTheRootIsTold)
{
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("outside/dir")), T(QStringLiteral("lnk"))));
    const struct
    {
        const char *name;
        std::function<void(TreeWatcherTest &)> change;
        QStringList told; // below tree/
    } cases[] = {
        {"contents appended",
         [](TreeWatcherTest &t) { Write(t.T(QStringLiteral("a.php")), "x", QIODevice::Append); },
         {QStringLiteral("a.php")}},
        {"a file two folders down",
         [](TreeWatcherTest &t) {
             Write(t.T(QStringLiteral("Lib/deep/x.js")), "y", QIODevice::WriteOnly);
         },
         {QStringLiteral("Lib/deep/x.js")}},
        {"planted in a folder made after the start",
         [](TreeWatcherTest &t) {
             ASSERT_TRUE(QDir().mkpath(t.T(QStringLiteral("new/sub"))));
             Write(t.T(QStringLiteral("new/sub/shell.php")), "<?php", QIODevice::WriteOnly);
         },
         {QStringLiteral("new/sub/shell.php")}},
        {"deleted",
         [](TreeWatcherTest &t) { ASSERT_TRUE(QFile::remove(t.T(QStringLiteral("Lib/DB.php")))); },
         {QStringLiteral("Lib/DB.php")}},
        {"renamed across folders",
         [](TreeWatcherTest &t) {
             Move(t.T(QStringLiteral("a.php")), t.T(QStringLiteral("Lib/deep/b.php")));
         },
         {QStringLiteral("a.php"), QStringLiteral("Lib/deep/b.php")}},
        {"a folder moved in from outside",
         [](TreeWatcherTest &t) {
             Move(t.dir.filePath(QStringLiteral("outside/pkg")), t.T(QStringLiteral("pkg")));
         },
         {QStringLiteral("pkg"), QStringLiteral("pkg/p.php")}},
        {"a name that is not UTF-8",
         [](TreeWatcherTest &t) { t.dir.createNativeFile("tree/Lib/shell\xff.php", "<?php"); },
         {QStringLiteral("Lib/") + PathForms::FromNativeBytes("shell\xff.php")}},
        {"behind a link to a folder outside",
         [](TreeWatcherTest &t) {
             Write(t.dir.filePath(QStringLiteral("outside/dir/o.php")), "z", QIODevice::Append);
         },
         {QStringLiteral("lnk/o.php")}},
    };
    StartWatching();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.change(*this);
        for (const QString &path : c.told) {
            EXPECT_TRUE(heard.Told(T(path))) << path.toStdString();
        }
    }
    // A link pointed elsewhere: what lies behind it now is watched, what it left is not.
    dir.createFile(QStringLiteral("outside/other/q.php"), "q");
    ASSERT_TRUE(QFile::remove(T(QStringLiteral("lnk"))));
    ASSERT_TRUE(
        QFile::link(dir.filePath(QStringLiteral("outside/other")), T(QStringLiteral("lnk"))));
    EXPECT_TRUE(heard.Told(T(QStringLiteral("lnk/q.php"))));
    const qsizetype before = heard.Snapshot(heard.changed).count(T(QStringLiteral("lnk/o.php")));
    Write(dir.filePath(QStringLiteral("outside/dir/o.php")), "left", QIODevice::Append);
    Write(dir.filePath(QStringLiteral("outside/other/q.php")), "now", QIODevice::Append);
    EXPECT_TRUE(
        heard.WaitFor([&] { return heard.changed.count(T(QStringLiteral("lnk/q.php"))) >= 2; }));
    EXPECT_EQ(heard.Snapshot(heard.changed).count(T(QStringLiteral("lnk/o.php"))), before);
    // Only its mode changed: told apart, so that its contents need not be read.
    ASSERT_TRUE(QFile::setPermissions(T(QStringLiteral("Lib/deep/x.js")), QFile::ReadOwner));
    EXPECT_TRUE(heard.WaitFor(
        [&] { return heard.attributes.contains(T(QStringLiteral("Lib/deep/x.js"))); }));
    // A folder moved in is watched from then on.
    Write(T(QStringLiteral("pkg/p.php")), "q", QIODevice::Append);
    EXPECT_TRUE(heard.Told(T(QStringLiteral("pkg/p.php"))));
    // Unguarded files are dropped as they come, folders with no news are not told.
    EXPECT_FALSE(heard.Snapshot(heard.changed).contains(T(QStringLiteral("README.txt"))));
    EXPECT_TRUE(heard.Snapshot(heard.checks).isEmpty());
    EXPECT_TRUE(heard.Snapshot(heard.problems).isEmpty());
}

// Many events for one file are told once, after the writes have stopped.
TEST_F(TreeWatcherTest, EventsOfAFileAreGathered)
{
    StartWatching();
    for (int i = 0; i < 50; ++i) {
        Write(T(QStringLiteral("a.php")), "x", QIODevice::Append);
    }
    ASSERT_TRUE(heard.Told(T(QStringLiteral("a.php"))));
    std::this_thread::sleep_for(std::chrono::milliseconds(CTreeWatcher::kLongestWaitMs));
    EXPECT_EQ(heard.Snapshot(heard.changed).count(T(QStringLiteral("a.php"))), 1);
}

TEST_F(TreeWatcherTest, WhereEventsCannotBeTrustedACheckIsAsked)
{
    // The kernel's queue overflowed: the whole tree, and a folder made meanwhile is watched.
    StartWatching();
    watcher.SimulateOverflow();
    ASSERT_TRUE(heard.WaitFor([&] { return heard.checks.contains(T({}).chopped(1)); }));
    ASSERT_TRUE(QDir().mkpath(T(QStringLiteral("later"))));
    Write(T(QStringLiteral("later/x.php")), "x", QIODevice::WriteOnly);
    EXPECT_TRUE(heard.Told(T(QStringLiteral("later/x.php"))));
    watcher.Stop();

    // Too few watches: said once, with the number needed; the unwatched folder is checked.
    Heard limited(watcher);
    watcher.SetWatchLimit(2);
    ASSERT_TRUE(watcher.Start(dir.filePath(QStringLiteral("tree"))));
    ASSERT_TRUE(limited.WaitFor([&] { return limited.ready; }));
    EXPECT_EQ(watcher.WatchedFolders(), 2);
    const QStringList problems = limited.Snapshot(limited.problems);
    ASSERT_EQ(problems.size(), 1);
    EXPECT_TRUE(problems[0].contains(QStringLiteral("erlaubt 2, nötig sind mindestens 4")))
        << problems[0].toStdString();
    EXPECT_FALSE(limited.Snapshot(limited.checks).isEmpty());
    watcher.Stop();
}

} // namespace
