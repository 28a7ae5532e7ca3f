#include "shell/stuck_plugin.h"

#include "hosting/plugin_crash_marker.h"
#include "hosting/plugin_record.h"
#include "platform/dynlib/plugin_scope.h"
#include "platform/process/process.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace kv {

// The main thread is stuck in a plug-in's call, the windows with it, and the record is written
// already: a process of the program's own shows the box. Closing it ends the program (so does ten
// minutes without an answer); the document cannot be saved, its modules may be half-way through
// the call. A plug-in that was only slow and comes back meanwhile takes the box away, and the
// program goes on as if nothing happened.
void tell_stuck_plugin(const char* path) noexcept {
    try {
        std::fprintf(stderr, "korvantis: %s\n", plugin_stuck_message(path, plugin_call_hang_ms).c_str());
        const uint64_t stuck_at = platform::watched_call_changes();
        std::atomic<bool> came_back{false};
        std::atomic<bool> box_gone{false};
        std::thread look([&] {
            while (!box_gone.load()) {
                if (platform::watched_call_changes() != stuck_at) {
                    came_back.store(true);
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        constexpr int answer_ms = 10 * 60 * 1000;
        try {
            platform::run_program({"/proc/self/exe", stuck_plugin_box_option, path}, answer_ms, &came_back);
        } catch (...) {
            // Memory running out while the words are copied or the box's output is read (a box
            // that cannot start is a result, not a throw): no box, so the program ends below
            // unless the plug-in came back.
        }
        box_gone.store(true);
        look.join();
        if (came_back.load()) {
            std::fprintf(stderr, "korvantis: the plug-in %s answered after all; the program goes on.\n",
                         path);
            return;
        }
    } catch (...) {
        // No thread to look for the plug-in's answer (std::system_error) or no memory for the
        // message: nothing more can be said, and nothing may leave a noexcept function; the
        // program ends all the same.
    }
    std::fflush(nullptr);
    std::_Exit(3);
}

} // namespace kv
