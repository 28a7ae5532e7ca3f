#pragma once
// Three small modules that make MIDI from something other than MIDI:
// - the keyboard: the engine side of the on-screen keyboard, turning the key presses its editor
//   reports (notification 3 key down, 4 key up) into note messages;
// - trigger to MIDI: a note-on when its gate rises above 0 V and a note-off when it falls back,
//   the note taken from a pitch voltage and the velocity from a velocity voltage;
// - patch select: follows program changes, switching every module of its container to the new
//   patch, passing the program change on and keeping its editor's current patch in step.
//
// Threads: construction and plug lists at build time; everything else on the engine thread,
// without allocating. The patch selector's current program is written by its editor on the GUI
// thread before it sends notification 5, so it is an atomic.

#include "engine/ug_base.h"
#include "modules/control/midi_device.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace kv {

class VoiceList;

class ug_midi_keyboard : public ug_module<ug_midi_keyboard> {
  public:
    // Plug numbers, in plug-list order.
    enum : int32_t { plug_channel = 0, plug_midi_out };
    // Key events arriving faster than one engine block can send beyond this are dropped.
    static constexpr int32_t pending_capacity = 256;

    ug_midi_keyboard();
    void list_plugs(InterfaceObjectArray& plugs) override;
    // Code 3: key down (value = key); code 4: key up.
    void handle_internal_event(int32_t code, int32_t value) noexcept override;

  private:
    void push(int32_t word) noexcept;
    void sub_process_send(int32_t pos, int32_t count) noexcept;

    std::array<int32_t, pending_capacity> pending_{};
    int32_t pending_first_ = 0;
    int32_t pending_count_ = 0;
    midi_output midi_out_;
    int16_t channel_ = 0;
};

class ug_cv_midi : public ug_module<ug_cv_midi> {
  public:
    // Plug numbers, in plug-list order.
    enum : int32_t { plug_gate = 0, plug_pitch, plug_velocity, plug_channel, plug_midi_out, plug_freq_scale };
    ug_cv_midi();
    void list_plugs(InterfaceObjectArray& plugs) override;
    void open() override;
    void on_plug_state_change(sample_time time, connector* c, state_type state) noexcept override;

  private:
    void sub_process_scan(int32_t pos, int32_t count) noexcept;
    void gate_check(int32_t pos) noexcept;

    float* gate_ = nullptr;
    float* pitch_ = nullptr;
    float* velocity_ = nullptr;
    midi_output midi_out_;
    bool gate_state_ = false;
    int16_t channel_ = 0;
    int32_t last_note_ = 0;
    int16_t freq_scale_ = 0;
};

// A MIDI device: takes MIDI on "MIDI In" listening to "Channel".
class ug_patch_sel : public ug_module<ug_patch_sel, ug_midi_device> {
  public:
    // Plug numbers after the MIDI device's own, in plug-list order.
    enum : int32_t { plug_midi_out = plug_midi_in + 1 };
    ug_patch_sel();
    void list_plugs(InterfaceObjectArray& plugs) override;
    void open() override;
    // notify_program: the editor chose the program in the value; take it and send it.
    static constexpr int32_t notify_program = 5;
    void handle_internal_event(int32_t code, int32_t value) noexcept override;
    void on_midi(sample_time time, int32_t message) noexcept override;

    // The program a new module starts at, before it belongs to an engine.
    void start_at_program(int program) noexcept { current_program_.store(static_cast<int16_t>(program)); }
    // Written by the engine thread only; the editor reads it after a refresh.
    int current_program() const noexcept { return current_program_.load(std::memory_order_relaxed); }

  private:
    void send_program() noexcept;
    // False when the program is no patch or already the current one.
    bool take_program(int32_t program) noexcept;

    std::atomic<int16_t> current_program_{0};
    midi_output midi_out_;
    VoiceList* voices_ = nullptr; // the parent when it is a voice list, found at open
};

} // namespace kv
