#pragma once

#include <QString>

#include <functional>

class QTextStream;

// A finished report on `out` (for an empty `output` or "-"), or replacing the file
// `output` whole: a reader of the file sees the previous report until this one is
// complete. A link is followed and its target replaced; a device, pipe or socket is
// written to as it is. False, with `problem` for the user, when it could not be written;
// `shown` gives a path as the user reads it.
bool WriteReportTo(const QString &output, const QString &text, QTextStream &out, QString &problem,
                   const std::function<QString(const QString &)> &shown);
