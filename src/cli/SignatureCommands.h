#pragma once

#include <QString>
#include <QTextStream>

#include <memory>

class CChecksumEngine;
class CDBNpp;
class CSigningKey;

// What the command does with signatures: a new key, the table of signed records, the key a
// recording signs with, and the signing of rows already there. Each returns the exit status.
namespace SignatureCommands {

// --keygen: a new key in `file` (0600), encrypted with the passphrase of `passphraseFile`
// or, on a terminal, the one typed twice; the line for the trusted keys on `out`.
int Keygen(const QString &file, const QString &passphraseFile, QTextStream &out, QTextStream &err);
// --create-signature-table: the table in the system's types.
int CreateTable(CDBNpp &db, QTextStream &out, QTextStream &err);

// The key of `given`, else of the setting "SigningKey", else of systemd's credential
// "skriptablage-signing-key"; its passphrase from `passphraseFile`, systemd's credential
// "skriptablage-key-passphrase" or the terminal. Null with `problem` "" when none is named.
std::shared_ptr<const CSigningKey> LoadKey(const QString &given, const QString &passphraseFile,
                                           QString &problem);

// --sign-existing: 0 when every row below `directory` is signed now; 2 when not all.
int SignExisting(CChecksumEngine &engine, const QString &user, const QString &directory,
                 QTextStream &out, QTextStream &err);

} // namespace SignatureCommands
