// The voice loops that come in versions for AVX2 and AVX-512 (the side-by-side filter recursion,
// the envelopes' ramps, the VCA, the adder's sum), each version run on the same data as the
// plain one and compared to the bit, and the plain one against the one-sample arithmetic it
// stands for. A version this processor cannot run is left out (the test says which ran). The
// lengths are cut so that every version's leftover samples run too, the data holds NaNs,
// infinities, negative zeros and values near the denormal flush.

#include "engine/voice_lanes.h"
#include "modules/sound/adder.h"
#include "modules/sound/envelope.h"
#include "modules/sound/sample_lanes.h"
#include "modules/sound/svf_filter.h"
#include "modules/sound/vca.h"
#include "modules/sound/vector_isa.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

// A namespace of its own: the folder's tests compile several to a unit.
namespace kv::wide_loops_test {
namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr int32_t max_lanes = lane_group::max_lanes;
constexpr int32_t lengths[] = {1, 3, 7, 8, 15, 16, 17, 31, 63, 64, 65, 96, 129};

std::string bits_of(float x) {
    std::ostringstream s;
    s << std::hex << std::bit_cast<uint32_t>(x);
    return s.str();
}

// Same bits, or NaN on both sides (the order of two NaN operands is the compiler's to choose).
::testing::AssertionResult same_bits(float got, float want, size_t at) {
    if (std::bit_cast<uint32_t>(got) == std::bit_cast<uint32_t>(want) ||
        (std::isnan(got) && std::isnan(want)))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "at " << at << ": " << got << " instead of " << want << " (bits "
                                         << bits_of(got) << " instead of " << bits_of(want) << ")";
}

::testing::AssertionResult same_block(const std::vector<float>& got, const std::vector<float>& want) {
    if (got.size() != want.size()) return ::testing::AssertionFailure() << "sizes differ";
    for (size_t i = 0; i < want.size(); ++i) {
        ::testing::AssertionResult r = same_bits(got[i], want[i], i);
        if (!r) return r;
    }
    return ::testing::AssertionSuccess();
}

// A repeatable value in [-1, 1) for (k, t).
float hashed(uint32_t k, uint32_t t) {
    uint32_t x = t * 2654435761u ^ (k + 1) * 40503u;
    x ^= x >> 15;
    x *= 2246822519u;
    x ^= x >> 13;
    return static_cast<float>(x >> 8) / 8388608.0f - 1.0f;
}

// The wider versions this processor runs.
std::vector<vector_isa> wide_versions() {
    std::vector<vector_isa> v;
    for (const vector_isa isa : {vector_isa::avx2, vector_isa::avx512})
        if (runs_vector_isa(isa)) v.push_back(isa);
    return v;
}

TEST(WideLoops, TheWidestSetIsOneThisProcessorRuns) {
    const vector_isa best = best_vector_isa();
    EXPECT_TRUE(runs_vector_isa(vector_isa::baseline));
    EXPECT_TRUE(runs_vector_isa(best));
    EXPECT_EQ(best, best_vector_isa());
    for (const vector_isa isa : {vector_isa::baseline, vector_isa::avx2, vector_isa::avx512})
        if (static_cast<int>(isa) > static_cast<int>(best)) {
            EXPECT_FALSE(runs_vector_isa(isa));
        }
    RecordProperty("vector_isa", vector_isa_name(best));
    std::cout << "this processor runs the " << vector_isa_name(best) << " versions\n";
}

// --- filter --------------------------------------------------------------------------------------

// Filter k's input: noise with a pitch of its own; lane 2 silent (its band state decays towards
// the flush), lane 5 with a NaN, lane 6 quiet enough to come near the flush.
float filter_input(int32_t k, int32_t t) {
    if (k == 2) return 0.0f;
    if (k == 5 && t == 11) return nan;
    const float scale = k == 6 ? 1e-12f : 0.5f;
    return scale * hashed(static_cast<uint32_t>(k), static_cast<uint32_t>(t));
}

struct filter_lanes {
    std::vector<std::vector<float>> in;
    std::vector<std::vector<float>> out;
    float f[max_lanes] = {};
    float q[max_lanes] = {};
    float band[max_lanes] = {};
    float low[max_lanes] = {};
    bool counts[max_lanes] = {};

    filter_lanes(int32_t n, int32_t count, bool unit_damping) : in(n), out(n) {
        for (int32_t k = 0; k < n; ++k) {
            for (int32_t t = 0; t < count; ++t) in[k].push_back(filter_input(k, t));
            out[k].assign(static_cast<size_t>(count), -7.0f);
            f[k] = 0.02f + 0.05f * static_cast<float>(k);
            q[k] = unit_damping ? 1.0f : 0.3f + 0.2f * static_cast<float>(k % 5);
            band[k] = k == 2 ? 1e-9f : 0.1f * hashed(99, static_cast<uint32_t>(k));
            low[k] = 0.2f * hashed(98, static_cast<uint32_t>(k));
        }
    }

    void run(vector_isa isa) {
        const auto n = static_cast<int32_t>(in.size());
        std::vector<const float*> ins;
        std::vector<float*> outs;
        for (int32_t k = 0; k < n; ++k) {
            ins.push_back(in[k].data());
            outs.push_back(out[k].data());
        }
        svf_low_lanes(isa, ins.data(), outs.data(), n, static_cast<int32_t>(in[0].size()), f, q, band, low,
                      counts);
    }
};

TEST(WideLoops, FilterLanesGiveTheBitsOfTheRecursionAlone) {
    for (const bool unit : {true, false}) {
        for (int32_t n = 1; n <= max_lanes; ++n) {
            for (const int32_t count : lengths) {
                SCOPED_TRACE(std::string(unit ? "unit damping, " : "mixed damping, ") + std::to_string(n) +
                             " filters, " + std::to_string(count) + " samples");
                filter_lanes plain(n, count, unit);
                const filter_lanes start = plain;
                plain.run(vector_isa::baseline);
                // Each lane against the recursion without the flush, alone.
                for (int32_t k = 0; k < n; ++k) {
                    SCOPED_TRACE("filter " + std::to_string(k));
                    float b = start.band[k];
                    float l = start.low[k];
                    float smallest = inf;
                    for (int32_t t = 0; t < count; ++t) {
                        l = l + start.f[k] * b;
                        const float high = start.in[k][t] - start.q[k] * b - l;
                        b = b + start.f[k] * high;
                        smallest = std::fmin(smallest, std::fabs(b));
                        ASSERT_TRUE(same_bits(plain.out[k][t], l, static_cast<size_t>(t)));
                    }
                    const bool counts = smallest > 0x1p-35f && !std::isnan(b) && !std::isnan(l);
                    ASSERT_EQ(plain.counts[k], counts);
                    EXPECT_TRUE(same_bits(plain.band[k], counts ? b : start.band[k], 0));
                    EXPECT_TRUE(same_bits(plain.low[k], counts ? l : start.low[k], 0));
                }
                for (const vector_isa isa : wide_versions()) {
                    SCOPED_TRACE(vector_isa_name(isa));
                    filter_lanes wide = start;
                    wide.run(isa);
                    for (int32_t k = 0; k < n; ++k) {
                        ASSERT_TRUE(same_block(wide.out[k], plain.out[k])) << "filter " << k;
                        ASSERT_EQ(wide.counts[k], plain.counts[k]) << "filter " << k;
                        ASSERT_TRUE(same_bits(wide.band[k], plain.band[k], 0)) << "filter " << k;
                        ASSERT_TRUE(same_bits(wide.low[k], plain.low[k], 0)) << "filter " << k;
                    }
                }
            }
        }
    }
}

// --- envelope ramps ------------------------------------------------------------------------------

TEST(WideLoops, EnvelopeRampsAddTheirStepsInTurn) {
    // Steps whose sums round at every sample, a negative zero start, and a step of zero.
    const float starts[] = {0.0f, -0.0f, 1.0f, 0.3f, 7.9f, -2.5f, 1e-30f, 5.0f};
    const float steps[] = {0.0001f, 1e-7f, -0.00037f, 0.0f, 3.3e-5f, 0.01f, 1e-38f, -1.1e-3f};
    for (int32_t r = 1; r <= max_lanes; ++r) {
        for (const int32_t count : lengths) {
            SCOPED_TRACE(std::to_string(r) + " ramps, " + std::to_string(count) + " samples");
            std::vector<float> s(static_cast<size_t>(r));
            std::vector<float> ds(static_cast<size_t>(r));
            for (int32_t k = 0; k < r; ++k) {
                // Past the eighth lane the starts come again, one higher.
                const int32_t again = k / 8;
                s[k] = starts[k % 8] + static_cast<float>(again);
                ds[k] = steps[k % 8];
            }
            auto run = [&](vector_isa isa, std::vector<float>& level) {
                std::vector<std::vector<float>> out(static_cast<size_t>(r), std::vector<float>(count, -7.0f));
                std::vector<float*> outs;
                outs.reserve(out.size());
                for (auto& o : out) outs.push_back(o.data());
                envelope_ramp_lanes(isa, level.data(), ds.data(), outs.data(), r, count);
                return out;
            };
            std::vector<float> plain_level = s;
            const auto plain = run(vector_isa::baseline, plain_level);
            for (int32_t k = 0; k < r; ++k) {
                float level = s[k];
                std::vector<float> want(static_cast<size_t>(count));
                for (float& w : want) w = level += ds[k];
                ASSERT_TRUE(same_block(plain[k], want)) << "ramp " << k;
                ASSERT_TRUE(same_bits(plain_level[k], level, 0)) << "ramp " << k;
            }
            for (const vector_isa isa : wide_versions()) {
                SCOPED_TRACE(vector_isa_name(isa));
                std::vector<float> level = s;
                const auto wide = run(isa, level);
                for (int32_t k = 0; k < r; ++k) {
                    ASSERT_TRUE(same_block(wide[k], plain[k])) << "ramp " << k;
                    ASSERT_TRUE(same_bits(level[k], plain_level[k], 0)) << "ramp " << k;
                }
            }
        }
    }
}

// --- VCA -----------------------------------------------------------------------------------------

// Volumes and signals with the values a comparison or a product treats apart.
float vca_value(uint32_t k, int32_t t) {
    static const float odd[] = {nan, -nan, inf, -inf, -0.0f, 0.0f, 1e-40f, -1e-40f, 3e38f};
    if (t % 5 == 2) return odd[static_cast<size_t>(t / 5 + k) % (sizeof odd / sizeof odd[0])];
    return 2.0f * hashed(k, static_cast<uint32_t>(t));
}

// A product past the float range held at the largest float of its sign; NaN stays NaN.
float held_to_float_range(float x) {
    constexpr float largest = std::numeric_limits<float>::max();
    if (x > largest) return largest;
    if (x < -largest) return -largest;
    return x;
}

TEST(WideLoops, VcaLoopsMultiplyEachSampleAsAlone) {
    const float gains[] = {0.7f, 0.0f, -0.0f, 1e-20f, nan};
    for (const int32_t count : lengths) {
        // The output starts one float past a register's boundary, as a block cut inside does.
        std::vector<float> in(static_cast<size_t>(count) + 1);
        std::vector<float> volume(static_cast<size_t>(count) + 1);
        for (int32_t t = 0; t <= count; ++t) {
            in[t] = vca_value(1, t);
            volume[t] = vca_value(2, t);
        }
        for (const float g : gains) {
            SCOPED_TRACE("gain " + std::to_string(g) + ", " + std::to_string(count) + " samples");
            std::vector<float> want(static_cast<size_t>(count));
            for (int32_t t = 0; t < count; ++t) want[t] = held_to_float_range(g * in[t + 1]);
            for (const vector_isa isa : {vector_isa::baseline, vector_isa::avx2, vector_isa::avx512}) {
                if (!runs_vector_isa(isa)) continue;
                SCOPED_TRACE(vector_isa_name(isa));
                std::vector<float> out(static_cast<size_t>(count), -7.0f);
                vca_gain_loop(isa, g, in.data() + 1, out.data(), count);
                ASSERT_TRUE(same_block(out, want));
            }
        }
        SCOPED_TRACE("streaming volume, " + std::to_string(count) + " samples");
        std::vector<float> want(static_cast<size_t>(count));
        for (int32_t t = 0; t < count; ++t)
            want[t] = held_to_float_range(
                in[t + 1] * std::min(volume[t + 1] > 0.0f ? volume[t + 1] : 0.0f, vca_gain_limit));
        for (const vector_isa isa : {vector_isa::baseline, vector_isa::avx2, vector_isa::avx512}) {
            if (!runs_vector_isa(isa)) continue;
            SCOPED_TRACE(vector_isa_name(isa));
            std::vector<float> out(static_cast<size_t>(count), -7.0f);
            vca_linear_loop(isa, in.data() + 1, volume.data() + 1, out.data(), count);
            ASSERT_TRUE(same_block(out, want));
        }
    }
}

// --- scale (the multiplier by a held factor) ------------------------------------------------------

TEST(WideLoops, ScaleLoopsMultiplyEverySampleByTheGain) {
    const float gains[] = {0.7f, -3.0f, 0.0f, inf};
    for (const int32_t count : lengths) {
        // From one float past a register's boundary, as a block cut inside starts.
        std::vector<float> in(static_cast<size_t>(count) + 1);
        for (int32_t t = 0; t <= count; ++t) in[t] = hashed(3, static_cast<uint32_t>(t));
        for (const float g : gains) {
            SCOPED_TRACE("gain " + std::to_string(g) + ", " + std::to_string(count) + " samples");
            std::vector<float> want(static_cast<size_t>(count));
            for (int32_t t = 0; t < count; ++t) want[t] = g * in[t + 1];
            for (const vector_isa isa : {vector_isa::baseline, vector_isa::avx2, vector_isa::avx512}) {
                if (!runs_vector_isa(isa)) continue;
                SCOPED_TRACE(vector_isa_name(isa));
                std::vector<float> out(static_cast<size_t>(count), -7.0f);
                scale_loop_for(isa)(g, in.data() + 1, out.data(), count);
                ASSERT_TRUE(same_block(out, want));
            }
        }
    }
}

// --- adder ---------------------------------------------------------------------------------------

TEST(WideLoops, AdderSumsEveryInputInItsOrder) {
    constexpr int32_t pos = 5;
    for (const int32_t inputs : {1, 2, 5, 9, 64, 257}) {
        for (const int32_t count : lengths) {
            SCOPED_TRACE(std::to_string(inputs) + " inputs, " + std::to_string(count) + " samples");
            // Inputs of very different sizes, so that any other order of the additions rounds
            // otherwise; an infinity and a NaN now and then.
            std::vector<std::vector<float>> in(static_cast<size_t>(inputs));
            std::vector<const float*> ins;
            for (int32_t k = 0; k < inputs; ++k) {
                for (int32_t t = 0; t < pos + count; ++t) {
                    float v = std::ldexp(hashed(static_cast<uint32_t>(k), static_cast<uint32_t>(t)),
                                         (k % 7) * 5 - 12);
                    if (k == 3 && t == pos + 9) v = inf;
                    if (k == 4 && t == pos + 40) v = nan;
                    in[k].push_back(v);
                }
                ins.push_back(in[k].data());
            }
            std::vector<float> start(static_cast<size_t>(count));
            for (int32_t t = 0; t < count; ++t) start[t] = in[0][pos + t];
            std::vector<float> want = start;
            for (int32_t t = 0; t < count; ++t)
                for (int32_t k = inputs - 1; k >= 1; --k) want[t] = want[t] + in[k][pos + t];
            for (const vector_isa isa : {vector_isa::baseline, vector_isa::avx2, vector_isa::avx512}) {
                if (!runs_vector_isa(isa)) continue;
                SCOPED_TRACE(vector_isa_name(isa));
                std::vector<float> out = start;
                add_voice_inputs(isa, out.data(), ins.data(), inputs - 1, pos, count);
                ASSERT_TRUE(same_block(out, want));
            }
        }
    }
}

} // namespace
} // namespace kv::wide_loops_test
