/*
 * Checks which settings files are reported for holding a secret that the group or others may read.
 * Each case fills the user's and the product's file through TestSettings, sets their modes and
 * compares ExposedSecretFiles() with the paths QSettings names. Values must be written before the
 * modes are set, because chmod needs an existing file.
 */
#include "config/SecretFiles.h"

#include "TestSettings.h"
#include "config/Settings.h"

#include <QFile>
#include <QSettings>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

QString UserFile()
{
    // The QSettings object is built just to ask for its path, which it gives whether or not the
    // file exists.
    return QSettings(QString::fromLatin1(Settings::kOrganization),
                     QString::fromLatin1(Settings::kApplication))
        .fileName();
}

QString ProductFile()
{
    return QSettings(QSettings::SystemScope, QString::fromLatin1(Settings::kOrganization),
                     QString::fromLatin1(Settings::kProduct))
        .fileName();
}

void SetMode(const QString &file, mode_t mode)
{
    // ASSERT_EQ leaves only this helper: a failed chmod marks the test as failed, but the caller
    // runs on.
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), mode), 0) << file.toStdString();
}

// Which file holds which keys, and its mode: warned about exactly when a secret is in a
// file that a group or others may read.
TEST(SecretFilesTest, WarnsAboutSecretsOthersMayRead)
{
    struct Case
    {
        const char *name;
        bool user; // else the product's file
        QStringList keys;
        mode_t mode;
        bool exposed;
    };
    const QStringList both = {QStringLiteral("IniValueKey"), QStringLiteral("PasswordSalt")};
    // What counts is a read bit for the group (040) or others (004): 0640 and 0604 each have one,
    // while 0622 grants only writing and 0700 grants them nothing.
    const Case cases[] = {
        {"user key, 0644", true, {QStringLiteral("IniValueKey")}, 0644, true},
        {"user salt, group only", true, {QStringLiteral("PasswordSalt")}, 0640, true},
        {"product both, others only", false, both, 0604, true},
        {"product key, private", false, {QStringLiteral("IniValueKey")}, 0600, false},
        {"user both, owner may write and run", true, both, 0700, false},
        {"others may write but not read", false, both, 0622, false},
        {"no secret in a public file", true, {}, 0644, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestSettings settings;
        // A plain value makes the file exist in every case.
        settings.setUserValue(QStringLiteral("Editor"), QStringLiteral("kate"));
        settings.setProductValue(QStringLiteral("Path"), QStringLiteral("/srv/morvelane"));
        for (const QString &key : c.keys) {
            if (c.user) {
                settings.setUserValue(key, QStringLiteral("secret1"));
            } else {
                // SettingsTest refuses a salt of eight characters, yet the seven of this value
                // count as a salt here: the report goes by the key, not by whether its value would
                // be accepted.
                settings.setProductValue(key, QStringLiteral("secret1"));
            }
        }
        // The other file is public but holds no secret.
        SetMode(UserFile(), c.user ? c.mode : 0644);
        SetMode(ProductFile(), c.user ? 0644 : c.mode);

        const std::vector<Settings::ExposedFile> exposed = Settings::ExposedSecretFiles();
        if (!c.exposed) {
            // The message is evaluated only when the check fails, so front() is called only on a
            // list that has an element.
            EXPECT_TRUE(exposed.empty()) << exposed.front().file.toStdString();
            continue;
        }
        ASSERT_EQ(exposed.size(), 1U);
        EXPECT_EQ(exposed[0].file, c.user ? UserFile() : ProductFile());
        // Compares order as well as content, with IniValueKey before PasswordSalt; the plain
        // Editor and Path values must not be listed.
        EXPECT_EQ(exposed[0].keys, c.keys);
        const QString warning = Settings::ExposedFileWarning(exposed[0]);
        EXPECT_TRUE(warning.contains(exposed[0].file)) << warning.toStdString();
        EXPECT_TRUE(warning.contains(QStringLiteral("chmod 600"))) << warning.toStdString();
        // The warning has to fit on one line and name the file and the remedy without repeating
        // the secret itself.
        EXPECT_FALSE(warning.contains(u'\n'));
        EXPECT_FALSE(warning.contains(QStringLiteral("secret1")));
    }
}

TEST(SecretFilesTest, BothFilesAreNamedAndMissingFilesAreNone)
{
    TestSettings settings;
    // Nothing has been written yet, so a missing file must count as not exposed rather than as an
    // error.
    EXPECT_TRUE(Settings::ExposedSecretFiles().empty());
    settings.setUserValue(QStringLiteral("PasswordSalt"), QStringLiteral("ABCDEFGHI"));
    settings.setProductValue(QStringLiteral("IniValueKey"), QStringLiteral("prodkey"));
    SetMode(UserFile(), 0644);
    SetMode(ProductFile(), 0644);
    const std::vector<Settings::ExposedFile> exposed = Settings::ExposedSecretFiles();
    ASSERT_EQ(exposed.size(), 2U);
    // The order is part of the result: the user's file comes before the product's.
    EXPECT_EQ(exposed[0].file, UserFile());
    EXPECT_EQ(exposed[1].file, ProductFile());
}

} // namespace
