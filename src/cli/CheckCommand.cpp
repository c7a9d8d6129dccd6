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
#include <QFile>
#include <QIODevice>
#include <QTextStream>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <vector>

namespace {

const QString kUsage = QStringLiteral(
    "Aufruf:\n"
    "  skriptablage-check [--install DIR] [--json] [--output FILE] [--strict]\n"
    "  skriptablage-check [--install DIR] --record DIR --user ID [--password-stdin]\n"
    "  skriptablage-check --help | --version\n"
    "\n"
    "Ohne --record: listet jede geschützte Datei mit Fehler und jede Prüfsumme ohne Datei,\n"
    "als Zeilen \"<Status>\\t<Name>\" oder mit --json als JSON-Objekt; mit --output ersetzt\n"
    "die Liste am Ende FILE als Ganzes, statt auf der Standardausgabe zu erscheinen (\"-\":\n"
    "die Standardausgabe; ein Gerät oder eine Pipe wird beschrieben, nicht ersetzt).\n"
    "Danach folgen als Warnungen nicht geschützte Dateien, die der Webserver ausführen\n"
    "oder befolgen kann; mit --strict zählen sie wie Dateien mit Fehler.\n"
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
    bool strict = false;
    QString output;
    QString record;
    QString user;
    bool passwordStdin = false;
    bool help = false;
    bool version = false;
    bool Recording() const { return !record.isEmpty(); }
};

// Characters that end a line or reorder text for some reader or terminal: the C1
// controls (U+009B starts a terminal escape), the line and paragraph separators and the
// bidirectional controls.
bool NeedsCodePointEscape(char16_t c)
{
    return (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

// A name on one line of text: control characters (C0 and DEL) written as \\n, \\r, \\t or
// \\xHH, the others of NeedsCodePointEscape as \\u{XXXX}, so that no name can forge a line,
// move a terminal's cursor or show itself in another order.
QString OneLine(const QString &name)
{
    QString out;
    out.reserve(name.size());
    for (const QChar ch : name) {
        const char16_t c = ch.unicode();
        if (NeedsCodePointEscape(c)) {
            out.append(QStringLiteral("\\u{%1}").arg(
                QString::number(static_cast<int>(c), 16).toUpper(), 4, QChar(u'0')));
        } else if (c >= 0x20 && c != 0x7F) {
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
        return options->Recording() ? Record(*options, directory) : Check(*options);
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
    // the file sees the previous run's report until this one is complete. A link is
    // followed and its target replaced; a device, pipe or socket is written to as it is.
    bool WriteReport(const QString &text)
    {
        m_reportWritten = true;
        const QByteArray bytes = text.toUtf8();
        if (m_output.isEmpty() || m_output == u"-") {
            m_out << text << Qt::flush;
            if (m_out.status() == QTextStream::Ok) {
                return true;
            }
            m_err << QStringLiteral("Die Standardausgabe kann nicht geschrieben werden.") << '\n'
                  << Qt::flush;
            return false;
        }
        int error = 0;
        const NativeFs::Info target = NativeFs::Stat(m_output);
        bool written = false;
        if (target.kind == NativeFs::Kind::Special && target.error == 0) {
            written = WriteInPlace(m_output, bytes, error);
        } else if (target.kind == NativeFs::Kind::Special) {
            error = target.error; // a link that leads nowhere: there is no file to replace
        } else if (target.kind == NativeFs::Kind::Directory) {
            error = EISDIR;
        } else {
            // The link's target, replaced in its own folder: the link stays.
            const QString file = target.isLink ? NativeFs::CanonicalPath(m_output)
                                               : NativeFs::AbsolutePath(m_output);
            CAtomicFile atomic;
            written = !file.isEmpty() && atomic.Open(file, &error) &&
                      atomic.Write(bytes.constData(), bytes.size(), &error) &&
                      atomic.Commit(QDateTime::currentMSecsSinceEpoch(), &error);
        }
        if (written) {
            return true;
        }
        m_err << QStringLiteral("%1 kann nicht geschrieben werden: %2")
                     .arg(Shown(m_output), NativeFs::ErrorText(error))
              << '\n'
              << Qt::flush;
        return false;
    }

    // A device, pipe or socket named by --output: written, never replaced by a file.
    static bool WriteInPlace(const QString &path, const QByteArray &bytes, int &error)
    {
        QFile device(path);
        if (!device.open(QIODevice::WriteOnly | QIODevice::Unbuffered | QIODevice::ExistingOnly)) {
            error = ENXIO;
            return false;
        }
        if (device.write(bytes) != bytes.size() || !device.flush()) {
            error = EIO;
            return false;
        }
        return true;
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

    std::optional<Options> Parse(const QStringList &arguments)
    {
        QCommandLineParser parser;
        const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                      QStringLiteral("Diese Hilfe."));
        const QCommandLineOption install(QStringLiteral("install"),
                                         QStringLiteral("Installationsverzeichnis."),
                                         QStringLiteral("DIR"));
        const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("Ausgabe als JSON."));
        const QCommandLineOption strict(QStringLiteral("strict"),
                                        QStringLiteral("Warnungen zählen als Fehler."));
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
        parser.addOptions(
            {help, version, install, json, strict, output, record, user, passwordStdin});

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
        o.strict = parser.isSet(strict);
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
            if (o.json || o.strict || !o.output.isEmpty()) {
                return usageError(
                    QStringLiteral("--json, --strict und --output gelten nur ohne --record."));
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

        std::vector<CheckWarning> warnings = m_engine->Warnings();
        std::sort(warnings.begin(), warnings.end(),
                  [](const CheckWarning &a, const CheckWarning &b) { return a.name < b.name; });

        const QString incomplete = QStringLiteral("Die Prüfung hat nicht alle Dateien gesehen.");
        const bool missedFolders = ReportWalkFailures();
        const bool inError = !entries.empty() || (options.strict && !warnings.empty());
        const int exitCode = missedFolders ? kExitFailure : inError ? kExitFilesInError : kExitOk;
        QString report;
        if (options.json) {
            JsonReport document;
            document.exitCode = exitCode;
            document.failure = missedFolders ? incomplete : QString();
            document.errors = std::move(entries);
            // Only when there are any: a clean report stays as readers know it.
            if (!warnings.empty()) {
                std::vector<JsonReport::Warning> shown;
                for (const CheckWarning &w : warnings) {
                    shown.push_back({w.name, w.reason});
                }
                document.warnings = std::move(shown);
            }
            report = document.ToJson();
        } else {
            for (const Entry &e : entries) {
                report += e.status + u'\t' + OneLine(e.name) + u'\n';
            }
            // After the list, so that a reader of "<Status>\t<Name>" lines stops at the gap.
            if (!warnings.empty()) {
                report += QStringLiteral("\nWarnungen:\n");
            }
            for (const CheckWarning &w : warnings) {
                report += w.reason + u'\t' + OneLine(w.name) + u'\n';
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
