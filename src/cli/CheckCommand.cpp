#include "cli/CheckCommand.h"

#include "checksum/GuardedFileRule.h"
#include "cli/CheckJournal.h"
#include "cli/JsonReport.h"
#include "cli/Metrics.h"
#include "cli/Options.h"
#include "cli/PasswordLine.h"
#include "cli/PrefixedLines.h"
#include "cli/ProgressLine.h"
#include "cli/ReportFile.h"
#include "cli/SignatureCommands.h"
#include "cli/Terminal.h"
#include "cli/TextForm.h"
#include "cli/VersionCommands.h"
#include "cli/WatchRunner.h"
#include "config/CKADIni.h"
#include "config/CKADPath.h"
#include "config/CodePage.h"
#include "config/NativeFs.h"
#include "config/PathForms.h"
#include "config/SecretFiles.h"
#include "config/SecureZero.h"
#include "config/Settings.h"
#include "db/CDBNpp.h"
#include "db/Login.h"
#include "engine/CChecksumEngine.h"
#include "engine/Installation.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QIODevice>
#include <QTextStream>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <vector>

namespace {

#ifdef Q_OS_WIN
constexpr Qt::CaseSensitivity kFileNameCase = Qt::CaseInsensitive;
#else
constexpr Qt::CaseSensitivity kFileNameCase = Qt::CaseSensitive;
#endif

class CheckCommand
{
public:
    CheckCommand(QTextStream &out, QTextStream &err, QIODevice *in, bool showProgress)
        : m_out(out), m_err(err), m_in(in), m_progress(err, showProgress)
    {}

    int Run(const QStringList &arguments)
    {
        m_startedAtMs = QDateTime::currentMSecsSinceEpoch();
        m_clock.start();
        const int status = WriteMetrics(RunToEnd(arguments));
        if (m_journal && StderrIsJournal()) {
            SendCheckToJournal(status);
        }
        return status;
    }

private:
    int RunToEnd(const QStringList &arguments)
    {
        // Known even when the other arguments make no sense: a failure to parse them is
        // JSON too.
        QString usageError;
        const std::optional<Options> options = ParseOptions(arguments, usageError, &m_json);
        if (!options) {
            SayFailure(usageError);
            m_err << QStringLiteral("Siehe --help.\n") << Qt::flush;
            WriteFailureJson(usageError);
            return kExitFailure;
        }
        // The journal hears of checks; the watch speaks to it itself.
        m_journal = !(options->help || options->version || options->watch || options->Signs() ||
                      options->VersionWork() || options->SignatureWork());
        if (options->help) {
            m_out << UsageText() << Qt::flush;
            return kExitOk;
        }
        if (options->version) {
            m_out << "skriptablage-check " SKRIPTABLAGE_VERSION "\n" << Qt::flush;
            return kExitOk;
        }
        if (!options->keygen.isEmpty()) {
            return SignatureCommands::Keygen(options->keygen, options->keyPassphraseFile, m_out,
                                             m_err);
        }
        m_output = options->output;
        m_metrics = options->metrics;
        m_strInstallation = options->install;
        for (const Settings::ExposedFile &exposed : Settings::ExposedSecretFiles()) {
            m_err << Settings::ExposedFileWarning(exposed) << '\n' << Qt::flush;
        }
        if (!SetUp(*options)) {
            return kExitFailure;
        }
        const QString install = m_installation.Path().GetPath(CKADPath::PATH_INSTALL);
        m_strInstallation = install;
        if (const QString folder = m_installation.ExcludingFolder(); !folder.isEmpty()) {
            // Nothing would be checked or recorded; an empty list would look like all clear.
            return Fail(QStringLiteral("Die Installation %1 liegt im Ordner %2: unter einem Ordner "
                                       "namens tmp, temp, log oder .svn ist keine Datei "
                                       "geschützt.")
                            .arg(Shown(install), Shown(folder)));
        }
        QString directory;
        // The directory is checked before the connection and the password prompt.
        if (options->Signs() &&
            !RecordDirectory(options->Recording() ? options->record : options->signExisting,
                             directory)) {
            return kExitFailure;
        }
        QString file;
        if (const QString given =
                options->diff + options->versions + options->restore + options->quarantine;
            !given.isEmpty() && !ScriptFile(given, file)) {
            return kExitFailure;
        }
        // No chooser: without a window an AS400 system without data source fails.
        if (m_installation.Connect(nullptr) != 0) {
            return Fail(m_installation.Db().ConnectionFailureText());
        }
        if (options->createSignatureTable) {
            return SignatureCommands::CreateTable(m_installation.Db(), m_out, m_err);
        }
        m_engine = std::make_unique<CChecksumEngine>(m_installation.Context());
        m_engine->SetProgress(
            [this](std::int64_t done, std::int64_t total) { m_progress.Update(done, total); });
        if (const QString unsigned_ = m_installation.Signatures().Setup().UnsignedNotice();
            !unsigned_.isEmpty() && !options->VersionWork()) {
            Notice(unsigned_);
        }
        if (options->watch) {
            return Watch(*options);
        }
        if (options->VersionWork()) {
            return VersionWork(*options, file, install);
        }
        return options->Signs() ? RecordOrSign(*options, directory) : Check(*options);
    }

    // --record or --sign-existing, after the login and with the signing key, if any.
    int RecordOrSign(const Options &options, const QString &directory)
    {
        if (const int status = LogIn(options); status != kExitOk) {
            return status;
        }
        if (const int status = UseSigningKey(options); status != kExitOk) {
            return status;
        }
        if (!options.SigningExisting()) {
            return Record(options, directory);
        }
        const int status =
            SignatureCommands::SignExisting(*m_engine, options.user, directory, m_out, m_err);
        m_progress.Finish();
        return status;
    }

    // Something to know that fails nothing: on standard error, and in the JSON report.
    void Notice(const QString &text)
    {
        m_notices.append(text);
        m_err << text << '\n' << Qt::flush;
    }

    // The key a recording signs with, after the login. Without one, a recording goes on
    // unsigned where signatures are not required (the engine says so); naming one that does
    // not open fails.
    int UseSigningKey(const Options &options)
    {
        QString problem;
        std::shared_ptr<const CSigningKey> key =
            SignatureCommands::LoadKey(options.signingKey, options.keyPassphraseFile, problem);
        if (!problem.isEmpty()) {
            return Fail(problem);
        }
        if (!key && options.SigningExisting()) {
            return Fail(QStringLiteral("--sign-existing braucht einen Signierschlüssel "
                                       "(--signing-key FILE oder die Einstellung "
                                       "\"SigningKey\")."));
        }
        CSignatures &signatures = m_installation.Signatures();
        if (key && signatures.Setup().Trusted().Find(key->PublicKey()) == nullptr) {
            Notice(QStringLiteral("Hinweis: Der Signierschlüssel (%1) steht nicht unter den "
                                  "vertrauten Schlüsseln dieses Rechners (%2); seine Datensätze "
                                  "zählen nur, wo er vertraut ist.")
                       .arg(key->PublicKey().Hex().left(16), signatures.Setup().TrustedKeysPath()));
        }
        signatures.SetSigningKey(std::move(key));
        return kExitOk;
    }

    // The version store's commands; `file` is the one named, native.
    int VersionWork(const Options &options, const QString &file, const QString &install)
    {
        if (!options.diff.isEmpty()) {
            return VersionCommands::Diff(*m_engine, file, Shown(file.mid(install.size() + 1)),
                                         m_out, m_err);
        }
        if (!options.versions.isEmpty()) {
            return VersionCommands::Versions(*m_engine, file, m_out, m_err);
        }
        if (options.quarantined) {
            return VersionCommands::Quarantined(*m_engine, m_out, m_err);
        }
        if (options.adoptVersions) {
            const int status = VersionCommands::Adopt(
                *m_engine, m_installation.Path().GetScriptRoot(), m_out, m_err);
            m_progress.Finish();
            return status;
        }
        if (const int status = LogIn(options); status != kExitOk) {
            return status;
        }
        if (options.unquarantine != 0) {
            return VersionCommands::Unquarantine(*m_engine, options.user, options.unquarantine,
                                                 m_out, m_err);
        }
        return options.restore.isEmpty()
                   ? VersionCommands::Quarantine(*m_engine, options.user, file, m_out, m_err)
                   : VersionCommands::Restore(*m_engine, options.user, file, m_out, m_err);
    }

    // The run's figures for the node exporter, whatever its end; a file that cannot be
    // written fails the run.
    int WriteMetrics(int status)
    {
        if (m_metrics.isEmpty()) {
            return status;
        }
        const MetricsRun run{m_strInstallation, m_statuses,
                             static_cast<double>(m_startedAtMs) / 1000.0,
                             static_cast<double>(m_clock.elapsed()) / 1000.0, status};
        QString problem;
        if (!WriteReportTo(m_metrics, MetricsText(run), m_out, problem,
                           [this](const QString &path) { return Shown(path); })) {
            SayFailure(problem);
            return kExitFailure;
        }
        return status;
    }

    // What the check found or why it failed, summed up for the journal.
    void SendCheckToJournal(int status) const
    {
        JsonReport report = m_report ? *m_report : NewReport(status);
        report.exitCode = status;
        if (status == kExitFailure && report.failure.isEmpty()) {
            report.failure = m_failure;
        }
        report.durationSeconds = static_cast<double>(m_clock.elapsed()) / 1000.0;
        for (const JournalEntry &entry : CheckJournalEntries(report)) {
            SendToJournal(entry);
        }
    }

    // On standard error; the first is the run's failure for the journal.
    void SayFailure(const QString &message)
    {
        if (m_failure.isEmpty()) {
            m_failure = message;
        }
        m_err << message << '\n' << Qt::flush;
    }

    int Fail(const QString &message)
    {
        m_progress.Finish();
        SayFailure(message);
        WriteFailureJson(message);
        return kExitFailure;
    }

    // With --json every run leaves one JSON object, a failed one too.
    void WriteFailureJson(const QString &message)
    {
        if (m_json && !m_reportWritten) {
            JsonReport report = NewReport(kExitFailure);
            report.failure = message;
            WriteReport(report.ToJson());
        }
    }

    bool WriteReport(const QString &text)
    {
        m_reportWritten = true;
        QString problem;
        if (WriteReportTo(m_output, text, m_out, problem,
                          [this](const QString &path) { return Shown(path); })) {
            return true;
        }
        SayFailure(problem);
        return false;
    }

    QString Shown(const QString &path) const
    {
        return OneLine(PathForms::DisplayPath(path, m_installation.CodePage()));
    }

    // Folders that a walk could not read: their files were not seen. True when any.
    bool ReportWalkFailures()
    {
        for (const WalkFailure &failure : m_engine->WalkFailures()) {
            m_err << (failure.reason.isEmpty()
                          ? QStringLiteral("Verzeichnis kann nicht gelesen werden: %1 (%2)")
                          : QStringLiteral("Nicht durchsucht: %1 (%2)"))
                         .arg(Shown(failure.path), OneLine(WalkFailureText(failure)))
                  << '\n';
        }
        m_err.flush();
        return !m_engine->WalkFailures().empty();
    }

    QString Diagnostics() { return m_installation.Db().Diagnostics().Text(); }

    bool SetUp(const Options &options)
    {
        QStringList tried;
        QString layout;
        if (!m_installation.FindDirectory(options.install, tried, &layout)) {
            Fail(!layout.isEmpty() ? layout
                 : tried.isEmpty()
                     ? QStringLiteral("Kein MORVELANE Installationsverzeichnis eingestellt "
                                      "(--install DIR oder die Einstellung \"Path\").")
                     : QStringLiteral("Kein gültiges MORVELANE Installationsverzeichnis: %1 "
                                      "(htdocs/MORVELANE/files/MORVELANE.INI nicht gefunden)")
                           .arg(tried.join(QStringLiteral(", "))));
            return false;
        }
        QString problem;
        if (!m_installation.Prepare(problem)) {
            Fail(problem);
            return false;
        }
        if (!m_installation.Ini().HasValueKey()) {
            // Without the key every setting would read as empty: say why instead.
            Fail(m_installation.Ini().ValueKeyProblem());
            return false;
        }
        return true;
    }

    // `directory` becomes DIR spelled below the installation path as configured, since
    // the keys are cut from the paths by position.
    bool RecordDirectory(const QString &given, QString &directory)
    {
        const QString root = m_installation.Path().GetScriptRoot();
        const QString rootCanonical = NativeFs::CanonicalPath(root);
        const QString targetCanonical = NativeFs::CanonicalPath(given);
        if (targetCanonical.isEmpty() || NativeFs::Stat(given).kind != NativeFs::Kind::Directory) {
            Fail(QStringLiteral("Kein Verzeichnis: %1").arg(Shown(given)));
            return false;
        }
        const bool inside = !rootCanonical.isEmpty() &&
                            (targetCanonical.compare(rootCanonical, kFileNameCase) == 0 ||
                             targetCanonical.startsWith(rootCanonical + u'/', kFileNameCase));
        if (!inside) {
            Fail(QStringLiteral("%1 liegt nicht im Skriptverzeichnis %2")
                     .arg(Shown(given), Shown(root)));
            return false;
        }
        // Spelled as given when that already lies below the root; else the real
        // location, so a link or ".." still gives the keys of the files themselves.
        const QString lexical = QDir::cleanPath(
            QDir::isAbsolutePath(given) ? given : QDir::currentPath() + u'/' + given);
        if (lexical.compare(root, kFileNameCase) == 0 ||
            lexical.startsWith(root + u'/', kFileNameCase)) {
            directory = lexical;
        } else {
            directory = root + targetCanonical.mid(rootCanonical.size());
        }
        return true;
    }

    // `file` becomes FILE spelled below the installation path, like RecordDirectory; the
    // file itself may be gone (a version of it may be kept).
    bool ScriptFile(const QString &given, QString &file)
    {
        const QString lexical = QDir::cleanPath(
            QDir::isAbsolutePath(given) ? given : QDir::currentPath() + u'/' + given);
        if (NativeFs::Stat(lexical).kind == NativeFs::Kind::Directory) {
            Fail(QStringLiteral("Keine Datei: %1").arg(Shown(given)));
            return false;
        }
        // Its folders may be gone with it: the nearest that is there places it.
        qsizetype slash = lexical.lastIndexOf(u'/');
        while (slash > 0 && NativeFs::Stat(lexical.left(slash)).kind != NativeFs::Kind::Directory) {
            slash = lexical.lastIndexOf(u'/', slash - 1);
        }
        QString folder;
        if (slash < 0 || !RecordDirectory(lexical.left(std::max<qsizetype>(slash, 1)), folder)) {
            return false;
        }
        file = folder + lexical.mid(slash);
        return true;
    }

    // The error list's rows, by name without regard to case, then status, then name.
    std::vector<JsonReport::Entry> SortedEntries(const CItemsInfo &items)
    {
        using Entry = JsonReport::Entry;
        std::vector<Entry> entries;
        entries.reserve(static_cast<std::size_t>(items.GetSize()));
        m_lastErrors.clear();
        for (const auto &item : items) {
            entries.push_back({item->strName, item->strStatus, item->strReason});
            m_lastErrors.push_back({item->strName, item->strStatus, item->strReason});
        }
        std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
            int c = QString::compare(a.name, b.name, Qt::CaseInsensitive);
            if (c == 0) {
                c = QString::compare(a.status, b.status);
            }
            if (c == 0) {
                c = QString::compare(a.name, b.name); // a fixed order for names of another case
            }
            return c < 0;
        });
        return entries;
    }

    // The report's fields of every run: what was checked, when and how long.
    JsonReport NewReport(int exitCode) const
    {
        JsonReport report;
        report.exitCode = exitCode;
        report.installation = m_strInstallation;
        report.startedAt =
            QDateTime::fromMSecsSinceEpoch(m_startedAtMs, Qt::UTC).toString(Qt::ISODateWithMs);
        report.durationSeconds = static_cast<double>(m_clock.elapsed()) / 1000.0;
        report.notices = m_notices;
        if (m_installation.Signatures().Active()) {
            report.signatures =
                CSigningSetup::PolicyName(m_installation.Signatures().Setup().Policy());
        }
        return report;
    }

    static QString PlainText(const std::vector<JsonReport::Entry> &entries,
                             const std::vector<CheckWarning> &warnings)
    {
        QString report;
        for (const JsonReport::Entry &e : entries) {
            report += e.status + u'\t' + OneLine(e.name) + u'\n';
        }
        // After the list, so that a reader of "<Status>\t<Name>" lines stops at the gap.
        if (!warnings.empty()) {
            report += QStringLiteral("\nWarnungen:\n");
        }
        for (const CheckWarning &w : warnings) {
            report += w.reason + u'\t' + OneLine(w.name) + u'\n';
        }
        return report;
    }

    int Check(const Options &options)
    {
        CItemsInfo items;
        m_engine->BuildErrorList(items);
        m_progress.Finish();
        for (const QString &notice : m_engine->SignatureNotices()) {
            Notice(QStringLiteral("Hinweis: ") + notice);
        }
        if (!m_engine->SignatureFailure().isEmpty()) {
            // Every "Ok" would rest on records that do not hold.
            return Fail(m_engine->SignatureFailure());
        }
        if (m_engine->TableReadResult() != 0) {
            // The list would show every file as without checksum.
            return Fail(QStringLiteral("Die Prüfsummentabelle kann nicht gelesen werden\n") +
                        m_engine->TableReadFailure().Text());
        }
        using Entry = JsonReport::Entry;
        std::vector<Entry> entries = SortedEntries(items);

        std::vector<CheckWarning> warnings = m_engine->Warnings();
        std::sort(warnings.begin(), warnings.end(),
                  [](const CheckWarning &a, const CheckWarning &b) { return a.name < b.name; });
        // A row that no signed record names is no "Ok" of a watch either.
        for (const CheckWarning &w : warnings) {
            if (w.status != STATUS_NONE) {
                m_lastErrors.push_back({w.name, StatusText(w.status), w.reason});
            }
        }

        const QString incomplete = QStringLiteral("Die Prüfung hat nicht alle Dateien gesehen.");
        const bool missedFolders = ReportWalkFailures();
        if (!missedFolders) {
            QStringList statuses;
            for (const Entry &entry : entries) {
                statuses.append(entry.status);
            }
            m_statuses = statuses;
        }
        const bool inError = !entries.empty() || (options.strict && !warnings.empty());
        const int exitCode = missedFolders ? kExitFailure : inError ? kExitFilesInError : kExitOk;
        JsonReport document = NewReport(exitCode);
        document.failure = missedFolders ? incomplete : QString();
        document.files = m_engine->CheckedFiles();
        // Only when there are any: a clean report stays as readers know it.
        if (!warnings.empty()) {
            std::vector<JsonReport::Warning> shown;
            for (const CheckWarning &w : warnings) {
                shown.push_back({w.name, w.reason});
            }
            document.warnings = std::move(shown);
        }
        document.errors = std::move(entries);
        const QString report =
            options.json ? document.ToJson() : PlainText(*document.errors, warnings);
        m_report = std::move(document);
        if (!WriteReport(report)) {
            return kExitFailure;
        }
        if (missedFolders) {
            return Fail(incomplete);
        }
        return exitCode;
    }

    // The check as always, then a record for every change until a signal ends it. The
    // watch begins before the check: nothing that changes after the check goes unseen.
    int Watch(const Options &options)
    {
        const CGuardedFileRule rule(&m_installation.Path());
        const std::unique_ptr<IWatchReporter> reporter =
            MakeWatchReporter(options.json, m_out, m_err);
        CWatchRunner runner(*m_engine, rule, *reporter, options.rescanHours);
        runner.SetDiffs(options.json);
        if (!runner.StartWatching()) {
            return Fail(QStringLiteral("Die Überwachung kann nicht beginnen."));
        }
        const int checked = Check(options);
        if (checked == kExitFailure) {
            return checked;
        }
        return runner.Run(m_lastErrors);
    }

    // The password from standard input, a file, systemd's credential or the terminal, in
    // that order; why there is none, else "".
    QString ReadPassword(const Options &options, QString &password)
    {
        if (options.passwordStdin) {
            switch (ReadFirstLine(m_in, password)) {
            case LineRead::Ok:
                return {};
            case LineRead::TooLong:
                return QStringLiteral("Die erste Zeile der Standardeingabe ist länger als 4 KiB; "
                                      "ein Passwort ist kürzer.");
            case LineRead::NoLine:
                break;
            }
            return QStringLiteral("Kein Passwort in der ersten Zeile der Standardeingabe.");
        }
        QString file = options.passwordFile;
        if (const QString credentials = qEnvironmentVariable("CREDENTIALS_DIRECTORY");
            file.isEmpty() && !credentials.isEmpty()) {
            const QString credential = credentials + QStringLiteral("/skriptablage-password");
            file = QFile::exists(credential) ? credential : QString();
        }
        if (!file.isEmpty()) {
            return ReadPasswordFile(file, !options.passwordFile.isEmpty(), password);
        }
        if (!ReadPasswordNoEcho(QStringLiteral("Passwort für %1: ").arg(options.user), password)) {
            return QStringLiteral(
                "Kein Terminal für die Passwortabfrage; mit --password-stdin wird "
                "das Passwort aus der Standardeingabe gelesen, mit "
                "--password-file aus einer Datei.");
        }
        return {};
    }

    // The first line of `path`; a file of the user's own (not systemd's credential) that
    // others may read is named, as a settings file with a secret is.
    QString ReadPasswordFile(const QString &path, bool own, QString &password)
    {
        QFile file(path);
        // Unbuffered: no copy of the password stays in a buffer of Qt's.
        if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            return QStringLiteral("Die Passwortdatei %1 kann nicht gelesen werden: %2")
                .arg(Shown(path), file.errorString());
        }
        if (own && (file.permissions() & (QFile::ReadGroup | QFile::ReadOther)) != 0) {
            m_err << QStringLiteral("Die Passwortdatei %1 ist für andere lesbar; chmod 600 "
                                    "schützt sie.")
                         .arg(Shown(path))
                  << '\n'
                  << Qt::flush;
        }
        switch (ReadFirstLine(&file, password)) {
        case LineRead::Ok:
            return {};
        case LineRead::TooLong:
            return QStringLiteral("Die erste Zeile der Passwortdatei %1 ist länger als 4 KiB.")
                .arg(Shown(path));
        case LineRead::NoLine:
            break;
        }
        return QStringLiteral("Die Passwortdatei %1 ist leer.").arg(Shown(path));
    }

    // The user of --user with the password of --password-*: kExitOk, or the exit status
    // of the failure, which is said.
    int LogIn(const Options &options)
    {
        {
            // No hash could ever match without it: say why instead of refusing every
            // password. It is read again for the comparison, so it is in memory only then.
            Settings::Secret salt = Settings::PasswordSalt();
            SecureWipe(salt.value);
            if (!salt.ok()) {
                return Fail(salt.error);
            }
        }
        QString password;
        if (const QString problem = ReadPassword(options, password); !problem.isEmpty()) {
            return Fail(problem);
        }
        QString stored;
        CDBNpp &db = m_installation.Db();
        const CDbResult read = db.GetUserPassword(options.user, stored);
        Settings::Secret salt = Settings::PasswordSalt();
        const bool ok = read.Ok() && salt.ok() &&
                        PasswordHash(salt.value, password, m_installation.CodePage()) == stored;
        SecureWipe(password);
        SecureWipe(salt.value);
        if (read.Failed()) {
            return Fail(QStringLiteral("Das Passwort kann nicht geprüft werden\n") + Diagnostics());
        }
        if (!ok) {
            m_err << "Benutzer ID oder Passwort falsch\n" << Qt::flush;
            return kExitLoginFailed;
        }
        return kExitOk;
    }

    // After the login and with the signing key, if any.
    int Record(const Options &options, const QString &directory)
    {
        m_engine->CreateChecksumsForTree(options.user, directory);
        m_progress.Finish();
        const RecordingStats &run = m_engine->LastRun();
        m_out << QStringLiteral("%1 Prüfsummen erstellt, %2 Dateien als fehlend markiert "
                                "(Benutzer %3)")
                     .arg(QString::number(run.recorded), QString::number(run.markedMissing),
                          options.user)
              << '\n'
              << Qt::flush;
        bool failed = ReportWalkFailures();
        const auto list = [&](const QStringList &files, const QString &why) {
            for (const QString &file : files) {
                m_err << why.arg(Shown(file)) << '\n';
                failed = true;
            }
        };
        list(run.refused, QStringLiteral("Nicht erfasst, der Name enthält ein \"\\\" und hat "
                                         "darum keinen eigenen Schlüssel: %1"));
        list(run.unreadable, QStringLiteral("Nicht lesbar, mit leerer Prüfsumme erfasst (zeigt "
                                            "\"modifiziert\"): %1"));
        list(run.notDistinct, QStringLiteral("Nicht erfasst, die Datenbank unterscheidet den "
                                             "Schlüssel nicht von dem einer anderen Datei: %1"));
        list(run.notRecorded, QStringLiteral("Nicht erfasst: %1"));
        list(run.inDoubt, QStringLiteral("Ungewiss, ob erfasst (die Verbindung brach beim "
                                         "Festschreiben ab): %1"));
        if (!run.stopReason.isEmpty()) {
            m_err << run.stopReason << '\n';
            failed = true;
        }
        // The checksums are recorded; what is missing is the content to compare with.
        for (const QString &file : run.versionsNotKept) {
            m_err << QStringLiteral("Keine Fassung gespeichert: %1").arg(Shown(file)) << '\n';
        }
        if (!run.versionProblem.isEmpty()) {
            m_err << QStringLiteral("Warnung: %1").arg(run.versionProblem) << '\n';
        }
        // Recorded, but no record vouches for them: they read "modifiziert" or unsigned.
        list(run.notSigned, QStringLiteral("Erfasst, aber nicht signiert: %1"));
        if (!run.signatureProblem.isEmpty()) {
            m_err << QStringLiteral("Warnung: %1").arg(run.signatureProblem) << '\n';
        }
        if (!run.notRecorded.isEmpty() || !run.inDoubt.isEmpty()) {
            m_err << QStringLiteral("%1 Dateien wurden nicht erfasst, bei %2 ist es ungewiss; %3 "
                                    "Datenbankanweisungen sind fehlgeschlagen, zuletzt:\n")
                         .arg(run.notRecorded.size())
                         .arg(run.inDoubt.size())
                         .arg(run.failedStatements)
                  << Diagnostics() << '\n';
        }
        m_err.flush();
        return failed ? Fail(QStringLiteral("Nicht alle Dateien wurden erfasst.")) : kExitOk;
    }

    QTextStream &m_out;
    QTextStream &m_err;
    QIODevice *m_in;
    ProgressLine m_progress;
    bool m_json = false;
    QString m_output;
    QString m_metrics;
    QString m_strInstallation;             // as given, then as found
    std::optional<QStringList> m_statuses; // of the files in error, once the list is whole
    qint64 m_startedAtMs = 0;
    QElapsedTimer m_clock;
    bool m_reportWritten = false;
    QStringList m_notices;                         // said on stderr, and in the JSON report
    bool m_journal = true;                         // a check: its summary goes to the journal
    QString m_failure;                             // the first, for the journal
    std::optional<JsonReport> m_report;            // of the check, once its list is made
    std::vector<CWatchRunner::Known> m_lastErrors; // of the last check, for a watch

    CInstallation m_installation;
    std::unique_ptr<CChecksumEngine> m_engine; // once connected
};

} // namespace

int RunCheckCommand(const QStringList &arguments, QTextStream &out, QTextStream &err, QIODevice *in,
                    bool showProgress)
{
    // Every message names the program, as command-line tools do.
    CPrefixedLines messages(err, QStringLiteral("skriptablage-check: "));
    QTextStream prefixed(&messages);
    CheckCommand command(out, prefixed, in, showProgress);
    const int status = command.Run(arguments);
    prefixed.flush();
    return status;
}
