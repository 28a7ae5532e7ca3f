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

namespace {

uint64_t bit_of(ReceiverHandle handle) {
    return uint64_t{1} << (handle % 64);
}

} // namespace

bool HandleTable::alive_locked(ReceiverHandle handle) const {
    const auto it = pages_.find(handle >> page_bits);
    if (it == pages_.end()) return false;
    const uint32_t in_page = handle & ((1u << page_bits) - 1);
    return (it->second->bits[in_page / 64] & bit_of(handle)) != 0;
}

ReceiverHandle HandleTable::allocate() {
    std::lock_guard lock(mutex_);
    if (alive_count_ >= last_) throw std::length_error("every receiver handle is in use");
    // After a wrap the counter skips handles still alive; before it, none can be.
    ReceiverHandle handle = next_;
    while (alive_locked(handle)) handle = handle == last_ ? 1 : handle + 1;
    auto& page = pages_[handle >> page_bits];
    if (!page) page = std::make_unique<Page>();
    const uint32_t in_page = handle & ((1u << page_bits) - 1);
    page->bits[in_page / 64] |= bit_of(handle);
    ++page->alive;
    ++alive_count_;
    next_ = handle == last_ ? 1 : handle + 1;
    return handle;
}

void HandleTable::release(ReceiverHandle handle) {
    std::lock_guard lock(mutex_);
    const auto it = pages_.find(handle >> page_bits);
    if (it == pages_.end()) return;
    Page& page = *it->second;
    const uint32_t in_page = handle & ((1u << page_bits) - 1);
    uint64_t& word = page.bits[in_page / 64];
    if ((word & bit_of(handle)) == 0) return;
    word &= ~bit_of(handle);
    --alive_count_;
    if (--page.alive == 0) pages_.erase(it);
}

bool HandleTable::is_alive(ReceiverHandle handle) const {
    std::lock_guard lock(mutex_);
    return alive_locked(handle);
}

size_t HandleTable::alive_count() const {
    std::lock_guard lock(mutex_);
    return alive_count_;
}

} // namespace kv::platform
