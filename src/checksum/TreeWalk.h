#pragma once

#include "checksum/CollectFiles.h"

#include <QString>

#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

// One path that a walk found, of an entry that is not a directory.
struct WalkedFile
{
    // Below the walk's root (CTreeWalk::Path gives the whole path), native: a big tree's
    // list holds one per file, and the root's part would repeat in each.
    QString relative;
    // The first walked path of the same directory entry, reached again through a link to
    // its folder, or -1 when this is that path: its bytes are read once.
    std::int64_t sameAs = -1;
    // The walk saw a regular file here, not a link: it is opened without following one,
    // so a name swapped for a link since cannot lead the open elsewhere.
    bool regular = false;
    // Below a folder that the guarded-file rule leaves out only by its letter case (TMP,
    // Log, .SVN): not guarded, but worth a warning.
    bool caseExcluded = false;
};

// In blocks: a big tree's list is never held twice while it grows.
using WalkedFiles = std::deque<WalkedFile>;

// Walks a tree below one root, every directory link followed, with bounded work: a real
// directory (device, inode) is listed once per walk and its further paths reuse that
// listing; a directory that is one of its own ancestors is not entered again. A walk
// stops when the paths beyond the real entries exceed a limit, and never enters the
// kernel's own file systems; both are failures that name the link.
class CTreeWalk
{
public:
    // Walked paths beyond the real entries before a walk stops.
    static constexpr std::int64_t kDefaultExtraPaths = 200000;

    // `caseExcluded`: also enter folders that the rule leaves out only by their letter
    // case, to warn of what lies there.
    explicit CTreeWalk(std::int64_t extraPathLimit = kDefaultExtraPaths, bool caseExcluded = true);

    // Walks below `root`, appending to Files() and Failures(); once per object, as its
    // files keep their paths below that root. Directories named tmp, temp, log or .svn
    // are not entered; in another letter case only as asked, their files marked
    // caseExcluded. False when the walk stopped before its end.
    bool Walk(const QString &root);

    WalkedFiles &Files() { return m_files; }
    const WalkedFiles &Files() const { return m_files; }
    // The whole native path of a walked file.
    QString Path(const WalkedFile &file) const;
    // Folders not read, links not followed, and why; a stopped walk ends with its reason.
    std::vector<WalkFailure> &Failures() { return m_failures; }
    bool Stopped() const { return m_stopped; }
    std::int64_t ExtraPaths() const { return m_extra; }

private:
    struct Identity
    {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        bool operator==(const Identity &) const = default;
    };
    struct IdentityHash
    {
        std::size_t operator()(const Identity &id) const
        {
            return std::hash<std::uint64_t>()(id.device * 0x9e3779b97f4a7c15ULL ^ id.inode);
        }
    };
    struct SubDirectory
    {
        QString name;
        Identity target; // where a link leads, as a look through it found
        bool link = false;
        bool caseExcluded = false;
    };
    // What one real directory holds, recorded at its first path.
    struct Listing
    {
        Identity identity;
        std::size_t fileBegin = 0; // its files: m_files[fileBegin, fileEnd)
        std::size_t fileEnd = 0;
        qsizetype prefixLength = 0; // of the relative path its files were found under
        std::vector<SubDirectory> subdirectories;
    };
    struct Context
    {
        QString link; // the innermost link on the way here, "" when none
        bool caseExcluded = false;
    };

    // `linked`: the identity a link's look gave, or null for a folder found as one.
    void Visit(const QString &directory, const Identity *linked, const Context &context,
               std::vector<Identity> &ancestors);
    void Descend(const QString &directory, const Listing &listing, const Context &context,
                 std::vector<Identity> &ancestors);
    void Repeat(const QString &directory, const Listing &listing, const Context &context,
                std::vector<Identity> &ancestors);
    // Counts one walked path beyond the real ones; false once the limit is passed.
    bool CountExtra(const Context &context, const QString &path);
    void Fail(const QString &path, int error, const QString &reason);

    std::int64_t m_limit;
    bool m_enterCaseExcluded;
    std::int64_t m_extra = 0;
    QString m_base; // the root with a separator at its end
    bool m_stopped = false;
    WalkedFiles m_files;
    std::vector<WalkFailure> m_failures;
    std::vector<Listing> m_listings;
    std::unordered_map<Identity, std::size_t, IdentityHash> m_listingOf;
};
