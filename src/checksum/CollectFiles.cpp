#include "checksum/CollectFiles.h"

#include "checksum/GuardedFileRule.h"
#include "config/NativeFs.h"
#include "config/PathForms.h"

#include <algorithm>
#include <cerrno>

namespace {

struct Identity
{
    std::uint64_t device;
    std::uint64_t inode;
    bool operator==(const Identity &) const = default;
};

bool IsExcludedDirectory(const QString &name)
{
    return std::any_of(
        g_arrExcludedDirs.cbegin(), g_arrExcludedDirs.cend(),
        [&](const QString &excluded) { return PathForms::AsciiEqualsIgnoreCase(name, excluded); });
}

void Collect(const QString &directory, QStringList &files, std::vector<Identity> &ancestors,
             std::vector<WalkFailure> *failures)
{
    std::vector<NativeFs::Entry> entries;
    int error = 0;
    NativeFs::Info self;
    if (!NativeFs::List(directory, entries, false, &error, &self)) {
        // Gone since its parent was listed: nothing to walk. Anything else hides files.
        if (failures != nullptr && error != ENOENT && error != ENOTDIR) {
            failures->push_back({directory, error});
        }
        if (self.kind == NativeFs::Kind::None) {
            return;
        }
    }
    const Identity identity{self.device, self.inode};
    if (std::find(ancestors.cbegin(), ancestors.cend(), identity) != ancestors.cend()) {
        return; // a link back to a directory this walk is inside of
    }
    ancestors.push_back(identity);
    const QString base = directory.endsWith(PathForms::kNativeSeparator)
                             ? directory
                             : directory + PathForms::kNativeSeparator;
    for (const NativeFs::Entry &entry : entries) {
        if (entry.info.kind != NativeFs::Kind::Directory) {
            files.append(PathForms::Join(base, entry.name));
        } else if (!IsExcludedDirectory(entry.name)) {
            Collect(PathForms::Join(base, entry.name), files, ancestors, failures);
        }
    }
    ancestors.pop_back();
}

} // namespace

void CollectFiles(const QString &directory, QStringList &files, std::vector<WalkFailure> *failures)
{
    std::vector<Identity> ancestors;
    Collect(directory, files, ancestors, failures);
}
