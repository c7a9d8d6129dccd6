#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// One run of the check as the node exporter's textfile collector reads it.
struct MetricsRun
{
    QString installation;
    // The statuses of the files in error; nullopt when the run did not get as far as a
    // whole list (the counts are then left out rather than claimed as 0).
    std::optional<QStringList> statuses;
    double startedAtSeconds = 0; // since the epoch
    double durationSeconds = 0;
    int exitCode = 0;
};

// The run in the Prometheus text format: files in error by status (every status, 0
// included, so that a series does not vanish when its files are fixed), the time, the
// duration and the exit code of the run.
QString MetricsText(const MetricsRun &run);
