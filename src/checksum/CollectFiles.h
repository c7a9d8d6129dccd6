#pragma once

#include <QString>
#include <QStringList>

#include <vector>

// A directory that a walk could not read to its end, with the errno that stopped it, or a
// link it did not follow and why.
struct WalkFailure
{
    QString path;
    int error = 0;
    QString reason; // when not "", says why instead of `error`
};

// Why the walk failed there, as a user reads it.
QString WalkFailureText(const WalkFailure &failure);

// Appends the native path of every entry below `directory` that is not a directory
// (files of any name, hidden ones, pipes, devices and links that lead nowhere
// included), a directory's files before those of its subdirectories. Names are taken by
// their bytes. The walk is CTreeWalk's: every directory link followed with bounded work,
// tmp, temp, log and .svn not entered. A directory that vanishes while it is walked adds
// nothing; one that cannot be read, and a walk that stopped, are named in `failures`.
void CollectFiles(const QString &directory, QStringList &files,
                  std::vector<WalkFailure> *failures = nullptr);
