#pragma once
// The window program's answer to a plug-in call on the main thread that does not return.

namespace kv {

// The option that starts the program as the box only (shell/gui_main.h): a process of its own,
// since the windows of the stuck one cannot answer.
constexpr const char* stuck_plugin_box_option = "--stuck-plugin-box";

// Called by the hang watch on its own thread while the main thread (and the windows) wait on the
// plug-in at path. Returns when the plug-in answers meanwhile; otherwise the program ends with
// status 3.
void tell_stuck_plugin(const char* path) noexcept;

} // namespace kv
