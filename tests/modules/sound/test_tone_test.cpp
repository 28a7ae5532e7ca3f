// The test tone against a port in Python, and the random voltage drawing from the program-wide
// generator seeded by an installed clock.

#include "modules/sound/test_tone.h"

#include "model/catalogue/module_factory.h"
#include "model/catalogue/module_info.h"
#include "platform/framework/clock.h"
#include "support/temp_dir.h"
#include "tools/module_rig.h"
#include "tools/reference_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv {
namespace {

TEST(TestTone, RecordsOfBothGenerators) {
    test::register_catalogue();
    struct row {
        const char* id;
        int32_t legacy;
        size_t plugs;
        const char* description;
    };
    for (const row r : {row{"1 KHz Tone", 80, 1, "Produces a pure 1 KHz tone"},
                        row{"random", -1, 2, "Generates a random voltage when triggered"}}) {
        SCOPED_TRACE(r.id);
        const Module_Info* record = ModuleFactory::Instance().FindModule(r.id);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->GetFlags(), MI_STRUCTURE_VIEW | MI_ENGINE_PLUG_LIST);
        EXPECT_EQ(record->GetLegacyNumber(), r.legacy);
        EXPECT_EQ(record->GetDescription(), r.description);
        EXPECT_EQ(record->GetPlugs().size(), r.plugs);
    }
    const InterfaceObjectArray& random = ModuleFactory::Instance().FindModule("random")->GetPlugs();
    EXPECT_EQ(random[0].get_name(), "Trigger in");
    EXPECT_EQ(random[0].get_datatype(), DT_BOOL);
    EXPECT_EQ(random[0].get_default(), "1");
    EXPECT_EQ(random[1].get_name(), "Output");
}

TEST(TestTone, OneKilohertzAtFiveVoltsPeak) {
    for (const float rate : {44100.0f, 48000.0f}) {
        SCOPED_TRACE(rate);
        test::module_rig rig(rate, 64);
        ug_base* tone = rig.add("1 KHz Tone");
        test::rig_capture* out = rig.capture(tone, "Signal Out");
        rig.run(static_cast<int64_t>(rate));
        ASSERT_FALSE(out->states.empty());
        EXPECT_EQ(out->states.front().state, ST_RUN);
        EXPECT_TRUE(rig.master().is_in_run_list(tone));
        test::TempDir dir;
        test::write_floats(dir / "tone.raw", out->samples);
        const test::judge_result r = test::run_python("osc_reference.py", "tone " + (dir / "tone.raw") + " " +
                                                                              std::to_string(int(rate)));
        EXPECT_EQ(r.exit_code, 0) << r.output;
    }
}

// The generator's documented sequence: state * 214013 + 2531011, the 15 bits above bit 16.
std::vector<float> levels_from(uint32_t seed, int n) {
    std::vector<float> levels;
    uint32_t state = seed;
    for (int i = 0; i < n; ++i) {
        state = state * 214013u + 2531011u;
        levels.push_back(static_cast<float>((state >> 16) & 0x7FFF) * 3.0518509e-05f);
    }
    return levels;
}

// Triggers inside one block take effect at their own samples; a trigger reported again draws
// again; a false report changes nothing; the module sleeps once the level holds.
TEST(RandomVoltage, EachTrueTriggerDrawsTheNextLevelAtItsSample) {
    platform::FakeClock clock(0, 1234'000'000'000);
    platform::ScopedClock installed(clock);
    test::module_rig rig(44100.0f, 64);
    ug_base* random = rig.add("random");
    test::rig_source* trigger = rig.source(random, "Trigger in", 0.0f);
    test::rig_capture* out = rig.capture(random, "Output");
    rig.at(100, [&] { trigger->set_value_text("1"); });
    rig.at(150, [&] { trigger->set_value_text("1"); });
    rig.at(160, [&] { trigger->set_value_text("0"); });
    rig.at(170, [&] { trigger->set_value_text("1"); });
    rig.at(180, [&] { trigger->set_value_text("1"); });
    rig.run(600);

    const std::vector<float> v = levels_from(1234, 4);
    ASSERT_EQ(out->samples.size(), 600u);
    for (size_t i = 0; i < 600; ++i) {
        const float want = i < 100 ? 0.0f : i < 150 ? v[0] : i < 170 ? v[1] : i < 180 ? v[2] : v[3];
        ASSERT_EQ(out->samples[i], want) << i;
    }
    // The first report is the one every input hears when it opens; the first level comes next.
    ASSERT_GE(out->states.size(), 2u);
    EXPECT_EQ(out->states[0], (test::rig_capture::state_change{0, ST_STATIC}));
    EXPECT_EQ(out->states[1], (test::rig_capture::state_change{100, ST_STATIC}));
    EXPECT_EQ(out->states.back(), (test::rig_capture::state_change{180, ST_STATIC}));
    EXPECT_FALSE(rig.master().is_in_run_list(random));
}

// An unwired trigger defaults to true: one level at the start, and the same seed gives it again.
TEST(RandomVoltage, AnUnwiredTriggerDrawsOnceAtTheStart) {
    platform::FakeClock clock(0, 77'000'000'000);
    platform::ScopedClock installed(clock);
    for (int run = 0; run < 2; ++run) {
        test::module_rig rig(48000.0f, 96);
        ug_base* random = rig.add("random");
        test::rig_capture* out = rig.capture(random, "Output");
        rig.run(300);
        EXPECT_EQ(out->samples.front(), levels_from(77, 1)[0]);
        EXPECT_EQ(out->samples.back(), levels_from(77, 1)[0]);
    }
}

} // namespace
} // namespace kv
