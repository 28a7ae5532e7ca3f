#include "platform/dynlib/plugin_scope.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

namespace kv::platform {

namespace {

struct library_slot {
    uintptr_t start = 0; // the mapping, [start, end); empty while the library is being mapped
    uintptr_t end = 0;
    bool used = false;
    std::array<char, 1024 - 2 * sizeof(uintptr_t) - sizeof(bool)> path{};
};

// Pages of their own, so that they can be made read-only: a heap overrun cannot reach them, and
// a stray write into them faults at once instead of changing a name.
struct alignas(4096) library_table {
    std::array<library_slot, 128> slots{};
};
library_table g_table;
static_assert(sizeof(library_table) % 4096 == 0);

std::mutex& table_lock() {
    static std::mutex lock;
    return lock;
}

// Opens the table for one change and closes it again, under the lock.
class table_change {
  public:
    table_change() : hold_(table_lock()) { protect(PROT_READ | PROT_WRITE); }
    ~table_change() { protect(PROT_READ); }
    table_change(const table_change&) = delete;
    table_change& operator=(const table_change&) = delete;

  private:
    static void protect(int how) noexcept {
        // Where the pages cannot be protected the table still works, only unguarded.
        ::mprotect(&g_table, sizeof g_table, how);
    }
    std::lock_guard<std::mutex> hold_;
};

struct extent_search {
    uintptr_t base = 0;
    const char* name = nullptr;
    uintptr_t start = 0;
    uintptr_t end = 0;
};

int find_extent(dl_phdr_info* info, size_t /*size*/, void* data) {
    auto* search = static_cast<extent_search*>(data);
    if (info->dlpi_addr != search->base || info->dlpi_name == nullptr ||
        std::strcmp(info->dlpi_name, search->name) != 0)
        return 0;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD) continue;
        const uintptr_t from = info->dlpi_addr + header.p_vaddr;
        const uintptr_t to = from + header.p_memsz;
        if (search->start == 0 || from < search->start) search->start = from;
        if (to > search->end) search->end = to;
    }
    return 1;
}

bool same_text(const char* text, const std::array<char, sizeof(library_slot::path)>& name) noexcept {
    for (size_t i = 0; i < name.size(); ++i) {
        if (text[i] != name[i]) return false;
        if (name[i] == '\0') return true;
    }
    return false;
}

} // namespace

int enter_plugin_library(const char* path) noexcept {
    if (path == nullptr || path[0] == '\0') return -1;
    const size_t length = ::strnlen(path, sizeof(library_slot::path));
    if (length == sizeof(library_slot::path)) return -1; // a name that would be cut names nothing
    try {
        const table_change change;
        for (size_t i = 0; i < g_table.slots.size(); ++i) {
            library_slot& slot = g_table.slots[i];
            if (slot.used) continue;
            std::memcpy(slot.path.data(), path, length + 1);
            slot.start = 0;
            slot.end = 0;
            slot.used = true;
            return static_cast<int>(i);
        }
    } catch (...) {
        // A lock that cannot be taken: the library goes unlisted, named by its scope alone.
    }
    return -1;
}

void place_plugin_library(int slot, void* handle) noexcept {
    if (slot < 0 || handle == nullptr) return;
    link_map* map = nullptr;
    if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr) return;
    extent_search search{map->l_addr, map->l_name};
    ::dl_iterate_phdr(&find_extent, &search);
    if (search.end <= search.start) return;
    try {
        const table_change change;
        library_slot& entry = g_table.slots[static_cast<size_t>(slot)];
        entry.start = search.start;
        entry.end = search.end;
    } catch (...) {
        // As in enter_plugin_library.
    }
}

void leave_plugin_library(int slot) noexcept {
    if (slot < 0) return;
    try {
        const table_change change;
        g_table.slots[static_cast<size_t>(slot)] = library_slot{};
    } catch (...) {
        // As in enter_plugin_library.
    }
}

const char* plugin_library_at(const void* address) noexcept {
    const auto at = reinterpret_cast<uintptr_t>(address);
    if (at == 0) return nullptr;
    for (const library_slot& slot : g_table.slots)
        if (slot.used && slot.start <= at && at < slot.end) return slot.path.data();
    return nullptr;
}

const char* plugin_library_named(const char* text) noexcept {
    if (text == nullptr) return nullptr;
    for (const library_slot& slot : g_table.slots)
        if (slot.used && same_text(text, slot.path)) return slot.path.data();
    return nullptr;
}

const char* crashed_plugin(const void* instruction, const void* const* frames, int frame_count) noexcept {
    if (const char* holder = plugin_library_at(instruction)) return holder;
    if (const char* inside = plugin_library_named(current_plugin())) return inside;
    for (int i = 0; frames != nullptr && i < frame_count; ++i)
        if (const char* holder = plugin_library_at(frames[i])) return holder;
    return nullptr;
}

} // namespace kv::platform
