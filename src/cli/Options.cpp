/*
 * Turns the command line into an Options value or into one German message saying why it cannot be
 * followed. ParseOptions lets the Qt parser split the arguments, copies the values with Read, and
 * then checks in a fixed order: values left empty, the quarantine number, and options that do not
 * go together. The first message found ends the work. The checks rely on that order, since the
 * later ones take an empty text or a 0 to mean that an option was not given. OptionSet holds the
 * option definitions that the parser and the checks share.
 */
#include "cli/Options.h"

#include <QCommandLineParser>

#include <algorithm>
#include <iterator>

QString UsageText()
{
    // The text is kept by hand beside the code: a new option needs a line here, a member in
    // OptionSet, an entry in All() and a line in Read. The 24 hours named here repeat the default
    // of Options::rescanHours.
    return QStringLiteral(
        "Aufruf:\n"
        "  skriptablage-check [--install DIR] [--json] [--output FILE] [--strict]\n"
        "                     [--metrics FILE]\n"
        "  skriptablage-check [--install DIR] --watch [--json] [--rescan HOURS]\n"
        "  skriptablage-check [--install DIR] --record DIR --user ID\n"
        "                     [--password-stdin | --password-file FILE]\n"
        "                     [--signing-key FILE [--key-passphrase-file FILE]]\n"
        "  skriptablage-check [--install DIR] --sign-existing DIR --user ID [...]\n"
        "  skriptablage-check [--install DIR] --create-signature-table\n"
        "  skriptablage-check --keygen FILE [--key-passphrase-file FILE]\n"
        "  skriptablage-check [--install DIR] --diff FILE | --versions FILE | --adopt-versions\n"
        "  skriptablage-check [--install DIR] --quarantined\n"
        "  skriptablage-check [--install DIR] --restore FILE | --quarantine FILE |\n"
        "                     --unquarantine N --user ID [--password-stdin | --password-file "
        "FILE]\n"
        "  skriptablage-check --help | --version\n"
        "\n"
        "Ohne --record: listet jede geschützte Datei mit Fehler und jede Prüfsumme ohne Datei,\n"
        "als Zeilen \"<Status>\\t<Name>\" oder mit --json als JSON-Objekt; mit --output ersetzt\n"
        "die Liste am Ende FILE als Ganzes, statt auf der Standardausgabe zu erscheinen (\"-\":\n"
        "die Standardausgabe; ein Gerät oder eine Pipe wird beschrieben, nicht ersetzt).\n"
        "Danach folgen als Warnungen nicht geschützte Dateien, die der Webserver ausführen\n"
        "oder befolgen kann; mit --strict zählen sie wie Dateien mit Fehler.\n"
        "Mit --watch: nach dieser Liste eine Zeile (mit --json ein JSON-Objekt) je Änderung\n"
        "des Status einer geschützten Datei, bis SIGTERM oder SIGINT; alle HOURS Stunden\n"
        "(Vorgabe 24) und wenn Ereignisse verloren gingen eine vollständige Prüfung.\n"
        "Mit --record: erstellt die Prüfsummen aller Dateien unter DIR und fragt nach dem\n"
        "Passwort von ID (mit --password-stdin: erste Zeile der Standardeingabe, mit\n"
        "--password-file: erste Zeile von FILE, sonst aus dem systemd-Credential\n"
        "\"skriptablage-password\", sonst am Terminal).\n"
        "Mit --diff: die Unterschiede zwischen der aufgezeichneten Fassung von FILE und der\n"
        "Datei, wie diff -u sie zeigt; mit --versions: die gespeicherten Fassungen von FILE,\n"
        "die neueste zuerst; mit --adopt-versions: übernimmt den Inhalt jeder Datei mit\n"
        "Status \"Ok\" als ihre aufgezeichnete Fassung in den Fassungsspeicher.\n"
        "Mit --restore: schreibt die aufgezeichnete Fassung von FILE an ihren Platz; mit\n"
        "--quarantine: verschiebt FILE, das keine Prüfsumme hat, in die Quarantäne des\n"
        "Fassungsspeichers; mit --quarantined: die Dateien der Quarantäne, die neueste zuerst\n"
        "(\"<N>\\t<Zeitpunkt>\\t<Benutzer>\\t<Größe>\\t<Pfad>\"); mit --unquarantine: legt\n"
        "die Datei Nummer N der Quarantäne an ihren Platz zurück. --restore, --quarantine und\n"
        "--unquarantine melden ID an wie --record und protokollieren es.\n"
        "Signaturen: --keygen legt einen Ed25519-Signierschlüssel in FILE an (Rechte 0600) und\n"
        "gibt die Zeile für die Datei der vertrauten Schlüssel aus. Mit --signing-key (sonst\n"
        "die Einstellung \"SigningKey\", sonst das systemd-Credential\n"
        "\"skriptablage-signing-key\") signiert --record, was es aufzeichnet. --sign-existing\n"
        "signiert die Prüfsummen unter DIR, deren Dateien jetzt zu ihnen passen.\n"
        "--create-signature-table legt die Tabelle der signierten Datensätze an.\n"
        "\n"
        "  --install DIR       MORVELANE Installationsverzeichnis (sonst die Einstellung "
        "\"Path\")\n"
        "  --json              Liste und Meldungen als JSON\n"
        "  --output FILE       die Liste ersetzt FILE als Ganzes\n"
        "  --strict            Warnungen zählen wie Dateien mit Fehler\n"
        "  --metrics FILE      Kennzahlen des Laufs für den node exporter, FILE ersetzt\n"
        "  --watch             Änderungen melden, bis SIGTERM oder SIGINT kommt\n"
        "  --rescan HOURS      mit --watch: vollständige Prüfung alle HOURS Stunden\n"
        "  --record DIR        Prüfsummen aller Dateien unter DIR erstellen\n"
        "  --user ID           mit --record, --restore, --quarantine, --unquarantine:\n"
        "                      Benutzer ID\n"
        "  --password-stdin    mit --record: Passwort aus der ersten Zeile der Standardeingabe\n"
        "  --password-file FILE  mit --record: Passwort aus der ersten Zeile von FILE\n"
        "  --diff FILE         Unterschiede zur aufgezeichneten Fassung von FILE\n"
        "  --versions FILE     gespeicherte Fassungen von FILE\n"
        "  --adopt-versions    Inhalt der Dateien mit Status \"Ok\" als Fassungen übernehmen\n"
        "  --restore FILE      aufgezeichnete Fassung von FILE wiederherstellen\n"
        "  --quarantine FILE   FILE ohne Prüfsumme in die Quarantäne verschieben\n"
        "  --quarantined       die Dateien der Quarantäne\n"
        "  --unquarantine N    Datei N der Quarantäne zurücklegen\n"
        "  --keygen FILE       neuen Signierschlüssel in FILE anlegen\n"
        "  --signing-key FILE  mit --record, --sign-existing: der Signierschlüssel\n"
        "  --key-passphrase-file FILE  Passphrase des Schlüssels aus der ersten Zeile von FILE\n"
        "  --sign-existing DIR  die passenden Prüfsummen unter DIR signieren\n"
        "  --create-signature-table  die Tabelle der signierten Datensätze anlegen\n"
        "  -h, --help          diese Hilfe\n"
        "  --version           Name und Version\n"
        "\n"
        "Exit-Status: 0 keine Datei mit Fehler (mit --record: erfasst; mit --watch: beendet\n"
        "auf ein Signal), 1 mindestens eine Datei mit Fehler, 2 Aufruf, Einrichtung oder\n"
        "Datenbank fehlerhaft, 3 Benutzer ID oder Passwort falsch. Mit --diff: 0 gleich, 1\n"
        "verschieden, 2 keine aufgezeichnete Fassung oder ein Fehler.\n");
}

namespace {

// The options the command knows, in the order of the help.
struct OptionSet
{
    // The only option with two names. It is an ordinary flag here and not the parser's built-in
    // help option, so the caller has to act on Options::help itself.
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("Diese Hilfe.")};
    // The third argument, the name of the value, is what makes an option take one. Options without
    // it are flags and leave the next argument alone.
    QCommandLineOption install{QStringLiteral("install"),
                               QStringLiteral("Installationsverzeichnis."), QStringLiteral("DIR")};
    QCommandLineOption json{QStringLiteral("json"), QStringLiteral("Ausgabe als JSON.")};
    QCommandLineOption strict{QStringLiteral("strict"),
                              QStringLiteral("Warnungen zählen als Fehler.")};
    QCommandLineOption output{QStringLiteral("output"), QStringLiteral("Die Liste ersetzt FILE."),
                              QStringLiteral("FILE")};
    QCommandLineOption version{QStringLiteral("version"), QStringLiteral("Name und Version.")};
    QCommandLineOption metrics{QStringLiteral("metrics"),
                               QStringLiteral("Kennzahlen für den node exporter in FILE."),
                               QStringLiteral("FILE")};
    QCommandLineOption record{QStringLiteral("record"),
                              QStringLiteral("Prüfsummen unter DIR erstellen."),
                              QStringLiteral("DIR")};
    QCommandLineOption user{QStringLiteral("user"), QStringLiteral("Benutzer ID."),
                            QStringLiteral("ID")};
    QCommandLineOption passwordStdin{
        QStringLiteral("password-stdin"),
        QStringLiteral("Passwort aus der ersten Zeile der Standardeingabe.")};
    QCommandLineOption passwordFile{QStringLiteral("password-file"),
                                    QStringLiteral("Passwort aus der ersten Zeile von FILE."),
                                    QStringLiteral("FILE")};
    QCommandLineOption watch{QStringLiteral("watch"),
                             QStringLiteral("Änderungen melden, bis ein Signal kommt.")};
    // Has no default value here; without the option, the default in Options stays in force.
    QCommandLineOption rescan{QStringLiteral("rescan"),
                              QStringLiteral("Vollständige Prüfung alle HOURS Stunden."),
                              QStringLiteral("HOURS")};

    QCommandLineOption diff{QStringLiteral("diff"),
                            QStringLiteral("Unterschiede zur aufgezeichneten Fassung."),
                            QStringLiteral("FILE")};
    QCommandLineOption versions{QStringLiteral("versions"),
                                QStringLiteral("Gespeicherte Fassungen."), QStringLiteral("FILE")};
    QCommandLineOption adoptVersions{QStringLiteral("adopt-versions"),
                                     QStringLiteral("Fassungen übernehmen.")};
    QCommandLineOption restore{QStringLiteral("restore"),
                               QStringLiteral("Aufgezeichnete Fassung wiederherstellen."),
                               QStringLiteral("FILE")};
    QCommandLineOption quarantine{QStringLiteral("quarantine"),
                                  QStringLiteral("In die Quarantäne verschieben."),
                                  QStringLiteral("FILE")};
    QCommandLineOption quarantined{QStringLiteral("quarantined"),
                                   QStringLiteral("Die Dateien der Quarantäne.")};
    QCommandLineOption unquarantine{QStringLiteral("unquarantine"),
                                    QStringLiteral("Aus der Quarantäne zurücklegen."),
                                    QStringLiteral("N")};
    QCommandLineOption keygen{QStringLiteral("keygen"), QStringLiteral("Neuer Signierschlüssel."),
                              QStringLiteral("FILE")};
    QCommandLineOption signingKey{QStringLiteral("signing-key"),
                                  QStringLiteral("Der Signierschlüssel."), QStringLiteral("FILE")};
    QCommandLineOption keyPassphraseFile{QStringLiteral("key-passphrase-file"),
                                         QStringLiteral("Passphrase des Schlüssels."),
                                         QStringLiteral("FILE")};
    QCommandLineOption createSignatureTable{QStringLiteral("create-signature-table"),
                                            QStringLiteral("Tabelle der Signaturen anlegen.")};
    QCommandLineOption signExisting{QStringLiteral("sign-existing"),
                                    QStringLiteral("Passende Prüfsummen signieren."),
                                    QStringLiteral("DIR")};

    QList<QCommandLineOption> All() const
    {
        // The parser knows only what is listed here. An option missing from this list would be
        // refused as unknown, although it has a member above.
        return {help,        version,       install,           json,
                strict,      output,        metrics,           record,
                user,        passwordStdin, passwordFile,      watch,
                rescan,      diff,          versions,          adoptVersions,
                restore,     quarantine,    quarantined,       unquarantine,
                keygen,      signingKey,    keyPassphraseFile, createSignatureTable,
                signExisting};
    }
};

Options Read(const QCommandLineParser &parser, const OptionSet &set)
{
    // Copies flags with isSet() and texts with value(), which gives an empty text for an option
    // that was not given and the last value for one given twice. --unquarantine and --rescan are
    // not read here: they hold numbers that can be wrong, so ReadNumber and RescanConflict convert
    // them and report.
    Options o;
    o.help = parser.isSet(set.help);
    o.version = parser.isSet(set.version);
    o.install = parser.value(set.install);
    o.json = parser.isSet(set.json);
    o.strict = parser.isSet(set.strict);
    o.output = parser.value(set.output);
    o.metrics = parser.value(set.metrics);
    o.record = parser.value(set.record);
    o.user = parser.value(set.user);
    o.passwordStdin = parser.isSet(set.passwordStdin);
    o.passwordFile = parser.value(set.passwordFile);
    o.watch = parser.isSet(set.watch);
    o.diff = parser.value(set.diff);
    o.versions = parser.value(set.versions);
    o.adoptVersions = parser.isSet(set.adoptVersions);
    o.restore = parser.value(set.restore);
    o.quarantine = parser.value(set.quarantine);
    o.quarantined = parser.isSet(set.quarantined);
    o.keygen = parser.value(set.keygen);
    o.signingKey = parser.value(set.signingKey);
    o.keyPassphraseFile = parser.value(set.keyPassphraseFile);
    o.createSignatureTable = parser.isSet(set.createSignatureTable);
    o.signExisting = parser.value(set.signExisting);
    return o;
}

// An option given without its value: what it needs, else "".
QString MissingValue(const QCommandLineParser &parser, const OptionSet &set, const Options &o)
{
    // Reached with an empty value, as in --install "" or --install=, often from an unset shell
    // variable. An option at the very end without any value already fails in parse(). After Read
    // an empty text looks the same as an option not given, so isSet() has to tell them apart;
    // otherwise --record "" would quietly run as a plain check.
    if (parser.isSet(set.install) && o.install.isEmpty()) {
        return QStringLiteral("--install braucht ein Verzeichnis.");
    }
    if (parser.isSet(set.output) && o.output.isEmpty()) {
        return QStringLiteral("--output braucht eine Datei.");
    }
    if (parser.isSet(set.metrics) && o.metrics.isEmpty()) {
        return QStringLiteral("--metrics braucht eine Datei.");
    }
    if (parser.isSet(set.passwordFile) && o.passwordFile.isEmpty()) {
        return QStringLiteral("--password-file braucht eine Datei.");
    }
    if (parser.isSet(set.record) && o.record.isEmpty()) {
        return QStringLiteral("--record braucht ein Verzeichnis.");
    }
    if (parser.isSet(set.diff) && o.diff.isEmpty()) {
        return QStringLiteral("--diff braucht eine Datei.");
    }
    if (parser.isSet(set.versions) && o.versions.isEmpty()) {
        return QStringLiteral("--versions braucht eine Datei.");
    }
    if (parser.isSet(set.restore) && o.restore.isEmpty()) {
        return QStringLiteral("--restore braucht eine Datei.");
    }
    if (parser.isSet(set.quarantine) && o.quarantine.isEmpty()) {
        return QStringLiteral("--quarantine braucht eine Datei.");
    }
    // Pairs of pointers, so neither the options nor the texts are copied. These options have one
    // name each, which goes into the message: an empty signingKey gives "--signing-key braucht
    // eine Datei."
    for (const auto &[option, value] :
         {std::pair{&set.keygen, &o.keygen}, std::pair{&set.signingKey, &o.signingKey},
          std::pair{&set.keyPassphraseFile, &o.keyPassphraseFile}}) {
        if (parser.isSet(*option) && value->isEmpty()) {
            return QStringLiteral("--%1 braucht eine Datei.").arg(option->names().constFirst());
        }
    }
    if (parser.isSet(set.signExisting) && o.signExisting.isEmpty()) {
        return QStringLiteral("--sign-existing braucht ein Verzeichnis.");
    }
    // --user is not among these checks: LoginConflict refuses an empty ID where a login is needed,
    // and the option itself where none is.
    return {};
}

// --unquarantine's number (as --quarantined lists it); why it is none, else "".
QString ReadNumber(const QCommandLineParser &parser, const OptionSet &set, Options &o)
{
    // Not given: `unquarantine` stays 0, which VersionWork and NeedsLogin read as "not asked for".
    if (!parser.isSet(set.unquarantine)) {
        return {};
    }
    bool number = false;
    o.unquarantine = parser.value(set.unquarantine).toLongLong(&number);
    // "7" is accepted; "abc", "-3" and "0" are refused. 0 has to be refused because it would look
    // like an option that was not given, and the command would run as a plain check.
    if (!number || o.unquarantine <= 0) {
        // Puts back the value for "not asked for", so that a refused number such as -3 does not
        // stay in `o`.
        o.unquarantine = 0;
        return QStringLiteral("--unquarantine braucht die Nummer einer Datei der Quarantäne.");
    }
    return {};
}

// --rescan without --watch or without a number of hours: why, else "". Reads the hours
// into `o`.
QString RescanConflict(const QCommandLineParser &parser, const OptionSet &set, Options &o)
{
    // Without the option nothing is written, and `rescanHours` keeps its default of 24.
    if (!parser.isSet(set.rescan)) {
        return {};
    }
    bool number = false;
    o.rescanHours = parser.value(set.rescan).toDouble(&number);
    // Written as !(x > 0) and not as x <= 0, because a NaN fails every comparison and would slip
    // through the second form. The upper bound is 24 * 365 = 8760 hours, itself still accepted,
    // and it refuses infinity too. Fractions are allowed: 0.5 means every half hour.
    if (!number || !(o.rescanHours > 0) || o.rescanHours > 24 * 365) {
        return QStringLiteral("--rescan braucht eine Zahl von Stunden größer 0.");
    }
    // Comes after the number, so --rescan 0 without --watch is answered with the message about the
    // number.
    if (!o.watch) {
        return QStringLiteral("--rescan gilt nur mit --watch.");
    }
    return {};
}

// The version commands: one at a time, without the check's output options.
QString VersionConflict(const Options &o)
{
    // Without a version command there is nothing to compare. --record with --watch therefore
    // passes here and is left to the checks that follow.
    if (!o.VersionWork()) {
        return {};
    }
    // The seven version commands, plus --record and --watch, which are not version work themselves
    // but cannot run beside it. A new version command belongs both here and in
    // Options::VersionWork: left out here it could be combined with the others, left out there
    // this check would not start for it.
    const bool modes[] = {!o.diff.isEmpty(),    !o.versions.isEmpty(),   o.adoptVersions,
                          !o.restore.isEmpty(), !o.quarantine.isEmpty(), o.quarantined,
                          o.unquarantine != 0,  o.Recording(),           o.watch};
    // Counts the modes that are set: --diff a --quarantined gives 2 and is refused, --diff a alone
    // gives 1 and passes.
    if (std::count(std::begin(modes), std::end(modes), true) > 1) {
        return QStringLiteral("--diff, --versions, --adopt-versions, --restore, --quarantine, "
                              "--quarantined, --unquarantine, --record und --watch schließen "
                              "einander aus.");
    }
    // These options shape the list, the result or the metrics of a check, and a version command
    // makes no check.
    if (o.json || o.strict || !o.output.isEmpty() || !o.metrics.isEmpty()) {
        return QStringLiteral("--json, --strict, --output und --metrics gelten nicht mit "
                              "--diff, --versions, --adopt-versions, --restore, --quarantine, "
                              "--quarantined oder --unquarantine.");
    }
    return {};
}

// The signatures' own work: one thing at a time, its options only where they count.
QString SignatureConflict(const Options &o)
{
    // Counts like VersionConflict, but with the version commands as a single mode: --diff a
    // --versions b counts as 1 here and is caught there, while --diff a --keygen k counts as 2 and
    // is caught here.
    const bool modes[] = {
        !o.keygen.isEmpty(), o.createSignatureTable, o.SigningExisting(), o.Recording(), o.watch,
        o.VersionWork()};
    if (std::count(std::begin(modes), std::end(modes), true) > 1) {
        return QStringLiteral("--keygen, --create-signature-table, --sign-existing, --record, "
                              "--watch und die Befehle des Fassungsspeichers schließen einander "
                              "aus.");
    }
    // SignatureWork covers --keygen and --create-signature-table only; --sign-existing has its own
    // test below, with its own message.
    if (o.SignatureWork() && (o.json || o.strict || !o.output.isEmpty() || !o.metrics.isEmpty())) {
        return QStringLiteral("--json, --strict, --output und --metrics gelten nicht mit --keygen "
                              "oder --create-signature-table.");
    }
    // A key is made without regard to an installation. --create-signature-table does accept
    // --install.
    if (!o.keygen.isEmpty() && !o.install.isEmpty()) {
        return QStringLiteral("--keygen braucht keine Installation.");
    }
    // Refused rather than ignored, so that nobody takes a run for signed when it signs nothing.
    if (!o.signingKey.isEmpty() && !o.Signs()) {
        return QStringLiteral("--signing-key gilt nur mit --record oder --sign-existing.");
    }
    // Wider than the test above, since a new key can be given a passphrase too.
    if (!o.keyPassphraseFile.isEmpty() && !o.Signs() && o.keygen.isEmpty()) {
        return QStringLiteral("--key-passphrase-file gilt nur mit --keygen, --record oder "
                              "--sign-existing.");
    }
    // Signing existing rows needs a login, and LoginConflict, which Conflict asks first, already
    // refuses --json, --strict and --output there. Through Conflict, it is --metrics that this
    // test catches.
    if (o.SigningExisting() &&
        (o.json || o.strict || !o.output.isEmpty() || !o.metrics.isEmpty())) {
        return QStringLiteral("--json, --strict, --output und --metrics gelten nicht mit "
                              "--sign-existing.");
    }
    return {};
}

// A user who logs in where something changes, and only there.
QString LoginConflict(const QCommandLineParser &parser, const OptionSet &set, const Options &o)
{
    // Covers commands that only read, the plain check, and also --keygen and
    // --create-signature-table, for which NeedsLogin is false.
    if (!o.NeedsLogin()) {
        // --user is tested with isSet() so that an empty ID is refused as well. For
        // --password-file the text is enough, because MissingValue has already turned down an
        // empty one.
        if (parser.isSet(set.user) || o.passwordStdin || !o.passwordFile.isEmpty()) {
            return QStringLiteral("--user, --password-stdin und --password-file gelten nur mit "
                                  "--record, --sign-existing, --restore, --quarantine oder "
                                  "--unquarantine.");
        }
        return {};
    }
    // True both for a missing --user and for --user "".
    if (o.user.isEmpty()) {
        // The last message is for the three version commands that need a login; the two before it
        // have been ruled out by then.
        return o.Recording()         ? QStringLiteral("--record braucht --user ID.")
               : o.SigningExisting() ? QStringLiteral("--sign-existing braucht --user ID.")
                                     : QStringLiteral("--restore, --quarantine und --unquarantine "
                                                      "brauchen --user ID.");
    }
    // In practice this concerns --record and --sign-existing: for --restore, --quarantine and
    // --unquarantine, VersionConflict has refused the same options before. --metrics is not tested
    // here but in Conflict and SignatureConflict.
    if (o.json || o.strict || !o.output.isEmpty() || o.watch) {
        return QStringLiteral("--json, --strict, --output und --watch gelten nur ohne --record.");
    }
    // Giving neither is allowed and yields no message here, as the password can also come from the
    // systemd credential or the terminal.
    if (o.passwordStdin && !o.passwordFile.isEmpty()) {
        return QStringLiteral("--password-stdin und --password-file schließen einander aus.");
    }
    return {};
}

// Options that do not go together: why, else "". Reads the hours of --rescan into `o`.
QString Conflict(const QCommandLineParser &parser, const OptionSet &set, Options &o)
{
    // The braces call all four functions, from left to right, before the loop looks at the first
    // result, so each must cope with options that another one refuses. The order decides which
    // message wins: --diff a --record d without --user is told that the commands exclude each
    // other, not that a user is missing. RescanConflict also stores the hours in `o`, which is why
    // `o` is not const here.
    for (const QString &conflict : {RescanConflict(parser, set, o), VersionConflict(o),
                                    LoginConflict(parser, set, o), SignatureConflict(o)}) {
        if (!conflict.isEmpty()) {
            return conflict;
        }
    }
    // --output replaces its file once, when the list is complete, while --watch goes on reporting
    // changes after the list.
    if (o.watch && !o.output.isEmpty()) {
        return QStringLiteral("--output gilt nicht mit --watch.");
    }
    // The version commands and the signature commands have refused --metrics in their own checks
    // above, so --watch and --record are what is left to test here.
    if (!o.metrics.isEmpty() && (o.watch || o.Recording())) {
        return QStringLiteral(
            "--metrics gilt nur für die Prüfung, nicht mit --watch oder --record.");
    }
    return {};
}

} // namespace

std::optional<Options> ParseOptions(const QStringList &arguments, QString &error, bool *json)
{
    // parse() is used and not process(), which would print its own message and end the program on
    // an error. This way the caller gets the text and chooses the form and the exit code.
    QCommandLineParser parser;
    const OptionSet set;
    parser.addOptions(set.All());
    const bool parsed = parser.parse(arguments);
    // Has to come before the first return: the caller needs to know the form of the report even
    // when parsing failed. isSet() also answers after a failed parse, for the options that were
    // recognised.
    if (json != nullptr) {
        *json = parser.isSet(set.json); // an argument after "--" is no option
    }
    if (!parsed) {
        // Names come without their dashes: --foo --bar gives "Unbekannte Option: foo bar". The
        // list is empty for other errors, such as a missing value at the end of the line, and then
        // the parser's own text is used.
        const QStringList unknown = parser.unknownOptionNames();
        error = unknown.isEmpty() ? parser.errorText()
                                  : QStringLiteral("Unbekannte Option: ") + unknown.join(u' ');
        return std::nullopt;
    }
    // No command takes a bare argument, so a forgotten option name, as in "skriptablage-check
    // DIR", is reported instead of checking some other directory. Only the first such argument is
    // named.
    if (!parser.positionalArguments().isEmpty()) {
        error =
            QStringLiteral("Unerwartetes Argument: ") + parser.positionalArguments().constFirst();
        return std::nullopt;
    }
    Options o = Read(parser, set);
    // Has to run before the conflict checks, which take an empty text for an option not given. The
    // assignment also clears whatever the caller had in `error`.
    error = MissingValue(parser, set, o);
    if (error.isEmpty()) {
        // Has to run before Conflict, because VersionWork and NeedsLogin test `unquarantine` for
        // 0. Called later, --unquarantine 3 without --user would pass.
        error = ReadNumber(parser, set, o);
    }
    if (error.isEmpty()) {
        error = Conflict(parser, set, o);
    }
    // On success `error` is left empty. --help and --version are not exempt from the checks:
    // --help --rescan 0 is refused like any other bad call.
    if (!error.isEmpty()) {
        return std::nullopt;
    }
    return o;
}
