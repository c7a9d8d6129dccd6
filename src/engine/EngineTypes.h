#pragma once

#include "checksum/CollectFiles.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

// Status codes of a listed file.
inline constexpr int STATUS_NONE = 0;
inline constexpr int STATUS_OK = 1;
inline constexpr int STATUS_MODIFIED = -1;
inline constexpr int STATUS_NO_CHECKSUM = 3;
inline constexpr int STATUS_FILE_MISSING = 4;
// The row could not be read (the database failed, not the file): nothing is claimed.
inline constexpr int STATUS_UNKNOWN = 5;
// The row matches the file, but no trusted signed record names it: a warning where
// signatures are not required.
inline constexpr int STATUS_UNSIGNED = 6;

QString StatusText(int status);

// "1 Datei", "18.697 Dateien": the number as German writes it, with the word it counts.
QString Counted(qint64 n, const QString &one, const QString &many);

// A file that deserves a look: one the guarded-file rule leaves out, or one whose status
// is a warning rather than an error.
struct CheckWarning
{
    QString name;             // as the error list names files
    QString reason;           // why it deserves a look
    int status = STATUS_NONE; // the file's status where it has one, never STATUS_OK
};

// Progress of long work: files done of files total. Called on the thread that started
// the work, so a window may repaint from it.
using ProgressCallback = std::function<void(std::int64_t done, std::int64_t total)>;
// The file that long work has just done (native path), on the same thread.
using FileCallback = std::function<void(const QString &file)>;

// What a recording run did, counting only what was written and committed.
// What taking over the versions of an existing installation did.
struct AdoptionStats
{
    int files = 0;       // guarded files read
    int adopted = 0;     // whose content is now kept as the recorded one
    int notOk = 0;       // not "Ok": their content is not the recorded one
    QStringList notKept; // "Ok", but not kept
    QString problem;     // why not, or why nothing was kept
    std::vector<WalkFailure> walkFailures;
};

struct RecordingStats
{
    int guarded = 0;       // guarded files of the list
    int recorded = 0;      // checksum rows of files found and read
    int markedMissing = 0; // files found missing: rows marked, log rows written
    int failedStatements = 0;
    QStringList unreadable;      // there but not readable: recorded with the empty checksum
    QStringList notRecorded;     // no row was written and committed for these
    QStringList inDoubt;         // the link broke while their rows were committed
    QStringList notDistinct;     // their keys are one key to the key column: none recorded
    QString stopReason;          // why the run ended before the last file, or ""
    QStringList versionsNotKept; // recorded, but their content is not in the version store
    QString versionProblem;      // why not, or why no version is kept at all
    QStringList notSigned;       // recorded, but no signed record names them
    QString signatureProblem;    // why not, or why nothing is signed
    int signedRecords = 0;       // signed records written
    int alreadySigned = 0;       // rows that signed records named as they are already

    // Adds what another run did.
    void Add(const RecordingStats &other)
    {
        guarded += other.guarded;
        recorded += other.recorded;
        markedMissing += other.markedMissing;
        failedStatements += other.failedStatements;
        refused += other.refused;
        unreadable += other.unreadable;
        notRecorded += other.notRecorded;
        inDoubt += other.inDoubt;
        notDistinct += other.notDistinct;
        if (stopReason.isEmpty()) {
            stopReason = other.stopReason;
        }
        versionsNotKept += other.versionsNotKept;
        if (versionProblem.isEmpty()) {
            versionProblem = other.versionProblem;
        }
        notSigned += other.notSigned;
        if (signatureProblem.isEmpty()) {
            signatureProblem = other.signatureProblem;
        }
        signedRecords += other.signedRecords;
        alreadySigned += other.alreadySigned;
        walkFailures.insert(walkFailures.end(), other.walkFailures.begin(),
                            other.walkFailures.end());
    }
    QStringList refused;                   // guarded files whose name has no key of its own
    std::vector<WalkFailure> walkFailures; // folders whose files were not seen
};
