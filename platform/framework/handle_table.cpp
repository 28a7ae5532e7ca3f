#include "platform/framework/handle_table.h"

#include <stdexcept>

namespace kv::platform {

HandleTable::HandleTable(ReceiverHandle first, ReceiverHandle last)
    : last_(std::clamp<ReceiverHandle>(last, 1, max_handle)) {
    next_ = std::clamp<ReceiverHandle>(first, 1, last_);
}

HandleTable& HandleTable::global() {
    // Never destroyed: objects released during static destruction still find it.
    static HandleTable* table = new HandleTable;
    return *table;
}

ReceiverHandle HandleTable::allocate() {
    std::lock_guard lock(mutex_);
    if (alive_count_ >= last_) throw std::length_error("every receiver handle is in use");
    // After a wrap the counter skips handles still alive; before it, none can be.
    ReceiverHandle handle = next_;
    while (alive_.find(handle)) handle = handle == last_ ? 1 : handle + 1;
    alive_.set(handle, true);
    ++alive_count_;
    next_ = handle == last_ ? 1 : handle + 1;
    return handle;
}

void HandleTable::release(ReceiverHandle handle) {
    std::lock_guard lock(mutex_);
    if (alive_.clear(handle)) --alive_count_;
}

bool HandleTable::is_alive(ReceiverHandle handle) const {
    std::lock_guard lock(mutex_);
    return alive_.find(handle);
}

size_t HandleTable::alive_count() const {
    std::lock_guard lock(mutex_);
    return alive_count_;
}

} // namespace kv::platform
