/*
 * Tests CVersionStore on a real database in a temporary folder. Versions are built with their
 * checksum and packed content, go in through Put, come back through Content, Versions and Known,
 * and are thinned out by Prune. Where the store's own answers are not enough, a second CSqlite
 * connection counts rows or changes them behind its back. One test kills a writing child process
 * and checks what is left.
 */
#include "versions/VersionStore.h"

#include "TestDir.h"
#include "checksum/Md5.h"

#include <QDateTime>
#include <QDir>

#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The product checksum of `content` under the key path bytes `keyBytes`.
QString ChecksumOf(const QByteArray &keyBytes, const QByteArray &content)
{
    // The key goes in before the content, so the same bytes under two keys have two different
    // checksums.
    const QByteArray message = keyBytes + content;
    Md5Context context{};
    Md5Init(context);
    Md5Update(context, message.constData(), static_cast<std::uint32_t>(message.size()));
    Md5Digest digest{};
    Md5Final(context, digest);
    // 16 digest bytes make 32 hex digits; exactly those 32 are read.
    char text[33];
    return QString::fromLatin1(Md5ToHex(digest, text), 32);
}

NewVersion Version(const QString &key, const QByteArray &content,
                   const QString &user = QStringLiteral("u"))
{
    const QByteArray keyBytes = key.toLatin1();
    // The checksum covers the plain bytes, not the packed ones, so it can only be checked after
    // unpacking.
    return {key, ChecksumOf(keyBytes, content), user,
            PackContent({content.constData(), static_cast<std::size_t>(content.size())})};
}

class VersionStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(store.Open(Folder(), CVersionStore::Access::Write))
            << store.Error().toStdString();
    }
    QString Folder() const { return dir.filePath(QStringLiteral("versions")); }

    // Passes the same Latin-1 key bytes that Version() hashed; with others the checksum would not
    // match. The content is returned on failure too, so a caller can check that nothing was handed
    // out.
    QByteArray Read(const QString &key, const QString &checksum,
                    CVersionStore::Read expected = CVersionStore::Read::Ok)
    {
        QByteArray plain;
        EXPECT_EQ(store.Content(key, checksum, key.toLatin1(), plain), expected);
        return plain;
    }
    long long Count(const char *table)
    {
        CSqlite db;
        EXPECT_TRUE(
            db.Open(QDir(Folder()).filePath(QLatin1String(CVersionStore::kFileName)), false));
        // A table name cannot be bound as an SQL parameter, so it is joined into the text.
        const QByteArray sql = QByteArray("SELECT COUNT(*) FROM ") + table;
        CSqlite::Statement count = db.Prepare(sql.constData());
        // A failure gives -1, which no expected count equals.
        return count && count.Step() == SQLITE_ROW ? count.Int(0) : -1;
    }

    // Declared before the store, so the store is destroyed first, while its folder's object still
    // exists.
    TestDir dir;
    CVersionStore store;
    // A fixed time, passed to Put and Prune, makes ages and stored times exact whatever the clock
    // says.
    const QDateTime now = QDateTime(QDate(2026, 12, 1), QTime(10, 0), Qt::UTC);
};

TEST_F(VersionStoreTest, KeepsEachContentOnceAndGivesItBackVerified)
{
    static constexpr char kText[] = "<?php echo 'Hallo';\n\xef\xbb\xbf\\\0 binary";
    const QByteArray text(kText, sizeof(kText) - 1);
    const NewVersion a = Version(QStringLiteral("htdocs\\a.php"), text);
    const NewVersion b = Version(QStringLiteral("htdocs\\b.php"), text); // same bytes elsewhere
    const NewVersion empty = Version(QStringLiteral("htdocs\\leer.php"), {});
    ASSERT_TRUE(store.Put({a, b, empty}, now)) << store.Error().toStdString();
    // Recorded again: a row, no second copy.
    ASSERT_TRUE(store.Put({a}, now.addSecs(60)));
    // a and b share one blob and the empty content has its own, while each key has its own row.
    // Recording a again added to neither table.
    EXPECT_EQ(Count("blobs"), 2);
    EXPECT_EQ(Count("versions"), 3);

    EXPECT_EQ(Read(a.key, a.checksum), text);
    EXPECT_EQ(Read(b.key, b.checksum), text);
    EXPECT_EQ(Read(empty.key, empty.checksum), QByteArray());
    // The bytes of a's version under b's key do not give a's checksum: refused, not shown.
    Read(a.key, b.checksum, CVersionStore::Read::Missing);

    const std::vector<StoredVersion> versions = store.Versions(a.key);
    ASSERT_EQ(versions.size(), 1U);
    EXPECT_EQ(versions[0].checksum, a.checksum);
    // Recording the same content again moved the row's time forward by the 60 seconds.
    EXPECT_EQ(versions[0].time, now.addSecs(60));
    EXPECT_EQ(versions[0].size, text.size());

    std::vector<KnownVersion> known;
    ASSERT_TRUE(store.Known(known));
    EXPECT_EQ(known.size(), 3U);
    EXPECT_TRUE(std::is_sorted(known.begin(), known.end()));

    // Asked for a few keys: theirs only, each key's newest marked as in the whole scan.
    const NewVersion newer = Version(a.key, "<?php echo 'Neu';\n");
    ASSERT_TRUE(store.Put({newer}, now.addSecs(120)));
    const QStringList keys{a.key};
    ASSERT_TRUE(store.Known(known, &keys));
    // The vector still held the three entries from before: Known replaces what is in it, it does
    // not append.
    ASSERT_EQ(known.size(), 2U);
    // Known gives checksums as 16 raw bytes, so the hex text is converted before comparing.
    std::array<std::uint8_t, 16> digest{};
    ASSERT_TRUE(ChecksumDigest(newer.checksum, digest));
    for (const KnownVersion &version : known) {
        EXPECT_EQ(version.newest, version.checksum == digest);
    }
}

TEST_F(VersionStoreTest, AVersionWhoseBytesNoLongerGiveItsChecksumIsRefused)
{
    const NewVersion a = Version(QStringLiteral("htdocs\\a.php"), "<?php // recorded\n");
    ASSERT_TRUE(store.Put({a}, now));
    // Someone with write access to the store swaps the content behind the row.
    CSqlite db;
    ASSERT_TRUE(db.Open(QDir(Folder()).filePath(QLatin1String(CVersionStore::kFileName)), true));
    const PackedContent planted = PackContent(std::string_view("<?php system($_GET['c']);\n"));
    // No WHERE is needed, as the store holds a single blob. Size and data are swapped together, so
    // the planted content unpacks properly and only the checksum can give it away.
    CSqlite::Statement swap = db.Prepare("UPDATE blobs SET size = ?, data = ?");
    ASSERT_EQ(swap.Bind(1, planted.size).Bind(2, planted.packed).Step(), SQLITE_DONE);
    EXPECT_TRUE(Read(a.key, a.checksum, CVersionStore::Read::Mismatch).isEmpty());
    // Damaged data: the same.
    CSqlite::Statement damage = db.Prepare("UPDATE blobs SET data = X'00112233'");
    ASSERT_EQ(damage.Step(), SQLITE_DONE);
    Read(a.key, a.checksum, CVersionStore::Read::Mismatch);
}

TEST_F(VersionStoreTest, PruningKeepsEachKeysNewestVersion)
{
    const QString key = QStringLiteral("htdocs\\a.php");
    QByteArray big(300000, '\0');
    for (qsizetype i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>((i * 7919) % 251); // compresses poorly
    }
    // One differing last byte is enough to give each version its own checksum and blob.
    const NewVersion v1 = Version(key, big + "1");
    const NewVersion v2 = Version(key, big + "2");
    const NewVersion v3 = Version(key, big + "3");
    const NewVersion other = Version(QStringLiteral("htdocs\\b.php"), big + "b");
    ASSERT_TRUE(store.Put({v1, other}, now.addDays(-400)));
    ASSERT_TRUE(store.Put({v2}, now.addDays(-10)));
    ASSERT_TRUE(store.Put({v3}, now));

    // By age: v1 goes; b's only version stays however old.
    ASSERT_TRUE(store.Prune(365, std::int64_t{1} << 40, now)) << store.Error().toStdString();
    EXPECT_EQ(store.Versions(key).size(), 2U);
    EXPECT_EQ(store.Versions(other.key).size(), 1U);
    // By size: v2 goes too; the newest versions stay even above the limit.
    ASSERT_TRUE(store.Prune(365, 1, now));
    ASSERT_EQ(store.Versions(key).size(), 1U);
    EXPECT_EQ(store.Versions(key)[0].checksum, v3.checksum);
    // The blobs of v1 and v2 went with their rows; those of v3 and of b's version remain.
    EXPECT_EQ(Count("blobs"), 2);

    // The same content recorded again is the newest once more and outlives the others.
    ASSERT_TRUE(store.Put({v2}, now.addDays(1)));
    ASSERT_TRUE(store.Prune(365, 1, now.addDays(1)));
    ASSERT_EQ(store.Versions(key).size(), 1U);
    EXPECT_EQ(store.Versions(key)[0].checksum, v2.checksum);
}

// A recording killed in the middle of a store write leaves the store as it was before.
TEST_F(VersionStoreTest, AKilledWriteLeavesTheStoreReadable)
{
    const NewVersion a = Version(QStringLiteral("htdocs\\a.php"), "<?php // a\n");
    ASSERT_TRUE(store.Put({a}, now));
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // The child opens a store of its own, since an SQLite connection must not be used across a
        // fork.
        CVersionStore writer;
        std::vector<NewVersion> many;
        for (int i = 0; i < 2000; ++i) {
            many.push_back(Version(QStringLiteral("htdocs\\f%1.php").arg(i),
                                   QByteArray(4000, 'x') + QByteArray::number(i)));
        }
        if (!writer.Open(Folder(), CVersionStore::Access::Write)) {
            // _exit runs no destructors, so the child does not clean up the folder the parent
            // still uses. The normal exit also makes the WIFSIGNALED check below fail.
            _exit(1);
        }
        // Killed while its transaction is open: halfway through the rows.
        std::thread([] {
            // SIGKILL ends the whole process, not just this thread, and leaves no chance to roll
            // back or close anything.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            raise(SIGKILL);
        }).detach();
        // Repeats so that the child is still writing whenever the signal comes; it can leave this
        // loop only by being killed.
        for (;;) {
            writer.Put(many, QDateTime::currentDateTimeUtc());
        }
    }
    int status = 0;
    // Waits until the child is gone, and its file locks with it, before the store is looked at.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    CVersionStore reader;
    ASSERT_TRUE(reader.Open(Folder(), CVersionStore::Access::Read)) << reader.Error().toStdString();
    EXPECT_EQ(Read(a.key, a.checksum), QByteArray("<?php // a\n"));
    const long long versions = Count("versions");
    // Put is all or nothing: 1 is a's row alone, 2001 is that row plus a full batch of 2000.
    // Repeated batches add no rows, and any other count would be a half-written one.
    EXPECT_TRUE(versions == 1 || versions == 2001) << versions;
    CSqlite db;
    ASSERT_TRUE(db.Open(QDir(Folder()).filePath(QLatin1String(CVersionStore::kFileName)), false));
    CSqlite::Statement check = db.Prepare("PRAGMA integrity_check");
    // SQLite answers with the single row "ok" when it finds no damage, otherwise with rows
    // describing the problems.
    ASSERT_EQ(check.Step(), SQLITE_ROW);
    EXPECT_EQ(check.Text(0), QStringLiteral("ok"));
}

TEST_F(VersionStoreTest, TheStoresFolderIsForTheInstallationsUsersOnly)
{
    const QFile::Permissions mode = QFileInfo(Folder()).permissions();
    // Together the two checks demand rwxr-x---: testFlags needs all the listed bits set, while the
    // mask below fails on any single one.
    EXPECT_TRUE(mode.testFlags(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                               QFile::ReadGroup | QFile::ExeGroup));
    EXPECT_FALSE(mode &
                 (QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther));
    CVersionStore missing;
    // Opening for reading does not create a missing folder; it fails and says why.
    EXPECT_FALSE(missing.Open(dir.filePath(QStringLiteral("none")), CVersionStore::Access::Read));
    EXPECT_FALSE(missing.Error().isEmpty());
}

} // namespace
