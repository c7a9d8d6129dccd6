/*
 * Sits as a write-only device below a text stream and passes each chunk on to the target stream,
 * with the prefix inserted wherever a line begins.
 */
#include "cli/PrefixedLines.h"

#include <QTextStream>

CPrefixedLines::CPrefixedLines(QTextStream &target, const QString &prefix)
    : m_target(target), m_prefix(prefix)
{
    open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

qint64 CPrefixedLines::readData(char * /*data*/, qint64 /*maxSize*/)
{
    return -1;
}

qint64 CPrefixedLines::writeData(const char *data, qint64 size)
{
    // The stream on top hands over whole characters in UTF-8.
    const QString text = QString::fromUtf8(data, size);
    QString lines;
    lines.reserve(text.size() + m_prefix.size());
    for (const QChar c : text) {
        const bool lineEnd = c == u'\n' || c == u'\r';
        // The prefix waits for a line's first character, so empty lines and the "\n" of "\r\n" get
        // none. The flag outlives the call: a line written in pieces is prefixed once.
        if (m_bLineStart && !lineEnd) {
            lines += m_prefix;
        }
        lines += c;
        m_bLineStart = lineEnd;
    }
    m_target << lines;
    m_target.flush();
    // Counts the bytes taken in, not the longer prefixed text.
    return size;
}
