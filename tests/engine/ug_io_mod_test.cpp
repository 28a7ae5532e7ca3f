/*
 * Builds small module graphs around the sound output and input modules, runs them against a test
 * driver and compares the samples that reach the driver or the recorders with computed ones. The
 * device tests first add and connect modules and set the driver's limits or callback, then open
 * and run the fixture, and only afterwards read what was played, heard or shown in message boxes.
 * A run ends at the driver's buffer limit or at a stop requested from the buffer callback. Blocks
 * are 96 samples at 44100 Hz, which is where the sample positions come from. The last test needs
 * no device: it checks the catalogue entries and the engine objects they create.
 */
#include "engine/ug_io_mod.h"

#include "engine/bridge/engine_registration.h"
#include "model/catalogue/module_factory.h"
#include "platform/framework/clock.h"
#include "tools/host_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace kv {
namespace {

using test::device_fixture;
using test::test_driver;
using test::ug_test_recorder;
using test::ug_test_source;

// One half is exact in binary, so a sample played at full gain can be compared with == instead of
// a tolerance.
constexpr float k_level = 0.5f;

// The fade the output applies from a gain, sample by sample, in its own float arithmetic.
std::vector<float> faded(float gain, float step, float level, size_t n) {
    std::vector<float> out;
    for (size_t k = 0; k < n; ++k) {
        // The gain is used before it moves, so the first sample gets the starting gain unchanged.
        // The clamp lets one helper serve both directions: a positive step stops at 1, a negative
        // one at 0.
        out.push_back(gain * level);
        gain = std::clamp(gain + step, 0.0f, 1.0f);
    }
    return out;
}

// A "Sound Out" with sources on the given plugs (1-based).
ug_soundcard_out* sound_out_fed_on(device_fixture& f, std::initializer_list<int> plugs_fed) {
    std::vector<ug_test_source*> sources;
    for (size_t i = 0; i < plugs_fed.size(); ++i) {
        auto* s = f.add<ug_test_source>();
        s->level = k_level;
        sources.push_back(s);
    }
    auto* out = f.add<ug_soundcard_out>();
    size_t i = 0;
    // Sources pair up with the listed plugs in order, and the 1-based plug number becomes a
    // 0-based index.
    for (int plug : plugs_fed) connect_plugs(sources[i++]->plugs[0].get(), out->plugs[plug - 1].get());
    return out;
}

TEST(SoundOut, FadesInOver2MsFromTheBindThenPlaysPlain) {
    device_fixture f;
    auto* out = sound_out_fed_on(f, {1});
    f.driver.max_buffers = 3;
    ASSERT_TRUE(f.open());
    f.run();

    // 2 ms at 44100 Hz is 88.2 samples, so the gain rises by 1/88.2 per sample.
    const float step = 1.0f / (44100.0f * 0.002f);
    EXPECT_FLOAT_EQ(out->gain_step(), step);
    EXPECT_NEAR(1.0f / step, 88.2f, 1e-3f);
    EXPECT_EQ(out->channel_count(), 1);
    ASSERT_EQ(f.driver.played.size(), 1u);
    const std::vector<float>& played = f.driver.played[0];
    ASSERT_EQ(played.size(), 288u);
    // The fade starts one step above zero, not at zero. Sample 87 therefore has gain 88/88.2, and
    // sample 88 would have 89/88.2, which the clamp turns into 1. The comparison is exact, so the
    // output has to add up its gain in the same float steps as the helper.
    EXPECT_EQ(played, faded(step, step, k_level, 288));
    EXPECT_FLOAT_EQ(played[0], step * k_level);
    EXPECT_FLOAT_EQ(played[88], k_level); // about 88 samples of fade
    EXPECT_TRUE(out->is_audible());
    EXPECT_TRUE(f.message_boxes().empty());
}

TEST(SoundOut, ChannelsReachUpToTheLastLivePlugAndTheDevice) {
    struct row {
        std::initializer_list<int> fed;
        int32_t device_outputs;
        int32_t channels;
    };
    // The expected count is the smaller of the highest fed plug and the device's outputs: plugs 1
    // and 3 on eight outputs give three channels, with plug 2 silent between them.
    const row rows[] = {
        {{2}, 2, 2},                      // plug 1 then plays silence
        {{1, 2, 3, 4, 5, 6, 7, 8}, 2, 2}, // the device has two outputs
        {{1, 3}, 8, 3},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.channels);
        test_driver::config c;
        c.outputs = r.device_outputs;
        device_fixture f(c);
        auto* out = sound_out_fed_on(f, r.fed);
        // Two blocks are 192 samples, well past the 88.2 of the fade-in, so the last sample of a
        // fed channel is at full level.
        f.driver.max_buffers = 2;
        ASSERT_TRUE(f.open());
        f.run();
        EXPECT_EQ(out->channel_count(), r.channels);
        ASSERT_EQ(f.driver.played.size(), static_cast<size_t>(r.channels));
        for (int32_t ch = 0; ch < r.channels; ++ch) {
            const bool fed = std::find(r.fed.begin(), r.fed.end(), ch + 1) != r.fed.end();
            EXPECT_EQ(f.driver.played[ch].back(), fed ? k_level : 0.0f) << "channel " << ch + 1;
        }
    }
}

TEST(SoundOut, WithoutALiveInputItDoesNotTakeTheStopOver) {
    device_fixture f;
    auto* out = f.add<ug_soundcard_out>();
    // Callbacks count from 0, so a stop asked for in number 2 ends the run after three buffers. An
    // output with a live input would instead hold the run open for its fade-out and silence.
    f.driver.on_buffer = [&](int64_t n) {
        if (n == 2) f.master.request_stop();
    };
    ASSERT_TRUE(f.open());
    f.run();
    EXPECT_EQ(out->channel_count(), 0);
    EXPECT_FALSE(out->is_audible());
    EXPECT_EQ(f.driver.buffers, 3); // the stop ends the loop after the span it was asked in
    EXPECT_TRUE(f.driver.played.empty());
}

// NaN and infinity reach the device as silence, while the output plays plain and while it fades
// out; the device manager hears of it once.
TEST(SoundOut, NonFiniteSamplesPlayAsSilenceAndAreCountedAndToldOnce) {
    device_fixture f;
    auto* left = f.add<ug_test_source>();
    auto* right = f.add<ug_test_source>();
    left->level = right->level = k_level;
    auto* out = f.add<ug_soundcard_out>();
    connect_plugs(left->plugs[0].get(), out->plugs[0].get());
    connect_plugs(right->plugs[0].get(), out->plugs[1].get());
    f.driver.max_buffers = 8;
    f.driver.on_buffer = [&](int64_t n) {
        // The callback comes before its block is rendered, so the bad values show from sample 2 x
        // 96 on. NaN on one channel and minus infinity on the other cover both kinds.
        if (n == 2) {
            left->drive(std::numeric_limits<float>::quiet_NaN(), ST_RUN);
            right->drive(-std::numeric_limits<float>::infinity(), ST_RUN);
        }
        if (n == 4) f.master.request_stop(); // the fade-out starts on bad samples
    };
    ASSERT_TRUE(f.open());
    f.run();
    ASSERT_EQ(f.driver.played.size(), 2u);
    size_t silent = 0;
    for (const std::vector<float>& channel : f.driver.played) {
        // More than four blocks must have been played, or the fade-out begun in callback 4 would
        // go untested.
        ASSERT_GT(channel.size(), 4u * 96u);
        for (size_t k = 0; k < channel.size(); ++k) {
            ASSERT_TRUE(std::isfinite(channel[k])) << k;
            if (k >= 2 * 96) {
                ASSERT_EQ(channel[k], 0.0f) << k;
            }
        }
        EXPECT_EQ(channel[2 * 96 - 1], k_level); // plain before the bad samples
        // Every bad sample counts once per channel, also during and after the fade-out. Eight
        // played blocks would give 2 x 6 x 96 = 1152.
        silent += channel.size() - 2 * 96;
    }
    EXPECT_EQ(out->nonfinite_samples(), static_cast<int64_t>(silent));
    const std::vector<std::string> boxes = f.message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("not numbers (NaN) or are infinite"), std::string::npos) << boxes[0];
}

TEST(SoundOut, AStopFadesOutWritesSilenceForAboutTwoLatenciesThenEndsTheRun) {
    test_driver::config c;
    c.latency = 100;
    device_fixture f(c);
    auto* out = sound_out_fed_on(f, {1});
    constexpr int64_t stop_at = 5;
    f.driver.on_buffer = [&](int64_t n) {
        if (n == stop_at) {
            f.master.request_stop(); // as the GUI does: the output takes it over
            // The flag is already down when request_stop returns, so the run loop does not see a
            // plain stop and end before the fade.
            EXPECT_FALSE(f.master.stop_requested.load());
        }
        if (n == stop_at + 1) {
            // One block has been taken off by now. After 105 blocks 10143 - 10080 = 63 samples
            // remain, so a 106th is needed to go below zero.
            EXPECT_EQ(out->silence_countdown(), 10143 - 96);
        }
    };
    ASSERT_TRUE(f.open());
    f.run();

    // 100 ms x 44100 Hz x 0.0023 = 10143 samples of silence: the countdown drops below 0 in the
    // 106th block after the stop.
    EXPECT_EQ(f.driver.buffers, stop_at + 106);
    const std::vector<float>& played = f.driver.played[0];
    ASSERT_EQ(played.size(), static_cast<size_t>(f.driver.buffers * 96));
    const float step = 1.0f / (44100.0f * 0.002f);
    const std::vector<float> fade_out(played.begin() + stop_at * 96, played.begin() + stop_at * 96 + 96);
    // The fade-out mirrors the fade-in: the first sample of the stop's own block is already one
    // step below full gain.
    EXPECT_EQ(fade_out, faded(1.0f - step, -step, k_level, 96));
    // Sample 87 of the fade still has gain 1 - 88/88.2, about 0.002; the next step would go
    // negative and is clamped, so everything from sample 88 on is exactly zero.
    EXPECT_TRUE(
        std::all_of(played.begin() + stop_at * 96 + 88, played.end(), [](float s) { return s == 0.0f; }));
    EXPECT_FALSE(out->is_audible());
}

TEST(SoundIn, PutsTheDeviceInputsOnItsPlugsAndASecondOneStaysIdle) {
    test_driver::config c;
    c.inputs = 2;
    device_fixture f(c);
    f.driver.input = {{}, {}};
    for (int i = 0; i < 192; ++i) {
        f.driver.input[0].push_back(0.001f * static_cast<float>(i));
        // The second input is the negated ramp, so swapped channels would not pass unnoticed.
        f.driver.input[1].push_back(-0.001f * static_cast<float>(i));
    }
    auto* in = f.add<ug_soundcard_in>();
    auto* second = f.add<ug_soundcard_in>();
    auto* rx1 = f.add<ug_test_recorder>(1);
    auto* rx2 = f.add<ug_test_recorder>(1);
    auto* rx3 = f.add<ug_test_recorder>(1);
    // Plugs 1 and 3 are live; the device has two inputs.
    connect_plugs(in->plugs[0].get(), rx1->plugs[0].get());
    // This plug lies beyond the device's two inputs, so the module settles on two channels
    // although its last live plug is the third.
    connect_plugs(in->plugs[2].get(), rx2->plugs[0].get());
    connect_plugs(second->plugs[0].get(), rx3->plugs[0].get());
    f.driver.max_buffers = 2;
    ASSERT_TRUE(f.open());
    f.run();

    EXPECT_EQ(in->channel_count(), 2);
    EXPECT_EQ(rx1->heard, f.driver.input[0]);
    EXPECT_EQ(rx1->input_states[0], ST_RUN);
    // The idle module still delivers silence for both blocks, so modules behind it keep running on
    // zeros.
    EXPECT_EQ(rx3->heard, std::vector<float>(192, 0.0f));
    EXPECT_EQ(f.message_boxes(),
              (std::vector<std::string>{"You can't use more than 1 Sound In Module, please delete one."}));
}

TEST(Registration, SoundInAndOutGetTheirEngineFactories) {
    for (bool record_made_before : {false, true}) {
        SCOPED_TRACE(record_made_before);
        ModuleFactory catalogue;
        // In this round "Sound In" already has a record, made from its name alone. Registration
        // must still leave it able to create the engine object.
        if (record_made_before) catalogue.RegisterModule(std::make_unique<Module_Info>("Sound In"));
        register_engine_modules(catalogue);
        struct row {
            const char* id;
            int32_t legacy;
        };
        for (row r : {row{"Sound Out", 115}, row{"Sound In", 116}}) {
            Module_Info* record = catalogue.FindModule(r.id);
            ASSERT_NE(record, nullptr) << r.id;
            std::unique_ptr<engine_module> engine = record->CreateDspObject();
            ASSERT_NE(engine, nullptr);
            InterfaceObjectArray plugs;
            engine->list_plugs(plugs);
            ASSERT_EQ(plugs.size(), 12u);
            EXPECT_EQ(plugs[0].get_name(), "1");
            EXPECT_EQ(plugs[11].get_name(), "12");
            if (std::string(r.id) == "Sound Out") {
                EXPECT_NE(dynamic_cast<ug_soundcard_out*>(engine.get()), nullptr);
                // Directions are seen from the module: sound to be played enters "Sound Out"
                // through inputs, and recorded sound leaves "Sound In" through outputs.
                EXPECT_EQ(plugs[0].get_direction(), DR_IN);
            } else {
                EXPECT_NE(dynamic_cast<ug_soundcard_in*>(engine.get()), nullptr);
                EXPECT_EQ(plugs[0].get_direction(), DR_OUT);
            }
            // Number, flags and category are compared only when registration made both records
            // itself; a record that was there before may carry other details.
            if (!record_made_before) {
                EXPECT_EQ(record->GetLegacyNumber(), r.legacy);
                EXPECT_EQ(record->GetFlags(), 0x1100);
                EXPECT_EQ(record->GetCategory(), "Input/Output");
            }
        }
    }
}

} // namespace
} // namespace kv
