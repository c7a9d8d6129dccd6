#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <map>
#include <optional>

// Points the per-user and the product-level settings at empty temporary places and
// clears the environment overrides for the life of the object, then restores them.
class TestSettings
{
public:
    TestSettings();
    ~TestSettings();
    TestSettings(const TestSettings &) = delete;
    TestSettings &operator=(const TestSettings &) = delete;

    void setProductValue(const QString &key, const QVariant &value);
    void setUserValue(const QString &key, const QVariant &value);
    void setEnv(const char *name, const QByteArray &value);

private:
    QTemporaryDir m_user;
    QTemporaryDir m_system;
    std::map<QByteArray, std::optional<QByteArray>> m_savedEnv;
};
