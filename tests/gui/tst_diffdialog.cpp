/*
 * Checks the dialog that sets two versions of a file against each other, and the colour behind its
 * changed lines. Two byte arrays go into the dialog together with a decoding function, and the
 * tests read back the plain text it displays without ever showing the window. The cases cover a
 * one-line insertion, inputs that get a message instead of lines, and one tint on two palettes.
 */
#include "engine/RecordedVersion.h"
#include "ui/CDiffDialog.h"
#include "ui/DiffHtml.h"

#include <QPalette>
#include <QRadioButton>
#include <QTest>

namespace {

QString Latin1(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes);
}

// Both ends count: Lines(1, 2) gives $v1 = 1; and $v2 = 2; on a line each. If from is above to,
// the text is empty.
QByteArray Lines(int from, int to)
{
    QByteArray text;
    for (int i = from; i <= to; ++i) {
        text += "$v" + QByteArray::number(i) + " = " + QByteArray::number(i) + ";\n";
    }
    return text;
}

} // namespace

class TestDiffDialog : public QObject
{
    Q_OBJECT

private slots:
    // The planted line is shown with its number, the lines around it, not the whole file.
    void showsThePlantedLineWithItsNeighbours()
    {
        const QByteArray before = "<?php\n" + Lines(1, 40);
        const QByteArray after = "<?php\n" + Lines(1, 20) + "system($_GET['c']);\n" + Lines(21, 40);
        CDiffDialog dialog(QStringLiteral("Lib\\DB.php"), QStringLiteral("recorded against now"),
                           before, after, Latin1, QStringLiteral("same"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Änderungen: Lib\\DB.php"));
        QCOMPARE(dialog.Summary(), QStringLiteral("recorded against now"));
        const QString unified = dialog.ShownText();
        QVERIFY2(unified.contains(QStringLiteral("22\n+\nsystem($_GET['c']);")),
                 qPrintable(unified));
        QVERIFY(unified.contains(QStringLiteral("$v20 = 20;")));
        QVERIFY(!unified.contains(QStringLiteral("$v10 = 10;"))); // far from the change
        dialog.SetSideBySide(true);
        const QString sideBySide = dialog.ShownText();
        QVERIFY(sideBySide.contains(QStringLiteral("system($_GET['c']);")));
        QVERIFY(sideBySide != unified);
    }

    void saysWhatItCannotShowLineByLine_data()
    {
        QTest::addColumn<QByteArray>("recorded");
        QTest::addColumn<QByteArray>("current");
        QTest::addColumn<QString>("said");
        QTest::newRow("same") << QByteArray("<?php\n") << QByteArray("<?php\n")
                              << QStringLiteral("Keine Unterschiede");
        // The explicit length 5 keeps the NUL and the byte after it; read as a C string, the
        // literal would end after ELF.
        QTest::newRow("binary") << QByteArray("<?php\n") << QByteArray("ELF\0\x01", 5)
                                << QStringLiteral("Binärdatei");
        // One byte over the limit, the smallest size that is too large.
        QTest::newRow("too large")
            << QByteArray("<?php\n") << QByteArray(TextDiff::kMaxBytes + 1, 'x')
            << QStringLiteral("zu groß");
    }
    void saysWhatItCannotShowLineByLine()
    {
        QFETCH(QByteArray, recorded);
        QFETCH(QByteArray, current);
        QFETCH(QString, said);
        CDiffDialog dialog(QStringLiteral("a.php"), {}, recorded, current, Latin1,
                           QStringLiteral("Keine Unterschiede."));
        QVERIFY2(dialog.ShownText().contains(said), qPrintable(dialog.ShownText()));
    }

    // Removed and added lines are tinted so that they read on a light and on a dark base.
    void tintsFollowThePalette()
    {
        QPalette light;
        light.setColor(QPalette::Base, Qt::white);
        QPalette dark;
        dark.setColor(QPalette::Base, QColor(30, 30, 30));
        const QColor red(220, 40, 40);
        // QColor's lightness runs from 0 to 255: the same red must come out pale on white and deep
        // on a near-black base, with red still ahead of green on both.
        QVERIFY(DiffTint(light, red).lightness() > 180);
        QVERIFY(DiffTint(dark, red).lightness() < 90);
        QVERIFY(DiffTint(light, red).red() > DiffTint(light, red).green());
        QVERIFY(DiffTint(dark, red).red() > DiffTint(dark, red).green());
    }
};

QTEST_MAIN(TestDiffDialog)
#include "tst_diffdialog.moc"
