#pragma once

#include <QString>
#include <QStringList>

// The external editor: the per-user setting "Editor" if set; else "notepad++.exe" in the
// working directory (Windows); else the first of a fixed list of graphical text editors
// found on PATH. "" when there is none.
QString FindEditor();

// Starts the editor with one argument per file, never through a shell.
bool StartEditor(const QString &editor, const QStringList &files);
