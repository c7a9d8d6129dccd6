#pragma once

#include <QByteArray>
#include <QString>

class CCodePage;

// The inverse of DecryptValue: the text in the code page, NUL-padded to whole 8-byte
// blocks, Blowfish ECB with little-endian halves, 16 upper-case hex digits per block.
// The empty text gives the empty value. key is IniValueKey.
QString EncryptValue(const QString &plain, const QByteArray &key, const CCodePage &codePage);
