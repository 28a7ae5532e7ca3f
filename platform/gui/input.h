#pragma once
// The values mouse and key handlers receive: mouse flags, virtual-key codes and key flags, as the
// panels and views test them, and the double-click rule that the visual objects apply themselves.

#include <cstdint>

namespace kv::platform {

// Mouse flags: the buttons held and the modifier keys down during a mouse event. Key handlers get
// the same Shift and Control bits.
inline constexpr unsigned mk_lbutton = 0x1;
inline constexpr unsigned mk_rbutton = 0x2;
inline constexpr unsigned mk_shift = 0x4;
inline constexpr unsigned mk_control = 0x8;
inline constexpr unsigned mk_mbutton = 0x10;
// Key flags: set on a key-down that repeats a key already held.
inline constexpr unsigned kf_repeat = 0x4000;

// Virtual-key codes. Letters and digits are their upper-case ASCII codes ('A' to 'Z', '0' to '9').
inline constexpr unsigned vk_back = 0x08;
inline constexpr unsigned vk_tab = 0x09;
inline constexpr unsigned vk_return = 0x0D;
inline constexpr unsigned vk_shift = 0x10;
inline constexpr unsigned vk_control = 0x11;
inline constexpr unsigned vk_menu = 0x12; // Alt
inline constexpr unsigned vk_escape = 0x1B;
inline constexpr unsigned vk_space = 0x20;
inline constexpr unsigned vk_prior = 0x21; // Page Up
inline constexpr unsigned vk_next = 0x22;  // Page Down
inline constexpr unsigned vk_end = 0x23;
inline constexpr unsigned vk_home = 0x24;
inline constexpr unsigned vk_left = 0x25;
inline constexpr unsigned vk_up = 0x26;
inline constexpr unsigned vk_right = 0x27;
inline constexpr unsigned vk_down = 0x28;
inline constexpr unsigned vk_insert = 0x2D;
inline constexpr unsigned vk_delete = 0x2E;
inline constexpr unsigned vk_numpad0 = 0x60; // to vk_numpad0 + 9
inline constexpr unsigned vk_multiply = 0x6A;
inline constexpr unsigned vk_add = 0x6B;
inline constexpr unsigned vk_subtract = 0x6D;
inline constexpr unsigned vk_decimal = 0x6E;
inline constexpr unsigned vk_divide = 0x6F;
inline constexpr unsigned vk_f1 = 0x70; // to vk_f1 + 11

// One notch of the mouse wheel; wheel handlers get multiples of it (positive: away from the user).
inline constexpr int wheel_delta = 120;

// A press that comes less than 200 ms (on the program's clock) after the last press that was not
// itself a double click is a double click. So presses at 0, 100 and 190 ms give a press and two
// double clicks, and a press at 250 ms is a new press.
class DoubleClickRule {
  public:
    static constexpr int64_t interval_ms = 200;
    // Reads the clock; true for a double click.
    bool press() noexcept;

  private:
    bool pressed_before_ = false;
    int64_t last_press_ms_ = 0;
};

} // namespace kv::platform
