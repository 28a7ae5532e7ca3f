// The module rig itself: what a test feeds in reaches the module at the sample it names, and what
// the module sends out is captured sample for sample with its stream states.

#include "tools/module_rig.h"

#include "model/catalogue/module_factory.h"
#include "model/catalogue/module_info.h"
#include "tools/engine_harness.h"

#include <gtest/gtest.h>

#include <memory>

namespace kv {
namespace {

std::unique_ptr<engine_module> make_recorder() {
    return std::make_unique<test::ug_test_recorder>(1, true);
}

void register_recorder() {
    test::register_catalogue();
    if (ModuleFactory::Instance().FindModule("Rig Recorder")) return;
    ModuleFactory::Instance().RegisterModule(std::make_unique<Module_Info>(
        "Rig Recorder", "", -1, -1, nullptr, &make_recorder, MI_STRUCTURE_VIEW, "", -1));
}

// Steps that fall inside an engine block, a stream and a settle all arrive on their own sample.
TEST(ModuleRig, SourcesReachTheModuleOnTheirSampleAndCapturesKeepEveryState) {
    test::module_rig rig(48000.0f, 64);
    EXPECT_EQ(rig.block_size(), 64);
    EXPECT_EQ(rig.sample_rate(), 48000.0f);
    ug_base* combiner = rig.add("Voice Combiner");
    ASSERT_NE(combiner, nullptr);
    test::rig_source* in = rig.source(combiner, "In", 0.25f);
    test::rig_capture* out = rig.capture(combiner, "Out");
    rig.at(100, [&] { in->hold(0.5f); });
    rig.at(200, [&] { in->stream([](sample_time t) { return static_cast<float>(t) * 1e-3f; }); });
    rig.at(300, [&] { in->hold(-0.125f); });
    rig.run(250);
    rig.run(150); // a run picks up where the last one ended
    EXPECT_EQ(rig.now(), 400);

    ASSERT_EQ(out->samples.size(), 400u);
    for (size_t i = 0; i < 400; ++i) {
        const float want = i < 100   ? 0.25f
                           : i < 200 ? 0.5f
                           : i < 300 ? static_cast<float>(i) * 1e-3f
                                     : -0.125f;
        ASSERT_EQ(out->samples[i], want) << i;
    }
    ASSERT_FALSE(out->states.empty());
    EXPECT_EQ(out->states.front(), (test::rig_capture::state_change{0, ST_STATIC}));
    EXPECT_EQ(out->states.back(), (test::rig_capture::state_change{300, ST_STATIC}));
    bool ran_at_200 = false;
    for (const auto& s : out->states) ran_at_200 |= s == test::rig_capture::state_change{200, ST_RUN};
    EXPECT_TRUE(ran_at_200);
}

// Texts set before the start replace the stored defaults; MIDI and notifications arrive when due.
TEST(ModuleRig, TextValuesMidiAndNotificationsReachTheModule) {
    register_recorder();
    test::module_rig rig(44100.0f, 96);
    auto* recorder = dynamic_cast<test::ug_test_recorder*>(rig.add("Rig Recorder"));
    ASSERT_NE(recorder, nullptr);
    rig.set(recorder, "Value", "0.75");
    rig.set(recorder, "In0", "2.5"); // volts
    test::rig_midi_source* midi = rig.midi_source(recorder, "MIDI In");
    rig.at(150, [&] { midi->send(0x403C90); });
    rig.at(151, [&] { rig.notify(recorder, 7, 3); });
    rig.run(300);

    EXPECT_EQ(recorder->value, 0.75f);
    ASSERT_EQ(recorder->heard.size(), 300u);
    EXPECT_EQ(recorder->heard[299], 0.25f);
    bool midi_seen = false;
    for (const auto& e : recorder->trace.events)
        if (e.kind == UET_MIDI) {
            EXPECT_EQ(e.time, 150);
            midi_seen = true;
        }
    EXPECT_TRUE(midi_seen);
    EXPECT_EQ(recorder->trace.notifications, (std::vector<std::pair<int32_t, int32_t>>{{7, 3}}));
}

} // namespace
} // namespace kv
