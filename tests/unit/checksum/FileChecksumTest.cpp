#include "checksum/FileChecksum.h"

#include "TestDir.h"
#include "config/CKADPath.h"
#include "config/CodePage.h"
#include "config/PathForms.h"
#include "config/ReadOnlyFile.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <openssl/md5.h>
#include <random>
#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// The reference: OpenSSL's MD5 over key bytes and contents in one piece.
QString Reference(const QByteArray &key, const QByteArray &contents)
{
    const QByteArray message = key + contents;
    unsigned char digest[MD5_DIGEST_LENGTH];
    MD5(reinterpret_cast<const unsigned char *>(message.constData()),
        static_cast<size_t>(message.size()), digest);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), 16).toHex());
}

class FileChecksumTest : public ::testing::Test
{
protected:
    FileChecksumTest() { install = dir.createInstallation(); }

    QString sum(const QString &file) const
    {
        return FileChecksum(file, install, CCodePage::Windows1252());
    }

    QString php(const QString &relative)
    {
        return install + QStringLiteral("/htdocs/MORVELANE/morvelane_php/") + relative;
    }

    TestDir dir;
    QString install;
};

TEST_F(FileChecksumTest, EmptyFileHashesItsLowerCasedRelativePath)
{
    const QString file = php(QStringLiteral("Leer.php"));
    dir.createFile(file.mid(install.size() + 1));
    EXPECT_EQ(sum(file), Reference("htdocs\\morvelane\\morvelane_php\\leer.php", {}));
}

TEST_F(FileChecksumTest, PathIsPartOfTheChecksum)
{
    const QByteArray contents = "<?php echo 1;\n";
    const QString a =
        dir.createFile(QStringLiteral("htdocs/MORVELANE/morvelane_php/a.php"), contents);
    const QString b =
        dir.createFile(QStringLiteral("htdocs/MORVELANE/morvelane_php/b.php"), contents);
    const QString upper =
        dir.createFile(QStringLiteral("htdocs/MORVELANE/morvelane_php/A.PHP"), contents);
    const QString umlaut =
        dir.createFile(QString::fromUtf16(u"htdocs/MORVELANE/morvelane_php/Ä.php"), contents);
    const QString small =
        dir.createFile(QString::fromUtf16(u"htdocs/MORVELANE/morvelane_php/ä.php"), contents);

    EXPECT_NE(sum(a), sum(b));
    EXPECT_EQ(sum(a), sum(upper));
    EXPECT_EQ(sum(umlaut), sum(small));
    EXPECT_EQ(sum(umlaut), Reference("htdocs\\morvelane\\morvelane_php\\\xE4.php", contents));
    for (const QString &file : {a, b, upper, umlaut}) {
        const QString text = sum(file);
        EXPECT_EQ(text.size(), 32);
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(text).hasMatch());
    }
}

TEST_F(FileChecksumTest, ContentsAcrossReadChunks)
{
    std::mt19937 random(7);
    for (const qint64 size : {kChecksumChunkSize - 1, kChecksumChunkSize, kChecksumChunkSize + 1,
                              3 * kChecksumChunkSize + 5}) {
        QByteArray contents(size, '\0');
        for (char &c : contents) {
            c = static_cast<char>(random());
        }
        const QString file =
            dir.createFile(QStringLiteral("htdocs/MORVELANE/morvelane_php/big.js"), contents);
        EXPECT_EQ(sum(file), Reference("htdocs\\morvelane\\morvelane_php\\big.js", contents))
            << size;
    }
}

TEST_F(FileChecksumTest, UnreadableGivesEmptyText)
{
    EXPECT_EQ(sum(php(QStringLiteral("missing.php"))), QString());
    EXPECT_EQ(sum(dir.createDir(QStringLiteral("htdocs/MORVELANE/morvelane_php/dir.php"))),
              QString());
#ifdef Q_OS_UNIX
    // A FIFO is no file: it must not block the checksum. A device is not even opened.
    const QString fifo = php(QStringLiteral("pipe.php"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_EQ(sum(fifo), QString());
    const QString device = php(QStringLiteral("zero.php"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), device));
    EXPECT_EQ(sum(device), QString());
    // A file without read access, for anybody but root.
    const QString closed = dir.createFile(
        QStringLiteral("htdocs/MORVELANE/morvelane_php/closed.php"), "<?php secret();");
    ASSERT_EQ(::chmod(QFile::encodeName(closed).constData(), 0), 0);
    openToOthers(dir);
    EXPECT_TRUE(RunUnprivileged([&] { return sum(closed).isEmpty(); }));
#endif
}

// Many files at once (side by side in the MD5 lanes, large ones alone) give each file's own
// checksum, in order, with "" where a file cannot be read.
TEST_F(FileChecksumTest, ManyFilesAtOnceGiveEachFilesChecksum)
{
    std::mt19937 random(11);
    QStringList files;
    QStringList expected;
    // The files just below the in-memory limit are more than one round of side-by-side
    // hashing holds, so a round ends in the middle of the list.
    const qint64 big = kChecksumInMemory - 100;
    for (const qint64 size :
         {qint64{0}, qint64{1}, qint64{55}, big, qint64{4096}, big, qint64{65536}, big,
          kChecksumChunkSize, big, kChecksumInMemory, big, kChecksumInMemory + 1, qint64{3},
          2 * kChecksumInMemory + 7, qint64{77}}) {
        QByteArray contents(size, '\0');
        for (char &c : contents) {
            c = static_cast<char>(random());
        }
        const QString name = QStringLiteral("f%1.php").arg(files.size());
        files.append(
            dir.createFile(QStringLiteral("htdocs/MORVELANE/morvelane_php/") + name, contents));
        expected.append(
            Reference("htdocs\\morvelane\\morvelane_php\\" + name.toLatin1(), contents));
        files.append(php(QStringLiteral("missing%1.php").arg(size))); // between them: gone
        expected.append(QString());
    }
#ifdef Q_OS_UNIX
    const QString fifo = php(QStringLiteral("pipe.php"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    files.append(fifo);
    expected.append(QString());
#endif
    EXPECT_EQ(FileChecksums(files, install, CCodePage::Windows1252()), expected);
    EXPECT_TRUE(FileChecksums(QStringList(), install, CCodePage::Windows1252()).isEmpty());
}

// One read of a file gives the checksum of each path that leads to it, small or large.
TEST_F(FileChecksumTest, OneReadGivesEveryKeyPathsChecksum)
{
    for (const qint64 size : {qint64{10}, kChecksumInMemory + 5}) {
        const QByteArray contents(size, 'x');
        const QString real =
            dir.createFile(QStringLiteral("htdocs/MORVELANE/morvelane_php/r.php"), contents);
        const QString alias = php(QStringLiteral("Alias/r.php"));
        const std::vector<ChecksumSource> sources = {{real, true, {real, alias}}};
        const QStringList sums = FileChecksums(sources, install, CCodePage::Windows1252());
        ASSERT_EQ(sums.size(), 1);
        EXPECT_EQ(sums[0],
                  Reference("htdocs\\morvelane\\morvelane_php\\r.php", contents) +
                      Reference("htdocs\\morvelane\\morvelane_php\\alias\\r.php", contents))
            << size;
    }
}

#ifdef Q_OS_UNIX
// What is opened is decided by the open descriptor: a link where the walk saw a regular
// file does not open, a link is followed only to a regular file outside the kernel's own
// file systems, and nothing waits on a pipe.
TEST_F(FileChecksumTest, OpensOnlyRegularFilesOutsideTheKernelsFileSystems)
{
    const QString target = dir.createFile(QStringLiteral("elsewhere/t.php"), "<?php");
    const auto link = [&](const QString &to, const char *name) {
        const QString path = php(QLatin1String(name));
        EXPECT_TRUE(QFile::link(to, path));
        return path;
    };
    const QString toFile = link(target, "file.php");
    const QString fifo = php(QStringLiteral("pipe.php"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const struct
    {
        QString path;
        bool regular;
        bool opens;
    } cases[] = {
        {target, true, true},
        {toFile, false, true},
        {toFile, true, false}, // swapped for a link since the walk saw a file
        {link(QStringLiteral("/dev/zero"), "zero.php"), false, false},
        {link(QStringLiteral("/proc/self/status"), "status.php"), false, false},
        {link(QStringLiteral("/sys/kernel/mm/transparent_hugepage/enabled"), "sys.php"), false,
         false},
        {fifo, false, false},
        {fifo, true, false},
        {link(fifo, "tofifo.php"), false, false},
    };
    for (const auto &c : cases) {
        CReadOnlyFile file;
        EXPECT_EQ(file.Open(c.path, c.regular ? CReadOnlyFile::Links::NoFollow
                                              : CReadOnlyFile::Links::Follow),
                  c.opens)
            << c.path.toStdString() << " " << c.regular;
    }
}
#endif

#ifdef Q_OS_UNIX
// The file's pages written out and dropped from the cache, so that the next read has to
// wait for the disk (where the file system keeps a cache of its own).
void DropFromCache(const QString &path)
{
    const int fd = ::open(PathForms::ToNativeBytes(path).constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

// A folder on the build's disk, not in memory: there reads from the cache alone are possible
// and pages can be dropped.
class CDiskDir
{
public:
    CDiskDir() : m_dir(QDir::currentPath() + QStringLiteral("/checksum-test-XXXXXX"))
    {
        m_dir.setAutoRemove(false);
    }
    ~CDiskDir() { TestDir::removeTree(m_dir.path()); } // with names Qt cannot name
    CDiskDir(const CDiskDir &) = delete;
    CDiskDir &operator=(const CDiskDir &) = delete;
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
};

// Files the walk saw as regular, opened inside their folders: each gives its own checksum
// whatever folder came before it, and what the whole path would not open does not open.
TEST(FileChecksumOnDiskTest, FilesSeenAsRegularGiveTheirOwnChecksums)
{
    const CDiskDir disk;
    const QString install = disk.path();
    const QByteArray key = "htdocs\\";
    std::vector<ChecksumSource> sources;
    QStringList expected;
    const auto write = [&](const QByteArray &relative, const QByteArray &contents) {
        const QByteArray path = QFile::encodeName(install) + "/htdocs/" + relative;
        EXPECT_TRUE(QDir().mkpath(QFile::decodeName(path.left(path.lastIndexOf('/')))));
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::write(fd, contents.constData(), static_cast<size_t>(contents.size())),
                  contents.size());
        ::close(fd);
        return PathForms::FromNativeBytes(path);
    };
    const auto file = [&](const QByteArray &relative, const QByteArray &contents, bool cold) {
        const QString path = write(relative, contents);
        if (cold) {
            DropFromCache(path);
        }
        sources.push_back({path, true, {}});
        expected.append(Reference(key + QByteArray(relative).replace('/', '\\'), contents));
    };
    const auto unopened = [&](const QString &path) {
        sources.push_back({path, true, {}});
        expected.append(QString());
    };
    const QString htdocs = install + QStringLiteral("/htdocs/");
    file("a/x.php", "<?php x();", false);
    file("a/y.php", QByteArray(70000, 'y'), true);
    file("b/x.php", "<?php bx();", true);
    unopened(htdocs + QStringLiteral("gone/z.php"));
    file("a/z.php", "<?php z();", false); // back in a folder seen before
    unopened(htdocs + QStringLiteral("a/missing.php"));
    const QString fifo = htdocs + QStringLiteral("b/pipe.php");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    unopened(fifo);
    const QString link = htdocs + QStringLiteral("b/link.php");
    ASSERT_TRUE(QFile::link(sources.front().path, link));
    unopened(link); // a link where the walk saw a file
    // A folder reached through a link opens as the whole path would: the link is followed.
    ASSERT_TRUE(QFile::link(htdocs + QStringLiteral("b"), htdocs + QStringLiteral("c")));
    sources.push_back({htdocs + QStringLiteral("c/x.php"), true, {}});
    expected.append(Reference(key + "c\\x.php", "<?php bx();"));
    // A name that is not UTF-8 keeps its bytes in the folder.
    file("a/\xff.php", "r", true);
    EXPECT_EQ(FileChecksums(sources, install, CCodePage::Windows1252()), expected);
}

// A read gives the file as it is when read, cold or warm, whole when it grew after it was
// opened; a file read whole is in memory, where the system can tell it.
TEST(FileChecksumOnDiskTest, ReadsGiveTheWholeFile)
{
    const CDiskDir disk;
    const QString path = disk.path() + QStringLiteral("/r.php");
    const QByteArray contents(50000, 'c');
    const QByteArray more = "appended";
    for (const bool cold : {false, true}) {
        for (const bool grows : {false, true}) {
            QFile out(path);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(contents);
            out.close();
            if (cold) {
                DropFromCache(path);
            }
            CReadOnlyFile file;
            ASSERT_TRUE(file.Open(path, CReadOnlyFile::Links::NoFollow));
            // A file system that keeps what it was asked to drop may say All for a cold file.
            const CReadOnlyFile::Cache cache = file.InMemory();
            if (!cold) {
                EXPECT_NE(cache, CReadOnlyFile::Cache::NotAll);
            }
            if (grows) {
                ASSERT_TRUE(out.open(QIODevice::Append));
                out.write(more);
                out.close();
            }
            QByteArray read(100000, '\0');
            const std::int64_t n = file.ReadFull(read.data(), read.size());
            ASSERT_GE(n, 0);
            read.truncate(static_cast<qsizetype>(n));
            EXPECT_EQ(read, grows ? contents + more : contents) << cold << grows;
            EXPECT_EQ(file.ReadFull(read.data(), 10), 0);
            if (cache != CReadOnlyFile::Cache::Unknown && !grows) {
                EXPECT_EQ(file.InMemory(), CReadOnlyFile::Cache::All);
            }
        }
    }
}
#endif

TEST(FileChecksumKeyTest, CutsTheInstallationDirectoryByPosition)
{
    const CCodePage &cp = CCodePage::Windows1252();
    EXPECT_EQ(
        ChecksumKeyBytes(QStringLiteral("/opt/X/htdocs/Ä/Š.PHP"), QStringLiteral("/opt/X"), cp),
        "htdocs\\\xE4\\\x9A.php");
    // Characters outside the code page take their best fit before the lower-casing.
    EXPECT_EQ(ChecksumKeyBytes(QString::fromUtf16(u"/opt/X/htdocs/Łódź.php"),
                               QStringLiteral("/opt/X"), cp),
              "htdocs\\l\xF3"
              "dz.php");
    // Without an installation directory the leading separator is cut.
    EXPECT_EQ(ChecksumKeyBytes(QStringLiteral("/a/B"), QString(), cp), "a\\b");
    EXPECT_EQ(ChecksumKeyBytes(QStringLiteral("/a"), QStringLiteral("/a/b/c"), cp), "");
}

} // namespace
