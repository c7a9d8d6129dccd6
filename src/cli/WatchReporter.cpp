/*
 * Reports what a watch finds, either as lines on text streams or as entries in the systemd
 * journal. The factory at the end chooses the reporter once, and callers then use only the common
 * interface. On streams, records go to `out` as JSON or tab-separated text, and notices and
 * failures go to `err`. The journal reporter exists only in builds with journal support and
 * replaces all three outputs with entries that carry a priority.
 */
#include "cli/WatchReporter.h"

#include "cli/Journal.h"
#include "cli/TextForm.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#ifdef SKRIPTABLAGE_HAVE_JOURNAL
#include <systemd/sd-journal.h>
#endif

namespace {

// Holds references to both streams, which therefore have to outlive the reporter. Each message is
// flushed at once, so a reader on a pipe sees it without delay.
class CStreamReporter : public IWatchReporter
{
public:
    CStreamReporter(bool json, QTextStream &out, QTextStream &err)
        : m_json(json), m_out(out), m_err(err)
    {}

    void Record(const WatchRecord &r) override
    {
        // The name needs no OneLine here, since JSON escapes line breaks itself.
        if (m_json) {
            m_out << WatchRecordJson(r) << '\n' << Qt::flush;
            return;
        }
        // Empty values are written as "-" so that no column looks lost: a file without a status
        // that was "Ok" before gives time, "-", name, "Ok".
        m_out << r.time << '\t' << (r.status.isEmpty() ? QStringLiteral("-") : r.status) << '\t'
              << OneLine(r.name) << '\t'
              << (r.previous.isEmpty() ? QStringLiteral("-") : r.previous);
        // Process and user come together or not at all: a line has four or six columns, and a lone
        // user still stands in the sixth.
        if (!r.process.isEmpty() || !r.user.isEmpty()) {
            m_out << '\t' << OneLine(r.process) << '\t' << OneLine(r.user);
        }
        m_out << '\n' << Qt::flush;
    }
    void Notice(const QString &text) override { m_err << text << '\n' << Qt::flush; }
    // On a stream a failure looks like a notice; only the journal tells them apart, by priority.
    void Failure(const QString &text) override { m_err << text << '\n' << Qt::flush; }

private:
    bool m_json;
    QTextStream &m_out;
    QTextStream &m_err;
};

#ifdef SKRIPTABLAGE_HAVE_JOURNAL

// Each record as the journal's own entry, with its priority and fields.
class CJournalReporter : public CStreamReporter
{
public:
    using CStreamReporter::CStreamReporter;

    // Only to the journal: the service's standard output goes there as well.
    void Record(const WatchRecord &r) override
    {
        // A planted or changed file is a warning; back to "Ok" or gone, a notice.
        const int priority = r.status.isEmpty() || r.status == u"Ok" ? LOG_NOTICE : LOG_WARNING;
        // A file without a status that was "Ok" before reads "run.sh: - (vorher Ok)".
        QString text =
            QStringLiteral("%1: %2 (vorher %3)").arg(OneLine(r.name), Or(r.status), Or(r.previous));
        if (!r.reason.isEmpty()) {
            text += QStringLiteral(": ") + r.reason;
        }
        const QByteArray message = text.toUtf8();
        // Text is passed as an argument to "%s", never as the format, so a '%' in a file name does
        // no harm. The name is escaped in the message only; the field holds it unchanged for
        // searching. The closing nullptr ends the argument list and must stay.
        sd_journal_send("MESSAGE=%s", message.constData(), "PRIORITY=%i", priority,
                        "SKRIPTABLAGE_FILE=%s", r.name.toUtf8().constData(),
                        "SKRIPTABLAGE_STATUS=%s", r.status.toUtf8().constData(),
                        "SKRIPTABLAGE_PREVIOUS=%s", r.previous.toUtf8().constData(),
                        "SKRIPTABLAGE_REASON=%s", r.reason.toUtf8().constData(),
                        "SKRIPTABLAGE_PROCESS=%s", r.process.toUtf8().constData(),
                        "SKRIPTABLAGE_USER=%s", r.user.toUtf8().constData(), nullptr);
    }
    void Notice(const QString &text) override
    {
        sd_journal_send("MESSAGE=%s", text.toUtf8().constData(), "PRIORITY=%i", LOG_NOTICE,
                        nullptr);
    }
    void Failure(const QString &text) override
    {
        // Logged as an error, above the warning of a changed file, so that filtering by priority
        // can single out failures.
        sd_journal_send("MESSAGE=%s", text.toUtf8().constData(), "PRIORITY=%i", LOG_ERR, nullptr);
    }

private:
    static QString Or(const QString &status)
    {
        return status.isEmpty() ? QStringLiteral("-") : status;
    }
};

#endif

} // namespace

QString WatchRecordJson(const WatchRecord &r)
{
    // These four keys are present in every record, even with empty values; the ones below appear
    // only when there is something to say.
    QJsonObject object{{QStringLiteral("time"), r.time},
                       {QStringLiteral("name"), r.name},
                       {QStringLiteral("status"), r.status},
                       {QStringLiteral("previous"), r.previous}};
    if (!r.reason.isEmpty()) {
        object.insert(QStringLiteral("reason"), r.reason);
    }
    if (!r.process.isEmpty()) {
        object.insert(QStringLiteral("process"), r.process);
    }
    if (!r.user.isEmpty()) {
        object.insert(QStringLiteral("user"), r.user);
    }
    if (!r.diff.isEmpty()) {
        // JSON holds text, not bytes: parts of the diff that are not valid UTF-8 come out as
        // replacement characters.
        object.insert(QStringLiteral("diff"), QString::fromUtf8(r.diff));
        // Written only beside a diff and only as true; a missing key means that the diff was not
        // cut.
        if (r.diffCut) {
            object.insert(QStringLiteral("diffCut"), true);
        }
    }
    // The compact form has no line breaks, which keeps the stream at one record a line.
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

std::unique_ptr<IWatchReporter> MakeWatchReporter(bool json, QTextStream &out, QTextStream &err)
{
#ifdef SKRIPTABLAGE_HAVE_JOURNAL
    // The journal goes before the `json` choice: when standard error leads there, records become
    // journal entries even if JSON was asked for.
    if (StderrIsJournal()) {
        return std::make_unique<CJournalReporter>(json, out, err);
    }
#endif
    return std::make_unique<CStreamReporter>(json, out, err);
}
