/*
 * Makes, loads, stores and uses Ed25519 keys through libcrypto's EVP and PEM calls. A signing key
 * comes from Generate() or FromPem(), goes out through ToPem() and signs whole messages with
 * Sign(); the key that PublicKey() derives from it checks those signatures with Verifies().
 * OpenSSL objects are kept in owning handles, so early returns free them. Failure shows
 * differently by method: Generate() and Sign() throw, loading and storing give a null key or empty
 * text, and Verifies() answers false.
 */
#include "signing/Ed25519.h"

#include "checksum/ContentDigest.h"
#include "checksum/OpenSslHandle.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <stdexcept>

namespace {

using ContextPointer = OpenSslHandle<EVP_MD_CTX, EVP_MD_CTX_free>;
using BioPointer = OpenSslHandle<BIO, BIO_free>;

// The passphrase callback's view of the caller's passphrase.
struct Passphrase
{
    // Borrowed, not copied: the caller's array must outlive the PEM read that uses it.
    const QByteArray *bytes;
    bool asked = false;
};

// Called by OpenSSL during the PEM read when the key is encrypted. It returns the passphrase's
// length, or -1 to give up; the bytes need no terminating zero because the length goes with them.
int GivePassphrase(char *buffer, int size, int /*writing*/, void *data)
{
    auto *passphrase = static_cast<Passphrase *>(data);
    passphrase->asked = true;
    const qsizetype n = passphrase->bytes->size();
    // A passphrase longer than OpenSSL's buffer is refused rather than cut, since a shortened one
    // would be a different passphrase.
    if (n > size) {
        return -1;
    }
    std::copy_n(passphrase->bytes->constData(), n, buffer);
    return static_cast<int>(n);
}

} // namespace

using KeyPointer = OpenSslHandle<EVP_PKEY, EVP_PKEY_free>;

QString CPublicKey::Hex() const
{
    return HexOf(m_bytes);
}

// Only the text form is checked here, not whether the 32 bytes make a usable key.
std::optional<CPublicKey> CPublicKey::FromHex(QStringView hex)
{
    Bytes bytes{};
    if (!BytesOfHex(hex, bytes)) {
        return std::nullopt;
    }
    return CPublicKey(bytes);
}

bool CPublicKey::Verifies(std::span<const std::uint8_t> message,
                          const Ed25519Signature &signature) const
{
    const KeyPointer key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, m_bytes.data(), m_bytes.size()));
    // Ed25519 does its own hashing, so the digest argument of the Init call stays null, and the
    // message must be given whole in one call.
    const ContextPointer context(EVP_MD_CTX_new());
    if (!key || !context ||
        EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        return false;
    }
    // EVP_DigestVerify gives 1 for a match, 0 for a mismatch and may give a negative value for
    // other errors. Comparing with 1 keeps an error from counting as true.
    return EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(),
                            message.size()) == 1;
}

struct CSigningKey::Key
{
    KeyPointer key;
};

// These are defaulted here and not in the header because unique_ptr needs the complete Key type to
// destroy it.
CSigningKey::CSigningKey() = default;
CSigningKey::~CSigningKey() = default;
CSigningKey::CSigningKey(CSigningKey &&) noexcept = default;
CSigningKey &CSigningKey::operator=(CSigningKey &&) noexcept = default;

bool CSigningKey::IsNull() const
{
    // Null in two ways: no Key at all (default-made or moved from), or a Key whose handle is
    // empty.
    return !d || !d->key;
}

CSigningKey CSigningKey::Generate()
{
    EVP_PKEY *raw = nullptr;
    const OpenSslHandle<EVP_PKEY_CTX, EVP_PKEY_CTX_free> context(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 ||
        EVP_PKEY_keygen(context.get(), &raw) != 1) {
        throw std::runtime_error("Ed25519 key generation failed");
    }
    CSigningKey made;
    made.d = std::make_unique<Key>();
    // The handle takes ownership of the raw pointer, which nothing else frees.
    made.d->key.reset(raw);
    return made;
}

CSigningKey CSigningKey::FromPem(const QByteArray &pem, const QByteArray &passphrase,
                                 QString &problem, bool *encrypted)
{
    problem.clear();
    const bool isEncrypted = pem.contains("BEGIN ENCRYPTED PRIVATE KEY");
    if (encrypted != nullptr) {
        *encrypted = isEncrypted;
    }
    const BioPointer bio(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
    Passphrase given{&passphrase};
    // The callback is passed even for an empty passphrase; without one, OpenSSL's default would
    // ask on the terminal and could block the program.
    KeyPointer key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, &GivePassphrase, &given)
                       : nullptr);
    if (!key) {
        problem = isEncrypted ? (passphrase.isEmpty()
                                     ? QStringLiteral("Der Schlüssel ist mit einer Passphrase "
                                                      "geschützt; es wurde keine angegeben.")
                                     : QStringLiteral("Die Passphrase öffnet den Schlüssel nicht."))
                              : QStringLiteral("Die Datei enthält keinen privaten Schlüssel im "
                                               "PEM-Format (PKCS#8).");
        return {};
    }
    // The PEM reader accepts other key types too, such as RSA, so the type is checked before the
    // key is taken.
    if (EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
        problem = QStringLiteral("Der Schlüssel ist kein Ed25519-Schlüssel.");
        return {};
    }
    CSigningKey loaded;
    loaded.d = std::make_unique<Key>();
    loaded.d->key = std::move(key);
    return loaded;
}

QByteArray CSigningKey::ToPem(const QByteArray &passphrase) const
{
    if (IsNull()) {
        return {};
    }
    const BioPointer bio(BIO_new(BIO_s_mem()));
    // A null cipher makes OpenSSL write the PKCS#8 text unencrypted, so an empty passphrase means
    // no protection by the text itself.
    const EVP_CIPHER *cipher = passphrase.isEmpty() ? nullptr : EVP_aes_256_cbc();
    if (!bio ||
        PEM_write_bio_PKCS8PrivateKey(
            bio.get(), d->key.get(), cipher, cipher != nullptr ? passphrase.constData() : nullptr,
            cipher != nullptr ? static_cast<int>(passphrase.size()) : 0, nullptr, nullptr) != 1) {
        return {};
    }
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // The memory belongs to the BIO; the QByteArray copies it before the BIO is freed on return.
    return {data, static_cast<qsizetype>(size)};
}

// Does not throw: a null key or a failed export gives a default CPublicKey, so a caller that must
// tell the difference asks IsNull() first.
CPublicKey CSigningKey::PublicKey() const
{
    CPublicKey::Bytes bytes{};
    std::size_t length = bytes.size();
    if (IsNull() || EVP_PKEY_get_raw_public_key(d->key.get(), bytes.data(), &length) != 1 ||
        length != bytes.size()) {
        return {};
    }
    return CPublicKey(bytes);
}

Ed25519Signature CSigningKey::Sign(std::span<const std::uint8_t> message) const
{
    Ed25519Signature signature{};
    std::size_t length = signature.size();
    const ContextPointer context(EVP_MD_CTX_new());
    // `length` goes in as the room available and comes out as the bytes written; anything but the
    // full 64 counts as failure.
    if (IsNull() || !context ||
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, d->key.get()) != 1 ||
        EVP_DigestSign(context.get(), signature.data(), &length, message.data(), message.size()) !=
            1 ||
        length != signature.size()) {
        throw std::runtime_error("Ed25519 signing failed");
    }
    return signature;
}
