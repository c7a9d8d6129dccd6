/*
 * Lists the files below a root through links and repeated folders without looping. Visit reads a
 * folder, appends its files to m_files, records a Listing and lets Descend visit the subfolders; a
 * folder already recorded goes to Repeat, which derives the new paths from the Listing and then
 * descends as well. The ancestors stack breaks cycles, m_listingOf finds a folder's Listing by its
 * identity, and m_stopped ends the whole recursion once the limit is passed.
 */
#include "checksum/TreeWalk.h"

#include "checksum/GuardedFileRule.h"
#include "config/NativeFs.h"
#include "config/PathForms.h"

#include <algorithm>
#include <cerrno>

namespace {

enum class Exclusion
{
    None,
    Exact,  // tmp, temp, log, .svn: never entered
    ByCase, // TMP, Log, .SVN: entered only to warn of what lies there
};

// The exact comparison comes first because the one ignoring case would match too: tmp gives Exact,
// Tmp gives ByCase, tmpl gives None.
Exclusion ExclusionOf(const QString &name)
{
    for (const QString &excluded : g_arrExcludedDirs) {
        if (name == excluded) {
            return Exclusion::Exact;
        }
        if (PathForms::AsciiEqualsIgnoreCase(name, excluded)) {
            return Exclusion::ByCase;
        }
    }
    return Exclusion::None;
}

// A root of "/" must not become "//": relative paths are cut by the length of this result.
QString WithSeparator(const QString &directory)
{
    return directory.endsWith(PathForms::kNativeSeparator)
               ? directory
               : directory + PathForms::kNativeSeparator;
}

} // namespace

CTreeWalk::CTreeWalk(std::int64_t extraPathLimit, bool caseExcluded)
    : m_limit(extraPathLimit), m_enterCaseExcluded(caseExcluded)
{}

bool CTreeWalk::Walk(const QString &root)
{
    // WithSeparator never returns an empty string, so a filled m_base marks a used object.
    if (!m_base.isEmpty()) {
        // A second root would give the first walk's files the wrong paths.
        Fail(root, EINVAL, QStringLiteral("zweiter Durchlauf desselben Objekts"));
        return false;
    }
    m_base = WithSeparator(root);
    std::vector<Identity> ancestors;
    Visit(root, nullptr, Context{}, ancestors);
    return !m_stopped;
}

QString CTreeWalk::Path(const WalkedFile &file) const
{
    QString path;
    path.reserve(m_base.size() + file.relative.size());
    path.append(m_base);
    path.append(file.relative);
    return path;
}

void CTreeWalk::Fail(const QString &path, int error, const QString &reason)
{
    m_failures.push_back({path, error, reason});
}

bool CTreeWalk::CountExtra(const Context &context, const QString &path)
{
    // No second failure is added, so the reason for the stop stays the last one.
    if (m_stopped) {
        return false;
    }
    // With a limit of 2, the third extra path stops the walk.
    if (++m_extra <= m_limit) {
        return true;
    }
    m_stopped = true;
    Fail(context.link.isEmpty() ? path : context.link, 0,
         QStringLiteral("über diese Verknüpfung führen mehr als %1 weitere Pfade zu "
                        "denselben Dateien; die Prüfung wurde abgebrochen")
             .arg(m_limit));
    return false;
}

void CTreeWalk::Visit(const QString &directory, const Identity *linked, const Context &context,
                      std::vector<Identity> &ancestors)
{
    if (m_stopped) {
        return;
    }
    // A link's target is known from its look in the listing: a folder walked before is
    // not read again.
    if (linked != nullptr) {
        if (const auto known = m_listingOf.find(*linked); known != m_listingOf.end()) {
            Repeat(directory, m_listings[known->second], context, ancestors);
            return;
        }
    }
    std::vector<NativeFs::Entry> entries;
    int error = 0;
    NativeFs::Info self;
    if (!NativeFs::List(directory, entries, false, &error, &self)) {
        // Gone since its parent was listed: nothing to walk. Anything else hides files.
        if (error != ENOENT && error != ENOTDIR) {
            Fail(directory, error, {});
        }
        // Without an identity nothing can be recorded. If List failed but still identified the
        // folder, the walk goes on with the entries it returned.
        if (self.kind == NativeFs::Kind::None) {
            return;
        }
    }
    // Tested before anything is recorded, so none of this folder's entries reach m_files.
    if (self.kernelFs) {
        Fail(context.link.isEmpty() ? directory : context.link, 0,
             QStringLiteral("die Verknüpfung führt in ein Dateisystem des Kernels (/proc, "
                            "/sys, /dev); es wird nicht durchsucht"));
        return;
    }
    // linked is null for a folder that is not itself a link, so a bind mount of a folder walked
    // before is recognised only by this identity.
    const Identity identity{self.device, self.inode};
    if (std::find(ancestors.cbegin(), ancestors.cend(), identity) != ancestors.cend()) {
        return; // a link back to a directory this walk is inside of
    }
    if (const auto known = m_listingOf.find(identity); known != m_listingOf.end()) {
        // Known by another path: what was read there holds here too.
        Repeat(directory, m_listings[known->second], context, ancestors);
        return;
    }

    // Its files first, so that they stand together and a further path can reuse them.
    const QString base = WithSeparator(directory).mid(m_base.size());
    Listing listing;
    listing.identity = identity;
    listing.fileBegin = m_files.size();
    // Below the root /srv, the folder /srv/a has the base "a/" and so a prefix length of 2; the
    // root itself has 0.
    listing.prefixLength = base.size();
    for (NativeFs::Entry &entry : entries) {
        const NativeFs::Info &info = entry.info;
        if (info.kind == NativeFs::Kind::Directory) {
            const Exclusion exclusion = ExclusionOf(entry.name);
            if (exclusion == Exclusion::None ||
                (exclusion == Exclusion::ByCase && m_enterCaseExcluded)) {
                listing.subdirectories.push_back({std::move(entry.name),
                                                  {info.device, info.inode},
                                                  info.isLink,
                                                  exclusion == Exclusion::ByCase});
            }
            continue;
        }
        WalkedFile file;
        file.relative.reserve(base.size() + entry.name.size()); // exactly: one per file
        file.relative.append(base);
        file.relative.append(entry.name);
        file.regular = info.kind == NativeFs::Kind::File && !info.isLink;
        file.caseExcluded = context.caseExcluded;
        // The path still joins the list below, with regular false, beside its failure.
        if (info.isLink && info.kernelFs) {
            Fail(Path(file), 0,
                 QStringLiteral("die Verknüpfung führt in ein Dateisystem des Kernels (/proc, "
                                "/sys, /dev); die Datei wird nicht gelesen"));
        }
        m_files.push_back(std::move(file));
    }
    listing.fileEnd = m_files.size();
    const std::size_t at = m_listings.size();
    m_listings.push_back(std::move(listing));
    // Recorded before the descent, so that a link further down that leads back here finds this
    // folder known.
    m_listingOf.emplace(identity, at);
    Descend(directory, m_listings[at], context, ancestors);
}

void CTreeWalk::Descend(const QString &directory, const Listing &listing, const Context &context,
                        std::vector<Identity> &ancestors)
{
    const QString base = WithSeparator(directory);
    // The stack holds just the folders from the root to this one; the pop below lets a sibling
    // link lead to the same folder again.
    ancestors.push_back(listing.identity);
    // By index: a listing added below may move the vector that holds this one.
    const std::size_t count = listing.subdirectories.size();
    // listing must be an element of m_listings, not a copy, for this subtraction to give its
    // index. It is taken before the first Visit, after which the reference may dangle.
    const std::size_t self = static_cast<std::size_t>(&listing - m_listings.data());
    for (std::size_t i = 0; i < count && !m_stopped; ++i) {
        // A copy, because Visit receives a pointer to its target while m_listings may grow.
        const SubDirectory sub = m_listings[self].subdirectories[i];
        const QString path = PathForms::Join(base, sub.name);
        Context inner;
        inner.link = sub.link ? path : context.link;
        // Passed down: everything below a folder such as Log stays marked, whatever the names
        // further down.
        inner.caseExcluded = context.caseExcluded || sub.caseExcluded;
        Visit(path, sub.link ? &sub.target : nullptr, inner, ancestors);
    }
    ancestors.pop_back();
}

void CTreeWalk::Repeat(const QString &directory, const Listing &listing, const Context &context,
                       std::vector<Identity> &ancestors)
{
    // Visit comes here for a known link target before its own ancestor test, so a link back up
    // must be caught here, before its files count as extra paths.
    if (std::find(ancestors.cbegin(), ancestors.cend(), listing.identity) != ancestors.cend()) {
        return;
    }
    const QString base = WithSeparator(directory).mid(m_base.size());
    for (std::size_t k = listing.fileBegin; k < listing.fileEnd; ++k) {
        const WalkedFile &seen = m_files[k];
        WalkedFile file;
        // Swaps the first path's folder part for this one: "a/x" with prefix length 2, reached
        // again through "l", becomes "l/x".
        file.relative = base + QStringView(seen.relative).mid(listing.prefixLength);
        // Counted before it is added, so the list never holds more extra paths than the limit.
        if (!CountExtra(context, Path(file))) {
            return;
        }
        file.regular = seen.regular;
        file.sameAs = seen.sameAs >= 0 ? seen.sameAs : static_cast<std::int64_t>(k);
        // Taken from this path, not from the first one: the same file may lie below Log on one
        // path and not on the other.
        file.caseExcluded = context.caseExcluded;
        m_files.push_back(std::move(file));
    }
    // Folders count too, or links among folders without files could multiply paths and never reach
    // the limit. Three files and two subfolders use up five.
    for (std::size_t i = 0; i < listing.subdirectories.size(); ++i) {
        if (!CountExtra(context, directory)) {
            return;
        }
    }
    Descend(directory, listing, context, ancestors);
}
