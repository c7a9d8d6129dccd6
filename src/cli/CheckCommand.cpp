#include "cli/CheckCommand.h"

#include "checksum/GuardedFileRule.h"
#include "cli/JsonReport.h"
#include "cli/Metrics.h"
#include "cli/Options.h"
#include "cli/PasswordLine.h"
#include "cli/PrefixedLines.h"
#include "cli/ProgressLine.h"
#include "cli/ReportFile.h"
#include "cli/Terminal.h"
#include "cli/TextForm.h"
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
        const int status = RunToEnd(arguments);
        return WriteMetrics(status);
    }

private:
    int RunToEnd(const QStringList &arguments)
    {
        // Known even when the other arguments make no sense: a failure to parse them is
        // JSON too.
        QString usageError;
        const std::optional<Options> options = ParseOptions(arguments, usageError, &m_json);
        if (!options) {
            m_err << usageError << QStringLiteral("\nSiehe --help.\n") << Qt::flush;
            WriteFailureJson(usageError);
            return kExitFailure;
        }
        if (options->help) {
            m_out << UsageText() << Qt::flush;
            return kExitOk;
        }
        if (options->version) {
            m_out << "skriptablage-check " SKRIPTABLAGE_VERSION "\n" << Qt::flush;
            return kExitOk;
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
        if (options->Recording() && !RecordDirectory(options->record, directory)) {
            return kExitFailure;
        }
        // No chooser: without a window an AS400 system without data source fails.
        if (m_installation.Connect(nullptr) != 0) {
            return Fail(m_installation.Db().ConnectionFailureText());
        }
        m_engine = std::make_unique<CChecksumEngine>(m_installation.Context());
        m_engine->SetProgress(
            [this](std::int64_t done, std::int64_t total) { m_progress.Update(done, total); });
        if (options->watch) {
            return Watch(*options);
        }
        return options->Recording() ? Record(*options, directory) : Check(*options);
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
            m_err << problem << '\n' << Qt::flush;
            return kExitFailure;
        }
        return status;
    }

    int Fail(const QString &message)
    {
        m_progress.Finish();
        m_err << message << '\n' << Qt::flush;
        WriteFailureJson(message);
        return kExitFailure;
    }

    // With --json every run leaves one JSON object, a failed one too.
    void WriteFailureJson(const QString &message)
    {
        if (m_json && !m_reportWritten) {
            JsonReport report;
            report.exitCode = kExitFailure;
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
        m_err << problem << '\n' << Qt::flush;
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

    // The error list's rows, by name without regard to case, then status, then name.
    std::vector<JsonReport::Entry> SortedEntries(const CItemsInfo &items)
    {
        using Entry = JsonReport::Entry;
        std::vector<Entry> entries;
        entries.reserve(static_cast<std::size_t>(items.GetSize()));
        m_lastErrors.clear();
        for (const auto &item : items) {
            entries.push_back({item->strName, item->strStatus});
            m_lastErrors.append({item->strName, item->strStatus});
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

    static QString JsonText(int exitCode, const QString &failure,
                            std::vector<JsonReport::Entry> &&entries,
                            const std::vector<CheckWarning> &warnings)
    {
        JsonReport document;
        document.exitCode = exitCode;
        document.failure = failure;
        document.errors = std::move(entries);
        // Only when there are any: a clean report stays as readers know it.
        if (!warnings.empty()) {
            std::vector<JsonReport::Warning> shown;
            for (const CheckWarning &w : warnings) {
                shown.push_back({w.name, w.reason});
            }
            document.warnings = std::move(shown);
        }
        return document.ToJson();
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
        const QString report = options.json
                                   ? JsonText(exitCode, missedFolders ? incomplete : QString(),
                                              std::move(entries), warnings)
                                   : PlainText(entries, warnings);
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
        if (!runner.StartWatching()) {
            return Fail(QStringLiteral("Die Überwachung kann nicht beginnen."));
        }
        const int checked = Check(options);
        if (checked == kExitFailure) {
            return checked;
        }
        return runner.Run(m_lastErrors);
    }

    int Record(const Options &options, const QString &directory)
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
        if (options.passwordStdin) {
            const LineRead read = ReadFirstLine(m_in, password);
            if (read != LineRead::Ok) {
                return Fail(
                    read == LineRead::TooLong
                        ? QStringLiteral("Die erste Zeile der Standardeingabe ist länger "
                                         "als 4 KiB; ein Passwort ist kürzer.")
                        : QStringLiteral("Kein Passwort in der ersten Zeile der Standardeingabe."));
            }
        } else if (!ReadPasswordNoEcho(QStringLiteral("Passwort für %1: ").arg(options.user),
                                       password)) {
            return Fail(QStringLiteral("Kein Terminal für die Passwortabfrage; mit "
                                       "--password-stdin wird das Passwort aus der "
                                       "Standardeingabe gelesen."));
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
    QList<QPair<QString, QString>> m_lastErrors; // of the last check: name, status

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
