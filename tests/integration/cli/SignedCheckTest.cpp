#include "CommandTest.h"

#include "engine/RecordSigner.h"
#include "engine/Signatures.h"
#include "signing/SigningKeyFile.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>

namespace {

const QString kRowNotAsSigned = QString::fromUtf16(u"Prüfsumme weicht vom signierten Datensatz ab");
const QString kNotSigned = QString::fromUtf16(u"Prüfsumme nicht signiert");

// The command with signatures set up as an administrator would: a key made by --keygen,
// its line in a trusted-keys file, the table made by --create-signature-table.
class SignedCheckTest : public CheckCommandTest
{
protected:
    void SetUp() override
    {
        CheckCommandTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) {
            return;
        }
        trust = env->dir.createDir(QStringLiteral("trust"));
        key = NewKey(QStringLiteral("admin.pem"));
        ASSERT_FALSE(HasFatalFailure());
        trustedKeys = trust + QStringLiteral("/trusted-keys");
        Trust({key});
        marks = trust + QStringLiteral("/state/chain-marks");
        const Result table = RunCommand(Call({QStringLiteral("--create-signature-table")}));
        ASSERT_EQ(table.exitCode, 0) << table;
    }

    // A key made by the command; its trusted-keys line kept by path.
    QString NewKey(const QString &name)
    {
        const QString file = trust + u'/' + name;
        const Result made = RunCommand(
            {{QStringLiteral("--keygen"), file}, {}, QProcessEnvironment::systemEnvironment(), {}, {}, {}});
        EXPECT_EQ(made.exitCode, 0) << made;
        lines[file] = made.out.trimmed().toUtf8();
        return file;
    }

    void Trust(const QStringList &keys)
    {
        QByteArray text;
        for (const QString &k : keys) {
            text += lines.value(k) + '\n';
        }
        QFile::remove(trustedKeys);
        env->dir.createFile(QStringLiteral("trust/trusted-keys"), text);
        ::chmod(QFile::encodeName(trustedKeys).constData(), 0644);
    }

    QByteArray Settings(const QString &policy) const
    {
        return "Signatures=" + policy.toUtf8() + "\nTrustedKeys=" + trustedKeys.toUtf8() +
               "\nChainMarks=" + marks.toUtf8() + '\n';
    }

    Invocation Signed(const QStringList &extra, const QByteArray &input = {},
                      const QString &policy = QStringLiteral("warn"),
                      const QString &install = {})
    {
        return {QStringList{QStringLiteral("--install"), install.isEmpty() ? env->install : install} +
                    extra,
                input,
                ChildEnvironment({}, {}, {}, Settings(policy)),
                {},
                {},
                {}};
    }

    Invocation SignedRecord(const QString &signingKey, const QString &policy = QStringLiteral("warn"),
                            const QString &install = {})
    {
        QStringList args{QStringLiteral("--record"),
                         (install.isEmpty() ? env->install : install) + u'/' + kScripts.chopped(1),
                         QStringLiteral("--user"), QStringLiteral("admin"),
                         QStringLiteral("--password-stdin")};
        if (!signingKey.isEmpty()) {
            args << QStringLiteral("--signing-key") << signingKey;
        }
        return Signed(args, kPassword.toUtf8() + '\n', policy, install);
    }

    // The check's JSON report, with its exit code.
    QJsonObject Check(const QString &policy = QStringLiteral("warn"), const QString &install = {},
                      const QStringList &more = {})
    {
        last = RunCommand(Signed(QStringList{QStringLiteral("--json")} + more, {}, policy, install));
        return QJsonDocument::fromJson(last.out.toUtf8()).object();
    }

    // The error of the report named `tail`, as "<status>: <reason>"; "" for none.
    static QString ErrorOf(const QJsonObject &report, const QString &tail)
    {
        for (const QJsonValue &e : report.value(QStringLiteral("errors")).toArray()) {
            const QJsonObject o = e.toObject();
            if (o.value(QStringLiteral("name")).toString().endsWith(tail)) {
                return o.value(QStringLiteral("status")).toString() + QStringLiteral(": ") +
                       o.value(QStringLiteral("reason")).toString();
            }
        }
        return {};
    }
    static QString WarningOf(const QJsonObject &report, const QString &tail)
    {
        for (const QJsonValue &w : report.value(QStringLiteral("warnings")).toArray()) {
            const QJsonObject o = w.toObject();
            if (o.value(QStringLiteral("name")).toString().endsWith(tail)) {
                return o.value(QStringLiteral("reason")).toString();
            }
        }
        return {};
    }

    // Sets the row of `file` to the checksum of `bytes` (of its bytes now when none are
    // given), as an intruder with the database's login would.
    void ForgeRow(const QString &file, const QByteArray &bytes = {})
    {
        QString checksum = engine->FileChecksum(file);
        if (!bytes.isNull()) {
            checksum = QString::fromLatin1(
                QCryptographicHash::hash(QByteArray(engine->ChecksumKey(file) + bytes),
                                         QCryptographicHash::Md5)
                    .toHex());
        }
        ASSERT_EQ(env->db.Exec(QStringLiteral("UPDATE KDSYSTEM.KDS000CHK SET CHKCHK = '") +
                                   checksum + QStringLiteral("' WHERE CHKPRG = ?"),
                               engine->FileKey(file), true),
                  0);
    }
    void InsertRow(const QString &file)
    {
        ASSERT_EQ(env->db.Exec(QStringLiteral("INSERT INTO KDSYSTEM.KDS000CHK (CHKPRG, CHKSTA, "
                                              "CHKERF, CHKCHK) VALUES (?, 1, 'admin', '") +
                                   engine->FileChecksum(file) + QStringLiteral("')"),
                               engine->FileKey(file), true),
                  0);
    }

    void Write(const QString &file, const QByteArray &bytes)
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(bytes);
    }

    QString trust;
    QString key;
    QString trustedKeys;
    QString marks;
    QHash<QString, QByteArray> lines;
    Result last;
};

// The attack as an intruder with the web application's rights makes it: a file replaced and
// its row set to the new checksum; a file planted with a row of its own. Neither is "Ok", in
// the check or in the watch; the reason is said.
TEST_P(SignedCheckTest, AForgedOrInsertedRowIsNeverOk)
{
    const QString db = CreateScript(QStringLiteral("Lib/DB.php"), "<?php connect();\n");
    CreateScript(QStringLiteral("index.php"), "<?php run();\n");
    const Result recorded = RunCommand(SignedRecord(key));
    ASSERT_EQ(recorded.exitCode, 0) << recorded;
    QJsonObject report = Check();
    ASSERT_EQ(last.exitCode, 0) << last;
    EXPECT_EQ(report.value(QStringLiteral("signatures")).toString(), QStringLiteral("warn"));
    EXPECT_EQ(last.err, QString()) << last;

    // The watch sees the same: started on the clean tree, then the attack.
    const Invocation call = Signed({QStringLiteral("--watch"), QStringLiteral("--json")});
    QProcess watch;
    watch.setProgram(QStringLiteral(SKRIPTABLAGE_CHECK_BINARY));
    watch.setArguments(call.args);
    watch.setProcessEnvironment(call.environment);
    watch.start();
    ASSERT_TRUE(watch.waitForStarted(-1));
    const auto next = [&watch] {
        for (int waited = 0; !watch.canReadLine() && waited < 100; ++waited) {
            watch.waitForReadyRead(100);
        }
        return QJsonDocument::fromJson(watch.readLine()).object();
    };
    EXPECT_EQ(next().value(QStringLiteral("exitCode")).toInt(), 0);

    // The row first, then the web shell: whenever the file is read, its row matches it.
    const QByteArray shell = "<?php system($_GET['c']);\n";
    ForgeRow(db, shell);
    Write(db, shell);
    const QJsonObject record = next();
    EXPECT_TRUE(record.value(QStringLiteral("name")).toString().endsWith(QStringLiteral("DB.php")));
    EXPECT_EQ(record.value(QStringLiteral("status")).toString(), QStringLiteral("modifiziert"));
    EXPECT_EQ(record.value(QStringLiteral("reason")).toString(), kRowNotAsSigned)
        << QJsonDocument(record).toJson().toStdString();

    ::kill(static_cast<pid_t>(watch.processId()), SIGTERM);
    ASSERT_TRUE(watch.waitForFinished(10'000));
    EXPECT_EQ(watch.exitCode(), 0) << watch.readAllStandardError().toStdString();

    const QString backdoor = CreateScript(QStringLiteral("Lib/backdoor.php"), shell);
    InsertRow(backdoor);
    report = Check();
    EXPECT_EQ(last.exitCode, 1) << last;
    EXPECT_EQ(ErrorOf(report, QStringLiteral("DB.php")),
              QStringLiteral("modifiziert: ") + kRowNotAsSigned);
    // Without a signature the planted file is named: a warning, an error with --strict.
    EXPECT_EQ(WarningOf(report, QStringLiteral("backdoor.php")), kNotSigned);
    report = Check(QStringLiteral("require"));
    EXPECT_EQ(ErrorOf(report, QStringLiteral("backdoor.php")),
              QStringLiteral("modifiziert: ") + kNotSigned);
    EXPECT_EQ(report.value(QStringLiteral("signatures")).toString(), QStringLiteral("require"));
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Dialects, SignedCheckTest,
                         ::testing::Values(DbDialect{"SQLITE", "kdsqlite", true},
                                           DbDialect{"MYSQL", "kdmaria", false}),
                         DialectName);
