#pragma once

#include "Settings.h"

#include <QByteArray>
#include <QString>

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

    // The key of the encrypted values (IniValueKey). Without one, every non-empty value
    // reads as "" and HasValueKey() tells why.
    void SetValueKey(const QByteArray &key);
    // The key, or why there is none, as the settings report it.
    void SetValueKey(const Settings::Secret &secret);
    bool HasValueKey() const { return !m_key.isEmpty(); }
    // Plain words on the missing or malformed key; "" while there is one.
    QString ValueKeyProblem() const;
    void SetCodePage(const CCodePage &codePage) { m_pCodePage = &codePage; }

    // Raw value text of the first active entry whose upper-cased key equals `key`.
    QString ReadValue(const QString &key) const;

    QString GetDBSystem() const;
    QString GetDatabase() const;
    QString GetLogin() const;
    QString GetPass() const;

private:
    QString Decrypted(const char *key) const;
    void WipeKey();

    QString m_strPath;
    QByteArray m_key;
    QString m_strKeyProblem;
    const CCodePage *m_pCodePage;
};
