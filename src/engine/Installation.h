#pragma once

#include "config/CKADIni.h"
#include "config/CKADPath.h"
#include "db/CDBNpp.h"
#include "engine/CChecksumEngine.h"
#include "engine/ConnectionPool.h"
#include "engine/Signatures.h"
#include "engine/VersionKeeping.h"

#include <QString>
#include <QStringList>

class CCodePage;
class IDataSourceChooser;

// A MORVELANE installation opened for checking and recording: its directory, the INI file
// with the database settings, the code page, the connection. The desktop program and the
// headless command open it with the same steps; only what they ask and show around the
// steps differs (dialogs there, messages on stderr here).
class CInstallation
{
public:
    CInstallation();
    ~CInstallation();
    CInstallation(const CInstallation &) = delete;
    CInstallation &operator=(const CInstallation &) = delete;
    CInstallation(CInstallation &&) = delete;
    CInstallation &operator=(CInstallation &&) = delete;

    // The directory without asking anybody: `given` when set (a relative one made
    // absolute, so every rule sees where it is), else the product's "Path" when it is
    // valid, else the per-user "Path". `tried` names the candidates in order. True when a
    // valid one was found; a candidate whose layout is not unique (CKADPath::LayoutProblem)
    // ends the search with that problem in `problem`.
    bool FindDirectory(const QString &given, QStringList &tried, QString *problem = nullptr);

    // The settings that go with the installation: code page, INI file, timeout, what this
    // machine trusts of signed records. False, with the problem in plain words, when one is
    // unusable.
    bool Prepare(QString &problem);

    // Connects with the INI file's settings; for the user, the failure text comes from
    // Db().ConnectionFailureText().
    CDbResult Connect(IDataSourceChooser *chooser);

    // The folder named tmp, temp, log or .svn the installation lies in, so that it
    // guards nothing; "" when there is none.
    QString ExcludingFolder() const;

    CEngineContext Context()
    {
        return {&m_db, &m_path, m_pCodePage, &m_pool, &m_versions, &m_signatures, m_nMaxFileSize};
    }
    CSignatures &Signatures() { return m_signatures; }
    const CSignatures &Signatures() const { return m_signatures; }
    const CCodePage &CodePage() const;
    CKADPath &Path() { return m_path; }
    const CKADPath &Path() const { return m_path; }
    CKADIni &Ini() { return m_ini; }
    CDBNpp &Db() { return m_db; }

private:
    CKADPath m_path;
    CKADIni m_ini;
    CDBNpp m_db;            // after m_ini, which it points to
    CConnectionPool m_pool; // connections like m_db, one per unit of work
    const CCodePage *m_pCodePage = nullptr;
    CVersionSettings m_versions;
    CSignatures m_signatures;
    std::int64_t m_nMaxFileSize = kNoSizeLimit;
};
