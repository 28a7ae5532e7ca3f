/*
 * Renders gated envelopes as a chain of linear ramps and holds, one routine per kind of segment. A
 * gate edge goes through on_gate to next_segment, which moves cur_seg on and marks in step whether
 * the new segment moves or holds; set_up_segment then picks the routine from that mark and from
 * which inputs are streaming. render_segments calls the picked routine until the block is full,
 * with the shared clock as the only measure of progress. Fixed-step ramps of several voices can be
 * stepped together in vector registers, with the same result as alone. The concrete envelopes must
 * fill their input tables before the base open, because that already sets up a segment.
 */
#include "modules/sound/envelope.h"

#include "common/interface_object.h"
#include "engine/voice.h"
#include "engine/voice_lanes.h"
#include "modules/sound/sample_lanes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace kv {

namespace {
// One fifteenth: a forced release covers the level in 14 or 15 samples.
constexpr float forced_release_fraction = 0.06666667f;

// A streaming level or Overall Level sample held to the range, a NaN read as 0; a select, so the
// loops still vectorise.
inline float envelope_held(float v) noexcept {
    // std::max and std::min both return their first argument when a comparison with NaN fails, so
    // a NaN passes through here and is caught by the v == v select below. Infinities end at the
    // limit.
    const float held = std::min(std::max(v, -envelope_level_limit), envelope_level_limit);
    return v == v ? held : 0.0f;
}

// An absent input counts as stopped, so callers can ask about optional time and level inputs
// without a null test of their own.
state_type stream_state(const UPlug* p) noexcept {
    return p == nullptr ? ST_STOP : p->state;
}
} // namespace

float envelope_level_in_range(float v) noexcept {
    // This must come before the clamp, which would hand a NaN straight back.
    if (!(v == v)) return 0.0f;
    return std::clamp(v, -envelope_level_limit, envelope_level_limit);
}

// The result is the change per sample that covers a full-scale move of 1.0 in T seconds. For x = 0
// the exponent is -8000 / 1200 = -6.67, T is about 0.00984 s, and at 44100 Hz the step is 1 /
// 434.08, or about 0.0023. For x = 1.0 the exponent is 3.33, T about 10.1 s and the step about
// 0.00000225.
float envelope_time_to_step(float x, float sample_rate) noexcept {
    if (!(x == x)) x = 0.0f; // a NaN time reads as 0 V
    const double e = (static_cast<double>(x) * 10.0 * 12000.0 * static_cast<double>(0.1f) - 8000.0) *
                     0.0008333333333333334;
    return static_cast<float>(1.0 / (std::exp2(e) * static_cast<double>(sample_rate)));
}

// --- ug_envelope_base ----------------------------------------------------------------------------

ug_envelope_base::ug_envelope_base() : segment_routine(&ug_envelope_base::segment_idle) {
    set_sub_process(&ug_envelope_base::sub_process_segments);
}

// Derived classes fill time_input and level_input first and then call this, since the
// set_up_segment at the end is virtual and reads those tables.
void ug_envelope_base::open() {
    ug_base::open();
    // The note source cuts this voice's sound short before a stolen note (event kind 9). Only
    // instances with a newer voice copy after them register; the last of a chain, and a module
    // without copies, keep their release as it is.
    if (clones != nullptr)
        if (Voice* v = get_voice())
            if (voice_note_source* source = as_note_source(v->note_source)) source->add_envelope(this);
    // A step of 0 on the end segment is the finished state: set_up_segment gives it target 0 and a
    // static hold, so the output is filled with silence until a gate edge arrives.
    step = 0.0f;
    cur_seg = end_seg;
    UPlug* out = get_plug_by_name("Signal Out");
    UPlug* gate = get_plug_by_name("Gate");
    UPlug* overall_in = get_plug_by_name("Overall Level");
    // An index of -1 and a null buffer mark a plug that was not found by name; the later guards
    // test for exactly these values.
    out_plug = out != nullptr ? out->index : -1;
    gate_plug = gate != nullptr ? gate->index : -1;
    overall_plug = overall_in != nullptr ? overall_in->index : -1;
    out_buf = out != nullptr ? out->get_sample_buffer() : nullptr;
    gate_buf = gate != nullptr ? gate->get_sample_buffer() : nullptr;
    overall_buf = overall_in != nullptr ? overall_in->get_sample_buffer() : nullptr;
    restart_static_fill();
    set_up_segment();
}

// Returns to the same finished state as open but leaves gate_high alone, so an attack still needs
// a real change of the gate after waking.
void ug_envelope_base::resume() noexcept {
    ug_base::resume();
    level = 0.0f;
    step = 0.0f;
    cur_seg = end_seg;
    rearm();
    set_up_segment();
}

void ug_envelope_base::handle_event(ug_event* e) noexcept {
    if (e->kind == UET_NOTE_RETRIGGER)
        force_release();
    else
        ug_base::handle_event(e);
}

bool ug_envelope_base::gate_streams() const noexcept {
    return gate_plug >= 0 && plugs[static_cast<size_t>(gate_plug)]->state == ST_RUN;
}

bool ug_envelope_base::overall_streams() const noexcept {
    return overall_plug >= 0 && plugs[static_cast<size_t>(overall_plug)]->state == ST_RUN;
}

// A streaming gate has to be scanned sample by sample. A gate that does not stream reports its
// changes through on_plug_state_change, so the plain routine is enough.
void ug_envelope_base::use_gate_sub_process() noexcept {
    if (gate_streams())
        set_sub_process(&ug_envelope_base::sub_process_gated);
    else
        set_sub_process(&ug_envelope_base::sub_process_segments);
}

void ug_envelope_base::on_gate(float gate) noexcept {
    // A NaN gate fails this comparison and counts as low.
    const bool high = gate > 0.0f;
    // Only edges matter. This also makes repeated reports of the same gate value harmless.
    if (high == gate_high) return;
    gate_high = high;
    if (high) {
        if (!released) return;
        // A new note cancels a quick fade still under way; otherwise set_up_segment would keep
        // forcing the target to 0.
        forced_release = false;
        released = false;
        // next_segment increments before it sets up, so -1 makes it start at segment 0.
        cur_seg = -1;
        next_segment(); // from the present level: a retrigger continues where the envelope is
        return;
    }
    // After a forced release the later falling edge of the gate changes nothing, so the quick fade
    // is not replaced by the normal release.
    if (released) return;
    released = true;
    // From the sustain segment the sequence goes on one segment at a time; from anywhere else it
    // jumps so that the end segment comes next. With sustain 2 and end 4, a gate falling during
    // the sustain plays segments 3 and 4, while one falling during segment 0 goes straight to 4.
    if (!(cur_seg == sus_seg && sus_seg < end_seg)) cur_seg = static_cast<int16_t>(end_seg - 1);
    next_segment();
}

void ug_envelope_base::force_release() noexcept {
    released = true;
    // A finished envelope at level 0 has nothing to fade, so it is left asleep.
    if (cur_seg < end_seg || level != 0.0f) {
        cur_seg = static_cast<int16_t>(end_seg - 1);
        // Must be set before next_segment. In the ADSR the segment before the end is the sustain
        // segment, and with the gate still high next_segment would hold there if this flag were
        // not up.
        forced_release = true;
        next_segment();
    }
}

void ug_envelope_base::next_segment() noexcept {
    step = 0.0f;
    bool advance = false;
    // The end is tested before the sustain, so a sustain segment at or beyond the end segment does
    // not hold: with sustain 5 and end 4 the envelope runs through to silence.
    if (cur_seg >= end_seg) {
        forced_release = false;
    } else if (cur_seg == sus_seg) {
        // Without a gate input the gate reads as low, and the sustain segment is passed straight
        // through.
        const float g =
            gate_buf != nullptr ? plugs[static_cast<size_t>(gate_plug)]->get_current_sample() : 0.0f;
        advance = !(g > 0.0f) || forced_release;
    } else {
        advance = true;
    }
    if (advance) {
        ++cur_seg;
        step = 1.0f;
    }
    // A finished static hold parks the unit on the idle routine, so a new segment has to put the
    // rendering routine back.
    if (!gate_streams()) set_sub_process(&ug_envelope_base::sub_process_segments);
    set_up_segment();
}

void ug_envelope_base::prepare_linear() noexcept {
    // Steps arrive here as magnitudes or with an old sign; the sign is taken from the direction of
    // travel, which makes q zero or positive. From 0 to 1.0 with a step of 1 / 434.08, q is 434.08
    // and the count 434. If level and step are both 0, q is NaN, both tests fail and the count
    // stays 1.
    step = std::copysign(step, target - level);
    const float q = (target - level) / step;
    // Below one step, or no distance to go: one sample. A segment too slow to count in 32 bits (or
    // whose step fell to 0) takes the longest count, about 13 hours at 44.1 kHz: a slower time
    // never gives a shorter segment.
    int32_t n = 1;
    if (q >= 2147483648.0f)
        n = std::numeric_limits<int32_t>::max();
    else if (q >= 1.0f)
        n = static_cast<int32_t>(q); // truncates
    steps_left = n;
    overall = current_overall();
    // Overall Level is constant for a static ramp, so multiplying it in once leaves one addition
    // per sample in the loop.
    scaled_step = overall * step;
    scaled_level = overall * level;
}

float ug_envelope_base::current_overall() const noexcept {
    return overall_buf != nullptr
               ? envelope_level_in_range(plugs[static_cast<size_t>(overall_plug)]->get_current_sample())
               : 0.0f;
}

// A segment routine may render less than it was asked for, or nothing at all when it only switches
// segments. What remains is worked out from the clock, so each routine must either advance the
// clock or change segment_routine, or this loop would not end.
void ug_envelope_base::render_segments(int32_t pos, int32_t count) noexcept {
    const sample_time start = clock;
    for (;;) {
        const auto done = static_cast<int32_t>(clock - start);
        if (done >= count) break;
        (this->*segment_routine)(pos + done, count - done);
    }
    // A streaming level input that was NaN or infinite leaves its value in the level; the
    // segment starts again from 0 at the next block.
    if (!std::isfinite(level)) {
        level = 0.0f;
        scaled_level = 0.0f;
        set_up_segment();
    }
}

void ug_envelope_base::sub_process_segments(int32_t pos, int32_t count) noexcept {
    render_segments(pos, count);
}

namespace {

// The steps of up to lane_group::max_lanes ramps side by side: s[k] += ds[k] count times, each
// sum written to out[k] in turn, the same additions in the same order as segment_ramp_static
// makes alone. The sums are formed for all lanes in registers and written out lane by lane.
void ramps_baseline(float* s, const float* ds, float* const* out, int32_t r, int32_t count) noexcept {
    constexpr int32_t width = lane_group::max_lanes;
    using lanes = float __attribute__((vector_size(width * sizeof(float))));
    lanes sv{};
    lanes dv{};
    for (int32_t k = 0; k < r; ++k) {
        sv[k] = s[k];
        dv[k] = ds[k];
    }
    constexpr int32_t stretch = 64;
    // The vector sums are stored step by step and then copied out lane by lane. Working in
    // stretches of 64 keeps this scratch array at a fixed size on the stack whatever the block
    // length.
    alignas(64) float y[stretch][width];
    for (int32_t start = 0; start < count; start += stretch) {
        const int32_t len = std::min(stretch, count - start);
        for (int32_t i = 0; i < len; ++i) {
            sv += dv;
            std::memcpy(y[i], &sv, sizeof sv);
        }
        for (int32_t k = 0; k < r; ++k) {
            float* o = out[k] + start;
            for (int32_t i = 0; i < len; ++i) o[i] = y[i][k];
        }
    }
    // The running sums go back to the caller, which continues from them in the next block.
    for (int32_t k = 0; k < r; ++k) s[k] = sv[k];
}

// The same in registers of eight lanes: eight steps at a time, turned into eight samples of each
// lane by a transpose in registers instead of a copy through memory sample by sample.
__attribute__((always_inline)) inline void ramps_wide_body(float* s, const float* ds, float* const* out,
                                                           int32_t r, int32_t count) noexcept {
    for (int32_t g = 0; g < r; g += 8) {
        // The last group may be partial: with r = 11 the groups hold 8 and 3 lanes. Unused lanes
        // stay at zero and are not written out, since out has no pointer for them.
        const int32_t m = std::min(8, r - g);
        sample_lanes8 sv{};
        sample_lanes8 dv{};
        for (int32_t k = 0; k < m; ++k) {
            sv[k] = s[g + k];
            dv[k] = ds[g + k];
        }
        int32_t i = 0;
        for (; i + 8 <= count; i += 8) {
            sample_lanes8 y[8];
#pragma GCC unroll 8
            for (int32_t j = 0; j < 8; ++j) {
                sv = sv + dv;
                y[j] = sv;
            }
            // Before this, y[j] holds step j of all eight lanes; after it, y[k] holds eight
            // consecutive samples of lane k, ready to be stored in one piece. memcpy is used
            // because out may start at any sample and need not be aligned.
            transpose8(y);
            // A full register of ramps (the common case) writes from the registers themselves; a
            // count the compiler cannot see puts the transposed samples on the stack first.
            if (m == 8) {
#pragma GCC unroll 8
                for (int32_t k = 0; k < 8; ++k) std::memcpy(out[g + k] + i, &y[k], sizeof y[k]);
            } else {
                for (int32_t k = 0; k < m; ++k) std::memcpy(out[g + k] + i, &y[k], sizeof y[k]);
            }
        }
        // Takes the samples left over after the groups of eight: a count of 20 gives two
        // transposed groups and then four single steps.
        for (; i < count; ++i) {
            sv = sv + dv;
            for (int32_t k = 0; k < m; ++k) out[g + k][i] = sv[k];
        }
        for (int32_t k = 0; k < m; ++k) s[g + k] = sv[k];
    }
}

// The shared body is forced inline so that it is compiled with the instruction set of the function
// around it; as a separate function it would lose that.
KV_TARGET_AVX512 void ramps_avx512(float* s, const float* ds, float* const* out, int32_t r,
                                   int32_t count) noexcept {
    ramps_wide_body(s, ds, out, r, count);
}

KV_TARGET_AVX2 void ramps_avx2(float* s, const float* ds, float* const* out, int32_t r,
                               int32_t count) noexcept {
    ramps_wide_body(s, ds, out, r, count);
}

using ramps_func = void (*)(float*, const float*, float* const*, int32_t, int32_t) noexcept;

ramps_func ramps_for(vector_isa isa) noexcept {
    // Without this fallback, asking for a set the processor lacks would return code it cannot
    // execute.
    if (!runs_vector_isa(isa)) isa = vector_isa::baseline;
    switch (isa) {
    case vector_isa::avx512:
        return &ramps_avx512;
    case vector_isa::avx2:
        return &ramps_avx2;
    case vector_isa::baseline:
        break;
    }
    return &ramps_baseline;
}

// Chosen once at start-up, so rendering a block costs one indirect call and no processor test.
const ramps_func ramps = ramps_for(best_vector_isa());

} // namespace

void envelope_ramp_lanes(vector_isa isa, float* s, const float* ds, float* const* out, int32_t r,
                         int32_t count) noexcept {
    ramps_for(isa)(s, ds, out, r, count);
}

// The local arrays hold max_lanes entries, so n must not exceed that, and each member must be a
// ug_envelope_base. Ramps are gathered into the arrays, stepped together and scattered back; each
// envelope must end the span with the same state as sub_process_segments would leave.
void ug_envelope_base::segments_lanes(ug_base* const* members, int32_t n, int32_t pos,
                                      int32_t count) noexcept {
    constexpr int32_t width = lane_group::max_lanes;
    ug_envelope_base* ramp[width];
    float s[width];
    float ds[width];
    float* out[width];
    int32_t r = 0;
    for (int32_t k = 0; k < n; ++k) {
        auto* m = static_cast<ug_envelope_base*>(members[k]);
        // The ramp's last sample is written apart, so a ramp that ends inside the span runs alone;
        // one that ends on its last sample ends as alone below.
        if (m->segment_routine != &ug_envelope_base::segment_ramp_static || m->steps_left < count) {
            m->sub_process_segments(pos, count);
            continue;
        }
        s[r] = m->scaled_level;
        ds[r] = m->scaled_step;
        out[r] = m->out_buf + pos;
        ramp[r++] = m;
    }
    if (r == 0) return;
    ramps(s, ds, out, r, count);
    for (int32_t k = 0; k < r; ++k) {
        ug_envelope_base& m = *ramp[k];
        // The same single multiplication as in segment_ramp_static, so a ramp may pass between the
        // two paths from block to block without a difference in level.
        m.level += m.step * static_cast<float>(count);
        m.scaled_level = s[k];
        m.steps_left -= count;
        // The end segment or hold is not started here. steps_left stays 0, which sends this
        // envelope down the single path in the next block, where segment_ramp_static calls
        // next_segment.
        if (m.steps_left == 0) {
            m.out_buf[pos + count - 1] = m.target * m.overall;
            m.level = m.target;
        }
        m.clock += count;
    }
}

lane_routine_table ug_envelope_base::lane_routines() const noexcept {
    // Static storage keeps the table valid after the return. Only the plain routine is listed;
    // sub_process_gated has no lane version because each voice may split its block at different
    // samples.
    static constexpr lane_routine routines[] = {
        {static_cast<process_func>(&ug_envelope_base::sub_process_segments),
         &ug_envelope_base::segments_lanes}};
    return {routines, 1};
}

// Cuts the block at gate edges. With an edge at sample 20 of a 64-sample block, samples 0 to 19
// are rendered in the old state, on_gate runs with the clock at the edge, and 20 to 63 follow in
// the new one. on_gate flips gate_high, so the next scan moves on by at least one sample.
void ug_envelope_base::sub_process_gated(int32_t pos, int32_t count) noexcept {
    const int32_t end = pos + count;
    int32_t i = pos;
    while (i < end) {
        int32_t j = i;
        while (j < end && (gate_buf[j] > 0.0f) == gate_high) ++j;
        render_segments(i, j - i);
        if (j < end) on_gate(gate_buf[j]);
        i = j;
    }
}

// Used when the time input streams, so the step is worked out anew for each sample. The direction
// can be fixed for the call because the target is constant and the level is stopped on reaching
// it.
void ug_envelope_base::segment_ramp_timed(int32_t pos, int32_t count) noexcept {
    const float* t = seg_time_in != nullptr ? seg_time_in->get_sample_buffer() : nullptr;
    const float rate = sample_rate();
    const bool up = target > level;
    for (int32_t i = pos; i < pos + count; ++i) {
        const float s = envelope_time_to_step(t != nullptr ? t[i] : 0.0f, rate);
        level = up ? level + s : level - s;
        if (up ? level >= target : level <= target) {
            level = target;
            out_buf[i] = target * envelope_held(overall_buf[i]);
            // The clock stops at sample i rather than after it, so the next segment begins on this
            // sample and writes over it. A segment already at its target therefore takes no time.
            clock += i - pos;
            next_segment();
            return;
        }
        out_buf[i] = level * envelope_held(overall_buf[i]);
    }
    clock += count;
}

void ug_envelope_base::segment_ramp_tracking(int32_t pos, int32_t count) noexcept {
    if (seg_level_in == nullptr) {
        // The clock must advance even with nothing to render, or render_segments would call this
        // again without end.
        clock += count;
        return;
    }
    const float* lv = seg_level_in->get_sample_buffer();
    const float* t = seg_time_in != nullptr ? seg_time_in->get_sample_buffer() : nullptr;
    const float rate = sample_rate();
    // The direction is settled by the first goal of the call. If the goal then crosses the level,
    // the segment ends there: rising at 0.5 while the goal drops from 0.8 to 0.4, the level lands
    // on 0.4 and the next segment starts.
    const bool up = envelope_held(lv[pos]) > level;
    for (int32_t i = pos; i < pos + count; ++i) {
        const float s = envelope_time_to_step(t != nullptr ? t[i] : 0.0f, rate);
        const float goal = envelope_held(lv[i]);
        level = up ? level + s : level - s;
        if (up ? level >= goal : level <= goal) {
            level = goal;
            out_buf[i] = level * envelope_held(overall_buf[i]);
            clock += i - pos;
            next_segment();
            return;
        }
        out_buf[i] = level * envelope_held(overall_buf[i]);
    }
    clock += count;
}

void ug_envelope_base::segment_ramp_scaled(int32_t pos, int32_t count) noexcept {
    // The change of segment waits for the call after the last step. With 20 steps left in a
    // 64-sample block, the first call renders 20, the second only switches, and the third goes on
    // with the remaining 44.
    if (steps_left == 0) {
        next_segment();
        return;
    }
    const int32_t n = std::min(count, steps_left);
    for (int32_t i = pos; i < pos + n; ++i) {
        level += step;
        out_buf[i] = level * envelope_held(overall_buf[i]);
    }
    steps_left -= n;
    if (steps_left == 0) {
        // The step count was truncated and the additions round, so the last sample is rewritten
        // with the exact target and the level is set to match.
        out_buf[pos + n - 1] = target * envelope_held(overall_buf[pos + n - 1]);
        level = target;
    }
    clock += n;
}

void ug_envelope_base::segment_ramp_static(int32_t pos, int32_t count) noexcept {
    if (steps_left == 0) {
        next_segment();
        return;
    }
    const int32_t n = std::min(count, steps_left);
    // The output runs on scaled_level alone, but level is kept up to date as well, because a gate
    // edge or an input change may set up a new segment from it at any block boundary.
    level += step * static_cast<float>(n);
    float s = scaled_level;
    const float ds = scaled_step;
    for (int32_t i = pos; i < pos + n; ++i) {
        s += ds;
        out_buf[i] = s;
    }
    scaled_level = s;
    steps_left -= n;
    if (steps_left == 0) {
        out_buf[pos + n - 1] = target * overall;
        level = target;
    }
    clock += n;
}

void ug_envelope_base::segment_hold_following(int32_t pos, int32_t count) noexcept {
    if (seg_level_in != nullptr) {
        const float* lv = seg_level_in->get_sample_buffer();
        for (int32_t i = pos; i < pos + count; ++i)
            out_buf[i] = envelope_held(lv[i]) * envelope_held(overall_buf[i]);
        // Keeps the last value followed, so that a release starts from where the level input left
        // off.
        level = envelope_held(lv[pos + count - 1]);
    }
    clock += count;
}

void ug_envelope_base::segment_hold_scaled(int32_t pos, int32_t count) noexcept {
    for (int32_t i = pos; i < pos + count; ++i) out_buf[i] = level * envelope_held(overall_buf[i]);
    clock += count;
}

void ug_envelope_base::segment_hold_static(int32_t pos, int32_t count) noexcept {
    std::fill(out_buf + pos, out_buf + pos + count, overall * level);
    // The constant is written until static_fill_count runs out; after that the buffer is left as
    // it is and rendering can stop. With a streaming gate the gated routine has to stay in place
    // to catch the next edge, so only the segment routine goes idle.
    static_fill_count -= count;
    if (static_fill_count <= 0) {
        if (!gate_streams()) set_sub_process(&ug_base::sub_process_idle);
        segment_routine = &ug_envelope_base::segment_idle;
    }
    clock += count;
}

void ug_envelope_base::segment_idle(int32_t, int32_t count) noexcept {
    clock += count;
}

// --- ug_envelope ---------------------------------------------------------------------------------

ug_envelope::ug_envelope() = default;

// Also called in mid-segment when an input changes. The level is then kept and the rest of the
// segment is planned again from it: if the new time halves the step, the remaining distance takes
// twice as many samples.
void ug_envelope::set_up_segment() noexcept {
    // cur_seg may lie outside the tables; index 0 then stands in for the subscript while the
    // inputs are taken as absent.
    const bool in_range = cur_seg >= 0 && cur_seg < 8;
    const auto seg = static_cast<size_t>(in_range ? cur_seg : 0);
    bool level_streams = false;
    seg_time_in = in_range ? time_input[seg] : nullptr;
    seg_level_in = in_range ? level_input[seg] : nullptr;
    // The end segment goes to 0 whatever its level input says, and does not follow it even if it
    // streams.
    if (cur_seg == end_seg) {
        target = 0.0f;
    } else if (in_range && level_input[seg] != nullptr) {
        target = envelope_level_in_range(level_input[seg]->get_current_sample());
        level_streams = stream_state(level_input[seg]) == ST_RUN;
    } else {
        target = in_range ? default_level[seg] : 0.0f;
    }
    use_gate_sub_process();
    const bool scaled = overall_streams();
    state_type out_state = ST_RUN;
    if (step == 0.0f) {
        if (level_streams) {
            segment_routine = &ug_envelope_base::segment_hold_following;
        } else if (scaled && cur_seg == sus_seg) {
            segment_routine = &ug_envelope_base::segment_hold_scaled;
        } else {
            overall = current_overall();
            level = target;
            segment_routine = &ug_envelope_base::segment_hold_static;
            restart_static_fill();
            out_state = ST_STATIC;
        }
    } else {
        const UPlug* time_in = seg_time_in;
        bool linear = true;
        // Tested first so that neither a streaming level nor a long release time can slow the
        // fade. From a level of 0.6 the step is 0.04, which reaches 0 in about 15 samples.
        if (forced_release) {
            target = 0.0f;
            step = level * forced_release_fraction;
        } else if (level_streams) {
            segment_routine = &ug_envelope_base::segment_ramp_tracking;
            linear = false;
        } else if (stream_state(time_in) == ST_RUN) {
            segment_routine = &ug_envelope_base::segment_ramp_timed;
            linear = false;
        } else {
            step = envelope_time_to_step(time_in != nullptr ? time_in->get_current_sample() : 0.0f,
                                         sample_rate());
        }
        if (linear) {
            segment_routine =
                scaled ? &ug_envelope_base::segment_ramp_scaled : &ug_envelope_base::segment_ramp_static;
            // Comes last, since it needs the final target and step and reads the present Overall
            // Level.
            prepare_linear();
        }
    }
    if (out_plug >= 0) plugs[static_cast<size_t>(out_plug)]->transmit_state(clock, out_state);
}

void ug_envelope::on_plug_state_change(sample_time, connector* c, state_type state) noexcept {
    const UPlug* p = c->input;
    if (gate_plug >= 0 && p == plugs[static_cast<size_t>(gate_plug)].get()) {
        if (state == ST_RUN) {
            set_sub_process(&ug_envelope_base::sub_process_gated);
            return;
        }
        on_gate(p->get_current_sample());
        // If the gate stopped streaming without an edge, on_gate did nothing and the scanning
        // routine is still in place; setting up the segment again swaps it for the plain one.
        if (sub_process == static_cast<process_func>(&ug_envelope_base::sub_process_gated)) set_up_segment();
        return;
    }
    // A finished envelope ignores its other inputs, so turning a knob does not wake a silent
    // voice.
    if (step == 0.0f && cur_seg >= end_seg) return;
    const bool in_range = cur_seg >= 0 && cur_seg < 8;
    const auto seg = static_cast<size_t>(in_range ? cur_seg : 0);
    const bool is_overall = overall_plug >= 0 && p == plugs[static_cast<size_t>(overall_plug)].get();
    // Inputs of other segments need no action here, as they are read when their segment is set up.
    if (is_overall || (in_range && (p == time_input[seg] || p == level_input[seg]))) set_up_segment();
}

// --- ADSR and 8-stage ----------------------------------------------------------------------------

namespace {
constexpr const char* gate_help = "Triggers the Attack phase when greater then 0 V ";
constexpr const char* overall_help =
    "Controls the overall output level.  Handy for adding Velocity sensitivity";
} // namespace

ug_adsr::ug_adsr() {
    // Attack runs to 1.0, which is 10 V, and release to 0. The decay's goal comes from the Sustain
    // plug, so it has no fixed level here.
    default_level[0] = 1.0f;
    default_level[2] = 0.0f;
    sus_seg = 1;
    end_seg = 2;
    seg_count = 3;
}

// "Gate", "Overall Level" and "Signal Out" are the names ug_envelope_base::open searches for, so
// renaming one here would leave that plug unconnected to the envelope.
void ug_adsr::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_gate, nullptr, "Gate", DR_IN, DT_FSAMPLE, "1", "", IO_AUDIO_INPUT, gate_help,
              nullptr);
    list_plug(plugs, plug_attack, nullptr, "Attack", DR_IN, DT_FSAMPLE, "0", "", IO_AUDIO_INPUT,
              "Controls the rate of the attack, 0 V is quickest, 10 V slowest", nullptr);
    list_plug(plugs, plug_decay, nullptr, "Decay", DR_IN, DT_FSAMPLE, "5", "", IO_AUDIO_INPUT,
              "The Decay rate", nullptr);
    list_plug(plugs, plug_sustain, nullptr, "Sustain", DR_IN, DT_FSAMPLE, "7", "", IO_AUDIO_INPUT,
              "The 'hold' level, while the gate is high (key is down)", nullptr);
    list_plug(plugs, plug_release, nullptr, "Release", DR_IN, DT_FSAMPLE, "4", "", IO_AUDIO_INPUT,
              "The Release rate", nullptr);
    list_plug(plugs, plug_overall_level, nullptr, "Overall Level", DR_IN, DT_FSAMPLE, "10", "",
              IO_AUDIO_INPUT, overall_help, nullptr);
    list_plug(plugs, plug_signal_out, nullptr, "Signal Out", DR_OUT, DT_FSAMPLE, "0", "", 0, "", nullptr);
}

void ug_adsr::open() {
    // Segment by segment: attack, decay, release. The unlisted entries become null, and only the
    // decay has a level input.
    time_input = {plugs[plug_attack].get(), plugs[plug_decay].get(), plugs[plug_release].get()};
    level_input = {nullptr, plugs[plug_sustain].get(), nullptr};
    ug_envelope_base::open();
}

void ug_8_stage::list_plugs(InterfaceObjectArray& plugs) {
    static constexpr const char* rate_defaults[stage_count] = {"2", "5", "6", "3", "6", "6", "6", "6"};
    // With the default sustain 2 and end 4, the level climbs to 10 V, falls to 6 V, rises to 8 V
    // and holds there; on release it goes to 2 V and then to 0.
    static constexpr const char* level_defaults[stage_count] = {"10", "6", "8", "2", "0", "0", "0", "0"};
    list_plug(plugs, plug_gate, nullptr, "Gate", DR_IN, DT_FSAMPLE, "1", "", IO_AUDIO_INPUT, gate_help,
              nullptr);
    for (int32_t i = 0; i < stage_count; ++i) {
        // The numbers interleave: stage 3 has its rate at 1 + 6 = 7 and its level at 8, and
        // Overall Level follows the last stage at 17.
        list_plug(plugs, plug_rate0 + 2 * i, nullptr, "Rate " + std::to_string(i), DR_IN, DT_FSAMPLE,
                  rate_defaults[i], "", IO_AUDIO_INPUT, "Segment rate ( 0 - fastest, 10 - slowest )",
                  nullptr);
        list_plug(plugs, plug_level0 + 2 * i, nullptr, "Level " + std::to_string(i), DR_IN, DT_FSAMPLE,
                  level_defaults[i], "", IO_AUDIO_INPUT, "End level    (0 - 10V)", nullptr);
    }
    list_plug(plugs, plug_overall_level, nullptr, "Overall Level", DR_IN, DT_FSAMPLE, "10", "",
              IO_AUDIO_INPUT, overall_help, nullptr);
    list_plug(plugs, plug_signal_out, nullptr, "Signal Out", DR_OUT, DT_FSAMPLE, "0", "", 0, "", nullptr);
    list_plug(plugs, plug_sus_seg, &sus_seg, "Sus Seg", DR_IN, DT_ENUM, "2", "None=10,0=0,1,2,3,4,5,6,7", 0,
              "Which segment to 'hold' at until key is released", nullptr);
    list_plug(plugs, plug_end_seg, &end_seg, "End Seg", DR_IN, DT_ENUM, "4", "range 0,7", 0,
              "Which segment to stop at, subsequent segments are ignored.", nullptr);
}

void ug_8_stage::open() {
    seg_count = stage_count;
    for (size_t stage = 0; stage < static_cast<size_t>(stage_count); ++stage) {
        time_input[stage] = plugs[static_cast<size_t>(plug_rate0) + 2 * stage].get();
        level_input[stage] = plugs[static_cast<size_t>(plug_level0) + 2 * stage].get();
    }
    // Must stay last, after both tables are filled.
    ug_envelope_base::open();
}

} // namespace kv
