#pragma once
// MIDI to CV: the usual note source of an instrument voice. Each voice's instance turns its note
// into a pitch voltage (1 V per octave, 5 V at A 440 Hz), a gate, the note's velocity and the
// channel's aftertouch, adds pitch bend with an adjustable range (reached over 1/60 s), glides
// between overlapping notes (portamento), and offers a mono mode with low, high or last note
// priority and a choice of retriggering envelopes on legato notes.
//
// The primary instance keeps the held keys, their history and the running portamento copy; the
// voice instances keep their own glide, bend and output ramps.
//
// Threads: as the note source (note_source.h).

#include "engine/signal_utils.h"
#include "modules/control/note_source.h"

#include <array>
#include <cstdint>
#include <memory>

namespace kv {

class ug_midi_to_cv : public ug_module<ug_midi_to_cv, ug_notesource> {
  public:
    enum : int32_t { priority_off = 0, priority_low = 1, priority_high = 2, priority_last = 3 };
    enum : int32_t {
        plug_bend_range = 2,
        plug_gate = 3,
        plug_pitch = 4,
        plug_velocity = 5,
        plug_aftertouch = 6,
        plug_mono = 7,
        plug_retrigger = 8,
        plug_portamento = 9,
        plug_priority = 10,
    };

    ug_midi_to_cv();
    void handle_event(ug_event* e) noexcept override;
    void resume() noexcept override;
    void on_plug_state_change(sample_time time, connector* c, state_type state) noexcept override;
    void list_plugs(InterfaceObjectArray& plugs) override;
    void open() override;

    void process(int32_t start, int32_t count) noexcept override;
    void on_note_off(int32_t channel, int32_t key, int32_t velocity) noexcept override;
    void on_voice_steal(int32_t channel, int32_t key, int32_t velocity) noexcept override;
    void on_note_on(int32_t channel, int32_t key, int32_t velocity) noexcept override;
    void on_midi(sample_time time, int32_t message) noexcept override;
    void on_channel_pressure(float pressure) noexcept override;
    void on_pitch_bend(float bend) noexcept override;

    // Pitch of a key in sample units (1.0 = 10 V): key 69 is 0.5.
    static float note_pitch(int32_t key) noexcept;
    // Glide time in seconds for a "Portamento Time" sample (1.0 = 10 V).
    static float glide_seconds(float portamento) noexcept;

  private:
    void note_on_primary(sample_time time, int32_t channel, int32_t key, int32_t velocity) noexcept;
    void note_off_primary(sample_time time, int32_t channel, int32_t key, int32_t velocity) noexcept;
    void replay_note_on(sample_time time, int32_t channel, int32_t key) noexcept;
    void on_mono_switched_on(sample_time time) noexcept;
    int32_t lowest_held() const noexcept;
    int32_t highest_held() const noexcept;
    // The 3-sample-late gate edge.
    void apply_gate() noexcept;
    void start_glide(float start, float target) noexcept;
    // The "Portamento Time" sample at a time of the present block.
    float portamento_at(sample_time time) const noexcept;
    void report_pitch(state_type state, sample_time time) noexcept;

    std::array<uint8_t, 128> held_{};
    std::array<uint8_t, 128> velocities_{};
    std::array<uint8_t, 128> key_channels_{};
    std::array<int16_t, 16> history_; // -1: empty
    int32_t history_index_ = -1;
    int16_t bend_range_ = 12;
    int32_t current_key_ = -1;
    value_ramp gate_;
    value_ramp velocity_;
    value_ramp aftertouch_;
    float* pitch_block_ = nullptr;
    float* portamento_ = nullptr; // "Portamento Time" samples
    float glide_target_ = 0.0f;
    float glide_rate_ = 0.0f;
    float glide_current_ = 0.0f;
    float last_glide_target_ = 0.0f;
    float last_glide_rate_ = 0.0f;
    float last_glide_current_ = 0.0f;
    float bend_current_ = 0.0f;
    float bend_target_ = 0.0f;
    float bend_rate_ = 0.0f;
    float gate_level_ = 0.0f;
};

} // namespace kv
