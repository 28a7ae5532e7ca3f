#pragma once
// A set of object addresses held in one flat table (address_table.h).
//
// A container of tens of thousands of children looks each one up as it joins, leaves and is
// asked about; a node-based set allocates a node per entry and misses the caches once for its
// bucket and again for its node. Here an entry is one slot of an array, laid out by address page.

#include "model/base/address_table.h"

#include <cstddef>

namespace kv {

template <typename T>
class pointer_set {
  public:
    // True when the address was not in the set.
    bool insert(T* object) { return object != nullptr && table_.add_unique(object); }

    // True when the address was in the set.
    bool erase(const T* object) noexcept {
        T** at = table_.find(object, any_entry);
        if (at == nullptr) return false;
        table_.remove(at);
        return true;
    }

    bool contains(const T* object) const noexcept { return table_.find(object, any_entry) != nullptr; }

    void clear() noexcept { table_.clear(); }

    size_t size() const noexcept { return table_.size(); }

    bool empty() const noexcept { return table_.empty(); }

    // Calls f for each address, in no particular order, until f returns true; true if it did.
    template <typename F>
    bool any_of(F&& f) const {
        return table_.any_of([&](T* object) { return f(object); });
    }

  private:
    struct key_of {
        const void* operator()(const T* object) const noexcept { return object; }
    };

    static bool any_entry(T* /*object*/) noexcept { return true; }

    address_table<T*, key_of> table_;
};

} // namespace kv
