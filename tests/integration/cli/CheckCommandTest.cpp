/*
 * Runs the check command as a child process against a script tree and a database, and judges it by
 * its exit code, its two output streams and the rows it leaves in the checksum and log tables. The
 * parameterised tests run once per database dialect; the two option tests at the end need neither
 * dialect nor settings. A test usually creates files, stores or records their rows, builds an
 * Invocation with Call or RecordCall, adjusts it and passes it to RunCommand. Exit code 0 means
 * nothing in error, 1 findings, 2 a failure and 3 a refused login. Rounds of a loop share one tree
 * and one database, so several loops begin by resetting what the round before changed.
 */
#include "CommandTest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// The tree of the check: one file per status, plus files that are never listed.
TEST_P(CheckCommandTest, ListsEveryFileInErrorSortedWithoutRegardToCase)
{
    // ok.php is stored and left alone, so its row matches its bytes and it must be missing from
    // the list.
    StoreRow(CreateScript(QStringLiteral("ok.php"), "<?php echo 1;"));
    // The row has to be stored between the two writes: it then holds the checksum of "echo 2"
    // while the disk holds "echo 3", which is what makes the file "modifiziert".
    const QString modified = CreateScript(QStringLiteral("sub/Modified.php"), "<?php echo 2;");
    StoreRow(modified);
    CreateScript(QStringLiteral("sub/Modified.php"), "<?php echo 3;");
    // alpha.js and Zeta.css get no row at all, so both are expected as "Prüfsumme fehlt".
    CreateScript(QStringLiteral("alpha.js"), "var a;");
    CreateScript(QStringLiteral("Zeta.css"), "p {}");
    // The file must exist while its row is stored and is removed only afterwards; a row without a
    // file is the "Datei fehlt" case.
    const QString gone = CreateScript(QStringLiteral("gone.php"), "<?php");
    StoreRow(gone);
    ASSERT_TRUE(QFile::remove(gone));
    // Neither of these two has a row, yet neither may be listed: readme.txt drops out by its
    // extension, tmp/skipped.php only by its folder, since .php is guarded elsewhere.
    CreateScript(QStringLiteral("readme.txt"), "unguarded");
    CreateScript(QStringLiteral("tmp/skipped.php"), "excluded folder");

    // The order is part of the expectation. Compared byte by byte, "Zeta.css" would come before
    // "alpha.js" because 'Z' is less than 'a'; without regard to case it comes last, after "sub".
    const QList<QPair<QString, QString>> expected = {
        {QString::fromUtf16(u"Prüfsumme fehlt"), QStringLiteral("morvelane_php\\alpha.js")},
        {QStringLiteral("Datei fehlt"), QStringLiteral("morvelane_php\\gone.php")},
        {QStringLiteral("modifiziert"), QStringLiteral("morvelane_php\\sub\\Modified.php")},
        {QString::fromUtf16(u"Prüfsumme fehlt"), QStringLiteral("morvelane_php\\Zeta.css")},
    };

    const Result text = RunCommand(Call());
    EXPECT_EQ(text.status, QProcess::NormalExit);
    EXPECT_EQ(text.exitCode, 1) << text;
    // The text form is one line per file: status, tab, name, line feed. Comparing the whole output
    // with the joined lines also rules out a heading, a summary or an extra file.
    QString lines;
    for (const auto &[status, name] : expected) {
        lines += status + u'\t' + name + u'\n';
    }
    EXPECT_EQ(text.out, lines);
    EXPECT_EQ(text.err, QString()) << "no progress without a terminal";

    const Result json = RunCommand(Call({QStringLiteral("--json")}));
    EXPECT_EQ(json.exitCode, 1) << json;
    // Parsing strictly and stopping on an error keeps the field checks below from running on an
    // empty document.
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json.out.toUtf8(), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << json;
    ASSERT_TRUE(document.isObject());
    // QJsonObject returns its keys sorted, so the expected list is alphabetical. The comparison is
    // exact: a run without warnings or failure must not carry a "warnings" or "failure" key.
    EXPECT_EQ(document.object().keys(),
              (QStringList{QStringLiteral("durationSeconds"), QStringLiteral("errors"),
                           QStringLiteral("exitCode"), QStringLiteral("files"),
                           QStringLiteral("installation"), QStringLiteral("startedAt"),
                           QStringLiteral("version")}));
    // The four are ok.php, Modified.php, alpha.js and Zeta.css. gone.php is listed as an error but
    // cannot be read, so four files read and four errors agree here only by chance.
    EXPECT_EQ(document.object().value(QStringLiteral("files")), 4) << "the guarded files read";
    // canonicalPath resolves links, so the comparison holds even when the temporary folder itself
    // is reached through one.
    EXPECT_EQ(document.object().value(QStringLiteral("installation")).toString(),
              QDir(env->install).canonicalPath());
    EXPECT_EQ(document.object().value(QStringLiteral("version")), 1);
    EXPECT_EQ(document.object().value(QStringLiteral("exitCode")), 1);
    const QJsonArray errors = document.object().value(QStringLiteral("errors")).toArray();
    // The loop uses the same index for the expected list, so a different size has to stop the test
    // here.
    ASSERT_EQ(errors.size(), expected.size()) << json;
    for (qsizetype i = 0; i < errors.size(); ++i) {
        const QJsonObject entry = errors.at(i).toObject();
        // A changed file says why; the other statuses say it themselves.
        const bool changed = expected[i].first == u"modifiziert";
        // Three keys are name, status and reason, two are name and status. The size tells an
        // absent reason from an empty one, which the string comparison after it cannot, because a
        // missing value also converts to an empty string.
        EXPECT_EQ(entry.size(), changed ? 3 : 2);
        EXPECT_EQ(entry.value(QStringLiteral("reason")).toString(),
                  changed
                      ? QString::fromUtf16(u"Inhalt weicht von der aufgezeichneten Prüfsumme ab")
                      : QString());
        EXPECT_EQ(entry.value(QStringLiteral("status")).toString(), expected[i].first);
        EXPECT_EQ(entry.value(QStringLiteral("name")).toString(), expected[i].second);
    }
}

// Every guarded file has a matching row, so the text run must print nothing at all, while the JSON
// run still prints a full report with an empty error list.
TEST_P(CheckCommandTest, CleanTreeGivesNoOutputAndExitZero)
{
    // The name doubles as the content; the bytes do not matter as long as the stored row was made
    // from them.
    for (const char *name : {"a.php", "b/c.js", "b/d.html"}) {
        StoreRow(CreateScript(QString::fromLatin1(name), name));
    }
    CreateScript(QStringLiteral("notes.txt"), "unguarded");
    for (const QStringList &extra : {QStringList{}, QStringList{QStringLiteral("--json")}}) {
        // A check logs nobody in: it needs no password salt, and reads none.
        Invocation call = Call(extra);
        call.environment.remove(QStringLiteral("MORVELANE_PASSWORD_SALT"));
        const Result r = RunCommand(call);
        EXPECT_EQ(r.status, QProcess::NormalExit);
        EXPECT_EQ(r.exitCode, 0) << r;
        if (extra.isEmpty()) {
            EXPECT_EQ(r.out, QString());
        } else {
            // Text that does not parse would give an empty object here. An absent value does not
            // equal a number, so the checks on "exitCode" and "files" also prove that a report was
            // read.
            const QJsonObject object = QJsonDocument::fromJson(r.out.toUtf8()).object();
            EXPECT_EQ(object.value(QStringLiteral("exitCode")), 0) << r;
            EXPECT_EQ(object.value(QStringLiteral("errors")).toArray().size(), 0) << r;
            // Three guarded files were read; notes.txt is not counted.
            EXPECT_EQ(object.value(QStringLiteral("files")), 3) << r;
        }
        EXPECT_EQ(r.err, QString());
    }
}

// The recording run checks the password like the login dialog; a refused login leaves
// both tables untouched.
TEST_P(CheckCommandTest, RecordsTheTreeOnlyWithTheRightPassword)
{
    // "Upper.JS" shows that the extension is matched without regard to case, and page.html that
    // folders are followed to more than one level.
    const QStringList guarded = {
        CreateScript(QStringLiteral("ok.php"), "<?php"),
        CreateScript(QStringLiteral("Upper.JS"), "var u;"),
        CreateScript(QStringLiteral("sub/deeper/page.html"), "<p>"),
    };
    CreateScript(QStringLiteral("readme.txt"), "unguarded");
    CreateScript(QStringLiteral("log/trace.php"), "excluded folder");
    // This path is only a name: the file is never created, but each round stores a row for it.
    const QString gone = Root() + QStringLiteral("/gone.php");

    struct Case
    {
        const char *name;
        const char *user;
        // These are the exact bytes of standard input, line end included, because the line end is
        // what several cases are about.
        QByteArray input;
        int exitCode;
    };
    const QByteArray password = kPassword.toUtf8();
    // The password is the first line without its LF or CR LF. A CR with no LF after it belongs to
    // the password, and so does a blank, so both are refused with 3. Empty input is 2 instead: no
    // password was given, so there was no login to refuse.
    const Case cases[] = {
        {"right password", "admin", password + '\n', 0},
        {"CR LF and a second line", "admin", password + "\r\nnext\n", 0},
        {"no line end", "admin", password, 0},
        {"wrong letter case", "admin", kPassword.toLower().toUtf8() + '\n', 3},
        {"trailing blank kept", "admin", password + " \n", 3},
        {"lone CR kept", "admin", password + '\r', 3},
        {"unknown user", "nobody", password + '\n', 3},
        {"empty stdin", "admin", {}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The round before may have left recorded rows and log rows, and the counts below assume
        // that neither table holds any.
        ResetTables();
        // A stale row is overwritten; the row of a file that is gone stays as it was.
        StoreRow(guarded[0], QString(32, u'0'));
        // The second row that exists before the run. It belongs to no file, so a recording run has
        // to leave it alone.
        StoreRow(gone, QString(32, u'a'));
        Invocation call = RecordCall(Root(), QString::fromLatin1(c.user));
        call.input = c.input;
        const Result r = RunCommand(call);
        EXPECT_EQ(r.status, QProcess::NormalExit);
        // The expectations below are chosen by the expected code, so a round that ended otherwise
        // stops the test instead of producing misleading follow-up failures.
        ASSERT_EQ(r.exitCode, c.exitCode) << r;
        EXPECT_FALSE(r.out.contains(kPassword) || r.err.contains(kPassword));
        // The stale row of ok.php and the row of gone.php.
        const long long storedBefore = 2;
        if (c.exitCode == 0) {
            EXPECT_EQ(r.out, QStringLiteral("3 Prüfsummen erstellt, 0 Dateien als fehlend markiert "
                                            "(Benutzer admin)\n"));
            EXPECT_EQ(r.err, QString());
            // Three files are recorded but only two rows are new, because ok.php's stale row is
            // overwritten: 2 + 2 = 4.
            EXPECT_EQ(Rows(), storedBefore + 2);
            for (const QString &file : guarded) {
                EXPECT_TRUE(HasRecordedRow(file)) << file.toStdString();
            }
            // The summary reports 0 files marked as missing although gone.php has a row and no
            // file; this query confirms that the row is still there with CHKSTA 1.
            EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM KDSYSTEM.KDS000CHK WHERE CHKSTA "
                                           "= 1 AND CHKPRG = ?"),
                            engine->FileKey(gone)),
                      1);
            // One log row per recorded file. The rows put in by StoreRow add none, as the refused
            // rounds show with a count of 0.
            EXPECT_EQ(LogRows(), 3);
            EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM KDSYSTEM.KDS000LOG WHERE LOGACT "
                                           "= '4' AND LOGIDE = 'admin'")),
                      3);
            // Left in place, this row would make the check below report gone.php as "Datei fehlt"
            // and exit with 1.
            ASSERT_EQ(
                env->db.Exec(QStringLiteral("DELETE FROM KDSYSTEM.KDS000CHK WHERE CHKPRG = ?"),
                             engine->FileKey(gone), true),
                0);
            // A plain check closes the circle: what the recording stored must be what the check
            // computes for the same files.
            const Result check = RunCommand(Call());
            EXPECT_EQ(check.exitCode, 0) << check;
        } else {
            EXPECT_EQ(r.out, QString());
            // A wrong password and an unknown user get the same text, so the output does not tell
            // which of the two was wrong. The empty input exits with 2, and its text is not
            // compared here.
            if (c.exitCode == 3) {
                EXPECT_EQ(r.err,
                          QStringLiteral("skriptablage-check: Benutzer ID oder Passwort falsch\n"));
            }
            EXPECT_EQ(Rows(), storedBefore);
            // ok.php does have a row here, the stale one of 32 zeros; it does not count as
            // recorded because its checksum is not that of the file.
            EXPECT_EQ(HasRecordedRow(guarded[0]), false);
            EXPECT_EQ(LogRows(), 0);
        }
    }
}

// DIR is any spelling of a folder inside the script tree; the keys are those of the
// files themselves.
TEST_P(CheckCommandTest, RecordsOnlyBelowADirectoryInsideTheScriptTree)
{
    // Three files at three depths let the set of recorded rows show which folder the command took
    // DIR to mean.
    const QString top = CreateScript(QStringLiteral("top.php"), "<?php");
    const QString inSub = CreateScript(QStringLiteral("sub/a.php"), "<?php a");
    const QString deeper = CreateScript(QStringLiteral("sub/deeper/b.tpl"), "{b}");
    // The parent of the script root. It contains the tree but is not inside it, so it must be
    // refused.
    const QString web = env->install + QStringLiteral("/htdocs/MORVELANE");
    // This folder's path begins with the same characters as the script root. A comparison of plain
    // text prefixes would accept it; the boundary has to fall at a folder separator.
    env->dir.createDir(QStringLiteral("htdocs/MORVELANE/morvelane_php_old"));
    env->dir.createDir(QStringLiteral("elsewhere"));
    const QString link = env->dir.filePath(QStringLiteral("link-to-sub"));
    // The link lies outside the tree but leads into it. It is accepted, and the rows must carry
    // the keys of the files under the script root, not of the path through the link.
    ASSERT_TRUE(QFile::link(Root() + QStringLiteral("/sub"), link));

    struct Case
    {
        const char *name;
        QString dir;
        // Only the relative case sets this; its DIR has a meaning only together with the
        // installation folder as working directory.
        QString workingDirectory;
        int exitCode;
        QStringList recorded;
    };
    // DIR is judged after it is resolved. "sub/../sub/deeper" ends in sub/deeper, so only b.tpl is
    // recorded, while "sub/../.." climbs to the web folder and is refused. A missing folder and a
    // plain file are refused with 2 as well.
    const Case cases[] = {
        {"script root", Root(), {}, 0, {top, inSub, deeper}},
        {"subfolder with a trailing slash",
         Root() + QStringLiteral("/sub/"),
         {},
         0,
         {inSub, deeper}},
        {"relative path", kScripts + QStringLiteral("sub"), env->install, 0, {inSub, deeper}},
        {"dot-dot inside", Root() + QStringLiteral("/sub/../sub/deeper"), {}, 0, {deeper}},
        {"link from outside", link, {}, 0, {inSub, deeper}},
        {"web folder", web, {}, 2, {}},
        {"sibling sharing the prefix", web + QStringLiteral("/morvelane_php_old"), {}, 2, {}},
        {"outside the installation", env->dir.filePath(QStringLiteral("elsewhere")), {}, 2, {}},
        {"dot-dot leaving the tree", Root() + QStringLiteral("/sub/../.."), {}, 2, {}},
        {"missing folder", Root() + QStringLiteral("/nosuch"), {}, 2, {}},
        {"a file", top, {}, 2, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the row count below would include files recorded in earlier rounds.
        ResetTables();
        Invocation call = RecordCall(c.dir);
        call.workingDirectory = c.workingDirectory;
        const Result r = RunCommand(call);
        EXPECT_EQ(r.status, QProcess::NormalExit);
        EXPECT_EQ(r.exitCode, c.exitCode) << r;
        // The count together with the loop below makes the check exact: each expected file has its
        // row and no other file has one.
        EXPECT_EQ(Rows(), c.recorded.size());
        for (const QString &file : c.recorded) {
            EXPECT_TRUE(HasRecordedRow(file)) << file.toStdString();
        }
        if (c.exitCode != 0) {
            EXPECT_EQ(r.out, QString());
            EXPECT_FALSE(r.err.isEmpty());
        }
    }
}

// Without --install: the product's "Path", and when that is no installation the
// user's; --install alone when given.
TEST_P(CheckCommandTest, FindsTheInstallationLikeTheProgram)
{
    // A second installation whose tree has a file in error: exit 1 tells it was used.
    QFile::copy(env->install + QStringLiteral("/htdocs/MORVELANE/files/MORVELANE.INI"),
                env->dir.createDir(QStringLiteral("other/htdocs/MORVELANE/files")) +
                    QStringLiteral("/MORVELANE.INI"));
    // stray.php has no row, so a check of this installation ends with 1. The first installation
    // has no script file in this test and ends with 0, which lets the exit code name the
    // installation that was used.
    env->dir.createFile(QStringLiteral("other/") + kScripts + QStringLiteral("stray.php"), "<?php");
    const QString other = env->dir.filePath(QStringLiteral("other"));
    // An existing but empty folder: it is refused for not being an installation, not for being
    // missing.
    const QString nowhere = env->dir.createDir(QStringLiteral("nowhere"));
    const QString install = env->install;

    struct Case
    {
        const char *name;
        // Goes to the command line as --install when not empty. The other two paths go into the
        // child's settings through ChildEnvironment.
        QString option;
        QString product;
        QString user;
        int exitCode;
    };
    // In the first case the product path is the clean installation and the user path the one in
    // error: 0 shows that the product path was used, 1 would show the user path. In "--install
    // wins" it is the other way round. The htdocs folder of a real installation is one level too
    // deep and does not count as one.
    const Case cases[] = {
        {"product path wins", {}, install, other, 0},
        {"user path when the product's is no installation", {}, nowhere, install, 0},
        {"user path when there is no product path", {}, {}, install, 0},
        {"--install wins", other, install, install, 1},
        {"--install without fallback", nowhere, install, install, 2},
        {"neither is an installation", {}, other + QStringLiteral("/htdocs"), nowhere, 2},
        {"none set", {}, {}, {}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from an empty Invocation because Call would already pass an --install option, and
        // the search through the settings would not happen.
        Invocation call;
        if (!c.option.isEmpty()) {
            call.args = QStringList{QStringLiteral("--install"), c.option};
        }
        call.environment = ChildEnvironment(c.product, c.user);
        const Result r = RunCommand(call);
        EXPECT_EQ(r.status, QProcess::NormalExit);
        EXPECT_EQ(r.exitCode, c.exitCode) << r;
        if (c.exitCode == 2) {
            EXPECT_EQ(r.out, QString());
            // The message names the directory tried last.
            const QString named = c.option.isEmpty() ? c.user : c.option;
            // With no path configured at all there is no directory to name, so the message must
            // name the setting "Path" instead.
            EXPECT_TRUE(r.err.contains(named.isEmpty() ? QStringLiteral("Path") : named)) << r;
        }
    }
}

// Every failure to start is a plain message and exit 2, never a crash, and leaves the
// tables as they were.
TEST_P(CheckCommandTest, SetupFailuresExitWithTwo)
{
    // This file has no row. A run that got as far as checking would list it and exit with 1, so a
    // 2 shows that the run stopped before that.
    const QString script = CreateScript(QStringLiteral("a.php"), "<?php");
    const QString system = QString::fromLatin1(GetParam().system);
    const QString dbUser = qEnvironmentVariable("SKRIPTABLAGE_TEST_MARIADB_USER");
    const QString dbPassword = qEnvironmentVariable("SKRIPTABLAGE_TEST_MARIADB_PASSWORD");
    const QString ini = env->install + QStringLiteral("/htdocs/MORVELANE/files/MORVELANE.INI");
    // An unknown data source, a server that is down and an unknown database system all have to end
    // in this one message.
    const QString connectionFailure =
        QStringLiteral("Datenbankverbindung kann nicht hergestellt werden");
    using Prepare = std::function<void(Invocation &)>;
    // Added to a call by the cases that need a recording run; the password source is left out so
    // that each case can choose its own.
    const QStringList record = {QStringLiteral("--record"), Root(), QStringLiteral("--user"),
                                QStringLiteral("admin")};

    struct Case
    {
        const char *name;
        // Changes either the invocation or the INI file on disk, right before the run. It needs
        // the INI file restored and the call already built, because some cases edit the call's
        // arguments and environment.
        Prepare prepare;
        // A part of the text expected on standard error, enough to show that the run failed for
        // the reason of this case and not for another.
        QString message;
    };
    // The first case replaces args[1], the value that Call passes after --install. The cases run
    // from the installation over its INI file and settings to the database and the command line,
    // and each breaks a single thing in an otherwise working call.
    const Case cases[] = {
        {"missing installation directory",
         [&](Invocation &call) { call.args[1] = env->install + QStringLiteral("/nosuch"); },
         QStringLiteral("nosuch")},
        {"missing INI file", [&](Invocation &) { QFile::remove(ini); },
         QStringLiteral("MORVELANE.INI")},
        {"no INI key",
         [](Invocation &call) { call.environment.remove(QStringLiteral("MORVELANE_INI_KEY")); },
         QStringLiteral("IniValueKey")},
        {"malformed INI key",
         [](Invocation &call) {
             call.environment.insert(QStringLiteral("MORVELANE_INI_KEY"), QStringLiteral("short"));
         },
         QStringLiteral("IniValueKey")},
        {"unsupported code page",
         [&](Invocation &call) {
             // The third argument of ChildEnvironment sets the code page of the child's settings.
             call.environment = ChildEnvironment({}, {}, QStringLiteral("850"));
         },
         QStringLiteral("CodePage")},
        {"unknown data source",
         [&](Invocation &) {
             // The INI file stays readable and well formed; only the data source it names does not
             // exist, so the failure comes from connecting and not from reading the file.
             env->WriteIni(system, QStringLiteral("nosuchdsn"), dbUser, dbPassword);
         },
         connectionFailure},
        {"server down",
         [&](Invocation &) {
             env->WriteIni(system, QStringLiteral("kdmaria_down"), dbUser, dbPassword);
         },
         connectionFailure},
        {"unknown database system",
         [&](Invocation &) {
             env->WriteIni(QStringLiteral("NOSUCH"), QString::fromLatin1(GetParam().dsn), dbUser,
                           dbPassword);
         },
         connectionFailure},
        {"unknown option", [](Invocation &call) { call.args << QStringLiteral("--bogus"); },
         QStringLiteral("bogus")},
        {"argument without option", [](Invocation &call) { call.args << QStringLiteral("extra"); },
         QStringLiteral("extra")},
        {"record without user",
         [&](Invocation &call) { call.args << QStringLiteral("--record") << Root(); },
         QStringLiteral("--user")},
        {"no password salt",
         [&](Invocation &call) {
             // The call is complete apart from the salt, password included, so the missing salt is
             // the only reason left to fail. A plain check runs without it, which is why this case
             // needs --record.
             call.args << record << QStringLiteral("--password-stdin");
             call.input = kPassword.toUtf8() + '\n';
             call.environment.remove(QStringLiteral("MORVELANE_PASSWORD_SALT"));
         },
         QStringLiteral("PasswordSalt")},
        {"no terminal for the password", [&](Invocation &call) { call.args << record; },
         QStringLiteral("Terminal")},
        {"a password line over 4 KiB",
         [&](Invocation &call) {
             // One byte over the limit: 4 KiB are 4096 bytes, and the line has 4097 before its
             // line feed.
             call.args << record << QStringLiteral("--password-stdin");
             call.input = QByteArray(4097, 'x') + '\n';
         },
         QStringLiteral("länger als 4 KiB")},
        {"standard input without end",
         [&](Invocation &call) {
             // /dev/zero delivers neither a line feed nor an end. The command has to stop at the
             // limit by itself; reading to the end of the line would never finish.
             call.args << record << QStringLiteral("--password-stdin");
             call.inputFile = QStringLiteral("/dev/zero");
         },
         QStringLiteral("länger als 4 KiB")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // One case deletes the INI file and three overwrite it. Each round needs it whole before
        // its own change, or it would fail for the reason of the round before.
        RestoreIni();
        Invocation call = Call();
        c.prepare(call);
        const Result r = RunCommand(call);
        EXPECT_EQ(r.status, QProcess::NormalExit);
        EXPECT_EQ(r.exitCode, 2) << r;
        EXPECT_EQ(r.out, QString());
        EXPECT_TRUE(r.err.contains(c.message)) << r;
        // Nothing is stored in this test, so both tables must still be empty, after the recording
        // cases too.
        EXPECT_EQ(Rows(), 0);
        EXPECT_EQ(LogRows(), 0);
    }
    RestoreIni();
    EXPECT_TRUE(QFileInfo::exists(script));
}

// When the table cannot be read the list would call every file unrecorded: no list.
TEST_P(CheckCommandTest, EveryNameStaysOnItsOwnLine)
{
    // A line feed would forge a record; an escape sequence could erase one on a terminal.
    CreateScript(QStringLiteral("a\nOk\tmorvelane_php\\b.php"), "<?php");
    // The escape sequences move the cursor up a line and clear it, and the carriage return goes
    // back to the line's start. In the text output they must appear spelled out, as \x1b and \r.
    CreateScript(QStringLiteral("\x1b[1A\x1b[2Kc\r.php"), "<?php");
    // Line breaks to other readers, a terminal's escape introducer, a reordering mark.
    CreateScript(QString::fromUtf16(u"d\u2028e\u0085f\u009Bg\u202Eh\u2066.php"), "<?php");
    const Result text = RunCommand(Call());
    ASSERT_EQ(text.exitCode, 1) << text;
    EXPECT_EQ(text.out,
              QString::fromUtf16(u"Prüfsumme fehlt\tmorvelane_php\\\\x1b[1A\\x1b[2Kc\\r.php\n"
                                 u"Prüfsumme fehlt\tmorvelane_php\\a\\nOk\\tmorvelane_php\\b.php\n"
                                 u"Prüfsumme fehlt\tmorvelane_php\\d\\u{2028}e\\u{0085}f\\u{009B}g"
                                 u"\\u{202E}h\\u{2066}.php\n"));
    // JSON carries the names as they are.
    const Result json = RunCommand(Call({QStringLiteral("--json")}));
    // The order is the same as in the text output, so entry 1 is the name with the line feed.
    const QJsonArray errors = QJsonDocument::fromJson(json.out.toUtf8())
                                  .object()
                                  .value(QStringLiteral("errors"))
                                  .toArray();
    ASSERT_EQ(errors.size(), 3);
    EXPECT_EQ(errors[1].toObject().value(QStringLiteral("name")).toString(),
              QStringLiteral("morvelane_php\\a\nOk\tmorvelane_php\\b.php"));
}

// A folder name that the rule excludes, here above the whole tree, leaves no guarded file. An
// empty list would look like a tree in order, so both a check and a recording have to fail and
// name that folder.
TEST_P(CheckCommandTest, AnInstallationThatGuardsNothingIsAFailure)
{
    // The same installation, moved below a folder named "Log".
    const QString below = env->dir.createDir(QStringLiteral("srv/Log/inst"));
    // The INI file moves along with htdocs, so the new place is still a complete installation and
    // the run fails only for its position.
    ASSERT_TRUE(
        QDir().rename(env->install + QStringLiteral("/htdocs"), below + QStringLiteral("/htdocs")));
    CreateScript(QStringLiteral("x.php"), "<?php"); // a tree of its own at the old place
    // The empty list is a plain check; the other is a complete recording call for the moved tree.
    for (const QStringList &args :
         {QStringList{}, QStringList{QStringLiteral("--record"),
                                     below + QStringLiteral("/htdocs/MORVELANE/morvelane_php"),
                                     QStringLiteral("--user"), QStringLiteral("admin"),
                                     QStringLiteral("--password-stdin")}}) {
        // Given absolute, and relative to the working directory.
        for (const bool relative : {false, true}) {
            Invocation call = Call(args, kPassword.toUtf8() + '\n');
            // args[1] is the value of --install. The relative form has meaning only from the
            // working directory set in the next line.
            call.args[1] = relative ? QStringLiteral("srv/Log/inst") : below;
            call.workingDirectory = relative ? env->dir.path() : QString();
            const Result r = RunCommand(call);
            EXPECT_EQ(r.exitCode, 2) << r;
            // The folder is named with its absolute path even when the installation was given
            // relative, so the excluded part of the path must be looked for after the path is made
            // absolute.
            EXPECT_TRUE(r.err.contains(env->dir.filePath(QStringLiteral("srv/Log")))) << r;
            EXPECT_TRUE(r.out.isEmpty()) << r;
        }
    }
    // The recording had a valid login, so an empty table shows that it was stopped by the excluded
    // folder and not by the password.
    EXPECT_EQ(Rows(), 0);
}

// Names are kept with a backslash as separator, so a file called "a\b.php" and the file b.php in
// folder a both read as morvelane_php\a\b.php. Recording the first would let its checksum stand in
// for the other's.
TEST_P(CheckCommandTest, ANameWithABackslashIsNeverRecorded)
{
    const QString twin = CreateScript(QStringLiteral("a/b.php"), "<?php real();");
    // On a system with "/" as separator the backslash is an ordinary character, so this is a
    // single file lying directly in the script root.
    const QString planted =
        env->dir.createNativeFile(kScripts.toUtf8() + "a\\b.php", "<?php planted();");
    const Result record = RunCommand(RecordCall(Root()));
    // The refused file makes the run a failure even though the other file was recorded: exit 2
    // does not mean that no row was written.
    EXPECT_EQ(record.exitCode, 2) << record;
    EXPECT_TRUE(record.err.contains(planted)) << record;
    EXPECT_TRUE(record.out.startsWith(QStringLiteral("1 Prüfsummen erstellt"))) << record;
    EXPECT_TRUE(HasRecordedRow(twin));
    // One row, and the line above shows that it holds the real file's checksum.
    EXPECT_EQ(Rows(), 1);

    const Result check = RunCommand(Call());
    EXPECT_EQ(check.exitCode, 1) << check;
    // One line, and it means the planted file: the real one matches its row. The row spelled the
    // same way must not vouch for the planted file.
    EXPECT_EQ(check.out, QString::fromUtf16(u"Prüfsumme fehlt\tmorvelane_php\\a\\b.php\n"));
}

// Two processes record the same tree against the same table. Each must finish as if it were alone,
// with the full count in its summary, even where its insert meets a row the other has just
// written.
TEST_P(CheckCommandTest, TwoRecordersAtOnceBothSucceed)
{
    QStringList files;
    for (int i = 0; i < 1500; ++i) {
        // Spreads the files over ten folders and gives each its own number as content, so no two
        // checksums have to be equal.
        files.append(
            CreateScript(QStringLiteral("d%1/f%2.php").arg(i % 10).arg(i), QByteArray::number(i)));
    }
    // The second inserts what the first inserted a moment before: an update instead.
    QProcess first;
    QProcess second;
    // Pointers, because a QProcess cannot be copied into an array.
    QProcess *const both[] = {&first, &second};
    const Invocation call = RecordCall(Root());
    for (QProcess *p : both) {
        // The processes are driven by hand here: RunCommand returns the finished result, so two
        // calls of it would run one after the other.
        p->setProgram(QStringLiteral(SKRIPTABLAGE_CHECK_BINARY));
        p->setArguments(call.args);
        p->setProcessEnvironment(call.environment);
        p->start();
        ASSERT_TRUE(p->waitForStarted(-1));
        p->write(call.input);
        // No event loop runs in the test, so the bytes have to be pushed out explicitly before the
        // channel is closed and the child sees the end of its input.
        p->waitForBytesWritten(-1);
        p->closeWriteChannel();
    }
    // Waiting starts only after both are running. The output is read once the process has ended,
    // when it is complete.
    for (QProcess *p : both) {
        ASSERT_TRUE(p->waitForFinished(-1));
        const QString err = QString::fromUtf8(p->readAllStandardError());
        EXPECT_EQ(p->exitCode(), 0) << err.toStdString();
        EXPECT_EQ(QString::fromUtf8(p->readAllStandardOutput()),
                  QStringLiteral("1500 Prüfsummen erstellt, 0 Dateien als fehlend markiert "
                                 "(Benutzer admin)\n"));
    }
    // Both runs write the same keys, so the table holds 1500 rows and not 3000, while each run
    // logs its own work: 2 x 1500 = 3000 log rows.
    EXPECT_EQ(Rows(), 1500);
    EXPECT_EQ(LogRows(), 3000);
    EXPECT_TRUE(HasRecordedRow(files.back()));
}

// The server dies in the middle of a run: every row it kept has its log row, and the
// command counts exactly the rows it kept.
TEST_P(CheckCommandTest, AKilledServerLeavesNoRowWithoutItsLogRow)
{
    // SQLite runs inside the command itself, so there is no separate server process to kill.
    if (GetParam().sqlite) {
        GTEST_SKIP() << "a server to kill";
    }
    // 400 files in each of 50 folders. The number has to be large enough that the recording is
    // still at work when the first committed rows are seen.
    for (int i = 0; i < 20000; ++i) {
        CreateScript(QStringLiteral("d%1/f%2.php").arg(i % 50).arg(i), QByteArray::number(i));
    }
    const QString dbDir = qEnvironmentVariable("SKRIPTABLAGE_TEST_DB_DIR");
    // True only when the script ended with 0. The following tests need the server as well, so the
    // test has to bring it back itself.
    const auto restart = [&] {
        QProcess script;
        script.start(QStringLiteral("bash"),
                     {QStringLiteral(SKRIPTABLAGE_SOURCE_DIR "/scripts/test-db"),
                      QStringLiteral("restart"), dbDir});
        return script.waitForFinished(-1) && script.exitCode() == 0;
    };
    QFile pidFile(dbDir + QStringLiteral("/m.pid"));
    ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly));
    const pid_t server = pidFile.readAll().trimmed().toInt();
    // A file that holds no number gives 0, and kill with 0 would signal the test's whole process
    // group.
    ASSERT_GT(server, 0);

    // Started by hand so that it runs beside the test, which has to watch the table and kill the
    // server in the meantime.
    QProcess record;
    const Invocation call = RecordCall(Root());
    record.setProgram(QStringLiteral(SKRIPTABLAGE_CHECK_BINARY));
    record.setArguments(call.args);
    record.setProcessEnvironment(call.environment);
    record.start();
    ASSERT_TRUE(record.waitForStarted(-1));
    record.write(call.input);
    record.waitForBytesWritten(-1);
    record.closeWriteChannel();
    // Killed once the first rows are committed, long before the last file.
    while (Rows() <= 0 && record.state() == QProcess::Running) {
        // The loop also ends when the command stops early, so a recording that fails at once does
        // not hang the test; the expectation that rows were kept reports it afterwards.
        QThread::msleep(5);
    }
    ::kill(server, SIGKILL);
    // The command must end by itself after losing the server. Its output is read further down,
    // once it is complete.
    record.waitForFinished(-1);
    ASSERT_TRUE(restart());
    // The fixture's own connection died with the server as well. It has to be opened again before
    // the tables can be counted.
    ASSERT_EQ(env->Connect(), 0) << env->db.ConnectionFailureText().toStdString();

    const QString out = QString::fromUtf8(record.readAllStandardOutput());
    const QString err = QString::fromUtf8(record.readAllStandardError());
    EXPECT_EQ(record.exitCode(), 2) << err.toStdString();
    const long long kept = Rows();
    // The two bounds show that the kill came in the middle of the run: something was committed,
    // but not everything.
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, 20000);
    // Looks for a checksum row whose key has no log row. Together with the equal counts below it
    // shows that the two rows of a file are committed together or not at all.
    EXPECT_EQ(
        Count(QStringLiteral("SELECT COUNT(*) FROM KDSYSTEM.KDS000CHK c WHERE NOT EXISTS "
                             "(SELECT 1 FROM KDSYSTEM.KDS000LOG l WHERE l.LOGPRG = c.CHKPRG)")),
        0);
    EXPECT_EQ(LogRows(), kept);
    // Counted: the rows whose commit was answered. A batch whose commit the server took
    // but could not answer any more is named as uncertain, never counted.
    const long long counted = out.section(u' ', 0, 0).toLongLong();
    // The first word of the output is the number of files counted as recorded; this is the number
    // of files named as uncertain on standard error.
    const long long uncertain = err.count(QStringLiteral("Ungewiss, ob erfasst"));
    EXPECT_TRUE(out.endsWith(QStringLiteral(" Prüfsummen erstellt, 0 Dateien als fehlend markiert "
                                            "(Benutzer admin)\n")))
        << out.toStdString();
    // With 300 files counted and 100 uncertain, the table must hold between 300 and 400 rows: 300
    // if the unanswered batch was lost, 400 if it was committed.
    EXPECT_LE(counted, kept);
    EXPECT_GE(counted + uncertain, kept);
    // The closing message has to account for the whole tree. In the same example it names 20000 -
    // 300 - 100 = 19600 files not recorded and 100 uncertain.
    EXPECT_TRUE(
        err.contains(QStringLiteral("%1 Dateien wurden nicht erfasst, bei %2 ist es ungewiss")
                         .arg(20000 - counted - uncertain)
                         .arg(uncertain)))
        << err.left(2000).toStdString();
}

// A stopped process keeps its listening socket, so a connection is not refused, it just gets no
// answer. Only a time limit in the command can end such a wait.
TEST_P(CheckCommandTest, AFrozenServerFailsTheCheckInsteadOfHangingIt)
{
    if (GetParam().sqlite) {
        GTEST_SKIP() << "a server to freeze";
    }
    QFile pidFile(qEnvironmentVariable("SKRIPTABLAGE_TEST_DB_DIR") + QStringLiteral("/m.pid"));
    ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly));
    const pid_t server = pidFile.readAll().trimmed().toInt();
    // As above, a 0 from an unreadable number would make kill stop the test's own process group.
    ASSERT_GT(server, 0);
    Invocation call = Call();
    // The fourth argument of ChildEnvironment adds lines to the child's settings. One second keeps
    // the test short.
    call.environment = ChildEnvironment({}, {}, {}, "DbTimeout=1\n");
    ASSERT_EQ(::kill(server, SIGSTOP), 0);
    // The server is resumed directly after the run, before anything is judged, so that no failing
    // expectation can leave it stopped for the tests that follow.
    const Result r = RunCommand(call);
    ::kill(server, SIGCONT);
    EXPECT_EQ(r.exitCode, 2) << r;
    EXPECT_TRUE(r.err.startsWith(
        QStringLiteral("skriptablage-check: Datenbankverbindung kann nicht hergestellt werden")))
        << r;
}

// With --json every run leaves one object, a failed one too: a monitor reading it
// never finds an empty or a half file.
// The run's figures for the node exporter replace their file whole: files in error by
// status, and the exit code of a failed run too, without counts it did not make.
TEST_P(CheckCommandTest, MetricsTellTheRunToTheNodeExporter)
{
    const QString changed = CreateScript(QStringLiteral("changed.php"), "<?php a();\n");
    // "0000" cannot be the checksum of the file, so the file counts as "modifiziert" without being
    // written twice.
    StoreRow(changed, QStringLiteral("0000"));
    CreateScript(QStringLiteral("new.php"), "<?php b();\n");
    const QString metrics = env->dir.filePath(QStringLiteral("node/skriptablage.prom"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(metrics).path()));
    const Result r = RunCommand(Call({QStringLiteral("--metrics"), metrics}));
    EXPECT_EQ(r.exitCode, 1) << r;
    QFile file(metrics);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << r;
    const QString text = QString::fromUtf8(file.readAll());
    // The file is opened again by name further down. That is needed to see the second run's
    // figures, because a handle kept open could still show the replaced file.
    file.close();
    // Goes into the %1 of each line below. A backslash or quote in the path would need escaping,
    // which the test's folder does not bring up.
    const QString label = QStringLiteral("installation=\"%1\"").arg(env->install);
    // The status without a file is expected too, with the value 0, so each status has its own
    // figure in a run that made its list.
    for (const QString &line :
         {QStringLiteral("skriptablage_files_in_error{%1,status=\"modifiziert\"} 1"),
          QString::fromUtf16(u"skriptablage_files_in_error{%1,status=\"Prüfsumme fehlt\"} 1"),
          QStringLiteral("skriptablage_files_in_error{%1,status=\"Datei fehlt\"} 0"),
          QStringLiteral("skriptablage_last_run_exit_code{%1} 1")}) {
        EXPECT_TRUE(text.contains(line.arg(label))) << line.arg(label).toStdString() << "\n"
                                                    << text.toStdString();
    }

    // The database gone: a failure, told as such, with no counts.
    Invocation broken = Call({QStringLiteral("--metrics"), metrics});
    // With both variables pointing to a path that does not exist, the ODBC driver manager finds no
    // data source and the connection fails, while the installation itself stays in order.
    broken.environment.insert(QStringLiteral("ODBCINI"), env->dir.filePath(QStringLiteral("none")));
    broken.environment.insert(QStringLiteral("ODBCSYSINI"),
                              env->dir.filePath(QStringLiteral("none")));
    const Result failed = RunCommand(broken);
    EXPECT_EQ(failed.exitCode, 2) << failed;
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString after = QString::fromUtf8(file.readAll());
    // The counts of the first run were in this file, so their absence shows that it was replaced
    // and not appended to.
    EXPECT_FALSE(after.contains(QStringLiteral("skriptablage_files_in_error")))
        << after.toStdString();
    EXPECT_TRUE(after.contains(QStringLiteral("skriptablage_last_run_exit_code{%1} 2").arg(label)))
        << after.toStdString();
}

// A report goes to exactly one place, standard output or the --output file, and holds either an
// error list or a failure. The file starts with "old" in each round, which tells a replaced file
// from an untouched one.
TEST_P(CheckCommandTest, JsonReportsFailuresAndOutputReplacesTheFileWhole)
{
    CreateScript(QStringLiteral("a.php"), "<?php");
    const QString report = env->dir.filePath(QStringLiteral("last-check.json"));
    const QString nowhere = env->install + QStringLiteral("/nosuch");
    // Inside Case the member toFile is the expected destination; in the initialisers the same name
    // means this list of arguments.
    const QStringList toFile = {QStringLiteral("--json"), QStringLiteral("--output"), report};

    struct Case
    {
        const char *name;
        QStringList args;
        bool toFile;
        int exitCode;
        QString failure; // a part of it; "" when the list was made
    };
    // The second case repeats --install after the one that Call passes, and the expected message
    // shows that the later value counts. The last two cases name no file, so their failure report
    // must come on standard output.
    const Case cases[] = {
        {"list into the file", toFile, true, 1, {}},
        {"missing installation", toFile + QStringList{QStringLiteral("--install"), nowhere}, true,
         2, QStringLiteral("nosuch")},
        {"unknown option",
         {QStringLiteral("--json"), QStringLiteral("--bogus")},
         false,
         2,
         QStringLiteral("bogus")},
        {"json with record",
         {QStringLiteral("--json"), QStringLiteral("--record"), Root(), QStringLiteral("--user"),
          QStringLiteral("admin")},
         false,
         2,
         QStringLiteral("--record")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the file back to "old", because an earlier round may have replaced it.
        QFile::remove(report);
        ASSERT_TRUE(env->dir.createFile(QStringLiteral("last-check.json"), "old").size() > 0);
        Invocation call = Call(c.args);
        const Result r = RunCommand(call);
        EXPECT_EQ(r.exitCode, c.exitCode) << r;
        QFile file(report);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray written = file.readAll();
        // Exactly one of the two places is used: with --output nothing appears on standard output,
        // without it the old file stays as it was.
        EXPECT_EQ(r.out.isEmpty(), c.toFile) << r;
        EXPECT_EQ(written == "old", !c.toFile);
        const QByteArray json = c.toFile ? written : r.out.toUtf8();
        // The closing brace and line feed show that the report was written to its end.
        EXPECT_TRUE(json.endsWith("}\n")) << json.toStdString();
        const QJsonObject object = QJsonDocument::fromJson(json).object();
        EXPECT_EQ(object.value(QStringLiteral("version")), 1);
        EXPECT_EQ(object.value(QStringLiteral("exitCode")), c.exitCode);
        EXPECT_EQ(object.contains(QStringLiteral("errors")), c.failure.isEmpty());
        // For the list case c.failure is empty, and any string contains the empty one, so this
        // demands something only of the failures. That the key is absent is checked below.
        EXPECT_TRUE(object.value(QStringLiteral("failure")).toString().contains(c.failure))
            << json.toStdString();
        if (c.failure.isEmpty()) {
            EXPECT_EQ(object.value(QStringLiteral("errors")).toArray().size(), 1);
            EXPECT_FALSE(object.contains(QStringLiteral("failure")));
        } else {
            EXPECT_TRUE(r.err.contains(c.failure)) << r;
        }
    }

    // The folder nodir does not exist. The list itself could be made, and the run still has to end
    // with 2 because the report reached nobody.
    const Result unwritable = RunCommand(
        Call({QStringLiteral("--output"), env->dir.filePath(QStringLiteral("nodir/x.json"))}));
    EXPECT_EQ(unwritable.exitCode, 2) << unwritable;
    EXPECT_TRUE(unwritable.err.contains(QStringLiteral("nodir/x.json"))) << unwritable;
}

// Every kind of report a reader meets follows the schema that ships with the program.
TEST_P(CheckCommandTest, EveryReportFollowsTheShippedSchema)
{
    StoreRow(CreateScript(QStringLiteral("ok.php"), "<?php"));
    CreateScript(QStringLiteral("new.php"), "<?php");
    const QStringList json = {QStringLiteral("--json")};
    // Four kinds of report: a list with an error, the same under --strict, a failure to find the
    // installation and a wrong call. Call has already passed one --install, and the later one
    // counts.
    const QList<QPair<const char *, QStringList>> runs = {
        {"files in error", json},
        {"warnings", json + QStringList{QStringLiteral("--strict")}},
        {"no installation",
         json + QStringList{QStringLiteral("--install"), env->install + QStringLiteral("/no")}},
        {"usage", json + QStringList{QStringLiteral("--bogus")}},
    };
    // Made before the loop, so it is there for every run. It is not guarded, but the web server
    // obeys it, which is what puts a warning into the report.
    CreateScript(QStringLiteral(".htaccess"), "Options +ExecCGI");
    QStringList files;
    for (const auto &[name, args] : runs) {
        const Result r = RunCommand(Call(args));
        // files.size() is read before the append, so the reports are named report-0.json to
        // report-3.json.
        files.append(env->dir.createFile(QStringLiteral("report-%1.json").arg(files.size()),
                                         r.out.toUtf8()));
        EXPECT_FALSE(r.out.isEmpty()) << name << r;
    }
    QProcess validate;
    // The schema comes first, then all the reports, so one start of the validator judges them
    // together.
    validate.start(
        QStringLiteral("python3"),
        QStringList{QStringLiteral(SKRIPTABLAGE_SOURCE_DIR "/tests/scripts/validate-json.py"),
                    QStringLiteral(SKRIPTABLAGE_SOURCE_DIR "/doc/skriptablage-check.schema.json")} +
            files);
    ASSERT_TRUE(validate.waitForFinished(60000));
    // The script ends with 77 when it cannot do its work for lack of the module. That skips the
    // test, unless SKRIPTABLAGE_REQUIRE_DB is set; then the 77 falls through to the expectation
    // below and fails.
    if (validate.exitCode() == 77 && !qEnvironmentVariableIsSet("SKRIPTABLAGE_REQUIRE_DB")) {
        GTEST_SKIP() << "python3-jsonschema is not installed";
    }
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardError().toStdString();
}

// --record takes the password from a file or from systemd's credential, never from the
// command line.
TEST_P(CheckCommandTest, RecordsWithAPasswordFromAFileOrACredential)
{
    CreateScript(QStringLiteral("a.php"), "<?php");
    const QString secret = env->dir.createFile(QStringLiteral("secret"), kPassword.toUtf8() + '\n');
    const QString wrong = env->dir.createFile(QStringLiteral("wrong"), "nein\n");
    const QString credentials = env->dir.createDir(QStringLiteral("credentials"));
    // systemd hands over a credential as a file in the folder named by CREDENTIALS_DIRECTORY, so
    // the file name is part of what the command looks for.
    ASSERT_TRUE(QFile::copy(secret, credentials + QStringLiteral("/skriptablage-password")));
    const QStringList record = {QStringLiteral("--record"), Root(), QStringLiteral("--user"),
                                QStringLiteral("admin")};
    // A file that cannot be read is a failure with 2, a wrong password in it a refused login with
    // 3. The last case gives a wrong file together with the right credential: 3 shows that the
    // command does not fall back to the credential after the file was refused.
    const struct
    {
        const char *name;
        QStringList args;
        bool credential;
        int exitCode;
    } cases[] = {
        {"file", record + QStringList{QStringLiteral("--password-file"), secret}, false, 0},
        {"wrong file", record + QStringList{QStringLiteral("--password-file"), wrong}, false, 3},
        {"missing file",
         record + QStringList{QStringLiteral("--password-file"), secret + QStringLiteral(".no")},
         false, 2},
        {"credential", record, true, 0},
        {"a file wins over the credential",
         record + QStringList{QStringLiteral("--password-file"), wrong}, true, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Only the owner may read the file here, so the run after the loop differs from the first
        // case by its permissions alone.
        ASSERT_TRUE(QFile::setPermissions(secret, QFile::ReadOwner | QFile::WriteOwner));
        Invocation call = Call(c.args);
        if (c.credential) {
            call.environment.insert(QStringLiteral("CREDENTIALS_DIRECTORY"), credentials);
        }
        const Result r = RunCommand(call);
        EXPECT_EQ(r.exitCode, c.exitCode) << r;
    }
    ASSERT_TRUE(
        QFile::setPermissions(secret, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    const Result exposed =
        RunCommand(Call(record + QStringList{QStringLiteral("--password-file"), secret}));
    // A password file that others may read is named with the remedy, but it does not stop the
    // recording.
    EXPECT_EQ(exposed.exitCode, 0) << exposed;
    EXPECT_TRUE(exposed.err.contains(QStringLiteral("chmod 600"))) << exposed;
}

// --output writes where it is sent and never turns a device, a link or "-" into a file of
// its own; a report that cannot be written is a failure.
TEST_P(CheckCommandTest, OutputGoesWhereItIsSentAndHarmsNoTarget)
{
    CreateScript(QStringLiteral("a.php"), "<?php");
    // An empty folder to work in, so that a file wrongly created under the name "-" would show up
    // here.
    const QString work = env->dir.createDir(QStringLiteral("work"));
    const QString target = env->dir.createFile(QStringLiteral("reports/last.txt"), "old");
    const QString link = work + QStringLiteral("/link.txt");
    // A link to a file in another folder, both under the test's directory. Writing through it must
    // change the target and leave the link a link.
    ASSERT_TRUE(QFile::link(target, link));
    const QString line = QString::fromUtf16(u"Prüfsumme fehlt\tmorvelane_php\\a.php\n");

    Invocation dash = Call({QStringLiteral("--output"), QStringLiteral("-")});
    dash.workingDirectory = work;
    const Result toStdout = RunCommand(dash);
    EXPECT_EQ(toStdout.exitCode, 1) << toStdout;
    EXPECT_EQ(toStdout.out, line);
    EXPECT_FALSE(QFile::exists(work + QStringLiteral("/-")));

    const Result viaLink = RunCommand(Call({QStringLiteral("--output"), link}));
    EXPECT_EQ(viaLink.exitCode, 1) << viaLink;
    // Renaming a finished temporary file over the given path would have put a regular file in the
    // link's place. The link has to be followed first.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    QFile replaced(target);
    ASSERT_TRUE(replaced.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(replaced.readAll()), line);

    // Again the exit code is that of the check, 1 for a.php. /dev/null must still be a device
    // afterwards and not have been replaced by a regular file.
    const Result device =
        RunCommand(Call({QStringLiteral("--output"), QStringLiteral("/dev/null")}));
    EXPECT_EQ(device.exitCode, 1) << device;
    EXPECT_FALSE(QFileInfo(QStringLiteral("/dev/null")).isFile());

    // Writing to /dev/full fails as on a full disk. The first run reaches it through its standard
    // output, the second through --output; both must turn the expected 1 into a 2, since the
    // findings were lost.
    for (const QStringList &args :
         {QStringList{QStringLiteral("--json")},
          QStringList{QStringLiteral("--output"), QStringLiteral("/dev/full")}}) {
        Invocation full = Call(args);
        full.outputFile = QStringLiteral("/dev/full");
        const Result r = RunCommand(full);
        EXPECT_EQ(r.exitCode, 2) << r;
        EXPECT_FALSE(r.err.isEmpty()) << r;
    }
}

// Files the rule does not guard but the web server runs or obeys are named after the list;
// they count only with --strict.
TEST_P(CheckCommandTest, WarnsOfWhatTheServerRunsUnguarded)
{
    StoreRow(CreateScript(QStringLiteral("index.php"), "<?php"));
    // None of the three unguarded files below may count as an error: this one has an extension the
    // rule does not know, .htaccess has no script extension at all, and TMP is spelled differently
    // from the excluded folder tmp.
    CreateScript(QStringLiteral("up/shell.phtml"), "<?php");
    CreateScript(QStringLiteral(".htaccess"), "AddType application/x-httpd-php .txt");
    CreateScript(QStringLiteral("TMP/hidden.php"), "<?php");
    CreateScript(QStringLiteral("tmp/cache.php"), "<?php"); // the rule's own folder: no warning
    const Result text = RunCommand(Call());
    // index.php matches its row, so there is no error, and warnings alone leave the exit code at
    // 0.
    EXPECT_EQ(text.exitCode, 0) << text;
    const QStringList lines = text.out.split(u'\n', Qt::SkipEmptyParts);
    // The heading and three names; tmp/cache.php is not among them. The size must be right before
    // the lines are read by index.
    ASSERT_EQ(lines.size(), 4) << text;
    EXPECT_EQ(lines[0], QStringLiteral("Warnungen:"));
    // Only the end of the line is compared, because the text before the tab is the reason and not
    // part of this expectation.
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("\tmorvelane_php\\.htaccess"))) << text;
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral("\tmorvelane_php\\TMP\\hidden.php"))) << text;
    EXPECT_TRUE(lines[3].endsWith(QStringLiteral("\tmorvelane_php\\up\\shell.phtml"))) << text;

    const Result strict = RunCommand(Call({QStringLiteral("--json"), QStringLiteral("--strict")}));
    // --strict turns the warnings into a 1 although the error list is still empty, so a reader of
    // the report cannot infer the exit code from "errors" alone.
    EXPECT_EQ(strict.exitCode, 1) << strict;
    const QJsonObject object = QJsonDocument::fromJson(strict.out.toUtf8()).object();
    EXPECT_EQ(object.value(QStringLiteral("exitCode")), 1);
    EXPECT_EQ(object.value(QStringLiteral("errors")).toArray().size(), 0);
    const QJsonArray warnings = object.value(QStringLiteral("warnings")).toArray();
    ASSERT_EQ(warnings.size(), 3) << strict;
    EXPECT_EQ(warnings[0].toObject().value(QStringLiteral("name")).toString(),
              QStringLiteral("morvelane_php\\.htaccess"));
    EXPECT_FALSE(warnings[0].toObject().value(QStringLiteral("reason")).toString().isEmpty());
}

// A tree the check cannot fully and uniquely see is a failure, never an empty list.
TEST_P(CheckCommandTest, AnUnboundedOrAmbiguousTreeFailsTheCheck)
{
    StoreRow(CreateScript(QStringLiteral("index.php"), "<?php"));
    // 12 folders, each with two links to the next: 4096 paths.
    for (int level = 0; level <= 12; ++level) {
        // Creates the folders d0 to d12 before the links, so that each link has an existing
        // target.
        env->dir.createDir(kScripts + QStringLiteral("fan/d%1").arg(level));
    }
    for (int level = 0; level < 12; ++level) {
        for (const char *name : {"a", "b"}) {
            // Each folder dN gets the links a and b, both to the next one. That is 24 links in
            // all, but the number of paths doubles at each level: 2 to the power of 12 is 4096 for
            // d12.
            ASSERT_TRUE(QFile::link(
                Root() + QStringLiteral("/fan/d%1").arg(level + 1),
                Root() + QStringLiteral("/fan/d%1/%2").arg(level).arg(QLatin1String(name))));
        }
    }
    Invocation limited = Call();
    // A limit of 100 is far below the 4096 paths, so the run has to give up early instead of
    // walking them all.
    limited.environment = ChildEnvironment({}, {}, {}, "LinkPathLimit=100\n");
    const Result fan = RunCommand(limited);
    EXPECT_EQ(fan.exitCode, 2) << fan;
    EXPECT_TRUE(fan.err.contains(QStringLiteral("/fan/d"))) << fan;

    // Removes the links without following them. The run after it must end with 0, which shows that
    // the fan alone caused the failure.
    ASSERT_TRUE(QDir(Root() + QStringLiteral("/fan")).removeRecursively());
    const Result clean = RunCommand(Call());
    EXPECT_EQ(clean.exitCode, 0) << clean;

    // A decoy beside the real tree, differing only in letter case.
    env->dir.createFile(QStringLiteral("htdocs/MORVELANE/Morvelane_PHP/index.php"), "<?php");
    const Result decoy = RunCommand(Call());
    EXPECT_EQ(decoy.exitCode, 2) << decoy;
    // The command must not pick one of the two folders by itself; both are named so that the
    // reader can tell which one does not belong.
    EXPECT_TRUE(decoy.err.contains(QStringLiteral("/Morvelane_PHP"))) << decoy;
    EXPECT_TRUE(decoy.err.contains(QStringLiteral("/morvelane_php"))) << decoy;
    EXPECT_TRUE(decoy.out.isEmpty()) << decoy;
}

// A settings file with a secret that others may read is named once on standard error;
// the check runs all the same.
TEST_P(CheckCommandTest, WarnsOnceAboutASecretOthersMayRead)
{
    StoreRow(CreateScript(QStringLiteral("a.php"), "<?php"));
    for (const bool exposed : {true, false}) {
        SCOPED_TRACE(exposed ? "readable by others" : "private");
        Invocation call = Call({QStringLiteral("--json")});
        // This writes a new settings file with a salt in it, and it has to come first: the path
        // below is made from the fixture's counter and must lead to that file.
        call.environment = ChildEnvironment({}, {}, {}, "PasswordSalt=ABCDEFGHI\n");
        const QString file = env->dir.filePath(
            QStringLiteral("config%1/user/QUELDOR/MORVELANE Skriptablage.conf").arg(configs));
        // The two rounds differ only in the read rights of group and others, so the warning can
        // depend on nothing else.
        ASSERT_TRUE(QFile::setPermissions(file, exposed ? QFile::ReadOwner | QFile::WriteOwner |
                                                              QFile::ReadGroup | QFile::ReadOther
                                                        : QFile::ReadOwner | QFile::WriteOwner));
        const Result r = RunCommand(call);
        EXPECT_EQ(r.exitCode, 0) << r;
        if (exposed) {
            // One line feed in the whole of standard error means a single warning line, however
            // often the settings are read during the run.
            EXPECT_EQ(r.err.count(u'\n'), 1) << r;
            EXPECT_TRUE(r.err.contains(file)) << r;
            EXPECT_TRUE(r.err.contains(QStringLiteral("PasswordSalt"))) << r;
            EXPECT_TRUE(r.err.contains(QStringLiteral("chmod 600"))) << r;
            // The warning names the key but must not print its value, since standard error often
            // ends up in a log that others can read.
            EXPECT_FALSE(r.err.contains(QStringLiteral("ABCDEFGHI"))) << r;
        } else {
            EXPECT_EQ(r.err, QString());
        }
    }
}

// The table is moved away while the connection still works, so the failure lies in reading it.
// Listing a.php as unrecorded would blame the file for a fault of the database.
TEST_P(CheckCommandTest, UnreadableTableIsAFailureNotAList)
{
    CreateScript(QStringLiteral("a.php"), "<?php");
    // The dialects rename differently: SQLite takes the new name without a schema, MySQL wants it
    // in front of both names.
    const bool sqlite = GetParam().sqlite;
    const QString away =
        sqlite ? QStringLiteral("ALTER TABLE KDSYSTEM.KDS000CHK RENAME TO KDS000CHX")
               : QStringLiteral("RENAME TABLE KDSYSTEM.KDS000CHK TO KDSYSTEM.KDS000CHX");
    const QString back =
        sqlite ? QStringLiteral("ALTER TABLE KDSYSTEM.KDS000CHX RENAME TO KDS000CHK")
               : QStringLiteral("RENAME TABLE KDSYSTEM.KDS000CHX TO KDSYSTEM.KDS000CHK");
    ASSERT_NE(env->db.Exec(away), -1);
    const Result r = RunCommand(Call());
    // The table is moved back before the result is judged, so an unexpected result cannot leave
    // the database without it.
    ASSERT_NE(env->db.Exec(back), -1);
    EXPECT_EQ(r.status, QProcess::NormalExit);
    EXPECT_EQ(r.exitCode, 2) << r;
    EXPECT_EQ(r.out, QString());
    EXPECT_TRUE(r.err.contains(QStringLiteral("Prüfsummentabelle"))) << r;
}

// What a user types first; no settings and no database are needed for it.
TEST(CheckCommandOptionsTest, VersionAndHelpAnswerOnStandardOutput)
{
    struct Case
    {
        QString option;
        QString expected; // the start of the output
    };
    const Case cases[] = {
        {QStringLiteral("--version"),
         QStringLiteral("skriptablage-check " SKRIPTABLAGE_VERSION "\n")},
        {QStringLiteral("--help"), QStringLiteral("Aufruf:\n")},
        {QStringLiteral("-h"), QStringLiteral("Aufruf:\n")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.option.toStdString());
        // The Invocation is filled in directly, without the fixture: one argument, no input and
        // the environment of the test itself, so no installation and no settings are prepared.
        const Result r =
            RunCommand({{c.option}, {}, QProcessEnvironment::systemEnvironment(), {}, {}, {}});
        EXPECT_EQ(r.exitCode, 0) << r;
        EXPECT_EQ(r.err, QString()) << r;
        // The version is compared as a whole. Of the help only the beginning is fixed, together
        // with the options and the section that must be in it, so its wording can change.
        if (c.option == u"--version") {
            EXPECT_EQ(r.out, c.expected);
        } else {
            EXPECT_TRUE(r.out.startsWith(c.expected)) << r;
            for (const char *option :
                 {"--install", "--json", "--output", "--strict", "--watch", "--rescan", "--record",
                  "--user", "--password-stdin", "--help", "--version"}) {
                EXPECT_TRUE(r.out.contains(QLatin1StringView(option))) << option;
            }
            EXPECT_TRUE(r.out.contains(QStringLiteral("Exit-Status"))) << r;
        }
    }
}

// A wrong call is told in one line naming the program, with a pointer to the help, in
// German (Qt's own parser messages too); "--json" after "--" is no option.
TEST(CheckCommandOptionsTest, AWrongCallIsOneLineAndAPointerToTheHelp)
{
    struct Case
    {
        QStringList args;
        QString message;
        bool json; // the failure comes as JSON
    };
    // After "--" an argument is no longer an option. "--json" there is an unexpected argument, and
    // the message about it must not come as JSON. A lone --install lacks its value, and the
    // message has to name that option.
    const Case cases[] = {
        {{QStringLiteral("--bogus")}, QStringLiteral("Unbekannte Option: bogus"), false},
        {{QStringLiteral("--json"), QStringLiteral("--bogus")},
         QStringLiteral("Unbekannte Option: bogus"),
         true},
        {{QStringLiteral("--"), QStringLiteral("--json")},
         QStringLiteral("Unerwartetes Argument: --json"),
         false},
        {{QStringLiteral("--install")}, QStringLiteral("--install"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        const Result r =
            RunCommand({c.args, {}, QProcessEnvironment::systemEnvironment(), {}, {}, {}});
        EXPECT_EQ(r.exitCode, 2) << r;
        const QStringList lines = r.err.split(u'\n', Qt::SkipEmptyParts);
        // Two lines exactly: the message and the pointer to the help. The checks below read both
        // by index.
        ASSERT_EQ(lines.size(), 2) << r;
        EXPECT_TRUE(lines[0].startsWith(QStringLiteral("skriptablage-check: ")) &&
                    lines[0].contains(c.message))
            << r;
        EXPECT_FALSE(lines[0].contains(QStringLiteral("Missing"))) << r; // Qt's text in German
        EXPECT_EQ(lines[1], QStringLiteral("skriptablage-check: Siehe --help.")) << r;
        // A report begins with a brace, so this tells whether the failure was also written as JSON
        // to standard output.
        EXPECT_EQ(r.out.startsWith(u'{'), c.json) << r;
    }
}

// The rows are followed like the files: a recording made elsewhere and a row deleted are
// judged again within the poll, and no status outlives a recording of its file.
TEST_P(CheckCommandTest, AWatchFollowsTheTable)
{
    const QString a = CreateScript(QStringLiteral("a.php"), "<?php a();\n");
    const QString b = CreateScript(QStringLiteral("b.php"), "<?php b();\n");
    ASSERT_EQ(RunCommand(RecordCall(Root())).exitCode, 0);
    // A fatal gtest assertion returns from the function it stands in, which must return nothing;
    // here it leaves the lambda and not the test.
    const auto write = [](const QString &file, const QByteArray &contents) {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(contents);
    };
    // Changed after the recording and before the watch starts, so the watch's own first check
    // already finds one file in error.
    write(b, "<?php b(); evil();\n");
    Invocation call = Call({QStringLiteral("--watch"), QStringLiteral("--json")});
    // A poll of one second makes the test short; changes made in the table alone are noticed only
    // by polling.
    call.environment = ChildEnvironment({}, {}, {}, "TablePollSeconds=1\n");
    RunningWatch watch(call);
    ASSERT_TRUE(watch.Started());
    EXPECT_EQ(watch.Next().value(QStringLiteral("exitCode")).toInt(), 1);

    // Takes the next record, checks that it belongs to the expected file and returns the change as
    // "previous -> status". Since each record is consumed in order, an extra one would turn up in
    // the next call and fail there.
    const auto next = [&watch](const char *name) -> QString {
        const QJsonObject record = watch.Next();
        EXPECT_TRUE(record.value(QStringLiteral("name"))
                        .toString()
                        .endsWith(QStringLiteral("morvelane_php\\") + QString::fromUtf8(name)))
            << QJsonDocument(record).toJson().toStdString();
        return record.value(QStringLiteral("previous")).toString() + QStringLiteral(" -> ") +
               record.value(QStringLiteral("status")).toString();
    };
    // Approved by a recording the watch took no part in.
    ASSERT_EQ(RunCommand(RecordCall(Root())).exitCode, 0);
    // The recording took over the changed bytes of b.php, so the file is now "Ok" without having
    // been written again.
    EXPECT_EQ(next("b.php"), QStringLiteral("modifiziert -> Ok"));
    // Changed again: the approval is no reason to stay silent.
    write(b, "<?php b(); evil(); again();\n");
    // The row now holds the bytes with evil(), so this third content differs from it again. The
    // previous status must be the new "Ok" and not the old "modifiziert".
    EXPECT_EQ(next("b.php"), QStringLiteral("Ok -> modifiziert"));
    // A row deleted in the database.
    ASSERT_EQ(env->db.Exec(QStringLiteral("DELETE FROM KDSYSTEM.KDS000CHK WHERE CHKPRG = ?"),
                           engine->FileKey(a), true),
              0);
    // a.php itself was not touched; its status changes only because its row is gone.
    EXPECT_EQ(next("a.php"), QString::fromUtf16(u"Ok -> Prüfsumme fehlt"));
    ASSERT_TRUE(watch.Terminate());
    // Ending on request is success for a watch, even with two files in error at that moment.
    EXPECT_EQ(watch.ExitCode(), 0) << watch.Errors();
}

// A file made a terabyte large with holes is not read: the check answers at once, the file
// is "modifiziert" (too large to check) where it has a row and named where it has none.
TEST_P(CheckCommandTest, AHugeFileIsNotReadAndTheCheckAnswers)
{
    // The row is stored while the file is still small. Growing it afterwards gives a file that has
    // a row but can no longer be compared with it.
    const QString index = CreateScript(QStringLiteral("index.php"), "<?php run();\n");
    StoreRow(index);
    const QString planted = CreateScript(QStringLiteral("planted.php"), "");
    for (const QString &file : {index, planted}) {
        // 1 << 40 bytes are one tebibyte. The shift is done on a 64-bit value because it would
        // overflow an int, and the holes take up hardly any space on disk.
        ASSERT_EQ(::truncate(QFile::encodeName(file).constData(), qint64{1} << 40), 0);
    }
    const Result r = RunCommand(Call({QStringLiteral("--json")}));
    EXPECT_EQ(r.exitCode, 1) << r;
    const QJsonObject report = QJsonDocument::fromJson(r.out.toUtf8()).object();
    const QString tooLarge = QString::fromUtf16(u"zu groß zum Prüfen (Einstellung MaxFileSize)");
    const QJsonArray errors = report.value(QStringLiteral("errors")).toArray();
    ASSERT_EQ(errors.size(), 2) << r;
    // index.php comes first in the list. Its size is given as the reason, since no checksum was
    // computed that could differ.
    EXPECT_EQ(errors[0].toObject().value(QStringLiteral("reason")).toString(), tooLarge) << r;
    EXPECT_EQ(errors[1].toObject().value(QStringLiteral("status")).toString(),
              QString::fromUtf16(u"Prüfsumme fehlt"));
    const QJsonArray warnings = report.value(QStringLiteral("warnings")).toArray();
    // The status "Prüfsumme fehlt" carries no reason, so for planted.php the size is told in a
    // warning instead.
    ASSERT_EQ(warnings.size(), 1) << r;
    EXPECT_EQ(warnings[0].toObject().value(QStringLiteral("reason")).toString(), tooLarge);
}

// A watch as a service runs it: the check, then one JSON line per change of a status,
// each soon after the change, until SIGTERM ends it with 0. A changed text file's line
// carries its diff, cut at 64 KiB.
TEST_P(CheckCommandTest, AWatchReportsEveryChangeOfAStatusUntilSigterm)
{
    const QString a = CreateScript(QStringLiteral("a.php"), "<?php a();\n");
    const QString b = CreateScript(QStringLiteral("b.php"), "<?php b();\n");
    QByteArray lines;
    // The lines come to about 95,000 bytes. A change in each of them gives a diff with all old and
    // all new lines, far beyond the limit of 65,536 bytes.
    for (int i = 0; i < 4000; ++i) {
        lines += "$line" + QByteArray::number(i) + " = 'recorded';\n";
    }
    const QString big = CreateScript(QStringLiteral("big.php"), lines);
    ASSERT_EQ(RunCommand(RecordCall(Root())).exitCode, 0);
    RunningWatch watch(Call({QStringLiteral("--watch"), QStringLiteral("--json")}));
    ASSERT_TRUE(watch.Started());
    EXPECT_EQ(watch.Next().value(QStringLiteral("exitCode")).toInt(), 0); // the check comes first

    // Truncates and rewrites the existing file, so the watch sees a change of content and not a
    // new file.
    const auto write = [](const QString &file, const QByteArray &contents) {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(contents);
    };
    // The cases build on each other and must keep their order: a.php can only go back to "Ok"
    // after the first case changed it, and the decoy at the end needs a.php to hold its recorded
    // bytes. An empty previous status means that the file had none before.
    const struct
    {
        std::function<void()> change;
        const char *name;
        const char *status;
        const char *previous;
        const char *diff = ""; // a line the diff holds
        // Set when the diff is expected to be shortened. The record must then say so in "diffCut".
        bool cut = false;
    } cases[] = {
        {[&] { write(a, "<?php a(); evil();\n"); }, "a.php", "modifiziert", "Ok",
         "\n-<?php a();\n+<?php a(); evil();\n"},
        {[&] { CreateScript(QStringLiteral("neu/shell.php"), "<?php"); }, "neu\\shell.php",
         "Prüfsumme fehlt", ""},
        {[&] { ASSERT_TRUE(QFile::remove(b)); }, "b.php", "Datei fehlt", "Ok"},
        {[&] { write(big, QByteArray(lines).replace("recorded", "changed")); }, "big.php",
         "modifiziert", "Ok", "\n-$line0 = 'recorded';\n-$line1 = 'recorded';\n", true},
        // Back as recorded, its time set back too: the write itself is judged.
        {[&] {
             // The time is read from the changed version and set again after the write. A watch
             // that compared only modification times would see no change here and stay at
             // "modifiziert".
             const QDateTime time = QFileInfo(a).lastModified();
             write(a, "<?php a();\n");
             QFile file(a);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite) &&
                         file.setFileTime(time, QFileDevice::FileModificationTime));
         },
         "a.php", "Ok", "modifiziert"},
        // A decoy beside it, its name in another letter case and its bytes the same: one
        // row for both, so no status is told for it, only that.
        {[&] { CreateScript(QStringLiteral("A.php"), "<?php a();\n"); }, "A.php",
         "Schlüssel in dieser Datenbank nicht eindeutig: eine Zeile für mehrere Dateien", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // One change, then one record. If a change produced two records, the second would be taken
        // for that of the next case and fail its name or status.
        c.change();
        const QJsonObject record = watch.Next();
        EXPECT_TRUE(record.value(QStringLiteral("name"))
                        .toString()
                        .endsWith(QStringLiteral("morvelane_php\\") + QString::fromUtf8(c.name)))
            << QJsonDocument(record).toJson().toStdString();
        EXPECT_EQ(record.value(QStringLiteral("status")).toString(), QString::fromUtf8(c.status));
        EXPECT_EQ(record.value(QStringLiteral("previous")).toString(),
                  QString::fromUtf8(c.previous));
        const QString diff = record.value(QStringLiteral("diff")).toString();
        // A case without an expected line demands that there is no diff at all, not merely that
        // none was given.
        EXPECT_TRUE(*c.diff == 0 ? diff.isEmpty() : diff.contains(QString::fromUtf8(c.diff)))
            << diff.left(200).toStdString();
        EXPECT_EQ(record.value(QStringLiteral("diffCut")).toBool(), c.cut);
        // The limit counts UTF-8 bytes. A shortened diff must also end with a whole line, which
        // the next check looks for.
        EXPECT_LE(diff.toUtf8().size(), 64 * 1024);
        EXPECT_TRUE(diff.isEmpty() || diff.endsWith(u'\n'));
        EXPECT_TRUE(QDateTime::fromString(record.value(QStringLiteral("time")).toString(),
                                          Qt::ISODateWithMs)
                        .isValid());
    }
    ASSERT_TRUE(watch.Terminate());
    EXPECT_EQ(watch.ExitCode(), 0) << watch.Errors();
}

// An administrator sees the planted line of a recorded script, and where no version was
// kept, says so instead of showing an empty diff.
TEST_P(CheckCommandTest, ShowsWhatChangedAgainstTheRecordedVersion)
{
    const QString db = CreateScript(QStringLiteral("Lib/DB.php"), "<?php\n$a = 1;\n");
    CreateScript(QStringLiteral("index.php"), "<?php\n");
    ASSERT_EQ(RunCommand(RecordCall(Root())).exitCode, 0);

    // Runs one of the options that take a single file, without a login; reading versions and diffs
    // needs no password.
    const auto run = [&](const char *option, const QString &file) {
        return RunCommand(Call({QString::fromLatin1(option), file}));
    };
    Result r = run("--versions", db);
    ASSERT_EQ(r.exitCode, 0) << r;
    // The checksum is computed from the file here, so this line must stand before the file is
    // changed below.
    EXPECT_TRUE(r.out.contains(QStringLiteral("\tadmin\t") + engine->FileChecksum(db)));
    EXPECT_TRUE(r.out.trimmed().endsWith(QStringLiteral("aufgezeichnet"))) << r;
    r = run("--diff", db);
    // An unchanged file gives 0 and no output, as a diff tool does; a difference gives 1 and a
    // failure 2.
    EXPECT_EQ(r.exitCode, 0) << r;
    EXPECT_TRUE(r.out.isEmpty());

    CreateScript(QStringLiteral("Lib/DB.php"), "<?php\nsystem($_GET['c']);\n$a = 1;\n");
    r = run("--diff", db);
    ASSERT_EQ(r.exitCode, 1) << r;
    EXPECT_TRUE(
        r.out.startsWith(QStringLiteral("--- a/") + kScripts + QStringLiteral("Lib/DB.php\n")));
    // The hunk header says that two recorded lines became three. The first line is unchanged
    // context and the added one stands where it was put in.
    EXPECT_TRUE(r.out.contains(QStringLiteral("\n@@ -1,2 +1,3 @@\n <?php\n+system($_GET['c']);\n")))
        << r;

    QFile::remove(db); // "Datei fehlt": the whole recorded content is what is missing
    r = run("--diff", db);
    EXPECT_EQ(r.exitCode, 1) << r;
    // A missing file is compared with /dev/null: both recorded lines are removed, and the new side
    // has length 0.
    EXPECT_TRUE(
        r.out.contains(QStringLiteral("+++ /dev/null\n@@ -1,2 +0,0 @@\n-<?php\n-$a = 1;\n")))
        << r;

    const QString planted = CreateScript(QStringLiteral("shell.php"), "<?php\n");
    // A file without a row has nothing to be compared with. The message says so and the run fails,
    // instead of showing the whole file as new.
    r = run("--diff", planted);
    EXPECT_EQ(r.exitCode, 2) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("keine Prüfsumme"))) << r;
    // The path leads out of the script tree and must be refused.
    r = run("--diff", Root() + QStringLiteral("/../outside.php"));
    EXPECT_EQ(r.exitCode, 2) << r;
}

// Rows recorded before the store existed: only what is "Ok" becomes the recorded version.
TEST_P(CheckCommandTest, AdoptsTheContentOfFilesThatAreOkOnly)
{
    const QString ok = CreateScript(QStringLiteral("ok.php"), "<?php echo 1;\n");
    const QString changed = CreateScript(QStringLiteral("changed.php"), "<?php echo 2;\n");
    ASSERT_EQ(RunCommand(RecordCall(Root())).exitCode, 0);
    // Removes the kept versions but not the rows, so the checksums are still there while the
    // contents are not.
    TestDir::removeTree(env->install + QStringLiteral("/skriptablage-versions"));
    // Written after the recording, so this file no longer matches its row when the versions are
    // adopted.
    CreateScript(QStringLiteral("changed.php"), "<?php echo 'planted';\n");

    Result r = RunCommand(Call({QStringLiteral("--diff"), ok}));
    // ok.php is unchanged, but without a kept version there is nothing to compare it with. The
    // command has to say that and not claim that there is no difference.
    EXPECT_EQ(r.exitCode, 2) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("Keine aufgezeichnete Fassung vorhanden"))) << r;

    r = RunCommand(Call({QStringLiteral("--adopt-versions")}));
    ASSERT_EQ(r.exitCode, 0) << r;
    // Both files are read. ok.php still matches its row and is kept; changed.php does not and is
    // only counted.
    EXPECT_TRUE(r.out.contains(QStringLiteral("2 Dateien gelesen: 1 mit aufgezeichneter Fassung "
                                              "im Speicher, 1 nicht \"Ok\"")))
        << r;
    EXPECT_EQ(RunCommand(Call({QStringLiteral("--diff"), ok})).exitCode, 0);
    // Adopting this file would have made the planted content the recorded version, and a later
    // diff would have shown no difference.
    r = RunCommand(Call({QStringLiteral("--diff"), changed}));
    EXPECT_EQ(r.exitCode, 2) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("Keine aufgezeichnete Fassung vorhanden"))) << r;
}

// The recorded version goes back in place and a planted file into the quarantine, each
// by a user who logged in, each with its log row; the check finds nothing in error after.
TEST_P(CheckCommandTest, PutsTheRecordedVersionBackAndAPlantedFileAside)
{
    const QString db = CreateScript(QStringLiteral("Lib/DB.php"), "<?php\n$a = 1;\n");
    const QString deep = CreateScript(QStringLiteral("sub/deeper/page.php"), "<?php // page\n");
    ASSERT_EQ(RunCommand(RecordCall(Root())).exitCode, 0);
    // Builds a complete call for an action that needs a login; the password goes through standard
    // input. The second value is a path, or for --unquarantine a number.
    const auto call = [&](const char *option, const QString &file, const QString &password) {
        return Call({QString::fromLatin1(option), file, QStringLiteral("--user"),
                     QStringLiteral("admin"), QStringLiteral("--password-stdin")},
                    password.toUtf8() + '\n');
    };
    // Counts the log rows of one file with one action code under the user admin. The code is put
    // into the text, the key is bound as a value.
    const auto logRows = [&](const QString &file, int action) {
        return Count(QStringLiteral("SELECT COUNT(*) FROM KDSYSTEM.KDS000LOG WHERE LOGPRG = ? AND "
                                    "LOGIDE = 'admin' AND LOGACT = '%1'")
                         .arg(action),
                     engine->FileKey(file));
    };
    const auto contents = [](const QString &file) {
        QFile in(file);
        // The marker keeps a missing file apart from an empty one.
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray("(gone)");
    };

    CreateScript(QStringLiteral("Lib/DB.php"), "<?php\nsystem($_GET['c']);\n");
    // Group read is set on purpose, so that the check after the restore can tell kept permissions
    // from default ones.
    ASSERT_TRUE(QFile::setPermissions(db, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    Result r = RunCommand(call("--restore", db, QStringLiteral("falsch")));
    EXPECT_EQ(r.exitCode, 3) << r;
    // After the refused login the changed content must still be there, untouched.
    EXPECT_EQ(contents(db), QByteArray("<?php\nsystem($_GET['c']);\n"));
    r = RunCommand(call("--restore", db, kPassword));
    ASSERT_EQ(r.exitCode, 0) << r;
    EXPECT_EQ(contents(db), QByteArray("<?php\n$a = 1;\n"));
    // Qt also reports what the current user may do, in bits of their own. They are masked out so
    // that only owner, group and others are compared.
    EXPECT_EQ(QFileInfo(db).permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    // One row for two attempts: the refused one left no trace in the log.
    EXPECT_EQ(logRows(db, 2), 1);

    // "Datei fehlt", its folders gone too.
    TestDir::removeTree(Root() + QStringLiteral("/sub"));
    // The path's two folders no longer exist, so restoring has to create them before it can write
    // the file.
    ASSERT_EQ(RunCommand(call("--restore", deep, kPassword)).exitCode, 0);
    EXPECT_EQ(contents(deep), QByteArray("<?php // page\n"));

    const QString planted = CreateScript(QStringLiteral("Lib/shell.php"), "<?php eval($x);\n");
    // Nothing was ever recorded for this file, so there is no version to put back.
    r = RunCommand(call("--restore", planted, kPassword));
    EXPECT_EQ(r.exitCode, 2) << r;
    r = RunCommand(call("--quarantine", db, kPassword)); // recorded: stays
    EXPECT_EQ(r.exitCode, 2) << r;
    EXPECT_TRUE(QFileInfo::exists(db));
    // The opposite rule to --restore: only a file without a row may be set aside, as the refusal
    // of the recorded one just showed.
    r = RunCommand(call("--quarantine", planted, kPassword));
    ASSERT_EQ(r.exitCode, 0) << r;
    EXPECT_FALSE(QFileInfo::exists(planted));
    EXPECT_EQ(logRows(planted, 3), 1);
    // Opens the store directly, for reading only, to see what the command kept instead of relying
    // on its messages.
    CVersionStore store;
    ASSERT_TRUE(store.Open(env->install + QStringLiteral("/skriptablage-versions"),
                           CVersionStore::Access::Read));
    const std::vector<QuarantinedFile> quarantined = store.Quarantined();
    ASSERT_EQ(quarantined.size(), 1U);
    EXPECT_EQ(quarantined[0].path, planted);
    EXPECT_EQ(quarantined[0].user, QStringLiteral("admin"));
    QuarantinedFile file;
    QByteArray kept;
    // The set-aside file must be kept byte for byte, since it can be put back later.
    EXPECT_EQ(store.QuarantinedContent(quarantined[0].id, file, kept), CVersionStore::Read::Ok);
    EXPECT_EQ(kept, QByteArray("<?php eval($x);\n"));

    // DB.php and page.php are as recorded again and the planted file is gone, so nothing is left
    // in error.
    r = RunCommand(Call());
    EXPECT_EQ(r.exitCode, 0) << r;

    // Listed, and put back where it lay: never over a file that lies there now.
    r = RunCommand(Call({QStringLiteral("--quarantined")}));
    ASSERT_EQ(r.exitCode, 0) << r;
    // --unquarantine takes this number and not a path, because the same path may be set aside more
    // than once.
    const QString number = QString::number(quarantined[0].id);
    // Each line begins with the number and ends with the path. The 16 in between is the size in
    // bytes of "<?php eval($x);" with its line feed.
    EXPECT_TRUE(r.out.startsWith(number + QStringLiteral("\t")) &&
                r.out.trimmed().endsWith(QStringLiteral("Lib/shell.php")) &&
                r.out.contains(QStringLiteral("\tadmin\t16\t")))
        << r;
    CreateScript(QStringLiteral("Lib/shell.php"), "<?php // another\n");
    r = RunCommand(call("--unquarantine", number, kPassword));
    // Another file lies at the old place now. The command must refuse, and the next line checks
    // that this file was not overwritten.
    EXPECT_EQ(r.exitCode, 2) << r;
    EXPECT_EQ(contents(planted), QByteArray("<?php // another\n"));
    ASSERT_TRUE(QFile::remove(planted));
    r = RunCommand(call("--unquarantine", number, kPassword));
    ASSERT_EQ(r.exitCode, 0) << r;
    EXPECT_EQ(contents(planted), QByteArray("<?php eval($x);\n"));
    // Putting the file back logs the same action code as a restore. The count is 1 because neither
    // of the refused attempts on this path was logged.
    EXPECT_EQ(logRows(planted, 2), 1);
    // Once put back, the entry leaves the list, so the number cannot be used a second time.
    EXPECT_TRUE(RunCommand(Call({QStringLiteral("--quarantined")})).out.isEmpty());
    EXPECT_EQ(RunCommand(Call()).exitCode, 1); // "Prüfsumme fehlt" again
}

// Runs every test of the fixture against both databases. The first value is the system name
// written to the INI file, the second the data source, and the flag marks the dialect without a
// server, which two tests skip.
INSTANTIATE_TEST_SUITE_P(Dialects, CheckCommandTest,
                         ::testing::Values(DbDialect{"SQLITE", "kdsqlite", true},
                                           DbDialect{"MYSQL", "kdmaria", false}),
                         DialectName);

} // namespace
