#include "engine/TransferPlan.h"

#include "config/DirectoryHandle.h"
#include "config/NativeFs.h"
#include "config/PathForms.h"

#include <QHash>

#include <algorithm>

namespace {

using NativeFs::Kind;
QString Quoted(const QString &path)
{
    return u'"' + PathForms::DisplayPath(path, PathForms::DefaultCodePage()) + u'"';
}

// The form in which two names that differ only in letter case are equal.
QString Folded(const QString &name)
{
    return PathForms::ProductName(name, PathForms::DefaultCodePage()).toCaseFolded();
}

// A dropped path as the file system resolves it, links and ".." included ("lnk/../x" is
// where "lnk" leads, then up); "" when it does not exist.
QString ResolvedPath(const QString &path)
{
    return NativeFs::CanonicalPath(path);
}

// Entries sorted by their names, so a transfer goes the same way on every run.
std::vector<NativeFs::Entry> SortedEntries(const QString &directory)
{
    std::vector<NativeFs::Entry> entries;
    NativeFs::List(directory, entries, false);
    std::sort(entries.begin(), entries.end(),
              [](const NativeFs::Entry &a, const NativeFs::Entry &b) { return a.name < b.name; });
    return entries;
}

// The target names of one copy: each name in a target folder spelt as the entry there
// that differs from it only in letter case, if there is one (also an entry of this copy).
class CTargetNames
{
public:
    QString Target(const QString &folder, const QString &name)
    {
        auto listing = m_names.find(folder);
        if (listing == m_names.end()) {
            QHash<QString, QString> names;
            for (const NativeFs::Entry &entry : SortedEntries(folder)) {
                names.insert(Folded(entry.name), entry.name); // sorted: the smallest stays
            }
            listing = m_names.insert(folder, names);
        }
        const QString folded = Folded(name);
        if (const auto existing = listing->constFind(folded); existing != listing->constEnd()) {
            return PathForms::Join(folder, *existing);
        }
        listing->insert(folded, name);
        return PathForms::Join(folder, name);
    }

private:
    QHash<QString, QHash<QString, QString>> m_names;
};

// A path relative to the folder `from`; both absolute.
QString RelativePath(const QString &from, const QString &to)
{
    const QStringList a = from.split(PathForms::kNativeSeparator, Qt::SkipEmptyParts);
    const QStringList b = to.split(PathForms::kNativeSeparator, Qt::SkipEmptyParts);
    qsizetype common = 0;
    while (common < a.size() && common < b.size() && a[common] == b[common]) {
        ++common;
    }
    QStringList parts;
    for (qsizetype i = common; i < a.size(); ++i) {
        parts.append(QStringLiteral(".."));
    }
    parts.append(b.mid(common));
    return parts.isEmpty() ? QStringLiteral(".") : parts.join(PathForms::kNativeSeparator);
}

// One copy's walk of its sources: by handles, links not followed.
class CCopyWalk
{
public:
    CCopyWalk(CTransferPlan &plan, QStringList roots) : m_plan(plan), m_roots(std::move(roots)) {}

    void Source(const QString &from, const QString &to, const CDirectoryHandle &folder,
                const QString &name)
    {
        Add(folder, folder.Info(), from, to, name);
    }

    // The target names of the copy, shared with the sources themselves.
    CTargetNames &Names() { return m_names; }

    // Links get their text once every target is known.
    void Finish()
    {
        using Entry = CTransferPlan::Entry;
        QHash<QString, QString> targets;
        for (const Entry &entry : m_plan.entries) {
            targets.insert(entry.source, entry.target);
        }
        for (const auto &[index, resolved] : m_links) {
            Entry &link = m_plan.entries[index];
            const auto target = targets.constFind(resolved);
            if (target == targets.constEnd()) {
                link.kind = Entry::Outside; // inside the sources, but not read by the walk
                continue;
            }
            link.linkText = RelativePath(SplitPath(link.target).first, *target);
        }
    }

private:
    void Add(const CDirectoryHandle &folder, const NativeFs::Info &folderInfo, const QString &from,
             const QString &to, const QString &name)
    {
        using Entry = CTransferPlan::Entry;
        const NativeFs::Info self = folder.ChildInfo(name);
        Entry entry{Entry::File,      from, to, self.device, self.inode, folderInfo.device,
                    folderInfo.inode, {}};
        if (self.isLink) {
            // Copied as a link only where it leads to something this copy brings along;
            // never followed: a link to a secret or to a folder elsewhere brings nothing in.
            const QString resolved = ResolvedPath(from);
            const bool inside =
                !resolved.isEmpty() &&
                std::any_of(m_roots.cbegin(), m_roots.cend(), [&](const QString &root) {
                    return PathForms::IsSameOrBelow(resolved, root);
                });
            entry.kind = inside ? Entry::Link : Entry::Outside;
            if (inside) {
                m_links.emplace_back(m_plan.entries.size(), resolved);
            }
            m_plan.entries.push_back(std::move(entry));
            return;
        }
        if (self.kind != Kind::Directory) {
            entry.kind = self.kind == Kind::File ? Entry::File : Entry::Special;
            m_plan.entries.push_back(std::move(entry));
            return;
        }
        entry.kind = Entry::Folder;
        m_plan.entries.push_back(std::move(entry));
        const CDirectoryHandle inside = folder.OpenChild(name);
        QStringList names;
        if (inside.IsOpen() && inside.Names(names)) {
            for (const QString &child : names) {
                Add(inside, self, PathForms::Join(from, child), m_names.Target(to, child), child);
            }
        }
    }

    CTransferPlan &m_plan;
    QStringList m_roots;
    CTargetNames m_names;
    std::vector<std::pair<std::size_t, QString>> m_links; // entry, where it leads
};

// Everything below a folder as a delete removes it: files and links first, the folder
// after its contents; links are removed themselves. Walked by handles, so the plan sees
// what the run will find, a link as the link.
void WalkDelete(const CDirectoryHandle &folder, const NativeFs::Info &folderInfo,
                const QString &path, const QString &name, CTransferPlan &plan)
{
    using Entry = CTransferPlan::Entry;
    const NativeFs::Info self = folder.ChildInfo(name);
    Entry entry{Entry::File,      path, {}, self.device, self.inode, folderInfo.device,
                folderInfo.inode, {}};
    if (self.kind == Kind::Directory && !self.isLink) {
        const CDirectoryHandle inside = folder.OpenChild(name);
        QStringList names;
        if (inside.IsOpen() && inside.Names(names)) {
            for (const QString &child : names) {
                WalkDelete(inside, self, PathForms::Join(path, child), child, plan);
            }
        }
        entry.kind = Entry::Folder;
    }
    plan.entries.push_back(std::move(entry));
}

QString CopyRefusal(const QStringList &sources, const QString &targetDirectory)
{
    const QString target = NativeFs::CanonicalPath(targetDirectory);
    if (target.isEmpty()) {
        return QStringLiteral("Der Zielordner %1 ist nicht vorhanden.")
            .arg(Quoted(targetDirectory));
    }
    for (const QString &source : sources) {
        const QString canonical = ResolvedPath(source);
        if (canonical.isEmpty()) {
            continue; // missing sources end up in the summary
        }
        const bool isDir = NativeFs::Stat(canonical).kind == Kind::Directory;
        if (isDir && PathForms::IsSameOrBelow(target, canonical)) {
            return QStringLiteral("Der Ordner %1 kann nicht in sich selbst kopiert werden.")
                .arg(Quoted(source));
        }
        if (NativeFs::CanonicalPath(
                PathForms::Join(targetDirectory, PathForms::FileName(canonical))) == canonical) {
            return (isDir
                        ? QStringLiteral("Der Ordner %1 kann nicht auf sich selbst kopiert werden.")
                        : QStringLiteral("Die Datei %1 kann nicht auf sich selbst kopiert werden."))
                .arg(Quoted(source));
        }
    }
    return {};
}

} // namespace

CTransferPlan CTransferPlan::ForCopy(const QStringList &sources, const QString &targetDirectory)
{
    CTransferPlan plan;
    plan.operation = OpCopy;
    plan.sources = sources;
    plan.targetDirectory = targetDirectory;
    plan.refusal = CopyRefusal(sources, targetDirectory);
    if (!plan.refusal.isEmpty()) {
        return plan;
    }
    QStringList roots;
    for (const QString &source : sources) {
        if (const QString resolved = ResolvedPath(source); !resolved.isEmpty()) {
            roots.append(resolved);
        }
    }
    CCopyWalk walk(plan, roots);
    for (const QString &source : sources) {
        const QString from = ResolvedPath(source);
        const auto [folderPath, name] = SplitPath(from);
        const CDirectoryHandle folder = from.isEmpty() || name.isEmpty()
                                            ? CDirectoryHandle()
                                            : CDirectoryHandle::Open(folderPath);
        if (!folder.IsOpen() || folder.ChildInfo(name).kind == Kind::None) {
            plan.missing.append(source);
            continue;
        }
        walk.Source(from, walk.Names().Target(targetDirectory, name), folder, name);
    }
    walk.Finish();
    return plan;
}

CTransferPlan CTransferPlan::ForDelete(const QStringList &sources)
{
    CTransferPlan plan;
    plan.operation = OpDelete;
    plan.sources = sources;
    for (const QString &source : sources) {
        const auto [folderPath, name] = SplitPath(source);
        const CDirectoryHandle folder = name.isEmpty() || name == u"." || name == u".."
                                            ? CDirectoryHandle()
                                            : CDirectoryHandle::Open(folderPath);
        const NativeFs::Info info = folder.IsOpen() ? folder.ChildInfo(name) : NativeFs::Info();
        if (info.kind == Kind::None) {
            plan.missing.append(source);
            continue;
        }
        plan.anyFolder = plan.anyFolder || (info.kind == Kind::Directory && !info.isLink);
        WalkDelete(folder, folder.Info(), PathForms::Join(folderPath, name), name, plan);
    }
    return plan;
}

QStringList CTransferPlan::Files() const
{
    QStringList files;
    for (const Entry &entry : entries) {
        if (entry.kind == Entry::File || entry.kind == Entry::Special ||
            entry.kind == Entry::Link) {
            files.append(operation == OpCopy ? entry.target : entry.source);
        }
    }
    return files;
}

int CTransferPlan::FileCount() const
{
    return static_cast<int>(std::count_if(entries.cbegin(), entries.cend(), [](const Entry &e) {
        return e.kind == Entry::File || e.kind == Entry::Special || e.kind == Entry::Link;
    }));
}

std::pair<QString, QString> SplitPath(const QString &path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(PathForms::kNativeSeparator)) {
        trimmed.chop(1);
    }
    const qsizetype slash = trimmed.lastIndexOf(PathForms::kNativeSeparator);
    if (slash < 0) {
        return {QStringLiteral("."), trimmed};
    }
    return {slash == 0 ? QString(PathForms::kNativeSeparator) : trimmed.left(slash),
            trimmed.mid(slash + 1)};
}
