#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

// A reader of one line of a settings file, for the files that may hold the INI key or
// the password salt: the settings library would parse the whole file and keep every value
// of it, those two included, for the rest of the process. This reader looks at one line at
// a time in a small buffer, keeps only the wanted value and wipes what it read.
namespace SettingsFile {

// The files QSettings would read for the program's own settings, with their fallbacks, in
// the order it reads them: the user's application file, the user's organisation file,
// the system's application file, the system's organisation file. Found without letting
// the settings library open any of them.
struct Chain
{
    QString files[4];
};
Chain UserChain();
// The product's own file and the system's organisation file.
struct ProductChain
{
    QString files[2];
};
ProductChain Product();

// The value of `key` in `[group]` ("General" for keys outside a group), decoded as the
// settings library writes it: a quoted text with its escapes, @ByteArray(...), else the
// line's text from "=" to its end. Nothing when the file or the key is missing. The
// caller wipes what it no longer needs.
// `binary` tells whether the value was written as bytes (@ByteArray).
std::optional<QByteArray> Value(const QString &file, QByteArrayView group, QByteArrayView key,
                                bool *binary = nullptr);

// True when any group of the file holds IniValueKey or PasswordSalt.
bool HoldsSecret(const QString &file);

} // namespace SettingsFile
