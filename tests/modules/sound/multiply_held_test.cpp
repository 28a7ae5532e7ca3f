// Multiply with one input held: the single-precision loop, where it is taken, must give the bits of
// the product formed in double and rounded once, for every sample, in every loop version the
// processor runs, with denormals flushed (as the engine runs) and without (as a test may run).

#include "modules/sound/math_base.h"
#include "modules/sound/vector_isa.h"

#include "platform/framework/audio_thread.h"
#include "rig_fixture.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace kv::sound_test {
namespace {

constexpr float held_inf = std::numeric_limits<float>::infinity();
constexpr float flt_max = std::numeric_limits<float>::max();
constexpr float flt_min = std::numeric_limits<float>::min();

float held_bits(uint32_t u) {
    return std::bit_cast<float>(u);
}

std::string hex(float v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", std::bit_cast<uint32_t>(v));
    return text;
}

// The product as Multiply has always formed it: b x a x 10 in double, rounded once.
float times_ten(float a, float b) {
    return static_cast<float>(static_cast<double>(b) * static_cast<double>(a) * 10.0);
}

struct held_case {
    const char* name;
    float k;
    bool single;
    float gain; // when single
};

// 1 V (0.1f) and its doublings are one power of two off by 2^-26; a held value whose k x 10 is a
// float multiplies by that; anything else, or a power of two below 1, keeps the double product.
const held_case held_cases[] = {
    {"1 V", 0.1f, true, 1.0f},
    {"2 V", 0.2f, true, 2.0f},
    {"4 V", 0.4f, true, 4.0f},
    {"8 V", 0.8f, true, 8.0f},
    {"-1 V", -0.1f, true, -1.0f},
    {"1 V x 2^20", std::ldexp(0.1f, 20), true, 0x1p20f},
    {"1 V x 2^127, the largest power of two a float holds", std::ldexp(0.1f, 127), true, 0x1p127f},
    {"1 V x 2^128: 2^128 is no float", std::ldexp(0.1f, 128), false, 0},
    {"0.5 V: P = 1/2 < 1", 0.05f, false, 0},
    {"1 V x 2^-10: P < 1", std::ldexp(0.1f, -10), false, 0},
    {"5 V: C = 5", 0.5f, true, 5.0f},
    {"the float below 1 V: C = 1 - 2^-24", std::nextafter(0.1f, 0.0f), true, std::nextafter(1.0f, 0.0f)},
    {"the float above 1 V: C = 1 + 3 x 2^-25, too far from 1", std::nextafter(0.1f, 1.0f), false, 0},
    {"3 V", 0.3f, false, 0},
    {"1.25 V: C = 1.25", 0.125f, true, 1.25f},
    {"0 V", 0.0f, true, 0.0f},
    {"-0 V", -0.0f, true, -0.0f},
    {"1e-30: C = 1e-29, a float", 1e-30f, true, 1e-29f},
    {"the float above 1e-30: C is no float", std::nextafter(1e-30f, 1.0f), false, 0},
    {"3e37", 3e37f, false, 0},
    {"FLT_MAX: C overflows a float", flt_max, false, 0},
    {"FLT_MIN: C = 10 FLT_MIN", flt_min, true, 10.0f * flt_min},
    {"a denormal", held_bits(0x00012345), false, 0},
    {"-2^-149", -held_bits(1), false, 0},
    {"inf", held_inf, false, 0},
    {"-inf", -held_inf, false, 0},
};

TEST(MultiplyHeld, SinglePrecisionIsTakenOnlyWhereItGivesTheSameBits) {
    for (const held_case& c : held_cases) {
        const held_gain g = single_precision_gain(c.k);
        EXPECT_EQ(g.single, c.single) << c.name;
        if (c.single && g.single) {
            EXPECT_EQ(hex(g.gain), hex(c.gain)) << c.name;
        }
    }
    EXPECT_FALSE(single_precision_gain(std::numeric_limits<float>::quiet_NaN()).single);
}

// Samples worth multiplying by k: signed zeros, infinities, NaNs with payloads (one signalling),
// denormals, FLT_MAX, values at and beside powers of two, those whose product lands beside the
// smallest normal, a power of two or the overflow point, and random bit patterns and audio samples.
std::vector<float> samples_for(float k) {
    std::vector<float> x = {0.0f,
                            -0.0f,
                            held_inf,
                            -held_inf,
                            held_bits(0x7FC01234),
                            held_bits(0xFFC00001),
                            held_bits(0x7F800001), // signalling
                            held_bits(0x7FBFFFFF),
                            held_bits(1),
                            -held_bits(1),
                            held_bits(0x00400000),
                            held_bits(0x007FFFFF),
                            flt_min,
                            -flt_min,
                            flt_max,
                            -flt_max,
                            1.0f,
                            -1.0f,
                            0.5f,
                            0.75f,
                            3.0f,
                            0.1f,
                            -0.3f};
    for (const float p : {1.0f, 2.0f, 0x1p-126f, 0x1p-125f, 0x1p127f, 0x1p-20f, 0x1p64f}) {
        x.push_back(std::nextafter(p, 0.0f));
        x.push_back(std::nextafter(p, held_inf));
        x.push_back(-std::nextafter(p, held_inf));
    }
    const double c = static_cast<double>(k) * 10.0;
    if (std::isfinite(c) && c != 0.0) {
        for (const double target : {0x1p-126, 0x1p-149, 0x1p-127, 1.0, 0x1p100, static_cast<double>(flt_max),
                                    0x1p128 * (1.0 - 0x1p-25)}) {
            const double t = target / std::fabs(c);
            if (t > static_cast<double>(flt_max)) continue;
            float v = std::nextafter(static_cast<float>(t), 0.0f);
            for (int i = 0; i < 3; ++i) v = std::nextafter(v, 0.0f);
            for (int i = 0; i < 9; ++i, v = std::nextafter(v, held_inf)) {
                x.push_back(v);
                x.push_back(-v);
            }
        }
    }
    std::mt19937 random(12345);
    std::uniform_real_distribution<float> audio(-1.0f, 1.0f);
    for (int i = 0; i < 200; ++i) {
        x.push_back(held_bits(static_cast<uint32_t>(random())));
        x.push_back(audio(random));
    }
    // An odd count, so that every loop finishes with a short run of four and single samples.
    if (x.size() % 16 < 5) x.push_back(0.25f);
    if (x.size() % 2 == 0) x.push_back(-0.25f);
    return x;
}

std::vector<vector_isa> versions() {
    std::vector<vector_isa> v;
    for (const vector_isa isa : {vector_isa::baseline, vector_isa::avx2, vector_isa::avx512})
        if (runs_vector_isa(isa)) v.push_back(isa);
    return v;
}

// The samples of every held value, made before a test switches its mode: flushing would change them.
std::vector<std::vector<float>> samples_of_every_case() {
    std::vector<std::vector<float>> all;
    for (const held_case& c : held_cases) all.push_back(samples_for(c.k));
    return all;
}

// Every held value against every sample, each version, either input held, into another block and
// onto the samples themselves.
void expect_double_product_bits(const std::vector<std::vector<float>>& samples, bool flushed) {
    EXPECT_EQ(platform::denormals_flushed(), flushed);
    for (size_t ci = 0; ci < std::size(held_cases); ++ci) {
        const held_case& c = held_cases[ci];
        const std::vector<float>& x = samples[ci];
        const auto n = static_cast<int32_t>(x.size());
        for (const held_input held : {held_input::input_1, held_input::input_2}) {
            std::vector<float> want(x.size());
            for (size_t i = 0; i < x.size(); ++i)
                want[i] = held == held_input::input_2 ? times_ten(x[i], c.k) : times_ten(c.k, x[i]);
            for (const vector_isa isa : versions()) {
                std::vector<float> y(x.size(), 7.0f);
                multiply_held_loop(isa, c.k, held, x.data(), y.data(), n);
                std::vector<float> same = x;
                multiply_held_loop(isa, c.k, held, same.data(), same.data(), n);
                int faults = 0;
                for (size_t i = 0; i < x.size() && faults < 5; ++i) {
                    if (hex(y[i]) == hex(want[i]) && hex(same[i]) == hex(want[i])) continue;
                    ++faults;
                    ADD_FAILURE() << c.name << ", input " << (held == held_input::input_2 ? 2 : 1)
                                  << " held, " << vector_isa_name(isa) << (flushed ? ", flushed" : "")
                                  << ": x = " << hex(x[i]) << " gave " << hex(y[i]) << " / in place "
                                  << hex(same[i]) << ", want " << hex(want[i]);
                }
            }
        }
    }
}

TEST(MultiplyHeld, EveryLoopGivesTheBitsOfTheDoubleProduct) {
    expect_double_product_bits(samples_of_every_case(), false);
}

TEST(MultiplyHeld, EveryLoopGivesTheBitsOfTheDoubleProductWithDenormalsFlushed) {
    const std::vector<std::vector<float>> samples = samples_of_every_case();
    const platform::audio_thread_scope flushed;
    const platform::audio_thread_exemption test_code; // the mode only, not the audio thread's rules
    expect_double_product_bits(samples, true);
}

using MultiplyHeldModule = SoundModuleTest;

// The module itself, the held value changing under a streaming input: each change picks its loop
// afresh, single or double.
TEST_F(MultiplyHeldModule, FollowsAHeldValueThatChangesBetweenLoops) {
    const float held[] = {0.1f, 0.05f, 0.5f, 0.3f, -0.1f, 0.0f, 0.2f};
    const sample_time every = 100; // not a whole block: changes fall inside blocks
    const float xs[] = {0.3f,  -0.7f, 1.0f,   0.1f,   held_inf, held_bits(0x7FC01234),
                        -0.0f, 3e38f, 0.999f, -1e-3f, 1e-3f};
    const auto wave = [&xs](sample_time t) { return xs[t % std::size(xs)]; };
    struct wiring {
        int32_t held_plug;
        ug_base* m;
        ug_probe* out;
    };
    std::vector<wiring> wirings;
    for (const int32_t plug : {0, 1}) {
        ug_base* m = add("Multiply");
        rig_source* k = constant(held[0], plug, m);
        for (size_t i = 1; i < std::size(held); ++i)
            rig.at(static_cast<sample_time>(i) * every, [k, v = held[i]] { k->hold(v); });
        stream(wave, 1 - plug, m);
        wirings.push_back({plug, m, watch(m, 2)});
    }
    start();
    const auto length = static_cast<sample_time>(std::size(held)) * every;
    run(length);
    for (const wiring& w : wirings) {
        ASSERT_GE(w.out->samples.size(), static_cast<size_t>(length));
        for (sample_time t = 0; t < length; ++t) {
            const float k = held[t / every];
            const float want = w.held_plug == 1 ? times_ten(wave(t), k) : times_ten(k, wave(t));
            if (k == 0.0f) continue; // the zero short cut settles the output: its own test's matter
            ASSERT_EQ(hex(w.out->samples[static_cast<size_t>(t)]), hex(want))
                << "input " << w.held_plug + 1 << " held at " << k << ", sample " << t;
        }
    }
}

} // namespace
} // namespace kv::sound_test
