// The tree watcher under load, on real trees; run by hand (bench/watch_bench.sh), not part
// of the tests. Prints
//   latency p50 / p99 (ms): 10,000 random changes at 500 per second on 20,000 files, from
//     each change to the first notice that names its file
//   missed: over 100,000 random operations (appends, new files, renames, deletes, new
//     folders) with an overflow forced half-way, the files whose last change was neither
//     told nor followed by a request for a check
//   idle CPU (% of one core) and memory (MiB) of a watch over 100,000 files
#include "config/PathForms.h"
#include "engine/TreeWatcher.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

void Write(const QString &path, const QByteArray &bytes, QIODevice::OpenMode mode)
{
    QFile file(path);
    if (file.open(mode)) {
        file.write(bytes);
    }
}

// Puts perFolder files in each e folder and ten e folders in each d folder. With perFolder 100,
// file 12345 becomes d12/e123/f12345.php. Whatever stood under root is deleted first, so each run
// starts from the same tree.
QStringList MakeTree(const QString &root, int files, int perFolder)
{
    QDir(root).removeRecursively();
    QStringList paths;
    for (int i = 0; i < files; ++i) {
        const QString folder =
            root + QStringLiteral("/d%1/e%2").arg(i / (perFolder * 10)).arg(i / perFolder);
        if (i % perFolder == 0) {
            QDir().mkpath(folder);
        }
        paths.append(folder + QStringLiteral("/f%1.php").arg(i));
        Write(paths.back(), "<?php\n", QIODevice::WriteOnly);
    }
    return paths;
}

// Notices with the time they came, per path.
struct Heard
{
    // Guards the three fields below, which the lambdas of Connect write on the emitting thread
    // while WaitReady reads on the main one.
    std::mutex mutex;
    // Appended as the notices come, so each path's times ascend; the lower_bound in Latency and
    // the back() in Missed need that.
    QHash<QString, std::vector<Clock::time_point>> told;
    std::vector<Clock::time_point> checks;
    bool ready = false;

    // Direct connections run the lambdas on the emitting thread. Queued ones would wait for an
    // event loop, which main does not run. Call it before Start, or an early Ready could go by and
    // WaitReady would wait without end.
    void Connect(CTreeWatcher &watcher)
    {
        QObject::connect(
            &watcher, &CTreeWatcher::Changed, &watcher,
            [this](const QStringList &paths) {
                // Taken before the lock, so a wait for the mutex does not count as latency.
                const Clock::time_point now = Clock::now();
                std::lock_guard lock(mutex);
                for (const QString &path : paths) {
                    told[path].push_back(now);
                }
            },
            Qt::DirectConnection);
        QObject::connect(
            &watcher, &CTreeWatcher::CheckNeeded, &watcher,
            [this] {
                std::lock_guard lock(mutex);
                checks.push_back(Clock::now());
            },
            Qt::DirectConnection);
        QObject::connect(
            &watcher, &CTreeWatcher::Ready, &watcher,
            [this] {
                std::lock_guard lock(mutex);
                ready = true;
            },
            Qt::DirectConnection);
    }
    // Polls every 10 ms, and the inner block lets go of the mutex before the sleep so that the
    // Ready lambda can get in.
    void WaitReady()
    {
        for (;;) {
            {
                std::lock_guard lock(mutex);
                if (ready) {
                    return;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
};

// Sorts its own copy and rounds the rank down: of 10,000 values, 0.99 × 9,999 = 9,899.01 picks
// index 9,899. Without values the result is 0.
double Percentile(std::vector<double> values, double p)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

void Latency(const QString &base)
{
    const QString root = base + QStringLiteral("/latency");
    const QStringList files = MakeTree(root, 20'000, 100);
    CTreeWatcher watcher;
    Heard heard;
    heard.Connect(watcher);
    watcher.Start(root);
    heard.WaitReady();
    std::mt19937 random(1);
    std::vector<std::pair<QString, Clock::time_point>> changes;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < 10'000; ++i) {
        // Due times are counted from start, not from the last write, so a slow write does not push
        // the later ones back: change 500 is due after 1,000,000 µs.
        std::this_thread::sleep_until(start + std::chrono::microseconds(2000 * i)); // 500/s
        const QString &file = files[static_cast<qsizetype>(random() % files.size())];
        changes.emplace_back(file, Clock::now());
        Write(file, "x", QIODevice::Append);
    }
    // Late notices get two seconds. After Stop the times are read without the mutex, so no notice
    // may come in from there on.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    watcher.Stop();
    std::vector<double> ms;
    for (const auto &[file, when] : changes) {
        const std::vector<Clock::time_point> &told = heard.told[file];
        // The first notice not older than the change. One notice can answer two changes of a file:
        // with changes at 100 and 104 ms and a notice at 120 they get 20 and 16 ms.
        const auto first = std::lower_bound(told.cbegin(), told.cend(), when);
        // A change without a notice counts as 1e9 ms instead of dropping out; 101 such changes in
        // 10,000 are enough to show up as the p99.
        ms.push_back(first == told.cend()
                         ? 1e9
                         : std::chrono::duration<double, std::milli>(*first - when).count());
    }
    std::printf("latency p50 / p99 (ms): %.0f / %.0f\n", Percentile(ms, 0.5), Percentile(ms, 0.99));
}

void Missed(const QString &base)
{
    const QString root = base + QStringLiteral("/missed");
    QStringList files = MakeTree(root, 5'000, 50);
    CTreeWatcher watcher;
    Heard heard;
    heard.Connect(watcher);
    watcher.Start(root);
    heard.WaitReady();
    std::mt19937 random(2);
    QHash<QString, Clock::time_point> last; // each path's last change
    int folders = 0;
    for (int i = 0; i < 100'000; ++i) {
        if (i == 50'000) {
            watcher.SimulateOverflow();
        }
        const auto pick = static_cast<qsizetype>(random() % files.size());
        const QString file = files[pick];
        // Two in five steps are appends: 3 and 4 both fall to default.
        switch (random() % 5) {
        case 0: { // a new file, now and then in a new folder
            const QString folder = random() % 20 == 0
                                       ? root + QStringLiteral("/n%1/m").arg(folders++)
                                       : file.left(file.lastIndexOf(u'/'));
            QDir().mkpath(folder);
            files.append(folder + QStringLiteral("/new%1.php").arg(i));
            last[files.back()] = Clock::now();
            Write(files.back(), "<?php", QIODevice::WriteOnly);
            break;
        }
        case 1: { // renamed
            const QString to =
                file.left(file.lastIndexOf(u'/')) + QStringLiteral("/r%1.php").arg(i);
            last[file] = last[to] = Clock::now();
            QFile::rename(file, to);
            files[pick] = to;
            break;
        }
        case 2: // deleted, and written again later
            // One time for both halves: a notice of the delete or of the rewrite counts.
            last[file] = Clock::now();
            QFile::remove(file);
            Write(file, "<?php back", QIODevice::WriteOnly);
            break;
        default:
            last[file] = Clock::now();
            Write(file, "x", QIODevice::Append);
            break;
        }
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    watcher.Stop();
    int missed = 0;
    // Without a check this is the clock's epoch, older than the changes, so it excuses none.
    const Clock::time_point lastCheck =
        heard.checks.empty() ? Clock::time_point() : heard.checks.back();
    for (auto it = last.cbegin(); it != last.cend(); ++it) {
        const std::vector<Clock::time_point> &told = heard.told[it.key()];
        const bool toldAfter = !told.empty() && told.back() >= it.value();
        // Missed means that both are older than the last change: changed at 40 s, told at 39 s and
        // checked at 38 s.
        if (!toldAfter && lastCheck < it.value()) {
            ++missed;
        }
    }
    std::printf("missed: %d of %lld files changed (%zu checks asked)\n", missed,
                static_cast<long long>(last.size()), heard.checks.size());
}

// User and system time of the whole process, so the watcher's own thread is counted too.
double CpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long ResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            // "VmRSS:   5120 kB" loses its six-character label and the blanks, and the first word
            // gives 5120.
            return line.mid(6).trimmed().split(' ').value(0).toLong();
        }
    }
    return 0;
}

void Idle(const QString &base)
{
    const QString root = base + QStringLiteral("/idle");
    MakeTree(root, 100'000, 100);
    const long before = ResidentKiB();
    CTreeWatcher watcher;
    Heard heard;
    heard.Connect(watcher);
    watcher.Start(root);
    heard.WaitReady();
    const double cpu = CpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const double idle = (CpuSeconds() - cpu) / 10 * 100;
    const int folders = watcher.WatchedFolders();
    watcher.Stop();
    std::printf("idle CPU over 100,000 files (%% of one core): %.2f, memory (MiB): %.1f, "
                "folders watched: %d\n",
                idle, static_cast<double>(ResidentKiB() - before) / 1024, folders);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString base =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("build/bench-watch");
    QDir().mkpath(base);
    Latency(base);
    Missed(base);
    Idle(base);
    // Takes away the whole folder, so an argument has to name one that holds nothing else.
    QDir(base).removeRecursively();
    return 0;
}
