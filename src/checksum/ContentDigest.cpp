/*
 * Makes SHA-256 digests with OpenSSL, in one call over bytes in memory or piece by piece through a
 * hasher, and turns digests into hex text and back. Both ways use the same fetched method and pair
 * the hash with the byte count. A digest that could not be finished keeps size -1, which Known()
 * tells apart from that of empty input, whose size is 0.
 */
#include "checksum/ContentDigest.h"

#include "checksum/OpenSslHandle.h"

#include <openssl/evp.h>
#include <stdexcept>

namespace {

// Fetched once: a fetch per file (tens of thousands in a check) costs more than hashing a
// small script. OpenSSL picks the processor's SHA extensions where they exist.
const EVP_MD *Sha256Method()
{
    // Initialised once even when the fetch fails: the null handle stays, and each later call
    // throws without fetching again.
    static const OpenSslHandle<EVP_MD, EVP_MD_free> md{EVP_MD_fetch(nullptr, "SHA256", nullptr)};
    if (!md) {
        throw std::runtime_error("SHA-256 is not available");
    }
    return md.get();
}

} // namespace

struct CContentHasher::Context
{
    OpenSslHandle<EVP_MD_CTX, EVP_MD_CTX_free> md{EVP_MD_CTX_new()};
};

CContentHasher::CContentHasher() : d(std::make_unique<Context>())
{
    if (!d->md || EVP_DigestInit_ex2(d->md.get(), Sha256Method(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 is not available");
    }
}

// Defaulted here, not in the header, because unique_ptr can destroy a Context only where that type
// is complete.
CContentHasher::~CContentHasher() = default;
CContentHasher::CContentHasher(CContentHasher &&) noexcept = default;
CContentHasher &CContentHasher::operator=(CContentHasher &&) noexcept = default;

void CContentHasher::Add(std::span<const char> bytes)
{
    // An empty span may hold a null pointer, and it adds nothing to hash or count.
    if (!bytes.empty()) {
        EVP_DigestUpdate(d->md.get(), bytes.data(), bytes.size());
    }
    m_size += static_cast<std::int64_t>(bytes.size());
}

ContentDigest CContentHasher::Finish()
{
    ContentDigest digest;
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(d->md.get(), digest.sha256.data(), &length) != 1 ||
        length != digest.sha256.size()) {
        return {}; // not made: never equal to a signed one
    }
    digest.size = m_size;
    return digest;
}

ContentDigest ContentDigest::Of(std::span<const char> bytes)
{
    // One context a thread, used again: the small keys and scripts of a check are many.
    thread_local const OpenSslHandle<EVP_MD_CTX, EVP_MD_CTX_free> context{EVP_MD_CTX_new()};
    ContentDigest digest;
    unsigned int length = 0;
    // The init restarts the reused context, so nothing left by an earlier call, even one that
    // failed midway, enters this digest.
    if (!context || EVP_DigestInit_ex2(context.get(), Sha256Method(), nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1 ||
        EVP_DigestFinal_ex(context.get(), digest.sha256.data(), &length) != 1 ||
        length != digest.sha256.size()) {
        return {}; // not made: never equal to a signed one
    }
    digest.size = static_cast<std::int64_t>(bytes.size());
    return digest;
}

QString HexOf(std::span<const std::uint8_t> bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    QString text(static_cast<qsizetype>(bytes.size()) * 2, Qt::Uninitialized);
    qsizetype at = 0;
    for (const std::uint8_t byte : bytes) {
        // High half first: 0xa7 gives 'a' (10), then '7'.
        text[at++] = QLatin1Char(kDigits[byte >> 4]);
        text[at++] = QLatin1Char(kDigits[byte & 0xf]);
    }
    return text;
}

bool BytesOfHex(QStringView hex, std::span<std::uint8_t> out)
{
    if (hex.size() != static_cast<qsizetype>(out.size()) * 2) {
        return false;
    }
    const auto value = [](QChar ch) -> int {
        const char16_t c = ch.unicode();
        if (c >= u'0' && c <= u'9') {
            return c - u'0';
        }
        if (c >= u'a' && c <= u'f') {
            return c - u'a' + 10;
        }
        return -1;
    };
    // "4f" gives 4 * 16 + 15 = 79. A bad digit stops the loop with the earlier bytes already
    // written, so `out` counts only when true is returned.
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int high = value(hex[static_cast<qsizetype>(2 * i)]);
        const int low = value(hex[static_cast<qsizetype>(2 * i + 1)]);
        if (high < 0 || low < 0) {
            return false;
        }
        out[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return true;
}

QString ContentDigest::HexSha256() const
{
    return HexOf(sha256);
}

std::optional<ContentDigest::Sha256> ContentDigest::ParseSha256(QStringView hex)
{
    Sha256 bytes{};
    if (!BytesOfHex(hex, bytes)) {
        return std::nullopt;
    }
    return bytes;
}
