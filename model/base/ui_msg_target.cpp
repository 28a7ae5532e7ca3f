#include "model/base/ui_msg_target.h"

#include <array>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/framework/handle_table.h"

namespace kv {

namespace {

// Handles are issued in rising order, so the receivers of one document lie in a few runs of
// consecutive handles. They are listed in pages of consecutive handles, found through a small
// table of pages: listing or unlisting one writes its own slot, beside those of the receivers made
// just before and after it. A node per receiver in a hash table cost a cold node and a cold
// neighbour in its chain for each, and closing a document too large for the cache paid that for
// every module and patch parameter. A page goes when its last receiver does.
struct receiver_directory {
    static constexpr uint32_t page_size = 1024;
    struct page {
        std::array<ui_msg_target*, page_size> slots{};
        uint32_t used = 0;
    };

    ui_msg_target** slot(uint32_t handle) {
        const auto it = pages.find(handle / page_size);
        return it != pages.end() ? &it->second->slots[handle % page_size] : nullptr;
    }

    void list(uint32_t handle, ui_msg_target* target) {
        std::unique_ptr<page>& p = pages[handle / page_size];
        if (!p) p = std::make_unique<page>();
        ui_msg_target*& entry = p->slots[handle % page_size];
        if (entry == nullptr) ++p->used;
        entry = target;
    }

    void unlist(uint32_t handle) {
        const auto it = pages.find(handle / page_size);
        if (it == pages.end()) return;
        ui_msg_target*& entry = it->second->slots[handle % page_size];
        if (entry == nullptr) return;
        entry = nullptr;
        if (--it->second->used == 0) pages.erase(it);
    }

    std::mutex mutex;
    std::unordered_map<uint32_t, std::unique_ptr<page>> pages;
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
    d.list(static_cast<uint32_t>(handle_), this);
}

ui_msg_target::ui_msg_target(const ui_msg_target&) : ui_msg_target() {}

ui_msg_target::~ui_msg_target() {
    {
        receiver_directory& d = directory();
        std::lock_guard<std::mutex> lock(d.mutex);
        d.unlist(static_cast<uint32_t>(handle_));
    }
    platform::HandleTable::global().release(static_cast<platform::ReceiverHandle>(handle_));
}

ui_msg_target* ui_msg_target::find(int32_t handle) noexcept {
    receiver_directory& d = directory();
    std::lock_guard<std::mutex> lock(d.mutex);
    ui_msg_target* const* entry = d.slot(static_cast<uint32_t>(handle));
    return entry != nullptr ? *entry : nullptr;
}

} // namespace kv
