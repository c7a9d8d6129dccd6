#pragma once

#include "checksum/Md5.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

// MD5 of many independent messages at once, one message per SIMD lane.
//
// One MD5 stream is a serial chain of dependent steps, so a single file cannot use the vector
// units; several files can, each lane of a vector register carrying one message. The speed-up
// comes only with at least as many messages as the kernel has lanes (8 for AVX2, 16 for
// AVX-512), and the digests are byte for byte those of Md5Init/Md5Update/Md5Final.
//
// How to feed it: collect a batch of files (say a few hundred, or a few MiB in total), read
// each one whole into memory, and hand the batch to Md5Many in one call; the batch's size only
// bounds memory, a new batch can start while the next files are read. Mixed lengths are fine:
// a lane that finishes its message takes the next one on the next block, and the longest
// messages go first so the lanes run out together. A file too large to hold in memory is
// better hashed alone with Md5Update; one message gains nothing from the lanes anyway.

enum class Md5Kernel
{
    Scalar, // the serial code of Md5.h, lane by lane
    Avx2,   // 8 lanes
    Avx512, // 16 lanes (AVX-512F)
};

// The kernels this CPU and operating system can run, Scalar first, widest last.
std::vector<Md5Kernel> AvailableMd5Kernels();

// The kernel Md5Many uses: a forced one, else the one named by the environment variable
// SKRIPTABLAGE_MD5_KERNEL (scalar, avx2 or avx512; read once, ignored when unknown or not
// available here), else the widest available.
Md5Kernel ActiveMd5Kernel();

// Forces a kernel for the whole process (tests, benchmarks); nullopt goes back to the
// automatic choice. Returns false and changes nothing when the kernel is not available.
// Not meant to be called while another thread hashes.
bool ForceMd5Kernel(std::optional<Md5Kernel> kernel);

// "scalar", "avx2", "avx512"; the names the environment variable takes.
std::string_view Md5KernelName(Md5Kernel kernel);
std::optional<Md5Kernel> ParseMd5KernelName(std::string_view name);

// Messages a kernel hashes side by side.
std::size_t Md5KernelLanes(Md5Kernel kernel);

// Writes the MD5 of messages[i] to digests[i] for every i, with the active kernel; throws
// std::invalid_argument when digests is shorter than messages. Keeps no state between calls,
// so threads may each hash their own batches.
void Md5Many(std::span<const std::span<const std::uint8_t>> messages, std::span<Md5Digest> digests);

// The same with a given kernel, which must be available.
void Md5Many(Md5Kernel kernel, std::span<const std::span<const std::uint8_t>> messages,
             std::span<Md5Digest> digests);
