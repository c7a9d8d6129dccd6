#pragma once

#include <QString>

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
    };

    struct Warning
    {
        QString name;
        QString reason;
    };

    int exitCode = 0;
    std::optional<std::vector<Entry>> errors;     // once the list was made
    std::optional<std::vector<Warning>> warnings; // with the list
    QString failure;                              // why the check failed (exit 2)

    // The object with "version", "exitCode", "errors" (objects of "name" and "status"),
    // "warnings" (objects of "name" and "reason") and "failure", and a line end; "errors",
    // "warnings" and "failure" only when there is one.
    QString ToJson() const;
};
