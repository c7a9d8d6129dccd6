#include "cli/TextForm.h"

namespace {

// Characters that end a line or reorder text for some reader or terminal: the C1
// controls (U+009B starts a terminal escape), the line and paragraph separators and the
// bidirectional controls.
bool NeedsCodePointEscape(char16_t c)
{
    return (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

} // namespace

QString OneLine(const QString &name)
{
    QString out;
    out.reserve(name.size());
    for (const QChar ch : name) {
        const char16_t c = ch.unicode();
        if (NeedsCodePointEscape(c)) {
            out.append(QStringLiteral("\\u{%1}").arg(
                QString::number(static_cast<int>(c), 16).toUpper(), 4, QChar(u'0')));
        } else if (c >= 0x20 && c != 0x7F) {
            out.append(ch);
        } else if (c == u'\n') {
            out.append(QStringLiteral("\\n"));
        } else if (c == u'\r') {
            out.append(QStringLiteral("\\r"));
        } else if (c == u'\t') {
            out.append(QStringLiteral("\\t"));
        } else {
            out.append(QStringLiteral("\\x%1").arg(static_cast<int>(c), 2, 16, QChar(u'0')));
        }
    }
    return out;
}
