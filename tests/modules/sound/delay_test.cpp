#include "modules/sound/delay.h"

#include "engine/scheduler.h"
#include "model/catalogue/module_factory.h"
#include "modules/sound/sound_fixture.h"
#include "modules/sound/sound_registration.h"
#include "tools/alloc_counter.h"
#include "tools/module_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

// A namespace of its own: the folder's tests compile several to a unit.
namespace kv::delay_test {
namespace {

constexpr float rate = 44100.0f;

// A delay with every input wired to a source the test controls.
struct delay_rig {
    test::engine_harness h{96, rate};
    test::ug_signal* in = nullptr;
    test::ug_signal* modulation = nullptr;
    test::ug_signal* feedback = nullptr;
    test::ug_value* time = nullptr;
    test::ug_value* interpolate = nullptr;
    ug_delay* delay = nullptr;
    test::ug_test_recorder* listener = nullptr;

    template <class D>
    void build(float seconds, float modulation_volts, float feedback_gain = 0.0f, bool interp = false,
               state_type modulation_state = ST_STATIC, state_type feedback_state = ST_STATIC) {
        in = h.add<test::ug_signal>();
        in->signal = {1.0f};
        modulation = h.add<test::ug_signal>();
        modulation->rest = modulation_volts / 10.0f;
        modulation->initial = modulation_state;
        feedback = h.add<test::ug_signal>();
        feedback->rest = feedback_gain;
        feedback->initial = feedback_state;
        time = h.add<test::ug_value>(DT_FLOAT);
        time->set(seconds);
        interpolate = h.add<test::ug_value>(DT_BOOL);
        interpolate->set(interp ? 1.0f : 0.0f);
        delay = h.add<D>();
        listener = h.add<test::ug_test_recorder>(1);
        h.connect(in->plugs[0].get(), delay->get_plug(0));
        h.connect(modulation->plugs[0].get(), delay->get_plug(1));
        h.connect(time->plugs[0].get(), delay->get_plug(3));
        h.connect(interpolate->plugs[0].get(), delay->get_plug(4));
        h.connect(feedback->plugs[0].get(), delay->get_plug(5));
        h.connect(delay->get_plug(2), listener->get_plug(0));
        h.start();
    }
    std::vector<float> run(int32_t samples) {
        return test::run_blocks(h, delay->get_plug(2),
                                (samples + h.master.block_size() - 1) / h.master.block_size());
    }
};

// Indices and values of the samples that are not exactly zero.
std::vector<std::pair<int32_t, float>> nonzero(const std::vector<float>& s) {
    std::vector<std::pair<int32_t, float>> found;
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i] != 0.0f) found.emplace_back(static_cast<int32_t>(i), s[i]);
    return found;
}

struct echo_case {
    const char* what;
    bool delay2;
    float seconds;
    float modulation_volts;
    int32_t echo_at; // N - d
};

TEST(DelayTest, AnImpulseEchoesAtTheSampleTheModulationChooses) {
    const echo_case cases[] = {
        {"Delay +5 V: the whole buffer (N 11025, d 1)", false, 0.25f, 5.0f, 11024},
        {"Delay 0 V: t 5512.5, d 5512", false, 0.25f, 0.0f, 5513},
        {"Delay -5 V: d = N, no delay", false, 0.25f, -5.0f, 0},
        {"Delay2 10 V: N 4410, d 1", true, 0.1f, 10.0f, 4409},
        {"Delay2 5 V: d 2205", true, 0.1f, 5.0f, 2205},
        {"Delay2 0 V: no delay", true, 0.1f, 0.0f, 0},
        {"Delay2 above 10 V: d stays 1", true, 0.1f, 12.0f, 4409},
        {"Delay2 below 0 V: d stays N", true, 0.1f, -3.0f, 0},
        {"a time of 0 gives a one-sample buffer", true, 0.0f, 10.0f, 0},
        {"a negative time gives a one-sample buffer", true, -2.0f, 10.0f, 0},
        {"more than 10 s is cut to 10 s", true, 12.0f, 10.0f, 440999},
    };
    for (const echo_case& c : cases) {
        delay_rig rig;
        if (c.delay2)
            rig.build<ug_delay2>(c.seconds, c.modulation_volts);
        else
            rig.build<ug_delay>(c.seconds, c.modulation_volts);
        const std::vector<float> out = rig.run(c.echo_at + 200);
        const auto found = nonzero(out);
        ASSERT_EQ(found.size(), 1u) << c.what;
        EXPECT_EQ(found[0].first, c.echo_at) << c.what;
        EXPECT_EQ(found[0].second, 1.0f) << c.what;
    }
}

TEST(DelayTest, FeedbackRecirculatesOneSampleLaterPerPassInEveryRoutine) {
    // Delay2 with 441 samples, read one slot ahead of the write: the echo comes 440 samples later
    // and every pass through the feedback adds 441 (the fed-back value is the previous output).
    for (const float gain : {1.0f, 0.5f}) {
        for (const bool interp : {false, true}) {
            for (const state_type mod_state : {ST_STATIC, ST_RUN}) {
                for (const state_type fb_state : {ST_STATIC, ST_RUN}) {
                    delay_rig rig;
                    rig.build<ug_delay2>(0.01f, 10.0f, gain, interp, mod_state, fb_state);
                    const auto found = nonzero(rig.run(440 + 441 * 6));
                    ASSERT_GE(found.size(), 6u);
                    for (int32_t k = 0; k < 6; ++k) {
                        EXPECT_EQ(found[k].first, 440 + 441 * k)
                            << "gain " << gain << " interp " << interp << " mod " << mod_state << " fb "
                            << fb_state;
                        EXPECT_EQ(found[k].second, std::pow(gain, static_cast<float>(k)))
                            << "gain " << gain << " pass " << k;
                    }
                }
            }
        }
    }
}

// A NaN or an infinity into a delay with full feedback comes out once, 440 samples later, and is
// gone from the line by the next block instead of coming round for ever; a feedback far beyond
// its range is held, so a finite input never grows to infinity.
TEST(DelayTest, BadSamplesLeaveTheLineWithinABlockAndTheFeedbackIsHeld) {
    const struct {
        const char* what;
        float first; // the input's first sample
        float feedback;
        state_type feedback_state;
    } cases[] = {
        {"NaN, full feedback", std::numeric_limits<float>::quiet_NaN(), 1.0f, ST_STATIC},
        {"infinity, streaming feedback", std::numeric_limits<float>::infinity(), 1.0f, ST_RUN},
        {"1.0, feedback 1e9", 1.0f, 1e9f, ST_STATIC},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        delay_rig rig;
        rig.build<ug_delay2>(0.01f, 10.0f, c.feedback, false, ST_STATIC, c.feedback_state);
        rig.in->signal = {c.first};
        const std::vector<float> out = rig.run(441 * 20);
        const size_t clean_from = (440 / 96 + 1) * 96; // the block after the one it came out in
        for (size_t t = clean_from; t < out.size(); ++t) {
            ASSERT_TRUE(std::isfinite(out[t])) << t;
        }
        if (std::isfinite(c.first)) {
            EXPECT_EQ(out[440 + 441 * 10], 1.0f) << "held to a loop gain of 1";
        } else {
            EXPECT_FALSE(std::isfinite(out[440])) << "the bad sample itself comes out once";
        }
    }
}

TEST(DelayTest, InterpolationSplitsAFractionalReadAndExtrapolatesPastTheRange) {
    {
        delay_rig rig; // t = 0.5 × 441 = 220.5: d 220, fraction 0.5
        rig.build<ug_delay2>(0.01f, 5.0f, 0.0f, false);
        const auto found = nonzero(rig.run(441));
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].first, 221);
    }
    {
        delay_rig rig;
        rig.build<ug_delay2>(0.01f, 5.0f, 0.0f, true);
        const auto found = nonzero(rig.run(441));
        ASSERT_EQ(found.size(), 2u);
        EXPECT_EQ(found[0], std::make_pair(220, 0.5f));
        EXPECT_EQ(found[1], std::make_pair(221, 0.5f));
    }
    {
        delay_rig rig; // 12 V: t = -0.2 × 441, d 1 and a fraction of -0.2 weighting the two oldest slots
        rig.build<ug_delay2>(0.01f, 12.0f, 0.0f, true);
        const auto found = nonzero(rig.run(441));
        ASSERT_EQ(found.size(), 2u);
        EXPECT_EQ(found[0].first, 439);
        EXPECT_NEAR(found[0].second, -0.2f, 1e-4);
        EXPECT_EQ(found[1].first, 440);
        EXPECT_NEAR(found[1].second, 1.2f, 1e-4);
    }
}

TEST(DelayTest, ASweptInterpolatedDelayFollowsTheModulationAsAFractionalDelay) {
    // Delay2 delays by m × N samples for a modulation m: a sine read through a sweeping delay is
    // the sine at t - m(t) × N, within the error of linear interpolation (ω²/8 of the amplitude).
    constexpr int32_t total = 96 * 40;
    constexpr double omega = 2 * 3.141592653589793 * 100 / rate;
    delay_rig rig;
    rig.build<ug_delay2>(0.01f, 0.0f, 0.0f, true, ST_RUN, ST_STATIC);
    rig.in->signal.resize(total);
    rig.modulation->signal.resize(total);
    for (int32_t t = 0; t < total; ++t) {
        rig.in->signal[t] = static_cast<float>(0.5 * std::sin(omega * t));
        rig.modulation->signal[t] = 0.3f + 0.4f * static_cast<float>(t) / total;
    }
    const std::vector<float> out = rig.run(total);
    for (int32_t t = 441; t < total; ++t) {
        const double delay = static_cast<double>(rig.modulation->signal[t]) * 441;
        ASSERT_NEAR(out[t], 0.5 * std::sin(omega * (t - delay)), 1e-4) << t;
    }
}

TEST(DelayTest, ADelayTimeChangeClearsTheBufferWithoutAllocating) {
    delay_rig rig;
    rig.build<ug_delay2>(0.01f, 10.0f);
    rig.in->signal.assign(401, 0.0f);
    rig.in->signal[0] = 1.0f;
    rig.in->signal[400] = 1.0f;
    const int32_t capacity = rig.delay->capacity();
    EXPECT_EQ(capacity, 441000);
    std::vector<float> out = rig.run(192);
    rig.listener->trace.calls.reserve(64);
    rig.listener->heard.reserve(96 * 64);

    ASSERT_TRUE(test::install_allocation_counter());
    test::allocations_counted = 0;
    test::allocations_counting = true;
    rig.time->set(0.005f); // 220 samples, heard at sample 192
    rig.h.step(rig.h.master.block_size());
    test::allocations_counting = false;
    EXPECT_EQ(test::allocations_counted.load(), 0);
    const float* block = rig.delay->get_plug(2)->get_sample_buffer();
    out.insert(out.end(), block, block + rig.h.master.block_size());
    EXPECT_EQ(rig.delay->buffer_size(), 220);
    EXPECT_EQ(rig.delay->capacity(), capacity);

    const std::vector<float> rest = rig.run(960);
    out.insert(out.end(), rest.begin(), rest.end());
    // The impulse at 0 was cleared with the old buffer; the one at 400 echoes 219 samples later.
    const auto found = nonzero(out);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].first, 619);
}

TEST(DelayTest, AfterTheInputStopsTheDelayDrainsToExactZerosThenSleeps) {
    delay_rig rig;
    rig.build<ug_delay2>(0.01f, 10.0f, 0.5f);
    std::vector<float> out = rig.run(rig.h.master.block_size());
    rig.in->drive(ST_STATIC);
    const std::vector<float> rest = rig.run(441 * 100);
    out.insert(out.end(), rest.begin(), rest.end());

    // Each pass halves the echo until the flush makes it exactly 0 (a halved tail would otherwise
    // round back up to the flush's last bit, 1.03e-25, and circulate for ever).
    const auto found = nonzero(out);
    ASSERT_GT(found.size(), 60u);
    const int32_t last = found.back().first;
    EXPECT_LT(std::fabs(found.back().second), 1e-20f);
    EXPECT_EQ((last - 440) % 441, 0);
    EXPECT_FALSE(rig.h.master.is_in_run_list(rig.delay));

    // It sleeps after N zero samples: the whole blocks after the last echo's block that cover
    // 441 samples, and says so on its output at the end of that block.
    const sample_time block_end = (last / rig.h.master.block_size() + 1) * rig.h.master.block_size();
    const sample_time asleep_at = block_end + 5 * rig.h.master.block_size();
    bool reported = false;
    for (const auto& e : rig.listener->trace.events)
        if (e.kind == UET_STAT_CHANGE && e.a == ST_STATIC && e.time == asleep_at) reported = true;
    EXPECT_TRUE(reported);
}

TEST(DelayTest, WithFullFeedbackTheDelayNeverSleeps) {
    delay_rig rig;
    rig.build<ug_delay2>(0.01f, 10.0f, 1.0f);
    rig.h.step(rig.h.master.block_size());
    rig.in->drive(ST_STATIC);
    const auto found = nonzero(rig.run(441 * 50));
    EXPECT_EQ(found.back().second, 1.0f);
    EXPECT_TRUE(rig.h.master.is_in_run_list(rig.delay));
}

// Made by the catalogue with the stored defaults of a new module: "Delay" reads the whole quarter
// second at +5 V, "Delay2" the whole of its time at 10 V; a Delay Time change while running
// clears the buffer, and the feedback input recirculates.
TEST(DelayTest, CatalogueModulesWithTheirDefaultsEchoWhereThePartSays) {
    struct catalogue_case {
        const char* id;
        const char* seconds; // null: the stored default
        int32_t echo_at;
    };
    for (const catalogue_case& c :
         {catalogue_case{"Delay", nullptr, 11024}, catalogue_case{"Delay2", "0.01", 440}}) {
        test::module_rig rig(rate, 96);
        ug_base* delay = rig.add(c.id);
        ASSERT_NE(delay, nullptr) << c.id;
        if (c.seconds) rig.set(delay, "Delay Time (secs)", c.seconds);
        test::rig_source* in = rig.source(delay, "Signal In");
        test::rig_capture* out = rig.capture(delay, "Signal Out");
        rig.at(0, [&] { in->play({1.0f, 0.0f}); });
        rig.run(c.echo_at + 500);
        const auto found = nonzero(out->samples);
        ASSERT_EQ(found.size(), 1u) << c.id;
        EXPECT_EQ(found[0], std::make_pair(c.echo_at, 1.0f)) << c.id;
    }

    test::module_rig rig(rate, 96);
    ug_base* delay = rig.add("Delay2");
    test::rig_source* in = rig.source(delay, "Signal In");
    test::rig_source* time = rig.source(delay, "Delay Time (secs)", 0.01f);
    test::rig_source* feedback = rig.source(delay, "Feedback", 0.5f);
    test::rig_capture* out = rig.capture(delay, "Signal Out");
    rig.at(0, [&] { in->play({1.0f, 0.0f}); });
    rig.at(1000, [&] { time->set_value_text("0.02"); }); // 882 samples from here on
    rig.at(1100, [&] { in->play({1.0f, 0.0f}); });
    rig.at(1100 + 881 + 882 + 1, [&] { feedback->hold(0.0f); });
    rig.run(5000);
    const auto found = nonzero(out->samples);
    const std::vector<std::pair<int32_t, float>> expected = {
        {440, 1.0f}, {881, 0.5f}, {1100 + 881, 1.0f}, {1100 + 881 + 882, 0.5f}};
    EXPECT_EQ(found, expected);
}

TEST(DelayTest, RegistrationGivesTheCatalogueRecords) {
    ModuleFactory& catalogue = ModuleFactory::Instance();
    test::register_catalogue();
    const Module_Info* delay2 = catalogue.FindModule("Delay2");
    ASSERT_NE(delay2, nullptr);
    EXPECT_EQ(delay2->GetFlags(), 0x1100);
    EXPECT_EQ(delay2->GetLegacyNumber(), 117);
    EXPECT_EQ(delay2->GetNameStringId(), 517);
    EXPECT_EQ(delay2->GetGroupStringId(), 317);
    EXPECT_EQ(delay2->GetDescription(), "Creates an echo effect");
    const InterfaceObjectArray& plugs2 = delay2->GetPlugs();
    ASSERT_EQ(plugs2.size(), 6u);
    EXPECT_EQ(plugs2[1].get_default(), "10");
    EXPECT_EQ(plugs2[1].get_metadata(), "10,0,10,0");
    EXPECT_EQ(plugs2[3].get_default(), "1.0");
    EXPECT_EQ(plugs2[0].get_flags(), 0x200);

    // The old module and the retired "MIDI Adder" row both make the old engine class.
    for (const char* id : {"Delay", "MIDI Adder(obsolete)", "BI17", "BI18"}) {
        Module_Info* record = catalogue.FindModule(id);
        ASSERT_NE(record, nullptr) << id;
        auto made = record->CreateDspObject();
        auto* delay = dynamic_cast<ug_delay*>(made.get());
        ASSERT_NE(delay, nullptr) << id;
        EXPECT_EQ(dynamic_cast<ug_delay2*>(delay), nullptr) << id;
        ASSERT_EQ(record->GetPlugs().size(), 6u) << id;
        EXPECT_EQ(record->GetPlugs()[1].get_default(), "5") << id;
        EXPECT_EQ(record->GetPlugs()[3].get_default(), "0.25") << id;
    }
    EXPECT_EQ(catalogue.FindModule("Delay")->GetDescription(), "Creates an echo effect");
}

} // namespace
} // namespace kv::delay_test
