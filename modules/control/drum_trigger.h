#pragma once
// The drum trigger turns MIDI drum notes into one trigger and one velocity signal per drum: eleven
// drums at their General MIDI percussion keys and four user drums on keys set as parameters. The
// hi-hat's decay output follows which of the three hi-hat keys was struck. One instance serves the
// whole container; every connected drum gets a voice of its own, made of the modules its outputs
// feed, so the drums of a kit sound and fall silent independently.
//
// Threads: as the note source (note_source.h); assign_drum_voices runs while the graph is built.

#include "engine/signal_utils.h"
#include "modules/control/note_source.h"

#include <array>
#include <cstdint>
#include <memory>

namespace kv {

class ug_drum_trigger : public ug_module<ug_drum_trigger, ug_notesource> {
  public:
    static constexpr int32_t drum_count = 15;
    static constexpr int32_t note_table_size = 58;
    // Plug numbers after the note source's own, in plug-list order. Each drum has a trigger output
    // and, the plug after it, a velocity output.
    enum : int32_t {
        plug_open_hh = plug_channel + 1,
        plug_pedal_hh,
        plug_close_hh,
        plug_kick_trig,
        plug_kick_vel,
        plug_snare_trig,
        plug_snare_vel,
        plug_hi_hat_trig,
        plug_hi_hat_vel,
        plug_hh_decay,
        plug_cow_bell_trig,
        plug_cow_bell_vel,
        plug_tom1_trig,
        plug_tom1_vel,
        plug_tom2_trig,
        plug_tom2_vel,
        plug_tom3_trig,
        plug_tom3_vel,
        plug_clap_trig,
        plug_clap_vel,
        plug_crash_trig,
        plug_crash_vel,
        plug_tamb_trig,
        plug_tamb_vel,
        plug_ride_trig,
        plug_ride_vel,
        plug_user1_trig,
        plug_user1_vel,
        plug_user2_trig,
        plug_user2_vel,
        plug_user1_note,
        plug_user2_note,
        plug_user3_note,
        plug_user4_note,
        plug_user3_trig,
        plug_user3_vel,
        plug_user4_trig,
        plug_user4_vel
    };

    ug_drum_trigger();
    void handle_event(ug_event* e) noexcept override;
    void resume() noexcept override;
    void list_plugs(InterfaceObjectArray& plugs) override;
    void open() override;

    bool creates_voices() const noexcept override { return false; }
    void assign_drum_voices() override;

    void process(int32_t start, int32_t count) noexcept override;
    void on_note_off(int32_t channel, int32_t key, int32_t velocity) noexcept override;
    void on_note_on(int32_t channel, int32_t key, int32_t velocity) noexcept override;
    void on_midi(sample_time time, int32_t message) noexcept override;

    // The drum record index a MIDI key reaches through its canonical note; -1 for none.
    int32_t canonical_note(int32_t key) const noexcept;
    // Trigger plug of each drum record, in record order.
    static int32_t trigger_plug(int32_t record) noexcept;
    int32_t voice_of(int32_t record) const noexcept {
        return drums_[static_cast<size_t>(record)].voice_number;
    }

  private:
    struct drum_record {
        int32_t canonical = -1;
        int32_t voice_number = -1;
        float* trigger = nullptr; // the trigger output's samples
        value_ramp velocity;
        float level = 0.0f;
        sample_time rise_time = 0;
    };
    // Index into the note table, or -1 when c has none (a note-off to every voice names 65535).
    int32_t record_of(int32_t c) const noexcept;
    void apply_edge(int32_t record, float level) noexcept;

    int32_t pulse_length_ = 0;
    std::array<int16_t, 4> user_notes_{62, 64, 70, 37};
    float hihat_decay_ = 0.0f;
    int32_t decay_fill_count_ = 0;
    float* decay_block_ = nullptr;
    std::array<drum_record, drum_count> drums_{};
    std::array<int32_t, note_table_size> note_table_{};
};

} // namespace kv
