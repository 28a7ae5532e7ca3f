/*
 * Renders a tone by bending a 32-bit phase through a piecewise-linear curve and reading a shared
 * cosine table at the bent position, or by windowing a faster cosine within each cycle. The chosen
 * waves are flattened into one breakpoint array of one or two slots, and the render loop picks the
 * next slot whenever the phase wraps. State changes refresh the fixed increment or the
 * breakpoints, then select the render routine; a pitch above the table's range selects silence.
 * open() must fetch the tables before a pitch can be converted.
 */
#include "modules/sound/oscillator_pd.h"

#include "common/interface_object.h"
#include "modules/sound/sample_convert.h"

#include <algorithm>
#include <cmath>
#include <span>

namespace kv {

namespace {

using bp = ug_oscillator_pd::breakpoint;

// The phase curve of each wave, in the order of the Wave lists (y already set; only the
// double sine reads more than one cycle).
constexpr bp saw[] = {{0, 0, 0}, {0.5f, 0.5f, -0.5f}, {1, 1, 0}};
// Points that share an x at zero depth spread apart as depth grows, holding y flat between them.
// At depth 0.8 they lie at 0, 0.2, 0.3, 0.7, 0.8 and 1, so the phase rests, crosses half a cycle
// within 0.1, rests again and crosses the other half.
constexpr bp square[] = {{0, 0, 0},           {0, 0, 0.25f},  {0.5f, 0.5f, -0.25f},
                         {0.5f, 0.5f, 0.25f}, {1, 1, -0.25f}, {1, 1, 0}};
constexpr bp pulse[] = {{0, 0, 0}, {0, 0, 0.5f}, {1, 1, -0.5f}, {1, 1, 0}};
constexpr bp dbl_sine[] = {{0, 0, 0}, {0.5f, 1, -0.5f}, {1, 2, 0}};
constexpr bp saw_pulse[] = {{0, 0, 0}, {0.5f, 0.5f, 0}, {1, 1, -0.5f}, {1, 1, 0}};
// In the resonant curves d is the window level at x, not a shift.
constexpr bp reso1[] = {{0, 0, 1}, {1, 1, 0}};
constexpr bp reso2[] = {{0, 0, 0}, {0.5f, 0.5f, 1}, {1, 1, 0}};
constexpr bp reso3[] = {{0, 0, 1}, {0.5f, 0.5f, 1}, {1, 1, 0}};
// Indexed by wave number, so the order must match the plug lists.
constexpr std::span<const bp> curves[] = {saw, square, pulse, dbl_sine, saw_pulse, reso1, reso2, reso3};

} // namespace

ug_oscillator_pd::ug_oscillator_pd() {
    set_sub_process(&ug_oscillator_pd::sub_process_silent);
}

void ug_oscillator_pd::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_pitch, nullptr, "Pitch", DR_IN, DT_FSAMPLE, "5", "100, 0, 10, 0", IO_AUDIO_INPUT,
              "1 Volt per Octave, 5V = Middle A", &pitch_);
    list_plug(plugs, plug_modulation_depth, nullptr, "Modulation Depth", DR_IN, DT_FSAMPLE, "5", "",
              IO_AUDIO_INPUT, "Controls Waveshape distortion. 0 to 10 Volts = 0 to 100%", &depth_);
    list_plug(plugs, plug_audio_out, nullptr, "Audio Out", DR_OUT, DT_FSAMPLE, "0", "", 0, "", &out_);
    list_plug(plugs, plug_wave1, &wave1_, "Wave1", DR_IN, DT_ENUM, "0",
              "Saw,Square,Pulse,Dbl Sine,Saw-Pulse,Reso1,Reso2,Reso3", IO_AUDIO_INPUT,
              "Selects different wave shapes", nullptr);
    // None is -1 so that Saw is 0 here too and both plugs index the same curves.
    list_plug(plugs, plug_wave2, &wave2_, "Wave2", DR_IN, DT_ENUM, "0",
              "None=-1,Saw,Square,Pulse,Dbl Sine,Saw-Pulse,Reso1,Reso2,Reso3", IO_AUDIO_INPUT,
              "Selects different wave shapes", nullptr);
    list_plug(plugs, plug_freq_scale, &freq_scale_, "Freq Scale", DR_PARAMETER, DT_ENUM, "0",
              "1 Volt/Octave, 1 Volt/kHz ", 0,
              "Switches between 1 Volt per Octave or 1 Volt per kHz response.", nullptr);
}

void ug_oscillator_pd::open() {
    pitch_lookup_ = &fill_osc_pitch_lookup(sample_rate());
    const osc_wavetable& cosine = *osc_shared_tables().cosine.front();
    ug_base::open();
    // The phase stands still until a state change supplies a pitch.
    increment_ = 0;
    table_ = cosine.data.get();
    table_top_ = cosine.top_bound;
    build_breakpoints();
    // Each engine keeps its own: the corner is the same near 7 Hz at every rate.
    dc_coefficient_ = 2.0f * std::sin(21.99115f / sample_rate());
    choose_sub_process();
    // The output is announced as running here, and silence is also written out as samples.
    plugs[plug_audio_out]->transmit_state(clock, ST_RUN);
}

// Reselects the routine only when the pitch crosses the table's limit. A render loop already under
// way still finishes its piece.
uint32_t ug_oscillator_pd::pitch_to_increment(float pitch) noexcept {
    const uint32_t increment = kv::pitch_to_increment(pitch, freq_scale_, *pitch_lookup_, sample_rate());
    const bool above = table_top_ < increment;
    if (above != above_range_) {
        above_range_ = above;
        choose_sub_process();
    }
    return increment;
}

// Restarts at the first slot but leaves the phase alone, so a wave change in mid-cycle carries on
// from the same position.
void ug_oscillator_pd::build_breakpoints() noexcept {
    current_slot_ = 0;
    current_point_ = 0;
    point_count_ = 0;
    // A value outside the lists (a damaged document) plays the saw, and no second wave.
    const int32_t first = wave1_ >= w_saw && wave1_ <= w_reso3 ? wave1_ : int32_t{w_saw};
    const int32_t second = wave2_ >= w_saw && wave2_ <= w_reso3 ? wave2_ : int32_t{w_none};
    int32_t slots = 0;
    for (const int32_t wave : {first, second}) {
        if (wave == w_none) continue;
        slot_starts_[slots] = point_count_;
        resonant_[slots] = wave >= w_reso1;
        for (const bp& p : curves[wave]) points_[point_count_++] = p;
        ++slots;
    }
    // Zero marks the absence of a further slot; a real second slot can't start at 0 because the
    // first wave's points precede it.
    slot_starts_[slots] = 0;
}

// Index of the slot's last point. Saw then square gives starts 0, 3, 0 and nine points, so the
// slots end at 2 and 8.
int32_t ug_oscillator_pd::slot_end(int32_t slot) const noexcept {
    const int32_t next = slot_starts_[slot + 1];
    return (next != 0 ? next : point_count_) - 1;
}

void ug_oscillator_pd::choose_sub_process() noexcept {
    if (above_range_)
        set_sub_process(&ug_oscillator_pd::sub_process_silent);
    else if (plugs[plug_pitch]->state == ST_RUN)
        set_sub_process(&ug_oscillator_pd::sub_process_wave<true>);
    else
        set_sub_process(&ug_oscillator_pd::sub_process_wave<false>);
}

void ug_oscillator_pd::on_plug_state_change(sample_time, connector* c, state_type state) noexcept {
    switch (c->input->index) {
    case plug_pitch:
    case plug_freq_scale:
        // A streaming pitch is converted per sample in the render loop, which then ignores
        // increment_.
        if (state != ST_RUN) increment_ = pitch_to_increment(pitch_[get_block_position()]);
        break;
    case plug_wave1:
    case plug_wave2:
        build_breakpoints();
        break;
    default:
        break;
    }
    choose_sub_process();
}

// Phase and DC state stay frozen, so the tone resumes where it stopped.
void ug_oscillator_pd::sub_process_silent(int32_t pos, int32_t count) noexcept {
    // A streaming pitch may come back into range: the first sample of the piece decides.
    if (plugs[plug_pitch]->state == ST_RUN) pitch_to_increment(pitch_[pos]);
    std::fill(out_ + pos, out_ + pos + count, 0.0f);
}

template <bool PitchRuns>
void ug_oscillator_pd::sub_process_wave(int32_t pos, int32_t count) noexcept {
    const float* table = table_;
    int32_t slot = current_slot_;
    int32_t k = current_point_;
    int32_t first = slot_starts_[slot];
    int32_t last = slot_end(slot);
    bool resonant = resonant_[slot];
    float dc = dc_state_;
    const float coefficient = dc_coefficient_;
    uint32_t phase = phase_;
    for (int32_t i = pos; i < pos + count; ++i) {
        float depth = depth_[i];
        // NaN would pass through the clamp, since its comparisons all fail.
        if (depth != depth) depth = 0.0f;
        // Stopping short of 1 keeps moving breakpoints from meeting: the saw's middle point gets
        // no lower than 0.015.
        const double t = std::clamp(depth, 0.0f, 0.97f);
        const double v = static_cast<double>(phase >> 9) * (1.0 / 8388608.0);
        // Shaped curves move their breakpoints with the depth; resonant ones keep them.
        const auto at = [&](int32_t n) {
            const bp& p = points_[n];
            return resonant ? static_cast<double>(p.x) : p.x + t * p.d;
        };
        // The search resumes from the previous segment and walks both ways, because a depth change
        // can move a breakpoint past the phase. The limit last - 1 keeps point k + 1 inside the
        // slot.
        k = std::clamp(k, first, last - 1);
        while (k + 1 < last && v >= at(k + 1)) ++k;
        while (k > first && v < at(k)) --k;
        // For the saw at depth 0.5 the middle point sits at 0.25, so v = 0.125 gives f = 0.5 and y
        // = 0.25.
        const double p0 = at(k);
        const double span = at(k + 1) - p0;
        const double f = span > 0.0 ? (v - p0) / span : 0.0;
        const bp& a = points_[k];
        const bp& b = points_[k + 1];
        float c = 0.0f;
        if (resonant) {
            const double window = a.d + (b.d - a.d) * f;
            // From 1 to 10.7 cosine cycles per phase cycle; the count needn't be whole.
            const double cycles = static_cast<double>(1.0f + 10.0f * static_cast<float>(t)) * v;
            const float tone = read_table(table, wrap_phase_trunc(cycles * 4294967296.0));
            c = static_cast<float>(0.5 - 0.5 * window + window * tone);
        } else {
            const double y = a.y + (b.y - a.y) * f;
            c = read_table(table, wrap_phase_trunc(y * 4294967296.0));
        }
        // Subtracts a slow running average, which removes the offset that uneven shapes leave.
        out_[i] = c - dc;
        dc = dc - coefficient * (dc - c);

        const uint32_t step = PitchRuns ? pitch_to_increment(pitch_[i]) : increment_;
        const uint32_t next = phase + step;
        // Unsigned overflow leaves a smaller value, and the remainder carries into the new cycle.
        if (next < phase) {
            // A new cycle: the next wave when there is one, else the first again.
            slot = slot == 0 && slot_starts_[1] != 0 ? 1 : 0;
            first = slot_starts_[slot];
            last = slot_end(slot);
            resonant = resonant_[slot];
            k = first;
        }
        phase = next;
    }
    phase_ = phase;
    dc_state_ = dc;
    current_slot_ = slot;
    current_point_ = k;
}

} // namespace kv
