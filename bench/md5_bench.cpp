#include "checksum/Md5.h"

#include <algorithm>
#include <array>
#include <benchmark/benchmark.h>
#include <cstdint>
#include <iomanip>
#include <iostream>
#include <map>
#include <openssl/md5.h>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kBufferSize = 1U << 20;
constexpr int kRounds = 7;

const std::vector<std::uint8_t> &Buffer()
{
    static const std::vector<std::uint8_t> buffer = [] {
        std::vector<std::uint8_t> bytes(kBufferSize);
        std::uint32_t x = 0x12345678U;
        for (auto &b : bytes) {
            x = x * 1664525U + 1013904223U;
            b = static_cast<std::uint8_t>(x >> 24);
        }
        return bytes;
    }();
    return buffer;
}

void BmOurs(benchmark::State &state)
{
    const auto &buffer = Buffer();
    Md5Digest digest{};
    for (auto _ : state) {
        Md5Context context{};
        Md5Init(context);
        Md5Update(context, buffer.data(), static_cast<std::uint32_t>(buffer.size()));
        Md5Final(context, digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.size()));
}

void BmOpenSsl(benchmark::State &state)
{
    const auto &buffer = Buffer();
    std::array<unsigned char, MD5_DIGEST_LENGTH> digest{};
    for (auto _ : state) {
        MD5(buffer.data(), buffer.size(), digest.data());
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.size()));
}

// Prints as usual and keeps every run's throughput per benchmark.
class CollectingReporter : public benchmark::ConsoleReporter
{
public:
    // Plain table: the caller reads the output, often not from a terminal.
    CollectingReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto &run : runs) {
            const auto it = run.counters.find("bytes_per_second");
            if (run.run_type == Run::RT_Iteration && !run.error_occurred &&
                it != run.counters.end()) {
                throughput[run.run_name.function_name].push_back(it->second.value);
            }
        }
    }

    std::map<std::string, std::vector<double>> throughput;
};

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 != 0 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    struct Side
    {
        const char *name;
        void (*function)(benchmark::State &);
    };
    const std::array<Side, 2> sides = {{{"md5/ours", BmOurs}, {"md5/openssl", BmOpenSsl}}};
    // Rounds interleave both and swap which goes first, so neither a noisy moment nor warm-up
    // lands on one side only.
    for (int round = 0; round < kRounds; ++round) {
        for (std::size_t slot = 0; slot < sides.size(); ++slot) {
            const Side &side = sides.at((slot + static_cast<std::size_t>(round)) % sides.size());
            benchmark::RegisterBenchmark(side.name, side.function)->Arg(round)->MinTime(0.3);
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto ours = reporter.throughput.find("md5/ours");
    const auto openssl = reporter.throughput.find("md5/openssl");
    if (ours == reporter.throughput.end() || openssl == reporter.throughput.end()) {
        std::cout << "md5 ratio (ours / openssl throughput): not measured\n";
        return 0;
    }
    const double oursMedian = Median(ours->second);
    const double opensslMedian = Median(openssl->second);
    constexpr double mib = 1 << 20;
    std::cout << std::fixed << std::setprecision(1) << "md5 median throughput: ours "
              << oursMedian / mib << " MiB/s, openssl " << opensslMedian / mib << " MiB/s\n"
              << std::setprecision(2)
              << "md5 ratio (ours / openssl throughput): " << oursMedian / opensslMedian << '\n';
    return 0;
}
