/*
 * Compares two contents line by line and writes the result as a unified diff. DiffContents sorts
 * out binary and too large contents, pairs equal lines at both ends directly and leaves only the
 * middle to the dtl search. Its lines carry numbers from 1 for the old and new side, with 0 on the
 * side that lacks the line. DiffHunks groups the changes into index ranges with context, and
 * UnifiedDiff prints these ranges with their headers.
 */
#include "versions/TextDiff.h"

#include <QString>

#include <algorithm>
#include <dtl/dtl.hpp>
#include <string_view>

namespace {

// Each line keeps its '\n', so a last line without one differs from the same text with one: "a\nb"
// gives "a\n" and "b", and empty content gives no lines. The views point into `content`, which
// must outlive them.
std::vector<std::string_view> Lines(const QByteArray &content)
{
    std::vector<std::string_view> lines;
    const std::string_view all(content.constData(), static_cast<std::size_t>(content.size()));
    std::size_t at = 0;
    while (at < all.size()) {
        const std::size_t end = all.find('\n', at);
        const std::size_t next = end == std::string_view::npos ? all.size() : end + 1;
        lines.push_back(all.substr(at, next - at));
        at = next;
    }
    return lines;
}

bool LooksBinary(const QByteArray &content)
{
    return content.contains('\0');
}

QByteArray Range(qsizetype start, qsizetype count)
{
    // "@@ -0,0": an empty side starts before its first line.
    if (count == 1) {
        // The unified format leaves out a count of 1, as in "@@ -5 +5 @@".
        return QByteArray::number(start);
    }
    return QByteArray::number(count == 0 ? start - 1 : start) + ',' + QByteArray::number(count);
}

// The lines between the equal head and tail, as the search matched them; numbered
// after the `head` lines before.
void AppendSearched(const std::vector<std::string_view> &a, const std::vector<std::string_view> &b,
                    qsizetype head, TextDiff &diff)
{
    if (a.empty() && b.empty()) {
        return;
    }
    dtl::Diff<std::string_view, std::vector<std::string_view>> search(a, b);
    search.onHuge();
    // compose() runs the search, so the mode must be set before it and the sequence read after it.
    search.compose();
    for (const auto &[line, info] : search.getSes().getSequence()) {
        DiffLine out;
        out.text = QByteArray(line.data(), static_cast<qsizetype>(line.size()));
        out.oldLine = info.type != dtl::SES_ADD ? head + info.beforeIdx : 0;
        out.newLine = info.type != dtl::SES_DELETE ? head + info.afterIdx : 0;
        out.kind = info.type == dtl::SES_ADD      ? DiffLine::Kind::Added
                   : info.type == dtl::SES_DELETE ? DiffLine::Kind::Removed
                                                  : DiffLine::Kind::Same;
        diff.lines.push_back(std::move(out));
    }
}

// Within a change, the removed lines before the added ones, as readers expect.
void RemovedBeforeAdded(TextDiff &diff, std::size_t from)
{
    const auto changed = [](const DiffLine &line) { return line.kind != DiffLine::Kind::Same; };
    for (auto at = diff.lines.begin() + static_cast<std::ptrdiff_t>(from);
         at != diff.lines.end();) {
        const auto change = std::find_if(at, diff.lines.end(), changed);
        const auto end = std::find_if_not(change, diff.lines.end(), changed);
        // No equal line lies inside the range, so reordering it keeps the diff correct. Being
        // stable, it keeps the numbers rising on each side: -5 +5 -6 +6 becomes -5 -6 +5 +6.
        std::stable_partition(
            change, end, [](const DiffLine &line) { return line.kind == DiffLine::Kind::Removed; });
        at = end;
    }
}

// "@@ -a,b +c,d @@" of a hunk; a side without lines in it starts after the line before.
QByteArray HunkHeader(const TextDiff &diff, const DiffHunk &hunk)
{
    qsizetype oldBefore = 0;
    qsizetype newBefore = 0;
    for (std::size_t i = 0; i < hunk.first; ++i) {
        oldBefore = std::max(oldBefore, diff.lines[i].oldLine);
        newBefore = std::max(newBefore, diff.lines[i].newLine);
    }
    qsizetype oldStart = 0;
    qsizetype newStart = 0;
    qsizetype oldCount = 0;
    qsizetype newCount = 0;
    for (std::size_t i = hunk.first; i < hunk.end; ++i) {
        const DiffLine &line = diff.lines[i];
        // 0 means no number seen yet, so the first real number of each side stays as its start.
        oldStart = oldStart == 0 ? line.oldLine : oldStart;
        newStart = newStart == 0 ? line.newLine : newStart;
        oldCount += line.oldLine > 0 ? 1 : 0;
        newCount += line.newLine > 0 ? 1 : 0;
    }
    return "@@ -" + Range(oldCount == 0 ? oldBefore + 1 : oldStart, oldCount) + " +" +
           Range(newCount == 0 ? newBefore + 1 : newStart, newCount) + " @@\n";
}

} // namespace

TextDiff::Form ContentForm(const QByteArray &content)
{
    if (LooksBinary(content)) {
        return TextDiff::Form::Binary;
    }
    return content.size() > TextDiff::kMaxBytes ? TextDiff::Form::TooLarge : TextDiff::Form::Text;
}

TextDiff DiffContents(const QByteArray &oldContent, const QByteArray &newContent)
{
    TextDiff diff;
    // Set before the early returns, so binary and too large contents also tell whether they are
    // equal; UnifiedDiff checks this first.
    diff.same = oldContent == newContent;
    const TextDiff::Form oldForm = ContentForm(oldContent);
    const TextDiff::Form newForm = ContentForm(newContent);
    // Binary wins over too large, as before: a NUL on either side.
    if (oldForm == TextDiff::Form::Binary || newForm == TextDiff::Form::Binary) {
        diff.form = TextDiff::Form::Binary;
        return diff;
    }
    if (oldForm == TextDiff::Form::TooLarge || newForm == TextDiff::Form::TooLarge) {
        diff.form = TextDiff::Form::TooLarge;
        return diff;
    }
    const std::vector<std::string_view> a = Lines(oldContent);
    const std::vector<std::string_view> b = Lines(newContent);
    // Equal heads and tails need no search.
    std::size_t head = 0;
    while (head < a.size() && head < b.size() && a[head] == b[head]) {
        ++head;
    }
    std::size_t tail = 0;
    // Taking `head` off both sizes keeps the tail from claiming a line twice. For old lines x, x
    // and new line x, the head takes one x and leaves the new side empty, so the tail stays 0 and
    // the second x is reported as removed.
    while (tail < a.size() - head && tail < b.size() - head &&
           a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) {
        ++tail;
    }
    const auto toText = [](std::string_view line) {
        return QByteArray(line.data(), static_cast<qsizetype>(line.size()));
    };
    diff.lines.reserve(std::max(a.size(), b.size()));
    for (std::size_t i = 0; i < head; ++i) {
        diff.lines.push_back({DiffLine::Kind::Same, static_cast<qsizetype>(i + 1),
                              static_cast<qsizetype>(i + 1), toText(a[i])});
    }
    // These temporary vectors copy only the views; the text is copied when a DiffLine is made.
    AppendSearched({a.begin() + static_cast<std::ptrdiff_t>(head),
                    a.end() - static_cast<std::ptrdiff_t>(tail)},
                   {b.begin() + static_cast<std::ptrdiff_t>(head),
                    b.end() - static_cast<std::ptrdiff_t>(tail)},
                   static_cast<qsizetype>(head), diff);
    RemovedBeforeAdded(diff, head);
    for (std::size_t i = 0; i < tail; ++i) {
        const std::size_t oldIndex = a.size() - tail + i;
        const std::size_t newIndex = b.size() - tail + i;
        diff.lines.push_back({DiffLine::Kind::Same, static_cast<qsizetype>(oldIndex + 1),
                              static_cast<qsizetype>(newIndex + 1), toText(a[oldIndex])});
    }
    return diff;
}

// The ranges index diff.lines with `end` exclusive, in rising order. A negative context counts as
// 0.
std::vector<DiffHunk> DiffHunks(const TextDiff &diff, int context)
{
    std::vector<DiffHunk> hunks;
    const std::size_t around = static_cast<std::size_t>(std::max(0, context));
    for (std::size_t i = 0; i < diff.lines.size(); ++i) {
        if (diff.lines[i].kind == DiffLine::Kind::Same) {
            continue;
        }
        const std::size_t first = i >= around ? i - around : 0;
        std::size_t end = i + 1;
        // A change within twice the context of the last joins its hunk.
        for (std::size_t j = end; j < diff.lines.size() && j < end + 2 * around + 1; ++j) {
            if (diff.lines[j].kind != DiffLine::Kind::Same) {
                end = j + 1;
            }
        }
        end = std::min(diff.lines.size(), end + around);
        if (!hunks.empty() && first <= hunks.back().end) {
            hunks.back().end = end;
        } else {
            hunks.push_back({first, end});
        }
        // The loop's ++i resumes at `end`; what is skipped is either in this hunk's changes or its
        // trailing context.
        i = end - 1;
    }
    return hunks;
}

QByteArray UnifiedDiff(const TextDiff &diff, const QByteArray &oldName, const QByteArray &newName,
                       int context)
{
    if (diff.same) {
        return {};
    }
    if (diff.form != TextDiff::Form::Text) {
        // Too large contents share this message with binary ones, as DiffContents returns no lines
        // for either.
        return "Binary files " + oldName + " and " + newName + " differ\n";
    }
    QByteArray out = "--- " + oldName + "\n+++ " + newName + "\n";
    for (const DiffHunk &hunk : DiffHunks(diff, context)) {
        out += HunkHeader(diff, hunk);
        for (std::size_t i = hunk.first; i < hunk.end; ++i) {
            const DiffLine &line = diff.lines[i];
            out += line.kind == DiffLine::Kind::Same      ? ' '
                   : line.kind == DiffLine::Kind::Removed ? '-'
                                                          : '+';
            out += line.text;
            // Only the last line of a content can lack its '\n'. The marker starts with one, so it
            // and the next diff line stay on lines of their own: old "a" against new "a\n" gives
            // "-a", the marker, then "+a".
            if (!line.text.endsWith('\n')) {
                out += "\n\\ No newline at end of file\n";
            }
        }
    }
    return out;
}
