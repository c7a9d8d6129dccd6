#pragma once

#include <QString>

#include <memory>

class QTextStream;

// One change of a guarded file's status, as a watch reports it.
struct WatchRecord
{
    QString time;     // ISO 8601, UTC
    QString name;     // as the error list names it
    QString status;   // now: "Ok", a status of the error list, or "" when nothing is there
    QString previous; // before, the same way
    QString reason;   // why it is not "Ok", where there is more to say than the status
    QString process;  // the program that wrote the file, when known
    QString user;     // its user, when known
    // A changed text file against its recorded version, unified, cut at kMaxDiffBytes
    // (`diffCut`); empty when there is none to show.
    QByteArray diff;
    bool diffCut = false;

    static constexpr qsizetype kMaxDiffBytes = 64 * 1024;
};

// Where a watch's records go: lines of text, JSON lines, or the journal.
class IWatchReporter
{
public:
    virtual ~IWatchReporter() = default;
    virtual void Record(const WatchRecord &record) = 0;
    // Something the administrator should know that is no change of a file.
    virtual void Notice(const QString &text) = 0;
    // Why the watch ends with a failure.
    virtual void Failure(const QString &text) = 0;
};

// Text lines "<time>\t<status>\t<name>\t<previous>[\t<process>\t<user>]" on `out`, or with
// `json` one object a line; notices and failures on `err`. Where standard error goes to
// the journal (JOURNAL_STREAM names it), records, notices and failures go to the journal
// instead, with their priority and fields.
std::unique_ptr<IWatchReporter> MakeWatchReporter(bool json, QTextStream &out, QTextStream &err);

// The record as one JSON object without a line end.
QString WatchRecordJson(const WatchRecord &record);
