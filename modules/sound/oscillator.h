#pragma once
// The oscillator: band-limited sine, saw, ramp, triangle and pulse waves read from wavetables
// that every oscillator shares, or white and pink noise, at a pitch voltage (1 V per octave with
// 5 V = 440 Hz, or 1 V per kHz), with hard sync at sub-sample timing and phase modulation. Table
// switches and sync resets are hidden by short crossfades.
//
// The phase is an unsigned 32-bit accumulator (2^32 = one cycle) that wraps by overflow; its top
// 9 bits index a 512-sample table and its low 23 bits interpolate.
//
// Shared tables: the wavetable sets hold no rate (their bounds are phase increments, which are
// relative to the rate), so they are built once for the program; the pitch table depends on the
// rate and is kept per rate, so engines at different rates can run side by side. Both are built
// only inside open() (which may allocate and lock) and are read without locks afterwards.
//
// Threads: construction and plug lists at build time; open and everything after on the engine
// thread. Processing never allocates, locks or throws.

#include "engine/signal_utils.h"
#include "engine/ug_base.h"
#include "modules/sound/vector_isa.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kv {

// One table of a wavetable set: 512 samples of one cycle plus two guard samples, and the phase
// increments it serves.
class osc_wavetable : public Uwavetable {
  public:
    static constexpr int32_t samples = 514;
    uint32_t top_bound = 0;         // the highest increment the table serves
    uint32_t switch_down_bound = 0; // below it a richer table is chosen
    uint32_t keep_low_bound = 0;    // lower end of the window in which the table stays chosen
};

// Tables from the richest (most harmonics, lowest pitches) to the poorest.
using wavetable_set = std::vector<std::unique_ptr<osc_wavetable>>;

enum wavetable_kind : int32_t { wk_sine = 0, wk_cosine = 1, wk_saw = 2, wk_triangle = 5 };

// Rebuilds a set of band-limited tables of that kind, smoothed against the Gibbs ripple or not.
void build_wavetable_set(wavetable_set& set, int32_t kind, bool smooth);

// The sets every oscillator reads. Built by osc_shared_tables() on first use.
struct osc_table_sets {
    wavetable_set sine;
    wavetable_set saw_smooth;
    wavetable_set saw_plain;
    wavetable_set triangle;
    wavetable_set cosine;
    osc_wavetable silent; // 514 zeros: pitches too high for any table
};
// Builds the sets on the first call; later calls return them. Call from open() only.
const osc_table_sets& osc_shared_tables();

// "osc pitch lookup": entry i is the increment of 8 V + i/512 V at one sample rate.
struct osc_pitch_lookup {
    int32_t rate_tag = 0;
    std::array<uint32_t, 514> entries{};
};
// The table for the rate (truncated to an integer), filled on first request. Call from open().
const osc_pitch_lookup& fill_osc_pitch_lookup(float sample_rate);

// Phase increment per sample for a pitch sample (1.0 = 10 V) on a freq scale (0 = 1 V/octave,
// 1 = 1 V/kHz). NaN pitches count as 0 V; the result is never undefined.
uint32_t pitch_to_increment(float pitch, int32_t freq_scale, const osc_pitch_lookup& lookup,
                            float sample_rate) noexcept;

// Linear interpolation of a 514-sample table at a phase.
inline float read_table(const float* t, uint32_t phase) noexcept {
    const uint32_t n = phase >> 23;
    const float r = static_cast<float>(phase & 0x7FFFFF) * (1.0f / 8388608.0f);
    return t[n] + (t[n + 1] - t[n]) * r;
}

// The table read of a fixed increment: `count` samples of read_table from `phase` on, negated or
// not, into out; returns the phase after them. The samples are those of read_table to the bit.
uint32_t read_table_run(const float* t, uint32_t phase, uint32_t increment, float* out, int32_t count,
                        bool negate) noexcept;
// The same read in the version built for isa (the baseline where the processor lacks it); every
// version gives the same bits, and the one above is the best this processor runs.
uint32_t read_table_run(vector_isa isa, const float* t, uint32_t phase, uint32_t increment, float* out,
                        int32_t count, bool negate) noexcept;

class ug_oscillator2 : public ug_module<ug_oscillator2> {
  public:
    // Plug numbers, in plug-list order.
    enum : int32_t {
        plug_pitch = 0,
        plug_pulse_width = 1,
        plug_waveform = 2,
        plug_audio_out = 3,
        plug_sync = 4,
        plug_phase_mod = 5,
        plug_freq_scale = 6,
        plug_pm_depth = 7,
        plug_smooth = 8,
        plug_sync_fade = 9
    };
    enum : int32_t { w_sine, w_saw, w_ramp, w_triangle, w_pulse, w_white, w_pink };
    // Samples of a fresh crossfade.
    static constexpr int32_t table_fade_length = 20;
    static constexpr int32_t sync_fade_length = 4;

    ug_oscillator2();
    void list_plugs(InterfaceObjectArray& plugs) override;
    void open() override;
    void on_plug_state_change(sample_time time, connector* c, state_type state) noexcept override;
    lane_routine_table lane_routines() const noexcept override;

    uint32_t pitch_to_increment(float pitch) const noexcept;
    void choose_table_set() noexcept;
    void choose_table(uint32_t increment) noexcept;
    void choose_sub_process() noexcept;
    // Queued by open behind the initial input states.
    void reset_phase() noexcept;

    // For tests: what the oscillator is doing.
    uint32_t get_phase() const noexcept { return phase_; }
    uint32_t get_increment() const noexcept { return increment_; }
    const osc_wavetable* playing_table() const noexcept { return playing_; }
    const osc_wavetable* target_table() const noexcept { return target_; }
    int32_t table_fade_count() const noexcept { return table_fade_count_; }

  private:
    template <int Wave, bool PitchRuns, bool PmRuns>
    void sub_process_wave(int32_t pos, int32_t count) noexcept;
    template <bool Pink>
    void sub_process_noise(int32_t pos, int32_t count) noexcept;
    void sub_process_table_fade(int32_t pos, int32_t count) noexcept;
    void sub_process_sync(int32_t pos, int32_t count) noexcept;
    void sub_process_sync_fade(int32_t pos, int32_t count) noexcept;
    // The sync-level work over a stretch without a sync edge.
    void run_sync_stretch(int32_t pos, int32_t count) noexcept;
    void sync_reset(uint32_t new_phase_before_modulation, float pm, float depth) noexcept;
    void apply_modulation_once() noexcept;
    bool streams(int32_t plug) const noexcept;
    int32_t wave() const noexcept;

    // What a fixed-pitch table read takes comes first, on one cache line: a class's fields begin on
    // the base's last line, and with many voices a second line per copy and block is a second miss
    // once the voices outgrow the core's cache.
    uint32_t phase_ = 0;
    uint32_t increment_ = 0;
    const float* table_ = nullptr; // the playing table's samples
    float* out_ = nullptr;
    // Plug values.
    int16_t waveform_ = 1;
    int16_t freq_scale_ = 0;
    bool smooth_peaks_ = true;
    bool sync_fade_enabled_ = true;
    // Plug buffers.
    float* pitch_ = nullptr;
    float* pulse_width_ = nullptr;
    float* sync_ = nullptr;
    float* phase_mod_ = nullptr;
    float* pm_depth_ = nullptr;

    uint32_t pulse_offset_ = 0;
    uint32_t modulation_offset_ = 0; // a signed offset kept as its 32-bit pattern
    const wavetable_set* table_set_ = nullptr;
    const osc_wavetable* playing_ = nullptr;
    const osc_wavetable* target_ = nullptr;
    uint32_t window_low_ = 0;
    uint32_t window_high_ = 0;
    int32_t table_fade_count_ = 0;
    int32_t sync_fade_count_ = 0;
    uint32_t sync_jump_ = 0;
    bool sync_low_ = false;
    float last_sync_sample_ = 0.0f;
    float pink_[6] = {};
    process_func sync_inner_ = nullptr;
    process_func fade_inner_ = nullptr;
    const osc_pitch_lookup* pitch_lookup_ = nullptr;
    const osc_table_sets* sets_ = nullptr;
    // The old sound during a crossfade (at most one fade's length of samples).
    float table_fade_old_[table_fade_length] = {};
    float sync_fade_old_[sync_fade_length] = {};
};

} // namespace kv
