#include "ui/DiffHtml.h"

#include <algorithm>
#include <vector>

namespace {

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
    return QStringLiteral("<td width=\"%1\"%2>%3</td>")
        .arg(QLatin1String(width),
             style.isEmpty() ? QString() : QStringLiteral(" style=\"%1\"").arg(style), content);
}

QString Number(qsizetype line)
{
    return line > 0 ? QString::number(line) : QString();
}

} // namespace

QColor DiffTint(const QPalette &palette, const QColor &hue)
{
    const QColor base = palette.color(QPalette::Base);
    // A quarter of the hue over the base: pale on light themes, deep on dark ones.
    constexpr double kShare = 0.25;
    const auto mix = [&](int a, int b) {
        return static_cast<int>(a * (1.0 - kShare) + b * kShare + 0.5);
    };
    return QColor(mix(base.red(), hue.red()), mix(base.green(), hue.green()),
                  mix(base.blue(), hue.blue()));
}

QString DiffHtml(const TextDiff &diff, const DiffHtmlOptions &options, const QPalette &palette,
                 const std::function<QString(const QByteArray &)> &decode)
{
    const QString removed =
        QStringLiteral("background-color:%1;").arg(DiffTint(palette, QColor(220, 40, 40)).name());
    const QString added =
        QStringLiteral("background-color:%1;").arg(DiffTint(palette, QColor(40, 170, 60)).name());
    const QString number =
        QStringLiteral("color:%1; text-align:right; padding-right:6px; white-space:nowrap;")
            .arg(palette.color(QPalette::Disabled, QPalette::Text).name());
    const QString text = QStringLiteral("white-space:pre-wrap;");
    QString html = QStringLiteral("<table cellspacing=\"0\" cellpadding=\"1\" width=\"100%\" "
                                  "style=\"font-family:monospace;\">");
    int rows = 0;
    qsizetype hidden = 0;
    const std::vector<DiffHunk> hunks = DiffHunks(diff, options.context);
    for (std::size_t h = 0; h < hunks.size(); ++h) {
        if (h > 0 || hunks[h].first > 0) {
            // Unchanged lines left out between hunks.
            html += QStringLiteral("<tr><td colspan=\"4\" style=\"color:%1;\">⋯</td></tr>")
                        .arg(palette.color(QPalette::Disabled, QPalette::Text).name());
        }
        for (std::size_t i = hunks[h].first; i < hunks[h].end;) {
            // One line, or in side-by-side form a change: its removed lines beside its added.
            std::size_t end = i + 1;
            if (options.sideBySide && diff.lines[i].kind != DiffLine::Kind::Same) {
                while (end < hunks[h].end && diff.lines[end].kind != DiffLine::Kind::Same) {
                    ++end;
                }
            }
            std::vector<const DiffLine *> left;
            std::vector<const DiffLine *> right;
            for (std::size_t j = i; j < end; ++j) {
                const DiffLine &line = diff.lines[j];
                if (line.kind != DiffLine::Kind::Added) {
                    left.push_back(&line);
                }
                if (line.kind != DiffLine::Kind::Removed) {
                    right.push_back(&line);
                }
            }
            const std::size_t pairs = options.sideBySide ? std::max(left.size(), right.size()) : 1;
            for (std::size_t k = 0; k < pairs; ++k) {
                if (rows >= options.maxRows) {
                    hidden += diff.lines[i].kind != DiffLine::Kind::Same ? 1 : 0;
                    continue;
                }
                ++rows;
                html += QStringLiteral("<tr>");
                if (options.sideBySide) {
                    const auto side = [&](const std::vector<const DiffLine *> &lines,
                                          bool oldSide) -> QString {
                        if (k >= lines.size()) {
                            return Cell({}, number, "1%") + Cell({}, text, "50%");
                        }
                        const DiffLine &line = *lines[k];
                        const bool changed = line.kind != DiffLine::Kind::Same;
                        return Cell(Number(oldSide ? line.oldLine : line.newLine), number, "1%") +
                               Cell(Escaped(decode(line.text)),
                                    text + (changed ? (oldSide ? removed : added) : QString()),
                                    "50%");
                    };
                    html += side(left, true) + side(right, false);
                } else {
                    const DiffLine &line = diff.lines[i];
                    const bool isRemoved = line.kind == DiffLine::Kind::Removed;
                    const bool isAdded = line.kind == DiffLine::Kind::Added;
                    const QString tint = isRemoved ? removed : isAdded ? added : QString();
                    const QString marker = isRemoved ? QStringLiteral("−")
                                           : isAdded ? QStringLiteral("+")
                                                     : QString();
                    html += Cell(Number(line.oldLine), number, "1%") +
                            Cell(Number(line.newLine), number, "1%") + Cell(marker, tint, "1%") +
                            Cell(Escaped(decode(line.text)), text + tint, "97%");
                }
                html += QStringLiteral("</tr>");
            }
            i = end;
        }
    }
    html += QStringLiteral("</table>");
    if (hidden > 0) {
        html += QStringLiteral("<p>… %1 weitere geänderte Zeilen werden nicht angezeigt.</p>")
                    .arg(hidden);
    }
    return html;
}
