/*
 * Builds a small engine graph around the module under test and runs it sample by sample on the
 * calling thread. Modules, sources and captures are all placed in one container with plugs and a
 * handle from the same master, then start() fills in the remaining defaults, finishes the graph
 * and opens it. After that run() alternates between queued actions and engine spans, and now_ is
 * the shared time that ties them together. Sources write their output from inside those spans,
 * while captures append what they hear to records the rig owns. Building calls belong before the
 * start, because start() does nothing once the graph is running.
 */
#include "tools/module_rig.h"

#include "platform/framework/audio_thread.h"

#include "common/interface_object.h"
#include "editors/module_families.h"
#include "model/catalogue/module_factory.h"
#include "model/catalogue/module_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace kv::test {

void register_catalogue() {
    static bool done = false;
    if (done) return;
    done = true;
    register_all_modules();
}

namespace {
// "1" rather than "1.000000": enumerations and bools read whole numbers.
std::string number_text(float value) {
    // Nine significant digits are enough to read back the same float, and %g drops trailing zeros:
    // 4.0f gives "4", 0.1f gives "0.100000001". Even a negative number with an exponent fits
    // easily in 32 characters.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(value));
    return buffer;
}
} // namespace

// --- sources -------------------------------------------------------------------------------------

rig_source::rig_source(int32_t datatype) : datatype_(datatype) {
    set_sub_process(&rig_source::sub_process_write);
}

// Only an audio output gets a buffer bound to out_. For other datatypes out_ stays null, and
// sub_process_write returns at once.
void rig_source::list_plugs(InterfaceObjectArray& plugs) {
    plugs.emplace_back(nullptr, "Out", DR_OUT, datatype_, "0", "", 0, "",
                       datatype_ == DT_FSAMPLE ? &out_ : nullptr);
}

void rig_source::open() {
    ug_base::open();
    // The whole block gets the level before the first span, so a value held from the start is
    // already in the buffer.
    if (datatype_ == DT_FSAMPLE) plugs[0]->get_sample_block()->fill(level);
}

// Both streaming inputs are dropped first, so sub_process_write falls through to the plain level.
void rig_source::hold(float value) {
    generator_ = nullptr;
    played_.clear();
    level = value;
    report(ST_STATIC);
}

void rig_source::stream(std::function<float(sample_time)> generator) {
    played_.clear();
    generator_ = std::move(generator);
    report(ST_RUN);
}

// The first sample belongs to the source's current clock. An empty vector sends no state and
// leaves the output at its present level.
void rig_source::play(std::vector<float> samples) {
    generator_ = nullptr;
    played_ = std::move(samples);
    played_from_ = clock;
    if (!played_.empty()) report(ST_RUN);
}

// The value that stays is the last one streamed, because sub_process_write keeps each computed
// sample in level.
void rig_source::stop_stream() {
    generator_ = nullptr;
    played_.clear();
    report(ST_STOP);
}

void rig_source::set_value_text(const std::string& text) {
    plugs[0]->set_value_from_text(text);
    report(ST_STATIC);
}

void rig_source::report(state_type state) {
    // Before the start the state is only noted: the inputs hear it when they open.
    if (flags & UGF_OPEN)
        plugs[0]->transmit_state(clock, state);
    else
        plugs[0]->state = state == ST_STATIC ? ST_STOP : state;
}

// A generator takes precedence over played samples, and with neither the level is repeated. Time
// is absolute, clock + i, so the result does not depend on how the run is cut into spans.
void rig_source::sub_process_write(int32_t pos, int32_t count) noexcept {
    if (!out_) return;
    for (int32_t i = 0; i < count; ++i) {
        const sample_time t = clock + i;
        if (generator_) {
            level = generator_(t);
        } else if (!played_.empty()) {
            // Past the end the index sticks to the last sample. With three samples played from
            // 480, t = 481 reads index 1 and t = 490 gives k = 10, clamped to 2. The emptiness
            // test above keeps size() - 1 from wrapping.
            const sample_time k = t - played_from_;
            if (k >= 0) level = played_[static_cast<size_t>(std::min<sample_time>(k, played_.size() - 1))];
        }
        out_[pos + i] = level;
    }
}

rig_midi_source::rig_midi_source() {
    // Stays in the run list, so its clock is the rig's time between spans.
    set_sub_process(&ug_base::sub_process_nothing);
}

void rig_midi_source::list_plugs(InterfaceObjectArray& plugs) {
    plugs.emplace_back(&cell, "MIDI Out", DR_OUT, DT_MIDI, "", "", 0, "", nullptr);
}

void rig_midi_source::send(int32_t word) {
    // The cell is listed before its plug can be known, so the link is set here, ahead of the
    // transmit that takes the cell.
    cell.plug = plugs[0].get();
    UPlug::transmit_midi(cell, clock, word);
}

// --- capture -------------------------------------------------------------------------------------

// Copies its input into a capture record and notes every stream state it hears; never sleeps.
class module_rig::capture_module : public ug_base {
  public:
    explicit capture_module(rig_capture& into) : into_(into) {
        set_sub_process(&capture_module::sub_process_copy);
    }
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<capture_module>(into_); }
    void list_plugs(InterfaceObjectArray& plugs) override {
        plugs.emplace_back(nullptr, "In", DR_IN, DT_FSAMPLE, "0", "", IO_NO_POLYPHONY, "", &in_);
    }
    void on_plug_state_change(sample_time time, connector*, state_type state) noexcept override {
        // The recording is the test's instrument, not the module under test.
        const platform::audio_thread_exemption instrument;
        into_.states.push_back({time, state});
    }

  private:
    void sub_process_copy(int32_t pos, int32_t count) noexcept {
        const platform::audio_thread_exemption instrument;
        // Spans follow one another without gaps, so an index into samples is also the run time of
        // that sample.
        into_.samples.insert(into_.samples.end(), in_ + pos, in_ + pos + count);
    }

    rig_capture& into_;
    float* in_ = nullptr;
};

// --- rig -----------------------------------------------------------------------------------------

module_rig::module_rig(float sample_rate, int32_t block_size) : rate_(sample_rate), block_(block_size) {
    register_catalogue();
    // The engine's rate and block length as a device with this buffer would set them.
    master_.set_sample_rate(sample_rate);
    master_.choose_block_size(block_size);
    // Read back from the master, so the range check in notify() uses the length the engine really
    // holds.
    block_ = master_.block_size();
    top_.master = &master_;
    master_.register_target(&top_, next_handle_++);
}

// Members go in reverse order of declaration: run_ first, then the capture records, then the
// container with its modules, and the master before its host.
module_rig::~module_rig() = default;

template <class T, class... Args>
T* module_rig::add_own(Args&&... args) {
    auto m = std::make_unique<T>(std::forward<Args>(args)...);
    T* raw = m.get();
    make_plugs(*raw, master_);
    master_.register_target(raw, next_handle_++);
    top_.add_module(std::move(m));
    return raw;
}

ug_base* module_rig::add(const std::string& module_id) {
    Module_Info* record = ModuleFactory::Instance().FindModule(module_id);
    std::unique_ptr<engine_module> made = record ? record->CreateDspObject() : nullptr;
    // An expectation, not an assertion: the test is marked failed but carries on, and adopt()
    // turns the null into a null result.
    EXPECT_NE(dynamic_cast<ug_base*>(made.get()), nullptr)
        << "no engine module \"" << module_id << "\" in the catalogue";
    return adopt(std::move(made));
}

ug_base* module_rig::adopt(std::unique_ptr<engine_module> made) {
    auto* ug = dynamic_cast<ug_base*>(made.get());
    if (!ug) return nullptr;
    // Ownership is released only after the cast succeeded; on the early return above, made still
    // deletes the object.
    made.release();
    std::unique_ptr<ug_base> owned(ug);
    make_plugs(*ug, master_);
    master_.register_target(ug, next_handle_++);
    top_.add_module(std::move(owned));
    return ug;
}

UPlug* module_rig::plug(ug_base* module, const std::string& name) {
    UPlug* p = module ? module->get_plug_by_name(name) : nullptr;
    EXPECT_NE(p, nullptr) << "no plug \"" << name << "\"";
    return p;
}

void module_rig::set(ug_base* module, const std::string& name, const std::string& text) {
    set(plug(module, name), text);
}

void module_rig::set(UPlug* p, const std::string& text) {
    if (!p) return;
    p->set_default_from_text(text);
    // Remembered by module and plug index, so start() does not overwrite this text with the listed
    // default.
    set_plugs_.emplace_back(p->owner, p->index);
}

void module_rig::connect(ug_base* from, const std::string& output, ug_base* to, const std::string& input) {
    UPlug* out = plug(from, output);
    UPlug* in = plug(to, input);
    if (out && in) connect_plugs(out, in);
}

rig_source* module_rig::source(ug_base* module, const std::string& input, float value) {
    return source(plug(module, input), value);
}

rig_source* module_rig::source(UPlug* in, float value) {
    if (!in) return nullptr;
    auto* s = add_own<rig_source>(in->datatype);
    // The value is in place before the wire is made and before the start. Audio takes it as a
    // number, anything else as text, so 4.0f arrives as "4".
    s->level = value;
    if (in->datatype == DT_FSAMPLE)
        s->plugs[0]->get_sample_block()->fill(value);
    else
        s->set_value_text(number_text(value));
    connect_plugs(s->plugs[0].get(), in);
    return s;
}

rig_midi_source* module_rig::midi_source(ug_base* module, const std::string& input) {
    UPlug* in = plug(module, input);
    if (!in) return nullptr;
    auto* s = add_own<rig_midi_source>();
    connect_plugs(s->plugs[0].get(), in);
    return s;
}

rig_capture* module_rig::capture(ug_base* module, const std::string& output) {
    return capture(plug(module, output));
}

rig_capture* module_rig::capture(UPlug* out) {
    if (!out) return nullptr;
    // Each record has its own allocation, so the reference held by the capture module stays valid
    // when the vector grows.
    captures_.push_back(std::make_unique<rig_capture>());
    auto* c = add_own<capture_module>(*captures_.back());
    connect_plugs(out, c->plugs[0].get());
    return captures_.back().get();
}

void module_rig::start() {
    if (run_.running()) return;
    // Every unwired input and parameter gets its stored value, as the graph build copies the
    // document's plug values; inputs the test set keep theirs.
    std::vector<ug_base*> modules;
    for (const auto& m : top_.voice_at(0).modules) modules.push_back(m.get());
    for (ug_base* m : modules) {
        // A fresh plug list supplies the default texts, matched to the live plugs by index; plugs
        // whose index falls outside it are left alone.
        InterfaceObjectArray descriptions;
        m->list_plugs(descriptions);
        for (auto& p : m->plugs) {
            if (p->direction != DR_IN && p->direction != DR_PARAMETER) continue;
            if (p->datatype == DT_MIDI || p->is_connected() || p->is_multi_input()) continue;
            const bool set = std::find(set_plugs_.begin(), set_plugs_.end(), std::make_pair(m, p->index)) !=
                             set_plugs_.end();
            if (set || p->index < 0 || p->index >= static_cast<int32_t>(descriptions.size())) continue;
            p->set_default_from_text(descriptions[static_cast<size_t>(p->index)].get_default());
        }
    }
    top_.bypass_io_plugs();
    top_.sort_modules();
    top_.create_voices();
    run_.start(master_, top_);
}

void module_rig::at(sample_time time, std::function<void()> action) {
    // A time already past becomes now. Actions with equal times run in the order they were queued.
    actions_.emplace(std::max(time, now_), std::move(action));
}

void module_rig::notify(ug_base* module, int32_t code, int32_t value) {
    // The scheduler hands a due event over with the module's clock inside the block being run; a
    // module asleep since long ago would otherwise read its inputs far outside that block.
    const sample_time at = module->clock - master_.block_start;
    // With a block of 96 starting at 960 and now_ at 1000, a module whose clock stopped at 480 is
    // at -480 and gets moved to 1000. At now_ = 1056 the offset 96 is clamped to 95, giving 1055.
    if (at < 0 || at > block_)
        module->clock =
            master_.block_start + std::clamp<sample_time>(now_ - master_.block_start, 0, block_ - 1);
    module->handle_internal_event(code, value);
}

// With an action at 480, run(4800) from 0 processes 480 samples, calls the action, then processes
// 4320. An action due exactly at the end waits for the next run().
void module_rig::run(int64_t samples) {
    start();
    const sample_time end = now_ + samples;
    while (now_ < end) {
        // Actions due now run first (they may queue more for now).
        while (!actions_.empty() && actions_.begin()->first <= now_) {
            auto action = std::move(actions_.begin()->second);
            // Removed before the call, so the queue no longer holds the running action when that
            // action adds to it.
            actions_.erase(actions_.begin());
            action();
        }
        sample_time stop = end;
        // Everything due has been taken out by now, so the next action lies after now_ and the
        // span is never empty.
        if (!actions_.empty()) stop = std::min(stop, actions_.begin()->first);
        master_.process_span(static_cast<int32_t>(stop - now_));
        now_ = stop;
    }
}

} // namespace kv::test
