#pragma once

#include "cli/Journal.h"
#include "cli/JsonReport.h"

// More files in error than this are summed up in one entry: the journal's rate limit
// would drop entries at random instead.
inline constexpr std::size_t kJournalFileLines = 1000;

// The journal entries of a check: one summary per run (notice when no file is in error,
// warning when files are, err when the check failed) and one warning per file in error,
// with the fields SKRIPTABLAGE_INSTALLATION, SKRIPTABLAGE_FILE and SKRIPTABLAGE_STATUS.
std::vector<JournalEntry> CheckJournalEntries(const JsonReport &report);
