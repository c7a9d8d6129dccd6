#pragma once

#include <QString>

#include <cstddef>

class QIODevice;

enum class LineRead
{
    Ok,
    NoLine,
    TooLong,
};

// The first line of `in` without its line end (LF or CR LF), read byte by byte and no
// further than kMaxPasswordLine bytes: a stream without a line end (/dev/zero) is not
// read forever.
inline constexpr std::size_t kMaxPasswordLine = 4096;

LineRead ReadFirstLine(QIODevice *in, QString &line);
