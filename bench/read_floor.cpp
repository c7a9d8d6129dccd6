// The machine's floor for a check of a tree: every file opened, read whole and closed on
// THREADS threads (nothing else: no walk by the program, no table, no names), and the
// speed of the MD5 kernel on data in memory.
//   read_floor THREADS FILE...   (the files' names also come one per line on stdin with "-")
// Prints "read: S s" and "md5 kernel: G GB/s" (the kernel Md5Many uses, on batches like
// the check's).

#include "checksum/Md5Multi.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Opens, reads whole and closes each file; the bytes read, in `total`.
void ReadAll(const std::vector<std::string> &files, std::atomic<std::size_t> &next,
             std::atomic<long long> &total)
{
    std::vector<char> buffer(std::size_t{1} << 17);
    long long bytes = 0;
    for (std::size_t i = next++; i < files.size(); i = next++) {
        const int fd = ::open(files[i].c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        ssize_t n = 0;
        while ((n = ::read(fd, buffer.data(), buffer.size())) > 0) {
            bytes += n;
        }
        ::close(fd);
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
    std::atomic<std::size_t> next{0};
    std::atomic<long long> total{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] { ReadAll(files, next, total); });
    }
    for (std::thread &worker : workers) {
        worker.join();
    }
    const double read = Seconds(start);
    std::printf("read: %.4f s (%zu files, %lld bytes)\n", read, files.size(), total.load());
    std::printf("md5 kernel: %.2f GB/s (%s)\n", KernelSpeed(),
                std::string(Md5KernelName(ActiveMd5Kernel())).c_str());
    return 0;
}
