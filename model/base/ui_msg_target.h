#pragma once
// The editor's receiver directory: every editor-side receiver of engine messages is listed under
// the handle it shares with its engine twin, and the GUI thread's drain of the engine-to-editor
// queue finds receivers here.

#include <cstdint>

#include "protocol/message_stream.h"

namespace kv {

// Editor-side receiver of engine messages (modules, patch managers, patch parameters, the
// application). It takes a handle from the program's handle table for its lifetime and is listed
// under it in the editor's receiver directory, so a message from its engine twin (registered
// under the same handle) finds it, and one that arrives after it has gone finds nothing. A copy
// is another receiver with a handle of its own. Made, destroyed and called on the GUI thread.
class ui_msg_target {
  public:
    ui_msg_target();
    ui_msg_target(const ui_msg_target&);
    ui_msg_target& operator=(const ui_msg_target&) noexcept { return *this; }
    virtual ~ui_msg_target();
    int32_t get_handle() const noexcept { return handle_; }
    virtual void on_message(int32_t /*id*/, my_input_stream& /*stream*/) {}
    // The living receiver listed under the handle; null when there is none.
    static ui_msg_target* find(int32_t handle) noexcept;

  private:
    int32_t handle_;
};

// Delivers every committed frame of the engine-to-editor queue on the GUI thread, as
// drain_ui_to_dsp does for the engine; find_target gives a ui_msg_target or null.
template <class FindTarget>
int32_t drain_dsp_to_ui(lock_free_fifo& queue, FindTarget&& find_target) {
    return detail::drain<ui_msg_target>(
        queue, find_target, [](ui_msg_target& t, int32_t id, my_input_stream& s) { t.on_message(id, s); });
}

} // namespace kv
