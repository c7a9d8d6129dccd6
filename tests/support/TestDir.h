#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QTemporaryDir>

// A temporary directory tree for one test, removed afterwards. It is made in a place
// whose path contains none of the excluded fragments (/tmp/, /temp/, /log/, /.svn/):
// below such a place no file would count as guarded.
class TestDir
{
public:
    TestDir();

    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    // Native path of a relative path given with '/' or '\'.
    QString filePath(const QString &relative) const;

    // Creates the file with its parent directories; returns its native path.
    QString createFile(const QString &relative, const QByteArray &contents = {},
                       const QDateTime &lastWrite = {});
    QString createDir(const QString &relative);

    // A MORVELANE installation: htdocs/MORVELANE/files/MORVELANE.INI (with `ini`) and the
    // script root htdocs/MORVELANE/morvelane_php. Returns the installation directory.
    QString createInstallation(const QByteArray &ini = {});

    // The directory below which test trees are made.
    static QString baseDirectory();

private:
    QTemporaryDir m_dir;
};
