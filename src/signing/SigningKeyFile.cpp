/*
 * Loads a private signing key from a guarded file and writes a new one; ProtectedFile judges and
 * reads the file, CSigningKey handles the PEM.
 */
#include "signing/SigningKeyFile.h"

#include "signing/ProtectedFile.h"

namespace SigningKeyFile {

Load Read(const QString &path, const QByteArray &passphrase, CSigningKey &key, QString &problem)
{
    key = CSigningKey();
    QByteArray pem;
    switch (ProtectedFile::ReadFile(path, ProtectedFile::Guard::Secret, pem, problem, 64 * 1024)) {
    case ProtectedFile::Read::Missing:
        problem = QStringLiteral("Der Signierschlüssel %1 ist nicht da.").arg(path);
        return Load::Failed;
    case ProtectedFile::Read::Refused:
        return Load::Failed;
    case ProtectedFile::Read::Ok:
        break;
    }
    if (pem.trimmed().isEmpty()) {
        problem = QStringLiteral("Der Signierschlüssel %1 ist leer.").arg(path);
        return Load::Failed;
    }
    bool encrypted = false;
    key = CSigningKey::FromPem(pem, passphrase, problem, &encrypted);
    if (!key.IsNull()) {
        return Load::Ok;
    }
    // Lets the caller ask for a passphrase and call again; with a passphrase given, a key that
    // does not open ends as Failed below.
    if (encrypted && passphrase.isEmpty()) {
        return Load::NeedsPassphrase;
    }
    problem = QStringLiteral("%1: %2").arg(path, problem);
    return Load::Failed;
}

bool Create(const QString &path, const CSigningKey &key, const QByteArray &passphrase,
            QString &problem)
{
    const QByteArray pem = key.ToPem(passphrase);
    // An empty PEM is how a failure of ToPem shows, and it is caught before a file is made.
    if (pem.isEmpty()) {
        problem = QStringLiteral("Der Schlüssel kann nicht geschrieben werden.");
        return false;
    }
    return ProtectedFile::CreatePrivate(path, pem, problem);
}

} // namespace SigningKeyFile
