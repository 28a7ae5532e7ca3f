/*
 * Plays an envelope from a checked table of points. publish puts a table in the slot the voice
 * copies share; open and the reload event run load_segments, which copies the points and derives
 * end_seg, sus_seg and seg_count. set_up_segment then turns the current point, the level reached
 * and the Overall Level into a step, a sample count and a routine. Between these methods step
 * works as a request: zero asks for a hold, another value for a ramp whose real step is computed
 * afresh. A cur_seg beyond end_seg means rest, with a target of 0.
 */
#include "modules/sound/multistage_envelope.h"

#include "common/interface_object.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

namespace kv {

namespace {
constexpr ms_point resting_end_point{0.0f, 10.0f, ms_point_kind::end};

bool known_kind(ms_point_kind k) noexcept {
    return k == ms_point_kind::ordinary || k == ms_point_kind::sustain || k == ms_point_kind::end;
}
} // namespace

ug_envelope_ms::ug_envelope_ms() : tables_(std::make_shared<snapshot_slot<ms_point_table>>()) {
    segment_routine = &ug_envelope_base::segment_hold_static;
    points_[0] = resting_end_point;
    sus_seg = 0;
    end_seg = 0;
    cur_seg = 1;
    seg_count = 1;
}

std::unique_ptr<ug_base> ug_envelope_ms::clone() {
    std::unique_ptr<ug_base> copy = ug_base::clone();
    // With the slot shared, a single publish reaches the original and its copies.
    static_cast<ug_envelope_ms&>(*copy).tables_ = tables_;
    return copy;
}

void ug_envelope_ms::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_gate, nullptr, "Gate", DR_IN, DT_FSAMPLE, "1", "", IO_AUDIO_INPUT,
              "Triggers the Attack phase when greater then 0 V ", nullptr);
    list_plug(plugs, plug_overall_level, nullptr, "Overall Level", DR_IN, DT_FSAMPLE, "10", "",
              IO_AUDIO_INPUT, "Controls the overall output level.  Handy for adding Velocity sensitivity",
              nullptr);
    list_plug(plugs, plug_signal_out, nullptr, "Signal Out", DR_OUT, DT_FSAMPLE, "0", "", 0, "", nullptr);
    list_plug(plugs, plug_ignore_program_change, &ignore_program_change, "Ignore Program Change",
              DR_PARAMETER, DT_BOOL, "0", "", 0,
              "Prevents this control responding to patch changes from 'Patch Select' module", nullptr);
}

// Walks the points up to the first end point and hands the table over only there, so a refusal
// leaves the slot untouched. Points after the end point go unchecked because load_segments stops
// copying at it.
void ug_envelope_ms::publish(std::unique_ptr<const ms_point_table> table) {
    if (table == nullptr) throw std::invalid_argument("Multistage envelope: no point table given");
    const std::vector<ms_point>& points = table->points;
    for (size_t i = 0; i < points.size() && i < ms_point_table::max_points; ++i) {
        const ms_point& p = points[i];
        if (!std::isfinite(p.level) || !std::isfinite(p.rate))
            throw std::invalid_argument("Multistage envelope: point " + std::to_string(i) +
                                        " has a level or rate that is not a number");
        if (!known_kind(p.kind))
            throw std::invalid_argument("Multistage envelope: point " + std::to_string(i) +
                                        " has an unknown kind " +
                                        std::to_string(static_cast<int32_t>(p.kind)));
        if (p.kind == ms_point_kind::end) {
            tables_->publish(std::move(table));
            return;
        }
    }
    throw std::invalid_argument("Multistage envelope: the point table has no end point within its first " +
                                std::to_string(ms_point_table::max_points) + " points");
}

// Leaves an end point at points_[end_seg] whatever the slot holds. Kinds ordinary, sustain,
// ordinary, end give end_seg 3, seg_count 4 and sus_seg 1.
void ug_envelope_ms::load_segments() noexcept {
    size_t count = 0;
    {
        snapshot_read<ms_point_table> read(*tables_);
        if (const ms_point_table* t = read.get()) {
            for (const ms_point& p : t->points) {
                if (count == points_.size()) break;
                points_[count++] = p;
                if (p.kind == ms_point_kind::end) break;
            }
        }
    }
    // The test for 0 must come first, as count - 1 would wrap when no table was published.
    if (count == 0 || points_[count - 1].kind != ms_point_kind::end) {
        points_[0] = resting_end_point;
        count = 1;
    }
    end_seg = static_cast<int16_t>(count - 1);
    seg_count = static_cast<int16_t>(count);
    sus_seg = -1;
    // The last of several sustain points wins; with none, the end point takes the role.
    for (int16_t i = 0; i < end_seg; ++i)
        if (points_[static_cast<size_t>(i)].kind == ms_point_kind::sustain) sus_seg = i;
    if (sus_seg < 0) sus_seg = end_seg;
}

// The 0 outside the range gives an envelope at rest, with cur_seg at end_seg + 1, its target.
float ug_envelope_ms::point_level(int32_t index) const noexcept {
    return index >= 0 && index <= end_seg ? points_[static_cast<size_t>(index)].level : 0.0f;
}

void ug_envelope_ms::open() {
    // Voice copies run after the first voice's instance.
    if ((flags & UGF_VOICE_CLONE) != 0) --sort_order;
    load_segments();
    ug_envelope_base::open();
    // Resting at level 0 past the end point until the first gate.
    step = 0.0f;
    cur_seg = static_cast<int16_t>(end_seg + 1);
    set_up_segment();
}

// The new table may be shorter, so cur_seg is clamped before use. The step of 1 is only a nonzero
// mark that makes set_up_segment ramp; that method replaces it with one derived from the point's
// rate.
void ug_envelope_ms::reload() noexcept {
    load_segments();
    if (cur_seg > end_seg) cur_seg = end_seg;
    // A sustain level edited while the envelope sits there glides to the new level.
    if (cur_seg == sus_seg && point_level(sus_seg) != target) step = 1.0f;
    // An envelope at its end with level and step 0 is not set up again, so it stays at rest.
    if (cur_seg < end_seg || level != 0.0f || step != 0.0f) set_up_segment();
}

void ug_envelope_ms::handle_internal_event(int32_t code, int32_t value) noexcept {
    if (code == reload_code)
        reload();
    else
        ug_base::handle_internal_event(code, value);
}

void ug_envelope_ms::on_plug_state_change(sample_time, connector* c, state_type state) noexcept {
    const UPlug* p = c->input;
    if (gate_plug >= 0 && p == plugs[static_cast<size_t>(gate_plug)].get() && state != ST_RUN)
        on_gate(p->get_current_sample());
    // Runs for every plug, since the state of the Overall Level decides between the scaled and the
    // static routines.
    set_up_segment();
}

void ug_envelope_ms::set_up_segment() noexcept {
    use_gate_sub_process();
    const bool scaled = overall_streams();
    const float overall_now = current_overall();
    target = point_level(cur_seg);
    state_type out_state = ST_RUN;
    if (step == 0.0f) {
        // A hold renders the level as it stands; only the Overall Level is taken afresh.
        if (scaled) {
            segment_routine = &ug_envelope_base::segment_hold_scaled;
        } else {
            overall = overall_now;
            segment_routine = &ug_envelope_base::segment_hold_static;
            restart_static_fill();
            out_state = ST_STATIC;
        }
    } else {
        segment_routine =
            scaled ? &ug_envelope_base::segment_ramp_scaled : &ug_envelope_base::segment_ramp_static;
        const bool in_range = cur_seg >= 0 && cur_seg <= end_seg;
        // Units per second become units per sample: a rate of 375 at 48000 Hz gives 1/128, so
        // going from level 0.25 to 0.75 makes q 64.
        step = in_range ? points_[static_cast<size_t>(cur_seg)].rate / sample_rate() : 0.0f;
        // Overrides both the point's target and its rate. The step is a fixed fraction of the
        // level, so the release takes about as long from a high level as from a low one.
        if (forced_release) {
            target = 0.0f;
            step = level * forced_release_fraction;
        }
        // The sign comes from the direction of travel alone, so a falling segment also gets a
        // positive q.
        step = std::copysign(step, target - level);
        // Not finite or below one step (a flat segment, of rate 0, among them): the segment
        // completes in one sample. A rate too slow to count in 32 bits takes the longest count,
        // so that a slower rate never gives a shorter segment.
        const double q =
            (static_cast<double>(target) - static_cast<double>(level)) / static_cast<double>(step);
        if (std::isfinite(q) && q >= 2147483648.0)
            steps_left = std::numeric_limits<int32_t>::max();
        else
            steps_left = std::isfinite(q) && q >= 1.0 ? static_cast<int32_t>(q) : 1;
        overall = overall_now;
        scaled_step = step * overall;
        scaled_level = overall * level;
    }
    // Only the static hold reports ST_STATIC; a ramp, or a hold under a streaming Overall Level,
    // still changes from sample to sample.
    if (out_plug >= 0) plugs[static_cast<size_t>(out_plug)]->transmit_state(clock, out_state);
}

} // namespace kv
