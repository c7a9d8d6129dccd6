/*
 * Looks up the program's settings and turns them into usable values, with a default or an error
 * text where one is missing or malformed. The getters sit on UserText, which keeps commas, or on
 * UserValue, which takes a default. Away from Windows and macOS both first ask whether a user file
 * holds a secret and, if so, read through SettingsFile instead of QSettings. ReadSecret tries
 * several sources in turn and lets its caller's check judge the bytes. Nothing is cached here, so
 * each call looks its value up again.
 */
#include "config/Settings.h"

#include "config/CodePage.h"
#include "config/SecureZero.h"
#include "config/SettingsFile.h"

#include <QFile>
#include <QSettings>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>

namespace Settings {
namespace {

// The product's registry reader used a data buffer of 2048 bytes: a longer text
// (1024 UTF-16 units with its terminator) was skipped like a missing value.
constexpr qsizetype kMaxProductTextLength = 1023;

#if defined(Q_OS_WIN) || defined(Q_OS_DARWIN)
// System scope only: a user's own entry of the same name cannot hide the product's value.
QSettings ProductSettings()
{
    return {QSettings::SystemScope, QString::fromLatin1(kOrganization),
            QString::fromLatin1(kProduct)};
}
#endif

QSettings UserSettings()
{
    return QSettings(QString::fromLatin1(kOrganization), QString::fromLatin1(kApplication));
}

// "DbTimeout" becomes "Settings/DbTimeout". Only QSettings takes this joined form; the
// SettingsFile functions want group and key apart, so they get the bare key.
QString UserKey(const QString &key)
{
    return QString::fromLatin1(kGroup) + u'/' + key;
}

// A value written by hand into a settings file with a comma in it reads as a list
// ("/srv/a,b" as "/srv/a" and "b", blanks after the comma dropped). A text setting is
// then taken as the line of the file says it, from the "=" to the end of the line.
QVariant TextValue(QSettings &settings, const QString &key)
{
    QVariant value = settings.value(key);
#if defined(Q_OS_WIN) || defined(Q_OS_DARWIN)
    return value; // the registry and property lists keep lists and texts apart
#else
    // Anything but a list was not split at a comma, so the library's decoded value stands.
    if (value.typeId() != QMetaType::QStringList) {
        return value;
    }
    const qsizetype slash = key.lastIndexOf(u'/');
    // "Settings/VersionStore" gives group "Settings" and name "VersionStore"; a key without a
    // slash, such as "Path", lies in "General".
    const QString group = slash < 0 ? QStringLiteral("General") : key.left(slash);
    const QString name = key.mid(slash + 1);
    QFile file(settings.fileName());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return value;
    }
    // Lines before the first header belong to "General", so the search starts there.
    QString section = QStringLiteral("General");
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            section = line.mid(1, line.size() - 2);
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        // The first "=" ends the name, so the value may contain more of them; a line with nothing
        // before it is passed over.
        if (equals > 0 && section == group && line.left(equals).trimmed() == name) {
            return line.mid(equals + 1).trimmed();
        }
    }
    // fileName() names only the first file of the chain. A list that came from a fallback file is
    // not found there and goes back as a list.
    return value;
#endif
}

#if !defined(Q_OS_WIN) && !defined(Q_OS_DARWIN)
// The first file of `files` that has the value; "" for none.
template<std::size_t N>
QByteArray FirstValue(const QString (&files)[N], QByteArrayView group, QByteArrayView key)
{
    // Presence decides, not content: an empty entry in an earlier file hides a filled one in a
    // later file.
    for (const QString &file : files) {
        if (std::optional<QByteArray> value = SettingsFile::Value(file, group, key)) {
            return std::move(*value);
        }
    }
    return {};
}

// True when a file the user's settings come from holds a secret: it is then read line by
// line, never by the settings library.
bool UserFilesHoldSecrets()
{
    // Looks at the fallback files too, because QSettings would read them along with the user's
    // own.
    const SettingsFile::Chain chain = SettingsFile::UserChain();
    return std::any_of(std::begin(chain.files), std::end(chain.files), SettingsFile::HoldsSecret);
}
#endif

// An empty value counts as missing at each step, so the next source is asked. `check` gets the raw
// bytes and returns "" when they are acceptable, else the text for the message. The result holds
// either a value or an error, which is what Secret::ok() relies on.
Secret ReadSecret(const char *name, const char *envName,
                  const std::function<QString(const QByteArray &)> &check)
{
    const QString key = QString::fromLatin1(name);
    QByteArray value = qgetenv(envName);
#if defined(Q_OS_WIN) || defined(Q_OS_DARWIN)
    if (value.isEmpty()) {
        value = UserText(key).toUtf8();
    }
    if (value.isEmpty()) {
        QSettings product = ProductSettings();
        // Takes the same rules as "Path": an overlong text becomes "" and is reported as missing.
        value = ProductValueAsText(TextValue(product, key)).toUtf8();
    }
#else
    if (value.isEmpty()) {
        value = FirstValue(SettingsFile::UserChain().files, kGroup, name);
    }
    if (value.isEmpty()) {
        // The product keeps its keys outside a group, hence "General" and not kGroup.
        value = FirstValue(SettingsFile::Product().files, "General", name);
    }
#endif
    if (value.isEmpty()) {
        return {{},
                QStringLiteral("Die Einstellung \"%1\" fehlt (weder in der Umgebungsvariable %2 "
                               "noch in den Einstellungen des Benutzers oder des Produkts).")
                    .arg(key, QString::fromLatin1(envName))};
    }
    const QString problem = check(value);
    if (!problem.isEmpty()) {
        // A rejected value may be a secret with one wrong character, so it is wiped too; the
        // message names only the expected form.
        SecureWipe(value);
        return {{}, QStringLiteral("Die Einstellung \"%1\" ist ungültig: %2").arg(key, problem)};
    }
    return {value, {}};
}

} // namespace

QString ProductValueAsText(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QString: {
        QString text = value.toString();
        // A text of 1023 units passes, one of 1024 gives "".
        return text.size() > kMaxProductTextLength ? QString() : text;
    }
    case QMetaType::QStringList: {
        const QStringList list = value.toStringList();
        return list.isEmpty() || list.first().size() > kMaxProductTextLength ? QString()
                                                                             : list.first();
    }
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        // Numbers are cut to 32 unsigned bits: -1 gives "4294967295" and 4294967296 gives "0".
        return QString::number(static_cast<quint32>(value.toLongLong()));
    default:
        return {}; // binary data and anything else: no usable directory
    }
}

QString ProductPath()
{
#if defined(Q_OS_WIN) || defined(Q_OS_DARWIN)
    QSettings product = ProductSettings();
    return ProductValueAsText(TextValue(product, QStringLiteral("Path")));
#else
    // The product's file commonly holds the secrets too. Binary data is no directory.
    for (const QString &file : SettingsFile::Product().files) {
        bool binary = false;
        if (const std::optional<QByteArray> value =
                SettingsFile::Value(file, "General", "Path", &binary)) {
            // The first file that has "Path" decides. If its value is binary or overlong the
            // result is "", and the next file is not asked.
            const QString path = binary ? QString() : QString::fromUtf8(*value);
            return path.size() > kMaxProductTextLength ? QString() : path;
        }
    }
    return {};
#endif
}

QString UserText(const QString &key)
{
#if !defined(Q_OS_WIN) && !defined(Q_OS_DARWIN)
    if (UserFilesHoldSecrets()) {
        return QString::fromUtf8(FirstValue(SettingsFile::UserChain().files, kGroup, key.toUtf8()));
    }
#endif
    QSettings user = UserSettings();
    const QVariant value = TextValue(user, UserKey(key));
    // Reached with a list when TextValue could not find the line or the store keeps real lists:
    // "/srv/a" and "b" become "/srv/a,b", without any blank that followed the comma.
    return value.typeId() == QMetaType::QStringList ? value.toStringList().join(u',')
                                                    : value.toString();
}

// The default stands in only for a missing key. A value that is present but empty or malformed is
// returned as it is, so the numeric getters check the conversion themselves.
QVariant UserValue(const QString &key, const QVariant &defaultValue)
{
#if !defined(Q_OS_WIN) && !defined(Q_OS_DARWIN)
    if (UserFilesHoldSecrets()) {
        for (const QString &file : SettingsFile::UserChain().files) {
            if (std::optional<QByteArray> value = SettingsFile::Value(file, kGroup, key.toUtf8())) {
                if (key == u"IniValueKey" || key == u"PasswordSalt") {
                    SecureWipe(*value); // for the secret readers only
                    return {};
                }
                // Goes out as a byte array, which toInt() and toString() convert just as they do
                // the library's texts.
                return *value;
            }
        }
        return defaultValue;
    }
#endif
    return UserSettings().value(UserKey(key), defaultValue);
}

void SetUserValue(const QString &key, const QVariant &value)
{
    QSettings settings = UserSettings();
    // The local QSettings writes pending changes when it is destroyed at the end of this function.
    settings.setValue(UserKey(key), value);
}

Secret IniValueKey()
{
    return ReadSecret("IniValueKey", "MORVELANE_INI_KEY", [](const QByteArray &v) {
        bool ascii = true;
        for (const char c : v) {
            // Bytes 0x20 to 0x7E pass, so a blank counts as a character; a tab (0x09) does not,
            // nor does an umlaut, whose UTF-8 bytes lie above 0x7F.
            ascii = ascii && static_cast<unsigned char>(c) >= 0x20 &&
                    static_cast<unsigned char>(c) < 0x7F;
        }
        return v.size() == 7 && ascii ? QString()
                                      : QStringLiteral("erwartet werden genau 7 ASCII-Zeichen.");
    });
}

Secret PasswordSalt()
{
    return ReadSecret("PasswordSalt", "MORVELANE_PASSWORD_SALT", [](const QByteArray &v) {
        bool upper = true;
        for (const char c : v) {
            upper = upper && c >= 'A' && c <= 'Z';
        }
        // The size counts bytes. "Ä" is two bytes outside A to Z and fails, although it is an
        // upper-case letter.
        return v.size() == 9 && upper ? QString()
                                      : QStringLiteral("erwartet werden genau 9 Großbuchstaben.");
    });
}

const CCodePage *CodePage(QString *error)
{
    bool ok = false;
    const QVariant raw = UserValue(QStringLiteral("CodePage"), 1252);
    const int id = raw.toInt(&ok);
    // A text that is no number skips the lookup and ends in the same error as an unsupported
    // number. `error` may be null and is left untouched on success.
    const CCodePage *cp = ok ? CCodePage::ForId(id) : nullptr;
    if (cp == nullptr && error != nullptr) {
        *error = QStringLiteral("Die Einstellung \"CodePage\" (%1) wird nicht unterstützt; "
                                "unterstützt wird 1252.")
                     .arg(raw.toString());
    }
    return cp;
}

QString Editor()
{
    // Without a default, a missing key gives an invalid QVariant, which reads as "".
    return UserValue(QStringLiteral("Editor")).toString();
}

int DbTimeout()
{
    bool ok = false;
    const int seconds = UserValue(QStringLiteral("DbTimeout"), 30).toInt(&ok);
    // 0 is kept because it means no limit; "-5" and "abc" both give 30.
    return ok && seconds >= 0 ? seconds : 30;
}

qint64 LinkPathLimit()
{
    constexpr qint64 kDefault = 200000;
    bool ok = false;
    const qint64 paths = UserValue(QStringLiteral("LinkPathLimit"), kDefault).toLongLong(&ok);
    // 0 is a valid limit and stays 0; only negative or unreadable values fall back.
    return ok && paths >= 0 ? paths : kDefault;
}

QString VersionStore()
{
    // Read as text, since a folder name may contain a comma.
    return UserText(QStringLiteral("VersionStore"));
}

int VersionStoreDays()
{
    bool ok = false;
    const int days = UserValue(QStringLiteral("VersionStoreDays"), 365).toInt(&ok);
    return ok && days >= 0 ? days : 365;
}

qint64 VersionStoreMaxMiB()
{
    bool ok = false;
    const qint64 mib = UserValue(QStringLiteral("VersionStoreMaxMiB"), 2048).toLongLong(&ok);
    // 0 must survive this test, as it has a meaning of its own; a negative number gives 2048.
    return ok && mib >= 0 ? mib : 2048;
}

int TablePollSeconds()
{
    constexpr int kDefault = 5;
    bool ok = false;
    const int seconds = UserValue(QStringLiteral("TablePollSeconds"), kDefault).toInt(&ok);
    // Out of range means the default, not the nearest bound: 0 and 100000 both give 5, while 86400
    // is still accepted.
    return ok && seconds >= 1 && seconds <= 24 * 3600 ? seconds : kDefault;
}

qint64 MaxFileSizeBytes()
{
    constexpr qint64 kDefaultMiB = 256;
    bool ok = false;
    qint64 mib = UserValue(QStringLiteral("MaxFileSize"), kDefaultMiB).toLongLong(&ok);
    if (!ok || mib < 0) {
        mib = kDefaultMiB;
    }
    // Shifting by 20 turns MiB into bytes: 256 gives 268435456. Above 8796093022207 MiB the shift
    // would overflow, so such a value becomes the largest qint64, as 0 does, and callers can
    // compare sizes without a special case.
    return mib == 0 || mib > (std::numeric_limits<qint64>::max() >> 20)
               ? std::numeric_limits<qint64>::max()
               : mib << 20;
}

QString Signatures()
{
    // " Require " becomes "require". An unknown word is passed on unchanged in meaning, so the
    // caller has to judge it.
    return UserText(QStringLiteral("Signatures")).trimmed().toLower();
}

QString TrustedKeys()
{
    return UserText(QStringLiteral("TrustedKeys"));
}

QString SigningKey()
{
    return UserText(QStringLiteral("SigningKey"));
}

QString ChainMarks()
{
    // An unset value stays ""; choosing the default place is left to the caller.
    return UserText(QStringLiteral("ChainMarks"));
}

} // namespace Settings
