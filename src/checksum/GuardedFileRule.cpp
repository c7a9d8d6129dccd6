#include "checksum/GuardedFileRule.h"

#include "config/CKADPath.h"
#include "config/PathForms.h"

#include <algorithm>

const QString g_strScriptRoot = QStringLiteral("\\htdocs\\morvelane\\morvelane_php\\");

const std::array<QString, 4> g_arrExcludedPaths = {
    QStringLiteral("\\tmp\\"), QStringLiteral("\\temp\\"), QStringLiteral("\\log\\"),
    QStringLiteral("\\.svn\\")};

const std::array<QString, 7> g_arrScriptExtensions = {
    QStringLiteral(".php"), QStringLiteral(".js"),   QStringLiteral(".tpl"), QStringLiteral(".inc"),
    QStringLiteral(".htm"), QStringLiteral(".html"), QStringLiteral(".css")};

const std::array<QString, 4> g_arrExcludedDirs = {QStringLiteral("tmp"), QStringLiteral("temp"),
                                                  QStringLiteral("log"), QStringLiteral(".svn")};

namespace {

// Only ASCII matters to the rule, so any single-byte code page gives the same answer.
// A backslash inside a Linux name is masked first: it separates nothing on disk, so a
// name like a\log\x.php must not spell an excluded folder.
QString ProductLower(const QString &nativePath)
{
#ifndef Q_OS_WIN
    if (nativePath.contains(PathForms::kProductSeparator)) {
        QString masked = nativePath;
        masked.replace(PathForms::kProductSeparator, QChar(0xFFFD));
        return PathForms::AsciiLower(
            PathForms::ToProductForm(masked, PathForms::DefaultCodePage()));
    }
#endif
    return PathForms::AsciiLower(
        PathForms::ToProductForm(nativePath, PathForms::DefaultCodePage()));
}

} // namespace

QString CGuardedFileRule::ExcludingFolder(const QString &installDir)
{
    if (installDir.isEmpty()) {
        return {};
    }
    const QString lower = ProductLower(installDir) + PathForms::kProductSeparator;
    qsizetype first = -1;
    qsizetype end = -1;
    for (const QString &fragment : g_arrExcludedPaths) {
        const qsizetype at = lower.indexOf(fragment);
        if (at >= 0 && (first < 0 || at < first)) {
            first = at;
            end = at + fragment.size() - 1; // without the separator behind the name
        }
    }
    // Each name keeps its length in the product form, so the position fits the native path.
    return first < 0 ? QString() : installDir.left(end);
}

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
        m_strBasePath = ProductLower(install);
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
    const QString lower = ProductLower(path);
    // Every excluded name begins at a separator: one pass over the separators instead of a
    // search of the whole path per name (this runs for every file of a check).
    for (qsizetype at = lower.indexOf(PathForms::kProductSeparator); at >= 0;
         at = lower.indexOf(PathForms::kProductSeparator, at + 1)) {
        const QStringView rest = QStringView(lower).mid(at);
        for (const QString &fragment : g_arrExcludedPaths) {
            if (rest.startsWith(fragment)) {
                return false;
            }
        }
    }
    const QStringView view(lower);
    return view.startsWith(base) && view.mid(base.size()).startsWith(g_strScriptRoot);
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
            return std::any_of(g_arrScriptExtensions.cbegin(), g_arrScriptExtensions.cend(),
                               [&](const QString &known) { return extension == known; });
        }
    }
    return false;
}

bool CGuardedFileRule::IsGuardedFile(const QString &path) const
{
    return IsInScriptTree(path) && HasScriptExtension(path);
}

bool CGuardedFileRule::IsGuardedFile(const QString &path, FolderAnswer &last) const
{
    if (!HasScriptExtension(path)) {
        return false;
    }
    const QStringView folder = QStringView(path).left(path.lastIndexOf(u'/') + 1);
    if (folder.isEmpty()) {
        return IsInScriptTree(path);
    }
    if (folder != last.folder) {
        last.folder = folder.toString();
        last.inScriptTree = IsInScriptTree(last.folder);
    }
    return last.inScriptTree;
}

bool CGuardedFileRule::IsGuardedFile(const QString &directory, const QString &name) const
{
    return IsGuardedFile(PathForms::Join(directory, name));
}
