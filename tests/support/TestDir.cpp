#include "TestDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

bool IsUsable(const QString &dir)
{
    if (dir.isEmpty() || !QFileInfo(dir).isDir() || !QFileInfo(dir).isWritable()) {
        return false;
    }
    const QString lower = QDir::cleanPath(dir).toLower() + u'/';
    for (const char *fragment : {"/tmp/", "/temp/", "/log/", "/.svn/"}) {
        if (lower.contains(QLatin1String(fragment))) {
            return false;
        }
    }
    return true;
}

} // namespace

QString TestDir::baseDirectory()
{
    static const QString base = [] {
        const QStringList candidates = {qEnvironmentVariable("SKRIPTABLAGE_TEST_TMP"),
                                        QDir::tempPath(), QStringLiteral("/dev/shm"),
                                        QDir::homePath(), QDir::currentPath()};
        for (const QString &candidate : candidates) {
            if (IsUsable(candidate)) {
                return QDir::cleanPath(candidate);
            }
        }
        return QDir::tempPath();
    }();
    return base;
}

TestDir::TestDir() : m_dir(baseDirectory() + QStringLiteral("/skriptablage-test-XXXXXX")) {}

QString TestDir::filePath(const QString &relative) const
{
    QString rel = relative;
    rel.replace(u'\\', u'/');
    return m_dir.path() + u'/' + rel;
}

QString TestDir::createDir(const QString &relative)
{
    const QString full = filePath(relative);
    QDir().mkpath(full);
    return full;
}

QString TestDir::createFile(const QString &relative, const QByteArray &contents,
                            const QDateTime &lastWrite)
{
    const QString full = filePath(relative);
    QDir().mkpath(QFileInfo(full).absolutePath());
    QFile file(full);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(contents);
        if (lastWrite.isValid()) {
            file.setFileTime(lastWrite, QFileDevice::FileModificationTime);
        }
    }
    return full;
}

QString TestDir::createInstallation(const QByteArray &ini)
{
    createFile(QStringLiteral("htdocs/MORVELANE/files/MORVELANE.INI"), ini);
    createDir(QStringLiteral("htdocs/MORVELANE/morvelane_php"));
    return path();
}
