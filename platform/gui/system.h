#pragma once
// Colours and sizes of the classic desktop, fixed so that what we draw looks the same on every
// machine whatever theme the desktop uses. Indices and values are those that stored skins and
// documents assume.

#include <cstdint>

namespace kv::platform {

// A colour as stored documents and skins give it: 0x00BBGGRR (red in the lowest byte).
using ColorRef = uint32_t;

constexpr ColorRef rgb(uint8_t r, uint8_t g, uint8_t b) noexcept {
    return static_cast<ColorRef>(r) | static_cast<ColorRef>(g) << 8 | static_cast<ColorRef>(b) << 16;
}
constexpr uint8_t get_r(ColorRef c) noexcept {
    return static_cast<uint8_t>(c);
}
constexpr uint8_t get_g(ColorRef c) noexcept {
    return static_cast<uint8_t>(c >> 8);
}
constexpr uint8_t get_b(ColorRef c) noexcept {
    return static_cast<uint8_t>(c >> 16);
}
// Between a ColorRef and a surface pixel (0x00RRGGBB): red and blue change places.
constexpr uint32_t to_pixel(ColorRef c) noexcept {
    return static_cast<uint32_t>(get_r(c)) << 16 | static_cast<uint32_t>(get_g(c)) << 8 | get_b(c);
}
constexpr ColorRef from_pixel(uint32_t p) noexcept {
    return rgb(static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p));
}

enum class SysColor : int {
    scrollbar = 0,
    background = 1,
    active_caption = 2,
    inactive_caption = 3,
    menu = 4,
    window = 5,
    window_frame = 6,
    menu_text = 7,
    window_text = 8,
    caption_text = 9,
    active_border = 10,
    inactive_border = 11,
    app_workspace = 12,
    highlight = 13,
    highlight_text = 14,
    btn_face = 15,
    btn_shadow = 16,
    gray_text = 17,
    btn_text = 18,
    inactive_caption_text = 19,
    btn_highlight = 20,
    dark_shadow_3d = 21,
    light_3d = 22,
    info_text = 23,
    info_bk = 24,
};

// The colour of the classic scheme; black for an index outside the table.
ColorRef sys_color(SysColor index) noexcept;
ColorRef sys_color(int index) noexcept;

enum class SysMetric : int {
    cx_vscroll = 2, // width of a vertical scroll bar
    cy_hscroll = 3, // height of a horizontal scroll bar
    cy_caption = 4,
    cx_border = 5,
    cy_border = 6,
    cy_vthumb = 9,
    cx_hthumb = 10,
    cx_icon = 11,
    cy_icon = 12,
    cy_menu = 15,
    cy_vscroll = 20, // height of the arrow of a vertical scroll bar
    cx_hscroll = 21, // width of the arrow of a horizontal scroll bar
    cx_edge = 45,
    cy_edge = 46,
    cx_small_icon = 49,
    cy_small_icon = 50,
};

// The fixed size in pixels; 0 for a metric outside the table.
int sys_metric(SysMetric index) noexcept;
int sys_metric(int index) noexcept;

} // namespace kv::platform
