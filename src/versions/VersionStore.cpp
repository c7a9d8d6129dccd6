/*
 * Keeps file contents in an SQLite database, each distinct content once in a blob row that version
 * rows and quarantine rows point to. After Open, Put and PutQuarantined insert the blob if its
 * hash is new, look up its id and write a row that refers to it. Content and QuarantinedContent go
 * from the row back to the blob, unpack it and check the bytes before they hand them out. Deleting
 * a row leaves its blob behind until Prune removes the blobs that neither table uses. Writes of
 * several statements run in a CTransaction, whose destructor undoes them on an early return, and
 * Fail keeps the text of a failure in m_error.
 */
#include "versions/VersionStore.h"

#include "checksum/FileChecksum.h"
#include "checksum/Md5.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

// Run on each opening for writing, so every statement must leave existing tables alone.
// UNIQUE(hash) lets equal contents share one blob, and UNIQUE(key, checksum) is the conflict that
// Put turns into an update. Both time columns hold milliseconds since the epoch.
constexpr char kSchema[] = R"(
CREATE TABLE IF NOT EXISTS blobs(
  id INTEGER PRIMARY KEY,
  hash BLOB NOT NULL UNIQUE,
  size INTEGER NOT NULL,
  data BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS versions(
  id INTEGER PRIMARY KEY,
  key TEXT NOT NULL,
  checksum TEXT NOT NULL,
  blob INTEGER NOT NULL REFERENCES blobs(id),
  user TEXT NOT NULL,
  time INTEGER NOT NULL,
  UNIQUE(key, checksum));
CREATE TABLE IF NOT EXISTS quarantine(
  id INTEGER PRIMARY KEY,
  path TEXT NOT NULL,
  key TEXT NOT NULL,
  blob INTEGER NOT NULL REFERENCES blobs(id),
  user TEXT NOT NULL,
  time INTEGER NOT NULL,
  mode INTEGER NOT NULL);
)";

// Not newer than any other version of its key.
constexpr char kNotNewest[] =
    "EXISTS (SELECT 1 FROM versions n WHERE n.key = versions.key AND "
    "(n.time > versions.time OR (n.time = versions.time AND n.id > versions.id)))";

// A transaction that is rolled back unless committed.
class CTransaction
{
public:
    // IMMEDIATE takes the write lock at the start, so a competing writer shows up here and not
    // halfway through the changes. If it fails, Open() is false and nothing is rolled back later.
    explicit CTransaction(CSqlite &db) : m_db(db), m_open(db.Exec("BEGIN IMMEDIATE")) {}
    ~CTransaction()
    {
        // Statements declared after the transaction are destroyed before this runs, as locals go
        // in reverse order.
        if (m_open) {
            m_db.Exec("ROLLBACK");
        }
    }
    // A copy would roll back the same transaction a second time.
    CTransaction(const CTransaction &) = delete;
    CTransaction &operator=(const CTransaction &) = delete;
    bool Open() const { return m_open; }
    // A failed COMMIT leaves m_open true, so the destructor still rolls back. After a successful
    // one the destructor does nothing.
    bool Commit()
    {
        m_open = !m_db.Exec("COMMIT");
        return !m_open;
    }

private:
    // Only a reference: the database must outlive the transaction.
    CSqlite &m_db;
    bool m_open;
};

} // namespace

// Builds the path only; the directory is made by Open, and only for writing.
QString CVersionStore::DefaultDirectory(const QString &installDir)
{
    return QDir(installDir).filePath(QStringLiteral("skriptablage-versions"));
}

// Returns false in every case so that a bool method can end with `return Fail(...)`. In such a
// return the database's error text is read before a CTransaction's destructor runs its ROLLBACK.
// Since m_error is cleared in Open alone, it describes the last failure, not the last call.
bool CVersionStore::Fail(const QString &what)
{
    m_error = QStringLiteral("%1: %2").arg(what, m_db.Error());
    return false;
}

// Reading never creates anything, neither directory nor tables; writing makes whatever is not
// there yet. The directory is remembered first, so Directory() names it even when opening fails.
bool CVersionStore::Open(const QString &directory, Access access)
{
    m_directory = directory;
    m_error.clear();
    m_missing = false;
    const bool write = access == Access::Write;
    // Permissions are set only on a directory made here; an existing one keeps its own.
    if (write && !QFileInfo::exists(directory)) {
        if (!QDir().mkpath(directory)) {
            m_error = QStringLiteral("Der Ordner %1 kann nicht angelegt werden.").arg(directory);
            return false;
        }
        // The scripts' source: the installation's users, nobody else.
        QFile::setPermissions(directory, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                             QFile::ReadGroup | QFile::ExeGroup);
    }
    const QString file = QDir(directory).filePath(QLatin1String(kFileName));
    // Checked before the database is opened, so that a store that does not exist yet can be told
    // from one that cannot be opened.
    if (!write && !QFileInfo::exists(file)) {
        m_missing = true;
        m_error = QStringLiteral("Kein Fassungsspeicher in %1.").arg(directory);
        return false;
    }
    if (!m_db.Open(file, write)) {
        return Fail(QStringLiteral("Der Fassungsspeicher %1 kann nicht geöffnet werden").arg(file));
    }
    return !write || Prepare();
}

bool CVersionStore::Prepare()
{
    // Before the first table: a store that gives back what it dropped.
    if (!m_db.Exec("PRAGMA auto_vacuum = INCREMENTAL") || !m_db.Exec(kSchema)) {
        return Fail(QStringLiteral("Der Fassungsspeicher kann nicht angelegt werden"));
    }
    return true;
}

// Works in two ways: without `keys` one scan ranks the rows within each key, with `keys` the
// statement runs once per key and ranks that key's rows. Rank 1 by time, then id, is the newest.
// An empty list gives an empty result and true.
bool CVersionStore::Known(std::vector<KnownVersion> &known, const QStringList *keys)
{
    known.clear();
    CSqlite::Statement select =
        keys == nullptr
            ? m_db.Prepare("SELECT checksum, ROW_NUMBER() OVER (PARTITION BY key ORDER BY time "
                           "DESC, id DESC) = 1 FROM versions")
            : m_db.Prepare("SELECT checksum, ROW_NUMBER() OVER (ORDER BY time DESC, id DESC) = 1 "
                           "FROM versions WHERE key = ?");
    if (!select) {
        return Fail(QStringLiteral("Der Fassungsspeicher kann nicht gelesen werden"));
    }
    // One placeholder entry makes the loop run once for the full scan; its value is never bound.
    const QStringList all{QString()};
    for (const QString &key : keys != nullptr ? *keys : all) {
        select.Reset();
        if (keys != nullptr) {
            // Parameters count from 1, result columns from 0.
            select.Bind(1, key);
        }
        int rc = SQLITE_ROW;
        while ((rc = select.Step()) == SQLITE_ROW) {
            KnownVersion version;
            // A row whose text is no valid checksum is passed over and does not fail the call.
            if (ChecksumDigest(select.Text(0), version.checksum)) {
                version.newest = select.Int(1) != 0;
                known.push_back(version);
            }
        }
        // The loop also ends on an error, and then `known` may hold only part of the rows.
        if (rc != SQLITE_DONE) {
            return Fail(QStringLiteral("Der Fassungsspeicher kann nicht gelesen werden"));
        }
    }
    // Sorted by checksum alone, as KnownVersion compares; the rows arrive by key and time.
    std::sort(known.begin(), known.end());
    return true;
}

// All or nothing: one failing version undoes those before it in the list.
bool CVersionStore::Put(const std::vector<NewVersion> &versions, const QDateTime &now)
{
    if (versions.empty()) {
        return true;
    }
    CTransaction transaction(m_db);
    CSqlite::Statement blob = m_db.Prepare(
        "INSERT INTO blobs(hash, size, data) VALUES(?, ?, ?) ON CONFLICT(hash) DO NOTHING");
    // The id is asked for by hash, because DO NOTHING inserts no row for a content already kept
    // and so there would be no new row id to use.
    CSqlite::Statement blobId = m_db.Prepare("SELECT id FROM blobs WHERE hash = ?");
    // The same content recorded again becomes the key's newest version once more.
    CSqlite::Statement version = m_db.Prepare(
        "INSERT INTO versions(key, checksum, blob, user, time) VALUES(?, ?, ?, ?, ?) "
        "ON CONFLICT(key, checksum) DO UPDATE SET user = excluded.user, time = excluded.time");
    if (!transaction.Open() || !blob || !blobId || !version) {
        return Fail(QStringLiteral("Der Fassungsspeicher kann nicht beschrieben werden"));
    }
    // All rows of one call get the same time. Two new versions of one key in the same call are
    // therefore ordered by id, and the one inserted later counts as newer.
    const std::int64_t ms = now.toMSecsSinceEpoch();
    for (const NewVersion &v : versions) {
        const QByteArray hash(reinterpret_cast<const char *>(v.content.hash.data()), // NOLINT
                              static_cast<qsizetype>(v.content.hash.size()));
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so each
        // of the three is reset on every round.
        blob.Reset();
        blob.Bind(1, hash).Bind(2, v.content.size).Bind(3, v.content.packed);
        blobId.Reset();
        blobId.Bind(1, hash);
        if (blob.Step() != SQLITE_DONE || blobId.Step() != SQLITE_ROW) {
            return Fail(QStringLiteral("Der Fassungsspeicher kann nicht beschrieben werden"));
        }
        version.Reset();
        version.Bind(1, v.key)
            .Bind(2, v.checksum)
            .Bind(3, blobId.Int(0))
            .Bind(4, v.user)
            .Bind(5, ms);
        if (version.Step() != SQLITE_DONE) {
            return Fail(QStringLiteral("Der Fassungsspeicher kann nicht beschrieben werden"));
        }
    }
    if (!transaction.Commit()) {
        return Fail(QStringLiteral("Der Fassungsspeicher kann nicht beschrieben werden"));
    }
    return true;
}

// The size comes from the joined blob and is the one recorded with the content, not the length of
// the packed data. A failed prepare gives an empty list and sets the error.
std::vector<StoredVersion> CVersionStore::Versions(const QString &key)
{
    std::vector<StoredVersion> versions;
    CSqlite::Statement select =
        m_db.Prepare("SELECT checksum, user, time, size FROM versions JOIN blobs ON blobs.id = "
                     "versions.blob WHERE key = ? ORDER BY time DESC, versions.id DESC");
    if (!select) {
        Fail(QStringLiteral("Der Fassungsspeicher kann nicht gelesen werden"));
        return versions;
    }
    select.Bind(1, key);
    while (select.Step() == SQLITE_ROW) {
        versions.push_back({key, select.Text(0), select.Text(1),
                            QDateTime::fromMSecsSinceEpoch(select.Int(2), Qt::UTC), select.Int(3)});
    }
    return versions;
}

// `plain` holds bytes only when the result is Ok; it is emptied at the start and again when the
// check fails.
CVersionStore::Read CVersionStore::Content(const QString &key, const QString &checksum,
                                           const QByteArray &keyBytes, QByteArray &plain)
{
    plain.clear();
    CSqlite::Statement select =
        m_db.Prepare("SELECT size, data FROM versions JOIN blobs ON blobs.id = versions.blob "
                     "WHERE key = ? AND checksum = ?");
    if (!select) {
        Fail(QStringLiteral("Der Fassungsspeicher kann nicht gelesen werden"));
        return Read::Failed;
    }
    select.Bind(1, key).Bind(2, checksum.toLower());
    const int rc = select.Step();
    if (rc == SQLITE_DONE) {
        return Read::Missing;
    }
    if (rc != SQLITE_ROW) {
        Fail(QStringLiteral("Der Fassungsspeicher kann nicht gelesen werden"));
        return Read::Failed;
    }
    // Two checks in order: the data must unpack with the recorded size, then the key bytes and the
    // content together must give the checksum that was asked for.
    if (!UnpackContent(select.Bytes(1), select.Int(0), plain) ||
        !ContentGivesChecksum(keyBytes, plain, checksum)) {
        plain.clear();
        return Read::Mismatch;
    }
    return Read::Ok;
}

// A blob must be unused by both tables, since a version and a quarantined file with equal content
// share one. NOT IN relies on the blob columns being NOT NULL: a single NULL in a subselect would
// keep every row from matching.
bool CVersionStore::DropOrphans()
{
    return m_db.Exec("DELETE FROM blobs WHERE id NOT IN (SELECT blob FROM versions) AND id NOT IN "
                     "(SELECT blob FROM quarantine)");
}

// COALESCE turns the NULL sum of an empty table into 0, so -1 stands for a failure alone.
std::int64_t CVersionStore::StoredBytes()
{
    CSqlite::Statement sum = m_db.Prepare("SELECT COALESCE(SUM(LENGTH(data)), 0) FROM blobs");
    return sum && sum.Step() == SQLITE_ROW ? sum.Int(0) : -1;
}

// Age goes first, then size, both in one transaction, so StoredBytes already sees the deletions
// that are not yet committed. A key's row with the highest time and id never matches kNotNewest,
// so each key keeps at least one version however small the limit.
bool CVersionStore::Prune(int days, std::int64_t maxBytes, const QDateTime &now)
{
    CTransaction transaction(m_db);
    if (!transaction.Open()) {
        return Fail(QStringLiteral("Der Fassungsspeicher kann nicht aufgeräumt werden"));
    }
    // kNotNewest refers to the outer table as `versions`, so a statement that uses it must not
    // give that table an alias. The comparison is strict: with 30 days, a version exactly 30 days
    // old stays.
    const QByteArray byAge = QByteArray("DELETE FROM versions WHERE time < ? AND ") + kNotNewest;
    CSqlite::Statement old = m_db.Prepare(byAge.constData());
    if (!old || old.Bind(1, now.addDays(-days).toMSecsSinceEpoch()).Step() != SQLITE_DONE ||
        !DropOrphans()) {
        return Fail(QStringLiteral("Der Fassungsspeicher kann nicht aufgeräumt werden"));
    }
    // Over the size: the oldest of the versions that have a newer one go first.
    const QByteArray oldest = QByteArray("DELETE FROM versions WHERE id IN (SELECT id FROM "
                                         "versions WHERE ") +
                              kNotNewest + " ORDER BY time, id LIMIT 64)";
    CSqlite::Statement drop = m_db.Prepare(oldest.constData());
    // The total is measured again after each round because dropping a version frees nothing while
    // another row uses its blob. A round takes at most 64 versions: of 100 that have a newer one,
    // the first round drops the 64 oldest.
    for (std::int64_t stored = StoredBytes(); stored > maxBytes; stored = StoredBytes()) {
        if (!drop || stored < 0) {
            return Fail(QStringLiteral("Der Fassungsspeicher kann nicht aufgeräumt werden"));
        }
        drop.Reset();
        if (drop.Step() != SQLITE_DONE || !DropOrphans()) {
            return Fail(QStringLiteral("Der Fassungsspeicher kann nicht aufgeräumt werden"));
        }
        if (m_db.Changes() == 0) {
            break;
        }
    }
    // The freed pages are given back after the commit. If only that step fails, the result is
    // false although the deletions stand.
    if (!transaction.Commit() || !m_db.Exec("PRAGMA incremental_vacuum")) {
        return Fail(QStringLiteral("Der Fassungsspeicher kann nicht aufgeräumt werden"));
    }
    return true;
}

// Packs before the transaction begins, so the write lock is not held while compressing. The id and
// size in `file` are not used: the database assigns the one, the packed content supplies the
// other. `id` counts only when the result is true, as it is set before the commit.
bool CVersionStore::PutQuarantined(const QuarantinedFile &file, const QByteArray &content,
                                   std::int64_t &id)
{
    const PackedContent packed =
        PackContent({content.constData(), static_cast<std::size_t>(content.size())});
    const QByteArray hash(reinterpret_cast<const char *>(packed.hash.data()), // NOLINT
                          static_cast<qsizetype>(packed.hash.size()));
    CTransaction transaction(m_db);
    CSqlite::Statement blob = m_db.Prepare(
        "INSERT INTO blobs(hash, size, data) VALUES(?, ?, ?) ON CONFLICT(hash) DO NOTHING");
    CSqlite::Statement blobId = m_db.Prepare("SELECT id FROM blobs WHERE hash = ?");
    CSqlite::Statement insert =
        m_db.Prepare("INSERT INTO quarantine(path, key, blob, user, time, mode) VALUES(?, ?, "
                     "?, ?, ?, ?) RETURNING id");
    if (!transaction.Open() || !blob || !blobId || !insert ||
        blob.Bind(1, hash).Bind(2, packed.size).Bind(3, packed.packed).Step() != SQLITE_DONE ||
        blobId.Bind(1, hash).Step() != SQLITE_ROW) {
        return Fail(QStringLiteral("Die Quarantäne kann nicht beschrieben werden"));
    }
    insert.Bind(1, file.path)
        .Bind(2, file.key)
        .Bind(3, blobId.Int(0))
        .Bind(4, file.user)
        .Bind(5, file.time.toMSecsSinceEpoch())
        .Bind(6, std::int64_t{file.mode});
    // RETURNING makes the insert yield a row, so success is SQLITE_ROW here and not SQLITE_DONE.
    if (insert.Step() != SQLITE_ROW) {
        return Fail(QStringLiteral("Die Quarantäne kann nicht beschrieben werden"));
    }
    id = insert.Int(0);
    insert.Reset(); // the statement ends before the commit
    if (!transaction.Commit()) {
        return Fail(QStringLiteral("Die Quarantäne kann nicht beschrieben werden"));
    }
    return true;
}

std::vector<QuarantinedFile> CVersionStore::Quarantined()
{
    std::vector<QuarantinedFile> files;
    CSqlite::Statement select = m_db.Prepare(
        "SELECT quarantine.id, path, key, user, time, mode, size FROM quarantine JOIN blobs ON "
        "blobs.id = quarantine.blob ORDER BY time DESC, quarantine.id DESC");
    if (!select) {
        Fail(QStringLiteral("Die Quarantäne kann nicht gelesen werden"));
        return files;
    }
    while (select.Step() == SQLITE_ROW) {
        files.push_back({select.Int(0), select.Text(1), select.Text(2), select.Text(3),
                         QDateTime::fromMSecsSinceEpoch(select.Int(4), Qt::UTC),
                         static_cast<int>(select.Int(5)), select.Int(6)});
    }
    return files;
}

// Checks the unpacked bytes against the blob's own hash, as a quarantine row has no checksum.
CVersionStore::Read CVersionStore::QuarantinedContent(std::int64_t id, QuarantinedFile &file,
                                                      QByteArray &plain)
{
    plain.clear();
    CSqlite::Statement select = m_db.Prepare(
        "SELECT path, key, user, time, mode, size, data, hash FROM quarantine JOIN blobs ON "
        "blobs.id = quarantine.blob WHERE quarantine.id = ?");
    if (!select) {
        Fail(QStringLiteral("Die Quarantäne kann nicht gelesen werden"));
        return Read::Failed;
    }
    select.Bind(1, id);
    const int rc = select.Step();
    if (rc != SQLITE_ROW) {
        return rc == SQLITE_DONE ? Read::Missing : Read::Failed;
    }
    // Filled before the content is checked, so after a Mismatch the caller still learns which file
    // it was. When no row is found, `file` stays as it was.
    file = {id,
            select.Text(0),
            select.Text(1),
            select.Text(2),
            QDateTime::fromMSecsSinceEpoch(select.Int(3), Qt::UTC),
            static_cast<int>(select.Int(4)),
            select.Int(5)};
    const QByteArray hash = select.Bytes(7);
    if (!UnpackContent(select.Bytes(6), file.size, plain)) {
        plain.clear();
        return Read::Mismatch;
    }
    const auto got = ContentHash({plain.constData(), static_cast<std::size_t>(plain.size())});
    if (hash != QByteArray(reinterpret_cast<const char *>(got.data()), // NOLINT
                           static_cast<qsizetype>(got.size()))) {
        plain.clear();
        return Read::Mismatch;
    }
    return Read::Ok;
}

// An id that does not exist also gives true, since a DELETE without a match is no error.
bool CVersionStore::DropQuarantined(std::int64_t id)
{
    CSqlite::Statement drop = m_db.Prepare("DELETE FROM quarantine WHERE id = ?");
    if (!drop || drop.Bind(1, id).Step() != SQLITE_DONE) {
        return Fail(QStringLiteral("Die Quarantäne kann nicht geändert werden"));
    }
    return true;
}

bool ChecksumDigest(const QString &checksum, std::array<std::uint8_t, 16> &digest)
{
    return ChecksumBytes(checksum, digest, false);
}

// Hashes the key bytes and the content as one stream; an empty content leaves the MD5 of the key
// bytes alone.
bool ContentGivesChecksum(const QByteArray &keyBytes, const QByteArray &content,
                          const QString &checksum)
{
    Md5Context context{};
    Md5Init(context);
    Md5Update(context, keyBytes.constData(), static_cast<std::uint32_t>(keyBytes.size()));
    // Lengths are passed as 32-bit numbers, so a large content goes in pieces of 1 GiB: 2.5 GiB
    // makes two full steps and one of half a GiB.
    constexpr qsizetype kStep = qsizetype{1} << 30;
    for (qsizetype at = 0; at < content.size(); at += kStep) {
        Md5Update(context, content.constData() + at,
                  static_cast<std::uint32_t>(std::min(kStep, content.size() - at)));
    }
    Md5Digest digest{};
    Md5Final(context, digest);
    // Only the 32 digits are compared, so a checksum of any other length is unequal.
    char text[33];
    // Stored checksums may come in capitals from another installation.
    return QLatin1String(Md5ToHex(digest, text), 32).compare(checksum, Qt::CaseInsensitive) == 0;
}
