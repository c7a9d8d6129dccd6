#include "cli/Options.h"

#include <QCommandLineParser>

QString UsageText()
{
    return QStringLiteral(
        "Aufruf:\n"
        "  skriptablage-check [--install DIR] [--json] [--output FILE] [--strict]\n"
        "  skriptablage-check [--install DIR] --watch [--json] [--rescan HOURS]\n"
        "  skriptablage-check [--install DIR] --record DIR --user ID [--password-stdin]\n"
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
        "Passwort von ID (mit --password-stdin: erste Zeile der Standardeingabe).\n"
        "\n"
        "  --install DIR   MORVELANE Installationsverzeichnis (sonst die Einstellung \"Path\")\n"
        "  -h, --help      diese Hilfe\n"
        "  --version       Name und Version\n"
        "\n"
        "Exit-Status: 0 keine Datei mit Fehler (mit --record: erfasst; mit --watch: beendet\n"
        "auf ein Signal), 1 mindestens eine Datei mit Fehler, 2 Aufruf, Einrichtung oder\n"
        "Datenbank fehlerhaft, 3 Benutzer ID oder Passwort falsch.\n");
}

std::optional<Options> ParseOptions(const QStringList &arguments, QString &error)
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
    const QCommandLineOption watch(QStringLiteral("watch"),
                                   QStringLiteral("Änderungen melden, bis ein Signal kommt."));
    const QCommandLineOption rescan(QStringLiteral("rescan"),
                                    QStringLiteral("Vollständige Prüfung alle HOURS Stunden."),
                                    QStringLiteral("HOURS"));
    parser.addOptions(
        {help, version, install, json, strict, output, record, user, passwordStdin, watch, rescan});

    const auto usageError = [&error](const QString &message) {
        error = message;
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
    o.watch = parser.isSet(watch);
    if (parser.isSet(install) && o.install.isEmpty()) {
        return usageError(QStringLiteral("--install braucht ein Verzeichnis."));
    }
    if (parser.isSet(output) && o.output.isEmpty()) {
        return usageError(QStringLiteral("--output braucht eine Datei."));
    }
    if (parser.isSet(record) && o.record.isEmpty()) {
        return usageError(QStringLiteral("--record braucht ein Verzeichnis."));
    }
    if (parser.isSet(rescan)) {
        bool number = false;
        o.rescanHours = parser.value(rescan).toDouble(&number);
        if (!number || !(o.rescanHours > 0) || o.rescanHours > 24 * 365) {
            return usageError(QStringLiteral("--rescan braucht eine Zahl von Stunden größer 0."));
        }
        if (!o.watch) {
            return usageError(QStringLiteral("--rescan gilt nur mit --watch."));
        }
    }
    if (o.Recording()) {
        if (o.user.isEmpty()) {
            return usageError(QStringLiteral("--record braucht --user ID."));
        }
        if (o.json || o.strict || !o.output.isEmpty() || o.watch) {
            return usageError(
                QStringLiteral("--json, --strict, --output und --watch gelten nur ohne --record."));
        }
    } else if (parser.isSet(user) || o.passwordStdin) {
        return usageError(QStringLiteral("--user und --password-stdin gelten nur mit --record."));
    }
    if (o.watch && !o.output.isEmpty()) {
        return usageError(QStringLiteral("--output gilt nicht mit --watch."));
    }
    return o;
}
