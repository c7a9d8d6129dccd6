#include "config/SecretFiles.h"

#include "config/Settings.h"

#include <QFileInfo>
#include <QSettings>

namespace Settings {
namespace {

const QStringList kSecretKeys = {QStringLiteral("IniValueKey"), QStringLiteral("PasswordSalt")};

void Inspect(QSettings &settings, const QString &prefix, std::vector<ExposedFile> &exposed)
{
    // Only this file: a fallback file is inspected on its own or is none of ours.
    settings.setFallbacksEnabled(false);
    const QFileInfo info(settings.fileName());
    if (!info.isFile()) {
        return;
    }
    constexpr QFile::Permissions kOthers = QFile::ReadGroup | QFile::ReadOther;
    if ((info.permissions() & kOthers) == 0) {
        return;
    }
    ExposedFile file{info.absoluteFilePath(), {}};
    for (const QString &key : kSecretKeys) {
        if (settings.contains(prefix + key)) {
            file.keys.append(key);
        }
    }
    if (!file.keys.isEmpty()) {
        exposed.push_back(std::move(file));
    }
}

} // namespace

std::vector<ExposedFile> ExposedSecretFiles()
{
    std::vector<ExposedFile> exposed;
    QSettings user(QString::fromLatin1(kOrganization), QString::fromLatin1(kApplication));
    Inspect(user, QString::fromLatin1(kGroup) + u'/', exposed);
    QSettings product(QSettings::SystemScope, QString::fromLatin1(kOrganization),
                      QString::fromLatin1(kProduct));
    Inspect(product, {}, exposed);
    return exposed;
}

QString ExposedFileWarning(const ExposedFile &exposed)
{
    return QStringLiteral("Warnung: %1 enthält %2 und ist auch für andere lesbar; nur der "
                          "Eigentümer sollte die Datei lesen: chmod 600 '%1'")
        .arg(exposed.file, exposed.keys.join(QStringLiteral(" und ")));
}

} // namespace Settings
