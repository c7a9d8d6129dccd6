/*
 * Hashes a batch of independent messages by giving each lane of a kernel one message and moving
 * all lanes on by one block at a time. Md5Many checks its arguments and passes the kernel's entry
 * to Schedule, which loops: refill idle lanes, run the kernel once, collect finished digests. Word
 * r of lane l lies at state[r * lanes + l], and the scheduler and the kernels must agree on that.
 * Without a given kernel, a forced one wins over the environment, and that over the widest
 * supported.
 */
#include "checksum/Md5Multi.h"

#include "checksum/Md5MultiKernels.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <stdexcept>

namespace {

using BlockFunction = void (*)(std::uint32_t *state, const std::uint8_t *const *blocks);

constexpr std::size_t kMaxLanes = 16;
// The scalar kernel has lanes too, so the lane scheduler is the same code on every CPU.
constexpr std::size_t kScalarLanes = 4;

// One block per lane with the serial code; its context takes a whole block straight through.
void Md5BlockScalar(std::uint32_t *state, const std::uint8_t *const *blocks)
{
    for (std::size_t l = 0; l < kScalarLanes; ++l) {
        // The zero count makes Md5Update see an empty buffer and hash the block in place. The
        // count it adds is dropped, as the message's length is already in the lane's tail.
        Md5Context context{};
        for (std::size_t r = 0; r < 4; ++r) {
            context.state[r] = state[r * kScalarLanes + l];
        }
        Md5Update(context, blocks[l], 64);
        for (std::size_t r = 0; r < 4; ++r) {
            state[r * kScalarLanes + l] = context.state[r];
        }
    }
}

struct KernelEntry
{
    std::size_t lanes;
    BlockFunction block;
};

KernelEntry Entry(Md5Kernel kernel)
{
    switch (kernel) {
#if SKRIPTABLAGE_MD5_X86
    case Md5Kernel::Avx2:
        return {8, Md5BlockAvx2};
    case Md5Kernel::Avx512:
        return {16, Md5BlockAvx512};
#endif
    default:
        return {kScalarLanes, Md5BlockScalar};
    }
}

// GCC's check also asks the operating system (XGETBV) whether it saves the wider registers.
bool Supported(Md5Kernel kernel)
{
    switch (kernel) {
    case Md5Kernel::Scalar:
        return true;
#if SKRIPTABLAGE_MD5_X86
    case Md5Kernel::Avx2:
        return __builtin_cpu_supports("avx2") != 0;
    case Md5Kernel::Avx512:
        return __builtin_cpu_supports("avx512f") != 0;
#endif
    default:
        return false;
    }
}

std::optional<Md5Kernel> KernelFromEnvironment()
{
    // Read once; a later change of the environment has no effect.
    static const std::optional<Md5Kernel> kernel = []() -> std::optional<Md5Kernel> {
        const char *value = std::getenv("SKRIPTABLAGE_MD5_KERNEL"); // NOLINT(concurrency-mt-unsafe)
        if (value == nullptr) {
            return std::nullopt;
        }
        const std::optional<Md5Kernel> named = ParseMd5KernelName(value);
        if (!named || !Supported(*named)) {
            return std::nullopt;
        }
        return named;
    }();
    return kernel;
}

// -1: no kernel forced.
std::atomic<int> forcedKernel{-1};

// The same words as in Md5Init; Schedule writes them into a lane's column when a message starts.
constexpr std::array<std::uint32_t, 4> kInitialState = {0x67452301U, 0xefcdab89U, 0x98badcfeU,
                                                        0x10325476U};

struct Lane
{
    const std::uint8_t *next = nullptr; // the message's next whole block
    std::size_t wholeBlocks = 0;        // still to come from the message itself
    std::size_t tailBlocks = 0;         // padded blocks of tail still to come
    // tail blocks already hashed, which is also the index of the next one
    std::size_t tailDone = 0;
    std::size_t message = 0;
    bool busy = false;
    // The last bytes of the message, 0x80, zeros and the bit count: one or two blocks.
    std::array<std::uint8_t, 128> tail{};
};

// Splits a message into whole blocks, read in place from the caller's memory, and a padded tail.
// The 0x80 and the count need 9 bytes, so up to 55 leftover bytes fit one block: 119 bytes give
// one whole and one tail block, 120 give one whole and two. An empty message is one tail block.
void StartMessage(Lane &lane, std::size_t index, std::span<const std::uint8_t> message)
{
    const std::size_t length = message.size();
    const std::size_t rest = length % 64;
    lane.message = index;
    lane.busy = true;
    lane.next = message.data();
    lane.wholeBlocks = length / 64;
    lane.tailDone = 0;
    lane.tailBlocks = rest < 56 ? 1 : 2;
    // A reused lane still holds the tail of its last message, whose bytes would spoil the padding.
    lane.tail.fill(0);
    if (rest != 0) {
        std::memcpy(lane.tail.data(), message.data() + length - rest, rest);
    }
    lane.tail.at(rest) = 0x80;
    const std::uint64_t bits = static_cast<std::uint64_t>(length) * 8U;
    // The count ends the last tail block: bytes 56 to 63 with one block, 120 to 127 with two.
    const std::size_t end = 64 * lane.tailBlocks;
    for (std::size_t i = 0; i < 8; ++i) {
        lane.tail.at(end - 8 + i) = static_cast<std::uint8_t>(bits >> (8 * i));
    }
}

// The pointer may lead into lane.tail, so the lane must stay in place until the kernel has run.
const std::uint8_t *NextBlock(const Lane &lane)
{
    return lane.wholeBlocks != 0 ? lane.next : lane.tail.data() + 64 * lane.tailDone;
}

// Returns true when the lane's message is complete.
bool Advance(Lane &lane)
{
    // At least one tail block follows the whole ones, so a message never ends here.
    if (lane.wholeBlocks != 0) {
        --lane.wholeBlocks;
        lane.next += 64;
        return false;
    }
    ++lane.tailDone;
    return lane.tailDone == lane.tailBlocks;
}

void StoreDigest(const std::uint32_t *state, std::size_t lanes, std::size_t lane, Md5Digest &digest)
{
    for (std::size_t r = 0; r < 4; ++r) {
        const std::uint32_t word = state[r * lanes + lane];
        for (std::size_t i = 0; i < 4; ++i) {
            digest.at(4 * r + i) = static_cast<std::uint8_t>(word >> (8 * i));
        }
    }
}

void Schedule(const KernelEntry &kernel, std::span<const std::span<const std::uint8_t>> messages,
              std::span<Md5Digest> digests)
{
    // Longest first: the lanes then run dry at about the same time instead of one long
    // message finishing alone at the end.
    std::vector<std::size_t> order(messages.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Only indices are sorted, so each digest still lands at its message's own position.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
        return messages[x].size() > messages[y].size();
    });

    // Idle lanes hash this block; their state is thrown away when a message starts there.
    static constexpr std::array<std::uint8_t, 64> idleBlock{};
    alignas(64) std::array<std::uint32_t, 4 * kMaxLanes> state{};
    std::array<Lane, kMaxLanes> lanes{};
    std::array<const std::uint8_t *, kMaxLanes> blocks{};
    const std::size_t width = kernel.lanes;
    std::size_t nextMessage = 0;

    for (;;) {
        std::size_t busy = 0;
        for (std::size_t l = 0; l < width; ++l) {
            Lane &lane = lanes.at(l);
            // A lane freed in the last round is refilled before the next block. Five one-block
            // messages on four lanes take two rounds: the second hashes the fifth message in lane
            // 0 while three lanes idle.
            if (!lane.busy && nextMessage < order.size()) {
                const std::size_t index = order[nextMessage++];
                StartMessage(lane, index, messages[index]);
                // The column holds zeros, a finished state or idle results, so it must be set
                // afresh.
                for (std::size_t r = 0; r < 4; ++r) {
                    state.at(r * width + l) = kInitialState.at(r);
                }
            }
            if (lane.busy) {
                ++busy;
                blocks.at(l) = NextBlock(lane);
            } else {
                // The kernel reads 64 bytes for every lane, so an idle one needs a valid pointer
                // too.
                blocks.at(l) = idleBlock.data();
            }
        }
        // An empty batch ends here in the first round, before any kernel runs.
        if (busy == 0) {
            return;
        }
        kernel.block(state.data(), blocks.data());
        for (std::size_t l = 0; l < width; ++l) {
            Lane &lane = lanes.at(l);
            // The busy test comes first because Advance on an idle lane would count tailDone past
            // its blocks. The digest is taken now, as the next kernel run overwrites the column.
            if (lane.busy && Advance(lane)) {
                StoreDigest(state.data(), width, l, digests[lane.message]);
                lane.busy = false;
            }
        }
    }
}

} // namespace

std::vector<Md5Kernel> AvailableMd5Kernels()
{
    std::vector<Md5Kernel> kernels;
    // Ordered by width, as ActiveMd5Kernel takes the last entry; Scalar is always supported, so
    // the list is never empty.
    for (const Md5Kernel kernel : {Md5Kernel::Scalar, Md5Kernel::Avx2, Md5Kernel::Avx512}) {
        if (Supported(kernel)) {
            kernels.push_back(kernel);
        }
    }
    return kernels;
}

Md5Kernel ActiveMd5Kernel()
{
    const int forced = forcedKernel.load(std::memory_order_relaxed);
    if (forced >= 0) {
        return static_cast<Md5Kernel>(forced);
    }
    if (const std::optional<Md5Kernel> named = KernelFromEnvironment()) {
        return *named;
    }
    return AvailableMd5Kernels().back();
}

bool ForceMd5Kernel(std::optional<Md5Kernel> kernel)
{
    if (kernel && !Supported(*kernel)) {
        return false;
    }
    forcedKernel.store(kernel ? static_cast<int>(*kernel) : -1, std::memory_order_relaxed);
    return true;
}

std::string_view Md5KernelName(Md5Kernel kernel)
{
    switch (kernel) {
    case Md5Kernel::Avx2:
        return "avx2";
    case Md5Kernel::Avx512:
        return "avx512";
    default:
        return "scalar";
    }
}

// Compares with Md5KernelName, so both directions agree. The match is exact: "AVX2" gives nullopt.
std::optional<Md5Kernel> ParseMd5KernelName(std::string_view name)
{
    for (const Md5Kernel kernel : {Md5Kernel::Scalar, Md5Kernel::Avx2, Md5Kernel::Avx512}) {
        if (name == Md5KernelName(kernel)) {
            return kernel;
        }
    }
    return std::nullopt;
}

std::size_t Md5KernelLanes(Md5Kernel kernel)
{
    return Entry(kernel).lanes;
}

void Md5Many(std::span<const std::span<const std::uint8_t>> messages, std::span<Md5Digest> digests)
{
    Md5Many(ActiveMd5Kernel(), messages, digests);
}

void Md5Many(Md5Kernel kernel, std::span<const std::span<const std::uint8_t>> messages,
             std::span<Md5Digest> digests)
{
    // Schedule indexes digests without a bounds check; entries beyond the messages are left as
    // they are.
    if (digests.size() < messages.size()) {
        throw std::invalid_argument("Md5Many: fewer digests than messages");
    }
    if (!Supported(kernel)) {
        throw std::invalid_argument("Md5Many: kernel not available on this CPU");
    }
    Schedule(Entry(kernel), messages, digests);
}
