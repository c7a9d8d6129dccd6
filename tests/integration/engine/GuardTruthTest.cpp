// The directory list and the error list tell the same truth about every file, however
// hostile the tree: names that are not UTF-8, the script root in another letter case,
// pipes and dangling links, sideways directory links, names with a backslash, long keys
// and key columns that compare without regard to case.
#include "EngineTestBase.h"
#include "TestDatabase.h"
#include "config/CKADPath.h"
#include "config/CodePage.h"
#include "config/NativeFs.h"
#include "config/PathForms.h"
#include "engine/CChecksumEngine.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <gtest/gtest.h>
#include <openssl/md5.h>
#include <sys/stat.h>

namespace {

const QString kNoChecksum = QString::fromUtf16(u"Prüfsumme fehlt");
const QString kModified = QStringLiteral("modifiziert");
const QString kMissing = QStringLiteral("Datei fehlt");
const QString kOk = QStringLiteral("Ok");

// The checksum table with another definition of its key column, put back afterwards.
class ScopedChecksumTable
{
public:
    enum Key
    {
        Standard,
        IgnoringCase,          // SQLite NOCASE, MariaDB utf8mb4_general_ci
        NotUnique,             // no primary key: a key may have two rows
        Loose,                 // status and checksum as free text, as other programs may write them
        IgnoringCaseNotUnique, // both: a key may have rows in several letter cases
    };
    ScopedChecksumTable(TestDb &db, bool sqlite, Key key) : m_db(db), m_sqlite(sqlite)
    {
        m_ok = Create(key);
    }
    ~ScopedChecksumTable() { Create(Standard); }
    ScopedChecksumTable(const ScopedChecksumTable &) = delete;
    ScopedChecksumTable &operator=(const ScopedChecksumTable &) = delete;
    bool ok() const { return m_ok; }

private:
    bool Create(Key key)
    {
        const char *column = nullptr;
        if (m_sqlite) {
            column = key == IgnoringCase ? "CHKPRG TEXT NOT NULL PRIMARY KEY COLLATE NOCASE"
                     : key == IgnoringCaseNotUnique ? "CHKPRG TEXT NOT NULL COLLATE NOCASE"
                     : key == NotUnique             ? "CHKPRG TEXT NOT NULL"
                                                    : "CHKPRG TEXT NOT NULL PRIMARY KEY";
        } else {
            column = key == IgnoringCase
                         ? "CHKPRG VARCHAR(256) COLLATE utf8mb4_general_ci NOT NULL PRIMARY KEY"
                     : key == IgnoringCaseNotUnique
                         ? "CHKPRG VARCHAR(256) COLLATE utf8mb4_general_ci NOT NULL"
                     : key == NotUnique ? "CHKPRG VARCHAR(256) NOT NULL"
                                        : "CHKPRG VARCHAR(256) NOT NULL PRIMARY KEY";
        }
        const QString rest =
            m_sqlite ? QStringLiteral(", CHKSTA INTEGER NOT NULL DEFAULT 0, CHKERF TEXT, "
                                      "CHKCHK TEXT, CHKDAT TEXT)")
            : key == Loose
                ? QStringLiteral(", CHKSTA VARCHAR(20) NOT NULL DEFAULT '0', CHKERF VARCHAR(50), "
                                 "CHKCHK VARCHAR(64), CHKDAT DATETIME NULL) CHARACTER SET "
                                 "utf8mb4 COLLATE utf8mb4_bin")
                : QStringLiteral(", CHKSTA INT NOT NULL DEFAULT 0, CHKERF VARCHAR(50), "
                                 "CHKCHK VARCHAR(32), CHKDAT DATETIME NULL) CHARACTER SET "
                                 "utf8mb4 COLLATE utf8mb4_bin");
        m_db.Exec(QStringLiteral("DROP TABLE KDSYSTEM.KDS000CHK"));
        return m_db.Exec(QStringLiteral("CREATE TABLE KDSYSTEM.KDS000CHK (") +
                         QLatin1String(column) + rest) == 0;
    }

    TestDb &m_db;
    bool m_sqlite;
    bool m_ok = false;
};

class GuardTruthTest : public EngineTestBase
{
protected:
    // Native path of a file below the script root, made by the bytes of its name.
    QString file(const QByteArray &relative, const QByteArray &contents = "<?php\n")
    {
        return env->dir.createNativeFile(QByteArray(m_root + relative), contents);
    }
    QString native(const QByteArray &relative) const
    {
        return env->install + u'/' + PathForms::FromNativeBytes(QByteArray(m_root + relative));
    }

    // The status the directory list shows for a file.
    QString listed(const QString &nativePath)
    {
        const qsizetype slash = nativePath.lastIndexOf(u'/');
        CItemsInfo items;
        EXPECT_TRUE(engine->ScanDirectory(items, nativePath.left(slash)));
        for (const auto &item : items) {
            if (item->strName == nativePath.mid(slash + 1)) {
                return item->strStatus;
            }
        }
        return QStringLiteral("(not listed)");
    }
    // The statuses the error list gives each name, in the order of its rows.
    QMap<QString, QStringList> errors()
    {
        CItemsInfo items;
        EXPECT_TRUE(engine->BuildErrorList(items));
        EXPECT_EQ(engine->TableReadResult(), 0);
        QMap<QString, QStringList> out;
        for (const auto &item : items) {
            out[item->strName].append(item->strStatus);
        }
        return out;
    }
    void insertRow(const QString &key, int status, const QString &checksum)
    {
        ASSERT_EQ(env->db.Exec(QStringLiteral("INSERT INTO KDSYSTEM.KDS000CHK (CHKPRG, CHKSTA, "
                                              "CHKERF, CHKCHK) VALUES (?, ") +
                                   QString::number(status) + QStringLiteral(", 'x', '") + checksum +
                                   QStringLiteral("')"),
                               key, true),
                  0);
    }

    QByteArray m_root = "htdocs/MORVELANE/morvelane_php/";
};

TEST_P(GuardTruthTest, EveryFileHasTheSameStatusInBothLists)
{
    // The script root in another letter case than the layout's name.
    ASSERT_TRUE(NativeFs::RemoveDirectory(env->install +
                                          QStringLiteral("/htdocs/MORVELANE/morvelane_php")));
    m_root = "htdocs/MORVELANE/Morvelane_PHP/";
    const QString recorded = file("index.php");
    const QString rawName = file("shell\xff.php", "<?php system($_GET['c']);");
    const QString inRawFolder = file("d\xe4/x.php");
    const QString shared = file("Shared/x.php");
    ASSERT_TRUE(QFile::link(native("Shared"), native("Alias")));
    const QString viaAlias = native("Alias/x.php");
    const QString backslashTwin = file("a/b.php");
    const QString backslashName = file("a\\b.php", "<?php planted();");
    EXPECT_FALSE(engine->CreateChecksumsForTree(QStringLiteral("admin"), path.GetScriptRoot()));
    EXPECT_EQ(engine->LastRun().refused, QStringList{backslashName});
    EXPECT_TRUE(engine->WalkFailures().empty());

    // Then, unseen: a pipe and a dangling link planted, one with a row of empty checksum.
    const QString fifo = native("pipe.php");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString fifoWithRow = native("rowpipe.php");
    ASSERT_EQ(::mkfifo(PathForms::ToNativeBytes(fifoWithRow).constData(), 0600), 0);
    insertRow(engine->FileKey(fifoWithRow), 1, QString());
    const QString dangling = native("dangling.php");
    ASSERT_TRUE(QFile::link(native("nowhere.php"), dangling));
    file("d\xe4/x.php", "<?php changed();");

    const struct
    {
        QString file;
        QString listStatus;
        QString errorName;
        QStringList errorStatuses; // empty: not in the error list
    } cases[] = {
        {recorded, kOk, QStringLiteral("Morvelane_PHP\\index.php"), {}},
        {rawName, kOk, QString::fromUtf16(u"Morvelane_PHP\\shellÿ.php"), {}},
        {inRawFolder, kModified, QString::fromUtf16(u"Morvelane_PHP\\dä\\x.php"), {kModified}},
        {shared, kOk, QStringLiteral("Morvelane_PHP\\Shared\\x.php"), {}},
        {viaAlias, kOk, QStringLiteral("Morvelane_PHP\\Alias\\x.php"), {}},
        {backslashTwin, kOk, QStringLiteral("Morvelane_PHP\\a\\b.php"), {}},
        {backslashName, kNoChecksum, QStringLiteral("Morvelane_PHP\\a\\b.php"), {kNoChecksum}},
        {fifo, kNoChecksum, QStringLiteral("Morvelane_PHP\\pipe.php"), {kNoChecksum}},
        {dangling, kNoChecksum, QStringLiteral("Morvelane_PHP\\dangling.php"), {kNoChecksum}},
        // Unreadable: never "Ok", not even against an empty stored text. The walk found
        // it, so its row is not also "Datei fehlt".
        {fifoWithRow, kModified, QStringLiteral("Morvelane_PHP\\rowpipe.php"), {kModified}},
    };
    const QMap<QString, QStringList> errorList = errors();
    QMap<QString, QStringList> expected;
    for (const auto &c : cases) {
        EXPECT_EQ(listed(c.file), c.listStatus) << c.errorName.toStdString();
        expected[c.errorName] += c.errorStatuses;
    }
    for (auto it = expected.begin(); it != expected.end();) {
        it = it->isEmpty() ? expected.erase(it) : std::next(it);
    }
    EXPECT_EQ(errorList, expected);
}

TEST_P(GuardTruthTest, ARawNameGetsTheKeyAndChecksumOfItsWindowsName)
{
    const QString raw = file("d\xe4/\xc4.php", "x");
    // Keys are lower-cased in ASCII only; the hashed bytes by the code page.
    EXPECT_EQ(engine->FileKey(raw),
              QString::fromUtf16(u"htdocs\\morvelane\\morvelane_php\\dä\\Ä.php"));
    // MD5 of the lower-cased relative path in Windows-1252, then the bytes.
    const QByteArray message = "htdocs\\morvelane\\morvelane_php\\d\xe4\\\xe4.phpx";
    unsigned char digest[MD5_DIGEST_LENGTH];
    MD5(reinterpret_cast<const unsigned char *>(message.constData()),
        static_cast<size_t>(message.size()), digest);
    EXPECT_EQ(engine->FileChecksum(raw),
              QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), 16).toHex()));
}

// Planted names and rows written by other programs: none of them may read as "Ok", and
// every row of a guarded file that the walk did not find is "Datei fehlt".
TEST_P(GuardTruthTest, PlantedNamesAndLooseRowsNeverReadAsOk)
{
    const ScopedChecksumTable table(env->db, GetParam().sqlite, ScopedChecksumTable::Loose);
    ASSERT_TRUE(table.ok());
    const QString db = file("Lib/DB.php");
    const QString umlaut = file("\xc3\x84rger.php");
    ASSERT_TRUE(engine->CreateChecksums(QStringLiteral("admin"), {db, umlaut}, 4));
    const QString lowerUmlaut = native("\xc3\xa4rger.php");
    ASSERT_EQ(::rename(PathForms::ToNativeBytes(umlaut).constData(),
                       PathForms::ToNativeBytes(lowerUmlaut).constData()),
              0);
    // Names that spell something else than their bytes.
    const QString bom = file("Lib/DB\xef\xbb\xbf.php", "<?php planted();");
    const QString bomFolder = file("\xef\xbb\xbf/x.php", "<?php planted();");
    const QString logSpelled = file("a\\log\\shell.php", "<?php planted();");
    const QString tmpSpelled = file("x\\tmp\\y/b.php", "<?php planted();");

    // Rows with the right checksum but a status or checksum that is not exactly one.
    const bool sqlite = GetParam().sqlite;
    const auto nul = [&](const char *before, const char *after) {
        return sqlite ? QStringLiteral("%1 || char(0) || '%2'")
                            .arg(QLatin1String(before), QLatin1String(after))
                      : QStringLiteral("CONCAT(%1, CHAR(0), '%2')")
                            .arg(QLatin1String(before), QLatin1String(after));
    };
    const auto row = [&](const QString &key, const QString &status, const QString &checksum) {
        ASSERT_EQ(env->db.Exec(QStringLiteral("INSERT INTO KDSYSTEM.KDS000CHK (CHKPRG, CHKSTA, "
                                              "CHKERF, CHKCHK) VALUES (") +
                               key + QStringLiteral(", ") + status + QStringLiteral(", 'x', ") +
                               checksum + u')'),
                  0);
    };
    // A text as an SQL literal; MariaDB reads a backslash in one as an escape.
    const auto literal = [&](const QString &text) -> QString {
        QString out = text;
        out.replace(u'\'', QStringLiteral("''"));
        if (!sqlite) {
            out.replace(u'\\', QStringLiteral("\\\\"));
        }
        return QStringLiteral("'") + out + QStringLiteral("'");
    };
    struct Loose
    {
        const char *name;
        const char *status;
        bool nulInChecksum;
    } const loose[] = {
        {"status1x.php", "'1x'", false},
        {"status15.php", "'1.5'", false},
        {"statusBig.php", "'4294967297'", false},
        {"nulSum.php", "'1'", true},
    };
    std::vector<QString> loosePaths;
    for (const Loose &l : loose) {
        const QString looseFile = file(l.name);
        loosePaths.push_back(looseFile);
        const QString sum = QStringLiteral("'%1'").arg(engine->FileChecksum(looseFile));
        row(literal(engine->FileKey(looseFile)), QLatin1String(l.status),
            l.nulInChecksum ? nul(sum.toLatin1().constData(), "junk") : sum);
    }
    // A key with a NUL inside; keys of no guarded file.
    const QString nulKey = file("nulKey.php");
    row(nul(literal(engine->FileKey(nulKey)).toUtf8().constData(), "x"), QStringLiteral("'1'"),
        QStringLiteral("'%1'").arg(engine->FileChecksum(nulKey)));
    for (const char *outside : {"x", "htdocs\\a.php", "..\\..\\etc\\passwd.php",
                                "htdocs\\morvelane\\morvelane_php\\..\\files\\m.php",
                                "htdocs\\morvelane\\morvelane_php\\tmp\\t.php",
                                "htdocs\\morvelane\\morvelane_php\\\\x.php"}) {
        row(literal(QLatin1String(outside)), QStringLiteral("'1'"),
            QStringLiteral("'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa'"));
    }

    const QString ms = QStringLiteral("morvelane_php\\");
    const struct
    {
        QString file;
        QString listStatus;
        QString errorName;
        QString errorStatus; // "": not in the error list
    } cases[] = {
        {db, kOk, ms + QStringLiteral("Lib\\DB.php"), {}},
        {bom, kNoChecksum, ms + QString::fromUtf16(u"Lib\\DB\uFEFF.php"), kNoChecksum},
        {bomFolder, kNoChecksum, ms + QStringView(u"\uFEFF\\x.php").toString(), kNoChecksum},
        {logSpelled, kNoChecksum, ms + QStringLiteral("a\\log\\shell.php"), kNoChecksum},
        {tmpSpelled, kNoChecksum, ms + QStringLiteral("x\\tmp\\y\\b.php"), kNoChecksum},
        {lowerUmlaut, kNoChecksum, ms + QString::fromUtf16(u"ärger.php"), kNoChecksum},
        {umlaut, QStringLiteral("(not listed)"), ms + QString::fromUtf16(u"Ärger.php"), kMissing},
        {loosePaths[0], kModified, ms + QStringLiteral("status1x.php"), kModified},
        {loosePaths[1], kModified, ms + QStringLiteral("status15.php"), kModified},
        {loosePaths[2], kModified, ms + QStringLiteral("statusBig.php"), kModified},
        {loosePaths[3], kModified, ms + QStringLiteral("nulSum.php"), kModified},
        {nulKey, kNoChecksum, ms + QStringLiteral("nulKey.php"), kNoChecksum},
    };
    const QMap<QString, QStringList> errorList = errors();
    EXPECT_TRUE(engine->WalkFailures().empty());
    QMap<QString, QStringList> expected;
    for (const auto &c : cases) {
        EXPECT_EQ(listed(c.file), c.listStatus) << c.errorName.toStdString();
        if (!c.errorStatus.isEmpty()) {
            expected[c.errorName] += c.errorStatus;
        }
    }
    EXPECT_EQ(errorList.keys(), expected.keys());
    EXPECT_EQ(errorList, expected);

    // Recording takes none of the names with a backslash.
    EXPECT_FALSE(engine->CreateChecksumsForTree(QStringLiteral("admin"), path.GetScriptRoot()));
    QStringList refused = engine->LastRun().refused;
    refused.sort();
    EXPECT_EQ(refused, (QStringList{logSpelled, tmpSpelled}));
}

// A script root that is gone is a failure of the walk, never an empty list.
TEST_P(GuardTruthTest, AMissingScriptRootIsNoCleanTree)
{
    ASSERT_TRUE(engine->CreateChecksums(QStringLiteral("admin"), {file("a.php")}, 4));
    ASSERT_TRUE(QDir(path.GetScriptRoot()).removeRecursively());
    CItemsInfo items;
    EXPECT_FALSE(engine->BuildErrorList(items));
    ASSERT_EQ(engine->WalkFailures().size(), 1U);
    EXPECT_EQ(engine->WalkFailures()[0].error, ENOENT);
}

TEST_P(GuardTruthTest, KeyColumnThatIgnoresCaseFindsTheSameRowInBothLists)
{
    const ScopedChecksumTable table(env->db, GetParam().sqlite, ScopedChecksumTable::IgnoringCase);
    ASSERT_TRUE(table.ok());
    const QString db = file("Lib/DB.php");
    // Rows written by another program, in the letter case of the disk.
    insertRow(QStringLiteral("htdocs\\morvelane\\morvelane_php\\Lib\\DB.php"), 1,
              engine->FileChecksum(db));
    insertRow(QStringLiteral("htdocs\\morvelane\\morvelane_php\\Lib\\Gone.php"), 1,
              QString(32, u'a'));
    EXPECT_EQ(listed(db), kOk);
    EXPECT_EQ(errors(), (QMap<QString, QStringList>{
                            {QStringLiteral("morvelane_php\\Lib\\Gone.php"), {kMissing}}}));
    file("Lib/DB.php", "changed");
    EXPECT_EQ(listed(db), kModified);
    EXPECT_EQ(errors(), (QMap<QString, QStringList>{
                            {QStringLiteral("morvelane_php\\Lib\\DB.php"), {kModified}},
                            {QStringLiteral("morvelane_php\\Lib\\Gone.php"), {kMissing}}}));
}

// Many files at once are inserted straight away only where no row could be theirs under
// the key column's collation: a row in another letter case is updated, not doubled.
TEST_P(GuardTruthTest, RecordingManyFilesNeverDoublesARowTheColumnTakesAsEqual)
{
    const ScopedChecksumTable table(env->db, GetParam().sqlite,
                                    ScopedChecksumTable::IgnoringCaseNotUnique);
    ASSERT_TRUE(table.ok());
    for (std::size_t i = 0; i < CChecksumEngine::kKnownKeysFrom; ++i) {
        file(QByteArray("many/f") + QByteArray::number(static_cast<qulonglong>(i)) + ".php");
    }
    const QString db = file("Lib/DB.php");
    insertRow(QStringLiteral("htdocs\\morvelane\\morvelane_php\\Lib\\DB.php"), 1,
              QString(32, u'a'));
    ASSERT_TRUE(engine->CreateChecksumsForTree(QStringLiteral("admin"), path.GetScriptRoot()));
    EXPECT_EQ(env->db.Number(QStringLiteral("SELECT COUNT(*) FROM KDSYSTEM.KDS000CHK WHERE "
                                            "CHKPRG = ?"),
                             engine->FileKey(db), true),
              1);
    EXPECT_EQ(listed(db), kOk);
    EXPECT_TRUE(errors().isEmpty());
}

// Files whose keys the key column takes for one cannot both be guarded: the recording
// refuses them all, the check warns about each; files with keys of their own are recorded.
TEST_P(GuardTruthTest, FilesTheKeyColumnCannotTellApartAreNamedNotRecorded)
{
    const ScopedChecksumTable table(env->db, GetParam().sqlite, ScopedChecksumTable::IgnoringCase);
    ASSERT_TRUE(table.ok());
    const QString own = file("own.php");
    const QStringList sameKey = {file("Twin.php"), file("twin.php")};
    // Equal on utf8mb4_general_ci, distinct under SQLite's NOCASE (ASCII letters only).
    const QStringList accents = {file("caf\xc3\xa9.php"), file("cafe.php"),
                                 file("Stra\xc3\x9f"
                                      "e.php"),
                                 file("strase.php")};
    QStringList twins = sameKey;
    if (!GetParam().sqlite) {
        twins += accents;
    }
    EXPECT_FALSE(engine->CreateChecksumsForTree(QStringLiteral("admin"), path.GetScriptRoot()));
    const RecordingStats &run = engine->LastRun();
    QStringList named = run.notDistinct;
    named.sort();
    twins.sort();
    EXPECT_EQ(named, twins);
    EXPECT_EQ(run.recorded, 7 - twins.size());
    EXPECT_EQ(listed(own), kOk);

    CItemsInfo items;
    ASSERT_TRUE(engine->BuildErrorList(items));
    QStringList warned;
    for (const CheckWarning &warning : engine->Warnings()) {
        warned.append(warning.name);
    }
    EXPECT_EQ(warned.size(), twins.size()) << warned.join(u' ').toStdString();
}

TEST_P(GuardTruthTest, TwoRowsForOneKeyCountAsTheDatabaseAnswers)
{
    const ScopedChecksumTable table(env->db, GetParam().sqlite, ScopedChecksumTable::NotUnique);
    ASSERT_TRUE(table.ok());
    const QString doubled = file("doubled.php");
    const QString key = engine->FileKey(doubled);
    // Either order of a good and a stale row: the list agrees with the row the query gives.
    for (const bool goodFirst : {true, false}) {
        ASSERT_NE(env->db.Exec(QStringLiteral("DELETE FROM KDSYSTEM.KDS000CHK")), -1);
        insertRow(key, 1, goodFirst ? engine->FileChecksum(doubled) : QString(32, u'f'));
        insertRow(key, 1, goodFirst ? QString(32, u'f') : engine->FileChecksum(doubled));
        const QString status = listed(doubled);
        const QMap<QString, QStringList> errorList = errors();
        if (status == kOk) {
            EXPECT_TRUE(errorList.isEmpty()) << goodFirst;
        } else {
            EXPECT_EQ(errorList, (QMap<QString, QStringList>{
                                     {QStringLiteral("morvelane_php\\doubled.php"), {status}}}))
                << goodFirst;
        }
    }
}

TEST_P(GuardTruthTest, KeysLongerThan256CharactersAreReadWhole)
{
    if (!GetParam().sqlite) {
        GTEST_SKIP() << "the MariaDB test table holds keys of 256 characters";
    }
    const QByteArray folder(240, 'k');
    const QString longFile = file(folder + "/long.php");
    ASSERT_GT(engine->FileKey(longFile).size(), 256);
    ASSERT_TRUE(engine->CreateChecksums(QStringLiteral("admin"), {longFile}, 4));
    EXPECT_EQ(listed(longFile), kOk);
    EXPECT_TRUE(errors().isEmpty());
    ASSERT_TRUE(NativeFs::RemoveFile(longFile));
    const QMap<QString, QStringList> errorList = errors();
    ASSERT_EQ(errorList.size(), 1);
    EXPECT_EQ(errorList.first(), QStringList{kMissing});
    EXPECT_TRUE(errorList.firstKey().endsWith(QStringLiteral("\\long.php")));
}

INSTANTIATE_TEST_SUITE_P(Drivers, GuardTruthTest,
                         ::testing::Values(DbDialect{"SQLITE", "kdsqlite", true},
                                           DbDialect{"MYSQL", "kdmaria", false}),
                         DialectName);

} // namespace
