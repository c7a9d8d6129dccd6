#include "GuardedFileRule.h"

#include "CKADPath.h"
#include "PathForms.h"

const QString g_strScriptRoot = QStringLiteral("\\htdocs\\morvelane\\morvelane_php\\");

const std::array<QString, 4> g_arrExcludedPaths = {
    QStringLiteral("\\tmp\\"), QStringLiteral("\\temp\\"), QStringLiteral("\\log\\"),
    QStringLiteral("\\.svn\\")};

const std::array<QString, 7> g_arrScriptExtensions = {
    QStringLiteral(".php"), QStringLiteral(".js"),   QStringLiteral(".tpl"), QStringLiteral(".inc"),
    QStringLiteral(".htm"), QStringLiteral(".html"), QStringLiteral(".css")};

const std::array<QString, 4> g_arrExcludedDirs = {QStringLiteral("tmp"), QStringLiteral("temp"),
                                                  QStringLiteral("log"), QStringLiteral(".svn")};

QString CGuardedFileRule::BasePath() const
{
    if (m_bBaseSet.load(std::memory_order_acquire)) {
        return m_strBasePath;
    }
    std::lock_guard lock(m_mutex);
    if (!m_bBaseSet.load(std::memory_order_relaxed)) {
        const QString install =
            m_pPath != nullptr ? m_pPath->GetPath(CKADPath::PATH_INSTALL) : QString();
        if (install.isEmpty()) {
            return {}; // tried again at the next call
        }
        // Cached for the object's life, like the product does.
        m_strBasePath = PathForms::AsciiLower(PathForms::ToProductForm(install));
        m_bBaseSet.store(true, std::memory_order_release);
    }
    return m_strBasePath;
}

bool CGuardedFileRule::IsInScriptTree(const QString &path) const
{
    const QString base = BasePath();
    if (base.isEmpty()) {
        return false;
    }
    const QString lower = PathForms::AsciiLower(PathForms::ToProductForm(path));
    for (const QString &fragment : g_arrExcludedPaths) {
        if (lower.contains(fragment)) {
            return false;
        }
    }
    return lower.startsWith(base + g_strScriptRoot);
}

bool CGuardedFileRule::HasScriptExtension(QStringView path)
{
    for (qsizetype i = path.size() - 1; i >= 0; --i) {
        const QChar ch = path[i];
        if (ch == u'\\' || ch == u':' || PathForms::IsNativeSeparator(ch)) {
            return false;
        }
        if (ch == u'.') {
            const QString extension = PathForms::AsciiLower(path.mid(i));
            for (const QString &known : g_arrScriptExtensions) {
                if (extension == known) {
                    return true;
                }
            }
            return false;
        }
    }
    return false;
}

bool CGuardedFileRule::IsGuardedFile(const QString &path) const
{
    return IsInScriptTree(path) && HasScriptExtension(path);
}

bool CGuardedFileRule::IsGuardedFile(const QString &directory, const QString &name) const
{
    return IsGuardedFile(PathForms::Join(directory, name));
}
