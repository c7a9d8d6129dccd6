/*
 * Reads the list of public keys whose signatures count and answers questions about them. FromFile
 * fetches the text under ProtectedFile's guard and hands it to Parse, which fills a trusted and a
 * revoked list that the lookups then search. One bad line refuses the whole file, so a line that
 * does not read is not skipped silently.
 */
#include "signing/TrustedKeys.h"

#include "signing/ProtectedFile.h"

#include <QList>

#include <algorithm>

CTrustedKeys::Load CTrustedKeys::FromFile(const QString &path, CTrustedKeys &keys, QString &problem)
{
    keys = CTrustedKeys();
    QByteArray text;
    switch (ProtectedFile::ReadFile(path, ProtectedFile::Guard::Anchor, text, problem)) {
    case ProtectedFile::Read::Missing:
        return Load::Missing;
    case ProtectedFile::Read::Refused:
        problem = QStringLiteral("Die vertrauten Schlüssel werden nicht gelesen: ") + problem;
        return Load::Refused;
    case ProtectedFile::Read::Ok:
        break;
    }
    // On false `keys` may already hold the lines before the bad one, so callers go by the result.
    if (!Parse(text, keys, problem)) {
        problem = QStringLiteral("%1: %2").arg(path, problem);
        return Load::Refused;
    }
    return Load::Ok;
}

bool CTrustedKeys::Parse(const QByteArray &text, CTrustedKeys &keys, QString &problem)
{
    keys = CTrustedKeys();
    int number = 0;
    for (const QByteArray &raw : text.split('\n')) {
        // Blank and comment lines count too, so the number in the message is the line's in the
        // file.
        ++number;
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(u'#')) {
            continue;
        }
        QStringList words = line.split(u' ', Qt::SkipEmptyParts);
        const bool revoked = words.front() == u"revoked";
        if (revoked) {
            words.removeFirst();
        }
        const std::optional<CPublicKey> key =
            words.isEmpty() ? std::nullopt : CPublicKey::FromHex(words.front());
        if (!key) {
            problem = QStringLiteral("Zeile %1 nennt keinen öffentlichen Schlüssel (64 "
                                     "Hexadezimalziffern in Kleinbuchstaben).")
                          .arg(number);
            return false;
        }
        const QString name = words.mid(1).join(u' ');
        if (revoked) {
            keys.m_revoked.push_back(*key);
        } else if (!keys.Find(*key)) {
            // Reached for a key's first line; a later duplicate is dropped, and its name with it.
            keys.m_trusted.push_back({*key, name});
        }
    }
    // A key revoked anywhere in the file is revoked.
    std::erase_if(keys.m_trusted, [&](const Key &k) { return keys.IsRevoked(k.key); });
    return true;
}

// The pointer leads into m_trusted, so it holds only while this object lives and is not changed.
const CTrustedKeys::Key *CTrustedKeys::Find(const CPublicKey &key) const
{
    const auto found = std::find_if(m_trusted.cbegin(), m_trusted.cend(),
                                    [&](const Key &k) { return k.key == key; });
    return found != m_trusted.cend() ? &*found : nullptr;
}

bool CTrustedKeys::IsRevoked(const CPublicKey &key) const
{
    return std::find(m_revoked.cbegin(), m_revoked.cend(), key) != m_revoked.cend();
}

QString CTrustedKeys::NameOf(const CPublicKey &key) const
{
    // Find does not know revoked keys, so these are named by their first 16 digits.
    const Key *known = Find(key);
    if (known != nullptr && !known->name.isEmpty()) {
        return known->name;
    }
    return QStringLiteral("Schlüssel ") + key.Hex().left(16);
}
