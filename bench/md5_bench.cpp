#include "checksum/Md5.h"
#include "checksum/Md5Multi.h"
#include "checksum/OpenSslHandle.h"

#include <algorithm>
#include <array>
#include <benchmark/benchmark.h>
#include <cstdint>
#include <iomanip>
#include <iostream>
#include <map>
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <random>
#include <span>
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

// 256 messages of 4 to 64 KiB, as a batch of script files read into memory would be; slices
// of the buffer at random offsets.
const std::vector<std::span<const std::uint8_t>> &Batch()
{
    static const std::vector<std::span<const std::uint8_t>> batch = [] {
        std::mt19937 rng(256U); // NOLINT(cert-msc32-c,cert-msc51-cpp): same batch every run
        std::vector<std::span<const std::uint8_t>> messages;
        const std::span<const std::uint8_t> buffer(Buffer());
        for (int i = 0; i < 256; ++i) {
            const std::size_t length = 4096U + rng() % (60U * 1024U + 1U);
            messages.push_back(buffer.subspan(rng() % (buffer.size() - length + 1), length));
        }
        return messages;
    }();
    return batch;
}

template<Md5Kernel Kernel>
void BmMany(benchmark::State &state)
{
    const auto &batch = Batch();
    std::size_t bytes = 0;
    for (const auto &message : batch) {
        bytes += message.size();
    }
    std::vector<Md5Digest> digests(batch.size());
    for (auto _ : state) {
        Md5Many(Kernel, batch, digests);
        benchmark::DoNotOptimize(digests.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// The strong digests a signed record could name beside the MD5, through libcrypto's EVP as
// the check calls SHA-256. BLAKE3 is not among them: Debian 12 has no C library of it.
struct StrongDigest
{
    const char *name; // libcrypto's name of it
    const char *label;
};
constexpr std::array<StrongDigest, 4> kStrongDigests = {{{"SHA256", "sha256"},
                                                         {"SHA512", "sha512"},
                                                         {"BLAKE2S-256", "blake2s256"},
                                                         {"BLAKE2B-512", "blake2b512"}}};

using MdHandle = OpenSslHandle<EVP_MD, EVP_MD_free>;
using MdContextHandle = OpenSslHandle<EVP_MD_CTX, EVP_MD_CTX_free>;

// Fetched once: a digest named anew on every init would time libcrypto's lookup as well.
MdHandle FetchDigest(std::size_t which)
{
    return MdHandle(EVP_MD_fetch(nullptr, kStrongDigests.at(which).name, nullptr));
}

// Each message on its own, one context reused: a file's bytes as one read gives them.
void DigestMessages(benchmark::State &state, std::size_t which,
                    std::span<const std::span<const std::uint8_t>> messages)
{
    const MdHandle md = FetchDigest(which);
    const MdContextHandle context(EVP_MD_CTX_new());
    if (!md || !context) {
        state.SkipWithError("digest not available in libcrypto");
        return;
    }
    std::size_t bytes = 0;
    for (const auto &message : messages) {
        bytes += message.size();
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    for (auto _ : state) {
        for (const auto &message : messages) {
            EVP_DigestInit_ex2(context.get(), md.get(), nullptr);
            EVP_DigestUpdate(context.get(), message.data(), message.size());
            EVP_DigestFinal_ex(context.get(), digest.data(), &length);
            benchmark::DoNotOptimize(digest);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// The 1 MiB buffer in one go, as md5/openssl hashes it.
template<std::size_t Which>
void BmStrong(benchmark::State &state)
{
    const std::span<const std::uint8_t> whole(Buffer());
    DigestMessages(state, Which, {&whole, 1});
}

// The batch of md5many, message after message: what a check adds per file.
template<std::size_t Which>
void BmStrongMany(benchmark::State &state)
{
    DigestMessages(state, Which, Batch());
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
    std::vector<Side> sides = {{"md5/ours", BmOurs}, {"md5/openssl", BmOpenSsl}};
    // Multi-buffer: many messages at once, each kernel this CPU has.
    const std::array<Side, 3> many = {{{"md5many/scalar", BmMany<Md5Kernel::Scalar>},
                                       {"md5many/avx2", BmMany<Md5Kernel::Avx2>},
                                       {"md5many/avx512", BmMany<Md5Kernel::Avx512>}}};
    for (const Md5Kernel kernel : AvailableMd5Kernels()) {
        sides.push_back(many.at(static_cast<std::size_t>(kernel)));
    }
    // The strong digests on the same buffer and the same batch.
    const std::array<Side, 2 * kStrongDigests.size()> strong = {{
        {"sha256/openssl", BmStrong<0>},
        {"sha512/openssl", BmStrong<1>},
        {"blake2s256/openssl", BmStrong<2>},
        {"blake2b512/openssl", BmStrong<3>},
        {"sha256many/openssl", BmStrongMany<0>},
        {"sha512many/openssl", BmStrongMany<1>},
        {"blake2s256many/openssl", BmStrongMany<2>},
        {"blake2b512many/openssl", BmStrongMany<3>},
    }};
    sides.insert(sides.end(), strong.begin(), strong.end());
    // Rounds interleave all sides and rotate which goes first, so neither a noisy moment nor
    // warm-up lands on one side only.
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

    constexpr double mib = 1 << 20;
    std::cout << "md5 multi-buffer kernel chosen here: " << Md5KernelName(ActiveMd5Kernel())
              << '\n';
    for (const Md5Kernel kernel : AvailableMd5Kernels()) {
        const auto it = reporter.throughput.find("md5many/" + std::string(Md5KernelName(kernel)));
        if (it != reporter.throughput.end()) {
            std::cout << std::fixed << std::setprecision(1)
                      << "md5 multi-buffer median throughput, " << Md5KernelName(kernel) << ": "
                      << Median(it->second) / mib << " MiB/s\n";
        }
    }

    // Each strong digest against MD5 as the check makes it: ours on the buffer, the chosen
    // multi-buffer kernel on the batch.
    const auto medianOf = [&reporter](const std::string &name) {
        const auto it = reporter.throughput.find(name);
        return it == reporter.throughput.end() || it->second.empty() ? 0.0 : Median(it->second);
    };
    const double md5Buffer = medianOf("md5/ours");
    const std::string chosen(Md5KernelName(ActiveMd5Kernel()));
    const double md5Batch = medianOf("md5many/" + chosen);
    for (const StrongDigest &digest : kStrongDigests) {
        const double buffer = medianOf(std::string(digest.label) + "/openssl");
        const double batch = medianOf(std::string(digest.label) + "many/openssl");
        if (buffer <= 0 || batch <= 0 || md5Buffer <= 0 || md5Batch <= 0) {
            std::cout << digest.label << " ratio (" << digest.label
                      << " / md5 throughput): not measured\n";
            continue;
        }
        std::cout << std::fixed << std::setprecision(1) << digest.label
                  << " median throughput: buffer " << buffer / mib << " MiB/s, batch "
                  << batch / mib << " MiB/s\n"
                  << std::setprecision(2) << digest.label << " ratio (" << digest.label
                  << " / md5 throughput): buffer " << buffer / md5Buffer << " (md5/ours), batch "
                  << batch / md5Batch << " (md5many/" << chosen << ")\n";
    }

    const auto ours = reporter.throughput.find("md5/ours");
    const auto openssl = reporter.throughput.find("md5/openssl");
    if (ours == reporter.throughput.end() || openssl == reporter.throughput.end()) {
        std::cout << "md5 ratio (ours / openssl throughput): not measured\n";
        return 0;
    }
    const double oursMedian = Median(ours->second);
    const double opensslMedian = Median(openssl->second);
    std::cout << std::fixed << std::setprecision(1) << "md5 median throughput: ours "
              << oursMedian / mib << " MiB/s, openssl " << opensslMedian / mib << " MiB/s\n"
              << std::setprecision(2)
              << "md5 ratio (ours / openssl throughput): " << oursMedian / opensslMedian << '\n';
    return 0;
}
