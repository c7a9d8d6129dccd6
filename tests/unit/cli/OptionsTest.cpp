// The command's options, understood in-process: what is accepted, and why the rest is not.
#include "cli/Options.h"

#include "cli/WatchReporter.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// Each row is one command line, parsed on its own, with the exact message expected for it. Where a
// row breaks more than one rule, it also fixes which rule is reported: --diff with --restore and
// --user is told that the commands exclude each other, not that --user has no use with --diff.
// Reordering the checks in ParseOptions can therefore fail a row although the same command lines
// are still refused.
TEST(OptionsTest, CombinationsAreAcceptedOrNamed)
{
    // Some rows mark a limit. --rescan takes fractions such as 0.5, but 0 itself is refused with
    // the same message as text that is no number. "--password-file=" names the option with an
    // empty value, which counts as a missing file and not as an option left out. --record d alone
    // lacks the user, and --user u alone lacks a command that needs one, so neither half of that
    // pair stands by itself.
    const struct
    {
        // Without the program's name, which the loop below puts in front.
        QStringList args;
        // UTF-8 bytes, since some messages hold umlauts; the loop converts them with fromUtf8.
        const char *error; // null: accepted
    } cases[] = {
        {{}, nullptr},
        {{QStringLiteral("--json"), QStringLiteral("--strict")}, nullptr},
        {{QStringLiteral("--watch"), QStringLiteral("--json")}, nullptr},
        {{QStringLiteral("--watch"), QStringLiteral("--rescan"), QStringLiteral("0.5")}, nullptr},
        {{QStringLiteral("--record"), QStringLiteral("d"), QStringLiteral("--user"),
          QStringLiteral("u")},
         nullptr},
        {{QStringLiteral("--rescan"), QStringLiteral("2")}, "--rescan gilt nur mit --watch."},
        {{QStringLiteral("--watch"), QStringLiteral("--rescan"), QStringLiteral("0")},
         "--rescan braucht eine Zahl von Stunden größer 0."},
        {{QStringLiteral("--watch"), QStringLiteral("--rescan"), QStringLiteral("x")},
         "--rescan braucht eine Zahl von Stunden größer 0."},
        {{QStringLiteral("--watch"), QStringLiteral("--output"), QStringLiteral("f")},
         "--output gilt nicht mit --watch."},
        {{QStringLiteral("--record"), QStringLiteral("d"), QStringLiteral("--user"),
          QStringLiteral("u"), QStringLiteral("--watch")},
         "--json, --strict, --output und --watch gelten nur ohne --record."},
        {{QStringLiteral("--record"), QStringLiteral("d")}, "--record braucht --user ID."},
        {{QStringLiteral("--restore"), QStringLiteral("f")},
         "--restore, --quarantine und --unquarantine brauchen --user ID."},
        {{QStringLiteral("--unquarantine"), QStringLiteral("x"), QStringLiteral("--user"),
          QStringLiteral("u")},
         "--unquarantine braucht die Nummer einer Datei der Quarantäne."},
        {{QStringLiteral("--quarantined")}, nullptr},
        {{QStringLiteral("--diff"), QStringLiteral("f"), QStringLiteral("--restore"),
          QStringLiteral("f"), QStringLiteral("--user"), QStringLiteral("u")},
         "--diff, --versions, --adopt-versions, --restore, --quarantine, --quarantined, "
         "--unquarantine, --record und --watch schließen einander aus."},
        {{QStringLiteral("--versions"), QStringLiteral("f"), QStringLiteral("--json")},
         "--json, --strict, --output und --metrics gelten nicht mit --diff, --versions, "
         "--adopt-versions, --restore, --quarantine, --quarantined oder --unquarantine."},
        {{QStringLiteral("--user"), QStringLiteral("u")},
         "--user, --password-stdin und --password-file gelten nur mit --record, "
         "--sign-existing, --restore, --quarantine oder --unquarantine."},
        {{QStringLiteral("--password-file"), QStringLiteral("p")},
         "--user, --password-stdin und --password-file gelten nur mit --record, "
         "--sign-existing, --restore, --quarantine oder --unquarantine."},
        {{QStringLiteral("--record"), QStringLiteral("d"), QStringLiteral("--user"),
          QStringLiteral("u"), QStringLiteral("--password-file"), QStringLiteral("p")},
         nullptr},
        {{QStringLiteral("--record"), QStringLiteral("d"), QStringLiteral("--user"),
          QStringLiteral("u"), QStringLiteral("--password-file"), QStringLiteral("p"),
          QStringLiteral("--password-stdin")},
         "--password-stdin und --password-file schließen einander aus."},
        {{
             QStringLiteral("--record"),
             QStringLiteral("d"),
             QStringLiteral("--user"),
             QStringLiteral("u"),
             QStringLiteral("--password-file="),
         },
         "--password-file braucht eine Datei."},
        {{QStringLiteral("--metrics"), QStringLiteral("m.prom")}, nullptr},
        {{QStringLiteral("--watch"), QStringLiteral("--metrics"), QStringLiteral("m.prom")},
         "--metrics gilt nur für die Prüfung, nicht mit --watch oder --record."},
        {{QStringLiteral("--keygen"), QStringLiteral("k.pem")}, nullptr},
        {{QStringLiteral("--keygen"), QStringLiteral("k.pem"), QStringLiteral("--install"),
          QStringLiteral("i")},
         "--keygen braucht keine Installation."},
        {{QStringLiteral("--create-signature-table"), QStringLiteral("--json")},
         "--json, --strict, --output und --metrics gelten nicht mit --keygen oder "
         "--create-signature-table."},
        {{QStringLiteral("--sign-existing"), QStringLiteral("d"), QStringLiteral("--user"),
          QStringLiteral("u"), QStringLiteral("--signing-key"), QStringLiteral("k.pem")},
         nullptr},
        {{QStringLiteral("--sign-existing"), QStringLiteral("d")},
         "--sign-existing braucht --user ID."},
        {{QStringLiteral("--sign-existing"), QStringLiteral("d"), QStringLiteral("--user"),
          QStringLiteral("u"), QStringLiteral("--record"), QStringLiteral("d")},
         "--keygen, --create-signature-table, --sign-existing, --record, --watch und die "
         "Befehle des Fassungsspeichers schließen einander aus."},
        {{QStringLiteral("--signing-key"), QStringLiteral("k.pem")},
         "--signing-key gilt nur mit --record oder --sign-existing."},
        {{QStringLiteral("--bogus")}, "Unbekannte Option: bogus"},
        {{QStringLiteral("extra")}, "Unerwartetes Argument: extra"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        QString error;
        const std::optional<Options> options =
            ParseOptions(QStringList{QStringLiteral("skriptablage-check")} + c.args, error);
        // A value and a message exclude each other: an accepted line gives options and leaves the
        // error empty, a refused one gives no options and a message.
        EXPECT_EQ(options.has_value(), c.error == nullptr);
        EXPECT_EQ(error, c.error == nullptr ? QString() : QString::fromUtf8(c.error));
    }
    QString error;
    // The "x" stands in the place of the program's name, so it is not reported as an unexpected
    // argument the way "extra" is above.
    const std::optional<Options> watch =
        ParseOptions({QStringLiteral("x"), QStringLiteral("--watch"), QStringLiteral("--rescan"),
                      QStringLiteral("0.25")},
                     error);
    // Has to stop the test here, as the lines below read through the optional.
    ASSERT_TRUE(watch.has_value());
    EXPECT_TRUE(watch->watch);
    // The value stays in hours as typed, 0.25 for a quarter of an hour; whoever sets a timer from
    // it has to convert.
    EXPECT_DOUBLE_EQ(watch->rescanHours, 0.25);
}

// A record is one JSON object on one line, its name as it is, fields only when known.
TEST(OptionsTest, AWatchRecordIsOneJsonLine)
{
    // The members are filled by position, so a new one in the middle of WatchRecord shifts the
    // values after it. Both the name and the diff hold real line breaks, and the two members
    // before the diff are empty, as for a change about which nothing more is known.
    const WatchRecord record{QStringLiteral("2026-12-16T05:00:00.000Z"),
                             QStringLiteral("MORVELANE\\morvelane_php\\a\nb.php"),
                             QStringLiteral("modifiziert"),
                             QStringLiteral("Ok"),
                             QStringLiteral("Prüfsumme weicht vom signierten Datensatz ab"),
                             {},
                             {},
                             "@@ -1 +1 @@\n-<?php\n+<?php evil();\n",
                             false};
    const QString line = WatchRecordJson(record);
    // Tests the text before it is parsed: inside a JSON string a line break has to be written as
    // an escape, so a reader can split the stream at line ends.
    EXPECT_FALSE(line.contains(u'\n'));
    // Text that is no valid JSON gives an empty object here. The checks for missing fields would
    // then pass, but those that compare values fail.
    const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
    // Parsing undoes the escapes, so the backslashes and the line break of the name have to come
    // back unchanged.
    EXPECT_EQ(object.value(QStringLiteral("name")).toString(), record.name);
    EXPECT_EQ(object.value(QStringLiteral("previous")).toString(), QStringLiteral("Ok"));
    EXPECT_EQ(object.value(QStringLiteral("reason")).toString(), record.reason);
    // Asks for the key itself, because value() with toString() gives an empty text both for a
    // missing field and for an empty one.
    EXPECT_FALSE(object.contains(QStringLiteral("process")));
    // The diff is compared as bytes, so its line breaks and its signs at the start of lines must
    // survive the way through JSON.
    EXPECT_EQ(object.value(QStringLiteral("diff")).toString().toUtf8(), record.diff);
    // A flag that is false is left out, not written as false; readers have to take a missing
    // diffCut as a whole diff.
    EXPECT_FALSE(object.contains(QStringLiteral("diffCut")));
}

} // namespace
