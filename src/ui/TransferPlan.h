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
            Folder,   // a folder to create (copy) or to remove once emptied (delete)
            File,     // a regular file, or for a delete anything that is not a folder
            Special,  // copy: no regular file (pipe, socket, device, dangling link)
            Repeated, // copy: a link to a folder that the walk is inside of already
        };
        Kind kind;
        QString source;
        QString target; // copy: where it goes, spelt as an existing name is; delete: ""
        // Delete: the entry itself (a link as the link) and its folder, as the plan saw
        // them; the run changes nothing that is no longer the same.
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::uint64_t folderDevice = 0;
        std::uint64_t folderInode = 0;
    };

    // The sources (native paths) copied into `targetDirectory`, folders with all that is
    // below them, links followed; a name that differs from an existing one only in letter
    // case goes to that existing one.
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

    // The files the operation writes (copy) or removes (delete), as they are named there.
    QStringList Files() const;
    int FileCount() const;
};

// A native path as its folder and its name: "/a/b" as "/a" and "b", "/a" as "/" and "a";
// separators at the end are not part of the name.
std::pair<QString, QString> SplitPath(const QString &path);
