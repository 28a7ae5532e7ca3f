/*
 * Builds transfer curves from text and runs audio through them. A shape text, read as points or as
 * a formula, becomes a table of output samples that on_input_text publishes through the slot;
 * build_curve is the virtual step where the two module kinds differ. The audio routine takes the
 * current table from the slot for one call and interpolates between its entries. choose_routine
 * picks continuous shaping for a running input, or a fill that ends in idling for any other, and
 * has to run again when the input state or the curve changes, since an idle module writes no new
 * output.
 */
#include "modules/sound/wave_shaper.h"

#include "common/interface_object.h"
#include "expr/evaluator.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace kv {

namespace {

// Room for typical formulas, so that a new text on the engine thread rarely needs more.
constexpr size_t shape_reserve = 256;

// The decimal number at the start of the text (after blanks), 0 when there is none.
double read_decimal(std::string_view text) noexcept {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    // std::from_chars accepts no leading plus, so the sign is taken off here and applied to the
    // result.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    double v = 0.0;
    // On failure from_chars stores nothing, so a missing or out-of-range number leaves v at 0.
    std::from_chars(text.data() + i, text.data() + text.size(), v);
    return negative ? -v : v;
}

// Must run last in both builders: an infinity or NaN left in an entry would spread to every sample
// interpolated from it. Entry 513 is copied after the cleaning, so it is finite too.
void finish_curve(shaper_curve& curve) noexcept {
    for (float& v : curve.values)
        if (!std::isfinite(v)) v = 0.0f;
    curve.values[513] = curve.values[512];
}

} // namespace

// --- curves (GUI thread) -------------------------------------------------------------------------

void wave_shape_parse_points(std::string_view text, shaper_points& points) noexcept {
    // Each pass consumes the text up to and including one closing bracket. Parsing ends at the
    // first pass that finds no bracket, or finds one with nothing before it, and the remaining
    // points are left alone.
    for (shaper_point& p : points) {
        const size_t close = text.find(')');
        if (close == std::string_view::npos || close == 0) return;
        const size_t open = text.find('(');
        const size_t comma = text.find(',');
        // A pair whose parts are out of order reads its missing numbers as 0.
        const size_t x_from = open == std::string_view::npos ? 0 : open + 1;
        // Without a comma the whole pair is read as x, and y becomes 0 V.
        const size_t x_to = comma == std::string_view::npos ? close : comma;
        const size_t y_from = comma == std::string_view::npos ? close : comma + 1;
        const double x = x_from < x_to ? read_decimal(text.substr(x_from, x_to - x_from)) : 0.0;
        const double y = y_from < close ? read_decimal(text.substr(y_from, close - y_from)) : 0.0;
        // Volts become grid units with y pointing down: "(-5,-5)" gives x 0, y 100 and "(5,5)"
        // gives x 100, y 0.
        p = {(x + 5.0) * 10.0, (5.0 - y) * 10.0};
        text.remove_prefix(close + 1);
    }
}

void build_point_curve(std::string_view shape, shaper_curve& curve) {
    shaper_points points{};
    wave_shape_parse_points(shape, points);
    curve.values.fill(0.0f);
    float* t = curve.values.data();
    int32_t i = 0;
    double x_prev = 0.0;
    for (size_t j = 0; j < 10; ++j) {
        // Grid x runs to 100 and the table to 512, hence the factor 5.12. For a straight line from
        // (0,100) to (100,0) the slope is 0.01 * -100 / -512 = 1/512 and the offset 0.5 - 1 =
        // -0.5, so entry 0 holds -0.5 (-5 V) and entry 256 holds 0. Both differences in the slope
        // are reversed in sign, because grid y falls as volts rise and the divisor is start minus
        // end.
        const double x_end = 5.12 * points[j + 1].x;
        const double slope = 0.01 * (points[j + 1].y - points[j].y) / (i - x_end);
        const double offset = 0.5 - 0.01 * points[j].y - slope * x_prev;
        // Segments ending at or before the current entry write nothing.
        const double stop = std::min(std::trunc(x_end), 512.0);
        // i carries over between segments, so each entry is written at most once and the entry at
        // a segment's truncated end belongs to the next one. A segment of no length may have a NaN
        // slope, but its loop does not run.
        for (; i < stop; ++i) t[i] = static_cast<float>(i * slope + offset);
        x_prev = x_end;
    }
    // The segments stop at entry 511 at the latest; the last entry continues the line through the
    // two before it.
    t[512] = 2.0f * t[511] - t[510];
    finish_curve(curve);
}

void build_formula_curve(std::string_view formula, shaper_curve& curve) {
    for (int32_t i = 0; i <= 512; ++i) {
        // Entry 0 is -5 V, entry 256 is 0 V and entry 512 is +5 V. The formula answers in volts,
        // and the factor 0.1 turns that into sample units.
        const double x = (i / 512.0 - 0.5) * 10.0;
        curve.values[static_cast<size_t>(i)] =
            static_cast<float>(wave_shaper_evaluate_formula(formula, x) * 0.1);
    }
    finish_curve(curve);
}

// --- shaping -------------------------------------------------------------------------------------

void shape_samples(const shaper_curve& curve, const float* in, float* out, int32_t count) noexcept {
    const float* t = curve.values.data();
    for (int32_t k = 0; k < count; ++k) {
        // A sample of 0.1 (1 V) gives h = 307.2, which reads entry 307 plus 0.2 of the step to
        // entry 308.
        const float h = (in[k] + 0.5f) * 512.0f;
        // Written as a negated comparison so that NaN takes this branch. The two range tests must
        // come before the cast: they keep h between -1 and 512, so i stays within 0 to 511 and i +
        // 1 within the table.
        if (!(h > -1.0f)) {
            out[k] = t[0]; // below -5 V, and NaN
        } else if (h >= 512.0f) {
            out[k] = t[512];
        } else {
            // Truncation toward zero: just below -5 V the first segment extends a little.
            const auto i = static_cast<int32_t>(h);
            const float f = h - static_cast<float>(i);
            out[k] = t[i] + f * (t[i + 1] - t[i]);
        }
    }
}

// --- engine module -------------------------------------------------------------------------------

ug_wave_shaper::ug_wave_shaper() : slot_(std::make_shared<shaper_curve_slot>()) {
    shape_.reserve(shape_reserve);
    set_sub_process(&ug_base::sub_process_idle);
}

ug_wave_shaper::~ug_wave_shaper() = default;

// The copy's own slot is replaced by this module's, so a curve published through either one
// reaches both. The shared pointer keeps the slot alive until the last of them is gone.
std::unique_ptr<ug_base> ug_wave_shaper::clone() {
    std::unique_ptr<ug_base> copy = ug_base::clone();
    if (auto* shaper = dynamic_cast<ug_wave_shaper*>(copy.get())) shaper->slot_ = slot_;
    return copy;
}

void ug_wave_shaper::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_in, nullptr, "Signal In", DR_IN, DT_FSAMPLE, "0", "", IO_AUDIO_INPUT, "", &in_);
    list_plug(plugs, plug_out, nullptr, "Signal Out", DR_OUT, DT_FSAMPLE, "", "", 0, "", &out_);
    list_plug(plugs, plug_ignore_program_change, &ignore_program_change_, "Ignore Program Change",
              DR_PARAMETER, DT_BOOL, "0", "", IO_MINIMISED,
              "Prevents this control responding to patch changes from 'Patch Select' module", nullptr);
    list_plug(plugs, plug_shape, &shape_, "shape", DR_IN, DT_TEXT, "", "",
              IO_PATCH_STORE | IO_UI_COMMUNICATION | IO_MINIMISED, "", nullptr);
}

void ug_wave_shaper::build_curve(std::string_view shape, shaper_curve& curve) {
    build_point_curve(shape, curve);
}

void ug_wave_shaper::on_input_text(UPlug& input, const std::string& text) {
    if (input.index != plug_shape) return;
    // The curve is completed in a fresh table before it is published, so the engine thread cannot
    // read a half-built one.
    auto curve = std::make_unique<shaper_curve>();
    build_curve(text, *curve);
    slot_->publish(std::move(curve));
}

void ug_wave_shaper::open() {
    ug_base::open();
    choose_routine(clock, false);
}

// report asks for the output to be announced as static after a curve change. It has no effect
// while the input runs, where the next block uses the new curve anyway.
void ug_wave_shaper::choose_routine(sample_time time, bool report) noexcept {
    if (plugs[plug_in]->state == ST_RUN) {
        set_sub_process(&ug_wave_shaper::sub_process_shape);
        return;
    }
    restart_static_fill();
    set_sub_process(&ug_wave_shaper::sub_process_shape_static);
    if (report) plugs[plug_out]->transmit_state(time, ST_STATIC);
}

void ug_wave_shaper::on_plug_state_change(sample_time time, connector* c, state_type state) noexcept {
    const int32_t plug = c->input->index;
    if (plug == plug_shape) {
        // The curve of this text was published before the engine heard of it.
        choose_routine(clock, true);
    } else if (plug == plug_in) {
        // report is false because the input's own state is passed on in the next line; with true,
        // a static input would be announced twice.
        choose_routine(time, false);
        plugs[plug_out]->transmit_state(time, state);
    }
}

void ug_wave_shaper::handle_internal_event(int32_t code, int32_t value) noexcept {
    if (code == notify_curve_changed)
        choose_routine(clock, true);
    else
        ug_base::handle_internal_event(code, value);
}

void ug_wave_shaper::sub_process_shape(int32_t pos, int32_t count) noexcept {
    // The table may be read only between enter() and leave(), so the pointer must not be kept for
    // a later block. It is used without a null test, which relies on the slot having a table at
    // all times.
    const shaper_curve* curve = slot_->enter();
    shape_samples(*curve, in_ + pos, out_ + pos, count);
    slot_->leave();
}

void ug_wave_shaper::sub_process_shape_static(int32_t pos, int32_t count) noexcept {
    sub_process_shape(pos, count);
    // Blocks need not divide the fill length evenly, so the count may pass below zero. Once the
    // fill is done, the idle routine leaves the constant output as it is.
    static_fill_count -= count;
    if (static_fill_count <= 0) set_sub_process(&ug_base::sub_process_idle);
}

void ug_wave_shaper2::build_curve(std::string_view shape, shaper_curve& curve) {
    build_formula_curve(shape, curve);
}

} // namespace kv
