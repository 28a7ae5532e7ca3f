#include "modules/control/value_conversions.h"

#include "tests/modules/control/control_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace kv::control_test {
namespace {

using ValueConversionTest = ControlModuleTest;

// --- float to volts ---

TEST_F(ValueConversionTest, FloatToVoltsPutsOutTheStartValueAtOnceAndRampsLaterOnes) {
    auto* none = add<ug_float_to_volts>("FloatToVolts");
    auto* fast = add<ug_float_to_volts>("FloatToVolts");
    rig.set(none, "Smoothing", "0");
    rig.set(fast, "Smoothing", "1");
    rig_source* a = value_source(none, 1, "5");
    rig_source* b = value_source(fast, 1, "5");
    ug_probe* out_none = watch(none, 2);
    ug_probe* out_fast = watch(fast, 2);
    const sample_time at = 2 * block + 7;
    rig.at(at, [a, b] {
        a->set_value_text("9");
        b->set_value_text("9");
    });
    run(8 * block);

    EXPECT_EQ(out_none->samples[0], 0.5f);
    EXPECT_EQ(out_fast->samples[0], 0.5f);
    EXPECT_FLOAT_EQ(out_none->samples[at], 0.9f);
    // Four samples from the old value to the new one.
    const std::vector<float> ramp(out_fast->samples.begin() + at, out_fast->samples.begin() + at + 5);
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(ramp[static_cast<size_t>(k)], 0.5f + 0.1f * static_cast<float>(k + 1), 1e-6);
    EXPECT_FLOAT_EQ(out_fast->samples.back(), 0.9f);
    EXPECT_FALSE(awake(fast));
}

TEST_F(ValueConversionTest, FloatToVoltsRampLengths) {
    auto* m = add<ug_float_to_volts>("FloatToVolts");
    const struct {
        int smoothing;
        int32_t length;
    } cases[] = {{0, 0}, {1, 4}, {2, 1378}, {-3, 0}, {7, 1378}};
    for (const auto& c : cases) EXPECT_EQ(m->ramp_length(c.smoothing), c.length) << c.smoothing;
}

// --- volts to float ---

struct reading_case {
    int response;
    float input; // a constant, or the amplitude of a 1 kHz sine when sine is set
    bool sine;
    float output;
    float tolerance;
};

void expect_readings(int32_t buffer, const std::vector<reading_case>& cases) {
    test::module_rig rig(44100.0f, buffer);
    std::vector<ug_volts_to_float*> meters;
    for (const reading_case& c : cases) {
        auto* m = dynamic_cast<ug_volts_to_float*>(rig.add("VoltsToFloat"));
        ASSERT_NE(m, nullptr);
        rig.set(m, "Response", std::to_string(c.response));
        rig_source* s = rig.source(m, "Volts In", c.sine ? 0.0f : c.input);
        if (c.sine) {
            const float a = c.input;
            rig.at(0, [s, a] {
                s->stream([a](sample_time t) {
                    return a * static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 * t / 44100.0));
                });
            });
        }
        meters.push_back(m);
    }
    // Two seconds: the slowest release (0.65 s) has settled.
    rig.run(2 * 44100);
    for (size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(testing::Message() << "buffer " << buffer << " case " << k);
        EXPECT_NEAR(meters[k]->output(), cases[k].output, cases[k].tolerance);
    }
}

TEST(VoltsToFloat, ReadingsFollowTheResponseFormulasForAnyBlockLength) {
    const std::vector<reading_case> cases = {
        {6, 1.0f, true, 7.071f, 0.03f},                            // RMS of a full-scale sine: 10 V / sqrt 2
        {4, 0.2f, false, 2.0f, 1e-5f},                             // DC (fast) of 2 V
        {5, 0.2f, false, 2.0f, 1e-3f},                             // DC average
        {2, 0.5f, false, 20.0f * std::log10(0.5f) + 10.0f, 1e-3f}, // peak, in dB
        {0, 0.0f, false, -150.0f, 0.0f},                           // VU of silence
        {3, 0.0f, false, 150.0f, 0.0f},                            // headroom of silence
    };
    expect_readings(96, cases);
    expect_readings(1021, cases);
}

TEST_F(ValueConversionTest, VoltsToFloatDcStopsItsTimerOneCheckAfterTheInputSettles) {
    auto* m = add<ug_volts_to_float>("VoltsToFloat");
    rig.set(m, "Response", "4");
    constant(0.2f, 0, m);
    ug_value_probe* out = watch_value(m, 3);
    const int32_t period = static_cast<int32_t>(44100 / 10.03);
    rig.run(3 * period + 1);
    EXPECT_EQ(m->check_period(), period);
    EXPECT_FLOAT_EQ(m->output(), 2.0f);
    EXPECT_FALSE(m->timer_running());
    // One report of the reading, at the first check.
    ASSERT_FALSE(out->reports.empty());
    for (const auto& r : out->reports) EXPECT_EQ(r.time, 0);
    EXPECT_FLOAT_EQ(out->reports.back().value, 2.0f);
}

// --- voltage to list ---

TEST_F(ValueConversionTest, VoltageToListPicksTheNearestItemWithHysteresis) {
    const struct {
        const char* list;
        std::vector<float> inputs; // volts, one after another
        std::vector<int> outputs;
    } cases[] = {
        {"a,b,c", {0, 5, 10}, {0, 1, 2}},
        // From item 0 the input must rise above 4.44 V; from item 1 fall below 2.22 V.
        {"a,b,c", {0, 4.4f, 4.5f, 2.3f, 2.2f}, {0, 0, 1, 1, 0}},
        // A jump past the window lands on the nearest item (a at 0 V, b at 5 V, c at 10 V), not
        // on the one below it: 2.7 V is b from c, and 7.7 V is c from a.
        {"a,b,c", {10, 2.7f, 0, 7.7f}, {2, 1, 0, 2}},
        {"ten=10,twenty=20,thirty=30", {0, 5, 10}, {10, 20, 30}},
        {"", {0, 5, 10, -3}, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        test::module_rig r;
        auto* m = dynamic_cast<ug_voltage_to_enum*>(r.add("Voltage To List"));
        ASSERT_NE(m, nullptr);
        m->set_list(c.list);
        rig_source* s = r.source(m, "Signal in", 0.0f);
        std::vector<float> played;
        for (float v : c.inputs) played.insert(played.end(), 200, volts(v));
        r.at(0, [s, played] { s->play(played); });
        std::vector<int> seen;
        for (size_t i = 0; i < c.inputs.size(); ++i) {
            r.run(200);
            seen.push_back(m->output());
        }
        EXPECT_EQ(seen, c.outputs);
    }
}

// --- control plugs ---

TEST(ControlPlugs, AveragesSettleForAnyBlockLengthAndTextsAreReported) {
    for (int32_t buffer : {96, 1021}) {
        SCOPED_TRACE(buffer);
        test::module_rig r(44100.0f, buffer);
        auto* m = dynamic_cast<ug_control_plugs*>(r.add("Control Plugs"));
        ASSERT_NE(m, nullptr);
        // The spare output, then an audio input and a text input the user added.
        m->add_plug(std::make_unique<UPlug>(m, DR_OUT, DT_FSAMPLE));
        m->add_plug(std::make_unique<UPlug>(m, DR_IN, DT_FSAMPLE));
        m->add_plug(std::make_unique<UPlug>(m, DR_IN, DT_TEXT));
        m->count_audio_plugs();
        auto audio = std::make_unique<rig_source>();
        rig_source* level = audio.get();
        level->level = 0.3f;
        test::make_plugs(*level, r.master());
        r.container().add_module(std::move(audio));
        connect_plugs(level->plugs[0].get(), m->plugs[1].get());
        r.at(0, [level] { level->stream([](sample_time) { return 0.3f; }); });
        auto text = std::make_unique<rig_source>(DT_TEXT);
        rig_source* words = text.get();
        test::make_plugs(*words, r.master());
        r.container().add_module(std::move(text));
        words->set_value_text("one");
        connect_plugs(words->plugs[0].get(), m->plugs[2].get());
        r.at(5000, [words] { words->set_value_text("two"); });
        r.at(9000, [words] { words->set_value_text("three"); });

        r.run(44100);
        ASSERT_EQ(m->probes().size(), 1u);
        EXPECT_NEAR(m->probes()[0]->average.load(), 0.3f, 1e-4);
        EXPECT_TRUE(m->probes()[0]->changed.load());
        const auto updates = frames_with_id(take_frames(r.host().queue), msg_updt);
        ASSERT_EQ(updates.size(), 3u); // the text at the start, and two changes
        const char* const texts[] = {"one", "two", "three"};
        for (size_t k = 0; k < updates.size(); ++k) {
            payload_reader in(updates[k]);
            int32_t plug = -1;
            std::string text;
            ASSERT_TRUE(read_plug_text(in, plug, text)) << k;
            EXPECT_EQ(plug, 2) << k;
            EXPECT_EQ(text, texts[k]) << k;
        }
    }
}

} // namespace
} // namespace kv::control_test

namespace kv::control_test {
namespace {

// The checks go on while an audio input streams and stop at the second check after the last one
// went static.
TEST(ControlPlugs, TimerStopsTwoChecksAfterTheInputsSettle) {
    test::module_rig r;
    auto* m = dynamic_cast<ug_control_plugs*>(r.add("Control Plugs"));
    ASSERT_NE(m, nullptr);
    m->add_plug(std::make_unique<UPlug>(m, DR_OUT, DT_FSAMPLE));
    m->add_plug(std::make_unique<UPlug>(m, DR_IN, DT_FSAMPLE));
    m->count_audio_plugs();
    auto audio = std::make_unique<rig_source>();
    rig_source* s = audio.get();
    test::make_plugs(*s, r.master());
    r.container().add_module(std::move(audio));
    connect_plugs(s->plugs[0].get(), m->plugs[1].get());
    const sample_time period = 4410;
    r.at(0, [s] { s->stream([](sample_time t) { return 0.001f * static_cast<float>(t % 7); }); });
    const sample_time settled = 3 * period + 100;
    r.at(settled, [s] { s->hold(0.2f); });
    r.run(5 * period);
    EXPECT_TRUE(m->timer_running());
    r.run(period);
    EXPECT_FALSE(m->timer_running());
    EXPECT_FALSE(r.master().is_in_run_list(m));
}

} // namespace
} // namespace kv::control_test
