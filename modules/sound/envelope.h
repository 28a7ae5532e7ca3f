#pragma once
// Gated envelopes: a sequence of at most 8 straight-line segments started by a rising gate. Each
// segment moves the level from wherever it is towards its target at a speed set by a time input
// on an exponential scale (10 x V volts: T = 2^((1200 V - 8000) / 1200) seconds for a full-scale
// change; 0 V about 10 ms, 10 V about 10 s). One segment may sustain while the gate stays high;
// one segment ends the envelope, which then falls silent and sleeps. The output is the level
// multiplied sample by sample by "Overall Level".
//
// ug_envelope_base holds the gate handling, the sequencing and the segment routines;
// ug_envelope adds voltage-controlled segments (a time input and a level input or fixed level
// each); the ADSR and the 8-stage envelope only wire their plugs to segments. The envelopes take
// no panel values, MIDI controllers or program changes, so they sit directly on ug_base.
//
// Threads: construction and plug lists at build time; everything else on the engine thread,
// never allocating, locking or throwing.

#include "engine/ug_base.h"
#include "modules/sound/vector_isa.h"

#include <array>
#include <memory>

namespace kv {

// Per-sample level change for a time input x (sample units; 10 x x volts); a NaN reads as 0 V.
float envelope_time_to_step(float x, float sample_rate) noexcept;

// Segment levels and "Overall Level" are held to +-100 V (sample units +-10), a NaN read as 0:
// far above any level a patch plays, and their product stays finite.
inline constexpr float envelope_level_limit = 10.0f;
float envelope_level_in_range(float v) noexcept;

// The fixed-step ramps of several envelopes side by side, built for one instruction set (the
// baseline where the processor lacks it): for each lane k < r (at most lane_group::max_lanes),
// s[k] += ds[k] count times, each sum written to out[k][0 .. count). Every version gives the
// same bits; the envelopes use the best one.
void envelope_ramp_lanes(vector_isa isa, float* s, const float* ds, float* const* out, int32_t r,
                         int32_t count) noexcept;

class ug_envelope_base : public ug_base {
  public:
    using segment_func = void (ug_envelope_base::*)(int32_t pos, int32_t count) noexcept;

    ug_envelope_base();
    void open() override;
    // A voice that slept starts again from level 0.
    void resume() noexcept override;
    // Kind 9 from the note source: the voice is cut off for a new note.
    void handle_event(ug_event* e) noexcept override;

    virtual void set_up_segment() noexcept = 0;
    virtual void next_segment() noexcept;
    // The gate sample at an edge (high above 0.0; no hysteresis).
    void on_gate(float gate) noexcept;
    // A quick fade to 0 over about 15 samples, whatever the end segment's time.
    void force_release() noexcept;

    void sub_process_segments(int32_t pos, int32_t count) noexcept;
    void sub_process_gated(int32_t pos, int32_t count) noexcept;
    // sub_process_segments of several envelopes at once (a lane_func): those inside a fixed-step
    // ramp for the whole span step side by side, the others run alone.
    static void segments_lanes(ug_base* const* members, int32_t n, int32_t pos, int32_t count) noexcept;
    lane_routine_table lane_routines() const noexcept override;

    void segment_ramp_timed(int32_t pos, int32_t count) noexcept;
    void segment_ramp_tracking(int32_t pos, int32_t count) noexcept;
    void segment_ramp_scaled(int32_t pos, int32_t count) noexcept;
    void segment_ramp_static(int32_t pos, int32_t count) noexcept;
    void segment_hold_following(int32_t pos, int32_t count) noexcept;
    void segment_hold_scaled(int32_t pos, int32_t count) noexcept;
    void segment_hold_static(int32_t pos, int32_t count) noexcept;
    void segment_idle(int32_t pos, int32_t count) noexcept;

    // The fields a ramp's block leaves alone fill what is left of the base's last cache line; what
    // it reads and writes (the routine, the ramp's state, the output) begins the next line and
    // lies within it: with many voices, a second line per copy and block is a second miss once the
    // voices outgrow the core's cache.
    int16_t sus_seg = 10; // a value no segment reaches: no sustain
    int16_t end_seg = 7;
    int16_t cur_seg = 7;
    int16_t seg_count = 8;
    int32_t out_plug = -1;
    int32_t gate_plug = -1;
    int32_t overall_plug = -1;
    float overall = 0.0f; // Overall Level when the segment was set up (static paths)
    float target = 0.0f;
    bool gate_high = false;
    bool released = true;
    bool forced_release = false;
    alignas(64) segment_func segment_routine;
    int32_t steps_left = 0;
    // Level change per sample; between next_segment and set_up_segment 1.0 = moving, 0.0 = holding.
    float step = 0.0f;
    float level = 0.0f; // sample units, before Overall Level
    float scaled_step = 0.0f;
    float scaled_level = 0.0f;
    float* out_buf = nullptr;
    float* overall_buf = nullptr;
    float* gate_buf = nullptr;
    // The current segment's time and level inputs (none for a fixed level).
    const UPlug* seg_time_in = nullptr;
    const UPlug* seg_level_in = nullptr;

  protected:
    bool gate_streams() const noexcept;
    bool overall_streams() const noexcept;
    void use_gate_sub_process() noexcept;
    // Step count and pre-multiplied values of a linear segment from level to target.
    void prepare_linear() noexcept;
    // The Overall Level input now, held to its range.
    float current_overall() const noexcept;
    // Renders segments over [pos, pos + count), switching routines as segments end.
    void render_segments(int32_t pos, int32_t count) noexcept;
};

// Segments with a time input each and a level input or a fixed level.
class ug_envelope : public ug_envelope_base {
  public:
    ug_envelope();
    void set_up_segment() noexcept override;
    void on_plug_state_change(sample_time time, connector* c, state_type state) noexcept override;

    std::array<float, 8> default_level{};
    std::array<UPlug*, 8> time_input{};
    std::array<UPlug*, 8> level_input{};
};

class ug_adsr final : public ug_module<ug_adsr, ug_envelope> {
  public:
    // Plug numbers, in plug-list order.
    enum : int32_t {
        plug_gate = 0,
        plug_attack,
        plug_decay,
        plug_sustain,
        plug_release,
        plug_overall_level,
        plug_signal_out
    };
    ug_adsr();
    void list_plugs(InterfaceObjectArray& plugs) override;
    void open() override;
};

class ug_8_stage final : public ug_module<ug_8_stage, ug_envelope> {
  public:
    static constexpr int32_t stage_count = 8;
    // Plug numbers, in plug-list order: each stage has a rate plug and then a level plug, stage i's
    // at plug_rate0 + 2 * i and plug_level0 + 2 * i.
    enum : int32_t {
        plug_gate = 0,
        plug_rate0,
        plug_level0,
        plug_overall_level = plug_rate0 + 2 * stage_count,
        plug_signal_out,
        plug_sus_seg,
        plug_end_seg
    };
    void list_plugs(InterfaceObjectArray& plugs) override;
    void open() override;
};

} // namespace kv
