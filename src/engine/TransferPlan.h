#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

// What a copy into a directory or a delete will do, worked out before anything is done:
// the entries in the order they are handled, the targets, and what must be refused.
// It reads the file system and changes nothing.
class CTransferPlan
{
public:
    enum Operation
    {
        OpCopy = 2,
        OpDelete = 3,
    };

    struct Entry
    {
        enum Kind
        {
            Folder,  // a folder to create (copy) or to remove once emptied (delete)
            File,    // a regular file, or for a delete anything that is not a folder
            Special, // copy: no regular file (pipe, socket, device)
            Link,    // copy: a link to something the copy brings along: made again as a link
            Outside, // copy: a link that leads out of what is copied, or nowhere: left out
        };
        Kind kind;
        QString source;
        QString target; // copy: where it goes, spelt as an existing name is; delete: ""
        // The entry itself (a link as the link) and its folder, as the plan saw them; the
        // run reads, changes or removes nothing that is no longer the same.
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::uint64_t folderDevice = 0;
        std::uint64_t folderInode = 0;
        // Link: what the new link holds, relative, so it leads into the copy.
        QString linkText;
    };

    // The sources (native paths, resolved by the file system) copied into
    // `targetDirectory`, folders with all that is below them; a name that differs from an
    // existing one only in letter case goes to that existing one. Links below a source are
    // not followed: they are copied as links where they lead to something copied along,
    // and left out where they lead elsewhere.
    static CTransferPlan ForCopy(const QStringList &sources, const QString &targetDirectory);
    // The sources deleted for good: a folder with everything below it, links removed
    // themselves, never followed (also where a source ends in a separator).
    static CTransferPlan ForDelete(const QStringList &sources);

    Operation operation = OpCopy;
    QStringList sources;
    QString targetDirectory;
    // Why the copy must not start at all (a folder into itself, a file onto itself, no
    // target folder); "" when it may.
    QString refusal;
    // The sources that do not exist.
    QStringList missing;
    std::vector<Entry> entries;
    // A delete removes a folder with its contents (the question says so).
    bool anyFolder = false;

    // The files the operation writes (copy, links included) or removes (delete), as they
    // are named there.
    QStringList Files() const;
    int FileCount() const;
};

// A native path as its folder and its name: "/a/b" as "/a" and "b", "/a" as "/" and "a";
// separators at the end are not part of the name.
std::pair<QString, QString> SplitPath(const QString &path);
