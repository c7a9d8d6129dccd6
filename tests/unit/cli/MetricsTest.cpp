// The run's figures in the node exporter's text format.
#include "cli/Metrics.h"

#include <gtest/gtest.h>

namespace {

TEST(MetricsTest, EveryStatusIsCountedAndLabelsAreEscaped)
{
    MetricsRun run;
    // Quotes and a backslash in the path would end or change the label if written as they are; the
    // label expected below has a backslash before each of them.
    run.installation = QStringLiteral("/srv/a \"b\"\\c");
    // No file has the status "Prüfsumme fehlt", yet its line is expected with 0.
    run.statuses = QStringList{QStringLiteral("modifiziert"), QStringLiteral("modifiziert"),
                               QString::fromUtf16(u"Datei fehlt")};
    // Times are written with three decimals, so .5 comes out as .500 and 12.25 as 12.250.
    run.startedAtSeconds = 1800000000.5;
    run.durationSeconds = 12.25;
    run.exitCode = 1;
    const QString text = MetricsText(run);
    const QString label = QStringLiteral("installation=\"/srv/a \\\"b\\\"\\\\c\"");
    for (const QString &line :
         {QStringLiteral("skriptablage_files_in_error{%1,status=\"modifiziert\"} 2"),
          QString::fromUtf16(u"skriptablage_files_in_error{%1,status=\"Prüfsumme fehlt\"} 0"),
          QStringLiteral("skriptablage_files_in_error{%1,status=\"Datei fehlt\"} 1"),
          QStringLiteral("skriptablage_last_run_timestamp_seconds{%1} 1800000000.500"),
          QStringLiteral("skriptablage_last_run_duration_seconds{%1} 12.250"),
          QStringLiteral("skriptablage_last_run_exit_code{%1} 1")}) {
        // The line end belongs to the search: without it a value of 2 would also be found in 20.
        EXPECT_TRUE(text.contains(line.arg(label) + u'\n')) << line.arg(label).toStdString() << "\n"
                                                            << text.toStdString();
    }
    // Four metrics with one TYPE line each, although the files in error take a line for each
    // status.
    EXPECT_EQ(text.count(QStringLiteral("# TYPE ")), 4);
    EXPECT_TRUE(text.endsWith(u'\n'));
}

// A run that failed before its list was whole claims no count, not 0.
TEST(MetricsTest, NoCountsWithoutAWholeList)
{
    // The statuses stay unset here, unlike a list that is there but empty. The exit code is still
    // reported.
    MetricsRun run;
    run.installation = QStringLiteral("/srv/a");
    run.exitCode = 2;
    const QString text = MetricsText(run);
    EXPECT_FALSE(text.contains(QStringLiteral("skriptablage_files_in_error")));
    EXPECT_TRUE(text.contains(
        QStringLiteral("skriptablage_last_run_exit_code{installation=\"/srv/a\"} 2\n")));
}

} // namespace
