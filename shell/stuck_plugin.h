#pragma once
// The window program's answer to a plug-in call on the main thread that does not return.

namespace kv {

// Called by the hang watch on its own thread while the main thread (and the windows) wait on the
// plug-in at path. Returns when the plug-in answers meanwhile; otherwise the program ends with
// status 3.
void tell_stuck_plugin(const char* path) noexcept;

} // namespace kv
