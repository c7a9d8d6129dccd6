/*
 * Picks the external editor from the setting or from known programs and starts it detached.
 */
#include "ui/EditorLauncher.h"

#include "config/Settings.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

QString FindEditor()
{
    const QString configured = Settings::Editor();
    // A setting that is present decides alone: if it names nothing executable the result is empty,
    // and the search below is not tried. Absolute paths are checked directly, other values are
    // looked up on PATH.
    if (!configured.isEmpty()) {
        const QFileInfo direct(configured);
        if (direct.isAbsolute()) {
            return direct.isExecutable() ? configured : QString();
        }
        return QStandardPaths::findExecutable(configured);
    }
#ifdef Q_OS_WIN
    const QString notepad = QDir::currentPath() + QStringLiteral("/notepad++.exe");
    if (QFileInfo::exists(notepad)) {
        return notepad;
    }
#endif
    for (const char *name : {"kate", "kwrite", "gnome-text-editor", "gedit", "mousepad", "pluma",
                             "xed", "featherpad", "geany", "leafpad", "notepad++"}) {
        QString found = QStandardPaths::findExecutable(QLatin1String(name));
        if (!found.isEmpty()) {
            return found;
        }
    }
    return {};
}

bool StartEditor(const QString &editor, const QStringList &files)
{
    return !editor.isEmpty() && QProcess::startDetached(editor, files);
}
