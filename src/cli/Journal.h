#pragma once

#include <QByteArray>
#include <QString>

#include <utility>
#include <vector>

// Priorities of journal entries (syslog's levels).
inline constexpr int kJournalErr = 3;
inline constexpr int kJournalWarning = 4;
inline constexpr int kJournalNotice = 5;

// One entry of the systemd journal: its message, its priority and fields of its own.
struct JournalEntry
{
    int priority = kJournalNotice;
    QString message;
    std::vector<std::pair<QByteArray, QString>> fields; // upper-case name, value
};

// Whether standard error is the journal's stream: the program runs as a systemd service.
bool StderrIsJournal();

// Sends `entry` to the journal; false where the system has none or it refused.
bool SendToJournal(const JournalEntry &entry);
