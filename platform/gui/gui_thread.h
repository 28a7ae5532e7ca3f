#pragma once
// Work handed to the GUI thread, and the window timers.
//
// post_to_gui_thread may be called from any thread, never blocks and keeps the order of the posts
// of each thread; the work runs on the GUI thread after the event being handled, in the order
// posted. Everything else here is for the GUI thread only.
//
// Window timers (Window::SetTimer) run on the program's clock (platform/framework/clock.h): the
// event loop fires them as they fall due, and a test with a fake clock advances the clock and
// calls run_due_timers.

#include <chrono>
#include <functional>

namespace kv::platform {

void post_to_gui_thread(std::function<void()> work);

// Handles pending events, posted work and paints until nothing is left, then returns. Tests and
// modal loops of our own use it; the program's event loop does the same by itself.
void process_gui_events();

// Fires every window timer whose time has come, each at most once, in the order they were set.
void run_due_timers();

} // namespace kv::platform
