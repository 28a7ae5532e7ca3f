#pragma once
// Texts and enumeration lists the editor hands to a running engine. The engine thread must not
// allocate, so the editor builds everything such a value needs on the GUI thread, as one
// immutable snapshot, and sends only its address ("ptxt", "plst"); the engine returns the address
// ("free") when nothing of it holds the snapshot any longer, and the editor deletes it: the
// third of the hand-overs described in protocol/snapshot_slot.h.
//
// Ownership and threads:
// - snapshot_store (one per engine, inside its editor-to-engine queue) owns every snapshot from
//   the moment the GUI thread makes it until the GUI thread deletes it: on "free", or when the
//   store ends with the engine (whatever the engine never returned, nothing leaks). Its GUI
//   part (adopt, release, discard, room, set_room) runs on the GUI thread only, or on the thread
//   that builds the graph while no engine thread runs.
// - After the hand-over through the queue, a snapshot's engine part (engine_refs, take_room,
//   the engine slot) belongs to the thread that runs the engine, which alone counts references
//   (plain counts). The text, the list and the serial never change after make_*.
// - The store's retire list belongs to the engine thread too: a snapshot whose "free" did not
//   fit into the engine-to-editor queue waits there and is sent again by flush_retired, in the
//   order the engine let them go. The list is threaded through the snapshots themselves, so it
//   has room for every snapshot there is and never allocates: however long the editor leaves
//   the queue full, each snapshot comes back once it drains.

#include "protocol/lock_free_fifo.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kv {

// The values of an enumeration list text ("range a,b" or "item,item=value,..."), so that
// normalised values convert without walking the text.
class enum_value_table {
  public:
    // Parses the list; allocates when it has more items than the room made before.
    void assign(std::string_view list);
    // The item at floor(count × x), x clamped to 0..1 (NaN counts as 0); 0 when there is none.
    int32_t normalised_to_value(float x) const noexcept;
    // Index of the item of that value / (count - 1); 0 for fewer than two items or a value no
    // item has.
    float value_to_normalised(int32_t v) const noexcept;
    // Items counted as the editor counts them (a trailing "," counts an item that has no value).
    int32_t count() const noexcept { return count_; }
    // Room for lists of up to n items.
    void reserve(size_t n) { values_.reserve(n); }

  private:
    bool range_ = false;
    int32_t low_ = 0;
    int32_t high_ = 0;
    int32_t count_ = 1;
    std::vector<int32_t> values_; // the item form's values in list order
};

// Buffers made on the GUI thread for text storages the engine thread must not grow: a storage
// too small for a text swaps one in, and its old buffer stays here, to be freed with the owner on
// the GUI thread. All are made with one room.
class spare_buffers {
  public:
    // GUI thread, before the hand-over: `count` buffers with room for `bytes` each.
    void make(int32_t count, size_t bytes);
    // Engine thread: swaps the next buffer into `storage` when it has room for `needed` bytes and
    // returns the place that now holds the storage's old buffer (and text); null, changing
    // nothing, when none is left that large. Never allocates.
    std::string* take(std::string& storage, size_t needed) noexcept;
    int32_t count() const noexcept { return static_cast<int32_t>(buffers_.size()); }
    int32_t taken() const noexcept { return static_cast<int32_t>(taken_); }

  private:
    std::vector<std::string> buffers_;
    size_t taken_ = 0;
};

class value_snapshot {
  public:
    // Room for the engine's own small object that stands for the snapshot there.
    static constexpr size_t engine_slot_size = 48;

    // GUI thread. A text value with `room` spare buffers of the text's length, which the engine
    // swaps into text storages too small for it (one per storage the text reaches).
    static std::unique_ptr<value_snapshot> make_text(std::string_view text, int32_t room);
    // GUI thread. An enumeration list, parsed here.
    static std::unique_ptr<value_snapshot> make_list(std::string_view list);

    value_snapshot(const value_snapshot&) = delete;
    value_snapshot& operator=(const value_snapshot&) = delete;
    ~value_snapshot();

    const std::string& text() const noexcept { return text_; }
    const enum_value_table& list() const noexcept { return list_; }
    // Unique in the process, so that a returned address names this snapshot and no later one.
    uint64_t serial() const noexcept { return serial_; }

    // --- engine thread, after the hand-over ---
    // References the engine holds; the engine returns the snapshot when they reach 0.
    int32_t engine_refs = 0;
    // Gives `storage` a spare buffer with room for `needed` bytes (the storage's old buffer stays
    // here and is freed with the snapshot). False, changing nothing, when no spare that large is
    // left.
    bool take_room(std::string& storage, size_t needed) noexcept {
        return spares_.take(storage, needed) != nullptr;
    }
    int32_t spare_count() const noexcept { return spares_.count(); }
    int32_t spares_taken() const noexcept { return spares_.taken(); }
    // Raw storage for the engine's object (constructed there in place; trivially destructible).
    void* engine_slot() noexcept { return slot_; }
    bool engine_slot_used = false;

  private:
    friend class snapshot_store;
    value_snapshot();

    // The next snapshot on the store's retire list (engine thread).
    value_snapshot* next_retired_ = nullptr;

    std::string text_;
    enum_value_table list_;
    spare_buffers spares_;
    uint64_t serial_ = 0;
    alignas(std::max_align_t) unsigned char slot_[engine_slot_size] = {};
};

class snapshot_store {
  public:
    // Spare buffers a text gets when the engine has not said how many storages it reaches.
    static constexpr int32_t default_room = 1;

    snapshot_store();
    // Deletes every snapshot still here: the engine that could hold them has gone.
    ~snapshot_store();
    snapshot_store(const snapshot_store&) = delete;
    snapshot_store& operator=(const snapshot_store&) = delete;

    // --- GUI thread ---
    // Takes the snapshot; the address returned is what "ptxt" / "plst" carry.
    value_snapshot* adopt(std::unique_ptr<value_snapshot> snapshot);
    // A snapshot the engine returned ("free"): deleted when the store holds it under that
    // serial; false (nothing deleted) for an address it does not know, or a stale serial.
    bool release(intptr_t address, uint64_t serial) noexcept;
    // A snapshot whose message never reached the engine.
    void discard(value_snapshot* snapshot) noexcept;
    size_t outstanding() const noexcept { return owned_.size(); }
    // How many text storages a value of the parameter with that handle reaches in the engine
    // graph (told by the engine while the graph is built); default_room when never told.
    void set_room(int32_t parameter_handle, int32_t storages);
    int32_t room(int32_t parameter_handle) const noexcept;

    // --- engine thread ---
    // Sends "free" for the snapshot to the receiver `handle` through `queue`; when the queue is
    // full, or older returns still wait, it waits on the retire list behind them. Never
    // allocates.
    void retire(value_snapshot* snapshot, lock_free_fifo& queue, int32_t handle) noexcept;
    // Sends what waits on the retire list, in order, until the queue is full. Returns how many
    // still wait.
    int32_t flush_retired(lock_free_fifo& queue, int32_t handle) noexcept;
    int32_t retired_waiting() const noexcept { return retired_count_; }

  private:
    std::unordered_map<const value_snapshot*, std::unique_ptr<value_snapshot>> owned_;
    std::unordered_map<int32_t, int32_t> room_;
    value_snapshot* retired_first_ = nullptr;
    value_snapshot* retired_last_ = nullptr;
    int32_t retired_count_ = 0;
};

} // namespace kv
