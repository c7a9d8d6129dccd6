/*
 * Fills a file list model with hand-made records and checks what a view would read from it: texts,
 * alignment, colours, icons, row order and status counts. Most tests build records with MakeRecord
 * or FiveRecords, hand them over through SetRecords, and read the rows back by index, Record,
 * Names or Pointers. The time zone and locale are set once before all tests, and expected times
 * depend on them. Each test then gets an empty model with a consistency tester attached. The last
 * two tests send statuses, sizes and times in later batches, addressed by a record's place in the
 * list as given and not by its row.
 */
#include "engine/EngineTypes.h"
#include "ui/CFileListModel.h"

#include <QAbstractItemModelTester>
#include <QBrush>
#include <QIcon>
#include <QItemSelectionModel>
#include <QLocale>
#include <QPersistentModelIndex>
#include <QSignalSpy>
#include <QTest>

#include <ctime>
#include <memory>
#include <vector>

namespace {

using Records = std::vector<std::unique_ptr<tagITEMINFO>>;

// Builds one record for the model to own. The defaults stand for a file with size 0, an invalid
// time, no texts and STATUS_NONE. Status text and status number are set independently, so a caller
// who needs them to agree must pass both; the colour and icon tests give only the number.
std::unique_ptr<tagITEMINFO> MakeRecord(const QString &name, quint32 size = 0,
                                        const QDateTime &time = {}, const QString &status = {},
                                        qint32 nStatus = STATUS_NONE, const QString &recorder = {})
{
    auto item = std::make_unique<tagITEMINFO>();
    item->strName = name;
    item->dwSize = size;
    item->ftLastWrite = time;
    item->strStatus = status;
    item->nStatus = nStatus;
    item->strRecorder = recorder;
    return item;
}

// Reads the arguments as local time and returns the same instant in UTC, the form the records
// hold. The result depends on the zone set in initTestCase: at five and a half hours ahead,
// 09:05:07 becomes 03:35:07 UTC.
QDateTime LocalAsUtc(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime).toUTC();
}

// Each column orders these five differently from the others, from a case-sensitive
// order and from the order of the cell texts.
Records FiveRecords()
{
    // Given as D, a, e, B, c. By size the rows must become e, B, c, a, D (0, 9, 10, 100,
    // 4294967295); compared as texts, "9" would come last. By time B comes first, though its text
    // starts with "20." and that of D with "01.".
    Records r;
    r.push_back(MakeRecord(QStringLiteral("D.php"), 4294967295U, LocalAsUtc(2011, 3, 1, 8, 0, 0),
                           QString::fromUtf16(u"Prüfsumme fehlt"), STATUS_NO_CHECKSUM,
                           QStringLiteral("Gamma")));
    r.push_back(MakeRecord(QStringLiteral("a.php"), 100, LocalAsUtc(2011, 3, 1, 9, 0, 0),
                           QStringLiteral("modifiziert"), STATUS_MODIFIED, QStringLiteral("zeta")));
    r.push_back(MakeRecord(QStringLiteral("e.php"), 0, LocalAsUtc(2012, 11, 30, 0, 0, 0), {},
                           STATUS_NONE, QStringLiteral("delta")));
    r.push_back(MakeRecord(QStringLiteral("B.php"), 9, LocalAsUtc(2010, 5, 20, 12, 0, 0),
                           QStringLiteral("Ok"), STATUS_OK, QStringLiteral("Beta")));
    r.push_back(MakeRecord(QStringLiteral("c.php"), 10, LocalAsUtc(2012, 1, 2, 0, 0, 0),
                           QStringLiteral("Datei fehlt"), STATUS_FILE_MISSING,
                           QStringLiteral("alpha")));
    return r;
}

// Reduces an alignment role value to its horizontal part, so a vertical flag such as AlignVCenter
// does not disturb the comparison. Both an int and a Qt::Alignment are accepted; an invalid value
// gives 0, which equals none of the expected alignments.
int HorizontalAlignment(const QVariant &value)
{
    const int flags = value.typeId() == QMetaType::Int
                          ? value.toInt()
                          : qvariant_cast<Qt::Alignment>(value).toInt();
    return flags & Qt::AlignHorizontal_Mask;
}

} // namespace

// QtTest calls init and cleanup around each test function and each of its data rows, so no records
// or sort order carry over from one to the next.
class TestFileListModel : public QObject
{
    Q_OBJECT

    std::unique_ptr<CFileListModel> model;
    // Observes the model, so it is declared after it and is destroyed first, the same order
    // cleanup follows.
    std::unique_ptr<QAbstractItemModelTester> tester;

    // File names from the first row to the last, for comparing the order of the rows.
    QStringList Names() const
    {
        QStringList names;
        for (int row = 0; row < model->rowCount(); ++row) {
            names << model->Record(row)->strName;
        }
        return names;
    }

    // Record addresses in row order. Comparing these shows that the very same records stand in the
    // same rows, which equal texts alone would not prove.
    std::vector<const tagITEMINFO *> Pointers() const
    {
        std::vector<const tagITEMINFO *> pointers;
        for (int row = 0; row < model->rowCount(); ++row) {
            pointers.push_back(model->Record(row));
        }
        return pointers;
    }

    // Row of a file in the present order, to be asked again after each sort. An unknown name gives
    // -1, for which Record returns null, so tests must ask for names they have put in.
    int RowOf(const QString &name) const { return static_cast<int>(Names().indexOf(name)); }

private slots:
    // Must run before any local time is converted: the variable is set first, then the C library
    // is told to read it again. In this notation a minus sign means east of Greenwich, so local
    // time is UTC plus 5:30.
    void initTestCase()
    {
        // A zone off UTC by a non-whole hour shows a missing conversion to local time; a
        // German default locale shows locale-formatted numbers ("1.234").
        qputenv("TZ", "QQQ-5:30");
#ifdef Q_OS_WIN
        _tzset();
#else
        tzset();
#endif
        // Proves the zone took effect. If local time were still UTC, the time tests would pass
        // without any conversion; a failure here stops the run before them.
        QVERIFY(LocalAsUtc(2011, 2, 3, 9, 5, 7).time() != QTime(9, 5, 7));
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }

    void init()
    {
        model = std::make_unique<CFileListModel>();
        // Checks every reset and re-layout of each test below.
        tester = std::make_unique<QAbstractItemModelTester>(
            model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    }

    void cleanup()
    {
        // The tester goes before the model it watches, so it does not see the model being
        // destroyed.
        tester.reset();
        model.reset();
    }

    // Most of the checking is done by the tester from init, which reports broken signals or
    // indexes while the calls below run. The explicit checks cover the empty model: no rows, a
    // null record, and sorting with nothing to sort.
    void staysConsistentAcrossResetsAndSorts()
    {
        QItemSelectionModel selection(model.get());
        model->SetRecords(FiveRecords());
        // A selection makes the model keep persistent indexes, which each sort below has to carry
        // along and Clear has to drop.
        selection.select(model->index(1, 0),
                         QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // Both directions lead to the same rows, as sortsAscendingByColumn shows, so the second
        // call of each pair is a sort that moves nothing. The tester thus sees both kinds.
        for (int column = 0; column < CFileListModel::ColumnCount; ++column) {
            model->sort(column, Qt::DescendingOrder);
            model->sort(column, Qt::AscendingOrder);
        }
        model->Clear();
        QCOMPARE(model->rowCount(), 0);
        QVERIFY(model->Record(0) == nullptr);
        model->sort(CFileListModel::ColSize);
        model->SetRecords({});
        QCOMPARE(model->rowCount(), 0);
        model->SetRecords(FiveRecords());
        QCOMPARE(model->rowCount(), 5);
    }

    // QtTest checks each value against the type its column was added with, hence the casts of
    // column numbers and alignment flags to int.
    void headersAndAlignment_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("header");
        QTest::addColumn<int>("alignment");
        QTest::newRow("name") << int(CFileListModel::ColName) << QStringLiteral("Datei")
                              << int(Qt::AlignLeft);
        QTest::newRow("size") << int(CFileListModel::ColSize) << QString::fromUtf16(u"Größe")
                              << int(Qt::AlignRight);
        QTest::newRow("time") << int(CFileListModel::ColTime) << QString::fromUtf16(u"Geändert am")
                              << int(Qt::AlignHCenter);
        // The icon stands at the left of the cell: the text beside it.
        QTest::newRow("status") << int(CFileListModel::ColStatus) << QStringLiteral("Status")
                                << int(Qt::AlignLeft);
        QTest::newRow("recorder") << int(CFileListModel::ColRecorder) << QStringLiteral("Erfasser")
                                  << int(Qt::AlignRight);
    }

    // The headers are read while the model is still empty, so they must not depend on rows.
    // Records are set just before the cell alignment is read, as that needs a valid index.
    void headersAndAlignment()
    {
        QFETCH(int, column);
        QFETCH(QString, header);
        QFETCH(int, alignment);
        QCOMPARE(model->columnCount(), 5);
        QCOMPARE(model->headerData(column, Qt::Horizontal).toString(), header);
        QCOMPARE(
            HorizontalAlignment(model->headerData(column, Qt::Horizontal, Qt::TextAlignmentRole)),
            alignment);
        model->SetRecords(FiveRecords());
        QCOMPARE(HorizontalAlignment(model->index(0, column).data(Qt::TextAlignmentRole)),
                 alignment);
    }

    // Each row sets the size or time it needs and the text expected in one column. The name,
    // status and recorder texts are fixed in cellTexts.
    void cellTexts_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<quint32>("size");
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<QString>("expected");
        const QDateTime none;
        // Under the German default locale a grouped number would read "1.234"; the cell must show
        // plain digits.
        QTest::newRow("size") << int(CFileListModel::ColSize) << 1234U << none
                              << QStringLiteral("1234");
        QTest::newRow("size zero")
            << int(CFileListModel::ColSize) << 0U << none << QStringLiteral("0");
        // The largest value of the 32-bit size field; passed through a signed int it would show as
        // -1.
        QTest::newRow("size 32-bit max")
            << int(CFileListModel::ColSize) << 4294967295U << none << QStringLiteral("4294967295");
        QTest::newRow("time leading zeros")
            << int(CFileListModel::ColTime) << 0U << LocalAsUtc(2011, 2, 3, 9, 5, 7)
            << QStringLiteral("03.02.2011 09:05:07");
        // Stored as 18:30:01 UTC on the last day of the year before. Without the conversion to
        // local time the day, month, year and hour would all be wrong.
        QTest::newRow("time at new year")
            << int(CFileListModel::ColTime) << 0U << LocalAsUtc(2012, 1, 1, 0, 0, 1)
            << QStringLiteral("01.01.2012 00:00:01");
        QTest::newRow("time late evening")
            << int(CFileListModel::ColTime) << 0U << LocalAsUtc(1999, 12, 31, 23, 59, 58)
            << QStringLiteral("31.12.1999 23:59:58");
        // An invalid time must give an empty cell, not a placeholder date.
        QTest::newRow("time invalid") << int(CFileListModel::ColTime) << 0U << none << QString();
        QTest::newRow("name") << int(CFileListModel::ColName) << 0U << none
                              << QString::fromUtf16(u"Bücher/Übersicht.php");
        QTest::newRow("status") << int(CFileListModel::ColStatus) << 0U << none
                                << QString::fromUtf16(u"Prüfsumme fehlt");
        QTest::newRow("recorder") << int(CFileListModel::ColRecorder) << 0U << none
                                  << QString::fromUtf16(u"Jürgen");
    }

    // Checks the same text twice: from the static CellText and through the model's display role,
    // so the two cannot drift apart.
    void cellTexts()
    {
        QFETCH(int, column);
        QFETCH(quint32, size);
        QFETCH(QDateTime, time);
        QFETCH(QString, expected);
        auto item = MakeRecord(QString::fromUtf16(u"Bücher/Übersicht.php"), size, time,
                               QString::fromUtf16(u"Prüfsumme fehlt"), STATUS_NO_CHECKSUM,
                               QString::fromUtf16(u"Jürgen"));
        // Has to come before the move below, which leaves item null.
        QCOMPARE(CFileListModel::CellText(*item, column), expected);
        Records records;
        records.push_back(std::move(item));
        model->SetRecords(std::move(records));
        QCOMPARE(model->index(0, column).data().toString(), expected);
    }

    // Despite the name, the rows cover both sort orders. Each column's expected list is written
    // once and used for two data rows.
    void sortsAscendingByColumn_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<Qt::SortOrder>("order");
        QTest::addColumn<QStringList>("expected");
        const struct
        {
            const char *name;
            int column;
            QStringList expected;
        } columns[] = {
            {"name",
             CFileListModel::ColName,
             {QStringLiteral("a.php"), QStringLiteral("B.php"), QStringLiteral("c.php"),
              QStringLiteral("D.php"), QStringLiteral("e.php")}},
            {"size",
             CFileListModel::ColSize,
             {QStringLiteral("e.php"), QStringLiteral("B.php"), QStringLiteral("c.php"),
              QStringLiteral("a.php"), QStringLiteral("D.php")}},
            {"time",
             CFileListModel::ColTime,
             {QStringLiteral("B.php"), QStringLiteral("D.php"), QStringLiteral("a.php"),
              QStringLiteral("c.php"), QStringLiteral("e.php")}},
            {"status",
             CFileListModel::ColStatus,
             {QStringLiteral("e.php"), QStringLiteral("c.php"), QStringLiteral("a.php"),
              QStringLiteral("B.php"), QStringLiteral("D.php")}},
            {"recorder",
             CFileListModel::ColRecorder,
             {QStringLiteral("c.php"), QStringLiteral("B.php"), QStringLiteral("e.php"),
              QStringLiteral("D.php"), QStringLiteral("a.php")}},
        };
        for (const auto &c : columns) {
            QTest::addRow("%s ascending", c.name) << c.column << Qt::AscendingOrder << c.expected;
            // The same expected list as for ascending: the model has to sort upwards even when
            // asked for descending order.
            QTest::addRow("%s descending", c.name) << c.column << Qt::DescendingOrder << c.expected;
        }
    }

    void sortsAscendingByColumn()
    {
        QFETCH(int, column);
        QFETCH(Qt::SortOrder, order);
        QFETCH(QStringList, expected);
        model->SetRecords(FiveRecords());
        // Start from an order other than the one expected.
        model->sort(column == CFileListModel::ColRecorder ? CFileListModel::ColSize
                                                          : CFileListModel::ColRecorder);
        model->sort(column, order);
        QCOMPARE(Names(), expected);
        // A second identical request must leave the rows alone and not turn them round.
        model->sort(column, order);
        QCOMPARE(Names(), expected);
    }

    // The records go in as D, a, e, B, c and must come out by name without a call to sort.
    // Ignoring case matters: a case-sensitive order would put B and D before a.
    void setRecordsSortsByName()
    {
        model->SetRecords(FiveRecords());
        QCOMPARE(Names(), (QStringList{QStringLiteral("a.php"), QStringLiteral("B.php"),
                                       QStringLiteral("c.php"), QStringLiteral("D.php"),
                                       QStringLiteral("e.php")}));
    }

    void sortingAgainKeepsTiedRows_data()
    {
        QTest::addColumn<int>("column");
        for (int column = 0; column < CFileListModel::ColumnCount; ++column) {
            QTest::addRow("column %d", column) << column;
        }
    }

    // Takes the row order after a first sort as the reference, then sorts by the same column again
    // in both directions. Tied records must keep their places each time.
    void sortingAgainKeepsTiedRows()
    {
        QFETCH(int, column);
        // Many ties (ignoring case) in every column but the name; over 16 rows, so an
        // unstable sort would reorder them.
        Records records;
        const QDateTime time = LocalAsUtc(2011, 2, 3, 9, 5, 7);
        // Names run backwards from f59 to f0, so SetRecords has to reorder them. Sizes split into
        // 20 records of 7 and 40 of 8, the time is the same throughout, and status and recorder
        // differ only in case.
        for (int i = 0; i < 60; ++i) {
            const bool upper = i % 2 == 0;
            records.push_back(MakeRecord(QStringLiteral("f%1.php").arg(59 - i), i % 3 == 0 ? 7 : 8,
                                         time, upper ? QStringLiteral("OK") : QStringLiteral("ok"),
                                         STATUS_OK,
                                         upper ? QStringLiteral("MAX") : QStringLiteral("max")));
        }
        model->SetRecords(std::move(records));
        model->sort(column);
        const auto first = Pointers();
        model->sort(column);
        QVERIFY(Pointers() == first);
        model->sort(column, Qt::DescendingOrder);
        QVERIFY(Pointers() == first);
    }

    // Selection, current index and a persistent index must stay with their records, not their row
    // numbers. B.php, for example, is in row 1 by name and row 0 by time, and the selection has to
    // follow it.
    void selectionFollowsRecords()
    {
        model->SetRecords(FiveRecords());
        QItemSelectionModel selection(model.get());
        selection.select(model->index(RowOf(QStringLiteral("B.php")), 0),
                         QItemSelectionModel::Select | QItemSelectionModel::Rows);
        selection.select(model->index(RowOf(QStringLiteral("D.php")), 0),
                         QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // NoUpdate moves the current index without touching the selection; otherwise c.php would
        // turn up among the selected names below.
        selection.setCurrentIndex(model->index(RowOf(QStringLiteral("c.php")), 0),
                                  QItemSelectionModel::NoUpdate);
        const QPersistentModelIndex statusCell =
            model->index(RowOf(QStringLiteral("a.php")), CFileListModel::ColStatus);
        for (int column :
             {CFileListModel::ColSize, CFileListModel::ColTime, CFileListModel::ColRecorder,
              CFileListModel::ColStatus, CFileListModel::ColName}) {
            model->sort(column);
            QStringList selected;
            for (const QModelIndex &index : selection.selectedRows()) {
                selected << model->Record(index.row())->strName;
            }
            // The selection may list its rows in any order, so the names are sorted before they
            // are compared.
            selected.sort();
            QCOMPARE(selected, (QStringList{QStringLiteral("B.php"), QStringLiteral("D.php")}));
            QCOMPARE(model->Record(selection.currentIndex().row())->strName,
                     QStringLiteral("c.php"));
            QVERIFY(statusCell.isValid());
            // The index must keep its column as well as its record; a sort that mapped rows alone
            // could leave it on another cell.
            QCOMPARE(statusCell.column(), int(CFileListModel::ColStatus));
            QCOMPARE(statusCell.data().toString(), QStringLiteral("modifiziert"));
        }
    }

    void statusColours()
    {
        Records records;
        // The name takes the number of records so far, f0 to f4, so the row number below is also
        // the position in this list: 0 is Ok, 3 is the missing file and 4 has no status.
        for (qint32 status :
             {STATUS_OK, STATUS_MODIFIED, STATUS_NO_CHECKSUM, STATUS_FILE_MISSING, STATUS_NONE}) {
            // Named in the order given, so rows 0 to 4 keep it.
            records.push_back(MakeRecord(QStringLiteral("f%1.php").arg(records.size()), 0, {},
                                         QString(), status));
        }
        model->SetRecords(std::move(records));
        auto brush = [this](int row) {
            return model->index(row, CFileListModel::ColStatus).data(Qt::ForegroundRole);
        };
        QColor colours[4];
        for (int row = 0; row < 4; ++row) {
            const QVariant value = brush(row);
            QVERIFY2(value.canConvert<QBrush>(), qPrintable(QString::number(row)));
            const QBrush b = qvariant_cast<QBrush>(value);
            QVERIFY(b.style() != Qt::NoBrush);
            colours[row] = b.color();
            QVERIFY(colours[row].isValid());
        }
        // Ok, modified and no checksum must differ from one another. The missing file's colour in
        // place 3 need only be valid, so it may equal one of them.
        QVERIFY(colours[0] != colours[1]);
        QVERIFY(colours[0] != colours[2]);
        QVERIFY(colours[1] != colours[2]);
        QVERIFY(colours[0].green() > colours[0].red()); // Ok is green-ish
        QVERIFY(colours[1].red() > colours[1].green()); // modified is red-ish
        // STATUS_NONE gives no brush at all, which leaves the view's own text colour in place.
        QVERIFY(!brush(4).isValid());
    }

    void statusIcons_data()
    {
        QTest::addColumn<qint32>("status");
        QTest::addColumn<bool>("icon");
        QTest::newRow("ok") << STATUS_OK << true;
        QTest::newRow("modified") << STATUS_MODIFIED << true;
        QTest::newRow("no checksum") << STATUS_NO_CHECKSUM << true;
        QTest::newRow("file missing") << STATUS_FILE_MISSING << true;
        QTest::newRow("not guarded") << STATUS_NONE << false;
    }

    void statusIcons()
    {
        QFETCH(qint32, status);
        QFETCH(bool, icon);
        Records records;
        records.push_back(MakeRecord(QStringLiteral("x.php"), 0, {}, QString(), status));
        model->SetRecords(std::move(records));
        const QVariant value = model->index(0, CFileListModel::ColStatus).data(Qt::DecorationRole);
        // A missing decoration converts to a null icon, so one comparison serves both the statuses
        // with an icon and the one without.
        QCOMPARE(!qvariant_cast<QIcon>(value).isNull(), icon);
    }

    // Replaces the whole list 200 times, then checks that the rows hold exactly the records of the
    // last round.
    void reloadingReplacesRows()
    {
        std::vector<const tagITEMINFO *> last;
        for (int round = 0; round < 200; ++round) {
            Records records;
            last.clear();
            for (int i = 0; i < 50; ++i) {
                // Given in name order, so the rows keep it.
                records.push_back(MakeRecord(
                    QStringLiteral("f%1.php").arg(i, 3, 10, QLatin1Char('0')), quint32(round)));
                // The address is taken before the records are moved into the model. Moving the
                // vector passes on ownership but leaves each record where it is, so the addresses
                // can be compared afterwards.
                last.push_back(records.back().get());
            }
            model->SetRecords(std::move(records));
            QCOMPARE(model->rowCount(), 50);
        }
        QVERIFY(Pointers() == last);
        // Just outside the range at both ends: rows 0 to 49 exist, and -1 and 50 must give null.
        QVERIFY(model->Record(-1) == nullptr);
        QVERIFY(model->Record(50) == nullptr);
    }

    // Statuses come later, by the place of their record in the list as read, whatever
    // the rows' order is by then; a list sorted by status is sorted again once all are in.
    void statusesFilledInLater()
    {
        // Places as read: c.php 0, a.php 1, b.php 2, readme.txt 3. The later statuses use these
        // numbers, although sorting has moved the rows by then.
        Records records;
        const QString pending = QStringLiteral("wird geprüft");
        for (const char *name : {"c.php", "a.php", "b.php", "readme.txt"}) {
            const bool guarded = QByteArray(name).endsWith(".php");
            records.push_back(MakeRecord(QLatin1String(name), 0, {}, guarded ? pending : QString(),
                                         guarded ? CFileListModel::kStatusPending : STATUS_NONE));
        }
        model->SetRecords(std::move(records));
        model->sort(CFileListModel::ColStatus);
        // readme.txt has STATUS_NONE and is not waited for, so three of the four records are
        // pending.
        QCOMPARE(model->StatusCounts().pending, 3);
        // The spies are made after the sort, so they count only the signals caused by the batches
        // below.
        QSignalSpy complete(model.get(), &CFileListModel::StatusesComplete);
        QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);

        model->ApplyStatuses({{}, {{0, STATUS_OK, QStringLiteral("admin")}}}); // c.php
        QCOMPARE(model->Record(RowOf(QStringLiteral("c.php")))->strStatus, QStringLiteral("Ok"));
        QCOMPARE(model->Record(RowOf(QStringLiteral("c.php")))->strRecorder,
                 QStringLiteral("admin"));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(complete.size(), 0);
        // Settles the last two pending records, so the completion signal comes once and the rows
        // are sorted again: the empty status first, then modifiziert, Ok and Prüfsumme fehlt.
        model->ApplyStatuses({{}, {{1, STATUS_MODIFIED, {}}, {2, STATUS_NO_CHECKSUM, {}}}});
        QCOMPARE(complete.size(), 1);
        QCOMPARE(Names(), (QStringList{QStringLiteral("readme.txt"), QStringLiteral("a.php"),
                                       QStringLiteral("c.php"), QStringLiteral("b.php")}));
        const CFileListModel::Counts counts = model->StatusCounts();
        QCOMPARE(counts.files, 4);
        QCOMPARE(counts.ok, 1);
        QCOMPARE(counts.modified, 1);
        QCOMPARE(counts.noChecksum, 1);
        QCOMPARE(counts.pending, 0);
        // A status for a record that is no more is dropped.
        model->ApplyStatuses({{}, {{7, STATUS_OK, {}}}});
        QCOMPARE(model->StatusCounts().ok, 1);
    }

    // A big folder shows its names first: sizes and times are blank until they come, and a
    // list sorted by one of them is sorted again once all are in.
    void sizesAndTimesFilledInLater()
    {
        // bFactsPending tells an unknown size from a real one: the records hold size 0, which
        // would otherwise show as "0" instead of blank.
        Records records;
        for (const char *name : {"a.php", "b.php", "c.php"}) {
            records.push_back(MakeRecord(QLatin1String(name)));
            records.back()->bFactsPending = true;
        }
        model->SetRecords(std::move(records));
        model->sort(CFileListModel::ColSize);
        const QModelIndex size = model->index(0, CFileListModel::ColSize);
        QCOMPARE(size.data().toString(), QString());
        QCOMPARE(model->index(0, CFileListModel::ColTime).data().toString(), QString());
        QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);

        // Builds the facts of an existing file for the record at the given place. The fixed time
        // only has to be valid, since the test merely checks that the time cell is not empty.
        const auto facts = [](qsizetype index, std::uint64_t bytes) {
            NativeFs::Info info;
            info.kind = NativeFs::Kind::File;
            info.size = bytes;
            info.modifiedMs = 1'600'000'000'000;
            return CStatusFiller::Facts{index, info};
        };
        // Two records in one batch must raise a single dataChanged. c.php is still pending, so the
        // rows stay in name order although a.php is now larger than b.php.
        model->ApplyStatuses({{facts(0, 300), facts(1, 100)}, {}});
        QCOMPARE(changed.size(), 1);
        QCOMPARE(model->Record(RowOf(QStringLiteral("a.php")))->dwSize, 300U);
        QCOMPARE(Names(), (QStringList{QStringLiteral("a.php"), QStringLiteral("b.php"),
                                       QStringLiteral("c.php")})); // not yet sorted again
        // c.php is gone since the listing: blank, and no longer waited for.
        NativeFs::Info gone;
        // Facts for b.php arrive a second time and must change nothing. The default-made entry for
        // c.php ends the waiting, so the list is sorted by size: c.php without one, b.php with
        // 100, a.php with 300.
        model->ApplyStatuses({{facts(1, 100), {2, gone}}, {}});
        QCOMPARE(Names(), (QStringList{QStringLiteral("c.php"), QStringLiteral("b.php"),
                                       QStringLiteral("a.php")}));
        QCOMPARE(model->index(0, CFileListModel::ColSize).data().toString(), QString());
        QCOMPARE(model->index(1, CFileListModel::ColSize).data().toString(), QStringLiteral("100"));
        QVERIFY(!model->index(1, CFileListModel::ColTime).data().toString().isEmpty());
    }
};

// Provides the application object that icons need. The moc output is included below because the
// Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestFileListModel)
#include "tst_filelistmodel.moc"
