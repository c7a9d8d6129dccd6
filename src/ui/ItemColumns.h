#pragma once

#include "checksum/ItemInfo.h"

#include <QFontMetrics>
#include <QString>

#include <algorithm>
#include <array>

class CCodePage;

// One column of a list of files (the file list, the error list): its header, alignment,
// starting width, text and order. A new column is one more row of a model's table.
struct CItemColumn
{
    const char16_t *header = nullptr;
    int alignment = 0;
    int width = 0;                  // pixels at least
    const char16_t *fits = nullptr; // and room for this text in the list's font (plus padding)
    int padding = 0;
    QString (*text)(const tagITEMINFO &item, const CCodePage &codePage) = nullptr;
    int (*compare)(const tagITEMINFO &a, const tagITEMINFO &b, const CCodePage &codePage) = nullptr;

    int StartWidth(const QFontMetrics &metrics) const
    {
        return fits == nullptr
                   ? width
                   : std::max(width, metrics.horizontalAdvance(QString::fromUtf16(fits)) + padding);
    }
};

// True when every row of a table is filled in: a forgotten row does not compile.
template<std::size_t N>
constexpr bool Complete(const std::array<CItemColumn, N> &columns)
{
    return std::all_of(columns.cbegin(), columns.cend(), [](const CItemColumn &c) {
        return c.header != nullptr && c.text != nullptr && c.compare != nullptr;
    });
}
