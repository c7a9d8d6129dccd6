#pragma once

#include "signing/Ed25519.h"

#include <QString>

#include <vector>

// The public keys whose signatures this machine trusts, from a file only root may change
// (setting "TrustedKeys"). A line is "<64 hex digits> <name>" for a trusted key or
// "revoked <64 hex digits> [<name>]" for one that no longer is; '#' begins a comment.
class CTrustedKeys
{
public:
    struct Key
    {
        CPublicKey key;
        QString name;
    };

    enum class Load
    {
        Ok,
        Missing, // no file: nothing is trusted
        Refused, // a file that may not be trusted or does not read: `problem` says why
    };
    static Load FromFile(const QString &path, CTrustedKeys &keys, QString &problem);
    // The keys of `text`; false with the line that does not read in `problem`.
    static bool Parse(const QByteArray &text, CTrustedKeys &keys, QString &problem);

    bool Empty() const { return m_trusted.empty(); }
    // The trusted key, or null (unknown or revoked).
    const Key *Find(const CPublicKey &key) const;
    bool IsRevoked(const CPublicKey &key) const;
    const std::vector<Key> &Trusted() const { return m_trusted; }
    // What a person calls `key`: its name, else the start of its digits.
    QString NameOf(const CPublicKey &key) const;

private:
    std::vector<Key> m_trusted;
    std::vector<CPublicKey> m_revoked;
};
