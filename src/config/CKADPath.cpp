#include "config/CKADPath.h"

#include "config/NativeFs.h"
#include "config/PathForms.h"
#include "config/Settings.h"

CKADPath::CKADPath()
{
    const QString product = Settings::ProductPath();
    if (!product.isEmpty()) {
        m_strInstall = product;
        m_strHtdocs = m_strInstall + PathForms::kNativeSeparator + u"htdocs";
    }
}

CKADPath::~CKADPath() = default;

bool CKADPath::IsValid() const
{
    if (m_strHtdocs.isEmpty()) {
        return false;
    }
    const QString ini =
        PathForms::ResolveEntry(GetPath(PATH_FILES), QStringLiteral("MORVELANE.INI"));
    return NativeFs::Stat(ini).kind == NativeFs::Kind::File;
}

QString CKADPath::GetPath(int selector) const
{
    if (m_strInstall.isEmpty()) {
        return {};
    }
    switch (selector) {
    case PATH_INSTALL:
        return m_strInstall;
    case PATH_FILES:
        return PathForms::ResolveRelative(m_strInstall, u"htdocs\\MORVELANE\\files");
    case PATH_WEB:
        return PathForms::ResolveRelative(m_strInstall, u"htdocs\\MORVELANE");
    default:
        return {};
    }
}

QString CKADPath::GetScriptRoot() const
{
    if (m_strInstall.isEmpty()) {
        return {};
    }
    return PathForms::ResolveRelative(m_strInstall, u"htdocs\\MORVELANE\\morvelane_php");
}

void CKADPath::SetPath(const QString &directory)
{
    QString dir = directory;
    if (!dir.isEmpty() && PathForms::IsNativeSeparator(dir.back())) {
        dir.chop(1);
    }
    m_strInstall = dir;
    m_strHtdocs = dir.isEmpty() ? QString() : dir + PathForms::kNativeSeparator + u"htdocs";
}
