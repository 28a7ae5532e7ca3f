/*
 * Runs two small patches through the engine and writes the results to a log in the temporary
 * folder. In each patch a source tester feeds a sink tester through a switch; both run the same
 * code, but only the sink judges and writes text. Test 0 compares the samples of a sine with the
 * sink's own, and test 1 checks state reports against the engine clock. The testers request a stop
 * after one second of engine time, and closing them settles the verdict, so it must be read after
 * the close and before the modules are destroyed.
 */
#include "modules/control/self_test.h"

#include "common/interface_object.h"
#include "engine/engine_interfaces.h"
#include "engine/scheduler.h"
#include "engine/ug_container.h"
#include "model/catalogue/module_factory.h"
#include "model/catalogue/module_info.h"
#include "platform/framework/user_services.h"
#include "protocol/lock_free_fifo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

namespace kv {

namespace {
// In samples. The sender steps by it and the receiver works out the expected state from it, so
// both sides must use the same constant.
constexpr int32_t state_period = 23;
constexpr const char* test_names[] = {"Signal pass though", "Status pass though"};
constexpr const char* unsupported = "ERROR : unsupported test number.";
} // namespace

ug_tester::ug_tester() {
    set_sub_process(&ug_base::sub_process_nothing);
}

void ug_tester::list_plugs(InterfaceObjectArray& plugs) {
    for (size_t i = 0; i < in_.size(); ++i)
        list_plug(plugs, plug_in1 + static_cast<int32_t>(i), nullptr, "in" + std::to_string(i + 1), DR_IN,
                  DT_FSAMPLE, "0", "", IO_AUDIO_INPUT, "Input signal", &in_[i]);
    list_plug(plugs, plug_choice, &choice_, "Choice", DR_OUT, DT_ENUM, "", "", 0, "", nullptr);
    list_plug(plugs, plug_text_out, &text_out_, "Text Out", DR_OUT, DT_TEXT, "0", "", 0, "", nullptr);
    for (size_t i = 0; i < out_.size(); ++i)
        list_plug(plugs, plug_out1 + static_cast<int32_t>(i), nullptr, "out" + std::to_string(i + 1), DR_OUT,
                  DT_FSAMPLE, "0", "", 0, "Output Signal", &out_[i]);
    list_plug(plugs, plug_is_source, &is_source_, "is_source", DR_PARAMETER, DT_BOOL, "0", "", 0, "",
              nullptr);
    list_plug(plugs, plug_test_id, &test_id_, "Test ID", DR_PARAMETER, DT_ENUM, "0", "range 1,200",
              IO_AUDIO_INPUT | IO_IGNORE_PATCH_CHANGE, "", nullptr);
}

// Text beyond the room left in the buffer is cut off. The source returns at once, so the log comes
// from the sink alone.
void ug_tester::append(std::string_view text) noexcept {
    if (is_source_) return;
    const size_t n = std::min(text.size(), text_.size() - text_length_);
    std::copy_n(text.data(), n, text_.data() + text_length_);
    text_length_ += n;
}

void ug_tester::open() {
    ug_base::open();
    error_ = false;
    state_seen_ = false;
    text_length_ = 0;
    set_up_id_ = test_id_;
    // Also guards the array index below; any other id takes the fallback name.
    const bool known = test_id_ == 0 || test_id_ == 1;
    append(known ? test_names[test_id_] : "Unsupported test");
    append(" : ");
    if (test_id_ == 0) {
        set_sub_process(&ug_tester::sub_process_sine);
        // The sine changes every sample: a module between the testers (the switch of the test
        // patch) passes it on only while it hears that out1 streams.
        plugs[plug_out1]->transmit_state(clock, ST_RUN);
    }
    // The first step comes one period after the open, because the receiver disregards reports at
    // clock 0.
    if (test_id_ == 1) post_callback_event(clock + state_period, &ug_tester::step_state);
    if (!known) append(unsupported);
    // At 44100 Hz the stop comes 44100 samples after the open, and it is posted for unknown ids as
    // well, so their runs end too.
    post_callback_event(clock + static_cast<int32_t>(sample_rate()), &ug_tester::stop_engine);
}

void ug_tester::close() {
    if (!is_source_) {
        bool ok = !error_;
        // Without this, a connection that passed no report at all would raise no error and the
        // test would succeed.
        if (test_id_ == 1) ok = ok && state_seen_;
        if (test_id_ != 0 && test_id_ != 1) {
            append(unsupported);
            ok = false;
        }
        error_ = !ok;
        append(ok ? "OK\n" : "ERROR\n");
    }
    ug_base::close();
}

void ug_tester::sub_process_sine(int32_t pos, int32_t count) noexcept {
    for (int32_t i = pos; i < pos + count; ++i) {
        phase_ += 0.1f;
        const float value = std::sin(phase_);
        if (out_[0]) out_[0][i] = value;
        // No tolerance is needed: both testers step their own phase_ through the same float
        // arithmetic, so even a delay of one sample is caught. A missing input buffer is an error
        // too.
        if (!is_source_ && (!in_[0] || !(in_[0][i] == value))) error_ = true;
    }
}

void ug_tester::step_state() noexcept {
    // The state runs through 0, 1, 2 and back to 0, and the routine posts itself again to keep the
    // steps coming.
    plugs[plug_out1]->transmit_state(clock, static_cast<state_type>(state_counter_));
    state_counter_ = (state_counter_ + 1) % 3;
    post_callback_event(clock + state_period, &ug_tester::step_state);
}

void ug_tester::on_plug_state_change(sample_time, connector* c, state_type state) noexcept {
    if (c->input == plugs[plug_test_id].get()) {
        // A change during the run is undone, since open has already chosen the routine and posted
        // the events for the old id.
        if (test_id_ != set_up_id_) {
            test_id_ = set_up_id_;
            message_box("The new Test ID takes effect when the engine restarts.",
                        static_cast<int32_t>(platform::mb_icon_information));
        }
        return;
    }
    if (test_id_ != 1 || clock <= 0) return;
    state_seen_ = true;
    // At clock 69 the expected state is 69 / 23 = 3, and 3 % 3 = 0. A report at clock 70 is an
    // error whatever its state, as 70 is no multiple of 23.
    if (clock % state_period != 0 || state != (clock / state_period) % 3) error_ = true;
}

void ug_tester::stop_engine() noexcept {
    if (master) master->request_stop();
}

// --- driver -----------------------------------------------------------------------------------------

namespace {

// Lets the engine run without an editor: messages meant for one go into this host's own queue, and
// the callback does nothing.
class self_test_host final : public engine_host {
  public:
    int32_t get_handle() const noexcept override { return 1; }
    dsp_to_ui_que& queue_to_editor() noexcept override { return queue_; }
    void on_engine_callback() noexcept override {}

  private:
    dsp_to_ui_que queue_;
};

// A catalogue module as the graph build makes it; `routed_inputs` wired spare inputs become
// real inputs behind its fixed plugs, as a document's wires make them.
ug_base* add_module(ug_container& top, KvAudioMaster& master, const std::string& id, int32_t handle,
                    int32_t routed_inputs = 0) {
    Module_Info* record = ModuleFactory::Instance().FindModule(id);
    std::unique_ptr<engine_module> made = record ? record->CreateDspObject() : nullptr;
    auto* module = dynamic_cast<ug_base*>(made.get());
    // If the object exists but is no ug_base, `made` still owns it and destroys it on return.
    if (!module) return nullptr;
    std::unique_ptr<ug_base> owned(module);
    (void)made.release(); // ownership moved to `owned`
    module->master = &master;
    module->create_plugs_from_descriptions();
    for (int32_t i = 0; i < routed_inputs; ++i)
        module->add_plug(std::make_unique<UPlug>(module, DR_IN, DT_FSAMPLE));
    // Comes after the routed inputs have been added, so that they are covered as well.
    module->create_plug_buffers();
    module->count_audio_plugs();
    master.register_target(module, handle);
    top.add_module(std::move(owned));
    return module;
}

// Every input and parameter takes its stored value, as the graph build copies a document's.
void apply_defaults(ug_base& m, int16_t test_id, bool source) {
    InterfaceObjectArray descriptions;
    m.list_plugs(descriptions);
    for (auto& p : m.plugs) {
        if (p->direction != DR_IN && p->direction != DR_PARAMETER) continue;
        if (p->is_connected() || p->index < 0 || p->index >= static_cast<int32_t>(descriptions.size()))
            continue;
        const std::string& name = descriptions[static_cast<size_t>(p->index)].get_name();
        if (name == "is_source")
            p->set_default_from_text(source ? "1" : "0");
        else if (name == "Test ID")
            p->set_default_from_text(std::to_string(test_id));
        else
            p->set_default_from_text(descriptions[static_cast<size_t>(p->index)].get_default());
    }
}

// One test patch: a source tester feeding a sink tester through the first input of a
// many-to-one switch, which the source's list output steers; run until the stop request (or ten
// seconds of audio, should the request never come). Returns the sink's log text and verdict.
bool run_patch(int16_t test_id, std::string& text) {
    constexpr float rate = 44100.0f;
    self_test_host host;
    KvAudioMaster master(&host);
    master.set_sample_rate(rate);
    master.choose_block_size(96);
    bool passed = false;
    {
        // The inner scope destroys the container and its modules while the master they point to
        // still exists.
        ug_container top;
        top.master = &master;
        master.register_target(&top, 1000);
        auto* source = dynamic_cast<ug_tester*>(add_module(top, master, "Tester", 1001));
        ug_base* route = add_module(top, master, "Switch (Many->1)", 1002, 1);
        auto* sink = dynamic_cast<ug_tester*>(add_module(top, master, "Tester", 1003));
        if (!source || !route || !sink) {
            text = "ERROR : a module of the test patch is missing from the catalogue.\n";
            return false;
        }
        connect_plugs(source->get_plug_by_name("Choice"), route->get_plug_by_name("Choice"));
        // The routed input is the last plug, because add_module appends it behind the fixed ones.
        connect_plugs(source->get_plug_by_name("out1"), route->plugs.back().get());
        connect_plugs(route->get_plug_by_name("Output"), sink->get_plug_by_name("in1"));
        apply_defaults(*source, test_id, true);
        apply_defaults(*route, test_id, false);
        apply_defaults(*sink, test_id, false);
        top.bypass_io_plugs();
        top.sort_modules();
        top.create_voices();
        master.mark_launched();
        master.running = true;
        master.started = true;
        master.attach_container(&top);
        const auto limit = static_cast<int64_t>(rate) * 10;
        // The request is looked at between blocks only, so the run ends on a block boundary.
        // Without a request it ends at the first boundary at or past 441000 samples.
        for (int64_t done = 0; done < limit && !master.stop_requested.load(); done += master.block_size())
            master.process_span(master.block_size());
        const bool stopped = master.stop_requested.load();
        // The sink adds its verdict to the text in close, so text and result are read afterwards.
        top.close();
        master.running = false;
        text = std::string(sink->log_text());
        passed = stopped && !sink->failed();
        if (!stopped) text += "ERROR : the engine did not stop.\n";
    }
    return passed;
}

} // namespace

std::string self_test_log_path() {
    std::error_code error;
    // This overload reports a failure through the error code instead of throwing.
    std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (error) folder = "/tmp";
    return (folder / "korvantis_self_test.txt").string();
}

bool run_self_test(std::string& log_path) {
    log_path = self_test_log_path();
    std::ofstream log(log_path, std::ios::trunc);
    if (!log) {
        // An empty path keeps the caller from pointing to a log that could not be opened.
        log_path.clear();
        return false;
    }
    log << "Log file opened.\n";
    bool passed = true;
    for (const int16_t test_id : {int16_t{0}, int16_t{1}}) {
        std::string text;
        // run_patch stands first in the &&, so test 1 runs and is logged even when test 0 has
        // failed.
        passed = run_patch(test_id, text) && passed;
        log << text;
    }
    log << "Log file closed.\n";
    // Closing flushes what is still buffered, so a failed write shows in the check below and fails
    // the run even if both tests passed.
    log.close();
    return passed && !log.fail();
}

} // namespace kv
