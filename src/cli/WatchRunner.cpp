/*
 * Keeps the last known status of each guarded file in m_states and reports every difference from
 * it until a signal or a failure ends the loop. StartWatching() comes before the caller's check
 * and Run() after it; watcher signals delivered outside Run() are dropped, which a null m_loop
 * marks. Inside the loop a changed file goes to Evaluate(), while the timer, a changed table or
 * lost events go to Rescan(), which compares a fresh full check with m_states. Both end in
 * Report(), which adds the writer and the diff. After Fail() the handlers return at once, as the
 * loop is about to end with 2.
 */
#include "cli/WatchRunner.h"

#include "checksum/CollectFiles.h"
#include "checksum/GuardedFileRule.h"
#include "cli/WriterTracker.h"
#include "config/CKADPath.h"
#include "config/NativeFs.h"
#include "config/PathForms.h"
#include "config/ReadOnlyFile.h"
#include "config/Settings.h"
#include "engine/CChecksumEngine.h"
#include "engine/RecordedVersion.h"
#include "engine/Signatures.h"
#include "engine/TableFollower.h"
#include "engine/TreeWatcher.h"
#include "versions/TextDiff.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <limits>

#ifdef Q_OS_UNIX
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif
#ifdef SKRIPTABLAGE_HAVE_JOURNAL
#include <systemd/sd-daemon.h>
#endif

namespace {

QString Now()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

#ifdef Q_OS_UNIX
// Read end, then write end; global because a signal handler is given no object. The pair serves
// one CStopSignals at a time, and -1 marks an end that is not open.
int g_stopPipe[2] = {-1, -1};

extern "C" void OnStopSignal(int /*signal*/)
{
    const char byte = 1;
    // A full pipe makes this fail, which loses nothing: a byte that wakes the loop is already
    // waiting.
    [[maybe_unused]] const ssize_t n = ::write(g_stopPipe[1], &byte, 1);
}

// SIGTERM and SIGINT end the loop, between two events, never inside a report.
class CStopSignals
{
public:
    explicit CStopSignals(QEventLoop &loop)
    {
        // O_NONBLOCK keeps the handler from hanging on a full pipe. Without a pipe no handler is
        // installed.
        if (::pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            return;
        }
        m_notifier = std::make_unique<QSocketNotifier>(g_stopPipe[0], QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, &loop,
                         [&loop] { loop.exit(0); });
        struct sigaction action
        {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        // Lets a file read that the signal interrupts go on instead of failing with EINTR.
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &action, &m_oldTerm);
        ::sigaction(SIGINT, &action, &m_oldInt);
    }
    // The old actions come back first, so that the handler cannot write to a closed descriptor;
    // the notifier goes before the descriptor it watches.
    ~CStopSignals()
    {
        ::sigaction(SIGTERM, &m_oldTerm, nullptr);
        ::sigaction(SIGINT, &m_oldInt, nullptr);
        m_notifier.reset();
        for (int &fd : g_stopPipe) {
            if (fd >= 0) {
                ::close(fd);
                fd = -1;
            }
        }
    }
    CStopSignals(const CStopSignals &) = delete;
    CStopSignals &operator=(const CStopSignals &) = delete;
    CStopSignals(CStopSignals &&) = delete;
    CStopSignals &operator=(CStopSignals &&) = delete;

private:
    std::unique_ptr<QSocketNotifier> m_notifier;
    struct sigaction m_oldTerm
    {};
    struct sigaction m_oldInt
    {};
};
#else
class CStopSignals
{
public:
    explicit CStopSignals(QEventLoop & /*loop*/) {}
};
#endif

// Tells systemd that the service is ready, and answers its watchdog.
void NotifyReady(QObject *owner)
{
#ifdef SKRIPTABLAGE_HAVE_JOURNAL
    sd_notify(0, "READY=1");
    std::uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0) {
        auto *ping = new QTimer(owner);
        QObject::connect(ping, &QTimer::timeout, [] { sd_notify(0, "WATCHDOG=1"); });
        // Microseconds to milliseconds, halved, so that a ping comes twice per period: 30'000'000
        // gives 15'000 ms. The event loop sends the pings, so a loop that hangs stops them too.
        ping->start(static_cast<int>(std::max<std::uint64_t>(usec / 2000, 100)));
    }
#else
    Q_UNUSED(owner)
#endif
}

} // namespace

CWatchRunner::CWatchRunner(CChecksumEngine &engine, const CGuardedFileRule &rule,
                           IWatchReporter &reporter, double rescanHours)
    : m_engine(engine), m_rule(rule), m_reporter(reporter), m_rescanHours(rescanHours),
      m_table(std::make_unique<CTableFollower>())
{}

CWatchRunner::~CWatchRunner()
{
    // As a child object the watcher is deleted only in ~QObject, after the members of this class
    // are gone, so its thread has to end here.
    if (m_watcher != nullptr) {
        m_watcher->Stop(); // its thread asks the rule
    }
}

QString CWatchRunner::Key(const QString &name) const
{
    return PathForms::AsciiLower(name);
}

bool CWatchRunner::StartWatching()
{
    // Every connection is queued: the slots run in this object's thread, from its event loop, and
    // m_states and m_facts need no lock.
    m_watcher = new CTreeWatcher(this);
    connect(m_watcher, &CTreeWatcher::Changed, this, &CWatchRunner::OnChanged,
            Qt::QueuedConnection);
    connect(m_watcher, &CTreeWatcher::AttributesChanged, this, &CWatchRunner::OnAttributesChanged,
            Qt::QueuedConnection);
    connect(m_watcher, &CTreeWatcher::CheckNeeded, this, &CWatchRunner::Rescan,
            Qt::QueuedConnection);
    connect(
        m_watcher, &CTreeWatcher::Problem, this,
        [this](const QString &text) { m_reporter.Notice(text); }, Qt::QueuedConnection);
    QEventLoop ready;
    // Connected before Start() and queued: a Ready sent before ready.exec() waits in the event
    // queue, where a direct quit() would be lost and the loop would never end.
    connect(m_watcher, &CTreeWatcher::Ready, &ready, &QEventLoop::quit, Qt::QueuedConnection);
    const CGuardedFileRule *rule = &m_rule;
    const QString root = m_engine.ScriptRoot();
    if (!m_watcher->Start(root,
                          [rule](const QString &file) { return rule->IsGuardedFile(file); })) {
        // The Problem signal is queued as well and needs a turn of the event loop to reach the
        // reporter before the caller gets false.
        QCoreApplication::processEvents(); // the problem it told
        return false;
    }
    ready.exec();
    // The table's state before the check: what changes from here on is judged again.
    FollowTable();
    // With m_loop still null, Fail() can only leave its code behind, so it is asked for here.
    if (m_exitCode != 0) {
        return false;
    }
    m_writers = new CWriterTracker(this);
    // Naming writers is an extra: without it the watch goes on and gives a notice.
    if (QString why; !m_writers->Start(root, why)) {
        m_reporter.Notice(why);
    }
    return true;
}

int CWatchRunner::Run(const std::vector<Known> &known)
{
    // Every guarded file there now is "Ok" unless the check listed it.
    QStringList files;
    ::CollectFiles(m_engine.ScriptRoot(), files);
    for (const QString &file : files) {
        if (m_rule.IsGuardedFile(file)) {
            const QString name = m_engine.ErrorListName(file);
            m_states.insert(Key(name), {name, QStringLiteral("Ok"), file});
        }
    }
    // Inserted after the "Ok" entries, so that a finding replaces the "Ok" of the same key. Its
    // path stays empty, since only the name is known.
    for (const Known &file : known) {
        m_states.insert(Key(file.name), {file.name, file.status, {}, file.reason});
    }
    QEventLoop loop;
    m_loop = &loop;
    const CStopSignals stopSignals(loop);
    QTimer rescan;
    // QTimer takes an int of milliseconds: 24 hours are 86'400'000, while anything above about 596
    // hours is cut to the largest int.
    rescan.setInterval(static_cast<int>(
        std::min<double>(m_rescanHours * 3600'000.0, std::numeric_limits<int>::max())));
    connect(&rescan, &QTimer::timeout, this, &CWatchRunner::Rescan);
    rescan.start();
    QTimer table;
    table.setInterval(Settings::TablePollSeconds() * 1000);
    connect(&table, &QTimer::timeout, this, &CWatchRunner::FollowTable);
    table.start();
    NotifyReady(this);
    const int code = loop.exec();
    m_loop = nullptr;
    // A stop signal after a failure may overwrite the loop's code with 0; m_exitCode still brings
    // the 2 to the caller.
    return code != 0 ? code : m_exitCode;
}

void CWatchRunner::OnChanged(const QStringList &paths)
{
    if (m_loop == nullptr) {
        return; // before Run(): the check that follows sees these changes itself
    }
    for (const QString &path : paths) {
        const NativeFs::Kind kind = NativeFs::Stat(path).kind;
        if (kind == NativeFs::Kind::Directory) {
            continue; // its files come one by one
        }
        if (!m_rule.IsGuardedFile(path)) {
            if (kind == NativeFs::Kind::None) {
                // A path that is gone no longer shows whether it was a folder, so the whole tree
                // is checked. That covers the remaining paths too.
                Rescan(); // a folder that went, with whatever it held
                return;
            }
            continue;
        }
        if (!Evaluate(path)) {
            return;
        }
    }
}

void CWatchRunner::OnAttributesChanged(const QStringList &paths)
{
    if (m_loop == nullptr) {
        return;
    }
    for (const QString &path : paths) {
        const NativeFs::Info info = NativeFs::Stat(path);
        // Only Evaluate() fills m_facts, so a file it has not judged yet is judged in full at its
        // first attribute event. The file is opened last, to catch a change of permissions that
        // leaves all four facts equal.
        const auto known = m_facts.constFind(path);
        CReadOnlyFile file;
        if (known != m_facts.constEnd() && info.kind == NativeFs::Kind::File &&
            *known == Facts{info.size, info.modifiedMs, info.device, info.inode} &&
            file.Open(path)) {
            continue; // the same bytes, still readable: the same status
        }
        if (m_rule.IsGuardedFile(path) && !Evaluate(path)) {
            return;
        }
    }
}

bool CWatchRunner::Evaluate(const QString &path)
{
    // Taken before the content is judged: if the file changes in between, the stored facts are the
    // older ones, and the next attribute event does not match them and judges again.
    const NativeFs::Info info = NativeFs::Stat(path);
    bool failed = false;
    StatusReason reason = StatusReason::None;
    const QString status = m_engine.CurrentStatus(path, failed, &reason);
    if (failed) {
        const QString signatures = m_engine.SignatureFailure();
        Fail(signatures.isEmpty()
                 ? QStringLiteral("Die Prüfsumme von %1 kann nicht gelesen werden; die "
                                  "Überwachung endet.")
                       .arg(m_engine.ErrorListName(path))
                 : signatures + QStringLiteral("\nDie Überwachung endet."));
        return false;
    }
    if (info.kind == NativeFs::Kind::File) {
        m_facts.insert(path, {info.size, info.modifiedMs, info.device, info.inode});
    } else {
        m_facts.remove(path);
    }
    const QString name = m_engine.ErrorListName(path);
    const QString key = Key(name);
    // An unknown key gives an empty State, so a new file is reported with "" as its previous
    // status.
    const State known = m_states.value(key);
    // Another file still there has this file's key: the database keeps one row for both,
    // so its status says nothing about this one. Told as the check warns of it.
    if (!status.isEmpty() && !known.name.isEmpty() && known.name != name &&
        (known.path.isEmpty() ? known.status != StatusText(STATUS_FILE_MISSING)
                              : NativeFs::Exists(known.path))) {
        Report({name,
                QStringLiteral("Schlüssel in dieser Datenbank nicht eindeutig: eine Zeile "
                               "für mehrere Dateien"),
                path},
               {}, path);
        return true;
    }
    const State now{name, status, path, ReasonText(reason)};
    // Nothing is there and no row waits for it: the key is forgotten, and the report below carries
    // "" as the new status.
    if (status.isEmpty()) {
        m_states.remove(key);
    } else {
        m_states.insert(key, now);
    }
    // A new reason under the same status is reported too. A file that came and went between two
    // looks has "" on both sides and is not.
    if (status != known.status || now.reason != known.reason) {
        Report(now, known.status, path);
    }
    return true;
}

bool CWatchRunner::FullCheck(States &states)
{
    // Listed before the check: a file that appears after the list is not entered as "Ok" without
    // having been judged.
    QStringList files;
    ::CollectFiles(m_engine.ScriptRoot(), files);
    CItemsInfo items;
    m_engine.BuildErrorList(items);
    // Asked before `states` is filled, so that a table read in part never passes for the state of
    // the tree.
    if (m_engine.TableReadResult() != 0 || !m_engine.SignatureFailure().isEmpty()) {
        return false;
    }
    for (const QString &file : files) {
        if (m_rule.IsGuardedFile(file)) {
            const QString name = m_engine.ErrorListName(file);
            states.insert(Key(name), {name, QStringLiteral("Ok"), file, {}});
        }
    }
    // A row that no signed record names is no "Ok" of the watch either.
    for (const CheckWarning &warning : m_engine.Warnings()) {
        if (warning.status != STATUS_NONE) {
            states.insert(Key(warning.name),
                          {warning.name, StatusText(warning.status), {}, warning.reason});
        }
    }
    // Inserted last, so that for one key an error outranks a warning, and a warning the "Ok".
    for (const auto &item : items) {
        states.insert(Key(item->strName), {item->strName, item->strStatus, {}, item->strReason});
    }
    return true;
}

void CWatchRunner::Rescan()
{
    if (m_loop == nullptr) {
        return;
    }
    States now;
    if (!FullCheck(now)) {
        Fail(!m_engine.SignatureFailure().isEmpty()
                 ? m_engine.SignatureFailure() + QStringLiteral("\nDie Überwachung endet.")
                 : QStringLiteral("Die Prüfsummentabelle kann nicht gelesen werden; die "
                                  "Überwachung endet.\n") +
                       m_engine.TableReadFailure().Text());
        return;
    }
    // The keys of both maps, so that files in only one of them are compared as well; std::unique()
    // needs them sorted. A file now gone has "Ok" before and "" after, and is reported under its
    // old name.
    QStringList keys = now.keys() + m_states.keys();
    keys.sort();
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    for (const QString &key : keys) {
        const State before = m_states.value(key);
        const State after = now.value(key);
        if (before.status != after.status || before.reason != after.reason) {
            Report(
                {after.name.isEmpty() ? before.name : after.name, after.status, {}, after.reason},
                before.status, {});
        }
    }
    // Only now, since the loop above reads the old states.
    m_states = std::move(now);
}

void CWatchRunner::FollowTable()
{
    CDBNpp *db = m_engine.Context().db;
    const CSignatures *signatures = m_engine.Context().signatures;
    QString problem;
    // Without a database the look counts as failed, so the watch does not run on with rows it
    // cannot follow. During StartWatching() a Changed has no effect, because Rescan() returns
    // while m_loop is null.
    switch (db != nullptr
                ? m_table->Poll(*db, signatures != nullptr && signatures->Active(), problem)
                : CTableFollower::Look::Failed) {
    case CTableFollower::Look::Same:
        return;
    case CTableFollower::Look::Changed:
        Rescan();
        return;
    case CTableFollower::Look::Failed:
        Fail(QStringLiteral("Die Prüfsummentabelle kann nicht gelesen werden; die Überwachung "
                            "endet.\n") +
             problem);
        return;
    }
}

void CWatchRunner::Report(const State &now, const QString &previous, const QString &path)
{
    WatchRecord record{Now(), now.name, now.status, previous, now.reason, {}, {}, {}, false};
    // Take() removes the entry, so a later report names a writer only if the file was written
    // again. Reports of a rescan have no path and name nobody.
    if (!path.isEmpty() && m_writers != nullptr) {
        const CWriterTracker::Writer writer = m_writers->Take(path);
        record.process = writer.process;
        record.user = writer.user;
    }
    if (m_diffs && now.status == StatusText(STATUS_MODIFIED)) {
        AddDiff(record, path);
    }
    m_reporter.Record(record);
}

void CWatchRunner::AddDiff(WatchRecord &record, const QString &path) const
{
    // A rescan knows the name only; each folder is found on disk as the engine finds it.
    const auto *installation = m_engine.Context().path;
    const QString file = !path.isEmpty() || installation == nullptr
                             ? path
                             : PathForms::ResolveRelative(installation->GetPath(CKADPath::PATH_WEB),
                                                          record.name, m_engine.CodePage());
    if (file.isEmpty()) {
        return;
    }
    const RecordedComparison compared = CompareWithRecorded(m_engine, file);
    if (compared.outcome != RecordedComparison::Outcome::Compared || compared.Same()) {
        return;
    }
    const TextDiff diff = DiffContents(compared.recorded, compared.current);
    if (diff.form != TextDiff::Form::Text) {
        return; // binary or too large: the status says enough
    }
    const QByteArray shown = record.name.toUtf8();
    // A file that no longer exists gets "/dev/null" as its new side, the usual form for a deletion
    // in a unified diff.
    record.diff =
        UnifiedDiff(diff, "a/" + shown, compared.exists ? "b/" + shown : QByteArray("/dev/null"));
    if (record.diff.size() > WatchRecord::kMaxDiffBytes) {
        // Whole lines only, as far as they fit.
        const qsizetype end = record.diff.lastIndexOf('\n', WatchRecord::kMaxDiffBytes - 1);
        record.diff.truncate(end + 1);
        record.diffCut = true;
    }
}

// Only asks the loop to end: the current handler runs on until it returns, so callers must stop by
// themselves.
void CWatchRunner::Fail(const QString &text)
{
    m_reporter.Failure(text);
    m_exitCode = 2;
    if (m_loop != nullptr) {
        m_loop->exit(2);
    }
}
