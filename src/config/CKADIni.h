#pragma once

#include "config/Settings.h"

#include <QByteArray>
#include <QString>

#include <functional>

class CCodePage;

// Reads the database settings from MORVELANE.INI: lines "<lead>;<KEY>;<value>" whose
// values are encrypted. Nothing is cached; every request reads the file again.
class CKADIni
{
public:
    CKADIni();
    virtual ~CKADIni();
    CKADIni(const CKADIni &) = delete;
    CKADIni &operator=(const CKADIni &) = delete;
    CKADIni(CKADIni &&) = delete;
    CKADIni &operator=(CKADIni &&) = delete;

    // Stores the path when something exists under it; otherwise keeps the old one.
    bool SetFile(const QString &path);
    const QString &GetFile() const { return m_strPath; }

    // Where the key of the encrypted values (IniValueKey) comes from; by default the
    // settings. It is asked for at each decryption and wiped right after, so the key is
    // in memory only while a value is decrypted. Without one, every value reads as "".
    using KeySource = std::function<Settings::Secret()>;
    void SetKeySource(KeySource source) { m_keySource = std::move(source); }
    bool HasValueKey() const;
    // Plain words on the missing or malformed key; "" while there is one.
    QString ValueKeyProblem() const;
    void SetCodePage(const CCodePage &codePage) { m_pCodePage = &codePage; }

    // Raw value text of the first active entry whose upper-cased key equals `key`.
    QString ReadValue(const QString &key) const;

    QString GetDBSystem() const;
    QString GetDatabase() const;
    QString GetLogin() const;
    QString GetPass() const;

    // Why the value of `key` cannot be right, in plain words naming the file and the
    // value (never the decrypted text of a secret); "" when it decrypts to readable text.
    QString DescribeValue(const QString &key) const;

private:
    QString Decrypted(const char *key) const;

    QString m_strPath;
    KeySource m_keySource;
    const CCodePage *m_pCodePage;
};
