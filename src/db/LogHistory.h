#pragma once

#include "db/CDB.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <vector>

// One row of the log table KDS000LOG.
struct CLogRow
{
    QString user;   // LOGIDE
    QString key;    // LOGPRG, product form
    QString name;   // the file as the error list names it; set above the database, else ""
    QString action; // LOGACT as stored ("2", "3", "4"), without blanks around it
    // The moment the database stamped the row. Each system stamps with its own clock's
    // wall time: SQLite's CURRENT_TIMESTAMP in UTC (Qt::UTC), every other system in the
    // server's local time, taken to be this computer's (Qt::LocalTime). Invalid for NULL.
    QDateTime time;
    QString signer; // who signed the recording, where a trusted record names it; else ""
};

// What the history of a selection asks of the log table.
struct CLogQuery
{
    QStringList keys;    // file keys, matched exactly
    QStringList folders; // folder keys: every key below one of them; "" is the whole table
    QString user;        // only this LOGIDE; "" for every user
    QDateTime from;      // rows stamped at or after it; invalid for no lower limit
    QDateTime to;        // rows stamped before it; invalid for no upper limit
    // The stamp column; the product's table may name it differently (setting
    // "LogTimeColumn"). Only a plain identifier is put into the statement.
    QString timeColumn = QStringLiteral("LOGTIM");
    // The newest this many rows; the rest is left unread.
    int maxRows = 10000;
};

struct CLogHistory
{
    int result = 0;            // 0, else the failure's result code
    CDiagnostics diagnostics;  // of the failure
    std::vector<CLogRow> rows; // newest first; same moment: by key
    bool truncated = false;    // there were more than maxRows rows
    // The failure as the person at the screen reads it.
    QString FailureText() const;
};

namespace LogHistory {

inline constexpr char kTimeColumnSetting[] = "LogTimeColumn";
// LIKE's own escape character: not '\', which every key holds and which the MySQL family
// reads as an escape inside literals.
inline constexpr QChar kLikeEscape = u'!';
// Conditions (keys and folder patterns) per statement: well within what every system takes
// for parameters (SQLite 999, MSSQL 2100) and for an IN list (Oracle 1000).
inline constexpr qsizetype kConditionsPerStatement = 400;

// Setting "LogTimeColumn": the per-user value, else the product's, else "LOGTIM".
QString TimeColumnSetting();
// Letters A-Z and a-z, digits and '_', not starting with a digit, at most 128 characters.
bool IsIdentifier(QStringView name);
// The LIKE pattern of every key below `folderKey`: its wildcards and the escape character
// escaped, then "\%". `brackets`: '[' is a wildcard too (MSSQL).
QString FolderPattern(QStringView folderKey, bool brackets);
// Drops duplicate keys, keys below one of the folders and folders below another, so each
// row matches exactly one condition.
CLogQuery Normalized(const CLogQuery &query);
// True when `key` is one the query asks for, compared exactly: the database's collation
// may ignore letter case or trailing blanks, its LIKE the case of ASCII letters.
bool Matches(const CLogQuery &query, QStringView key);
// The statement for `keys` file keys and `folders` folder patterns (together at least
// one, or none for the whole table); its parameters in that order, then the user, then
// the limits of the time span.
QString SelectStatement(const QString &timeColumn, qsizetype keys, qsizetype folders, bool user,
                        bool from, bool to);

} // namespace LogHistory
