#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// The JSON form of a check, one object on one line. kVersion counts changes of its
// fields that a reader must know of; fields added later leave it as it is.
struct JsonReport
{
    static constexpr int kVersion = 1;

    struct Entry
    {
        QString name;
        QString status;
        QString reason = {}; // why, where there is more to say than the status
    };

    struct Warning
    {
        QString name;
        QString reason;
    };

    int exitCode = 0;
    QString installation; // as found, or as given when it was not found
    QString startedAt;    // ISO 8601, UTC
    double durationSeconds = 0;
    std::optional<qint64> files;                  // guarded files read, with the list
    std::optional<std::vector<Entry>> errors;     // once the list was made
    std::optional<std::vector<Warning>> warnings; // with the list
    QString signatures;                           // off, warn or require, once known
    QStringList notices;                          // said on standard error too
    QString failure;                              // why the check failed (exit 2)

    // The object with "version", "exitCode", "installation", "startedAt",
    // "durationSeconds", "files", "errors" (objects of "name", "status" and, where there
    // is one, "reason"), "warnings" (objects of "name" and "reason"), "signatures",
    // "notices" and "failure", and a line end; "installation" when known, the others only
    // when there is one.
    QString ToJson() const;
};
