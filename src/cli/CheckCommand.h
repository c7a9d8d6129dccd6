#pragma once

#include <QStringList>

class QIODevice;
class QTextStream;

// Exit codes of skriptablage-check.
inline constexpr int kExitOk = 0;           // check: no file in error; record: done
inline constexpr int kExitFilesInError = 1; // check: the list is not empty
inline constexpr int kExitFailure = 2;      // usage, setup, connection or database failure
inline constexpr int kExitLoginFailed = 3;  // record: wrong user ID or password

// Runs the headless command. `arguments` start with the program name, as
// QCoreApplication::arguments() gives them; `in` supplies --password-stdin. With
// `showProgress` a "done / total" line is redrawn on `err` while files are hashed.
int RunCheckCommand(const QStringList &arguments, QTextStream &out, QTextStream &err, QIODevice *in,
                    bool showProgress = false);
