#pragma once

#include "versions/VersionStore.h"

#include <QByteArray>
#include <QString>

#include <vector>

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
    QString problem;  // for all but Compared, in words
    QString checksum; // the recorded one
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

// The versions kept of a file, newest first, and the checksum the table approves now
// ("" when none).
struct KeptVersions
{
    bool ok = false;
    QString problem; // when not ok, in words
    std::vector<StoredVersion> versions;
    QString recorded;
    bool IsRecorded(const StoredVersion &version) const
    {
        return !recorded.isEmpty() && version.checksum.compare(recorded, Qt::CaseInsensitive) == 0;
    }
};
KeptVersions ListKeptVersions(CChecksumEngine &engine, const QString &file);
// The bytes of one kept version of `file`, verified against the checksum it was kept
// under; false with the reason in `problem`.
bool ReadKeptVersion(CChecksumEngine &engine, const QString &file, const StoredVersion &version,
                     QByteArray &content, QString &problem);

// The file as it is now: `exists` false and no bytes when it is not there; false when it
// is there but cannot be read whole.
bool ReadFileNow(const QString &file, bool &exists, QByteArray &bytes);

inline constexpr char kNoRecordedVersion[] = "Keine aufgezeichnete Fassung vorhanden";

// Writes the recorded version of `file` in its place (replacing it whole, its mode kept;
// a missing file is made again), checks that the file now gives the recorded checksum and
// logs it as copied by `user`. False with the reason in `problem`; `changed` tells whether
// the file was written (it may be its recorded version already).
bool RestoreRecorded(CChecksumEngine &engine, const QString &user, const QString &file,
                     bool &changed, QString &problem);
// Moves `file`, which has no recorded checksum, into the store's quarantine (its content,
// path, mode, `user` and the time) and logs it as deleted by `user`.
bool QuarantineFile(CChecksumEngine &engine, const QString &user, const QString &file,
                    QString &problem);
// The files in the quarantine, newest first; false with the reason in `problem`.
bool ListQuarantined(const CChecksumEngine &engine, std::vector<QuarantinedFile> &files,
                     QString &problem);
// Puts quarantined file `id` back where it lay (with its mode; never over a file that is
// there now), logs it as copied by `user` and drops it from the quarantine. Its path in
// `file`.
bool RestoreQuarantined(CChecksumEngine &engine, const QString &user, std::int64_t id,
                        QString &file, QString &problem);
