#pragma once

#include <QByteArray>
#include <QString>

// The files that trust rests on, read and written so that nobody but their owner shapes
// them: never through a link in their last place, only regular files, small ones.
namespace ProtectedFile {

enum class Guard
{
    // A private key: a regular file of the user who runs, readable by nobody else.
    Secret,
    // A trust anchor or a machine's memory (trusted keys, chain marks): owned by root or
    // by the user who runs (root's own when root runs), written by nobody else, in a
    // folder nobody else may write either.
    Anchor,
};

enum class Read
{
    Ok,
    Missing, // no such file (its folder may be missing too)
    Refused, // there, but not to be trusted or not readable: `problem` says why
};

// The whole file, at most `maxBytes`.
Read ReadFile(const QString &path, Guard guard, QByteArray &bytes, QString &problem,
              qint64 maxBytes = qint64{1} << 20);

// A new file with `bytes`, mode 0600, never over one that exists nor through a link;
// false with `problem`.
bool CreatePrivate(const QString &path, const QByteArray &bytes, QString &problem);

// Replaces `path` whole with `bytes` (readers see the old file or the new one), mode
// 0644, making its folder (0755) where it is missing; false with `problem`.
bool Replace(const QString &path, const QByteArray &bytes, QString &problem);

// Whether the program runs as root (whose files alone it then trusts).
bool RunsAsRoot();

} // namespace ProtectedFile
