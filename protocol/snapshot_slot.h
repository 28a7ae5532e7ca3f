#pragma once
// How data the editor side makes crosses to the engine thread. The engine never allocates, frees
// or waits, and never reads an editor or document object, so everything it reads is built whole
// on the GUI thread and handed over in one of three ways, and in no other:
//
// 1. Values in their message (protocol/message_stream.h): a number small enough to travel in the
//    frame itself, read field by field by the receiver when the editor-to-engine queue is
//    drained: a module parameter's value ("ppc"), a panel control's edited value ("ctlv"), the
//    value the user gave an input no wire feeds ("pval"), a hosted plug-in's parameter, mapping
//    or program ("vprm"), a notification's code and number ("noti").
//
// 2. Values as snapshots (snapshot_slot below): data a module reads block after block while the
//    GUI may replace it at any time (envelope tables, shaper curves, sequencer patterns, a panel
//    control's values of every patch). The GUI publishes an immutable value; the engine reads
//    the current one inside a read that lasts at most one processing piece; the GUI frees a
//    replaced value once no read is in progress. The engine holds nothing between pieces, so
//    nothing has to travel back. The slot is shared with the engine object (handed over while
//    the graph is built), never reached through the editor's objects.
//
// 3. Engine-held buffers taken back (value_snapshot and snapshot_store, protocol/value_snapshot.h):
//    data the engine keeps past a piece and swaps into its own storage (text values, enumeration
//    lists). The GUI sends the snapshot's address through the editor-to-engine queue ("ptxt",
//    "plst", a text "pval"); the engine counts its own references and, at the last one, hands
//    the snapshot back ("free") with whatever buffers it swapped out, and the GUI deletes it.
//
// One object is shared instead, because both sides must call it: a hosted plug-in instance
// (protocol/message_stream.h says why).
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
    // Reads before the first publish find `before_first` (not owned; it must outlive the slot).
    explicit snapshot_slot(const T* before_first) noexcept : current_(before_first) {}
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

    // The current value (before the first publish, the one given at construction, else null);
    // valid until leave.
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
