/*
 * Redirects QSettings to empty temporary folders and swaps environment variables for one test.
 * setEnv notes a variable's earlier value before its first change, and the destructor plays these
 * notes back.
 */
#include "TestSettings.h"

#include "config/Settings.h"

#include <QSettings>

namespace {
constexpr const char *kOverrides[] = {"MORVELANE_INI_KEY", "MORVELANE_PASSWORD_SALT"};
}

TestSettings::TestSettings()
{
    for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
        QSettings::setPath(format, QSettings::UserScope, m_user.path());
        QSettings::setPath(format, QSettings::SystemScope, m_system.path());
    }
    for (const char *name : kOverrides) {
        setEnv(name, {});
    }
}

TestSettings::~TestSettings()
{
    for (const auto &[name, value] : m_savedEnv) {
        if (value) {
            qputenv(name.constData(), *value);
        } else {
            qunsetenv(name.constData());
        }
    }
}

void TestSettings::setProductValue(const QString &key, const QVariant &value)
{
    // The object writes to disk when it is destroyed at the end, so a QSettings opened later sees
    // the value.
    QSettings settings(QSettings::SystemScope, QString::fromLatin1(Settings::kOrganization),
                       QString::fromLatin1(Settings::kProduct));
    settings.setValue(key, value);
}

void TestSettings::setUserValue(const QString &key, const QVariant &value)
{
    Settings::SetUserValue(key, value);
}

void TestSettings::setEnv(const char *name, const QByteArray &value)
{
    // Only the first call saves, or a second one would record the test's own value as the one to
    // restore.
    if (m_savedEnv.find(name) == m_savedEnv.end()) {
        m_savedEnv[name] =
            qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
    }
    if (value.isEmpty()) {
        qunsetenv(name);
    } else {
        qputenv(name, value);
    }
}
