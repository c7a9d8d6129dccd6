#include "engine/Installation.h"

#include "checksum/GuardedFileRule.h"
#include "config/CodePage.h"
#include "config/PathForms.h"
#include "config/Settings.h"

CInstallation::CInstallation() = default;

CInstallation::~CInstallation() = default;

bool CInstallation::FindDirectory(const QString &given, QStringList &tried)
{
    tried.clear();
    if (!given.isEmpty()) {
        m_path.SetPath(given);
        tried << given;
        return m_path.IsValid();
    }
    if (const QString product = m_path.GetPath(CKADPath::PATH_INSTALL); !product.isEmpty()) {
        tried << product;
        if (m_path.IsValid()) {
            return true;
        }
    }
    if (const QString user = Settings::UserText(QStringLiteral("Path")); !user.isEmpty()) {
        m_path.SetPath(user);
        tried << user;
        return m_path.IsValid();
    }
    return false;
}

bool CInstallation::Prepare(QString &problem)
{
    m_pCodePage = Settings::CodePage(&problem);
    if (m_pCodePage == nullptr) {
        return false;
    }
    m_ini.SetCodePage(*m_pCodePage);
    m_ini.SetFile(PathForms::ResolveEntry(m_path.GetPath(CKADPath::PATH_FILES),
                                          QStringLiteral("MORVELANE.INI")));
    m_db.m_pIni = &m_ini;
    m_db.m_nTimeout = Settings::DbTimeout();
    m_db.SetPathResolver(&m_path);
    return true;
}

int CInstallation::Connect(IDataSourceChooser *chooser)
{
    return m_db.Connect(chooser);
}

QString CInstallation::ExcludingFolder() const
{
    return CGuardedFileRule::ExcludingFolder(m_path.GetPath(CKADPath::PATH_INSTALL));
}

const CCodePage &CInstallation::CodePage() const
{
    return m_pCodePage != nullptr ? *m_pCodePage : CCodePage::Windows1252();
}
