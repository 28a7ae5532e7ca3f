/*
 * Times presses against the last plain one; a double click returns early, so it never extends the
 * interval.
 */
#include "platform/gui/input.h"

#include "platform/framework/clock.h"

namespace kv::platform {

bool DoubleClickRule::press() noexcept {
    const int64_t now = now_ms();
    if (pressed_before_ && now < last_press_ms_ + interval_ms) return true;
    pressed_before_ = true;
    last_press_ms_ = now;
    return false;
}

} // namespace kv::platform
