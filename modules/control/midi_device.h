#pragma once
// MIDI between the outside world and a patch, and between modules:
// - ug_midi_device: the base of modules that take MIDI on one input and handle each message as it
//   arrives; they sleep between messages.
// - ug_midi_in ("MIDI In"): the live MIDI input. The device manager stamps each message with a
//   sample time on the MIDI input's thread and appends it to the module's ring; the module hands
//   the messages due in each engine block on, in the order they came.
// - ug_midi_out ("MIDI Out"): hands what reaches it to the device manager's MIDI output at its
//   sample time.
// - ug_midi_filter ("MIDI Filter"): passes messages within a channel, note and velocity range.
//
// Threads: queue_midi on the MIDI input's thread (it only writes into the ring); everything else
// on the engine thread, without allocating.

#include "engine/io_manager.h"
#include "engine/ug_base.h"
#include "engine/uplug.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace kv {

class ug_midi_device : public ug_module<ug_midi_device> {
  public:
    // Plug numbers, in plug-list order.
    enum : int32_t { plug_channel = 0, plug_midi_in };
    void list_plugs(InterfaceObjectArray& plugs) override;
    void open() override;
    void handle_event(ug_event* e) noexcept override;
    // One MIDI message at its time; the base does nothing with it.
    virtual void on_midi(sample_time time, int32_t midi) noexcept;

  protected:
    midi_input midi_in_; // its channel is the listening channel (-1: all)
};

class ug_midi_in final : public ug_module<ug_midi_in>, public midi_in_receiver {
  public:
    // Plug numbers, in plug-list order.
    enum : int32_t { plug_midi_data = 0 };
    void list_plugs(InterfaceObjectArray& plugs) override;
    void open() override;
    void process_block(int32_t n) noexcept override;
    // Messages the ring holds at most: a chord of every voice of a large patch, struck in one
    // block, with room to spare.
    static constexpr int32_t ring_events = 4095;
    // The ring's last places take note-offs only, one for every key of every channel: a flood
    // may lose notes but never leaves one hanging.
    static constexpr int32_t note_off_room = 16 * 128;
    // Messages handed on in one block at most, for each event the pool holds: what they set off
    // downstream (voices taken, gates, pitches) must fit beside them. The rest wait, in order,
    // for the next blocks.
    static constexpr int32_t pool_events_per_message = 8;

    // MIDI input thread: appends the event; a full ring drops it (counted, and the user is told
    // once per run).
    void queue_midi(const midi_event& e) noexcept override;
    int32_t held_messages() const noexcept override { return ring_events; }
    // Any thread: messages lost since the module was made.
    int64_t dropped() const noexcept { return ring_.dropped() + refused_.load(std::memory_order_relaxed); }
    // MIDI input thread: messages like `midi` (a note-off, or any other) queue_midi may still
    // append without a loss. A sender that can wait (an offline render) keeps within it.
    int32_t room_for(int32_t midi) const noexcept {
        const auto held = static_cast<int32_t>(queued_.load(std::memory_order_relaxed) -
                                               taken_.load(std::memory_order_acquire));
        return ring_events - (is_note_off(midi) ? 0 : note_off_room) - held;
    }
    static bool is_note_off(int32_t midi) noexcept {
        const int32_t status = midi & 0xF0;
        return status == 0x80 || (status == 0x90 && (midi & 0xFF0000) == 0);
    }

  private:
    midi_output midi_out_;
    basic_midi_buffer<ring_events + 1> ring_;
    // Messages that entered the ring (MIDI input thread) and left it (engine thread).
    std::atomic<int64_t> queued_{0};
    std::atomic<int64_t> taken_{0};
    // Messages the MIDI input thread kept out of the note-offs' places.
    std::atomic<int64_t> refused_{0};
    sample_time last_sent_ = 0;
    bool loss_told_ = false;
};

class ug_midi_out final : public ug_module<ug_midi_out> {
  public:
    // Plug numbers, in plug-list order.
    enum : int32_t { plug_midi_in = 0 };
    void list_plugs(InterfaceObjectArray& plugs) override;
    void open() override;
    void handle_event(ug_event* e) noexcept override;

  private:
    midi_input midi_in_;
    UIoManager* io_ = nullptr;
};

class ug_midi_filter final : public ug_module<ug_midi_filter, ug_midi_device> {
  public:
    // Plug numbers, in plug-list order.
    enum : int32_t {
        plug_midi_in = 0,
        plug_midi_out,
        plug_channel_lo,
        plug_channel_hi,
        plug_note_lo,
        plug_note_hi,
        plug_velocity_lo,
        plug_velocity_hi
    };
    void list_plugs(InterfaceObjectArray& plugs) override;
    void on_midi(sample_time time, int32_t midi) noexcept override;
    // Whether the filter with these limits passes the message (channel limits count 1 to 16).
    static bool passes(int32_t midi, int32_t channel_lo, int32_t channel_hi, int32_t note_lo, int32_t note_hi,
                       int32_t velocity_lo, int32_t velocity_hi) noexcept;

  private:
    midi_output midi_out_;
    int16_t channel_hi_ = 16;
    int16_t channel_lo_ = 1;
    int16_t velocity_hi_ = 127;
    int16_t velocity_lo_ = 0;
    int16_t note_hi_ = 127;
    int16_t note_lo_ = 0;
};

// The device manager of the engine the module runs in; null when it has none (offline rigs).
UIoManager* io_manager_of(const ug_base& module) noexcept;

} // namespace kv
