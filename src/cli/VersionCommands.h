#pragma once

#include <QString>
#include <QTextStream>

class CChecksumEngine;

// What the command says about kept versions: the unified diff of a file against its
// recorded version, the versions kept of a file, and taking over the content of files
// that are "Ok" into the store. Each returns the exit status.
namespace VersionCommands {

// 0: the file is its recorded version; 1: it differs (or is gone); 2: no recorded
// version, or a failure. `name` is the file as the diff names it.
int Diff(CChecksumEngine &engine, const QString &file, const QString &name, QTextStream &out,
         QTextStream &err);
// 0: listed; 2: none kept, or a failure.
int Versions(CChecksumEngine &engine, const QString &file, QTextStream &out, QTextStream &err);
// 0: every "Ok" file's content is kept; 2: not all, or a failure.
int Adopt(CChecksumEngine &engine, const QString &root, QTextStream &out, QTextStream &err);

// 0: the file is its recorded version again (or was); 2: not, with the reason.
int Restore(CChecksumEngine &engine, const QString &user, const QString &file, QTextStream &out,
            QTextStream &err);
// 0: moved into the quarantine; 2: not, with the reason.
int Quarantine(CChecksumEngine &engine, const QString &user, const QString &file, QTextStream &out,
               QTextStream &err);
// 0: listed (nothing for an empty quarantine); 2: a failure.
int Quarantined(CChecksumEngine &engine, QTextStream &out, QTextStream &err);
// 0: quarantined file `id` is back where it lay; 2: not, with the reason.
int Unquarantine(CChecksumEngine &engine, const QString &user, qint64 id, QTextStream &out,
                 QTextStream &err);

} // namespace VersionCommands
