// The machine's floor for a check of a tree: every file opened (by its name in its folder,
// held open), read whole in one call and closed on THREADS threads (nothing else: no walk
// by the program, no table, no names); the same with each file's MD5 made as the check makes
// it (a batch of files in memory, side by side); the same again with each file's SHA-256 made
// from that read as well, as a check with signed records makes it; and the speed of the MD5
// kernel on data in memory.
//   read_floor THREADS FILE...   (the files' names also come one per line on stdin with "-")
// Prints "read: S s", "read and md5: S s", "read, md5 and sha256: S s" and
// "md5 kernel: G GB/s" (the kernel Md5Many uses, on batches like the check's).

#include "checksum/ContentDigest.h"
#include "checksum/Md5Multi.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <span>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

enum class Hash
{
    None,
    Md5,
    Md5AndSha256
};

// Opens, reads whole and closes each file, and with `hash` makes their MD5s 4 MiB at a
// time (and each file's SHA-256 right after its read); the bytes read, in `total`.
void ReadAll(const std::vector<std::string> &files, std::atomic<std::size_t> &next,
             std::atomic<long long> &total, Hash hash)
{
    constexpr std::size_t kBatch = std::size_t{4} << 20;
    std::vector<std::uint8_t> arena(kBatch + (std::size_t{1} << 20));
    std::vector<std::span<const std::uint8_t>> messages;
    std::vector<Md5Digest> digests;
    std::size_t used = 0;
    const auto hashBatch = [&] {
        digests.resize(messages.size());
        Md5Many(messages, digests);
        messages.clear();
        used = 0;
    };
    std::string folder;
    int folderFd = -1;
    long long bytes = 0;
    for (std::size_t i = next++; i < files.size(); i = next++) {
        const std::string &path = files[i];
        const std::size_t slash = path.rfind('/');
        if (slash != std::string::npos && path.compare(0, slash, folder) != 0) {
            if (folderFd >= 0) {
                ::close(folderFd);
            }
            folder = path.substr(0, slash);
            folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        }
        const int fd = slash == std::string::npos
                           ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC)
                           : ::openat(folderFd, path.c_str() + slash + 1, O_RDONLY | O_CLOEXEC);
        struct stat st
        {};
        if (fd < 0 || ::fstat(fd, &st) != 0 ||
            static_cast<std::size_t>(st.st_size) >= arena.size() - used) {
            if (fd >= 0) {
                ::close(fd);
            }
            continue;
        }
        // One call for a whole file: fewer bytes than asked for end it.
        const ssize_t n = ::read(fd, arena.data() + used, static_cast<std::size_t>(st.st_size) + 1);
        ::close(fd);
        if (n < 0) {
            continue;
        }
        bytes += n;
        if (hash == Hash::Md5AndSha256) {
            // While the bytes are still in the cache from the read, as the check does.
            const ContentDigest digest = ContentDigest::Of(
                {reinterpret_cast<const char *>(arena.data() + used), static_cast<std::size_t>(n)});
            if (!digest.Known()) {
                std::fprintf(stderr, "read_floor: no SHA-256 of %s\n", path.c_str());
            }
        }
        if (hash != Hash::None) {
            messages.emplace_back(arena.data() + used, static_cast<std::size_t>(n));
            used += static_cast<std::size_t>(n);
            if (used >= kBatch) {
                hashBatch();
            }
        }
    }
    if (!messages.empty()) {
        hashBatch();
    }
    if (folderFd >= 0) {
        ::close(folderFd);
    }
    total += bytes;
}

// GB/s of Md5Many on 64 messages of 32 KiB, hashed over and over for about a second.
double KernelSpeed()
{
    constexpr std::size_t kMessages = 64;
    constexpr std::size_t kBytes = 32 << 10;
    std::vector<std::uint8_t> data(kMessages * kBytes, 0x5a);
    std::vector<std::span<const std::uint8_t>> messages;
    for (std::size_t i = 0; i < kMessages; ++i) {
        messages.emplace_back(data.data() + i * kBytes, kBytes);
    }
    std::vector<Md5Digest> digests(kMessages);
    const auto start = std::chrono::steady_clock::now();
    std::size_t rounds = 0;
    do {
        Md5Many(messages, digests);
        ++rounds;
    } while (Seconds(start) < 1.0);
    return static_cast<double>(rounds * kMessages * kBytes) / Seconds(start) / 1e9;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s THREADS FILE... | -\n", argv[0]);
        return 2;
    }
    const int threads = std::max(1, std::atoi(argv[1]));
    std::vector<std::string> files;
    if (std::string(argv[2]) == "-") {
        for (std::string line; std::getline(std::cin, line);) {
            files.push_back(line);
        }
    } else {
        files.assign(argv + 2, argv + argc);
    }
    const std::pair<Hash, const char *> passes[] = {{Hash::None, "read"},
                                                    {Hash::Md5, "read and md5"},
                                                    {Hash::Md5AndSha256, "read, md5 and sha256"}};
    for (const auto &pass : passes) {
        const Hash hash = pass.first;
        std::atomic<std::size_t> next{0};
        std::atomic<long long> total{0};
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&] { ReadAll(files, next, total, hash); });
        }
        for (std::thread &worker : workers) {
            worker.join();
        }
        std::printf("%s: %.4f s (%zu files, %lld bytes)\n", pass.second, Seconds(start),
                    files.size(), total.load());
    }
    std::printf("md5 kernel: %.2f GB/s (%s)\n", KernelSpeed(),
                std::string(Md5KernelName(ActiveMd5Kernel())).c_str());
    return 0;
}
