#include "model/base/ui_msg_target.h"

#include <mutex>
#include <unordered_map>

#include "platform/framework/handle_table.h"

namespace kv {

namespace {

struct receiver_directory {
    std::mutex mutex;
    std::unordered_map<int32_t, ui_msg_target*> receivers;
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
    d.receivers[handle_] = this;
}

ui_msg_target::ui_msg_target(const ui_msg_target&) : ui_msg_target() {}

ui_msg_target::~ui_msg_target() {
    {
        receiver_directory& d = directory();
        std::lock_guard<std::mutex> lock(d.mutex);
        d.receivers.erase(handle_);
    }
    platform::HandleTable::global().release(static_cast<platform::ReceiverHandle>(handle_));
}

ui_msg_target* ui_msg_target::find(int32_t handle) noexcept {
    receiver_directory& d = directory();
    std::lock_guard<std::mutex> lock(d.mutex);
    const auto it = d.receivers.find(handle);
    return it != d.receivers.end() ? it->second : nullptr;
}

} // namespace kv
