/*
 * Creates signing keys and the signature table, finds and opens the key for a recording, and signs
 * checksums that are already there. Results go to `out`, problems and hints to `err`. Passphrases
 * come from a file, a systemd credential or the terminal, pass through a QString into UTF-8 bytes,
 * and are wiped once they have been used. Key loading hands its problem back to the caller, while
 * the other commands print theirs and return an exit status.
 */
#include "cli/SignatureCommands.h"

#include "cli/CheckCommand.h"
#include "cli/PasswordLine.h"
#include "cli/Terminal.h"
#include "cli/TextForm.h"
#include "config/SecureZero.h"
#include "config/Settings.h"
#include "db/CDBNpp.h"
#include "engine/CChecksumEngine.h"
#include "signing/SigningKeyFile.h"
#include "signing/SigningSetup.h"

#include <QFile>
#include <QSysInfo>

namespace SignatureCommands {
namespace {

// The first line of a passphrase file; false with `problem`.
bool ReadPassphraseFile(const QString &path, QByteArray &passphrase, QString &problem)
{
    QFile file(path);
    QString line;
    // Unbuffered: no copy of the passphrase stays in a buffer of Qt's.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered) ||
        ReadFirstLine(&file, line) != LineRead::Ok) {
        // A missing file, an empty one and an overlong line all end here with the same message. A
        // file that starts with an empty line is read successfully and gives an empty passphrase.
        problem = QStringLiteral("Die Passphrase kann nicht aus %1 gelesen werden.").arg(path);
        return false;
    }
    // The UTF-8 copy now belongs to the caller, who has to wipe it; only the QString is wiped
    // here.
    passphrase = line.toUtf8();
    SecureWipe(line);
    return true;
}

// The path of a credential passed by systemd. It is empty both when the service manager set no
// directory and when the directory has no such file, so callers need to test for one case only.
QString Credential(const QString &name)
{
    const QString credentials = qEnvironmentVariable("CREDENTIALS_DIRECTORY");
    if (credentials.isEmpty()) {
        return {};
    }
    const QString path = credentials + u'/' + name;
    return QFile::exists(path) ? path : QString();
}

} // namespace

// The new key's public line is the only text on `out`, so that it can be redirected into a file;
// the explanation goes to `err`.
int Keygen(const QString &file, const QString &passphraseFile, QTextStream &out, QTextStream &err)
{
    QByteArray passphrase;
    QString problem;
    if (!passphraseFile.isEmpty()) {
        // A passphrase file that was named but cannot be read ends the command: going on would
        // create an unencrypted key although encryption was asked for.
        if (!ReadPassphraseFile(passphraseFile, passphrase, problem)) {
            err << problem << '\n' << Qt::flush;
            return kExitFailure;
        }
    } else {
        QString first;
        QString second;
        // Without a terminal the key is kept unencrypted, readable by its owner alone.
        if (ReadPasswordNoEcho(QStringLiteral("Passphrase für den neuen Schlüssel (leer: keine): "),
                               first) &&
            !first.isEmpty()) {
            // The result needs no check: a failed second prompt leaves `second` empty, which
            // cannot equal the non-empty `first`, and so ends as a mismatch.
            ReadPasswordNoEcho(QStringLiteral("Passphrase noch einmal: "), second);
            if (first != second) {
                SecureWipe(first);
                SecureWipe(second);
                err << "Die Passphrasen stimmen nicht überein; kein Schlüssel angelegt.\n"
                    << Qt::flush;
                return kExitFailure;
            }
            passphrase = first.toUtf8();
        }
        SecureWipe(first);
        SecureWipe(second);
    }
    const CSigningKey key = CSigningKey::Generate();
    const bool created = SigningKeyFile::Create(file, key, passphrase, problem);
    // Wiped before the result is looked at, so that success and failure both leave no passphrase
    // behind.
    SecureWipe(passphrase);
    if (!created) {
        err << problem << '\n' << Qt::flush;
        return kExitFailure;
    }
    const QString user = qEnvironmentVariable("USER", QStringLiteral("root"));
    // One line of the form "<hex key> user@host"; without USER in the environment the name is
    // "root".
    out << key.PublicKey().Hex() << ' ' << user << '@' << QSysInfo::machineHostName() << '\n'
        << Qt::flush;
    err << QStringLiteral("Signierschlüssel in %1 angelegt. Die Zeile der Standardausgabe gehört "
                          "auf jedem prüfenden Rechner in die Datei der vertrauten Schlüssel (%2).")
               .arg(file, CSigningSetup::DefaultTrustedKeysPath())
        << '\n'
        << Qt::flush;
    return kExitOk;
}

int CreateTable(CDBNpp &db, QTextStream &out, QTextStream &err)
{
    if (const CDbResult created = db.CreateSignatureTable(); !created.Ok()) {
        err << QStringLiteral("Die Tabelle %1 kann nicht angelegt werden:\n%2")
                   .arg(CDBNpp::kSignatureTable, created.Cause())
            << '\n'
            << Qt::flush;
        return kExitFailure;
    }
    out << QStringLiteral("Die Tabelle %1 ist angelegt.").arg(CDBNpp::kSignatureTable) << '\n'
        << Qt::flush;
    return kExitOk;
}

// Null has two meanings, told apart by `problem`: empty when no key is named anywhere, filled when
// a named key could not be used. A caller must look at it before going on without signatures.
std::shared_ptr<const CSigningKey> LoadKey(const QString &given, const QString &passphraseFile,
                                           QString &problem)
{
    problem.clear();
    QString path = given;
    if (path.isEmpty()) {
        path = Settings::SigningKey();
    }
    if (path.isEmpty()) {
        path = Credential(QStringLiteral("skriptablage-signing-key"));
    }
    if (path.isEmpty()) {
        return nullptr;
    }
    QByteArray passphrase;
    // A failure here does not fall back to the credential: a passphrase file named explicitly has
    // to be readable.
    if (!passphraseFile.isEmpty() && !ReadPassphraseFile(passphraseFile, passphrase, problem)) {
        return nullptr;
    }
    // Consulted only while the passphrase is still empty, so the named file wins over the
    // credential. A file whose first line is empty also leads here.
    if (const QString credential = Credential(QStringLiteral("skriptablage-key-passphrase"));
        passphrase.isEmpty() && !credential.isEmpty() &&
        !ReadPassphraseFile(credential, passphrase, problem)) {
        return nullptr;
    }
    auto key = std::make_shared<CSigningKey>();
    SigningKeyFile::Load loaded = SigningKeyFile::Read(path, passphrase, *key, problem);
    // The terminal is asked only when the key turns out to need a passphrase, and only once; the
    // second read's result is final.
    if (loaded == SigningKeyFile::Load::NeedsPassphrase) {
        QString typed;
        if (!ReadPasswordNoEcho(QStringLiteral("Passphrase für %1: ").arg(path), typed)) {
            // Replaces the message from the read with one that names the option to use where no
            // terminal can ask.
            problem = QStringLiteral("Der Signierschlüssel %1 ist mit einer Passphrase geschützt; "
                                     "--key-passphrase-file nennt sie.")
                          .arg(path);
            return nullptr;
        }
        passphrase = typed.toUtf8();
        SecureWipe(typed);
        loaded = SigningKeyFile::Read(path, passphrase, *key, problem);
    }
    SecureWipe(passphrase);
    if (loaded != SigningKeyFile::Load::Ok) {
        // Without this text the caller would take the null for "no key named".
        if (problem.isEmpty()) {
            problem =
                QStringLiteral("Der Signierschlüssel %1 kann nicht geöffnet werden.").arg(path);
        }
        return nullptr;
    }
    return key;
}

int SignExisting(CChecksumEngine &engine, const QString &user, const QString &directory,
                 QTextStream &out, QTextStream &err)
{
    // The counts and problems below are printed whether or not the run was complete; `whole` alone
    // decides the exit status.
    const bool whole = engine.SignExisting(user, directory);
    const RecordingStats &run = engine.LastRun();
    // The first number includes the missing ones: 7 recorded and 2 marked missing are printed as
    // 9, with 2 as missing.
    out << QStringLiteral("%1 Prüfsummen signiert (%2 als fehlend), %3 waren schon signiert "
                          "(Benutzer %4)")
               .arg(run.recorded + run.markedMissing)
               .arg(run.markedMissing)
               .arg(run.alreadySigned)
               .arg(user)
        << '\n'
        << Qt::flush;
    // Names pass through OneLine, so a line break in a file name cannot split the message.
    for (const QString &file : run.notSigned) {
        err << QStringLiteral("Nicht signiert, die Datei passt nicht zu ihrer Prüfsumme oder "
                              "ihrem signierten Datensatz: %1")
                   .arg(OneLine(file))
            << '\n';
    }
    // At most one cause is printed; the reason for stopping goes before a signature problem.
    if (!run.stopReason.isEmpty()) {
        err << run.stopReason << '\n';
    } else if (!run.signatureProblem.isEmpty()) {
        err << run.signatureProblem << '\n';
    }
    err.flush();
    return whole ? kExitOk : kExitFailure;
}

} // namespace SignatureCommands
