/*
 * Checks Md5Many, which hashes a batch of messages with one kernel, against the RFC 1321 cases,
 * OpenSSL and the other kernels. MessagePool hands out spans into one random buffer, Hash runs a
 * kernel over them, and the digests are compared as hex text, index by index. The parameterised
 * tests run for each kernel and skip those the CPU lacks. The remaining tests cover how a kernel
 * is chosen: by force, by name or by environment variable. A forced kernel outlasts the call that
 * set it, so the test that forces one lifts it at the end.
 */
#include "checksum/Md5Multi.h"

#include "Md5Rfc1321.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <openssl/md5.h>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <vector>

// Failure messages name the kernel instead of dumping its bytes.
static void PrintTo(Md5Kernel kernel, std::ostream *out)
{
    *out << Md5KernelName(kernel);
}

namespace {

using Message = std::span<const std::uint8_t>;

std::string Hex(const Md5Digest &digest)
{
    // Room for 32 hex digits and a terminator. The returned string owns its characters, so nothing
    // refers to this buffer afterwards.
    std::array<char, 33> text{};
    return Md5ToHex(digest, text.data());
}

std::string OpenSslHex(Message message)
{
    Md5Digest digest{};
    MD5(message.data(), message.size(), digest.data());
    return Hex(digest);
}

// Ask this before naming a kernel: Md5Many throws for one that is not in the list.
bool Available(Md5Kernel kernel)
{
    const std::vector<Md5Kernel> kernels = AvailableMd5Kernels();
    return std::find(kernels.begin(), kernels.end(), kernel) != kernels.end();
}

// Messages are slices of one random pool at random offsets, so blocks come unaligned.
class MessagePool
{
public:
    // 400 KiB leaves the longest slice, 300 KiB, more than 100,000 possible offsets.
    explicit MessagePool(std::uint32_t seed) : rng(seed), pool(400U * 1024U)
    {
        for (auto &b : pool) {
            b = static_cast<std::uint8_t>(rng());
        }
    }

    // The length must not exceed the pool, or the unsigned subtraction wraps. The + 1 lets a slice
    // end exactly at the pool's end and keeps the divisor above zero for a slice of the whole
    // pool. The span points into the pool, so the MessagePool must outlive it.
    Message Slice(std::size_t length)
    {
        const std::size_t offset = rng() % (pool.size() - length + 1);
        return Message(pool).subspan(offset, length);
    }

    // Gives 0 to bound - 1; a bound of zero would divide by zero.
    std::size_t Below(std::size_t bound) { return rng() % bound; }

    // The lengths around the block and padding boundaries, then random ones up to 300 KiB,
    // in random order.
    std::vector<Message> MixedSet(std::size_t randomCount)
    {
        std::vector<Message> messages;
        // MD5 appends one byte and an 8-byte length, then fills up to a multiple of 64. So 55
        // bytes still fit one block (55 + 1 + 8 = 64) while 56 need a second; 119 and 120 are the
        // same edge one block later.
        for (const std::size_t length : {0, 1, 55, 56, 63, 64, 65, 119, 120, 127, 128}) {
            messages.push_back(Slice(length));
        }
        messages.push_back(Slice(300U * 1024U));
        messages.push_back(Slice(200U * 1024U + 57U));
        for (std::size_t i = 0; i < randomCount; ++i) {
            // Mostly small, as script files are, some large.
            const std::size_t bound = i % 4 == 0 ? 300U * 1024U : 4096U;
            // Below leaves out its bound, so the + 1 makes 4096 bytes and 300 KiB themselves
            // possible.
            messages.push_back(Slice(Below(bound + 1)));
        }
        std::shuffle(messages.begin(), messages.end(), rng);
        return messages;
    }

private:
    std::mt19937 rng; // NOLINT(cert-msc32-c,cert-msc51-cpp): fixed seeds keep failures reproducible
    std::vector<std::uint8_t> pool;
};

// Gives one digest per message, in message order. The vector gets its full size first because
// Md5Many writes into existing places and refuses too few.
std::vector<Md5Digest> Hash(Md5Kernel kernel, const std::vector<Message> &messages)
{
    std::vector<Md5Digest> digests(messages.size());
    Md5Many(kernel, messages, digests);
    return digests;
}

class Md5MultiTest : public ::testing::TestWithParam<Md5Kernel>
{
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so a kernel the CPU lacks is reported
        // as skipped instead of failing on the exception.
        if (!Available(GetParam())) {
            GTEST_SKIP() << "this CPU has no " << Md5KernelName(GetParam());
        }
    }

    // The whole batch goes through one call and is compared by index, so a correct digest in
    // another message's place fails too.
    void ExpectOpenSslDigests(const std::vector<Message> &messages)
    {
        const std::vector<Md5Digest> digests = Hash(GetParam(), messages);
        for (std::size_t i = 0; i < messages.size(); ++i) {
            EXPECT_EQ(Hex(digests[i]), OpenSslHex(messages[i]))
                << "message " << i << ", length " << messages[i].size();
        }
    }
};

TEST_P(Md5MultiTest, MatchesRfc1321TestSuiteInOneCall)
{
    const auto &cases = kMd5Rfc1321Cases;
    std::vector<Message> messages;
    for (const Md5Rfc1321Case &c : cases) {
        messages.emplace_back(reinterpret_cast<const std::uint8_t *>(c.message),
                              std::strlen(c.message));
    }
    const std::vector<Md5Digest> digests = Hash(GetParam(), messages);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(Hex(digests[i]), cases.at(i).digest) << '"' << cases.at(i).message << '"';
    }
}

TEST_P(Md5MultiTest, MatchesOpenSslOnMixedLengthsInOneCall)
{
    MessagePool pool(20240612U);
    ExpectOpenSslDigests(pool.MixedSet(40));
}

// Fewer messages than lanes, exactly as many, one more, and several refills of every lane.
TEST_P(Md5MultiTest, MatchesOpenSslForEveryBatchSizeAroundTheLaneCount)
{
    // For a kernel with a single lane, lanes - 1 is an empty batch, which has to pass as well.
    const std::size_t lanes = Md5KernelLanes(GetParam());
    MessagePool pool(97U);
    for (const std::size_t count :
         {std::size_t{1}, std::size_t{2}, lanes - 1, lanes, lanes + 1, 2 * lanes + 3, 5 * lanes}) {
        SCOPED_TRACE(count);
        std::vector<Message> messages;
        for (std::size_t i = 0; i < count; ++i) {
            // 0 to 699 bytes make one to twelve blocks, so the messages of a batch end at
            // different times.
            messages.push_back(pool.Slice(pool.Below(700)));
        }
        ExpectOpenSslDigests(messages);
    }
}

TEST_P(Md5MultiTest, EqualLengthsAndEmptyMessagesKeepTheirPlaces)
{
    // Equal lengths tie in the longest-first order; each digest must still land at its index.
    MessagePool pool(5U);
    std::vector<Message> messages;
    for (std::size_t i = 0; i < 3 * Md5KernelLanes(GetParam()); ++i) {
        // Every third message is empty, the others take three blocks each (130 + 9 bytes, filled
        // up to 192). Their random offsets give them different contents, so swapped digests are
        // noticed.
        messages.push_back(pool.Slice(i % 3 == 0 ? 0 : 130));
    }
    ExpectOpenSslDigests(messages);
}

TEST_P(Md5MultiTest, LeavesSurplusDigestsAloneAndRefusesTooFew)
{
    MessagePool pool(11U);
    const std::vector<Message> messages = {pool.Slice(10), pool.Slice(100)};
    Md5Digest marker{};
    // Three places for two messages: the third must still hold this pattern after the call.
    marker.fill(0x5a);
    std::vector<Md5Digest> digests(3, marker);
    Md5Many(GetParam(), messages, digests);
    EXPECT_EQ(Hex(digests[1]), OpenSslHex(messages[1]));
    EXPECT_EQ(digests[2], marker);

    Md5Many(GetParam(), {}, std::span<Md5Digest>());
    // One place for two messages throws, whereas no messages with no places, just above, is a
    // valid call.
    EXPECT_THROW(Md5Many(GetParam(), messages, std::span(digests).first(1)), std::invalid_argument);
}

// All three kernels are listed, available or not, so that a missing one appears as skipped. The
// names become part of the test names, where GoogleTest wants only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Kernels, Md5MultiTest,
                         ::testing::Values(Md5Kernel::Scalar, Md5Kernel::Avx2, Md5Kernel::Avx512),
                         [](const ::testing::TestParamInfo<Md5Kernel> &param) {
                             return std::string(Md5KernelName(param.param));
                         });

TEST(Md5MultiKernels, AllAvailableKernelsGiveIdenticalDigests)
{
    MessagePool pool(424242U);
    const std::vector<Message> messages = pool.MixedSet(60);
    const std::vector<Md5Kernel> kernels = AvailableMd5Kernels();
    ASSERT_FALSE(kernels.empty());
    // The scalar kernel has to be there on every machine, since its digests are the reference
    // below.
    EXPECT_EQ(kernels.front(), Md5Kernel::Scalar);
    const std::vector<Md5Digest> reference = Hash(Md5Kernel::Scalar, messages);
    for (const Md5Kernel kernel : kernels) {
        EXPECT_EQ(Hash(kernel, messages), reference) << Md5KernelName(kernel);
    }
}

TEST(Md5MultiKernels, ForcingChoosesTheKernelOfMd5Many)
{
    for (const Md5Kernel kernel : AvailableMd5Kernels()) {
        ASSERT_TRUE(ForceMd5Kernel(kernel));
        EXPECT_EQ(ActiveMd5Kernel(), kernel);
        // A single empty message is enough here; its MD5 is the well-known constant below.
        const std::array<Message, 1> messages = {Message()};
        std::array<Md5Digest, 1> digests{};
        Md5Many(messages, digests);
        EXPECT_EQ(Hex(digests[0]), "d41d8cd98f00b204e9800998ecf8427e");
    }
    for (const Md5Kernel kernel : {Md5Kernel::Avx2, Md5Kernel::Avx512}) {
        if (!Available(kernel)) {
            // A refused kernel must leave the earlier choice in force, and naming it throws even
            // for an empty batch.
            const Md5Kernel before = ActiveMd5Kernel();
            EXPECT_FALSE(ForceMd5Kernel(kernel));
            EXPECT_EQ(ActiveMd5Kernel(), before);
            EXPECT_THROW(Md5Many(kernel, {}, {}), std::invalid_argument);
        }
    }
    // Lifts the forcing, so that later tests in this process do not inherit the last kernel of the
    // loop.
    EXPECT_TRUE(ForceMd5Kernel(std::nullopt));
}

TEST(Md5MultiKernels, NamesRoundTrip)
{
    for (const Md5Kernel kernel : {Md5Kernel::Scalar, Md5Kernel::Avx2, Md5Kernel::Avx512}) {
        EXPECT_EQ(ParseMd5KernelName(Md5KernelName(kernel)), kernel);
    }
    // Names must match exactly: an empty, upper-case or shortened one gives no kernel rather than
    // the nearest.
    EXPECT_EQ(ParseMd5KernelName(""), std::nullopt);
    EXPECT_EQ(ParseMd5KernelName("AVX2"), std::nullopt);
    EXPECT_EQ(ParseMd5KernelName("avx"), std::nullopt);
}

// The variable is read once per process, so each case runs in a fresh one: the threadsafe
// death-test style starts the test binary anew rather than forking this process.
TEST(Md5MultiKernels, EnvironmentVariableChoosesTheKernel)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Relies on the list running from the scalar kernel to the widest.
    const Md5Kernel widest = AvailableMd5Kernels().back();
    struct Case
    {
        const char *value; // nullptr: not set
        Md5Kernel expected;
    };
    // An unknown name such as sse must act like an unset variable and not fail.
    std::vector<Case> cases = {{nullptr, widest}, {"scalar", Md5Kernel::Scalar}, {"sse", widest}};
    if (Available(Md5Kernel::Avx2)) {
        cases.push_back({"avx2", Md5Kernel::Avx2});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
        // The new process runs this test again from its start up to this statement. Nothing before
        // it may ask for the active kernel, or the variable would be read before it is set here.
        // The parent sees only the exit code, and its own environment stays unchanged.
        EXPECT_EXIT(
            {
                if (c.value != nullptr) {
                    setenv("SKRIPTABLAGE_MD5_KERNEL", c.value, 1);
                } else {
                    unsetenv("SKRIPTABLAGE_MD5_KERNEL");
                }
                std::exit(ActiveMd5Kernel() == c.expected ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

} // namespace
