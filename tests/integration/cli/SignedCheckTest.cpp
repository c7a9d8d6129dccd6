#include "CommandTest.h"
#include "engine/RecordSigner.h"
#include "engine/Signatures.h"
#include "signing/SignedRecord.h"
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
        const Result made = RunCommand({{QStringLiteral("--keygen"), file},
                                        {},
                                        QProcessEnvironment::systemEnvironment(),
                                        {},
                                        {},
                                        {}});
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
                      const QString &policy = QStringLiteral("warn"), const QString &install = {})
    {
        return {
            QStringList{QStringLiteral("--install"), install.isEmpty() ? env->install : install} +
                extra,
            input,
            ChildEnvironment({}, {}, {}, Settings(policy)),
            {},
            {},
            {}};
    }

    // Records the script tree of `install` (this test's installation unless given), or its
    // folder `below`.
    Invocation SignedRecord(const QString &signingKey,
                            const QString &policy = QStringLiteral("warn"),
                            const QString &install = {}, const QString &below = {})
    {
        QStringList args{QStringLiteral("--record"),
                         (install.isEmpty() ? env->install : install) + u'/' + kScripts.chopped(1) +
                             (below.isEmpty() ? QString() : u'/' + below),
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
        last =
            RunCommand(Signed(QStringList{QStringLiteral("--json")} + more, {}, policy, install));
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
    RunningWatch watch(Signed({QStringLiteral("--watch"), QStringLiteral("--json")}));
    ASSERT_TRUE(watch.Started());
    EXPECT_EQ(watch.Next().value(QStringLiteral("exitCode")).toInt(), 0);

    // The row first, then the web shell: whenever the file is read, its row matches it.
    const QByteArray shell = "<?php system($_GET['c']);\n";
    ForgeRow(db, shell);
    Write(db, shell);
    const QJsonObject record = watch.Next();
    EXPECT_TRUE(record.value(QStringLiteral("name")).toString().endsWith(QStringLiteral("DB.php")));
    EXPECT_EQ(record.value(QStringLiteral("status")).toString(), QStringLiteral("modifiziert"));
    EXPECT_EQ(record.value(QStringLiteral("reason")).toString(), kRowNotAsSigned)
        << QJsonDocument(record).toJson().toStdString();

    ASSERT_TRUE(watch.Terminate());
    EXPECT_EQ(watch.ExitCode(), 0) << watch.Errors();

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

// The records themselves altered, cut or put back: the check fails (exit 2) and names the
// signer instead of judging by what is left.
TEST_P(SignedCheckTest, RecordsAlteredCutOrPutBackFailTheCheck)
{
    const QString a = CreateScript(QStringLiteral("a.php"), "<?php v1();\n");
    CreateScript(QStringLiteral("b.php"), "<?php b();\n");
    ASSERT_EQ(RunCommand(SignedRecord(key)).exitCode, 0);
    Check(); // this machine has seen record 1
    ASSERT_EQ(last.exitCode, 0) << last;
    Write(a, "<?php v2(); // the security fix\n");
    ASSERT_EQ(RunCommand(SignedRecord(key)).exitCode, 0);
    Check(); // and record 2
    ASSERT_EQ(last.exitCode, 0) << last;
    const QString table = CDBNpp::kSignatureTable;

    // Put back: the old file, its old row, the newer records gone (a recording that takes
    // longer than a second signs more than one). A machine that never saw them could not
    // tell; this one can.
    Write(a, "<?php v1();\n");
    ForgeRow(a);
    ASSERT_EQ(
        env->db.Exec(QStringLiteral("DELETE FROM ") + table + QStringLiteral(" WHERE SIGSEQ > 1")),
        0);
    QJsonObject report = Check();
    EXPECT_EQ(last.exitCode, 2) << last;
    const QString failure = report.value(QStringLiteral("failure")).toString();
    EXPECT_TRUE(failure.contains(QStringLiteral("endet bei Nr. 1, dieser Rechner kannte schon")))
        << last;
    EXPECT_TRUE(failure.contains(QString::fromUtf8(lines.value(key).split(' ').value(1))))
        << "names the signer: " << last;
    EXPECT_FALSE(report.contains(QStringLiteral("errors")));

    // A record in the middle gone: the chain has a gap. (Each recording its own folder: the
    // log table takes one row per file and second.)
    ASSERT_EQ(env->db.Exec(QStringLiteral("DELETE FROM ") + table), 0);
    QFile::remove(marks); // another machine, that saw nothing before
    for (int i = 0; i < 3; ++i) {
        const QString folder = QStringLiteral("gap%1").arg(i);
        CreateScript(folder + QStringLiteral("/c.php"), "<?php c();\n");
        ASSERT_EQ(RunCommand(SignedRecord(key, QStringLiteral("warn"), {}, folder)).exitCode, 0);
    }
    ASSERT_EQ(
        env->db.Exec(QStringLiteral("DELETE FROM ") + table + QStringLiteral(" WHERE SIGSEQ = 2")),
        0);
    report = Check();
    EXPECT_EQ(last.exitCode, 2) << last;
    EXPECT_TRUE(
        report.value(QStringLiteral("failure")).toString().contains(QStringLiteral("Lücke")))
        << last;

    // One digit of a signature changed.
    ASSERT_EQ(env->db.Exec(QStringLiteral("DELETE FROM ") + table), 0);
    QFile::remove(marks);
    CreateScript(QStringLiteral("sig/d.php"), "<?php d();\n");
    ASSERT_EQ(
        RunCommand(SignedRecord(key, QStringLiteral("warn"), {}, QStringLiteral("sig"))).exitCode,
        0);
    QString stored; // of record 1
    env->db.ForEachSignaturePart(
        [&](QString &&, std::int64_t sequence, std::int64_t, QString &&text) {
            if (sequence == 1) {
                stored += text;
            }
        });
    const qsizetype at = stored.size() - 2; // the signature's last digit
    stored[at] = stored[at] == u'0' ? u'1' : u'0';
    const QStringList parts = SignedRecord::Parts(stored.toLatin1());
    ASSERT_EQ(env->db.Exec(QStringLiteral("UPDATE ") + table +
                               QStringLiteral(" SET SIGTXT = ? WHERE SIGSEQ = 1 AND SIGPRT = %1")
                                   .arg(parts.size() - 1),
                           parts.last(), true),
              0);
    report = Check();
    EXPECT_EQ(last.exitCode, 2) << last;
    EXPECT_TRUE(report.value(QStringLiteral("failure"))
                    .toString()
                    .contains(QStringLiteral("keine gültige Signatur")))
        << last;
}

// What is not trusted is left aside and said; what claims to be trusted and is not fails.
// Nothing of it writes to the product's tables.
TEST_P(SignedCheckTest, BadRecordsAndKeysAreNamedAndNeverMakeAnOk)
{
    CreateScript(QStringLiteral("a.php"), "<?php a();\n");
    const QString table = CDBNpp::kSignatureTable;
    const auto insert = [&](const QString &signer, int sequence, const QString &text) {
        ASSERT_EQ(
            env->db.Exec(QStringLiteral("INSERT INTO ") + table +
                             QStringLiteral(" (SIGSGN, SIGSEQ, SIGPRT, SIGTXT) VALUES (?, %1, "
                                            "0, 'garbage')")
                                 .arg(sequence),
                         signer, true),
            0)
            << text.toStdString();
    };

    // A key others may read is no key; signatures required and none given: nothing is written.
    ::chmod(QFile::encodeName(key).constData(), 0644);
    Result r = RunCommand(SignedRecord(key));
    EXPECT_EQ(r.exitCode, 2) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("auch für andere zugänglich"))) << r;
    ::chmod(QFile::encodeName(key).constData(), 0600);
    r = RunCommand(SignedRecord({}, QStringLiteral("require")));
    EXPECT_EQ(r.exitCode, 2) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("Signatures=require"))) << r;
    EXPECT_EQ(Rows(), 0);
    EXPECT_EQ(LogRows(), 0);

    ASSERT_EQ(RunCommand(SignedRecord(key)).exitCode, 0);
    // Garbage of an unknown key: a notice.
    insert(QString(64, u'a'), 1, QStringLiteral("unknown"));
    QJsonObject report = Check();
    EXPECT_EQ(last.exitCode, 0) << last;
    EXPECT_TRUE(report.value(QStringLiteral("notices"))
                    .toArray()
                    .at(0)
                    .toString()
                    .contains(QStringLiteral("unbekannten Schlüssels")))
        << last;
    EXPECT_TRUE(last.err.contains(QStringLiteral("unbekannten Schlüssels"))) << last;
    // Garbage in the trusted key's name: fails.
    insert(QString::fromLatin1(lines.value(key).left(64)), 2, QStringLiteral("trusted"));
    Check();
    EXPECT_EQ(last.exitCode, 2) << last;
    EXPECT_TRUE(last.err.contains(QStringLiteral("Nr. 2"))) << last;

    // No table at all: fails and says how to make it.
    ASSERT_EQ(env->db.Exec(QStringLiteral("DROP TABLE ") + table), 0);
    Check();
    EXPECT_EQ(last.exitCode, 2) << last;
    EXPECT_TRUE(last.err.contains(QStringLiteral("--create-signature-table"))) << last;
    // A trusted-keys file others may change is refused.
    ::chmod(QFile::encodeName(trustedKeys).constData(), 0666);
    Check();
    EXPECT_EQ(last.exitCode, 2) << last;
    EXPECT_TRUE(last.err.contains(trustedKeys)) << last;
}

// Two web servers on one database: each verifies what the other signed, with its own key.
TEST_P(SignedCheckTest, TwoInstallationsVerifyEachOthersRecordings)
{
    const QString second = NewKey(QStringLiteral("web2.pem"));
    Trust({key, second});
    TestDir otherDir;
    QFile ini(env->install + QStringLiteral("/htdocs/MORVELANE/files/MORVELANE.INI"));
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QString other = otherDir.createInstallation(ini.readAll());
    for (const QString &base : {env->install, other}) {
        QDir().mkpath(base + u'/' + kScripts + QStringLiteral("Lib"));
        QFile out(base + u'/' + kScripts + QStringLiteral("Lib/DB.php"));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("<?php connect();\n");
    }
    ASSERT_EQ(RunCommand(SignedRecord(key)).exitCode, 0);
    Check(QStringLiteral("require"), other);
    EXPECT_EQ(last.exitCode, 0) << last;

    // A deployment on the second server, signed there: the first, not yet deployed, sees it.
    {
        QFile out(other + u'/' + kScripts + QStringLiteral("Lib/DB.php"));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write("<?php connect(); // 2.0\n");
    }
    const Result deployed = RunCommand(SignedRecord(second, QStringLiteral("require"), other));
    ASSERT_EQ(deployed.exitCode, 0) << deployed;
    Check(QStringLiteral("require"), other);
    EXPECT_EQ(last.exitCode, 0) << last;
    const QJsonObject first = Check(QStringLiteral("require"));
    EXPECT_EQ(last.exitCode, 1) << last;
    EXPECT_TRUE(ErrorOf(first, QStringLiteral("DB.php")).startsWith(QStringLiteral("modifiziert")))
        << last;
}

// Rows recorded before signing began are signed where their files match them now; a file
// that does not is named and left unsigned.
TEST_P(SignedCheckTest, SignExistingSignsOnlyWhatMatches)
{
    const QString a = CreateScript(QStringLiteral("a.php"), "<?php a();\n");
    CreateScript(QStringLiteral("sub/b.php"), "<?php b();\n");
    const QString gone = CreateScript(QStringLiteral("gone.php"), "<?php gone();\n");
    const Result r0 = RunCommand(SignedRecord({})); // no key yet: recorded, not signed
    ASSERT_EQ(r0.exitCode, 0) << r0;
    EXPECT_TRUE(r0.err.contains(QStringLiteral("nicht signiert"))) << r0;
    ASSERT_TRUE(QFile::remove(gone));
    env->db.SetPathResolver(&path);
    ASSERT_TRUE(engine->CreateChecksums(QStringLiteral("admin"), {gone}, LOG_FILE_COPIED));
    ASSERT_EQ(engine->LastRun().markedMissing, 1);
    QJsonObject report = Check(QStringLiteral("warn"), {}, {QStringLiteral("--strict")});
    EXPECT_EQ(last.exitCode, 1) << last;
    EXPECT_EQ(WarningOf(report, QStringLiteral("a.php")), kNotSigned);

    Write(a, "<?php a(); changed();\n");
    const Result r =
        RunCommand(Signed({QStringLiteral("--sign-existing"), Root(), QStringLiteral("--user"),
                           QStringLiteral("admin"), QStringLiteral("--password-stdin"),
                           QStringLiteral("--signing-key"), key},
                          kPassword.toUtf8() + '\n'));
    EXPECT_EQ(r.exitCode, 2) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("a.php"))) << r;
    EXPECT_TRUE(r.out.contains(QStringLiteral("2 Prüfsummen signiert (1 als fehlend)"))) << r;
    report = Check(QStringLiteral("require"));
    EXPECT_EQ(last.exitCode, 1) << last;
    EXPECT_TRUE(ErrorOf(report, QStringLiteral("a.php")).startsWith(QStringLiteral("modifiziert")));
    EXPECT_EQ(report.value(QStringLiteral("errors")).toArray().size(), 1) << last;
}

// A file swapped for a twin with the same MD5: the signed record names other bytes. (The
// twin is stood in for by a record that names other bytes for the MD5 the file gives.)
TEST_P(SignedCheckTest, AnMd5TwinIsNotTheSignedContent)
{
    const QString file = CreateScript(QStringLiteral("Lib/DB.php"), "<?php evil_twin();\n");
    ASSERT_EQ(RunCommand(SignedRecord(key)).exitCode, 0);
    CSigningKey signingKey;
    QString problem;
    ASSERT_EQ(SigningKeyFile::Read(key, {}, signingKey, problem), SigningKeyFile::Load::Ok);
    CTrustedKeys trusted;
    ASSERT_EQ(CTrustedKeys::FromFile(trustedKeys, trusted, problem), CTrustedKeys::Load::Ok);
    CSigningSetup setup;
    setup.Set(SignaturePolicy::Warn, trusted, marks);
    CSignatures signatures(setup);
    CRecordSigner signer(env->db, signatures, signingKey, QStringLiteral("admin"),
                         QStringLiteral("files"), QStringLiteral("test"));
    signer.Committed({{file, engine->FileKey(file), false, engine->FileChecksum(file),
                       ContentDigest::Of(QByteArray("<?php harmless_twin();\n"))}});
    ASSERT_EQ(signer.Records(), 1) << signer.Problem().toStdString();
    const QJsonObject report = Check();
    EXPECT_EQ(last.exitCode, 1) << last;
    EXPECT_EQ(ErrorOf(report, QStringLiteral("DB.php")),
              QString::fromUtf16(u"modifiziert: Inhalt weicht vom signierten ab, obwohl die MD5 "
                                 u"gleich ist"));
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Dialects, SignedCheckTest,
                         ::testing::Values(DbDialect{"SQLITE", "kdsqlite", true},
                                           DbDialect{"MYSQL", "kdmaria", false}),
                         DialectName);
