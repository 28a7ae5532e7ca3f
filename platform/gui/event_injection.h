#pragma once
// Synthetic input delivered through the toolkit's event path, exactly as real input would reach
// a window: for tests and for scripted use of the program without a person at the keyboard.
//
// Thread rules: GUI thread only.

#include <string_view>

namespace kv::platform {

class Window;

enum class MouseAction { press, release, move, double_click };
enum class MouseButton { none, left, right, middle };

// x, y in the window's client coordinates; held: the mk_ flags of the buttons and keys held
// after the event.
void inject_mouse(Window& window, MouseAction action, MouseButton button, int x, int y, unsigned held);
// delta in eighths of a degree, as wheels report it: 120 per notch.
void inject_wheel(Window& window, int delta, int x, int y, unsigned held);
// key: a virtual-key code; flags: mk_shift, mk_control and kf_repeat; text: what the key types.
void inject_key(Window& window, bool down, unsigned key, unsigned flags, std::string_view text = {});
void inject_focus(Window& window, bool gained);
// A key as the window system delivers it: to the active top-level window, which hands it to the
// widget with the focus, with every filter of the application on the way (the frame's
// accelerators among them). False, and nothing sent, when no window of the program is active.
bool inject_key_to_active_window(bool down, unsigned key, unsigned flags, std::string_view text = {});
// The window's top-level window stops being the active one.
void inject_deactivate(Window& window);
// The pointer rests at (x, y): the window asks its tool-tip source.
void inject_tool_tip_request(Window& window, int x, int y);

} // namespace kv::platform
