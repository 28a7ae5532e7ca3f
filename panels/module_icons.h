#pragma once
// The small icons of module boxes, drawn here from pixel rows of our own: 133 marks a module type
// whose catalogue record carries flag 1, 139 a muted module, 141 a container whose layout is
// locked. Each is small_icon_size pixels square; unlisted ids draw nothing.
//
// GUI thread only.

namespace kv::platform {
class DeviceContext;
}

namespace kv {

enum : unsigned { ICON_MODULE_FLAGGED = 133, ICON_MUTED = 139, ICON_LOCKED = 141 };

inline constexpr int small_icon_size = 16;

// Draws the icon with its top-left corner at logical (x, y); transparent pixels are left alone.
// False for an id without an icon.
bool draw_small_icon(platform::DeviceContext& dc, unsigned id, int x, int y);

} // namespace kv
