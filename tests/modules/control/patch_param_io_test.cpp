#include "modules/control/patch_param_io.h"

#include "engine/dsp_patch_manager.h"
#include "engine/dsp_patch_parameter.h"
#include "modules/control/patch_param_modules.h"
#include "tests/modules/control/control_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace kv::control_test {
namespace {

using PatchParamIoTest = ControlModuleTest;

// The container's setters and watchers, found by their flags.
std::vector<ug_base*> modules_flagged(ug_container& container, uint32_t flag) {
    std::vector<ug_base*> found;
    for (const auto& m : container.voice_at(0).modules)
        if (m->flags & flag) found.push_back(m.get());
    return found;
}

float ppc_value(const editor_frame& f) {
    float v = 0.0f;
    EXPECT_EQ(f.payload.size(), 5u);
    if (f.payload.size() == 5) std::memcpy(&v, f.payload.data() + 1, 4);
    return v;
}

TEST_F(PatchParamIoTest, ParameterInputsShareOneSetterWithAHiddenOutputEach) {
    std::vector<ug_base*> inputs = {add("PatchMemFloatIn"), add("PatchMemListIn2"),
                                    add("Patch Mem - Text in")};
    start();
    const std::vector<ug_base*> setters = modules_flagged(rig.container(), UGF_AUTOMATION_IN);
    ASSERT_EQ(setters.size(), 1u);
    EXPECT_EQ(setters[0]->plugs.size(), 2u + 3u);
    for (ug_base* m : inputs) {
        ASSERT_TRUE(m->plugs[0]->is_connected());
        EXPECT_EQ(m->plugs[0]->connectors.front()->output->owner, setters[0]);
    }
}

// A new value of the parameter reaches the input's output as one static report at the value
// event's time, carrying the value.
TEST_F(PatchParamIoTest, EachParameterValueReachesTheOutputOnce) {
    auto* in = add<ug_param_float_in2>("PatchMemFloatIn");
    auto* to_volts = add("FloatToVolts");
    rig.set(to_volts, "Smoothing", "0");
    rig.connect(in, "Value Out", to_volts, "Float In");
    ug_probe* out = watch(to_volts, 2);
    start();
    std::unique_ptr<dsp_patch_parameter_base> p = create_dsp_patch_parameter(dsp_param_float);
    auto* typed = static_cast<dsp_patch_parameter<float, MetaData_float>*>(p.get());
    p->plug = in->plugs[0].get();
    const sample_time first = 2 * block + 3;
    const sample_time second = 5 * block;
    rig.at(first, [&] {
        typed->value = 4.0f;
        p->queue_plug_event(first);
    });
    rig.at(second, [&] {
        typed->value = 6.0f;
        p->queue_plug_event(second);
    });
    run(8 * block);
    EXPECT_EQ(in->value(), 6.0f);
    EXPECT_EQ(out->samples[first - 1], 0.0f);
    EXPECT_EQ(out->samples[first], 0.4f);
    EXPECT_EQ(out->samples[second], 0.6f);
    std::vector<sample_time> static_times;
    for (const auto& r : out->reports_after(0))
        if (r.state == ST_STATIC) static_times.push_back(r.time);
    EXPECT_EQ(static_times, (std::vector<sample_time>{first, second}));
}

// Every report of "Value In" is sent to the editor as one "ppc"; when the queue is full, whole
// frames are dropped and counted, and the engine goes on.
TEST_F(PatchParamIoTest, WatchedOutputSendsOnePpcPerReportAndNeverFloodsTheQueue) {
    auto* out2 = add("PatchMemFloatOut");
    rig_source* value = value_source(out2, 1, "1");
    dsp_patch_manager manager(rig.master(), 7000, &rig.container());
    std::unique_ptr<dsp_patch_parameter_base> p = create_dsp_patch_parameter(dsp_param_float);
    p->manager = &manager;
    p->handle = 7001;
    p->plug = out2->plugs[0].get();
    auto* watcher = dynamic_cast<patch_param_watcher*>(rig.container().get_patch_param_watcher());
    ASSERT_NE(watcher, nullptr);
    watcher->add_parameter_plug(*p);
    rig.at(block, [value] { value->set_value_text("2"); });
    rig.at(2 * block, [value] { value->set_value_text("3"); });
    run(3 * block);
    std::vector<float> sent;
    for (const editor_frame& f : frames_with_id(editor_frames(), msg_ppc)) {
        EXPECT_EQ(f.handle, 7001);
        sent.push_back(ppc_value(f));
    }
    EXPECT_EQ(sent, (std::vector<float>{1.0f, 2.0f, 3.0f}));

    // Many changes within one span, with nobody draining the queue.
    const uint32_t dropped_before = rig.host().queue.dropped_frames();
    const sample_time from = rig.now();
    for (int i = 0; i < 2000; ++i) rig.at(from + i, [value, i] { value->set_value_text(std::to_string(i)); });
    run(2000 + block);
    EXPECT_GT(rig.host().queue.dropped_frames(), dropped_before);
    const std::vector<editor_frame> kept = frames_with_id(editor_frames(), msg_ppc);
    ASSERT_FALSE(kept.empty());
    // What did fit arrived whole and in order.
    for (size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(ppc_value(kept[i]), static_cast<float>(i));
}

struct readout_case {
    const char* response;
    float input;
    float level;
};

TEST_F(PatchParamIoTest, LevelReadoutHandsOnItsResponsesLevel) {
    const readout_case cases[] = {
        {"4", 0.5f, 0.5f},  // DC (fast): the input itself
        {"3", 0.0f, 1.0f},  // headroom of silence
        {"2", -0.4f, 0.4f}, // peak of the magnitude
    };
    std::vector<ug_param_float_out*> readouts;
    for (const readout_case& c : cases) {
        auto* m = add<ug_param_float_out>("Patch Parameter - Level Out");
        rig.set(m, "Response", c.response);
        constant(c.input, 0, m);
        readouts.push_back(m);
    }
    auto* slow = add<ug_param_float_out>("Patch Parameter - Level Out");
    rig.set(slow, "Update Rate", "1");
    run(3 * 44100);
    for (size_t k = 0; k < readouts.size(); ++k) {
        SCOPED_TRACE(cases[k].response);
        EXPECT_NEAR(readouts[k]->level(), cases[k].level, 1e-4);
        EXPECT_FALSE(readouts[k]->timer_running());
    }
    EXPECT_EQ(slow->check_period(), static_cast<int32_t>(44100 / 1.03));
}

// Meter ballistics: a 5 V step read as VU rises with a 0.1 s time constant; as PPM it rises with
// 17 ms and, once the signal is gone, falls with 650 ms. (The mean square settles within a few
// milliseconds, so the envelope's own time constants dominate.)
TEST_F(PatchParamIoTest, VuAndPpmRiseAndFallWithTheirTimeConstants) {
    auto* vu = add<ug_param_float_out>("Patch Parameter - Level Out");
    auto* ppm = add<ug_param_float_out>("Patch Parameter - Level Out");
    rig.set(vu, "Response", "0");
    rig.set(ppm, "Response", "1");
    constant(0.5f, 0, vu);
    const sample_time off = 44100;
    step(0.5f, 0.0f, off, 0, ppm);
    const auto expected_rise = [](double t, double tau) { return 0.5 * (1.0 - std::exp(-t / tau)); };

    rig.run(750); // 17 ms
    EXPECT_NEAR(ppm->envelope(), expected_rise(750 / 44100.0, 0.017), 0.02);
    rig.run(4410 - 750); // 0.1 s
    EXPECT_NEAR(vu->envelope(), expected_rise(0.1, 0.1), 0.01);
    EXPECT_GT(ppm->envelope(), 0.49f);
    rig.run(off - 4410 + 28665); // 0.65 s after the signal went
    EXPECT_NEAR(ppm->envelope(), 0.5 * std::exp(-1.0), 0.01);
    EXPECT_NEAR(vu->envelope(), 0.5f, 1e-3);
}

// The older inputs have three plugs; a report on their "MIDI In" is harmless.
TEST_F(PatchParamIoTest, OlderInputsTakeReportsOnEveryPlug) {
    for (const char* id : {"Patch Parameter - List", "Patch Parameter - Voltage"}) {
        SCOPED_TRACE(id);
        ug_base* m = add(id);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(m->plugs.size(), 3u);
        rig.midi_source(m, "MIDI In");
    }
    run(4 * block);
}

} // namespace
} // namespace kv::control_test
