#pragma once

#include "versions/VersionStore.h"

#include <QByteArray>
#include <QString>

class CChecksumEngine;

// A file against the version its stored checksum approved.
struct RecordedComparison
{
    enum class Outcome
    {
        Compared,  // `recorded` is the verified recorded content
        NoRow,     // no checksum is recorded for the file
        NoVersion, // a checksum, but no kept content that gives it
        Mismatch,  // kept content that does not give it: never used
        Failed     // the table, the store or the file could not be read
    };
    Outcome outcome = Outcome::Failed;
    QString problem; // for all but Compared, in words
    StoredVersion version;
    QByteArray recorded;
    bool exists = false; // the file is there now
    QByteArray current;  // its bytes ("" when it is not there)
    bool Same() const { return outcome == Outcome::Compared && exists && recorded == current; }
};

// Reads the row of `file` (native path below the installation), the version its checksum
// names, and the file itself.
RecordedComparison CompareWithRecorded(CChecksumEngine &engine, const QString &file);
// The version store of the engine's installation, opened for reading; false with the
// reason in `problem`.
bool OpenVersionStore(const CChecksumEngine &engine, CVersionStore &store, QString &problem);

inline constexpr char kNoRecordedVersion[] = "Keine aufgezeichnete Fassung vorhanden";
