/*
 * Checks DiffContents and UnifiedDiff from two sides. The parameterized test turns pairs of
 * contents into a unified diff, runs the external `patch` program on the old content and compares
 * the result with the new one, so it needs `patch` on the PATH. The plain tests look at the line
 * list itself and at contents that are not compared line by line.
 */
#include "versions/TextDiff.h"

#include "TestDir.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

// What `patch` makes of the old content and the unified diff.
QByteArray Patched(const TestDir &dir, const QByteArray &oldContent, const QByteArray &unified)
{
    const QString file = dir.filePath(QStringLiteral("file.php"));
    QFile out(file);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(oldContent);
    out.close();
    QProcess patch;
    // The file is named on the command line, so the a/ and b/ names in the diff's header do not
    // choose it. With -f `patch` asks no questions, which nobody could answer here.
    patch.start(QStringLiteral("patch"), {QStringLiteral("-s"), QStringLiteral("-f"), file});
    EXPECT_TRUE(patch.waitForStarted());
    patch.write(unified);
    // `patch` reads the diff until its input ends; left open, it would wait for more and never
    // finish.
    patch.closeWriteChannel();
    EXPECT_TRUE(patch.waitForFinished());
    EXPECT_EQ(patch.exitCode(), 0) << patch.readAll().toStdString();
    QFile in(file);
    EXPECT_TRUE(in.open(QIODevice::ReadOnly));
    return in.readAll();
}

class TextDiffTest : public ::testing::TestWithParam<std::pair<QByteArray, QByteArray>>
{};

// However the lines were matched, the unified form turns the old content into the new.
TEST_P(TextDiffTest, TheUnifiedFormTurnsTheOldContentIntoTheNew)
{
    const auto &[before, after] = GetParam();
    const TextDiff diff = DiffContents(before, after);
    ASSERT_EQ(diff.form, TextDiff::Form::Text);
    EXPECT_EQ(diff.same, before == after);
    const QByteArray unified = UnifiedDiff(diff, "a/file.php", "b/file.php");
    // Equal contents must give no output at all, not even a header, so there is nothing to hand to
    // `patch`.
    if (before == after) {
        EXPECT_TRUE(unified.isEmpty());
        return;
    }
    TestDir dir;
    EXPECT_EQ(Patched(dir, before, unified), after) << unified.toStdString();
}

QByteArray Numbered(int from, int to)
{
    QByteArray text;
    for (int i = from; i <= to; ++i) {
        text += "line " + QByteArray::number(i) + "\n";
    }
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextDiffTest,
    ::testing::Values(
        std::pair<QByteArray, QByteArray>{"", ""}, std::pair<QByteArray, QByteArray>{"", "<?php\n"},
        std::pair<QByteArray, QByteArray>{"<?php\n", ""},
        std::pair<QByteArray, QByteArray>{"a\nb\nc", "a\nb\nc\n"}, // the last line's end
        std::pair<QByteArray, QByteArray>{"a\r\nb\r\n", "a\nb\r\n"},
        std::pair<QByteArray, QByteArray>{Numbered(1, 40), Numbered(1, 9) + "eval($_GET['x']);\n" +
                                                               Numbered(10, 30) + Numbered(32, 40)},
        std::pair<QByteArray, QByteArray>{Numbered(1, 20), Numbered(5, 24)},
        std::pair<QByteArray, QByteArray>{"x\n" + Numbered(1, 5), Numbered(1, 5) + "x\n"}));

TEST(TextDiffLines, NumbersEachLineOnItsSide)
{
    const TextDiff diff = DiffContents("a\nb\nc\n", "a\nB\nc\nd\n");
    ASSERT_EQ(diff.lines.size(), 5U);
    using K = DiffLine::Kind;
    const std::vector<std::tuple<K, qsizetype, qsizetype>> expected{
        {K::Same, 1, 1}, {K::Removed, 2, 0}, {K::Added, 0, 2}, {K::Same, 3, 3}, {K::Added, 0, 4}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(diff.lines[i].kind, std::get<0>(expected[i])) << i;
        EXPECT_EQ(diff.lines[i].oldLine, std::get<1>(expected[i])) << i;
        EXPECT_EQ(diff.lines[i].newLine, std::get<2>(expected[i])) << i;
    }
}

TEST(TextDiffLines, BinaryAndLargeContentsAreSaidAsSuch)
{
    // The literal is split because E is a hex digit and would otherwise be read as part of \x7f.
    // The explicit length keeps the zero byte inside the content.
    static constexpr char kBinary[] = "\x7f"
                                      "ELF\0\x01";
    const QByteArray binary(kBinary, sizeof(kBinary) - 1);
    const TextDiff diff = DiffContents("<?php\n", binary);
    EXPECT_EQ(diff.form, TextDiff::Form::Binary);
    EXPECT_FALSE(diff.same);
    EXPECT_EQ(UnifiedDiff(diff, "a", "b"), QByteArray("Binary files a and b differ\n"));
    // One byte over the limit on one side is enough, however small the other side is.
    const QByteArray large(TextDiff::kMaxBytes + 1, 'x');
    EXPECT_EQ(DiffContents(large, "x").form, TextDiff::Form::TooLarge);
}

} // namespace
