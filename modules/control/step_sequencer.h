#pragma once
// The engine side of the pattern sequencers ("Drum Sequencer", "Step Sequencer"): plays the
// patterns its editor builds as MIDI, one bar after another, clocked by its own 24-ticks-a-quarter
// clock or by MIDI clock on "MIDI In". It sends clock, start, continue and stop on, transposes the
// notes it plays by the last note heard on "MIDI In", follows the editor's song list in song mode
// and reports the beat back for display.
//
// Threads: the editor hands patterns, song list, current pattern and tempo over as one immutable
// snapshot (publish, GUI thread); the engine copies the pattern it needs into one of its own two
// bars at a bar change, takes the tempo at every tick and never keeps a pointer into the snapshot
// beyond that. The tempo it plays, the reload mark, beat level and song position are atomics. Everything else
// runs on the engine thread; the bars are sized in open, so playing never allocates.

#include "engine/uplug.h"
#include "modules/control/panel_control.h"
#include "protocol/snapshot_slot.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace kv {

// One event of a pattern: ticks after the previous event of the bar, a spare word and the MIDI
// word without its channel. A MIDI word of 0 ends the player's turn for the tick.
struct sequencer_event {
    int32_t delta = 0;
    int32_t spare = 0;
    int32_t midi = 0;
};

struct sequencer_pattern {
    std::vector<sequencer_event> events;
    int32_t length_ticks = 6; // 6 ticks a step
};

// What the pattern editor publishes for its engine twin, whole, on every edit.
struct sequencer_snapshot {
    static constexpr int32_t song_length = 100;
    std::vector<sequencer_pattern> patterns; // by pattern number
    bool song_mode = false;
    std::array<int32_t, song_length> song{}; // a negative entry ends the song
    int32_t current_pattern = 0;
    // Beats a minute; the engine holds it to 1..300 (NaN to 1).
    double bpm = 120.0;
};

// A panel control's engine side, so that program changes and controller routing reach it like
// any control's; it keeps no per-patch values, so neither changes what it plays.
class ug_step_sequencer final : public ug_module<ug_step_sequencer, ug_control> {
  public:
    enum : int32_t {
        plug_channel = 0,
        plug_midi_in = 1,
        plug_ignore_pc = 2,
        plug_midi_out = 3,
        plug_sync = 4
    };
    static constexpr int32_t ticks_per_quarter = 24;
    static constexpr int32_t not_sounding = 9999;
    // Events a bar holds; a longer pattern plays its first ones.
    static constexpr int32_t bar_capacity = 4096;

    ug_step_sequencer();
    void list_plugs(InterfaceObjectArray& plugs) override;
    void open() override;
    void handle_event(ug_event* e) noexcept override;
    // The sequencer has no controller plug to follow.
    void on_plug_state_change(sample_time, connector*, state_type) noexcept override {}

    // --- editor side (GUI thread) ---
    // The editor's patterns, song and current pattern, which take effect at the next bar change,
    // and its tempo, from the next tick: every sample rate / (bpm x 0.4) samples (120 until the
    // first snapshot).
    void publish(std::unique_ptr<const sequencer_snapshot> snapshot);
    // Frees snapshots the engine no longer reads.
    void collect() { snapshots_.collect(); }
    size_t retired_snapshots() const noexcept { return snapshots_.retired_count(); }
    // 100 for the first 12 ticks of every 48, else 0.
    int32_t beat_level() const noexcept { return beat_level_.load(std::memory_order_relaxed); }
    int32_t song_position() const noexcept { return song_position_.load(std::memory_order_relaxed); }
    // Any thread, once the module belongs to an engine.
    double samples_per_tick() const noexcept;

  private:
    struct bar {
        std::vector<sequencer_event> events; // capacity bar_capacity, made in open
        int32_t length_ticks = 0;
        int32_t pattern = -99;
    };
    struct player {
        const bar* playing = nullptr;
        size_t next = 0;
        int32_t count = 0;
        bool finished() const noexcept { return playing == nullptr || next >= playing->events.size(); }
    };

    void tick() noexcept;
    void tick_callback() noexcept;
    void bar_change() noexcept;
    void fill_bar(bar& b, int32_t pattern) noexcept;
    void run_player(player& p) noexcept;
    void play(int32_t midi) noexcept;
    void silence_hanging_notes() noexcept;
    void send(int32_t midi) noexcept;
    int32_t out_channel() const noexcept { return midi_in_.channel < 0 ? 0 : (midi_in_.channel & 0x0F); }

    midi_input midi_in_;
    midi_output midi_out_;
    int16_t clock_sync_ = 0;

    snapshot_slot<sequencer_snapshot> snapshots_;
    std::atomic<double> bpm_{120.0}; // written by the engine thread only
    std::atomic<bool> reload_{false};
    std::atomic<int32_t> beat_level_{0};
    std::atomic<int32_t> song_position_{0};

    std::array<bar, 2> bars_;
    std::array<player, 2> players_;
    bar* current_bar_ = &bars_[0];
    player* current_player_ = &players_[0];
    int32_t tick_counter_ = 0;
    bool song_ended_ = false;
    bool running_ = false;
    double tick_fraction_ = 0.0;
    int32_t transpose_ = 0;
    std::array<int32_t, 128> hanging_{};
};

} // namespace kv
