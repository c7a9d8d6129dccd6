// Opening an installation: which directory is taken, which INI file and timeout the
// connection gets, and what is said when the INI file cannot be used.
#include "engine/Installation.h"

#include "DatabaseTest.h"
#include "engine/ConnectionPool.h"

#include <QDir>
#include <QFile>

#include <cstdio>
#include <gtest/gtest.h>

namespace {

class InstallationTest : public DatabaseTest
{
protected:
    QString Ini() const
    {
        return env->install + QStringLiteral("/htdocs/MORVELANE/files/MORVELANE.INI");
    }
};

// Candidates come in order (given, product "Path", user "Path"); one whose layout names
// two folders or files for one fixed name ends the search, so another installation is
// never taken in its place.
TEST_F(InstallationTest, AnAmbiguousCandidateEndsTheSearch)
{
    const QString nowhere = env->dir.filePath(QStringLiteral("nowhere"));
    const QString twoRoots = env->dir.filePath(QStringLiteral("roots"));
    env->dir.createFile(QStringLiteral("roots/htdocs/MORVELANE/files/MORVELANE.INI"), "x");
    env->dir.createDir(QStringLiteral("roots/htdocs/MORVELANE/morvelane_php"));
    env->dir.createDir(QStringLiteral("roots/htdocs/MORVELANE/Morvelane_PHP"));
    const QString twoInis = env->dir.filePath(QStringLiteral("inis"));
    env->dir.createFile(QStringLiteral("inis/htdocs/MORVELANE/files/MORVELANE.INI"), "x");
    env->dir.createFile(QStringLiteral("inis/htdocs/MORVELANE/files/morvelane.ini"), "x");
    env->dir.createDir(QStringLiteral("inis/htdocs/MORVELANE/morvelane_php"));
    const QStringList roots = {twoRoots + QStringLiteral("/htdocs/MORVELANE/morvelane_php"),
                               twoRoots + QStringLiteral("/htdocs/MORVELANE/Morvelane_PHP")};
    const QStringList inis = {twoInis + QStringLiteral("/htdocs/MORVELANE/files/MORVELANE.INI"),
                              twoInis + QStringLiteral("/htdocs/MORVELANE/files/morvelane.ini")};

    struct Case
    {
        const char *name;
        QString given;
        QString product;
        QString user;
        bool found;
        QStringList tried;
        QStringList named; // in the problem: every candidate
    };
    const Case cases[] = {
        {"product path with two script roots",
         {},
         twoRoots,
         env->install,
         false,
         {twoRoots},
         roots},
        {"product path with two INI files", {}, twoInis, env->install, false, {twoInis}, inis},
        {"given path with two script roots",
         twoRoots,
         env->install,
         env->install,
         false,
         {twoRoots},
         roots},
        {"product path that is no installation",
         {},
         nowhere,
         env->install,
         true,
         {nowhere, env->install},
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        env->settings.setProductValue(QStringLiteral("Path"), c.product);
        env->settings.setUserValue(QStringLiteral("Path"), c.user);
        CInstallation installation;
        QStringList tried;
        QString problem;
        EXPECT_EQ(installation.FindDirectory(c.given, tried, &problem), c.found);
        EXPECT_EQ(tried, c.tried);
        EXPECT_EQ(problem.isEmpty(), c.named.isEmpty()) << problem.toStdString();
        for (const QString &candidate : c.named) {
            EXPECT_TRUE(problem.contains(candidate)) << problem.toStdString();
        }
    }
}

// The INI file as it is spelled on disk, and the timeout of the settings, reach the
// installation's connection and the connections of its units of work.
TEST_F(InstallationTest, PrepareGivesTheConnectionsTheIniFileOnDiskAndTheTimeout)
{
    const QString web = env->install + QStringLiteral("/htdocs/MORVELANE");
    ASSERT_TRUE(QDir(web).rename(QStringLiteral("files"), QStringLiteral("Files")));
    ASSERT_TRUE(QFile::rename(web + QStringLiteral("/Files/MORVELANE.INI"),
                              web + QStringLiteral("/Files/Morvelane.ini")));
    env->settings.setUserValue(QStringLiteral("DbTimeout"), 7);

    CInstallation installation;
    QStringList tried;
    ASSERT_TRUE(installation.FindDirectory(env->install, tried));
    QString problem;
    ASSERT_TRUE(installation.Prepare(problem)) << problem.toStdString();
    EXPECT_EQ(installation.Ini().GetFile(), web + QStringLiteral("/Files/Morvelane.ini"));
    EXPECT_EQ(installation.Db().m_nTimeout, 7);
    ASSERT_EQ(installation.Connect(&env->chooser), 0)
        << installation.Db().ConnectionFailureText().toStdString();

    const COwnConnection own(installation.Context());
    ASSERT_NE(own.Context().db, &installation.Db());
    EXPECT_TRUE(own.Context().db->IsConnected())
        << own.Context().db->ConnectionFailureText().toStdString();
    EXPECT_EQ(own.Context().db->m_nTimeout, 7);
}

// An INI file that is there but of no use is named with its cause before any driver is
// asked: by Prepare, or at the latest by Connect.
TEST_F(InstallationTest, AnIniFileOfNoUseIsNamedWithItsCause)
{
    struct Case
    {
        const char *name;
        QByteArray contents;
        QFile::Permissions permissions;
        QString cause;
    };
    const Case cases[] = {
        {"unreadable", "x", {}, QStringLiteral("kann nicht gelesen werden")},
        {"empty", {}, QFile::ReadOwner | QFile::ReadOther, QStringLiteral("ist leer")},
    };
    openToOthers(env->dir);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        env->dir.createFile(QStringLiteral("htdocs/MORVELANE/files/MORVELANE.INI"), c.contents);
        ASSERT_TRUE(QFile::setPermissions(Ini(), c.permissions));
        // Root reads every file: the check runs as a user without special rights.
        EXPECT_TRUE(RunUnprivileged([&] {
            CInstallation installation;
            QStringList tried;
            if (!installation.FindDirectory(env->install, tried)) {
                std::fprintf(stderr, "no installation found\n");
                return false;
            }
            QString text;
            if (!installation.Prepare(text)) {
                // Prepare named the cause.
            } else if (installation.Connect(nullptr) != 0) {
                text = installation.Db().ConnectionFailureText();
            }
            const bool named = text.contains(Ini()) && text.contains(c.cause);
            if (!named) {
                std::fprintf(stderr, "%s\n", qPrintable(text));
            }
            return named;
        }));
    }
}

} // namespace
