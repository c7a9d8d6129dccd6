/*
 * Drives the checksum engine over real files and real rows. The tests create files below kRoot,
 * record them with CreateChecksums or CreateChecksumsForTree, change the files or the rows, and
 * compare what ScanDirectory, EvaluateFile and BuildErrorList then say. FileKey joins the two
 * sides: it turns a path into the lower-case key with backslashes under which the row and the log
 * entries are stored. The engine, environment and database come from the base fixture.
 */
#include "EngineTestBase.h"
#include "TestDatabase.h"
#include "config/CKADPath.h"
#include "engine/CChecksumEngine.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

// Mixed case and forward slashes on purpose, as the stored keys have neither. The closing slash
// stays in root(), so a test that needs the bare directory cuts one character off.
const QString kRoot = QStringLiteral("htdocs/MORVELANE/morvelane_php/");

class EngineTest : public EngineTestBase
{
protected:
    // Calling it again for the same path with other contents is how the tests modify a recorded
    // file.
    QString file(const QString &relative, const QByteArray &contents = "<?php\n")
    {
        return env->dir.createFile(kRoot + relative, contents);
    }
    QString root() const { return env->install + u'/' + kRoot; }

    // The condition is appended directly to the table name, so it must start with a blank.
    long long Rows(const QString &where = QString())
    {
        return env->db.Number(QStringLiteral("SELECT COUNT(*) FROM KDSYSTEM.KDS000CHK") + where);
    }
    long long LogRows(const QString &key, int action)
    {
        return env->db.Number(
            QStringLiteral(
                "SELECT COUNT(*) FROM KDSYSTEM.KDS000LOG WHERE LOGPRG = ? AND LOGACT = '") +
                QString::number(action) + u'\'',
            key, true);
    }
    // Sorted without regard to case, which puts "modifiziert" before "Prüfsumme fehlt"; a
    // case-sensitive sort would place the capital P first.
    static QStringList Listing(const CItemsInfo &items)
    {
        QStringList out;
        for (const auto &item : items) {
            out.append(item->strStatus + u'|' + item->strName);
        }
        out.sort(Qt::CaseInsensitive);
        return out;
    }
};

TEST_P(EngineTest, DirectoryShowsEachFilesStatusAndRecorder)
{
    const QString ok = file(QStringLiteral("Lib/DB.php"));
    const QString changed = file(QStringLiteral("Lib/Changed.php"), "<?php echo 1;\n");
    const QString upper = file(QStringLiteral("Lib/upper.php"));
    const QString missingStatus = file(QStringLiteral("Lib/back.php"));
    ASSERT_TRUE(
        engine->CreateChecksums(QStringLiteral("admin"), {ok, changed, upper, missingStatus}, 4));
    // Written again after the recording, so the file no longer matches its stored checksum.
    file(QStringLiteral("Lib/Changed.php"), "<?php echo 2;\n");
    file(QStringLiteral("Lib/new.js"));
    file(QStringLiteral("Lib/README"));
    // Three subdirectories, one of them with a file in it. None may appear in the result, as the
    // scan lists only the files of the directory itself.
    env->dir.createDir(kRoot + QStringLiteral("Lib/sub1"));
    env->dir.createDir(kRoot + QStringLiteral("Lib/sub2"));
    file(QStringLiteral("Lib/sub3/x.php"));
    ASSERT_EQ(
        env->db.Exec(
            QStringLiteral("UPDATE KDSYSTEM.KDS000CHK SET CHKCHK = UPPER(CHKCHK) WHERE CHKPRG = ?"),
            engine->FileKey(upper), true),
        0);
    // The file still exists, so its row now claims a loss that is not true. The scan must report
    // this as modified.
    ASSERT_EQ(env->db.MarkFileMissing(QStringLiteral("admin"), engine->FileKey(missingStatus)), 0);

    CItemsInfo items;
    const QString dir = root() + QStringLiteral("Lib");
    ASSERT_TRUE(engine->ScanDirectory(items, dir));
    EXPECT_EQ(engine->Directory(), dir);
    QStringList rows;
    for (const auto &item : items) {
        // The numbers behind the texts: 1 is Ok, -1 modified, 3 a guarded file without a row, and
        // 0 with an empty text a file that is not guarded, such as README.
        rows.append(item->strName + u'|' + item->strStatus + u'|' + QString::number(item->nStatus) +
                    u'|' + item->strRecorder);
    }
    rows.sort();
    EXPECT_EQ(rows,
              (QStringList{
                  QStringLiteral("Changed.php|modifiziert|-1|admin"),
                  QStringLiteral("DB.php|Ok|1|admin"), QStringLiteral("README||0|"),
                  QStringLiteral("back.php|modifiziert|-1|admin"), // recorded missing, here again
                  QString::fromUtf16(u"new.js|Prüfsumme fehlt|3|"),
                  QStringLiteral("upper.php|Ok|1|admin"), // stored text in upper case
              }));
    for (const auto &item : items) {
        EXPECT_EQ(item->dwSize, static_cast<quint32>(QFileInfo(dir + u'/' + item->strName).size()));
        EXPECT_TRUE(item->ftLastWrite.isValid());
    }

    // One record evaluated alone agrees with the scan.
    tagITEMINFO record;
    // The directory is passed with a closing slash here and without one in the next test; both
    // must be accepted.
    EXPECT_EQ(engine->EvaluateFile(dir + u'/', QStringLiteral("DB.php"), record),
              QStringLiteral("Ok"));
    EXPECT_EQ(record.strRecorder, QStringLiteral("admin"));

    // A directory that does not exist is no failure, but the six entries of the earlier scan must
    // be gone from the list.
    ASSERT_TRUE(engine->ScanDirectory(items, root() + QStringLiteral("nowhere")));
    EXPECT_EQ(items.GetSize(), 0);
}

// A read the database does not answer claims nothing: the directory list says the status
// is unknown, not that the row is missing, and the error list is no list.
TEST_P(EngineTest, AFailedReadIsNoMissingRow)
{
    const QString recorded = file(QStringLiteral("a.php"));
    ASSERT_TRUE(engine->CreateChecksums(QStringLiteral("admin"), {recorded}, 4));
    const bool sqlite = GetParam().sqlite;
    // SQLite takes the new name without the schema, while the other systems need it on both sides.
    const auto rename = [&](const char *from, const char *to) {
        return env->db.Exec(sqlite ? QStringLiteral("ALTER TABLE KDSYSTEM.%1 RENAME TO %2")
                                         .arg(QLatin1String(from), QLatin1String(to))
                                   : QStringLiteral("RENAME TABLE KDSYSTEM.%1 TO KDSYSTEM.%2")
                                         .arg(QLatin1String(from), QLatin1String(to)));
    };
    // With the table renamed, reads fail although the connection still works.
    ASSERT_EQ(rename("KDS000CHK", "KDS000CHX"), 0);
    CItemsInfo items;
    // The results are only collected here and checked after the table has its name back. An ASSERT
    // that failed earlier would leave the test with the table still renamed and spoil the tests
    // that follow.
    const bool scanned = engine->ScanDirectory(items, root().chopped(1));
    tagITEMINFO record;
    engine->EvaluateFile(root().chopped(1), QStringLiteral("a.php"), record);
    CItemsInfo errors;
    engine->BuildErrorList(errors);
    // Fetched directly after BuildErrorList, as this is the outcome of its table read.
    const int tableRead = engine->TableReadResult();
    ASSERT_EQ(rename("KDS000CHX", "KDS000CHK"), 0);
    ASSERT_TRUE(scanned);
    ASSERT_EQ(items.GetSize(), 1);
    EXPECT_EQ(items.GetAt(0)->strStatus, QStringLiteral("Status unbekannt"));
    EXPECT_EQ(record.nStatus, STATUS_UNKNOWN);
    EXPECT_NE(tableRead, 0);
}

TEST_P(EngineTest, ErrorListNamesEveryFileInErrorAndEveryLostRow)
{
    file(QStringLiteral("index.php"));
    file(QStringLiteral("Lib/DB.php"));
    file(QStringLiteral("Lib/Changed.php"), "a");
    file(QStringLiteral("Lib/alt.php"));
    file(QStringLiteral("Lib/moved.php"));
    file(QStringLiteral("Lib/gone.php"));
    file(QStringLiteral("tmp/cache.php"));
    file(QStringLiteral("notes.txt"));
    ASSERT_TRUE(engine->CreateChecksumsForTree(QStringLiteral("admin"), root()));
    EXPECT_EQ(Rows(), 6); // the file below tmp/ and the .txt file are not guarded
    EXPECT_EQ(engine->LastRun().recorded, 6);

    CItemsInfo items;
    ASSERT_TRUE(engine->BuildErrorList(items));
    EXPECT_EQ(items.GetSize(), 0); // rows with lower-case keys find their files in any case

    file(QStringLiteral("Lib/Changed.php"), "b");
    file(QStringLiteral("Lib/Neu.php"));
    QFile::remove(root() + QStringLiteral("Lib/alt.php"));
    // One move makes two entries: the row at the old place has lost its file, and the file at the
    // new place has no row.
    QFile::rename(root() + QStringLiteral("Lib/moved.php"), root() + QStringLiteral("Moved.php"));
    // A deletion that was recorded is no error any more.
    QFile::remove(root() + QStringLiteral("Lib/gone.php"));
    // The file is already gone, so its row is marked missing and the entry is logged with action
    // 3, not the 2 passed in.
    engine->CreateChecksums(QStringLiteral("admin"), {root() + QStringLiteral("Lib/gone.php")}, 2);
    EXPECT_EQ(LogRows(engine->FileKey(root() + QStringLiteral("Lib/gone.php")), 3), 1);

    ASSERT_TRUE(engine->BuildErrorList(items));
    // Entries for existing files show the name as it is on disk, Lib, while a lost file can only
    // be named from its lower-case key, lib.
    EXPECT_EQ(Listing(items),
              (QStringList{
                  QStringLiteral("Datei fehlt|morvelane_php\\lib\\alt.php"),
                  QStringLiteral("Datei fehlt|morvelane_php\\lib\\moved.php"),
                  QStringLiteral("modifiziert|morvelane_php\\Lib\\Changed.php"),
                  QString::fromUtf16(u"Prüfsumme fehlt|morvelane_php\\Lib\\Neu.php"),
                  QString::fromUtf16(u"Prüfsumme fehlt|morvelane_php\\Moved.php"),
              }));
    // The first pass comes before the second; a changed file carries its stored status.
    ASSERT_EQ(items.GetSize(), 5);
    // Three files in error come from the first pass over the disk, and the two rows without a file
    // from the second pass. Only the latter carry status 4.
    EXPECT_EQ(items.GetAt(3)->nStatus, 4);
    EXPECT_EQ(items.GetAt(4)->nStatus, 4);
    for (qsizetype i = 0; i < 3; ++i) {
        EXPECT_NE(items.GetAt(i)->nStatus, 4);
    }

    // The same list with one hashing thread as with many.
    CItemsInfo serial;
    // The entries are compared position by position, so the order may not depend on which thread
    // finishes first.
    engine->SetThreads(1);
    ASSERT_TRUE(engine->BuildErrorList(serial));
    ASSERT_EQ(serial.GetSize(), items.GetSize());
    for (qsizetype i = 0; i < items.GetSize(); ++i) {
        EXPECT_EQ(serial.GetAt(i)->strName, items.GetAt(i)->strName);
    }
}

TEST_P(EngineTest, RecordingKeepsOneRowPerFileAndLogsEveryRecording)
{
    const QString a = file(QStringLiteral("A.php"));
    const QString b = file(QStringLiteral("sub/b.css"));
    const QString unguarded = file(QStringLiteral("sub/b.txt"));
    // The ending is a guarded one, but the directory is not, so the file is passed over like the
    // .txt file.
    const QString inLog = file(QStringLiteral("log/x.php"));
    const QString key = engine->FileKey(a);
    EXPECT_EQ(key, QStringLiteral("htdocs\\morvelane\\morvelane_php\\a.php"));

    // Nothing guarded: only the commit.
    EXPECT_TRUE(engine->CreateChecksums(QStringLiteral("u"), {}, 4));
    EXPECT_TRUE(engine->CreateChecksums(QStringLiteral("u"), {unguarded, inLog}, 4));
    EXPECT_EQ(Rows(), 0);
    EXPECT_EQ(env->db.Number(QStringLiteral("SELECT COUNT(*) FROM KDSYSTEM.KDS000LOG")), 0);

    EXPECT_TRUE(engine->CreateChecksums(QStringLiteral("u"), {a, b}, 4));
    EXPECT_EQ(Rows(), 2);
    EXPECT_EQ(LogRows(key, 4), 1);
    int status = 0;
    QString recorder;
    QString checksum;
    ASSERT_EQ(env->db.ReadChecksum(key, status, recorder, checksum), 0);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(recorder, QStringLiteral("u"));
    // The stored value equals a fresh hash of the file, so it was taken from the contents.
    EXPECT_EQ(checksum, engine->FileChecksum(a));

    // Recorded again by another user: the same row changes, a second log row follows.
    EXPECT_TRUE(engine->CreateChecksums(QStringLiteral("v"), {a}, 2));
    EXPECT_EQ(Rows(), 2);
    EXPECT_EQ(LogRows(key, 2), 1);
    ASSERT_EQ(env->db.ReadChecksum(key, status, recorder, checksum), 0);
    EXPECT_EQ(recorder, QStringLiteral("v"));

    // A file that is gone: its row marked missing, logged with 3 whatever was passed.
    QFile::remove(a);
    const QString never = root() + QStringLiteral("never.php");
    EXPECT_TRUE(engine->CreateChecksums(QStringLiteral("w"), {a, never}, 2));
    ASSERT_EQ(env->db.ReadChecksum(key, status, recorder, checksum), 0);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(checksum, QString(32, u'0'));
    EXPECT_EQ(LogRows(key, 3), 1);
    // The log gets an entry even for a file without a row, while the table gains nothing.
    EXPECT_EQ(LogRows(engine->FileKey(never), 3), 1);
    EXPECT_EQ(Rows(), 2); // no row for a file that never had one
    // Both files count, including the one that had no row to mark. Finding no row is not counted
    // as a failed statement.
    EXPECT_EQ(engine->LastRun().markedMissing, 2);
    EXPECT_EQ(engine->LastRun().failedStatements, 0);

    // After a tree run every readable guarded file shows "Ok" with its recorder.
    file(QStringLiteral("A.php"));
    // The file is back, so its row, last marked missing, must return to Ok under the new recorder.
    ASSERT_TRUE(engine->CreateChecksumsForTree(QStringLiteral("x"), root()));
    CItemsInfo items;
    ASSERT_TRUE(engine->ScanDirectory(items, root()));
    for (const auto &item : items) {
        EXPECT_EQ(item->strStatus, QStringLiteral("Ok")) << item->strName.toStdString();
        EXPECT_EQ(item->strRecorder, QStringLiteral("x"));
    }
}

TEST_P(EngineTest, LongWorkReportsProgressOnTheCallingThread)
{
    QStringList files;
    for (int i = 0; i < 40; ++i) {
        files.append(file(QStringLiteral("p/f%1.php").arg(i), QByteArray(1000 + i, 'x')));
    }
    std::vector<std::pair<std::int64_t, std::int64_t>> seen;
    // The callback appends to a vector without a lock, which is correct only because the engine
    // calls it on the thread that started the work.
    engine->SetProgress(
        [&](std::int64_t done, std::int64_t total) { seen.emplace_back(done, total); });
    engine->CreateChecksums(QStringLiteral("u"), files, 4);
    ASSERT_FALSE(seen.empty());
    // The last report has to reach the total, one step for each of the 40 files. The loop below
    // allows equal neighbours but no step back.
    EXPECT_EQ(seen.back(), std::make_pair(std::int64_t{40}, std::int64_t{40}));
    for (std::size_t i = 1; i < seen.size(); ++i) {
        EXPECT_LE(seen[i - 1].first, seen[i].first);
    }
    seen.clear();
    CItemsInfo items;
    engine->BuildErrorList(items);
    EXPECT_EQ(items.GetSize(), 0);
    ASSERT_FALSE(seen.empty());
    // Only the end is checked here: whatever the total of an error list is, the last report must
    // reach it.
    EXPECT_EQ(seen.back().first, seen.back().second);
}

// Three fixed drivers instead of AllDialects(); DialectName supplies the suffix of each test's
// name.
INSTANTIATE_TEST_SUITE_P(Drivers, EngineTest,
                         ::testing::Values(DbDialect{"SQLITE", "kdsqlite", true},
                                           DbDialect{"MYSQL", "kdmaria", false},
                                           DbDialect{"ORACLE", "kdmaria_oracle", false}),
                         DialectName);

} // namespace
