// A file is read no further than it was long when it was opened, and not at all when it is
// larger than the limit: a file made huge with holes, or one that keeps growing, never holds
// a check.
#include "TestDir.h"
#include "checksum/FileChecksum.h"
#include "config/CodePage.h"

#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace {

QString Sparse(TestDir &dir, const QString &name, qint64 size)
{
    const QString path = dir.createFile(name, {});
    EXPECT_EQ(::truncate(QFile::encodeName(path).constData(), size), 0);
    return path;
}

TEST(BoundedReadTest, AFileLargerThanTheLimitIsNotRead)
{
    TestDir dir;
    const QString huge = Sparse(dir, QStringLiteral("huge.php"), qint64{1} << 40); // 1 TiB of holes
    const QString small = dir.createFile(QStringLiteral("small.php"), "<?php\n");
    const std::vector<HashedFile> hashed =
        HashFiles({{huge, false, {}}, {small, false, {}}}, dir.path(), CCodePage::Windows1252(),
                  nullptr, true, qint64{256} << 20);
    EXPECT_EQ(hashed[0].note, HashedFile::Note::TooLarge);
    EXPECT_TRUE(hashed[0].checksums.isEmpty());
    EXPECT_FALSE(hashed[0].content.Known());
    EXPECT_EQ(hashed[1].note, HashedFile::Note::None);
    EXPECT_EQ(hashed[1].content.size, 6);
}

TEST(BoundedReadTest, AFileThatGrowsWhileItIsReadEndsWhereItWasOpened)
{
    TestDir dir;
    const qint64 opened = qint64{32} << 20;
    const QString growing = Sparse(dir, QStringLiteral("growing.php"), opened);
    // Made ever larger with holes while it is read (from a moment after it was opened), up
    // to 64 GiB: a read to its end would chase it for a minute.
    std::atomic<bool> done{false};
    std::thread grower([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const int fd = ::open(QFile::encodeName(growing).constData(), O_WRONLY | O_CLOEXEC);
        for (qint64 size = opened; !done && size < (qint64{64} << 30); size += qint64{1} << 20) {
            ::ftruncate(fd, size);
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
        ::close(fd);
    });
    const HashedFile hashed = HashFile(growing, dir.path(), CCodePage::Windows1252());
    done = true;
    grower.join();
    EXPECT_EQ(hashed.note, HashedFile::Note::ChangedDuringRead);
    // As far as it was long when it was opened (on a busy machine a little after the growing
    // began), never to where it ended.
    EXPECT_GE(hashed.content.size, opened);
    EXPECT_LT(hashed.content.size, QFileInfo(growing).size());
}

} // namespace
