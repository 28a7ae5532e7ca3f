#pragma once
// A slot through which the GUI side hands finished, immutable data to the engine thread.
//
// The GUI publishes a new value whole; the engine reads the current one inside a read (enter ..
// leave) that lasts at most one processing piece. A replaced value is freed on the GUI thread
// once no read is in progress, so the engine never frees, never allocates and never waits.
//
// Threads: publish, collect, retired_count and the destructor on the GUI thread (the destructor
// after the engine objects reading the slot are gone); enter and leave on the engine thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace kv {

template <class T>
class snapshot_slot {
  public:
    snapshot_slot() = default;
    snapshot_slot(const snapshot_slot&) = delete;
    snapshot_slot& operator=(const snapshot_slot&) = delete;

    void publish(std::unique_ptr<const T> value) {
        current_.store(value.get(), std::memory_order_seq_cst);
        if (owned_) retired_.push_back(std::move(owned_));
        owned_ = std::move(value);
        collect();
    }
    void collect() {
        // A read that began before the store above may still hold a replaced value, and it is
        // counted in readers_; a read that begins after it can only find the new value.
        if (readers_.load(std::memory_order_seq_cst) == 0) retired_.clear();
    }
    size_t retired_count() const noexcept { return retired_.size(); }

    // The current value, null before the first publish; valid until leave.
    const T* enter() noexcept {
        readers_.fetch_add(1, std::memory_order_seq_cst);
        return current_.load(std::memory_order_seq_cst);
    }
    void leave() noexcept { readers_.fetch_sub(1, std::memory_order_seq_cst); }

  private:
    std::atomic<int32_t> readers_{0};
    std::atomic<const T*> current_{nullptr};
    std::unique_ptr<const T> owned_;
    std::vector<std::unique_ptr<const T>> retired_;
};

// Holds a read of a slot for one scope.
template <class T>
class snapshot_read {
  public:
    explicit snapshot_read(snapshot_slot<T>& slot) noexcept : slot_(slot), value_(slot.enter()) {}
    ~snapshot_read() { slot_.leave(); }
    snapshot_read(const snapshot_read&) = delete;
    snapshot_read& operator=(const snapshot_read&) = delete;
    const T* get() const noexcept { return value_; }

  private:
    snapshot_slot<T>& slot_;
    const T* value_;
};

} // namespace kv
