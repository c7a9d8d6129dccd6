// What a check tells the journal: one summary by the run's end, one entry per file in
// error with fields a reader can filter on.
#include "cli/CheckJournal.h"

#include <gtest/gtest.h>

namespace {

// Gives the first field of that name. The marker for a missing field differs from an empty value,
// so a comparison fails visibly when the field was not written at all.
QString Field(const JournalEntry &entry, const char *name)
{
    for (const auto &[key, value] : entry.fields) {
        if (key == name) {
            return value;
        }
    }
    return QStringLiteral("<none>");
}

// The count of files is set along with the list of errors: an empty list means a whole run without
// errors, nullopt a run that has neither list nor count.
JsonReport Report(int exitCode, std::optional<std::vector<JsonReport::Entry>> errors,
                  const QString &failure = {})
{
    JsonReport report;
    report.exitCode = exitCode;
    report.installation = QStringLiteral("/srv/morvelane");
    report.files = errors ? std::optional<qint64>(20000) : std::nullopt;
    report.errors = std::move(errors);
    report.failure = failure;
    return report;
}

TEST(CheckJournalTest, ASummaryByTheRunsEndAndOneWarningPerFileInError)
{
    // The second name holds a line break, which has to be kept in the field but must not split the
    // message. The two statuses differ, so the summary has to count them apart.
    const std::vector<JsonReport::Entry> two = {
        {QStringLiteral("morvelane_php\\a.php"), QStringLiteral("modifiziert")},
        {QStringLiteral("morvelane_php\\b\nc.php"), QString::fromUtf16(u"Prüfsumme fehlt")},
    };
    // The number of entries is the summary plus one for each file: 1 + 2 = 3 with the list above,
    // 1 with an empty list or none. A line break in the failure text is expected in the summary as
    // a backslash and an n.
    const struct
    {
        const char *name;
        JsonReport report;
        int priority;
        QString summary;
        std::size_t entries;
    } cases[] = {
        {"clean", Report(0, std::vector<JsonReport::Entry>{}), kJournalNotice,
         QString::fromUtf16(u"Prüfung von /srv/morvelane: 20000 Dateien geprüft, keine mit Fehler"),
         1},
        {"files in error", Report(1, two), kJournalWarning,
         QString::fromUtf16(u"Prüfung von /srv/morvelane: 2 Dateien mit Fehler (1 Prüfsumme "
                            u"fehlt, 1 modifiziert), 20000 Dateien geprüft"),
         3},
        {"failed", Report(2, std::nullopt, QStringLiteral("Keine Verbindung\nzum Server")),
         kJournalErr,
         QString::fromUtf16(
             u"Prüfung von /srv/morvelane fehlgeschlagen: Keine Verbindung\\nzum Server"),
         1},
        // Not every folder was read: a failure, and the files it found are still named.
        {"incomplete", Report(2, two, QStringLiteral("Nicht alle Dateien gesehen.")), kJournalErr,
         QString::fromUtf16(
             u"Prüfung von /srv/morvelane fehlgeschlagen: Nicht alle Dateien gesehen."),
         3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<JournalEntry> entries = CheckJournalEntries(c.report);
        // Stops here on a wrong count, because entries[0] is read next and the loop below indexes
        // the two files by the number of entries.
        ASSERT_EQ(entries.size(), c.entries);
        EXPECT_EQ(entries[0].priority, c.priority);
        EXPECT_EQ(entries[0].message, c.summary);
        EXPECT_EQ(Field(entries[0], "SKRIPTABLAGE_INSTALLATION"), QStringLiteral("/srv/morvelane"));
        EXPECT_EQ(Field(entries[0], "SKRIPTABLAGE_EXIT_CODE"), QString::number(c.report.exitCode));
        // Entry 0 is the summary, so entry i belongs to file i - 1. Reports without files have one
        // entry and skip the loop.
        for (std::size_t i = 1; i < entries.size(); ++i) {
            const JsonReport::Entry &file = two[i - 1];
            // Files stay warnings even in the incomplete run, whose summary is an error.
            EXPECT_EQ(entries[i].priority, kJournalWarning);
            EXPECT_FALSE(entries[i].message.contains(u'\n')) << "one line per file";
            EXPECT_EQ(Field(entries[i], "SKRIPTABLAGE_FILE"), file.name) << "the name as it is";
            EXPECT_EQ(Field(entries[i], "SKRIPTABLAGE_STATUS"), file.status);
        }
    }
}

// A tree full of changed files does not flood the journal past its rate limit.
TEST(CheckJournalTest, ManyFilesInErrorAreSummedUpAfterALimit)
{
    // Five files more than get a line of their own. They all share one name and status, so the
    // entries are counted as they come, not merged by name.
    std::vector<JsonReport::Entry> many(kJournalFileLines + 5,
                                        {QStringLiteral("x.php"), QStringLiteral("modifiziert")});
    const std::vector<JournalEntry> entries = CheckJournalEntries(Report(1, many));
    // One summary, kJournalFileLines lines for files and one closing line for the other five make
    // the limit + 2.
    ASSERT_EQ(entries.size(), kJournalFileLines + 2);
    EXPECT_TRUE(entries.back().message.contains(QStringLiteral("5 weitere"))) << "the rest counted";
}

} // namespace
