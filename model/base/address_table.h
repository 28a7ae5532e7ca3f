#pragma once
// Flat tables keyed by object addresses (open addressing, linear probing): pointer_set
// (pointer_set.h) and pointer_multimap below.
//
// A table of tens of thousands of entries looked up as objects come and go: a node-based table
// allocates a node per entry and misses the caches once for its bucket and again for its node, and
// its erase walks to the node before. Here an entry is one slot of an array. The page of memory an
// address lies in picks the place at random and its place within the page runs on from there, so
// objects allocated one after another (a document being read) find their slots side by side, and
// meeting them again in that order (the document closing) reads the table a cache line at a time.
// Erasing shifts the entries that follow back into the gap: no marks of erased entries pile up, so
// a table that is filled and emptied over and over stays as fast as a fresh one.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace kv {

// Slot: an entry, default-constructed as an empty slot. KeyOf: a function object giving a slot's
// key, null for an empty slot. A key may have several entries; they lie on one run of full slots
// from the key's place on.
template <typename Slot, typename KeyOf>
class address_table {
  public:
    size_t size() const noexcept { return used_; }

    bool empty() const noexcept { return used_ == 0; }

    void clear() noexcept {
        slots_.clear();
        shift_ = 64;
        used_ = 0;
    }

    // The first slot from the key's place on that holds an entry of the key for which match is
    // true; null when there is none. The slot stays valid until the next add or remove.
    template <typename Match>
    Slot* find(const void* key, Match&& match) noexcept {
        if (used_ == 0 || key == nullptr) return nullptr;
        for (size_t i = home(key); key_of(slots_[i]) != nullptr; i = next(i))
            if (key_of(slots_[i]) == key && match(slots_[i])) return &slots_[i];
        return nullptr;
    }

    template <typename Match>
    const Slot* find(const void* key, Match&& match) const noexcept {
        return const_cast<address_table*>(this)->find(key, std::forward<Match>(match));
    }

    // Adds the entry (its key not null) beside any others of its key.
    void add(const Slot& entry) { (void)place(entry, false); }

    // Adds the entry (its key not null) unless one of its key is there; true when it was added.
    bool add_unique(const Slot& entry) { return place(entry, true); }

    // Takes out the entry of a slot that find gave.
    void remove(Slot* at) noexcept {
        auto gap = static_cast<size_t>(at - slots_.data());
        // Each entry after the gap up to the next empty slot moves into it unless its own place lies
        // between the gap and the entry (cyclically): it would then no longer be found.
        for (size_t i = next(gap); key_of(slots_[i]) != nullptr; i = next(i)) {
            const size_t want = home(key_of(slots_[i]));
            const bool stays = gap <= i ? (gap < want && want <= i) : (gap < want || want <= i);
            if (stays) continue;
            slots_[gap] = std::move(slots_[i]);
            gap = i;
        }
        slots_[gap] = Slot{};
        --used_;
    }

    // Calls f for each entry, in no particular order, until f returns true; true if it did.
    template <typename F>
    bool any_of(F&& f) const {
        for (const Slot& slot : slots_)
            if (key_of(slot) != nullptr && f(slot)) return true;
        return false;
    }

  private:
    static const void* key_of(const Slot& slot) noexcept { return KeyOf{}(slot); }

    // The key's entries and the empty slot after them lie on one run from its place: one walk
    // tells whether the key is there and where a new entry goes.
    bool place(const Slot& entry, bool unique) {
        if (2 * (used_ + 1) > slots_.size()) grow();
        const void* key = key_of(entry);
        size_t i = home(key);
        for (; key_of(slots_[i]) != nullptr; i = next(i))
            if (unique && key_of(slots_[i]) == key) return false;
        slots_[i] = entry;
        ++used_;
        return true;
    }

    size_t home(const void* key) const noexcept {
        const auto address = reinterpret_cast<uintptr_t>(key);
        const auto page = static_cast<size_t>(((address >> 12) * 0x9E3779B97F4A7C15ull) >> shift_);
        return (page + ((address >> 4) & 0xFF)) & (slots_.size() - 1);
    }

    size_t next(size_t i) const noexcept { return (i + 1) & (slots_.size() - 1); }

    void grow() {
        std::vector<Slot> old =
            std::exchange(slots_, std::vector<Slot>(std::max<size_t>(slots_.size() * 2, 16)));
        shift_ = 64 - std::countr_zero(slots_.size());
        used_ = 0;
        for (const Slot& slot : old)
            if (key_of(slot) != nullptr) add(slot);
    }

    std::vector<Slot> slots_;
    // 64 minus the base-2 logarithm of the table's size: the hash's top bits pick a place.
    int shift_ = 64;
    size_t used_ = 0;
};

// Values by object address, several to an address; equal_range in a flat table. The entries of an
// address come in no particular order.
template <typename K, typename V>
class pointer_multimap {
  public:
    struct entry {
        const K* key = nullptr;
        V value{};
    };

    // key not null.
    void insert(const K* key, const V& value) { table_.add(entry{key, value}); }

    // Calls f(value) for each of the key's values.
    template <typename F>
    void for_each_of(const K* key, F&& f) const {
        (void)table_.find(key, [&](const entry& e) {
            f(e.value);
            return false;
        });
    }

    // Takes out the first of the key's values met for which match is true and hands it back; a
    // default V and false when there is none.
    template <typename Match>
    std::pair<V, bool> take(const K* key, Match&& match) noexcept {
        entry* found = table_.find(key, [&](const entry& e) { return match(e.value); });
        if (found == nullptr) return {V{}, false};
        std::pair<V, bool> taken{std::move(found->value), true};
        table_.remove(found);
        return taken;
    }

    size_t size() const noexcept { return table_.size(); }

    bool empty() const noexcept { return table_.empty(); }

    void clear() noexcept { table_.clear(); }

  private:
    struct key_of {
        const void* operator()(const entry& e) const noexcept { return e.key; }
    };

    address_table<entry, key_of> table_;
};

} // namespace kv
