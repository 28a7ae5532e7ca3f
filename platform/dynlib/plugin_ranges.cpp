#include "platform/dynlib/plugin_scope.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <mutex>

namespace kv::platform {

namespace {

struct library_slot {
    uintptr_t start = 0; // the mapping, [start, end); empty while the library is being mapped
    uintptr_t end = 0;
    bool used = false;
    // A library a plug-in loaded itself, listed under the plug-in's name; it leaves the table
    // when the loader no longer has it.
    bool adopted = false;
    std::array<char, 1024 - 2 * sizeof(uintptr_t) - 2 * sizeof(bool)> path{};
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

// A mapped library's extent from its program headers.
extent_search extent_of(const dl_phdr_info& info) noexcept;

int find_extent(dl_phdr_info* info, size_t /*size*/, void* data) {
    auto* search = static_cast<extent_search*>(data);
    if (info->dlpi_addr != search->base || info->dlpi_name == nullptr ||
        std::strcmp(info->dlpi_name, search->name) != 0)
        return 0;
    *search = extent_of(*info);
    return 1;
}

// The loader's count of libraries mapped and unmapped so far in the process.
struct load_counts {
    unsigned long long adds = 0;
    unsigned long long subs = 0;
    bool operator==(const load_counts&) const = default;
};

int read_counts(dl_phdr_info* info, size_t size, void* data) {
    if (size < offsetof(dl_phdr_info, dlpi_subs) + sizeof info->dlpi_subs) return 1;
    *static_cast<load_counts*>(data) = {info->dlpi_adds, info->dlpi_subs};
    return 1; // the first object carries the counts
}

load_counts current_counts() noexcept {
    load_counts counts;
    ::dl_iterate_phdr(&read_counts, &counts);
    return counts;
}

// The counts when the outermost plug-in call of a thread not running audio began.
std::atomic<unsigned long long> g_adds_before{0};
std::atomic<unsigned long long> g_subs_before{0};

extent_search extent_of(const dl_phdr_info& info) noexcept {
    extent_search extent{info.dlpi_addr, info.dlpi_name};
    for (ElfW(Half) i = 0; i < info.dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info.dlpi_phdr[i];
        if (header.p_type != PT_LOAD) continue;
        const uintptr_t from = info.dlpi_addr + header.p_vaddr;
        const uintptr_t to = from + header.p_memsz;
        if (extent.start == 0 || from < extent.start) extent.start = from;
        if (to > extent.end) extent.end = to;
    }
    return extent;
}

// The libraries the loader has now, newest last, in room the walk never grows: the table's size
// of them at most, enough for what one call loads.
struct mapped_list {
    std::array<extent_search, 128> newest{};
    size_t seen = 0; // of all libraries walked; the last ones are kept, in a ring
};

int list_mapped(dl_phdr_info* info, size_t /*size*/, void* data) {
    auto* list = static_cast<mapped_list*>(data);
    list->newest[list->seen % list->newest.size()] = extent_of(*info);
    ++list->seen;
    return 0;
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

void note_plugin_call_begins() noexcept {
    const load_counts counts = current_counts();
    g_adds_before.store(counts.adds, std::memory_order_relaxed);
    g_subs_before.store(counts.subs, std::memory_order_relaxed);
}

void adopt_libraries_loaded_by(const char* path) noexcept {
    const load_counts before{g_adds_before.load(std::memory_order_relaxed),
                             g_subs_before.load(std::memory_order_relaxed)};
    const load_counts now = current_counts();
    if (now == before) return;
    // The loader lists libraries in the order they were mapped, so the ones this call mapped are
    // the last of the list.
    mapped_list list;
    ::dl_iterate_phdr(&list_mapped, &list);
    const size_t kept = std::min(list.seen, list.newest.size());
    const size_t added = static_cast<size_t>(std::min<unsigned long long>(now.adds - before.adds, kept));
    const auto mapped = [&list, kept](uintptr_t start) noexcept {
        for (size_t k = 0; k < kept; ++k)
            if (list.newest[k].start == start) return true;
        return false;
    };
    try {
        const table_change change;
        // Libraries a plug-in loaded and the loader has let go: their place may be another's.
        if (now.subs != before.subs)
            for (library_slot& slot : g_table.slots)
                if (slot.used && slot.adopted && !mapped(slot.start)) slot = library_slot{};
        if (path == nullptr || path[0] == '\0') return;
        const size_t length = ::strnlen(path, sizeof(library_slot::path));
        if (length == sizeof(library_slot::path)) return;
        for (size_t k = 0; k < added; ++k) {
            const extent_search& library = list.newest[(list.seen - 1 - k) % list.newest.size()];
            if (library.end <= library.start ||
                plugin_library_at(reinterpret_cast<const void*>(library.start)))
                continue; // listed already: the plug-in itself, or another's
            for (library_slot& slot : g_table.slots) {
                if (slot.used) continue;
                std::memcpy(slot.path.data(), path, length + 1);
                slot.start = library.start;
                slot.end = library.end;
                slot.adopted = true;
                slot.used = true;
                break;
            }
        }
    } catch (...) {
        // As in enter_plugin_library.
    }
}

const char* crashed_plugin(const void* instruction, const void* const* frames, int frame_count) noexcept {
    if (const char* holder = plugin_library_at(instruction)) return holder;
    if (const char* inside = plugin_library_named(current_plugin())) return inside;
    for (int i = 0; frames != nullptr && i < frame_count; ++i)
        if (const char* holder = plugin_library_at(frames[i])) return holder;
    return nullptr;
}

} // namespace kv::platform
