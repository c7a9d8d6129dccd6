/*
 * Turns a finished check report into a list of journal entries and leaves the writing of them to
 * the caller. The summary entry comes first, followed by one warning per file in error up to
 * kJournalFileLines, and then a line counting the rest if the list is longer. The installation
 * field is put on each entry, so the lines of one run can be filtered by it. Messages pass free
 * text through OneLine, while the fields keep the raw values.
 */
#include "cli/CheckJournal.h"

#include "cli/CheckCommand.h"
#include "cli/TextForm.h"

#include <QMap>

namespace {

using Fields = std::vector<std::pair<QByteArray, QString>>;

// QMap iterates in key order, so the text does not depend on the order of the files: statuses b,
// a, b give "1 a, 2 b".
QString CountsByStatus(const std::vector<JsonReport::Entry> &errors)
{
    QMap<QString, int> counts;
    for (const JsonReport::Entry &e : errors) {
        ++counts[e.status];
    }
    QStringList parts;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        parts.append(QStringLiteral("%1 %2").arg(it.value()).arg(it.key()));
    }
    return parts.join(QStringLiteral(", "));
}

JournalEntry Summary(const JsonReport &report, const Fields &run)
{
    JournalEntry summary;
    summary.fields = run;
    summary.fields.push_back({"SKRIPTABLAGE_EXIT_CODE", QString::number(report.exitCode)});
    // Fixed notation with three decimals, so 1.5 is stored as "1.500".
    summary.fields.push_back(
        {"SKRIPTABLAGE_DURATION_SECONDS", QString::number(report.durationSeconds, 'f', 3)});
    const QString installation = OneLine(report.installation);
    // A missing error list counts as a failure whatever the exit code, which is why the list can
    // be dereferenced further down. Failed runs return before the two file count fields are added.
    if (report.exitCode >= kExitFailure || !report.errors) {
        summary.priority = kJournalErr;
        summary.message = QStringLiteral("Prüfung von %1 fehlgeschlagen: %2")
                              .arg(installation, OneLine(report.failure));
        return summary;
    }
    const std::vector<JsonReport::Entry> &errors = *report.errors;
    const qint64 files = report.files.value_or(0);
    summary.fields.push_back({"SKRIPTABLAGE_FILES", QString::number(files)});
    summary.fields.push_back({"SKRIPTABLAGE_FILES_IN_ERROR", QString::number(errors.size())});
    if (errors.empty()) {
        // An empty list can still come with a non-zero exit code below kExitFailure; that run is
        // logged as a warning.
        summary.priority = report.exitCode == kExitOk ? kJournalNotice : kJournalWarning;
        summary.message = QStringLiteral("Prüfung von %1: %2 Dateien geprüft, keine mit Fehler")
                              .arg(installation)
                              .arg(files);
        if (report.warnings && !report.warnings->empty()) {
            // With --strict they fail the run.
            summary.message += QStringLiteral(", %1 Warnungen").arg(report.warnings->size());
        }
    } else {
        summary.priority = kJournalWarning;
        summary.message = QStringLiteral("Prüfung von %1: %2 Dateien mit Fehler (%3), %4 "
                                         "Dateien geprüft")
                              .arg(installation)
                              .arg(errors.size())
                              .arg(CountsByStatus(errors))
                              .arg(files);
    }
    return summary;
}

} // namespace

std::vector<JournalEntry> CheckJournalEntries(const JsonReport &report)
{
    const Fields run = {{"SKRIPTABLAGE_INSTALLATION", report.installation}};
    std::vector<JournalEntry> entries{Summary(report, run)};
    // Only the list matters here, not the exit code: a failed run that still carries a list gets
    // its file lines after the summary.
    if (!report.errors) {
        return entries;
    }
    const std::vector<JsonReport::Entry> &errors = *report.errors;
    for (std::size_t i = 0; i < errors.size() && i < kJournalFileLines; ++i) {
        Fields fields = run;
        fields.push_back({"SKRIPTABLAGE_FILE", errors[i].name});
        fields.push_back({"SKRIPTABLAGE_STATUS", errors[i].status});
        // The reason field is left out rather than sent empty.
        if (!errors[i].reason.isEmpty()) {
            fields.push_back({"SKRIPTABLAGE_REASON", errors[i].reason});
        }
        entries.push_back({kJournalWarning,
                           QStringLiteral("%1: %2").arg(errors[i].status, OneLine(errors[i].name)),
                           std::move(fields)});
    }
    // Exactly kJournalFileLines errors need no closing line. With a limit of 50, 53 errors would
    // give 50 file lines and a remainder of 3.
    if (errors.size() > kJournalFileLines) {
        entries.push_back({kJournalWarning,
                           QStringLiteral("… und %1 weitere Dateien mit Fehler (der Bericht nennt "
                                          "alle)")
                               .arg(errors.size() - kJournalFileLines),
                           run});
    }
    return entries;
}
