/*
 * Ties a receiver's lifetime to a handle: construction allocates one from the global table and
 * then lists the object under it, and destruction undoes the two steps in reverse. Listing,
 * unlisting and find all take the directory's mutex.
 */
#include "model/base/ui_msg_target.h"

#include <mutex>

#include "platform/framework/handle_table.h"

namespace kv {

namespace {

struct receiver_directory {
    std::mutex mutex;
    platform::HandlePages<ui_msg_target*, 1024> receivers;
};

// Never destroyed: receivers that are static objects may end after any other static.
receiver_directory& directory() {
    static auto* d = new receiver_directory;
    return *d;
}

} // namespace

ui_msg_target::ui_msg_target() : handle_(static_cast<int32_t>(platform::HandleTable::global().allocate())) {
    receiver_directory& d = directory();
    std::lock_guard<std::mutex> lock(d.mutex);
    d.receivers.set(static_cast<platform::ReceiverHandle>(handle_), this);
}

ui_msg_target::ui_msg_target(const ui_msg_target&) : ui_msg_target() {}

ui_msg_target::~ui_msg_target() {
    {
        receiver_directory& d = directory();
        std::lock_guard<std::mutex> lock(d.mutex);
        // Unlist before releasing: if the handle were given out again first, this clear could
        // remove the new receiver's entry.
        d.receivers.clear(static_cast<platform::ReceiverHandle>(handle_));
    }
    // The inner block has ended, so the directory's mutex is not held during this call.
    platform::HandleTable::global().release(static_cast<platform::ReceiverHandle>(handle_));
}

ui_msg_target* ui_msg_target::find(int32_t handle) noexcept {
    receiver_directory& d = directory();
    std::lock_guard<std::mutex> lock(d.mutex);
    return d.receivers.find(static_cast<platform::ReceiverHandle>(handle));
}

} // namespace kv
