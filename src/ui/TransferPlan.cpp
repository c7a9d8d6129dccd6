#include "ui/TransferPlan.h"

#include "config/DirectoryHandle.h"
#include "config/NativeFs.h"
#include "config/PathForms.h"

#include <QHash>

#include <algorithm>

namespace {

using NativeFs::Kind;
const QChar kSeparator = PathForms::kNativeSeparator;

struct Identity
{
    std::uint64_t device;
    std::uint64_t inode;
    bool operator==(const Identity &) const = default;
};

QString Quoted(const QString &path)
{
    return u'"' + PathForms::DisplayPath(path, PathForms::DefaultCodePage()) + u'"';
}

QString FileName(const QString &path)
{
    return path.mid(path.lastIndexOf(kSeparator) + 1);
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

// True when `path` is `ancestor` or lies below it; both canonical.
bool IsSameOrBelow(const QString &path, const QString &ancestor)
{
    if (path == ancestor) {
        return true;
    }
    const QString prefix =
        ancestor.endsWith(kSeparator) ? ancestor : QString(ancestor + kSeparator);
    return path.startsWith(prefix);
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

void WalkCopy(const QString &source, const QString &target, CTransferPlan &plan,
              std::vector<Identity> &ancestors, CTargetNames &names)
{
    using Entry = CTransferPlan::Entry;
    for (const NativeFs::Entry &child : SortedEntries(source)) {
        const QString from = PathForms::Join(source, child.name);
        const QString to = names.Target(target, child.name);
        if (child.info.kind == Kind::Directory) {
            // A link back to a folder this walk is inside of would be walked without end.
            const NativeFs::Info info = NativeFs::Stat(from);
            const Identity identity{info.device, info.inode};
            if (std::find(ancestors.cbegin(), ancestors.cend(), identity) != ancestors.cend()) {
                plan.entries.push_back({Entry::Repeated, from, to});
                continue;
            }
            plan.entries.push_back({Entry::Folder, from, to});
            ancestors.push_back(identity);
            WalkCopy(from, to, plan, ancestors, names);
            ancestors.pop_back();
        } else {
            plan.entries.push_back(
                {child.info.kind == Kind::File ? Entry::File : Entry::Special, from, to});
        }
    }
}

// Everything below a folder as a delete removes it: files and links first, the folder
// after its contents; links are removed themselves. Walked by handles, so the plan sees
// what the run will find, a link as the link.
void WalkDelete(const CDirectoryHandle &folder, const NativeFs::Info &folderInfo,
                const QString &path, const QString &name, CTransferPlan &plan)
{
    using Entry = CTransferPlan::Entry;
    const NativeFs::Info self = folder.ChildInfo(name);
    Entry entry{Entry::File,     path, {}, self.device, self.inode, folderInfo.device,
                folderInfo.inode};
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
        if (isDir && IsSameOrBelow(target, canonical)) {
            return QStringLiteral("Der Ordner %1 kann nicht in sich selbst kopiert werden.")
                .arg(Quoted(source));
        }
        if (NativeFs::CanonicalPath(PathForms::Join(targetDirectory, FileName(canonical))) ==
            canonical) {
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
    CTargetNames names;
    for (const QString &source : sources) {
        const QString from = ResolvedPath(source);
        const QString name = FileName(from);
        if (!NativeFs::Exists(from) || name.isEmpty() || name == u"..") {
            plan.missing.append(source);
            continue;
        }
        const QString to = names.Target(targetDirectory, name);
        const NativeFs::Info info = NativeFs::Stat(from);
        if (info.kind == Kind::Directory) {
            std::vector<Identity> ancestors{{info.device, info.inode}};
            plan.entries.push_back({Entry::Folder, from, to});
            WalkCopy(from, to, plan, ancestors, names);
        } else {
            plan.entries.push_back(
                {info.kind == Kind::File ? Entry::File : Entry::Special, from, to});
        }
    }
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
        if (entry.kind == Entry::File || entry.kind == Entry::Special) {
            files.append(operation == OpCopy ? entry.target : entry.source);
        }
    }
    return files;
}

int CTransferPlan::FileCount() const
{
    return static_cast<int>(std::count_if(entries.cbegin(), entries.cend(), [](const Entry &e) {
        return e.kind == Entry::File || e.kind == Entry::Special;
    }));
}

std::pair<QString, QString> SplitPath(const QString &path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(kSeparator)) {
        trimmed.chop(1);
    }
    const qsizetype slash = trimmed.lastIndexOf(kSeparator);
    if (slash < 0) {
        return {QStringLiteral("."), trimmed};
    }
    return {slash == 0 ? QString(kSeparator) : trimmed.left(slash), trimmed.mid(slash + 1)};
}
