#pragma once

#include <QString>
#include <QStringList>

// Appends the native path of every file below `directory`, depth first: a
// subdirectory's files come before the remaining entries of its parent. Directories
// named like g_arrExcludedDirs (any ASCII case) are not entered, hidden files are
// collected, a directory link is followed at most once per real directory (so a link
// back into the tree cannot loop), and a directory that cannot be listed, or vanishes
// while it is walked, adds nothing.
void CollectFiles(const QString &directory, QStringList &files);
