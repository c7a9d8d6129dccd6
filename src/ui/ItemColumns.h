#pragma once

#include "checksum/ItemInfo.h"

#include <QFontMetrics>
#include <QString>

#include <algorithm>
#include <array>

class CCodePage;

// One column of a table (the file list, the error list, the history): its header,
// alignment, starting width, text and order. A new column is one more row of a model's
// table.
template<typename Row>
struct CColumn
{
    const char16_t *header = nullptr;
    int alignment = 0;
    int width = 0;                  // pixels at least
    const char16_t *fits = nullptr; // and room for this text in the list's font (plus padding)
    int padding = 0;
    QString (*text)(const Row &row, const CCodePage &codePage) = nullptr;
    // Null where the table is not sorted by the column.
    int (*compare)(const Row &a, const Row &b, const CCodePage &codePage) = nullptr;

    int StartWidth(const QFontMetrics &metrics) const
    {
        return fits == nullptr
                   ? width
                   : std::max(width, metrics.horizontalAdvance(QString::fromUtf16(fits)) + padding);
    }
};

using CItemColumn = CColumn<tagITEMINFO>;

// True when every row of a table is filled in: a forgotten row does not compile.
template<typename Row, std::size_t N>
constexpr bool Complete(const std::array<CColumn<Row>, N> &columns, bool sorted)
{
    return std::all_of(columns.cbegin(), columns.cend(), [sorted](const CColumn<Row> &c) {
        return c.header != nullptr && c.text != nullptr && (!sorted || c.compare != nullptr);
    });
}
