/*
 * Paints small icons pixel by pixel from constant rows of letters, one letter to a pixel. The id
 * picks a table, and each letter other than a dot is turned into a colour and set at its offset
 * from the given corner; nothing is kept between calls.
 */
#include "panels/module_icons.h"

#include "platform/gui/device_context.h"

#include <array>
#include <string_view>

namespace kv {

namespace {

using icon_rows = std::array<std::string_view, small_icon_size>;

// '.' transparent, K black, W white, R red, G grey, Y yellow, B blue.
constexpr icon_rows flagged_rows = {
    "................", "......KKKK......", "....KKBBBBKK....", "...KBBBBBBBBK...",
    "..KBBBWWWWBBBK..", "..KBBWBBBBWBBK..", ".KBBBBBBBBWBBBK.", ".KBBBBBBBWBBBBK.",
    ".KBBBBBBWBBBBBK.", ".KBBBBBWBBBBBBK.", "..KBBBBBBBBBBK..", "..KBBBBWBBBBBK..",
    "...KBBBBBBBBK...", "....KKBBBBKK....", "......KKKK......", "................",
};
constexpr icon_rows muted_rows = {
    "................", "......KK........", ".....KGK........", "....KGGK........",
    "KKKKGGGK..R...R.", "KWWGGGGK..RR.RR.", "KWWGGGGK...RRR..", "KWWGGGGK....R...",
    "KWWGGGGK...RRR..", "KWWGGGGK..RR.RR.", "KKKKGGGK..R...R.", "....KGGK........",
    ".....KGK........", "......KK........", "................", "................",
};
constexpr icon_rows locked_rows = {
    "................", ".....KKKKKK.....", "....KGGGGGGK....", "...KGK....KGK...",
    "...KGK....KGK...", "...KGK....KGK...", "..KKKKKKKKKKKK..", "..KYYYYYYYYYYK..",
    "..KYYYYKKYYYYK..", "..KYYYYKKYYYYK..", "..KYYYYYKYYYYK..", "..KYYYYYKYYYYK..",
    "..KYYYYYYYYYYK..", "..KKKKKKKKKKKK..", "................", "................",
};

// Blue is the default, so an unlisted letter comes out blue too. The dot must be filtered out
// before the call.
platform::ColorRef colour_of(char c) {
    switch (c) {
    case 'K':
        return platform::rgb(0, 0, 0);
    case 'W':
        return platform::rgb(255, 255, 255);
    case 'R':
        return platform::rgb(200, 0, 0);
    case 'G':
        return platform::rgb(128, 128, 128);
    case 'Y':
        return platform::rgb(230, 190, 40);
    default:
        return platform::rgb(0, 0, 160);
    }
}

} // namespace

bool draw_small_icon(platform::DeviceContext& dc, unsigned id, int x, int y) {
    const icon_rows* rows = nullptr;
    switch (id) {
    case ICON_MODULE_FLAGGED:
        rows = &flagged_rows;
        break;
    case ICON_MUTED:
        rows = &muted_rows;
        break;
    case ICON_LOCKED:
        rows = &locked_rows;
        break;
    default:
        // The caption ignores this result: an icon id without a table still widens it but paints
        // nothing.
        return false;
    }
    for (int row = 0; row < small_icon_size; ++row)
        for (int column = 0; column < small_icon_size; ++column) {
            // The index is not checked, so every row of a table must have 16 characters. With the
            // corner at (104, 0), character 5 of row 2 lands on pixel (109, 2).
            const char c = (*rows)[static_cast<size_t>(row)][static_cast<size_t>(column)];
            if (c != '.') dc.SetPixel(x + column, y + row, colour_of(c));
        }
    return true;
}

} // namespace kv
