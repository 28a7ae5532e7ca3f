#pragma once
// How data the editor side makes crosses to the engine thread, and everything else the GUI thread,
// the engine thread and the engine's helper threads share. The engine never allocates, frees or
// waits, and touches no editor or document object but one flag (4d), so everything it reads is
// built whole on the GUI thread and handed over in one of the ways below, and in no other:
//
// 1. Values in their message (protocol/message_stream.h): a number small enough to travel in the
//    frame itself, read field by field by the receiver when the editor-to-engine queue is
//    drained: a module parameter's value ("ppc"), a panel control's edited value ("ctlv"), the
//    value the user gave an input no wire feeds ("pval"), a hosted plug-in's parameter, mapping
//    or program ("vprm"), a notification's code and number ("noti"). The editor's choices for a
//    running module travel so: a Patch Select's program, a SoundFont player's or oscillator's
//    bank, program and enable switch for a channel (soundfont_choice), the channel the player's
//    editor shows. The engine thread alone then writes them into the module and selects in the
//    SoundFont bank it plays (program, bank, zones and enable switch of each channel); the
//    editor only reads them back. A module not yet in an engine is given its start values
//    directly, before the engine can reach it (start_at_program, start_with_choices).
//
// 2. Values as snapshots (snapshot_slot below): data a module reads block after block while the
//    GUI may replace it at any time (envelope tables, shaper curves, sequencer patterns with
//    their tempo, a panel control's values of every patch). The GUI publishes an immutable value; the engine
//    reads the current one inside a read that lasts at most one processing piece; the GUI frees a replaced
//    value once no read is in progress. The engine holds nothing between pieces, so nothing has to travel
//    back. The slot is shared with the engine module (handed over while the graph is built), never reached
//    through the editor's objects.
//
// 3. Engine-held buffers taken back (value_snapshot and snapshot_store, protocol/value_snapshot.h):
//    data the engine keeps past a piece and swaps into its own storage (text values, enumeration
//    lists). The GUI sends the snapshot's address through the editor-to-engine queue ("ptxt",
//    "plst", a text "pval"); the engine counts its own references and, at the last one, hands
//    the snapshot back ("free") with whatever buffers it swapped out, and the GUI deletes it.
//
// 4. Flags and readings of one word each: std::atomic of a type that is lock-free here, so that
//    neither side can wait on the other. None carries data with it; each says all it means.
//    a. Requests to the engine (KvAudioMaster's stop_requested, restart_requested,
//       messages_pending, app_callback_requested, service_pending; a sound output's stop mark; a
//       sequencer's reload mark): any thread sets them, the engine thread reads and clears them
//       between pieces. What a request refers to travels in a queue frame or was in place before
//       the engine started.
//    b. The engine's state and progress (running, started, prepared, run_failed, progress and
//       inside_plugin; the engine host's state, which the host also sets around a start): the
//       engine thread writes them, the GUI and the engine host's watchdog poll them and act on
//       the next poll when one is stale.
//    c. Readings the GUI shows (meter levels, a control's shown value, a sequencer's beat and
//       the tempo it plays, the current program of a Patch Select, a SoundFont player's choices
//       and the bank's selection, counts of dropped events, the device load, the event pool's
//       peak): the engine thread stores them, mostly relaxed, and the document twin reads them when it
//       refreshes. Each stands alone, so the worst a reader sees is a value one refresh late.
//       Where a reading belongs to a message (last_window_ticks and "cpu"), the queue's commit
//       (release) and drain (acquire) order it, and the editor hands the word back through
//       metering_state.
//    d. The refresh flag of a document module (CUG::RefreshPending, a member of the document
//       module; once the module has gone, a spare one in the graph builder's editor twin): at most
//       one "refr" per module waits in the engine-to-editor queue. The engine thread sets it with
//       an exchange before it queues "refr", and clears it again when the frame did not fit; the
//       GUI thread clears it when "refr" arrives, before it reads the readings, so a change after
//       that queues another "refr". The engine takes the flag's address while the graph is built,
//       before the engine thread runs it, and drops it (ClearBackPointer) when the document module
//       is deleted, which happens only while the engine is stopped: edits that remove modules run
//       under the engine suspend guard. This is the one place the engine writes into a document
//       object.
// 5. Memory the GUI makes for the engine on request (ug_event_pool, engine/ug_event.h): the engine
//    marks that the pool runs low (growth_, acq_rel), the engine host allocates a block on the GUI
//    thread and offers it (offered_, release), and the engine links it in at a later allocation
//    (acquire). The engine never frees a block; the pool frees them with the engine, on the GUI
//    thread.
// 6. Rings between the engine and its own helper threads (MIDI output, the wave file reader and
//    writer, the MIDI recorder) and the buffers device MIDI input fills for the engine: one
//    writer and one reader, each index written by one side only (release) and read by the other
//    (acquire). A helper thread may sleep on a signal counter, the engine thread never does: a
//    full ring drops and counts, an empty one is silence.
// 7. Tables filled once and shared by modules (the lookup tables the engine host keeps by name,
//    the sinc table, a module family's tables): filled while modules open, before the engine
//    runs its first piece, then only read; the table's `filled` flag (release, acquire) or a
//    one-time initialisation orders the filling before every read.
// 8. Program-wide switches and counters (the settings flags in common/app_services.h, the clock,
//    the random generator's state, the plug-in hang reporter): set at start-up or from the
//    settings on the GUI thread and read anywhere; none orders other data.
//
// Every word of a running engine module has this one writer, the engine thread, but for the
// request flags of 4a; scripts/check_layers.py reports an editor calling the setters that are
// the engine's alone.
//
// One object is shared instead, because both sides must call it: a hosted plug-in instance
// (protocol/message_stream.h says why).
//
// Threads: publish, collect, retired_count and the destructor on the GUI thread (the destructor
// after the engine modules reading the slot are gone); enter and leave on the engine thread.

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
