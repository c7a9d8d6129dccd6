/*
 * Finds an installation's directory, loads the settings that go with it and opens its database
 * connection. FindDirectory leaves its candidate in m_path, Prepare derives the INI file and the
 * version settings from that path and hands them on, and Connect relies on what Prepare gave m_db.
 * The calls therefore go in this order.
 */
#include "engine/Installation.h"

#include "checksum/GuardedFileRule.h"
#include "config/CodePage.h"
#include "config/NativeFs.h"
#include "config/Settings.h"

CInstallation::CInstallation() : m_pool(m_db) {}

CInstallation::~CInstallation() = default;

bool CInstallation::FindDirectory(const QString &given, QStringList &tried, QString *problem)
{
    tried.clear();
    if (problem != nullptr) {
        problem->clear();
    }
    // Valid with one script root, or the reason why not when the layout names more than
    // one folder for a fixed name.
    const auto valid = [&] {
        const QString layout = m_path.LayoutProblem();
        if (!layout.isEmpty()) {
            if (problem != nullptr) {
                *problem = layout;
            }
            return false;
        }
        return m_path.IsValid();
    };
    if (!given.isEmpty()) {
        const QString absolute = NativeFs::AbsolutePath(given);
        // valid() judges m_path, so the candidate is set before it is asked. A given directory
        // that fails ends the search: no other candidate is tried.
        m_path.SetPath(absolute);
        tried << absolute;
        return valid();
    }
    if (const QString product = m_path.GetPath(CKADPath::PATH_INSTALL); !product.isEmpty()) {
        tried << product;
        if (valid()) {
            return true;
        }
        if (problem != nullptr && !problem->isEmpty()) {
            return false; // never another installation instead of an ambiguous one
        }
    }
    if (const QString user = Settings::UserText(QStringLiteral("Path")); !user.isEmpty()) {
        m_path.SetPath(user);
        tried << user;
        return valid();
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
    m_ini.SetFile(m_path.GetIniFile());
    // m_db gets the addresses of sibling members; they hold because the class can be neither
    // copied nor moved.
    m_db.m_pIni = &m_ini;
    m_db.m_nTimeout = Settings::DbTimeout();
    m_db.SetPathResolver(&m_path);
    m_versions = CVersionSettings::For(m_path);
    m_nMaxFileSize = Settings::MaxFileSizeBytes();
    // Loaded into a local first, so a failed load leaves m_signatures with the setup it had.
    CSigningSetup signing;
    if (!signing.Load(problem)) {
        return false;
    }
    m_signatures.SetSetup(std::move(signing));
    return true;
}

CDbResult CInstallation::Connect(IDataSourceChooser *chooser)
{
    return m_db.Connect(chooser);
}

QString CInstallation::ExcludingFolder() const
{
    return CGuardedFileRule::ExcludingFolder(m_path.GetPath(CKADPath::PATH_INSTALL));
}

const CCodePage &CInstallation::CodePage() const
{
    // Before Prepare has found a code page, callers still get a usable reference.
    return m_pCodePage != nullptr ? *m_pCodePage : CCodePage::Windows1252();
}
