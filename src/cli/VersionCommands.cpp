/*
 * Runs the commands for kept versions and the quarantine. Each function hands the work to the
 * engine's functions, prints the result on `out` as text or tab-separated lines, prints problems
 * on `err`, and turns the outcome into an exit status. The diff is the exception to text output:
 * it is written as raw bytes past the stream's encoding. Paths from the quarantine are converted
 * for display with the engine's code page.
 */
#include "cli/VersionCommands.h"

#include "config/PathForms.h"
#include "db/CDBNpp.h"
#include "engine/CChecksumEngine.h"
#include "engine/RecordedVersion.h"
#include "versions/TextDiff.h"

#include <QIODevice>
#include <QLocale>

namespace VersionCommands {

namespace {

// The numbers follow the diff tool: 0 for no difference, 1 for a difference, 2 for trouble.
// Commands that compare nothing return kSame for success.
constexpr int kSame = 0;
constexpr int kDifferent = 1;
constexpr int kFailed = 2;

// A diff is bytes, whatever the code page of the scripts.
void WriteBytes(QTextStream &out, const QByteArray &bytes)
{
    // Text still waiting in the stream must leave first, or it would appear after bytes written
    // directly to the device.
    out.flush();
    if (out.device() != nullptr) {
        out.device()->write(bytes);
    } else {
        // A stream over a string has no device; there the bytes are decoded as UTF-8.
        out << QString::fromUtf8(bytes);
    }
}

} // namespace

int Diff(CChecksumEngine &engine, const QString &file, const QString &name, QTextStream &out,
         QTextStream &err)
{
    const RecordedComparison compared = CompareWithRecorded(engine, file);
    // A comparison that did not take place must not look like a difference, so it gets its own
    // status, and `out` stays empty.
    if (compared.outcome != RecordedComparison::Outcome::Compared) {
        err << compared.problem << '\n' << Qt::flush;
        return kFailed;
    }
    // Equal contents print nothing, not even the header lines.
    if (compared.Same()) {
        return kSame;
    }
    // The name serves both header labels: "x/run.sh" becomes "a/x/run.sh" and "b/x/run.sh".
    const QByteArray shown = name.toUtf8();
    const TextDiff diff = DiffContents(compared.recorded, compared.current);
    // A file that is gone is compared as nothing, as diff does with a deleted file.
    WriteBytes(out, UnifiedDiff(diff, "a/" + shown,
                                compared.exists ? "b/" + shown : QByteArray("/dev/null")));
    out.flush();
    return kDifferent;
}

int Versions(CChecksumEngine &engine, const QString &file, QTextStream &out, QTextStream &err)
{
    const KeptVersions kept = ListKeptVersions(engine, file);
    if (!kept.ok) {
        err << kept.problem << '\n' << Qt::flush;
        return kFailed;
    }
    // Newest first: time, user, checksum, size, and which one the table approves now.
    for (const StoredVersion &version : kept.versions) {
        // One version a line with five tab-separated columns, the time in the machine's local
        // zone. The last column tells the recorded version from earlier ones.
        out << version.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) << '\t'
            << version.user << '\t' << version.checksum << '\t' << version.size << '\t'
            << (kept.IsRecorded(version) ? QStringLiteral("aufgezeichnet")
                                         : QStringLiteral("früher"))
            << '\n';
    }
    out.flush();
    return kSame;
}

int Adopt(CChecksumEngine &engine, const QString &root, QTextStream &out, QTextStream &err)
{
    AdoptionStats stats;
    // A run that is not complete still fills the statistics, so they are printed in either case
    // and only the exit status depends on `ok`.
    const bool ok = engine.AdoptVersions(root, stats);
    // Fixed to German, like the messages, whatever the system's locale: 12345 is printed as
    // "12.345".
    const QLocale german(QLocale::German, QLocale::Germany);
    out << QStringLiteral("%1 Dateien gelesen: %2 mit aufgezeichneter Fassung im Speicher, %3 "
                          "nicht \"Ok\" (geändert, ohne Prüfsumme oder nicht lesbar)")
               .arg(german.toString(stats.files), german.toString(stats.adopted),
                    german.toString(stats.notOk))
        << '\n'
        << Qt::flush;
    // The details go to `err`, one line for each folder or file, which leaves the summary alone on
    // `out`.
    for (const WalkFailure &failure : stats.walkFailures) {
        err << QStringLiteral("Ordner nicht gelesen: %1").arg(failure.path) << '\n';
    }
    for (const QString &file : stats.notKept) {
        err << QStringLiteral("Keine Fassung gespeichert: %1").arg(file) << '\n';
    }
    if (!stats.problem.isEmpty()) {
        err << stats.problem << '\n';
    }
    err.flush();
    return ok ? kSame : kFailed;
}

int Restore(CChecksumEngine &engine, const QString &user, const QString &file, QTextStream &out,
            QTextStream &err)
{
    // Separates the two kinds of success: the file was put back, or it already had the recorded
    // content and nothing had to be done. Both return 0.
    bool changed = false;
    QString problem;
    if (!RestoreRecorded(engine, user, file, changed, problem)) {
        err << problem << '\n' << Qt::flush;
        return kFailed;
    }
    out << (changed ? QStringLiteral("Die aufgezeichnete Fassung ist wiederhergestellt.")
                    : QStringLiteral("Die Datei ist bereits die aufgezeichnete Fassung."))
        << '\n'
        << Qt::flush;
    return kSame;
}

// Prints a fixed confirmation without the new entry's id; the id can be seen in the list that
// Quarantined prints.
int Quarantine(CChecksumEngine &engine, const QString &user, const QString &file, QTextStream &out,
               QTextStream &err)
{
    QString problem;
    if (!QuarantineFile(engine, user, file, problem)) {
        err << problem << '\n' << Qt::flush;
        return kFailed;
    }
    out << QStringLiteral("Die Datei ist in der Quarantäne.") << '\n' << Qt::flush;
    return kSame;
}

int Quarantined(CChecksumEngine &engine, QTextStream &out, QTextStream &err)
{
    std::vector<QuarantinedFile> files;
    QString problem;
    if (!ListQuarantined(engine, files, problem)) {
        err << problem << '\n' << Qt::flush;
        return kFailed;
    }
    for (const QuarantinedFile &file : files) {
        // The id comes first because Unquarantine takes it to name the file. The path stands last,
        // after the columns of time, user and size.
        out << file.id << '\t'
            << file.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) << '\t'
            << file.user << '\t' << file.size << '\t'
            << PathForms::DisplayPath(file.path, engine.CodePage()) << '\n';
    }
    out.flush();
    return kSame;
}

int Unquarantine(CChecksumEngine &engine, const QString &user, qint64 id, QTextStream &out,
                 QTextStream &err)
{
    // Filled by the call: the user gives only an id, so the message tells which path the file went
    // back to.
    QString file;
    QString problem;
    if (!RestoreQuarantined(engine, user, id, file, problem)) {
        err << problem << '\n' << Qt::flush;
        return kFailed;
    }
    out << QStringLiteral("Zurückgelegt: %1").arg(PathForms::DisplayPath(file, engine.CodePage()))
        << '\n'
        << Qt::flush;
    return kSame;
}

} // namespace VersionCommands
