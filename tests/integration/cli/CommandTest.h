#pragma once

// The headless command run as a separate process against a dialect's test database.

#include "TestDatabase.h"
#include "config/CKADPath.h"
#include "db/CDBNpp.h"
#include "engine/CChecksumEngine.h"
#include "versions/VersionStore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>

#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

inline const QString kPassword = QString::fromUtf16(u"Geheim€1");
inline const QString kScripts = QStringLiteral("htdocs/MORVELANE/morvelane_php/");

struct Result
{
    int exitCode = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    QString out;
    QString err;
};

struct Invocation
{
    QStringList args;
    QByteArray input;
    QProcessEnvironment environment;
    QString workingDirectory;
    QString inputFile;  // standard input from this file instead of `input`
    QString outputFile; // standard output into this file instead of the result
};

inline std::ostream &operator<<(std::ostream &os, const Result &r)
{
    return os << "exit " << r.exitCode << "\nstdout: " << r.out.toStdString()
              << "\nstderr: " << r.err.toStdString();
}

inline Result RunCommand(const Invocation &call)
{
    QProcess process;
    process.setProgram(QStringLiteral(SKRIPTABLAGE_CHECK_BINARY));
    process.setArguments(call.args);
    process.setProcessEnvironment(call.environment);
    if (!call.workingDirectory.isEmpty()) {
        process.setWorkingDirectory(call.workingDirectory);
    }
    // Without a controlling terminal: a password prompt fails instead of waiting for
    // whoever runs the tests.
    process.setChildProcessModifier([] { ::setsid(); });
    if (!call.inputFile.isEmpty()) {
        process.setStandardInputFile(call.inputFile);
    }
    if (!call.outputFile.isEmpty()) {
        process.setStandardOutputFile(call.outputFile, QIODevice::Append);
    }
    process.start();
    if (!process.waitForStarted(-1)) {
        ADD_FAILURE() << "cannot start " << SKRIPTABLAGE_CHECK_BINARY;
        return {};
    }
    if (call.inputFile.isEmpty()) {
        process.write(call.input);
        process.closeWriteChannel();
    }
    process.waitForFinished(-1);
    return {process.exitCode(), process.exitStatus(),
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

// A watch as a service runs it, its standard output read a JSON line at a time.
class RunningWatch
{
public:
    explicit RunningWatch(const Invocation &call)
    {
        m_process.setProgram(QStringLiteral(SKRIPTABLAGE_CHECK_BINARY));
        m_process.setArguments(call.args);
        m_process.setProcessEnvironment(call.environment);
        m_process.start();
    }
    bool Started() { return m_process.waitForStarted(-1); }
    // The next line, read as JSON; an empty object after 10 s.
    QJsonObject Next()
    {
        for (int waited = 0; !m_process.canReadLine() && waited < 100; ++waited) {
            m_process.waitForReadyRead(100);
        }
        return QJsonDocument::fromJson(m_process.readLine()).object();
    }
    // Ends it as the service manager would; false when it did not end normally within 10 s.
    bool Terminate()
    {
        ::kill(static_cast<pid_t>(m_process.processId()), SIGTERM);
        return m_process.waitForFinished(10'000) && m_process.exitStatus() == QProcess::NormalExit;
    }
    int ExitCode() const { return m_process.exitCode(); }
    std::string Errors() { return m_process.readAllStandardError().toStdString(); }

private:
    QProcess m_process;
};

// Runs the real command against the dialect's test database, with the settings of the
// child process in folders of the test.
class CheckCommandTest : public ::testing::TestWithParam<DbDialect>
{
protected:
    void SetUp() override
    {
        SKRIPTABLAGE_REQUIRE_DATABASE(GetParam());
        env = std::make_unique<DatabaseEnvironment>(GetParam());
        ASSERT_EQ(env->Connect(), 0) << env->db.ConnectionFailureText().toStdString();
        ResetTables();
        path.SetPath(env->install);
        engine = std::make_unique<CChecksumEngine>(CEngineContext{&env->db, &path, nullptr});
    }

    void ResetTables()
    {
        ASSERT_TRUE(env->EmptyTables());
        ASSERT_TRUE(env->AddUser(QStringLiteral("admin"), kPassword));
    }

    void RestoreIni()
    {
        const bool sqlite = GetParam().sqlite;
        env->WriteIni(QString::fromLatin1(GetParam().system), QString::fromLatin1(GetParam().dsn),
                      sqlite ? QString() : qEnvironmentVariable("SKRIPTABLAGE_TEST_MARIADB_USER"),
                      sqlite ? QString()
                             : qEnvironmentVariable("SKRIPTABLAGE_TEST_MARIADB_PASSWORD"));
    }

    QString Root() const { return env->install + u'/' + kScripts.chopped(1); }

    QString CreateScript(const QString &relative, const QByteArray &contents)
    {
        return env->dir.createFile(kScripts + relative, contents);
    }

    // Writes the settings files the child reads (XDG locations) into a fresh folder.
    QProcessEnvironment ChildEnvironment(const QString &productPath = {},
                                         const QString &userPath = {}, const QString &codePage = {},
                                         const QByteArray &moreSettings = {})
    {
        const QString base = env->dir.createDir(QStringLiteral("config%1").arg(++configs));
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("XDG_CONFIG_HOME"), base + QStringLiteral("/user"));
        e.insert(QStringLiteral("XDG_CONFIG_DIRS"), base + QStringLiteral("/system"));
        // In a sanitizer build the driver manager unloads the SQLite driver at exit and
        // the driver's own allocations then read as leaks of an unknown module; the
        // child keeps every other check.
        const QString asan = e.value(QStringLiteral("ASAN_OPTIONS"));
        e.insert(QStringLiteral("ASAN_OPTIONS"), asan.isEmpty()
                                                     ? QStringLiteral("detect_leaks=0")
                                                     : asan + QStringLiteral(":detect_leaks=0"));
        QByteArray user = "[Settings]\n";
        if (!userPath.isEmpty()) {
            user += "Path=" + userPath.toUtf8() + '\n';
        }
        if (!codePage.isEmpty()) {
            user += "CodePage=" + codePage.toUtf8() + '\n';
        }
        // Signatures count only where a test sets them up; elsewhere the rows alone decide,
        // and no run says that they are not signed.
        if (!moreSettings.contains("Signatures=")) {
            user += "Signatures=off\n";
        }
        user += moreSettings;
        env->dir.createFile(
            QStringLiteral("config%1/user/QUELDOR/MORVELANE Skriptablage.conf").arg(configs), user);
        if (!productPath.isEmpty()) {
            env->dir.createFile(
                QStringLiteral("config%1/system/QUELDOR/MORVELANE.conf").arg(configs),
                "[General]\nPath=" + productPath.toUtf8() + '\n');
        }
        return e;
    }

    Invocation Call(const QStringList &extra = {}, const QByteArray &input = {})
    {
        return {QStringList{QStringLiteral("--install"), env->install} + extra,
                input,
                ChildEnvironment(),
                {},
                {},
                {}};
    }

    Invocation RecordCall(const QString &dir, const QString &user = QStringLiteral("admin"))
    {
        return Call({QStringLiteral("--record"), dir, QStringLiteral("--user"), user,
                     QStringLiteral("--password-stdin")},
                    kPassword.toUtf8() + '\n');
    }

    void StoreRow(const QString &file, const QString &checksum = {})
    {
        ASSERT_EQ(env->db.StoreChecksum(engine->FileKey(file), QStringLiteral("admin"),
                                        checksum.isEmpty() ? engine->FileChecksum(file) : checksum),
                  0);
    }

    long long Count(const QString &sql, const QString &param = {})
    {
        return env->db.Number(sql, param, !param.isNull());
    }
    long long Rows() { return Count(QStringLiteral("SELECT COUNT(*) FROM KDSYSTEM.KDS000CHK")); }
    long long LogRows() { return Count(QStringLiteral("SELECT COUNT(*) FROM KDSYSTEM.KDS000LOG")); }

    // The row of a file holds its key and the checksum the engine computes for it.
    bool HasRecordedRow(const QString &file)
    {
        return Count(QStringLiteral("SELECT COUNT(*) FROM KDSYSTEM.KDS000CHK WHERE CHKPRG = ? AND "
                                    "CHKSTA = 1 AND CHKERF = 'admin' AND CHKCHK = '") +
                         engine->FileChecksum(file) + u'\'',
                     engine->FileKey(file)) == 1;
    }

    std::unique_ptr<DatabaseEnvironment> env;
    CKADPath path;
    std::unique_ptr<CChecksumEngine> engine;
    int configs = 0;
};
