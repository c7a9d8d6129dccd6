#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

class CCodePage;

// The program's settings: the per-user group "Settings" and the product-level values.
// On Windows both live in the registry; elsewhere QSettings keeps them in files.
namespace Settings {

inline constexpr char kOrganization[] = "QUELDOR";
inline constexpr char kApplication[] = "MORVELANE Skriptablage";
inline constexpr char kProduct[] = "MORVELANE";
inline constexpr char kGroup[] = "Settings";

// A setting that must be present and well-formed; `error` says in plain words what is
// wrong when `value` is unusable.
struct Secret
{
    QByteArray value;
    QString error;
    bool ok() const { return error.isEmpty(); }
};

// The product's "Path" (read only), as text by the rules of the product's registry
// value: a number gives its decimal digits, a list its first string; binary data, an
// overlong text or a missing value give "".
QString ProductPath();
QString ProductValueAsText(const QVariant &value);

QVariant UserValue(const QString &key, const QVariant &defaultValue = {});
// A per-user text setting, read whole even where a hand-written comma would split it.
QString UserText(const QString &key);
void SetUserValue(const QString &key, const QVariant &value);

// Key of the INI values: environment MORVELANE_INI_KEY, else the per-user setting,
// else the product-level one. Exactly 7 ASCII characters.
Secret IniValueKey();
// Salt of the password hash: MORVELANE_PASSWORD_SALT, else per-user, else product.
// Exactly 9 upper-case letters.
Secret PasswordSalt();

// Setting "CodePage" (default 1252); nullptr with `error` set for an unsupported one.
const CCodePage *CodePage(QString *error);

QString Editor();

// Setting "DbTimeout": seconds to wait for the database server (default 30, 0 forever).
int DbTimeout();

// Setting "LinkPathLimit": paths that a walk may find through links beyond the real
// entries before the check stops as unbounded (default 200000).
qint64 LinkPathLimit();

// Setting "VersionStore": the folder of the recorded contents ("" for the default beside
// the web folder); "VersionStoreDays" (default 365) and "VersionStoreMaxMiB" (default
// 2048) bound what it keeps of versions that have a newer one; 0 MiB keeps none at all.
QString VersionStore();
int VersionStoreDays();
qint64 VersionStoreMaxMiB();

// Setting "TablePollSeconds": how often a watch looks whether the checksum rows changed
// (default 5, at least 1).
int TablePollSeconds();

// Setting "MaxFileSize": files larger than this many MiB are not read (default 256; 0 for
// no limit): scripts are small, and a file made huge with holes would hold a check for hours.
qint64 MaxFileSizeBytes();

// Signed records: "Signatures" (off, warn or require; "" for the default), "TrustedKeys"
// (the file of trusted public keys; "" for /etc/skriptablage/trusted-keys), "SigningKey"
// (the user's private key file; "" for none) and "ChainMarks" (where this machine keeps
// how far it has seen each signer's chain; "" for the default).
QString Signatures();
QString TrustedKeys();
QString SigningKey();
QString ChainMarks();

} // namespace Settings
