#pragma once

#include <QString>
#include <QStringList>

#include <vector>

// A directory that a walk could not read to its end, with the errno that stopped it.
struct WalkFailure
{
    QString path;
    int error = 0;
};

// Appends the native path of every entry below `directory` that is not a directory
// (files of any name, hidden ones, pipes, devices and links that lead nowhere
// included), depth first: a subdirectory's files come before the remaining entries of
// its parent. Names are taken by their bytes, so a name that is not UTF-8 is collected
// too. Directories named like g_arrExcludedDirs (any ASCII case) are not entered. Every
// directory link is followed; only a directory that is already one of its own ancestors
// (same device and inode) is not entered again. A directory that vanishes while it is
// walked adds nothing; one that cannot be read is named in `failures`.
void CollectFiles(const QString &directory, QStringList &files,
                  std::vector<WalkFailure> *failures = nullptr);
