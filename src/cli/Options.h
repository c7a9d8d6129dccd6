#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// What skriptablage-check was asked to do.
struct Options
{
    QString install;
    bool json = false;
    bool strict = false;
    QString output;
    QString metrics; // node exporter textfile, replaced whole
    QString record;
    QString user;
    bool passwordStdin = false;
    QString passwordFile; // its first line; else $CREDENTIALS_DIRECTORY or the terminal
    bool watch = false;
    QString diff;               // the file against its recorded version
    QString versions;           // the versions kept of the file
    bool adoptVersions = false; // the content of every "Ok" file into the store
    QString restore;            // the recorded version of the file back in its place
    QString quarantine;         // the file without a recorded checksum out of the tree
    bool quarantined = false;   // the files in the quarantine
    qint64 unquarantine = 0;    // the quarantined file of this number back in its place
    double rescanHours = 24;
    QString keygen;            // a new signing key into this file
    QString signingKey;        // the key recordings sign with
    QString keyPassphraseFile; // its passphrase, the first line
    bool createSignatureTable = false;
    QString signExisting; // sign the rows below this folder that match their files
    bool help = false;
    bool version = false;
    bool Recording() const { return !record.isEmpty(); }
    bool SigningExisting() const { return !signExisting.isEmpty(); }
    // Work on signatures alone: no check, no version store.
    bool SignatureWork() const { return !keygen.isEmpty() || createSignatureTable; }
    bool VersionWork() const
    {
        return !diff.isEmpty() || !versions.isEmpty() || adoptVersions || !restore.isEmpty() ||
               !quarantine.isEmpty() || quarantined || unquarantine != 0;
    }
    // What changes the tree or the tables: a user who logs in.
    bool NeedsLogin() const
    {
        return Recording() || SigningExisting() || !restore.isEmpty() || !quarantine.isEmpty() ||
               unquarantine != 0;
    }
    // What signs: a recording, or the signing of rows already there.
    bool Signs() const { return Recording() || SigningExisting(); }
};

// The help text.
QString UsageText();

// The options of `arguments` (starting with the program name); nullopt, with `error`, when
// they make no sense together. `json`, when given, tells whether --json was among the
// options, even when they make no sense (a failure is reported as JSON then too).
std::optional<Options> ParseOptions(const QStringList &arguments, QString &error,
                                    bool *json = nullptr);
