/*
 * Runs live input and output modules against a simulated audio driver that works in blocks of 96
 * samples and keeps what was played. The tests build a graph in a device_fixture, run it, and then
 * check samples, message boxes and module states. live_faded repeats the output's gain arithmetic
 * in float, so fades can be compared with exact equality. The stop tests act from the driver's
 * on_buffer callback, because f.run() returns only once the run has ended. The last test holds the
 * clock still and reads the progress of a render from the load meter.
 */
#include "engine/ug_io_mod.h"
#include "engine/ug_wave_modules.h"

#include "platform/framework/clock.h"
#include "tools/host_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kv {
namespace {

using test::device_fixture;
using test::test_driver;
using test::ug_test_recorder;
using test::ug_test_source;

// Positions in the Audio Out plug list, used by the timed writers at the end.
enum : int32_t { out_mode = 3, out_sample_time = 4 };
const std::string second_live_output = "You have more than 1 Live Audio Out Module, delete all but one.";

// The fade a live output applies from a gain, sample by sample, in its own float arithmetic.
std::vector<float> live_faded(float gain, float step, float level, size_t n) {
    std::vector<float> out;
    // The sample is taken before the gain moves, so the first one uses the gain passed in. From a
    // gain of 1 with a step of -fade_step() the full level comes first, and the clamp gives
    // exactly 0 from sample 89 on.
    for (size_t k = 0; k < n; ++k) {
        out.push_back(gain * level);
        gain = std::clamp(gain + step, 0.0f, 1.0f);
    }
    return out;
}

// 2 ms at 44100 Hz is 88.2 samples, so the step is about 0.01134 and a full fade takes 89 steps,
// the last cut short by the clamp.
float fade_step() {
    return 1.0f / (44100.0f * 0.002f);
}

// --- "Audio In" in "Soundcard In" mode --------------------------------------------------------

TEST(WaveInLive, CopiesUpToTwoDeviceInputsOnceBound) {
    struct row {
        int32_t device_inputs;
        int32_t channels;
        bool running;
    };
    // Of four device inputs two are used; a single one feeds Left alone. In that case both outputs
    // still report ST_RUN, although Right carries silence.
    for (const row r : {row{4, 2, true}, row{1, 1, true}, row{0, 0, false}}) {
        SCOPED_TRACE(r.device_inputs);
        test_driver::config c;
        c.inputs = r.device_inputs;
        device_fixture f(c);
        f.driver.input = {{}, {}};
        // 192 samples are two blocks of 96. The opposite signs and different slopes would show
        // swapped channels.
        for (int i = 0; i < 192; ++i) {
            f.driver.input[0].push_back(0.001f * static_cast<float>(i));
            f.driver.input[1].push_back(-0.002f * static_cast<float>(i));
        }
        auto* in = f.add<ug_wave_in>(); // "Mode" rests at "Soundcard In"
        auto* left = f.add<ug_test_recorder>(1);
        auto* right = f.add<ug_test_recorder>(1);
        connect_plugs(in->plugs[ug_wave_in::plug_left].get(), left->plugs[0].get());
        connect_plugs(in->plugs[ug_wave_in::plug_right].get(), right->plugs[0].get());
        f.driver.max_buffers = 2;
        ASSERT_TRUE(f.open());
        f.run();

        EXPECT_EQ(in->channel_count(), r.channels);
        EXPECT_TRUE(f.io->has_realtime_reference()); // it took the live input
        const std::vector<float> silence(192, 0.0f);
        EXPECT_EQ(left->heard, r.channels >= 1 ? f.driver.input[0] : silence);
        EXPECT_EQ(right->heard, r.channels == 2 ? f.driver.input[1] : silence);
        EXPECT_EQ(left->input_states[0] == ST_RUN, r.running);
        EXPECT_EQ(right->input_states[0] == ST_RUN, r.running);
        EXPECT_TRUE(f.message_boxes().empty());
    }
}

// Two module types compete for the one live input. The first added gets it, and the run goes on
// with the second's output at 0.
TEST(WaveInLive, ASecondLiveInputIsRefusedAndStaysSilent) {
    test_driver::config c;
    c.inputs = 2;
    device_fixture f(c);
    f.driver.input = {std::vector<float>(192, 0.25f), std::vector<float>(192, 0.5f)};
    auto* first = f.add<ug_soundcard_in>();
    auto* second = f.add<ug_wave_in>();
    auto* rx1 = f.add<ug_test_recorder>(1);
    auto* rx2 = f.add<ug_test_recorder>(1);
    connect_plugs(first->plugs[0].get(), rx1->plugs[0].get());
    connect_plugs(second->plugs[ug_wave_in::plug_left].get(), rx2->plugs[0].get());
    f.driver.max_buffers = 2;
    ASSERT_TRUE(f.open());
    f.run();

    EXPECT_EQ(rx1->heard, f.driver.input[0]);
    EXPECT_EQ(rx2->heard, std::vector<float>(192, 0.0f));
    EXPECT_EQ(f.message_boxes(),
              (std::vector<std::string>{"You can't use more than 1 Sound In Module, please delete one."}));
}

// --- "Audio Out" in "Speaker" mode ------------------------------------------------------------

// A speaker-mode "Audio Out" fed by sources of 0.5 ("Left (Mono)") and -0.25 ("Right", when wired).
ug_wave_out* speaker_fed(device_fixture& f, bool right_wired) {
    auto* left = f.add<ug_test_source>();
    left->level = 0.5f;
    // Added to the graph even when unwired; the connection below decides whether the output sees a
    // mono or a stereo writer.
    auto* right = f.add<ug_test_source>();
    right->level = -0.25f;
    auto* out = f.add<ug_wave_out>(); // "Mode" rests at "Speaker"
    connect_plugs(left->plugs[0].get(), out->plugs[0].get());
    if (right_wired) connect_plugs(right->plugs[0].get(), out->plugs[1].get());
    return out;
}

TEST(WaveOutSpeaker, FadesInOver2MsAndAMonoWriterFeedsBothSides) {
    struct row {
        const char* name;
        bool right_wired;
        int32_t device_outputs;
        std::vector<float> levels; // per device channel
    };
    const row rows[] = {
        {"mono", false, 2, {0.5f, 0.5f}},
        {"stereo", true, 2, {0.5f, -0.25f}},
        {"stereo on a one-output device", true, 1, {0.5f}},
        {"stereo on an eight-output device", true, 8, {0.5f, -0.25f}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        test_driver::config c;
        c.outputs = r.device_outputs;
        device_fixture f(c);
        auto* out = speaker_fed(f, r.right_wired);
        f.driver.max_buffers = 3;
        ASSERT_TRUE(f.open());
        f.run();

        EXPECT_FLOAT_EQ(out->gain_step(), fade_step());
        ASSERT_EQ(f.driver.played.size(), r.levels.size());
        // The first sample is already one step up, not 0. 288 samples are three blocks, so the
        // 89-step fade ends within the first and the gain then rests at 1.
        for (size_t ch = 0; ch < r.levels.size(); ++ch)
            EXPECT_EQ(f.driver.played[ch], live_faded(fade_step(), fade_step(), r.levels[ch], 288)) << ch;
        EXPECT_EQ(out->gain(), 1.0f);
        EXPECT_TRUE(out->is_audible());
        EXPECT_TRUE(f.message_boxes().empty());
    }
}

TEST(WaveOutSpeaker, AStopFadesOutThenWritesSilenceForAboutTwoLatencies) {
    test_driver::config c;
    c.latency = 100;
    device_fixture f(c);
    auto* out = speaker_fed(f, false);
    // Five blocks are 480 samples, well past the fade-in, so the stop finds the gain at 1.
    constexpr int64_t stop_at = 5;
    f.driver.on_buffer = [&](int64_t n) {
        if (n == stop_at) {
            f.master.request_stop(); // as the GUI does: only a wish for the output
            EXPECT_FALSE(f.master.stop_requested.load());
        }
        // Block 5, in which the stop was asked for, has already been taken off the countdown,
        // leaving 10047.
        if (n == stop_at + 1) {
            EXPECT_EQ(out->silence_countdown(), 10143 - 96);
        }
    };
    ASSERT_TRUE(f.open());
    // Runs until the countdown drops below 0: after 105 blocks 10143 - 10080 = 63 are left, after
    // 106 it stands at -33. The block of the stop counts too, so 5 + 106 = 111 buffers are
    // expected.
    f.run();

    // 100 ms x 44100 Hz x 0.0023 = 10143 samples: below 0 in the 106th block from the stop.
    EXPECT_EQ(f.driver.buffers, stop_at + 106);
    for (const std::vector<float>& played : f.driver.played) {
        ASSERT_EQ(played.size(), static_cast<size_t>(f.driver.buffers * 96));
        const std::vector<float> fade_out(played.begin() + stop_at * 96, played.begin() + (stop_at + 1) * 96);
        EXPECT_EQ(fade_out, live_faded(1.0f, -fade_step(), 0.5f, 96));
        // The fade-out needs 89 steps, so silence must hold from sample 5 x 96 + 89 = 569 to the
        // end of the run.
        EXPECT_TRUE(
            std::all_of(played.begin() + stop_at * 96 + 89, played.end(), [](float s) { return s == 0.0f; }));
    }
    EXPECT_FALSE(out->is_audible());
}

TEST(WaveOutSpeaker, AStopWhileFadingInEndsTheRunAtOnce) {
    device_fixture f;
    auto* out = speaker_fed(f, true);
    f.driver.on_buffer = [&](int64_t n) {
        // Asked for at the first buffer, when the gain is still 0: there is nothing to fade out,
        // so the run ends without playing anything.
        if (n == 0) f.master.request_stop();
    };
    ASSERT_TRUE(f.open());
    f.run();
    EXPECT_EQ(f.driver.buffers, 1);
    EXPECT_TRUE(f.driver.played.empty());
    EXPECT_EQ(out->gain(), 0.0f);
    EXPECT_FALSE(out->is_audible());
}

// A soundcard output and a speaker-mode output share the one live place, so the second is refused
// whichever type came first. Unlike a refused input, this ends the run before a single buffer.
TEST(WaveOutSpeaker, ASecondLiveOutputIsRefusedAndTheEngineStops) {
    for (bool first_is_sound_out : {false, true}) {
        SCOPED_TRACE(first_is_sound_out);
        device_fixture f;
        auto* source = f.add<ug_test_source>();
        source->level = 0.5f;
        if (first_is_sound_out) {
            auto* sound_out = f.add<ug_soundcard_out>();
            connect_plugs(source->plugs[0].get(), sound_out->plugs[0].get());
        } else {
            auto* first = f.add<ug_wave_out>();
            connect_plugs(source->plugs[0].get(), first->plugs[0].get());
        }
        auto* second = f.add<ug_wave_out>();
        connect_plugs(source->plugs[0].get(), second->plugs[0].get());
        ASSERT_TRUE(f.open());
        f.run();
        EXPECT_EQ(f.message_boxes(), std::vector<std::string>{second_live_output});
        EXPECT_EQ(f.driver.buffers, 0);
        EXPECT_FALSE(second->is_audible());
    }
}

// --- "File" and "No Audio": the render meter ---------------------------------------------------

TEST(WaveOutTimed, TheLargestTimeLimitIsTheOneTheLoadMeterFollows) {
    platform::FakeClock clock;
    // The clock stands still during the run, so the load read below comes from the amount of
    // sound, not from measured time.
    platform::ScopedClock scoped(clock);
    test_driver::config c;
    c.real_time = false;
    device_fixture f(c);
    auto* source = f.add<ug_test_source>();
    // A live speaker beside writers without a limit: these never count as live outputs.
    auto* speaker = f.add<ug_wave_out>();
    connect_plugs(source->plugs[0].get(), speaker->plugs[0].get());
    // 0 and -1 set no limit, which leaves 30 as the largest.
    for (const char* limit : {"20", "30", "0", "-1"}) {
        auto* writer = f.add<ug_wave_out>();
        connect_plugs(source->plugs[0].get(), writer->plugs[0].get());
        writer->plugs[out_mode]->set_default_from_text("2"); // "No Audio"
        writer->plugs[out_sample_time]->set_value_from_text(limit);
    }
    // The meter looks every 2 s of sound: 918 blocks of 96.
    f.driver.max_buffers = 920;
    ASSERT_TRUE(f.open());
    f.run();

    EXPECT_TRUE(f.message_boxes().empty());
    EXPECT_FALSE(f.master.stop_requested.load());
    // Sound rendered as a share of the limit: 918 x 96 / 44100 = 1.998 s of 30 s is about 6.66 %.
    // Had the meter followed the limit of 20, it would show about 9.99 %.
    EXPECT_NEAR(f.io->get_load(), 918.0 * 96.0 / 44100.0 / 30.0 * 100.0, 0.05);
}

} // namespace
} // namespace kv
