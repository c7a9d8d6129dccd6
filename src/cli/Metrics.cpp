/*
 * Writes one run as Prometheus gauges, each with its HELP and TYPE lines and labelled with the
 * installation. The counts by status come first and only when there is a list; the three gauges
 * about the run itself follow in every case.
 */
#include "cli/Metrics.h"

#include "engine/EngineTypes.h"

namespace {

// A label value: backslash, double quote and line feed escaped.
QString LabelValue(QString value)
{
    // Backslashes go first: done later, this would double the ones put before quotes and line
    // feeds.
    value.replace(u'\\', QStringLiteral("\\\\"));
    value.replace(u'"', QStringLiteral("\\\""));
    value.replace(u'\n', QStringLiteral("\\n"));
    return value;
}

QString Number(double value)
{
    // Fixed notation keeps a time in seconds whole: 1700000000 gives "1700000000.000", without an
    // exponent.
    return QString::number(value, 'f', 3);
}

QString Gauge(const QString &name, const QString &help, const QStringList &samples)
{
    // `name` fills both places of %1, so the HELP and TYPE lines name the same metric.
    return QStringLiteral("# HELP %1 %2\n# TYPE %1 gauge\n").arg(name, help) + samples.join(u'\n') +
           u'\n';
}

} // namespace

QString MetricsText(const MetricsRun &run)
{
    const QString installation = LabelValue(run.installation);
    QString text;
    if (run.statuses) {
        QStringList samples;
        // Goes through the statuses and not through the list, so that a status without files
        // yields a sample of 0.
        for (const int status : {STATUS_MODIFIED, STATUS_NO_CHECKSUM, STATUS_FILE_MISSING}) {
            const QString name = StatusText(status);
            samples.append(QStringLiteral("skriptablage_files_in_error{installation=\"%1\","
                                          "status=\"%2\"} %3")
                               .arg(installation, LabelValue(name))
                               .arg(run.statuses->count(name)));
        }
        text +=
            Gauge(QStringLiteral("skriptablage_files_in_error"),
                  QStringLiteral("Guarded files in error at the last run, by status."), samples);
    }
    // Appends a gauge with a single sample; `installation` is already escaped here and must not be
    // escaped again.
    const auto single = [&](const QString &name, const QString &help, const QString &value) {
        text +=
            Gauge(name, help,
                  {QStringLiteral("%1{installation=\"%2\"} %3").arg(name, installation, value)});
    };
    single(QStringLiteral("skriptablage_last_run_timestamp_seconds"),
           QStringLiteral("When the last run started."), Number(run.startedAtSeconds));
    single(QStringLiteral("skriptablage_last_run_duration_seconds"),
           QStringLiteral("How long the last run took."), Number(run.durationSeconds));
    single(QStringLiteral("skriptablage_last_run_exit_code"),
           QStringLiteral("Exit code of the last run: 0 clean, 1 files in error, 2 failure, 3 "
                          "login refused."),
           QString::number(run.exitCode));
    return text;
}
