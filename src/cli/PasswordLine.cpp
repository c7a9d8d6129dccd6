/*
 * Takes one line of secret text from a device into a fixed stack buffer, turns it into a string
 * only when its length is acceptable, and wipes the whole buffer before returning.
 */
#include "cli/PasswordLine.h"

#include "config/SecureZero.h"

#include <QIODevice>

#include <array>

LineRead ReadFirstLine(QIODevice *in, QString &line)
{
    line.clear();
    if (in == nullptr || !in->isReadable()) {
        return LineRead::NoLine;
    }
    // A fixed buffer: a growing one would leave copies of the password behind.
    std::array<char, kMaxPasswordLine + 1> buffer; // NOLINT(cppcoreguidelines-pro-type-member-init)
    std::size_t length = 0;
    bool sawNewline = false;
    char ch = 0;
    while (length < buffer.size() && in->getChar(&ch)) {
        if (ch == '\n') {
            sawNewline = true;
            break;
        }
        buffer[length++] = ch;
    }
    ch = 0;
    if (sawNewline && length > 0 && buffer[length - 1] == '\r') {
        --length;
    }
    LineRead result = LineRead::Ok;
    // The buffer has one byte more than the limit, so a 4097th byte shows the excess. An empty
    // line counts as Ok; only input that ends before any byte is NoLine.
    if (length > kMaxPasswordLine) {
        result = LineRead::TooLong;
    } else if (length == 0 && !sawNewline) {
        result = LineRead::NoLine;
    } else {
        line = QString::fromUtf8(buffer.data(), static_cast<qsizetype>(length));
    }
    SecureZero(buffer.data(), buffer.size());
    return result;
}
