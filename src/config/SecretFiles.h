#pragma once

#include <QString>
#include <QStringList>

#include <vector>

// The key of the INI values and the password salt open the database to whoever reads
// them: a settings file holding one should be readable by its owner alone.
namespace Settings {

struct ExposedFile
{
    QString file;
    QStringList keys; // which of IniValueKey and PasswordSalt it holds
};

// The per-user and the product-level settings file, where they hold IniValueKey or
// PasswordSalt and their group or others may read them. None where the settings live
// in the registry.
std::vector<ExposedFile> ExposedSecretFiles();

// One line for a person: the file, its secrets and the command that closes it.
QString ExposedFileWarning(const ExposedFile &exposed);

} // namespace Settings
