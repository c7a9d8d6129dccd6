#pragma once

#include <algorithm>
#include <array>
#include <initializer_list>

// The widths of a table's columns in `available` pixels. The `stretch` column (the
// name) takes the width the others leave, but no less than its minimum: to keep that,
// the columns in `giveOrder` give up width down to their minimum, one after the other;
// the name gives up width last, and beyond the minima the table scrolls. A column set by
// hand (`byHand`) keeps its width as set, the stretch column too.
template<std::size_t N>
std::array<int, N> FitColumnWidths(std::array<int, N> widths, const std::array<int, N> &minimum,
                                   const std::array<bool, N> &byHand, std::size_t stretch,
                                   std::initializer_list<std::size_t> giveOrder, int available)
{
    if (byHand[stretch]) {
        return widths;
    }
    int others = 0;
    for (std::size_t c = 0; c < N; ++c) {
        others += c == stretch ? 0 : widths[c];
    }
    int missing = minimum[stretch] - (available - others);
    for (std::size_t c : giveOrder) {
        if (missing <= 0) {
            break;
        }
        if (byHand[c]) {
            continue;
        }
        const int give = std::clamp(missing, 0, widths[c] - minimum[c]);
        widths[c] -= give;
        others -= give;
        missing -= give;
    }
    widths[stretch] = std::max(minimum[stretch], available - others);
    return widths;
}
