/*
 * Builds an HTML table from a text diff. DiffHtml makes one CDiffHtmlWriter for each call; its
 * Html method walks the hunks and passes a position to Unified or SideBySide, which append rows to
 * m_html and return the position to go on from. Both ask Room before writing a row. The row and
 * hidden counts are never reset, so a writer serves for a single Html call.
 */
#include "ui/DiffHtml.h"

#include <algorithm>
#include <vector>

namespace {

// Line ends are cut first, since the cells keep white space and would show them as an extra line;
// then "a<b\r\n" becomes "a&lt;b".
QString Escaped(const QString &text)
{
    QString line = text;
    while (line.endsWith(u'\n') || line.endsWith(u'\r')) {
        line.chop(1);
    }
    return line.toHtmlEscaped();
}

// `width`: the column's share of the table ("1%": as narrow as its content).
QString Cell(const QString &content, const QString &style, const char *width)
{
    // The content must be escaped already. All three values are filled in by one arg() call, so a
    // "%1" in a diff line is not taken for a marker.
    return QStringLiteral("<td width=\"%1\"%2>%3</td>")
        .arg(QLatin1String(width),
             style.isEmpty() ? QString() : QStringLiteral(" style=\"%1\"").arg(style), content);
}

QString Number(qsizetype line)
{
    // Line numbers count from 1; zero or less leaves the cell empty.
    return line > 0 ? QString::number(line) : QString();
}

} // namespace

QColor DiffTint(const QPalette &palette, const QColor &hue)
{
    const QColor base = palette.color(QPalette::Base);
    // A quarter of the hue over the base: pale on light themes, deep on dark ones.
    constexpr double kShare = 0.25;
    // Adding 0.5 rounds, as the cast cuts off the fraction. On a white base, the hue (220, 40, 40)
    // gives 255 * 0.75 + 220 * 0.25 + 0.5 = 246 for red and 201 for green and blue.
    const auto mix = [&](int a, int b) {
        return static_cast<int>(a * (1.0 - kShare) + b * kShare + 0.5);
    };
    return QColor(mix(base.red(), hue.red()), mix(base.green(), hue.green()),
                  mix(base.blue(), hue.blue()));
}

namespace {

// Writes the rows of the table, a hunk at a time.
class CDiffHtmlWriter
{
public:
    CDiffHtmlWriter(const DiffHtmlOptions &options, const QPalette &palette,
                    const std::function<QString(const QByteArray &)> &decode)
        : m_options(options), m_decode(decode),
          m_removed(QStringLiteral("background-color:%1;")
                        .arg(DiffTint(palette, QColor(220, 40, 40)).name())),
          m_added(QStringLiteral("background-color:%1;")
                      .arg(DiffTint(palette, QColor(40, 170, 60)).name())),
          m_number(QStringLiteral("color:%1; text-align:right; padding-right:6px; "
                                  "white-space:nowrap;")
                       .arg(palette.color(QPalette::Disabled, QPalette::Text).name())),
          m_gap(QStringLiteral("<tr><td colspan=\"4\" style=\"color:%1;\">⋯</td></tr>")
                    .arg(palette.color(QPalette::Disabled, QPalette::Text).name()))
    {}

    QString Html(const TextDiff &diff)
    {
        m_html = QStringLiteral("<table cellspacing=\"0\" cellpadding=\"1\" width=\"100%\" "
                                "style=\"font-family:monospace;\">");
        const std::vector<DiffHunk> hunks = DiffHunks(diff, m_options.context);
        for (std::size_t h = 0; h < hunks.size(); ++h) {
            if (h > 0 || hunks[h].first > 0) {
                m_html += m_gap; // unchanged lines left out
            }
            // The loop has no step of its own: both functions return a position beyond `i`, which
            // is what makes it end.
            for (std::size_t i = hunks[h].first; i < hunks[h].end;) {
                i = m_options.sideBySide ? SideBySide(diff, i, hunks[h].end) : Unified(diff, i);
            }
        }
        m_html += QStringLiteral("</table>");
        if (m_hidden > 0) {
            m_html += QStringLiteral("<p>… %1 weitere geänderte Zeilen werden nicht angezeigt.</p>")
                          .arg(m_hidden);
        }
        return m_html;
    }

private:
    // Room for one more row; else the changed line is counted as hidden.
    bool Room(const DiffLine &line)
    {
        // The walk goes on after the limit is reached, so refused rows that hold a change are
        // still counted for the note below the table; refused unchanged rows are not.
        if (m_rows >= m_options.maxRows) {
            m_hidden += line.kind != DiffLine::Kind::Same ? 1 : 0;
            return false;
        }
        ++m_rows;
        return true;
    }

    QString Text(const DiffLine &line) const { return Escaped(m_decode(line.text)); }

    std::size_t Unified(const TextDiff &diff, std::size_t i)
    {
        const DiffLine &line = diff.lines[i];
        if (!Room(line)) {
            return i + 1;
        }
        const bool removed = line.kind == DiffLine::Kind::Removed;
        const bool added = line.kind == DiffLine::Kind::Added;
        const QString tint = removed ? m_removed : added ? m_added : QString();
        const QString marker = removed ? QStringLiteral("−")
                               : added ? QStringLiteral("+")
                                       : QString();
        // An unchanged line has an empty tint and marker, so its cells keep only their basic
        // style.
        m_html += QStringLiteral("<tr>") + Cell(Number(line.oldLine), m_number, "1%") +
                  Cell(Number(line.newLine), m_number, "1%") + Cell(marker, tint, "1%") +
                  Cell(Text(line), kText + tint, "97%") + QStringLiteral("</tr>");
        return i + 1;
    }

    // A line on both sides, or a change: its removed lines beside its added ones.
    std::size_t SideBySide(const TextDiff &diff, std::size_t i, std::size_t hunkEnd)
    {
        // For an unchanged line the loop stops at once and the block is that single line. For a
        // change it takes in everything up to the next unchanged line or the end of the hunk.
        std::size_t end = i + 1;
        while (diff.lines[i].kind != DiffLine::Kind::Same && end < hunkEnd &&
               diff.lines[end].kind != DiffLine::Kind::Same) {
            ++end;
        }
        std::vector<const DiffLine *> left;
        std::vector<const DiffLine *> right;
        for (std::size_t j = i; j < end; ++j) {
            // An unchanged line passes both tests and so lands on both sides.
            if (diff.lines[j].kind != DiffLine::Kind::Added) {
                left.push_back(&diff.lines[j]);
            }
            if (diff.lines[j].kind != DiffLine::Kind::Removed) {
                right.push_back(&diff.lines[j]);
            }
        }
        // The longer side sets the number of rows: three removed and two added lines give three
        // rows, the last with an empty right half.
        for (std::size_t k = 0; k < std::max(left.size(), right.size()); ++k) {
            // A block is either one unchanged line or changed lines only, so its first line can
            // stand for every row when Room looks at the kind.
            if (Room(diff.lines[i])) {
                m_html += QStringLiteral("<tr>") + Side(left, k, true) + Side(right, k, false) +
                          QStringLiteral("</tr>");
            }
        }
        return end;
    }

    QString Side(const std::vector<const DiffLine *> &lines, std::size_t k, bool oldSide) const
    {
        // The shorter side has run out: empty cells with the usual widths keep the columns
        // aligned, without a tint.
        if (k >= lines.size()) {
            return Cell({}, m_number, "1%") + Cell({}, kText, "50%");
        }
        const DiffLine &line = *lines[k];
        const QString tint = line.kind == DiffLine::Kind::Same ? QString()
                             : oldSide                         ? m_removed
                                                               : m_added;
        return Cell(Number(oldSide ? line.oldLine : line.newLine), m_number, "1%") +
               Cell(Text(line), kText + tint, "50%");
    }

    // The closing semicolon matters, because a tint is appended directly behind it.
    inline static const QString kText = QStringLiteral("white-space:pre-wrap;");
    // The options and the decoder belong to the caller and are only referred to, so the writer
    // must not outlive the call that made it.
    const DiffHtmlOptions &m_options;
    const std::function<QString(const QByteArray &)> &m_decode;
    const QString m_removed;
    const QString m_added;
    const QString m_number;
    const QString m_gap;
    QString m_html;
    int m_rows = 0;
    qsizetype m_hidden = 0;
};

} // namespace

QString DiffHtml(const TextDiff &diff, const DiffHtmlOptions &options, const QPalette &palette,
                 const std::function<QString(const QByteArray &)> &decode)
{
    return CDiffHtmlWriter(options, palette, decode).Html(diff);
}
