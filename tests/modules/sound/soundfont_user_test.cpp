#include "modules/sound/sf2_builder.h"
#include "modules/sound/soundfont_user.h"

#include "engine/signal_utils.h"
#include "platform/framework/file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

// A namespace of its own: the folder's tests compile several to a unit.
namespace kv::soundfont_user_test {
namespace {

using test::sf2_builder;

const float* sinc() {
    static ULookup table;
    return get_sinc_interpolation_table(table).data.get();
}

// Sample data 0..199 holding its own index times 100: a ramp, so a value tells the position.
// Samples: 0 mono 10..60 looping 20..30; 1 right and 2 left of a pair (100..140, 150..190).
sf2_builder playing_bank(int16_t modes, uint32_t loop_start = 20, uint32_t loop_end = 30) {
    sf2_builder b;
    for (int i = 0; i < 200; ++i) b.data.push_back(static_cast<int16_t>(i * 100));
    b.samples = {{"mono", 10, 60, loop_start, loop_end, 44100, 60},
                 {"right", 100, 140, 110, 130, 48000, 69, 0, 2, sf_right_sample},
                 {"left", 150, 190, 160, 180, 48000, 69, 0, 1, sf_left_sample}};
    b.instruments = {{"i",
                      {{{sf_gen::sample_modes, modes}},
                       {{sf_gen::velocity_range, sf2_builder::range(0, 63)}, {sf_gen::sample_id, 0}},
                       {{sf_gen::velocity_range, sf2_builder::range(64, 127)}, {sf_gen::sample_id, 2}}}}};
    b.presets = {{"p", 0, 0, {{{sf_gen::instrument, 0}}}}};
    return b;
}

std::unique_ptr<CSoundFont> load(const sf2_builder& b) {
    auto bank = std::make_unique<CSoundFont>();
    platform::MemFile f(b.bytes());
    EXPECT_EQ(bank->Load(f), 0) << bank->load_error();
    bank->SetBank(0, 0);
    bank->SetProgram(0, 0);
    return bank;
}

TEST(SoundFontUser, VelocityPicksTheZoneAndAPairKeepsItsSides) {
    auto bank = load(playing_bank(1));
    ug_soundfont_user u(sinc());
    ASSERT_EQ(u.select_zone(*bank, 0, 60, 10), ug_soundfont_user::pick::sample);
    EXPECT_FALSE(u.stereo());
    EXPECT_EQ(u.position(), 10);
    EXPECT_EQ(u.root_key(), 60);

    // The zone names the left sample: the main cursor still reads the right one.
    ASSERT_EQ(u.select_zone(*bank, 0, 60, 100), ug_soundfont_user::pick::sample);
    EXPECT_TRUE(u.stereo());
    u.start(ug_soundfont_user::one);
    ASSERT_TRUE(u.step(true));
    EXPECT_FLOAT_EQ(u.value(), 100 * 100 / 131072.0f);
    EXPECT_FLOAT_EQ(u.partner_value(), 150 * 100 / 131072.0f);
    EXPECT_DOUBLE_EQ(u.sample_rate(), 48000.0);

    EXPECT_EQ(u.select_zone(*bank, 1, 60, 100), ug_soundfont_user::pick::none) << "channel 1 has no program";
    EXPECT_FALSE(u.playing());
}

TEST(SoundFontUser, CursorLoopsAndEnds) {
    struct loop_case {
        const char* what;
        int16_t modes;
        uint32_t loop_start, loop_end;
        bool held;
        bool loops; // the cursor stays inside the loop for good
    };
    const loop_case cases[] = {
        {"loop", 1, 20, 30, false, true},
        {"no loop", 0, 20, 30, false, false},
        {"mode 2 plays to the end", 2, 20, 30, false, false},
        {"loop while held", 3, 20, 30, true, true},
        {"released before the loop end", 3, 20, 30, false, false},
        {"loop of no length", 1, 25, 25, false, false},
        {"loop past the end", 1, 20, 70, false, false},
    };
    for (const loop_case& c : cases) {
        auto bank = load(playing_bank(c.modes, c.loop_start, c.loop_end));
        ug_soundfont_user u(sinc());
        ASSERT_EQ(u.select_zone(*bank, 0, 60, 1), ug_soundfont_user::pick::sample) << c.what;
        u.start(ug_soundfont_user::one + ug_soundfont_user::one / 2); // 1.5 samples a step
        int64_t previous = u.position();
        int steps = 0;
        bool ended = false;
        for (; steps < 1000 && !ended; ++steps) {
            ended = !u.step(c.held);
            if (ended) break;
            const int64_t expected = previous + (u.phase() < ug_soundfont_user::one / 2 ? 2 : 1);
            if (c.loops && expected >= 30) {
                EXPECT_EQ(u.position(), 20 + (expected - 30) % 10) << c.what << " step " << steps;
            } else if (steps > 0) {
                EXPECT_EQ(u.position(), expected) << c.what << " step " << steps;
            }
            previous = u.position();
        }
        EXPECT_EQ(ended, !c.loops) << c.what;
        if (ended) {
            EXPECT_EQ(u.position(), 60) << c.what;
            EXPECT_EQ(steps, 34) << c.what << ": 50 samples at 1.5 a step after the first";
            EXPECT_FALSE(u.step(c.held));
        }
    }
}

TEST(SoundFontUser, ExtremePitchAndOffsetsStayInsideTheData) {
    EXPECT_EQ(ug_soundfont_user::increment_for(1.0), ug_soundfont_user::one);
    EXPECT_EQ(ug_soundfont_user::increment_for(std::exp2(10.0)), ug_soundfont_user::max_increment);
    EXPECT_EQ(ug_soundfont_user::increment_for(-1.0), 0U);
    EXPECT_EQ(ug_soundfont_user::increment_for(std::nan("")), 0U);

    sf2_builder b = playing_bank(0);
    // Offsets reaching far outside the sample data on both sides.
    b.instruments[0].zones[1].insert(
        b.instruments[0].zones[1].begin(),
        {{sf_gen::start_coarse, -5}, {sf_gen::end_coarse, 5}, {sf_gen::loop_end_coarse, 9}});
    auto bank = load(b);
    ug_soundfont_user u(sinc());
    ASSERT_EQ(u.select_zone(*bank, 0, 60, 1), ug_soundfont_user::pick::sample);
    EXPECT_EQ(u.position(), 0);
    EXPECT_EQ(u.end(), 200);
    u.start(ug_soundfont_user::max_increment);
    int steps = 0;
    while (u.step(false) && steps < 100) {
        EXPECT_LE(u.position(), 200);
        EXPECT_TRUE(std::isfinite(u.value()));
        ++steps;
    }
    EXPECT_EQ(steps, 2) << "at 128 samples a step the third step passes the end";
}

// Two frames of a pair read together give each frame's bits read alone, and a frame read at a kept
// cursor those of the read where the cursor stood: at several speeds, to the end of the pair, where
// the partner's cursor is held inside the data.
TEST(SoundFontUser, FramesReadTwoAtATimeKeepTheirBits) {
    sf2_builder b = playing_bank(0);
    // Noise instead of the ramp: a frame read with the other frame's taps, table rows or weights, or
    // with its sides swapped, comes out different.
    uint32_t x = 12345;
    for (int16_t& s : b.data) {
        x = x * 1103515245U + 12345U;
        s = static_cast<int16_t>(x >> 16);
    }
    auto bank = load(b);
    const auto bits = [](float f) { return std::bit_cast<uint32_t>(f); };
    for (const double speed : {0.7371, 1.0, 2.3}) {
        SCOPED_TRACE(speed);
        ug_soundfont_user u(sinc());
        ASSERT_EQ(u.select_zone(*bank, 0, 60, 100), ug_soundfont_user::pick::sample);
        u.start(ug_soundfont_user::increment_for(speed));
        std::vector<ug_soundfont_user::cursor> at;
        std::vector<ug_soundfont_user::stereo_frame> alone;
        while (u.step(false)) {
            at.push_back(u.here());
            alone.push_back(u.stereo_value());
            ASSERT_EQ(bits(alone.back().right), bits(u.value()));
            ASSERT_EQ(bits(alone.back().left), bits(u.partner_value()));
        }
        ASSERT_GT(at.size(), 15U);
        for (size_t k = 0; k + 1 < at.size(); ++k) {
            SCOPED_TRACE(k);
            ug_soundfont_user::stereo_frame two[2];
            u.stereo_values(at[k], at[k + 1], two);
            const ug_soundfont_user::stereo_frame kept = u.stereo_value_at(at[k]);
            EXPECT_EQ(bits(kept.right), bits(alone[k].right));
            for (size_t j = 0; j < 2; ++j) {
                EXPECT_EQ(bits(two[j].right), bits(alone[k + j].right));
                EXPECT_EQ(bits(two[j].left), bits(alone[k + j].left));
            }
        }
    }
}

// A looped sine of 480 Hz played a fifth up: the pitch lands within half a cent, and the output
// has no step at the loop seam larger than the sine's own steepest step.
TEST(SoundFontUser, LoopedSinePlaysInTuneWithoutASeamClick) {
    sf2_builder b;
    constexpr double period = 100.0;
    for (int i = 0; i < 4800; ++i)
        b.data.push_back(static_cast<int16_t>(std::lround(16000.0 * std::sin(2.0 * M_PI * i / period))));
    b.samples = {{"sine", 0, 4800, 100, 4700, 48000, 60}};
    b.instruments = {{"i", {{{sf_gen::sample_modes, 1}, {sf_gen::sample_id, 0}}}}};
    b.presets = {{"p", 0, 0, {{{sf_gen::instrument, 0}}}}};
    auto bank = load(b);
    ug_soundfont_user u(sinc());
    ASSERT_EQ(u.select_zone(*bank, 0, 67, 100), ug_soundfont_user::pick::sample);
    const double ratio = std::exp2((67 - u.root_key()) / 12.0);
    u.start(ug_soundfont_user::increment_for(ratio));
    std::vector<float> out;
    for (int i = 0; i < 48000; ++i) {
        ASSERT_TRUE(u.step(true));
        out.push_back(u.value());
    }
    double first = -1.0, last = -1.0;
    int crossings = 0;
    float steepest = 0.0f;
    for (size_t i = 1; i < out.size(); ++i) {
        steepest = std::max(steepest, std::fabs(out[i] - out[i - 1]));
        if (out[i - 1] < 0.0f && out[i] >= 0.0f) {
            const double at = static_cast<double>(i - 1) + out[i - 1] / (out[i - 1] - out[i]);
            if (first < 0.0) first = at;
            last = at;
            ++crossings;
        }
    }
    ASSERT_GT(crossings, 100);
    const double f0 = (crossings - 1) * 48000.0 / (last - first);
    EXPECT_NEAR(1200.0 * std::log2(f0 / (480.0 * ratio)), 0.0, 0.5);
    const double slope = 16000.0 / 131072.0 * 2.0 * M_PI * ratio / period;
    EXPECT_LT(steepest, slope * 1.05) << "a seam off by one sample would double the step";
}

} // namespace
} // namespace kv::soundfont_user_test
