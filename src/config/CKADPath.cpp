/*
 * Derives the product's folders from one installation directory, in the spelling found on disk.
 * The getters for paths below it go through Resolve, which walks a product-form path name by name;
 * an ambiguous name yields "", and LayoutProblem repeats the walk to obtain the message. The
 * constructor and SetPath set both members together, and m_strHtdocs serves only as IsValid's test
 * for a directory.
 */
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

namespace {

constexpr char16_t kIniFile[] = u"htdocs\\MORVELANE\\files\\MORVELANE.INI";
constexpr char16_t kScriptRoot[] = u"htdocs\\MORVELANE\\morvelane_php";

} // namespace

QString CKADPath::Resolve(QStringView relative, QString *problem) const
{
    QString current = m_strInstall;
    // Once a name has no entry, the rest is appended as given without looking further. With only
    // "Htdocs" on disk, htdocs\MORVELANE\files ends in Htdocs, MORVELANE, files. A non-empty
    // result therefore does not prove that the path exists.
    bool found = true;
    for (const QStringView component : relative.split(PathForms::kProductSeparator)) {
        const QString name = component.toString();
        const QStringList matches =
            found ? PathForms::MatchingEntries(current, name) : QStringList();
        if (matches.size() > 1) {
            if (problem != nullptr) {
                QStringList candidates;
                for (const QString &match : matches) {
                    const QString candidate = current + PathForms::kNativeSeparator + match;
                    candidates.append(
                        PathForms::DisplayPath(candidate, PathForms::DefaultCodePage()));
                }
                *problem = QStringLiteral("Zu \"%1\" passen ohne Rücksicht auf Groß- und "
                                          "Kleinschreibung mehrere Einträge: %2. Welcher gilt, ist "
                                          "nicht eindeutig; es darf nur einen geben.")
                               .arg(name, candidates.join(QStringLiteral(", ")));
            }
            return {};
        }
        found = matches.size() == 1;
        current += PathForms::kNativeSeparator + (found ? matches.constFirst() : name);
    }
    return current;
}

bool CKADPath::IsValid() const
{
    if (m_strHtdocs.isEmpty()) {
        return false;
    }
    // Resolve also returns paths that do not exist, so the entry must be looked up; a folder of
    // that name does not count.
    const QString ini = GetIniFile();
    return !ini.isEmpty() && NativeFs::Stat(ini).kind == NativeFs::Kind::File;
}

QString CKADPath::LayoutProblem() const
{
    QString problem;
    if (!m_strInstall.isEmpty()) {
        // Both paths are needed, as they part below MORVELANE. "" from Resolve means ambiguity
        // here, and stopping there keeps its message.
        for (const QStringView relative : {QStringView(kIniFile), QStringView(kScriptRoot)}) {
            if (Resolve(relative, &problem).isEmpty()) {
                break;
            }
        }
    }
    return problem;
}

QString CKADPath::GetPath(int selector) const
{
    // Resolve must not run on an empty base: its result would begin with the separator and point
    // outside any installation.
    if (m_strInstall.isEmpty()) {
        return {};
    }
    switch (selector) {
    case PATH_INSTALL:
        return m_strInstall;
    case PATH_FILES:
        return Resolve(u"htdocs\\MORVELANE\\files");
    case PATH_WEB:
        return Resolve(u"htdocs\\MORVELANE");
    default:
        return {};
    }
}

QString CKADPath::GetDocumentRoot() const
{
    return m_strInstall.isEmpty() ? QString() : Resolve(u"htdocs");
}

QString CKADPath::GetScriptRoot() const
{
    if (m_strInstall.isEmpty()) {
        return {};
    }
    return Resolve(kScriptRoot);
}

QString CKADPath::GetIniFile() const
{
    return m_strInstall.isEmpty() ? QString() : Resolve(kIniFile);
}

void CKADPath::SetPath(const QString &directory)
{
    QString dir = directory;
    // Resolve puts a separator before each name, so one left at the end would be doubled.
    if (!dir.isEmpty() && PathForms::IsNativeSeparator(dir.back())) {
        dir.chop(1);
    }
    m_strInstall = dir;
    m_strHtdocs = dir.isEmpty() ? QString() : dir + PathForms::kNativeSeparator + u"htdocs";
}
