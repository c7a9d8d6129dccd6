#pragma once

#include <QByteArray>
#include <QString>

class CCodePage;

// Decrypts one value of MORVELANE.INI: hexadecimal text of Blowfish ECB blocks with
// little-endian halves, plain text ending at the first NUL. key is IniValueKey.
QString DecryptValue(const QString &hex, const QByteArray &key, const CCodePage &codePage);
