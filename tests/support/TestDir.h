#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <ostream>

// Readable values in test failures.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

// A temporary directory tree for one test, removed afterwards. It is made in a place
// whose path contains none of the excluded fragments (/tmp/, /temp/, /log/, /.svn/):
// below such a place no file would count as guarded.
class TestDir
{
public:
    TestDir();
    ~TestDir();
    TestDir(const TestDir &) = delete;
    TestDir &operator=(const TestDir &) = delete;

    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    // Native path of a relative path given with '/' or '\'.
    QString filePath(const QString &relative) const;

    // Creates the file with its parent directories; returns its native path.
    QString createFile(const QString &relative, const QByteArray &contents = {},
                       const QDateTime &lastWrite = {});
    QString createDir(const QString &relative);
    // Creates a file by the bytes of its relative path ('/' separates, nothing else is
    // converted: a name may hold a '\\' or bytes that are not UTF-8). Returns its native
    // path.
    QString createNativeFile(const QByteArray &relative, const QByteArray &contents = {});

    // Removes a tree by the bytes of its names, however deep (Qt would leave behind what
    // it cannot name).
    static void removeTree(const QString &path);

    // A MORVELANE installation: htdocs/MORVELANE/files/MORVELANE.INI (with `ini`) and the
    // script root htdocs/MORVELANE/morvelane_php. Returns the installation directory.
    QString createInstallation(const QByteArray &ini = {});

    // The directory below which test trees are made.
    static QString baseDirectory();

private:
    QTemporaryDir m_dir;
};

// Runs `check` as a user without special rights: as root, in a child process that has
// dropped to "nobody", since root reads every file whatever its mode. The tree must be
// open to others (see openToOthers). Returns what `check` returned.
bool RunUnprivileged(const std::function<bool()> &check);
// Gives everybody read and search access to the test tree, so an unprivileged child can
// reach it.
void openToOthers(const TestDir &dir);
