/*
 * Finds settings files that hold secret keys and are readable by group or others, and words a
 * warning for one. Inspect tests file type, permissions and keys in that order, and adds a file
 * only when all three apply. Only key names reach the result, not their values.
 */
#include "config/SecretFiles.h"

#include "config/SecureZero.h"
#include "config/Settings.h"
#include "config/SettingsFile.h"

#include <QFileInfo>

namespace Settings {
#if !defined(Q_OS_WIN) && !defined(Q_OS_DARWIN)
namespace {

const char *const kSecretKeys[] = {"IniValueKey", "PasswordSalt"};

void Inspect(const QString &fileName, QByteArrayView group, std::vector<ExposedFile> &exposed)
{
    const QFileInfo info(fileName);
    if (!info.isFile()) {
        return;
    }
    constexpr QFile::Permissions kOthers = QFile::ReadGroup | QFile::ReadOther;
    // Either bit is enough: mode 0640 goes on to the key search, 0600 stops here.
    if ((info.permissions() & kOthers) == 0) {
        return;
    }
    ExposedFile file{info.absoluteFilePath(), {}};
    for (const char *key : kSecretKeys) {
        // Read line by line: the settings library would keep the whole file.
        if (std::optional<QByteArray> value = SettingsFile::Value(fileName, group, key)) {
            // Only the presence of the key matters, so the value is cleared at once.
            SecureWipe(*value);
            file.keys.append(QString::fromLatin1(key));
        }
    }
    if (!file.keys.isEmpty()) {
        exposed.push_back(std::move(file));
    }
}

} // namespace
#endif

std::vector<ExposedFile> ExposedSecretFiles()
{
    std::vector<ExposedFile> exposed;
#if !defined(Q_OS_WIN) && !defined(Q_OS_DARWIN)
    // Only the program's and the product's own files: a fallback file is none of ours.
    Inspect(SettingsFile::UserChain().files[0], kGroup, exposed);
    Inspect(SettingsFile::Product().files[0], "General", exposed);
#endif
    return exposed;
}

QString ExposedFileWarning(const ExposedFile &exposed)
{
    // Both texts go into a single arg() call, so a "%2" inside the file name is not replaced.
    return QStringLiteral("Warnung: %1 enthält %2 und ist auch für andere lesbar; nur der "
                          "Eigentümer sollte die Datei lesen: chmod 600 '%1'")
        .arg(exposed.file, exposed.keys.join(QStringLiteral(" und ")));
}

} // namespace Settings
