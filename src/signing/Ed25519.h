#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

using Ed25519Signature = std::array<std::uint8_t, 64>;

// A public Ed25519 key: what a trusted-keys file names and a signed record carries.
class CPublicKey
{
public:
    using Bytes = std::array<std::uint8_t, 32>;

    CPublicKey() = default;
    explicit CPublicKey(const Bytes &bytes) : m_bytes(bytes) {}

    const Bytes &Raw() const { return m_bytes; }
    // 64 lower-case hex digits: how files and the table name a key.
    QString Hex() const;
    static std::optional<CPublicKey> FromHex(QStringView hex);
    // Whether `signature` is this key's over `message`.
    bool Verifies(std::span<const std::uint8_t> message, const Ed25519Signature &signature) const;

    bool operator==(const CPublicKey &) const = default;
    auto operator<=>(const CPublicKey &) const = default;

private:
    Bytes m_bytes{};
};

// A private Ed25519 key, held by libcrypto (which wipes it when it goes).
class CSigningKey
{
public:
    CSigningKey();
    ~CSigningKey();
    CSigningKey(CSigningKey &&) noexcept;
    CSigningKey &operator=(CSigningKey &&) noexcept;
    CSigningKey(const CSigningKey &) = delete;
    CSigningKey &operator=(const CSigningKey &) = delete;

    static CSigningKey Generate();
    // The key from PKCS#8 PEM text, encrypted or not; null, with `problem` in words, when the
    // text holds no Ed25519 key or the passphrase does not open it. `encrypted` tells whether
    // it needs one.
    static CSigningKey FromPem(const QByteArray &pem, const QByteArray &passphrase,
                               QString &problem, bool *encrypted = nullptr);
    // PKCS#8 PEM, encrypted with AES-256 under `passphrase` unless it is empty.
    QByteArray ToPem(const QByteArray &passphrase) const;

    bool IsNull() const;
    CPublicKey PublicKey() const;
    Ed25519Signature Sign(std::span<const std::uint8_t> message) const;

private:
    struct Key;
    std::unique_ptr<Key> d;
};
