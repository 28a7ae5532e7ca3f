#pragma once
// A set of object addresses held in one flat table (open addressing, linear probing).
//
// A container of tens of thousands of children looks each one up as it joins, leaves and is
// asked about; a node-based set allocates a node per entry and misses the caches once for its
// bucket and again for its node. Here an entry is one slot of an array. The page of memory an
// address lies in picks the place at random and its place within the page runs on from there, so
// objects allocated one after another (a document being read) find their slots side by side.
// Erasing shifts the entries that follow back into the gap: no marks of erased entries pile up,
// so a set that is filled and emptied over and over stays as fast as a fresh one.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace kv {

template <typename T>
class pointer_set {
  public:
    // True when the address was not in the set.
    bool insert(T* object) {
        if (object == nullptr) return false;
        if (2 * (used_ + 1) > slots_.size()) grow();
        size_t i = home(object);
        for (; slots_[i] != nullptr; i = next(i))
            if (slots_[i] == object) return false;
        slots_[i] = object;
        ++used_;
        return true;
    }

    // True when the address was in the set.
    bool erase(const T* object) noexcept {
        if (used_ == 0 || object == nullptr) return false;
        size_t gap = home(object);
        while (slots_[gap] != object) {
            if (slots_[gap] == nullptr) return false;
            gap = next(gap);
        }
        // Each entry after the gap up to the next empty slot moves into it unless its own place lies
        // between the gap and the entry (cyclically): it would then no longer be found.
        for (size_t i = next(gap); slots_[i] != nullptr; i = next(i)) {
            const size_t want = home(slots_[i]);
            const bool stays = gap <= i ? (gap < want && want <= i) : (gap < want || want <= i);
            if (stays) continue;
            slots_[gap] = slots_[i];
            gap = i;
        }
        slots_[gap] = nullptr;
        --used_;
        return true;
    }

    bool contains(const T* object) const noexcept {
        if (used_ == 0 || object == nullptr) return false;
        for (size_t i = home(object); slots_[i] != nullptr; i = next(i))
            if (slots_[i] == object) return true;
        return false;
    }

    void clear() noexcept {
        slots_.clear();
        shift_ = 64;
        used_ = 0;
    }

    size_t size() const noexcept { return used_; }

    bool empty() const noexcept { return used_ == 0; }

    // Calls f for each address, in no particular order, until f returns true; true if it did.
    template <typename F>
    bool any_of(F&& f) const {
        for (T* object : slots_)
            if (object != nullptr && f(object)) return true;
        return false;
    }

  private:
    size_t home(const T* object) const noexcept {
        const auto address = reinterpret_cast<uintptr_t>(object);
        const auto page = static_cast<size_t>(((address >> 12) * 0x9E3779B97F4A7C15ull) >> shift_);
        return (page + ((address >> 4) & 0xFF)) & (slots_.size() - 1);
    }

    size_t next(size_t i) const noexcept { return (i + 1) & (slots_.size() - 1); }

    void grow() {
        std::vector<T*> old = std::exchange(slots_, std::vector<T*>(std::max<size_t>(slots_.size() * 2, 16)));
        shift_ = 64 - std::countr_zero(slots_.size());
        used_ = 0;
        for (T* object : old)
            if (object != nullptr) (void)insert(object);
    }

    std::vector<T*> slots_;
    // 64 minus the base-2 logarithm of the table's size: the hash's top bits pick a place.
    int shift_ = 64;
    size_t used_ = 0;
};

} // namespace kv
