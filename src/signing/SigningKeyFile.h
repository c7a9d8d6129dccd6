#pragma once

#include "signing/Ed25519.h"

#include <QByteArray>
#include <QString>

// A private signing key in a file of its owner's alone (PKCS#8 PEM, encrypted with a
// passphrase or not). Read only when nobody else may read it and it is no link.
namespace SigningKeyFile {

enum class Load
{
    Ok,
    NeedsPassphrase, // encrypted, and `passphrase` was empty
    Failed,          // `problem` says why
};

Load Read(const QString &path, const QByteArray &passphrase, CSigningKey &key, QString &problem);
// A new key in a new file (mode 0600, never over one); false with `problem`.
bool Create(const QString &path, const CSigningKey &key, const QByteArray &passphrase,
            QString &problem);

} // namespace SigningKeyFile
