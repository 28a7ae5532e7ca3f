/*
 * Turns floats into voltages, voltages into float readings or list items, and shows what arrives
 * at user-made plugs. Plug state changes drive the work: they send a result at once or install the
 * sub-process that will produce one, and a still input lets the module go idle. Float readings and
 * list values are stored in output_ before transmit_state announces them. Control plugs run a
 * sample-rate averager beside a timed check, and the two meet in the atomics of the probes.
 */
#include "modules/control/value_conversions.h"

#include "common/enum_list.h"
#include "engine/engine_interfaces.h"
#include "engine/scheduler.h"
#include "protocol/codec.h"
#include "protocol/message_stream.h"

#include <algorithm>
#include <cmath>

namespace kv {

namespace {

// The position in this list is the number ramp_length switches on, so reordering items means
// changing its cases.
constexpr const char* smoothing_list = "None,Fast (4 samp),Smooth (30ms)";

// Positions 0 to 6 are the numbers tested in set_response and publish: 0 to 3 read out in
// decibels, 4 to 6 in volts.
constexpr const char* volts_to_float_responses =
    "dB VU,dB PPM,dB Peak,dB HeadRoom, Volts DC (Fast), Volts DC Average, Volts RMS";
// The number after the equals sign is the stored value, so the default "10" means 10 Hz and not a
// position in the list.
constexpr const char* update_rates = "1 Hz=1,5 Hz=5,10 Hz=10,20 Hz=20,40 Hz=40";

} // namespace

// --- float to volts ------------------------------------------------------------------------------

ug_float_to_volts::ug_float_to_volts() {
    output_.init(value_ramp::mode_linear, 4);
}

void ug_float_to_volts::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_smoothing, &smoothing_, "Smoothing", DR_IN, DT_ENUM, "2", smoothing_list, 0, "",
              nullptr);
    list_plug(plugs, plug_float_in, &input_, "Float In", DR_IN, DT_FLOAT, "", "", 0, "", nullptr);
    list_plug(plugs, plug_volts_out, nullptr, "Volts Out", DR_OUT, DT_FSAMPLE, "", "", 0, "", nullptr);
}

void ug_float_to_volts::bind_plug(int32_t catalogue_index, UPlug* plug) {
    if (catalogue_index == 0) bind_value(plug, &smoothing_, false);
    if (catalogue_index == 1) bind_value(plug, &input_, false);
}

void ug_float_to_volts::open() {
    ug_base::open();
    output_.attach(plugs[plug_volts_out].get());
    set_sub_process(&ug_base::sub_process_idle);
}

void ug_float_to_volts::resume() noexcept {
    ug_base::resume();
    output_.restart_static_fill();
}

// Clamping makes a stored -1 count as 0 and a 7 as 2. The longest ramp is 1/32 second: at 44100
// Hz, 44100 / 32 = 1378 samples, about 31 ms.
int32_t ug_float_to_volts::ramp_length(int32_t smoothing) const noexcept {
    switch (std::clamp(smoothing, 0, 2)) {
    case 0:
        return 0;
    case 1:
        return 4;
    default:
        return static_cast<int32_t>(sample_rate()) / 32;
    }
}

void ug_float_to_volts::on_plug_state_change(sample_time time, connector* c, state_type) noexcept {
    // Only "Float In" starts a ramp; a new smoothing choice is just stored and applies from the
    // next value on.
    if (c->input->index != 1) return;
    // The values given at the start are put out at once.
    const int32_t n = time == 0 ? 0 : ramp_length(smoothing_);
    output_.set_target(time, input_ * 0.1f, n);
    set_sub_process(&ug_float_to_volts::sub_process_ramp);
}

void ug_float_to_volts::sub_process_ramp(int32_t pos, int32_t count) noexcept {
    bool may_sleep = true;
    output_.process(pos, count, may_sleep);
    if (may_sleep) set_sub_process(&ug_base::sub_process_idle);
}

// --- volts to float ------------------------------------------------------------------------------

ug_volts_to_float::ug_volts_to_float() {
    response_plug_ = 1;
    rate_plug_ = 2;
}

void ug_volts_to_float::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_volts_in, nullptr, "Volts In", DR_IN, DT_FSAMPLE, "", "", IO_NO_POLYPHONY, "",
              &input_);
    list_plug(plugs, plug_response, &response_, "Response", DR_IN, DT_ENUM, "4", volts_to_float_responses, 0,
              "", nullptr);
    list_plug(plugs, plug_update_rate, &update_rate_, "Update Rate", DR_IN, DT_ENUM, "10", update_rates, 0,
              "", nullptr);
    list_plug(plugs, plug_float_out, &output_, "Float Out", DR_OUT, DT_FLOAT, "", "", 0, "", nullptr);
}

void ug_volts_to_float::on_plug_created(int32_t index, UPlug* plug) {
    switch (index) {
    case 0:
        plug->buffer_member = &input_;
        break;
    case 1:
        plug->storage = &response_;
        break;
    case 2:
        plug->storage = &update_rate_;
        break;
    case 3:
        plug->storage = &output_;
        break;
    default:
        break;
    }
}

// Sets the smoothing factors, then the measuring routine. tc(t) is the factor that, multiplied in
// once per sample, leaves 1/e after t seconds: tc(0.1) at 44100 Hz is exp(-1/4410), about 0.99977.
void ug_volts_to_float::set_response() noexcept {
    const float fs = sample_rate();
    const auto tc = [fs](double t) {
        return static_cast<float>(std::exp(-1.0 / (t * static_cast<double>(fs))));
    };
    switch (response_) {
    case 0:
    case 5:
    case 6:
        attack_ = release_ = tc(0.1);
        break;
    case 1:
        attack_ = tc(0.017);
        release_ = tc(0.65);
        break;
    default:
        attack_ = 0.0f;
        release_ = tc(0.03);
        break;
    }
    switch (response_) {
    case 2:
    case 3:
        set_routine(static_cast<process_func>(&ug_param_float_out::sub_process_peak));
        break;
    // The fast DC reading needs no envelope; level_handed_on takes the current input sample
    // instead.
    case 4:
        set_routine(&ug_base::sub_process_nothing);
        break;
    case 5:
        set_routine(static_cast<process_func>(&ug_param_float_out::sub_process_dc_average));
        break;
    default:
        set_routine(static_cast<process_func>(&ug_param_float_out::sub_process_rms));
        break;
    }
}

float ug_volts_to_float::level_handed_on() const noexcept {
    if (response_ == 4) return plugs[plug_volts_in]->get_current_sample();
    return envelope_;
}

// NaN fails every ordered comparison, so without the explicit tests a level turning into NaN, or
// recovering from it, would not count as a change.
bool ug_volts_to_float::level_changed(float level, float last) const noexcept {
    return std::isnan(level) || std::isnan(last) || std::fabs(level - last) >= 1e-8f;
}

void ug_volts_to_float::publish(float level) noexcept {
    if (response_ >= 0 && response_ <= 3) {
        // The floor meets the formula without a step, as 20 * log10(1e-8) + 10 = -150, and keeps
        // log10 away from zero. A level of 1.0 reads 10 dB, and 0.1 reads -10 dB.
        float db = level < 1e-8f ? -150.0f : static_cast<float>(20.0 * std::log10(level) + 10.0);
        if (response_ == 3) db = -db;
        output_ = db;
    } else {
        output_ = level * 10.0f;
    }
    plugs[plug_float_out]->transmit_state(clock, ST_STATIC);
}

// --- voltage to list -----------------------------------------------------------------------------

ug_voltage_to_enum::ug_voltage_to_enum() {
    set_sub_process(&ug_voltage_to_enum::sub_process_scan);
}

std::unique_ptr<ug_base> ug_voltage_to_enum::create_new() {
    auto copy = std::make_unique<ug_voltage_to_enum>();
    // A newly made module has an empty list, so without this copy it would open with no items and
    // select nothing.
    copy->list_ = list_;
    return copy;
}

void ug_voltage_to_enum::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_signal_in, nullptr, "Signal in", DR_IN, DT_FSAMPLE, "0", "", IO_NO_POLYPHONY,
              "Input signal", &input_);
    list_plug(plugs, plug_list_out, &output_, "List Out", DR_OUT, DT_ENUM, "0", "", 0, "", nullptr);
}

void ug_voltage_to_enum::set_list(std::string_view list) {
    list_.assign(list);
}

void ug_voltage_to_enum::on_output_list(UPlug& output, const std::string& list) {
    if (output.index == 1) set_list(list);
}

void ug_voltage_to_enum::open() {
    ug_base::open();
    // Clearing first keeps a second open from appending the items again. The count must be set
    // before set_bounds, which divides by it.
    item_values_.clear();
    EnumListWalker walker(list_);
    for (walker.First(); !walker.IsDone(); walker.Next())
        item_values_.push_back(static_cast<int16_t>(walker.Current().value));
    item_count_ = static_cast<float>(item_values_.size());
    set_bounds(0.0f);
}

void ug_voltage_to_enum::on_plug_state_change(sample_time time, connector* c, state_type state) noexcept {
    if (c->input->index != 0) return;
    // A stream that starts inside the present item's window would never be looked at otherwise,
    // leaving the output at 0 instead of that item's value.
    select(time, plugs[plug_signal_in]->get_current_sample());
    if (state == ST_RUN)
        set_sub_process(&ug_voltage_to_enum::sub_process_scan);
    else
        set_sub_process(&ug_base::sub_process_idle);
}

// Picks the item nearest to x, with 0 to 1.0 (10 V) spread over the n items, and sends it only if
// its value differs from the present one. With four items, x = 0.4 gives floor(3 * 0.4 + 0.5) = 1,
// the second item. The index is limited to the ends of the list.
void ug_voltage_to_enum::select(sample_time time, float x) noexcept {
    // Without items there is nothing to choose: the output keeps 0.
    if (item_values_.empty()) return;
    const float n = item_count_;
    const float r = std::floor((n - 1.0f) * x + 0.5f);
    const int32_t i = checked_float_to_int<int32_t>(r, 0, static_cast<int32_t>(item_values_.size()) - 1);
    const int16_t v = item_values_[static_cast<size_t>(i)];
    if (v == output_) return;
    output_ = v;
    plugs[plug_list_out]->transmit_state(time, ST_STATIC);
    set_bounds(r);
}

// Sets the window that holds the present item, a third of a step wider than its share on both
// sides, so noise at a border does not make the output flicker. With four items, item 1 holds from
// 0.167 to 0.583 and item 2 from 0.417 to 0.833: going up switches at 0.583, coming down at 0.417.
void ug_voltage_to_enum::set_bounds(float r) noexcept {
    constexpr float third = 0.33333334f;
    const float n = item_count_;
    if (n <= 0.0f) {
        // Any input stays inside: nothing is ever selected.
        lower_ = -1e8f;
        upper_ = 1e8f;
        return;
    }
    lower_ = (r - third) / n;
    upper_ = (r + 1.0f + third) / n;
    if (r == 0.0f) lower_ = -1e8f;
    if (r >= n - 1.0f) upper_ = 1e8f;
}

void ug_voltage_to_enum::sub_process_scan(int32_t pos, int32_t count) noexcept {
    if (!input_) return;
    const sample_time start = clock;
    for (int32_t i = pos; i < pos + count; ++i) {
        const float x = input_[i];
        // select can move the window, so later samples of this block are tested against the new
        // one. clock belongs to sample pos, hence the offset i - pos. A NaN sample fails both
        // tests and is passed over.
        if (x < lower_ || x > upper_) select(start + (i - pos), x);
    }
}

// --- control plugs -------------------------------------------------------------------------------

void ug_control_plugs::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_spare, nullptr, "", DR_OUT, DT_FSAMPLE, "", "",
              IO_MINIMISED | IO_CUSTOMISABLE | IO_RENAME, "", nullptr);
}

void ug_control_plugs::count_audio_plugs() {
    for (auto& p : plugs) p->allocate_value_storage();
    audio_inputs = audio_outputs = 0;
}

void ug_control_plugs::open() {
    // A tenth of a second, 4410 samples at 44100 Hz; the minimum of 1 makes check post itself at a
    // later time.
    check_period_ = std::max<int32_t>(static_cast<int32_t>(sample_rate()) / 10, 1);
    ug_base::open();
    set_sub_process(&ug_control_plugs::sub_process_average);
    probes_.clear();
    for (size_t i = 1; i < plugs.size(); ++i) {
        const UPlug& p = *plugs[i];
        if (p.direction != DR_IN || p.datatype != DT_FSAMPLE) continue;
        auto made = std::make_unique<probe>();
        made->input = p.get_sample_buffer();
        made->plug_index = static_cast<int32_t>(i);
        probes_.push_back(std::move(made));
    }
    post_callback_event(0, &ug_control_plugs::check);
    timer_running_ = true;
}

void ug_control_plugs::sub_process_average(int32_t pos, int32_t count) noexcept {
    // The running mean forgets about 1/1000 of itself per sample; taken over longer pieces at once
    // it would overshoot, so long pieces go in steps of at most 1000 samples.
    constexpr int32_t memory = 1000;
    for (auto& pr : probes_) {
        if (!pr->input) continue;
        float average = pr->average.load(std::memory_order_relaxed);
        for (int32_t at = pos, left = count; left > 0;) {
            const int32_t n = std::min(left, memory);
            float sum = 0.0f;
            for (int32_t i = at; i < at + n; ++i) sum += pr->input[i];
            // For n = 64 the old mean keeps a weight of 936/1000; for n = 1000 the result is the
            // plain mean of the piece. The factor 0.001f is 1/memory and must change with it.
            average = (sum + static_cast<float>(memory - n) * average) * 0.001f;
            at += n;
            left -= n;
        }
        pr->average.store(average, std::memory_order_relaxed);
    }
}

// Reports the means that moved by at least 0.00001 (0.1 mV) since their last report, then decides
// whether to run again. stop_ is read before it is set at the end, so once all audio inputs are
// still the averager gets one more period before it idles.
void ug_control_plugs::check() noexcept {
    bool marked = false;
    for (auto& pr : probes_) {
        const float average = pr->average.load(std::memory_order_relaxed);
        const float last = pr->last_reported;
        if (std::isnan(average) || std::isnan(last) || std::fabs(last - average) >= 0.00001f) {
            pr->last_reported = average;
            pr->changed.store(true, std::memory_order_release);
            marked = true;
        }
    }
    if (marked) request_gui_refresh();
    if (stop_) {
        timer_running_ = false;
        set_sub_process(&ug_base::sub_process_idle);
    } else {
        set_sub_process(&ug_control_plugs::sub_process_average);
        post_callback_event(clock + check_period_, &ug_control_plugs::check);
    }
    if (all_static_) stop_ = true;
}

void ug_control_plugs::send_text(const UPlug& plug) noexcept {
    if (!master || !plug.storage) return;
    engine_host* app = master->get_app();
    if (!app) return;
    my_msg_que_output_stream s(app->queue_to_editor(), handle, msg_updt);
    write_plug_text(s, plug.index, plug.value_text());
    s.send();
}

// The averager may be idle by now, so it is installed again, but a check is posted only if none is
// pending: a second one would keep reposting itself beside the first. Clearing stop_ cancels a
// shutdown already under way.
void ug_control_plugs::update_activity() noexcept {
    all_static_ = std::none_of(plugs.begin(), plugs.end(), [](const auto& p) {
        return p->direction == DR_IN && p->datatype == DT_FSAMPLE && p->state == ST_RUN;
    });
    set_sub_process(&ug_control_plugs::sub_process_average);
    if (!timer_running_) {
        timer_running_ = true;
        post_callback_event(clock + check_period_, &ug_control_plugs::check);
    }
    stop_ = false;
}

void ug_control_plugs::on_plug_state_change(sample_time, connector* c, state_type) noexcept {
    // Audio inputs return early because check requests their refresh. Text is sent to the editor
    // before the refresh request; the other types need the request alone.
    visit_plug_value_type(c->input->datatype, [this, c]<class Tag>(Tag) {
        if constexpr (std::is_same_v<Tag, audio_value_tag>) {
            update_activity();
            return;
        }
        if constexpr (is_value_v<Tag, std::string>) send_text(*c->input);
        request_gui_refresh();
    });
}

// --- factories -----------------------------------------------------------------------------------

} // namespace kv
