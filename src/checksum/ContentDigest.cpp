#include "checksum/ContentDigest.h"

#include "checksum/OpenSslHandle.h"

#include <openssl/evp.h>
#include <stdexcept>

struct CContentHasher::Context
{
    OpenSslHandle<EVP_MD_CTX, EVP_MD_CTX_free> md{EVP_MD_CTX_new()};
};

CContentHasher::CContentHasher() : d(std::make_unique<Context>())
{
    // OpenSSL picks the processor's SHA extensions where they exist.
    if (!d->md || EVP_DigestInit_ex(d->md.get(), EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 is not available");
    }
}

CContentHasher::~CContentHasher() = default;
CContentHasher::CContentHasher(CContentHasher &&) noexcept = default;
CContentHasher &CContentHasher::operator=(CContentHasher &&) noexcept = default;

void CContentHasher::Add(std::span<const char> bytes)
{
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
    CContentHasher hasher;
    hasher.Add(bytes);
    return hasher.Finish();
}

QString HexOf(std::span<const std::uint8_t> bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    QString text(static_cast<qsizetype>(bytes.size()) * 2, Qt::Uninitialized);
    qsizetype at = 0;
    for (const std::uint8_t byte : bytes) {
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
