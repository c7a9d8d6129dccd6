#pragma once

#include "versions/ContentCodec.h"
#include "versions/Sqlite.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <array>
#include <cstdint>
#include <vector>

// A version of a file as it was recorded: its key, the product checksum that approved
// it, who recorded it and when (the first recording of that content under that key).
struct StoredVersion
{
    QString key;
    QString checksum;
    QString user;
    QDateTime time; // UTC
    std::int64_t size = 0;
};

// A file moved out of the tree instead of being deleted: where it lay, who moved it and
// when, and its mode.
struct QuarantinedFile
{
    std::int64_t id = 0;
    QString path; // native, as it lay
    QString key;
    QString user;
    QDateTime time; // UTC
    int mode = 0;
    std::int64_t size = 0;
};

struct NewVersion
{
    QString key;
    QString checksum;
    QString user;
    PackedContent content;
};

// A checksum the store holds, and whether it is its key's newest version.
struct KnownVersion
{
    std::array<std::uint8_t, 16> checksum{};
    bool newest = false;
    friend bool operator<(const KnownVersion &a, const KnownVersion &b)
    {
        return a.checksum < b.checksum;
    }
};

// The recorded contents of an installation's files, kept in one SQLite file: each
// content once (named by its hash), compressed; a version row per key and product
// checksum. A write is one transaction: complete or absent, also when the process is
// killed. Each unit of work opens its own store.
class CVersionStore
{
public:
    enum class Access
    {
        Read,
        Write
    };
    enum class Read
    {
        Ok,
        Missing,  // no version with this checksum
        Mismatch, // its bytes do not give the checksum: never shown as the recorded one
        Failed    // the store could not be read
    };

    // Beside the web folder, never below it.
    static QString DefaultDirectory(const QString &installDir);
    static constexpr char kFileName[] = "versions.sqlite";

    bool Open(const QString &directory, Access access);
    bool IsOpen() const { return m_db.IsOpen(); }
    const QString &Error() const { return m_error; }
    // Open for reading failed because there is no store yet: nothing was ever kept.
    bool Missing() const { return m_missing; }
    const QString &Directory() const { return m_directory; }

    // Every kept checksum, sorted, for a recording to skip what it holds already; with
    // `keys`, those of these keys only (for a few files, one look each instead of a scan).
    bool Known(std::vector<KnownVersion> &known, const QStringList *keys = nullptr);
    // Stores the versions in one transaction; a content kept before costs its row only.
    bool Put(const std::vector<NewVersion> &versions, const QDateTime &now);
    // The key's versions, newest first.
    std::vector<StoredVersion> Versions(const QString &key);
    // The bytes recorded under `checksum` for `key`, verified: the key path's bytes
    // (`keyBytes`, as the checksum hashes them) followed by the content must give it.
    Read Content(const QString &key, const QString &checksum, const QByteArray &keyBytes,
                 QByteArray &plain);
    // Drops versions older than `days` that have a newer one for their key, then the
    // oldest such versions until the contents take at most `maxBytes`. A key's newest
    // version and the quarantine are kept.
    bool Prune(int days, std::int64_t maxBytes, const QDateTime &now);
    // Bytes the kept contents take, compressed.
    std::int64_t StoredBytes();

    // Keeps `file`'s content in the quarantine; its id in `id`.
    bool PutQuarantined(const QuarantinedFile &file, const QByteArray &content, std::int64_t &id);
    std::vector<QuarantinedFile> Quarantined();
    // The content as it was moved; Mismatch when it no longer has its hash.
    Read QuarantinedContent(std::int64_t id, QuarantinedFile &file, QByteArray &plain);
    // Forgets the quarantined file (its content goes with the next pruning).
    bool DropQuarantined(std::int64_t id);

private:
    bool Prepare();
    bool Fail(const QString &what);
    bool DropOrphans();

    CSqlite m_db;
    QString m_directory;
    QString m_error;
    bool m_missing = false;
};

// True when MD5 of `keyBytes` followed by `content` is `checksum` (32 hex digits).
bool ContentGivesChecksum(const QByteArray &keyBytes, const QByteArray &content,
                          const QString &checksum);
// The 16 bytes of a checksum text; false for a text that is not 32 hex digits.
bool ChecksumDigest(const QString &checksum, std::array<std::uint8_t, 16> &digest);
