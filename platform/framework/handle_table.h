#pragma once
// Receiver handles: the 32-bit numbers that queued messages and undo steps use to name an object.
// They are issued here and never derived from addresses, so a handle fits the int32 field of a
// queue frame on any machine and stays meaningless once its object is gone.
//
// A document twin and its engine twin share one handle: the document side allocates it, and the
// engine side registers the twin under the same number in its own HandleMap.
//
// Handles lie in 1 .. max_handle, so they read the same as int32 and uint32. A released handle is
// not issued again until the counter has wrapped, and never while it is still alive.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kv::platform {

using ReceiverHandle = uint32_t;
inline constexpr ReceiverHandle no_handle = 0;
inline constexpr ReceiverHandle max_handle = 0x7FFFFFFF;

// A value per handle, kept in pages of PageSize consecutive handles found through a small table
// of pages. Handles are issued in rising order, so the objects of one document fill a few pages
// and an object's slot lies beside those of the objects made just before and after it: setting or
// clearing one touches memory its neighbours share, where a node per handle in a hash table met a
// cold node for each, which a close of a document too large for the cache paid for every object.
// A page goes when its last value does. Not locked: its owner locks.
template <class T, uint32_t PageSize>
class HandlePages {
  public:
    // T{} when the handle holds nothing.
    T find(ReceiverHandle handle) const {
        const auto it = pages_.find(handle / PageSize);
        return it != pages_.end() ? it->second->slots[handle % PageSize] : T{};
    }
    // value is not T{}. Returns whether the handle held nothing before.
    bool set(ReceiverHandle handle, T value) {
        std::unique_ptr<Page>& page = pages_[handle / PageSize];
        if (!page) page = std::make_unique<Page>();
        T& slot = page->slots[handle % PageSize];
        const bool was_empty = slot == T{};
        if (was_empty) ++page->used;
        slot = value;
        return was_empty;
    }
    // Returns whether the handle held a value.
    bool clear(ReceiverHandle handle) {
        const auto it = pages_.find(handle / PageSize);
        if (it == pages_.end()) return false;
        T& slot = it->second->slots[handle % PageSize];
        if (slot == T{}) return false;
        slot = T{};
        if (--it->second->used == 0) pages_.erase(it);
        return true;
    }

  private:
    struct Page {
        std::array<T, PageSize> slots{};
        uint32_t used = 0;
    };
    std::unordered_map<ReceiverHandle, std::unique_ptr<Page>> pages_;
};

// Thread rules: allocate, release and is_alive may be called from any thread; they take a lock
// and allocate (allocate throws std::length_error when every handle is alive), so never from the
// audio path. Handles are allocated when objects are made, before the engine sees them.
class HandleTable {
  public:
    // Issues handles from first up to last, then wraps to 1 (both clamped into 1 .. max_handle);
    // tests narrow the range to see the wrap.
    explicit HandleTable(ReceiverHandle first = 1, ReceiverHandle last = max_handle);
    HandleTable(const HandleTable&) = delete;
    HandleTable& operator=(const HandleTable&) = delete;

    // The table of the whole program.
    static HandleTable& global();

    ReceiverHandle allocate();
    // Releasing no_handle or a handle that is not alive does nothing.
    void release(ReceiverHandle handle);
    bool is_alive(ReceiverHandle handle) const;
    size_t alive_count() const;

  private:
    mutable std::mutex mutex_;
    ReceiverHandle next_;
    ReceiverHandle last_;
    size_t alive_count_ = 0;
    HandlePages<bool, 4096> alive_;
};

// Handle -> T* (not owned) for one thread. find never allocates, locks or throws, so the engine
// thread dispatches queued messages through it; insert and erase allocate and belong to the
// same thread while nothing else reads the map (the engine map is filled while the graph is
// built, before the engine thread runs). Entries are kept sorted by handle; handles are mostly
// inserted in rising order, which appends.
template <class T>
class HandleMap {
  public:
    // The first registration under a handle stays: a second insert under it, a null target or
    // no_handle is refused with false.
    bool insert(ReceiverHandle handle, T* target) {
        if (handle == no_handle || target == nullptr) return false;
        const auto it = lower(handle);
        if (it != entries_.end() && it->first == handle) return false;
        entries_.insert(it, {handle, target});
        return true;
    }

    // Null when nothing is registered under the handle.
    T* find(ReceiverHandle handle) const noexcept {
        const auto it = lower(handle);
        return it != entries_.end() && it->first == handle ? it->second : nullptr;
    }

    // Returns whether an entry was removed.
    bool erase(ReceiverHandle handle) {
        const auto it = lower(handle);
        if (it == entries_.end() || it->first != handle) return false;
        entries_.erase(it);
        return true;
    }

    void reserve(size_t count) { entries_.reserve(count); }
    void clear() noexcept { entries_.clear(); }
    size_t size() const noexcept { return entries_.size(); }
    bool empty() const noexcept { return entries_.empty(); }

  private:
    using Entry = std::pair<ReceiverHandle, T*>;

    auto lower(ReceiverHandle handle) const noexcept {
        return std::lower_bound(entries_.begin(), entries_.end(), handle,
                                [](const Entry& e, ReceiverHandle h) { return e.first < h; });
    }

    std::vector<Entry> entries_;
};

} // namespace kv::platform
