#include "cli/CheckCommand.h"

#include "checksum/GuardedFileRule.h"
#include "cli/JsonReport.h"
#include "cli/Terminal.h"
#include "config/AtomicFile.h"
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

#include <QCommandLineParser>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QIODevice>
#include <QTextStream>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace {

const QString kUsage = QStringLiteral(
    "Aufruf:\n"
    "  skriptablage-check [--install DIR] [--json] [--output FILE]\n"
    "  skriptablage-check [--install DIR] --record DIR --user ID [--password-stdin]\n"
    "  skriptablage-check --help | --version\n"
    "\n"
    "Ohne --record: listet jede geschützte Datei mit Fehler und jede Prüfsumme ohne Datei,\n"
    "als Zeilen \"<Status>\\t<Name>\" oder mit --json als JSON-Objekt; mit --output ersetzt\n"
    "die Liste am Ende FILE als Ganzes, statt auf der Standardausgabe zu erscheinen.\n"
    "Mit --record: erstellt die Prüfsummen aller Dateien unter DIR und fragt nach dem\n"
    "Passwort von ID (mit --password-stdin: erste Zeile der Standardeingabe).\n"
    "\n"
    "  --install DIR   MORVELANE Installationsverzeichnis (sonst die Einstellung \"Path\")\n"
    "  -h, --help      diese Hilfe\n"
    "  --version       Name und Version\n"
    "\n"
    "Exit-Status: 0 keine Datei mit Fehler (mit --record: erfasst), 1 mindestens eine\n"
    "Datei mit Fehler, 2 Aufruf, Einrichtung oder Datenbank fehlerhaft, 3 Benutzer ID\n"
    "oder Passwort falsch.\n");

#ifdef Q_OS_WIN
constexpr Qt::CaseSensitivity kFileNameCase = Qt::CaseInsensitive;
#else
constexpr Qt::CaseSensitivity kFileNameCase = Qt::CaseSensitive;
#endif

struct Options
{
    QString install;
    bool json = false;
    QString output;
    QString record;
    QString user;
    bool passwordStdin = false;
    bool help = false;
    bool version = false;
    bool Recording() const { return !record.isEmpty(); }
};

// A name on one line of text: control characters (C0 and DEL) written as \\n, \\r, \\t or
// \\xHH, so that no name can forge a line or move a terminal's cursor.
QString OneLine(const QString &name)
{
    QString out;
    out.reserve(name.size());
    for (const QChar ch : name) {
        const char16_t c = ch.unicode();
        if (c >= 0x20 && c != 0x7F) {
            out.append(ch);
        } else if (c == u'\n') {
            out.append(QStringLiteral("\\n"));
        } else if (c == u'\r') {
            out.append(QStringLiteral("\\r"));
        } else if (c == u'\t') {
            out.append(QStringLiteral("\\t"));
        } else {
            out.append(QStringLiteral("\\x%1").arg(static_cast<int>(c), 2, 16, QChar(u'0')));
        }
    }
    return out;
}

enum class LineRead
{
    Ok,
    NoLine,
    TooLong,
};

// The first line of `in` without its line end (LF or CR LF), read byte by byte and no
// further than kMaxPasswordLine bytes: a stream without a line end (/dev/zero) is not
// read forever.
constexpr std::size_t kMaxPasswordLine = 4096;

LineRead ReadFirstLine(QIODevice *in, QString &line)
{
    line.clear();
    if (in == nullptr || !in->isReadable()) {
        return LineRead::NoLine;
    }
    // A fixed buffer: a growing one would leave copies of the password behind.
    std::array<char, kMaxPasswordLine + 1> buffer; // NOLINT(cppcoreguidelines-pro-type-member-init)
    std::size_t length = 0;
    bool sawNewline = false;
    char ch = 0;
    while (length < buffer.size() && in->getChar(&ch)) {
        if (ch == '\n') {
            sawNewline = true;
            break;
        }
        buffer[length++] = ch;
    }
    ch = 0;
    if (sawNewline && length > 0 && buffer[length - 1] == '\r') {
        --length;
    }
    LineRead result = LineRead::Ok;
    if (length > kMaxPasswordLine) {
        result = LineRead::TooLong;
    } else if (length == 0 && !sawNewline) {
        result = LineRead::NoLine;
    } else {
        line = QString::fromUtf8(buffer.data(), static_cast<qsizetype>(length));
    }
    SecureZero(buffer.data(), buffer.size());
    return result;
}

// A "done / total" line on a terminal, redrawn at most every 100 ms.
class ProgressLine
{
public:
    ProgressLine(QTextStream &err, bool enabled) : m_err(err), m_enabled(enabled) {}
    ProgressLine(const ProgressLine &) = delete;
    ProgressLine &operator=(const ProgressLine &) = delete;
    ProgressLine(ProgressLine &&) = delete;
    ProgressLine &operator=(ProgressLine &&) = delete;
    ~ProgressLine() { Finish(); }

    void Update(std::int64_t done, std::int64_t total)
    {
        if (!m_enabled || (m_shown && done < total && m_timer.elapsed() < 100)) {
            return;
        }
        m_err << '\r' << done << " / " << total << " Dateien" << Qt::flush;
        m_shown = true;
        m_timer.start();
    }

    void Finish()
    {
        if (m_shown) {
            m_err << '\n' << Qt::flush;
            m_shown = false;
        }
    }

private:
    QTextStream &m_err;
    bool m_enabled;
    bool m_shown = false;
    QElapsedTimer m_timer;
};

class CheckCommand
{
public:
    CheckCommand(QTextStream &out, QTextStream &err, QIODevice *in, bool showProgress)
        : m_out(out), m_err(err), m_in(in), m_progress(err, showProgress)
    {}

    int Run(const QStringList &arguments)
    {
        // Known before the arguments are understood: a failure to parse them is JSON too.
        m_json = arguments.contains(QStringLiteral("--json"));
        const std::optional<Options> options = Parse(arguments);
        if (!options) {
            WriteFailureJson(m_usageError);
            return kExitFailure;
        }
        if (options->help) {
            m_out << kUsage << Qt::flush;
            return kExitOk;
        }
        if (options->version) {
            m_out << "skriptablage-check " SKRIPTABLAGE_VERSION "\n" << Qt::flush;
            return kExitOk;
        }
        m_output = options->output;
        for (const Settings::ExposedFile &exposed : Settings::ExposedSecretFiles()) {
            m_err << Settings::ExposedFileWarning(exposed) << '\n' << Qt::flush;
        }
        if (!SetUp(*options)) {
            return kExitFailure;
        }
        const QString install = m_installation.Path().GetPath(CKADPath::PATH_INSTALL);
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
        return options->Recording() ? Record(*options, directory) : Check(options->json);
    }

private:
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

    // The report on standard output, or with --output replacing FILE whole: a reader of
    // the file sees the previous run's report until this one is complete.
    bool WriteReport(const QString &text)
    {
        m_reportWritten = true;
        if (m_output.isEmpty()) {
            m_out << text << Qt::flush;
            return true;
        }
        const QByteArray bytes = text.toUtf8();
        CAtomicFile file;
        int error = 0;
        if (file.Open(m_output, &error) && file.Write(bytes.constData(), bytes.size(), &error) &&
            file.Commit(QDateTime::currentMSecsSinceEpoch(), &error)) {
            return true;
        }
        m_err << QStringLiteral("%1 kann nicht geschrieben werden: %2")
                     .arg(Shown(m_output), NativeFs::ErrorText(error))
              << '\n'
              << Qt::flush;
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
            m_err << QStringLiteral("Verzeichnis kann nicht gelesen werden: %1 (%2)")
                         .arg(Shown(failure.path), NativeFs::ErrorText(failure.error))
                  << '\n';
        }
        m_err.flush();
        return !m_engine->WalkFailures().empty();
    }

    QString Diagnostics() { return m_installation.Db().Diagnostics().Text(); }

    std::optional<Options> Parse(const QStringList &arguments)
    {
        QCommandLineParser parser;
        const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                      QStringLiteral("Diese Hilfe."));
        const QCommandLineOption install(QStringLiteral("install"),
                                         QStringLiteral("Installationsverzeichnis."),
                                         QStringLiteral("DIR"));
        const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("Ausgabe als JSON."));
        const QCommandLineOption output(QStringLiteral("output"),
                                        QStringLiteral("Die Liste ersetzt FILE."),
                                        QStringLiteral("FILE"));
        const QCommandLineOption version(QStringLiteral("version"),
                                         QStringLiteral("Name und Version."));
        const QCommandLineOption record(QStringLiteral("record"),
                                        QStringLiteral("Prüfsummen unter DIR erstellen."),
                                        QStringLiteral("DIR"));
        const QCommandLineOption user(QStringLiteral("user"), QStringLiteral("Benutzer ID."),
                                      QStringLiteral("ID"));
        const QCommandLineOption passwordStdin(
            QStringLiteral("password-stdin"),
            QStringLiteral("Passwort aus der ersten Zeile der Standardeingabe."));
        parser.addOptions({help, version, install, json, output, record, user, passwordStdin});

        auto usageError = [this](const QString &message) {
            m_err << message << "\n\n" << kUsage << Qt::flush;
            m_usageError = message;
            return std::nullopt;
        };
        if (!parser.parse(arguments)) {
            const QStringList unknown = parser.unknownOptionNames();
            return usageError(unknown.isEmpty()
                                  ? parser.errorText()
                                  : QStringLiteral("Unbekannte Option: ") + unknown.join(u' '));
        }
        if (!parser.positionalArguments().isEmpty()) {
            return usageError(QStringLiteral("Unerwartetes Argument: ") +
                              parser.positionalArguments().constFirst());
        }
        Options o;
        o.help = parser.isSet(help);
        o.version = parser.isSet(version);
        o.install = parser.value(install);
        o.json = parser.isSet(json);
        o.output = parser.value(output);
        o.record = parser.value(record);
        o.user = parser.value(user);
        o.passwordStdin = parser.isSet(passwordStdin);
        if (parser.isSet(install) && o.install.isEmpty()) {
            return usageError(QStringLiteral("--install braucht ein Verzeichnis."));
        }
        if (parser.isSet(output) && o.output.isEmpty()) {
            return usageError(QStringLiteral("--output braucht eine Datei."));
        }
        if (parser.isSet(record) && o.record.isEmpty()) {
            return usageError(QStringLiteral("--record braucht ein Verzeichnis."));
        }
        if (o.Recording()) {
            if (o.user.isEmpty()) {
                return usageError(QStringLiteral("--record braucht --user ID."));
            }
            if (o.json || !o.output.isEmpty()) {
                return usageError(QStringLiteral("--json und --output gelten nur ohne --record."));
            }
        } else if (parser.isSet(user) || o.passwordStdin) {
            return usageError(
                QStringLiteral("--user und --password-stdin gelten nur mit --record."));
        }
        return o;
    }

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

    int Check(bool json)
    {
        CItemsInfo items;
        m_engine->BuildErrorList(items);
        m_progress.Finish();
        if (m_engine->TableReadResult() != 0) {
            // The list would show every file as without checksum.
            return Fail(QStringLiteral("Die Prüfsummentabelle kann nicht gelesen werden\n") +
                        Diagnostics());
        }
        using Entry = JsonReport::Entry;
        std::vector<Entry> entries;
        entries.reserve(static_cast<std::size_t>(items.GetSize()));
        for (const auto &item : items) {
            entries.push_back({item->strName, item->strStatus});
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

        const QString incomplete = QStringLiteral("Die Prüfung hat nicht alle Dateien gesehen.");
        const bool missedFolders = ReportWalkFailures();
        const int exitCode = missedFolders     ? kExitFailure
                             : entries.empty() ? kExitOk
                                               : kExitFilesInError;
        QString report;
        if (json) {
            JsonReport document;
            document.exitCode = exitCode;
            document.failure = missedFolders ? incomplete : QString();
            document.errors = std::move(entries);
            report = document.ToJson();
        } else {
            for (const Entry &e : entries) {
                report += e.status + u'\t' + OneLine(e.name) + u'\n';
            }
        }
        if (!WriteReport(report)) {
            return kExitFailure;
        }
        if (missedFolders) {
            return Fail(incomplete);
        }
        return exitCode;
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
        const int rc = db.GetUserPassword(options.user, stored);
        Settings::Secret salt = Settings::PasswordSalt();
        const bool ok = rc == db.m_nOk && salt.ok() &&
                        PasswordHash(salt.value, password, m_installation.CodePage()) == stored;
        SecureWipe(password);
        SecureWipe(salt.value);
        if (rc != db.m_nOk && rc != db.m_nNoData) {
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
        list(run.notRecorded, QStringLiteral("Nicht erfasst: %1"));
        list(run.inDoubt, QStringLiteral("Ungewiss, ob erfasst (die Verbindung brach beim "
                                         "Festschreiben ab): %1"));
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
    QString m_usageError;
    bool m_reportWritten = false;

    CInstallation m_installation;
    std::unique_ptr<CChecksumEngine> m_engine; // once connected
};

} // namespace

int RunCheckCommand(const QStringList &arguments, QTextStream &out, QTextStream &err, QIODevice *in,
                    bool showProgress)
{
    CheckCommand command(out, err, in, showProgress);
    return command.Run(arguments);
}
