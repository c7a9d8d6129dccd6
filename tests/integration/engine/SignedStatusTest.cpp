// What the window, the error list, the folder marks and the watch say of a file once
// recordings are signed: every path that decides a status goes by the newest signed record
// of the file's key, not by its row alone.
#include "EngineTestBase.h"
#include "engine/Signatures.h"
#include "engine/SignedHistory.h"
#include "signing/SignedBaseline.h"

#include <QCryptographicHash>
#include <QFile>

#include <gtest/gtest.h>

namespace {

const QString kScripts = QStringLiteral("htdocs/MORVELANE/morvelane_php/");

class SignedStatusTest : public EngineTestBase
{
protected:
    void SetUp() override
    {
        EngineTestBase::SetUp();
        if (HasFatalFailure() || IsSkipped()) {
            return;
        }
        ASSERT_TRUE(env->db.CreateSignatureTable().Ok());
        key = std::make_shared<CSigningKey>(CSigningKey::Generate());
        Configure(SignaturePolicy::Warn);
        CEngineContext context{&env->db, &path, nullptr};
        context.signatures = &signatures;
        engine = std::make_unique<CChecksumEngine>(context);
        engine->SetThreads(2);
    }

    void Configure(SignaturePolicy policy)
    {
        CTrustedKeys trusted;
        QString problem;
        ASSERT_TRUE(
            CTrustedKeys::Parse(key->PublicKey().Hex().toLatin1() + " admin\n", trusted, problem));
        CSigningSetup setup;
        setup.Set(policy, trusted, env->dir.filePath(QStringLiteral("marks/chain-marks")));
        signatures.SetSetup(setup);
        signatures.SetSigningKey(key);
    }

    QString File(const QString &relative, const QByteArray &contents)
    {
        return env->dir.createFile(kScripts + relative, contents);
    }

    // The row of `file` set to the checksum of its bytes now, as an intruder would.
    void ForgeRow(const QString &file)
    {
        ASSERT_EQ(env->db.Exec(QStringLiteral("UPDATE KDSYSTEM.KDS000CHK SET CHKCHK = '") +
                                   engine->FileChecksum(file) +
                                   QStringLiteral("' WHERE CHKPRG = ?"),
                               engine->FileKey(file), true),
                  0);
    }

    // Each listed file of the folder of `file` as "<status>: <reason>".
    QMap<QString, QString> Listed(const QString &folder)
    {
        CItemsInfo items;
        EXPECT_TRUE(engine->ScanDirectory(items, folder));
        QMap<QString, QString> listed;
        for (const auto &item : items) {
            listed[item->strName] = item->strStatus + QStringLiteral(": ") + item->strReason;
        }
        return listed;
    }
    QMap<QString, QString> Errors()
    {
        CItemsInfo items;
        QString error;
        EXPECT_TRUE(engine->BuildErrorList(items, &error)) << error.toStdString();
        QMap<QString, QString> errors;
        for (const auto &item : items) {
            errors[item->strName] = item->strStatus + QStringLiteral(": ") + item->strReason;
        }
        for (const CheckWarning &warning : engine->Warnings()) {
            errors[warning.name] = QStringLiteral("Warnung: ") + warning.reason;
        }
        return errors;
    }

    CSignatures signatures;
    std::shared_ptr<CSigningKey> key;
};

TEST_P(SignedStatusTest, TheListTheErrorListAndTheWatchSayTheSame)
{
    const QString db = File(QStringLiteral("Lib/DB.php"), "<?php connect();\n");
    const QString other = File(QStringLiteral("Lib/other.php"), "<?php other();\n");
    ASSERT_TRUE(
        engine->CreateChecksums(QStringLiteral("admin"), {db, other}, LOG_CHECKSUM_CREATED));
    EXPECT_EQ(engine->LastRun().signedRecords, 1);
    const QString folder = env->install + u'/' + kScripts + QStringLiteral("Lib");
    EXPECT_EQ(Listed(folder).value(QStringLiteral("DB.php")), QStringLiteral("Ok: "));
    EXPECT_TRUE(Errors().isEmpty());

    // The forged row, the inserted row.
    {
        QFile out(db);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write("<?php system($_GET['c']);\n");
    }
    ForgeRow(db);
    const QString backdoor = File(QStringLiteral("Lib/backdoor.php"), "<?php eval($_POST['x']);\n");
    ASSERT_EQ(env->db.StoreChecksum(engine->FileKey(backdoor), QStringLiteral("admin"),
                                    engine->FileChecksum(backdoor)),
              0);
    const QString forged = QString::fromUtf16(u"modifiziert: Prüfsumme weicht vom signierten "
                                              u"Datensatz ab");
    const QString notSigned = QString::fromUtf16(u"Prüfsumme nicht signiert");
    const QMap<QString, QString> listed = Listed(folder);
    EXPECT_EQ(listed.value(QStringLiteral("DB.php")), forged);
    EXPECT_EQ(listed.value(QStringLiteral("backdoor.php")),
              QStringLiteral("nicht signiert: ") + notSigned);
    EXPECT_EQ(listed.value(QStringLiteral("other.php")), QStringLiteral("Ok: "));
    const QMap<QString, QString> errors = Errors();
    EXPECT_EQ(errors.value(QStringLiteral("morvelane_php\\Lib\\DB.php")), forged);
    EXPECT_EQ(errors.value(QStringLiteral("morvelane_php\\Lib\\backdoor.php")),
              QStringLiteral("Warnung: ") + notSigned);
    bool failed = false;
    StatusReason reason = StatusReason::None;
    EXPECT_EQ(engine->CurrentStatus(db, failed, &reason), QStringLiteral("modifiziert"));
    EXPECT_EQ(reason, StatusReason::RowNotAsSigned);
    EXPECT_EQ(engine->CurrentStatus(backdoor, failed, &reason), QStringLiteral("nicht signiert"));
    EXPECT_FALSE(failed);

    // Where signatures are required, the unsigned row is an error too.
    Configure(SignaturePolicy::Require);
    EXPECT_EQ(Listed(folder).value(QStringLiteral("backdoor.php")),
              QStringLiteral("modifiziert: ") + notSigned);
    EXPECT_EQ(Errors().value(QStringLiteral("morvelane_php\\Lib\\backdoor.php")),
              QStringLiteral("modifiziert: ") + notSigned);
}

// A signed file gone with its row, or with its row marked missing by an intruder: "Datei
// fehlt", named by the signed record itself where nothing else names it.
TEST_P(SignedStatusTest, ASignedFileGoneWithItsRowIsMissing)
{
    const QString a = File(QStringLiteral("a.php"), "<?php a();\n");
    const QString b = File(QStringLiteral("sub/b.php"), "<?php b();\n");
    ASSERT_TRUE(engine->CreateChecksums(QStringLiteral("admin"), {a, b}, LOG_CHECKSUM_CREATED));
    ASSERT_TRUE(QFile::remove(a));
    ASSERT_TRUE(QFile::remove(b));
    ASSERT_EQ(env->db.Exec(QStringLiteral("DELETE FROM KDSYSTEM.KDS000CHK WHERE CHKPRG = ?"),
                           engine->FileKey(a), true),
              0);
    ASSERT_EQ(
        env->db.Exec(QStringLiteral("UPDATE KDSYSTEM.KDS000CHK SET CHKSTA = 2 WHERE CHKPRG = ?"),
                     engine->FileKey(b), true),
        0);
    const QString gone =
        QString::fromUtf16(u"Datei fehlt: signiert vorhanden, aber ohne gültige Zeile");
    const QMap<QString, QString> errors = Errors();
    EXPECT_EQ(errors.value(QStringLiteral("morvelane_php\\a.php")), gone);
    EXPECT_EQ(errors.value(QStringLiteral("morvelane_php\\sub\\b.php")), gone);
    EXPECT_EQ(errors.size(), 2);
    bool failed = false;
    StatusReason reason = StatusReason::None;
    EXPECT_EQ(engine->CurrentStatus(a, failed, &reason), QStringLiteral("Datei fehlt"));
    EXPECT_EQ(reason, StatusReason::SignedButGone);

    // A deletion recorded (and so signed) is no error.
    ASSERT_TRUE(engine->CreateChecksums(QStringLiteral("admin"), {a, b}, LOG_FILE_COPIED));
    EXPECT_EQ(Errors(), (QMap<QString, QString>{}));
}

// The history names who signed each recording; a row no verified record names, nobody,
// not even when the same file was signed a moment later.
TEST_P(SignedStatusTest, TheHistoryNamesTheSigner)
{
    const QString a = File(QStringLiteral("a.php"), "<?php a();\n");
    signatures.SetSigningKey(nullptr);
    ASSERT_TRUE(engine->CreateChecksums(QStringLiteral("admin"), {a}, LOG_CHECKSUM_CREATED));
    signatures.SetSigningKey(key);
    ASSERT_TRUE(engine->CreateChecksums(QStringLiteral("admin"), {a}, LOG_CHECKSUM_CREATED));
    CLogQuery query;
    query.folders = {QString()};
    CLogHistory history;
    ASSERT_TRUE(env->db.ReadLogHistory(query, history).Ok());
    ASSERT_EQ(history.rows.size(), 2U);
    NameSigners(env->db, signatures.Setup().Trusted(), history.rows);
    // Newest first.
    EXPECT_EQ(history.rows[0].signer, QStringLiteral("admin"));
    EXPECT_EQ(history.rows[1].signer, QString());
}

// Without a key, a recording where signatures are required writes nothing; where they
// are not, it records and says that nothing is signed.
TEST_P(SignedStatusTest, NoKeyNoRowsWhereSignaturesAreRequired)
{
    const QString a = File(QStringLiteral("a.php"), "<?php a();\n");
    Configure(SignaturePolicy::Require);
    signatures.SetSigningKey(nullptr);
    QString error;
    EXPECT_FALSE(
        engine->CreateChecksums(QStringLiteral("admin"), {a}, LOG_CHECKSUM_CREATED, {}, &error));
    EXPECT_EQ(engine->LastRun().notRecorded, QStringList{a});
    EXPECT_EQ(env->db.Number(QStringLiteral("SELECT COUNT(*) FROM KDSYSTEM.KDS000CHK")), 0);
    EXPECT_EQ(env->db.Number(QStringLiteral("SELECT COUNT(*) FROM KDSYSTEM.KDS000LOG")), 0);

    Configure(SignaturePolicy::Warn);
    signatures.SetSigningKey(nullptr);
    EXPECT_TRUE(engine->CreateChecksums(QStringLiteral("admin"), {a}, LOG_CHECKSUM_CREATED));
    EXPECT_EQ(engine->LastRun().recorded, 1);
    EXPECT_FALSE(engine->LastRun().signatureProblem.isEmpty());
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Drivers, SignedStatusTest,
                         ::testing::Values(DbDialect{"SQLITE", "kdsqlite", true},
                                           DbDialect{"MYSQL", "kdmaria", false}),
                         DialectName);
