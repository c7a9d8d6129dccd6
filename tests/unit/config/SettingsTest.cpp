/*
 * Checks how settings are looked up and validated: the order of the sources for secrets, the form
 * a secret must have, the supported code page, values with commas and the user's own values. Tests
 * set up their sources through TestSettings or write the files directly, then read back through
 * Settings. A refused secret must come back with an empty value and an error naming the setting.
 */
#include "config/Settings.h"

#include "TestSettings.h"
#include "config/CodePage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <gtest/gtest.h>

namespace {

TEST(SettingsTest, SecretsComeFromEnvironmentThenUserThenProduct)
{
    TestSettings settings;
    EXPECT_FALSE(Settings::IniValueKey().ok());
    EXPECT_TRUE(Settings::IniValueKey().error.contains(QStringLiteral("IniValueKey")));
    EXPECT_TRUE(Settings::IniValueKey().value.isEmpty());

    // Sources are added from weakest to strongest, so each new value must win over those still
    // present. In the reverse order the later steps would prove nothing.
    settings.setProductValue(QStringLiteral("IniValueKey"), QStringLiteral("prodkey"));
    EXPECT_EQ(Settings::IniValueKey().value, "prodkey");
    settings.setUserValue(QStringLiteral("IniValueKey"), QStringLiteral("userkey"));
    EXPECT_EQ(Settings::IniValueKey().value, "userkey");
    settings.setEnv("MORVELANE_INI_KEY", "env-key");
    EXPECT_EQ(Settings::IniValueKey().value, "env-key");

    settings.setProductValue(QStringLiteral("PasswordSalt"), QStringLiteral("ABCDEFGHI"));
    EXPECT_EQ(Settings::PasswordSalt().value, "ABCDEFGHI");
    settings.setEnv("MORVELANE_PASSWORD_SALT", "ZYXWVUTSR");
    EXPECT_EQ(Settings::PasswordSalt().value, "ZYXWVUTSR");
}

TEST(SettingsTest, MalformedSecretsAreRefusedWithTheirName)
{
    // The keys surround the accepted length of seven with five and eight characters; the third has
    // seven characters but eight bytes, as ä takes two in UTF-8. The salts surround nine capitals
    // with eight and ten, and one has the right length but ends in a lower-case letter.
    const struct
    {
        const char *env;
        QByteArray value;
    } cases[] = {
        {"MORVELANE_INI_KEY", "short"},           {"MORVELANE_INI_KEY", "eightkey"},
        {"MORVELANE_INI_KEY", "k\xC3\xA4y1234"},  {"MORVELANE_PASSWORD_SALT", "ABCDEFGH"},
        {"MORVELANE_PASSWORD_SALT", "ABCDEFGHi"}, {"MORVELANE_PASSWORD_SALT", "ABCDEFGHIJ"},
    };
    for (const auto &c : cases) {
        TestSettings settings;
        settings.setEnv(c.env, c.value);
        const bool isKey = QByteArray(c.env) == "MORVELANE_INI_KEY";
        const Settings::Secret secret = isKey ? Settings::IniValueKey() : Settings::PasswordSalt();
        EXPECT_FALSE(secret.ok()) << c.value.constData();
        // A rejected value must not be handed out along with the error, so a caller cannot go on
        // with a malformed secret.
        EXPECT_TRUE(secret.value.isEmpty());
        EXPECT_TRUE(secret.error.contains(isKey ? QStringLiteral("IniValueKey")
                                                : QStringLiteral("PasswordSalt")));
    }
}

TEST(SettingsTest, CodePageDefaultsTo1252AndRefusesOthers)
{
    TestSettings settings;
    QString error;
    EXPECT_EQ(Settings::CodePage(&error), &CCodePage::Windows1252());
    EXPECT_TRUE(error.isEmpty());
    settings.setUserValue(QStringLiteral("CodePage"), 1250);
    // An unsupported number yields null and an error that names it, with no fallback to 1252;
    // callers must check the pointer.
    EXPECT_EQ(Settings::CodePage(&error), nullptr);
    EXPECT_TRUE(error.contains(QStringLiteral("1250")));
}

// A path written by hand with a comma is one text, not the first item of a list.
TEST(SettingsTest, APathWithACommaIsReadWhole)
{
    TestSettings settings;
    // Writes the bytes directly because QSettings would put quotes around a value with a comma,
    // and the hand-written form would go untested. The folder is made first, as QFile does not
    // create it, and the file is flushed and closed when the lambda returns, before anything reads
    // it.
    const auto write = [](const QSettings &where, const QByteArray &text) {
        QDir().mkpath(QFileInfo(where.fileName()).path());
        QFile file(where.fileName());
        return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
    };
    ASSERT_TRUE(write(
        QSettings(QSettings::SystemScope, QStringLiteral("QUELDOR"), QStringLiteral("MORVELANE")),
        "[General]\nPath=/srv/Kunde A, Werk 2,alt\nIniValueKey=ab,cdef\n"));
    ASSERT_TRUE(
        write(QSettings(QStringLiteral("QUELDOR"), QStringLiteral("MORVELANE Skriptablage")),
              "[Settings]\nPath=/opt/x, y\n"));
    // Unquoted commas make QSettings return a list, here "/srv/Kunde A", "Werk 2" and "alt"; the
    // whole text has to come back, with the space after the comma.
    EXPECT_EQ(Settings::ProductPath(), QStringLiteral("/srv/Kunde A, Werk 2,alt"));
    EXPECT_EQ(Settings::UserText(QStringLiteral("Path")), QStringLiteral("/opt/x, y"));
    // The comma is one of the seven characters of the key, so splitting there would leave no valid
    // key.
    EXPECT_EQ(Settings::IniValueKey().value, "ab,cdef");
}

TEST(SettingsTest, UserValuesLiveInTheSettingsGroup)
{
    TestSettings settings;
    EXPECT_EQ(Settings::UserValue(QStringLiteral("MainWndWidth"), 960).toInt(), 960);
    Settings::SetUserValue(QStringLiteral("MainWndWidth"), 1200);
    // Passes the same default of 960 again, so 1200 can only come from the stored value.
    EXPECT_EQ(Settings::UserValue(QStringLiteral("MainWndWidth"), 960).toInt(), 1200);
    Settings::SetUserValue(QStringLiteral("Editor"), QStringLiteral("/usr/bin/kate"));
    EXPECT_EQ(Settings::Editor(), QStringLiteral("/usr/bin/kate"));
}

} // namespace
