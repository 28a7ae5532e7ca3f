// The oscillator's fixed-pitch table read, several samples at a time in each version the processor
// runs, against the one-sample read of the table, compared to the bit: any slip in the sample
// pairs' loads, the lane order, the leftover samples, the phase carried from call to call or the
// order of the arithmetic shows as a changed bit.

#include "modules/sound/oscillator.h"
#include "modules/sound/vector_isa.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kv {
namespace {

// Every table an oscillator can read, named for the messages.
std::vector<std::pair<std::string, const osc_wavetable*>> all_tables() {
    const osc_table_sets& sets = osc_shared_tables();
    std::vector<std::pair<std::string, const osc_wavetable*>> tables;
    const std::pair<const char*, const wavetable_set*> named[] = {{"sine", &sets.sine},
                                                                  {"smooth saw", &sets.saw_smooth},
                                                                  {"plain saw", &sets.saw_plain},
                                                                  {"triangle", &sets.triangle},
                                                                  {"cosine", &sets.cosine}};
    for (const auto& [name, set] : named)
        for (size_t k = 0; k < set->size(); ++k)
            tables.emplace_back(std::string(name) + " " + std::to_string(k), (*set)[k].get());
    tables.emplace_back("silent", &sets.silent);
    return tables;
}

// The one-sample loop the reads stand for, on the table's own samples.
uint32_t read_one_at_a_time(const float* t, uint32_t phase, uint32_t increment, float* out, int32_t count,
                            bool negate) {
    for (int32_t i = 0; i < count; ++i) {
        const float v = read_table(t, phase);
        out[i] = negate ? -v : v;
        phase += increment;
    }
    return phase;
}

// Every version of the read this processor runs.
std::vector<vector_isa> versions() {
    std::vector<vector_isa> v;
    for (const vector_isa isa : {vector_isa::baseline, vector_isa::avx2, vector_isa::avx512})
        if (runs_vector_isa(isa)) v.push_back(isa);
    return v;
}

::testing::AssertionResult same_bits(const std::vector<float>& got, const std::vector<float>& want) {
    if (got.size() != want.size()) return ::testing::AssertionFailure() << "length " << got.size();
    for (size_t i = 0; i < want.size(); ++i)
        if (std::bit_cast<uint32_t>(got[i]) != std::bit_cast<uint32_t>(want[i]))
            return ::testing::AssertionFailure()
                   << "sample " << i << ": " << got[i] << " instead of " << want[i];
    return ::testing::AssertionSuccess();
}

// The shared sets take their partials from one table of sines at every harmonic; each must be the
// set its kind builds alone, to the bit, bounds included.
TEST(OscillatorTables, SharedSetsAreTheSetsBuiltAlone) {
    const osc_table_sets& sets = osc_shared_tables();
    struct kind {
        const char* name;
        const wavetable_set* shared;
        int32_t kind;
        bool smooth;
    };
    const kind kinds[] = {{"sine", &sets.sine, wk_sine, true},
                          {"smooth saw", &sets.saw_smooth, wk_saw, true},
                          {"plain saw", &sets.saw_plain, wk_saw, false},
                          {"triangle", &sets.triangle, wk_triangle, false},
                          {"cosine", &sets.cosine, wk_cosine, true}};
    for (const kind& k : kinds) {
        SCOPED_TRACE(k.name);
        wavetable_set alone;
        build_wavetable_set(alone, k.kind, k.smooth);
        ASSERT_EQ(alone.size(), k.shared->size());
        for (size_t t = 0; t < alone.size(); ++t) {
            const osc_wavetable& a = *alone[t];
            const osc_wavetable& b = *(*k.shared)[t];
            EXPECT_EQ(a.top_bound, b.top_bound) << t;
            EXPECT_EQ(a.switch_down_bound, b.switch_down_bound) << t;
            EXPECT_EQ(a.keep_low_bound, b.keep_low_bound) << t;
            for (int32_t j = 0; j < osc_wavetable::samples; ++j)
                ASSERT_EQ(std::bit_cast<uint32_t>(a.data[static_cast<size_t>(j)]),
                          std::bit_cast<uint32_t>(b.data[static_cast<size_t>(j)]))
                    << "table " << t << ", sample " << j;
        }
    }
}

TEST(OscillatorTableRead, ReadsEveryTableAsOneSampleAtATime) {
    struct run_case {
        uint32_t phase;
        uint32_t increment;
        int32_t count;
    };
    const run_case runs[] = {
        {0, 1u << 23, 512},             // every index once, at a fraction of 0
        {0x400000u, 1u << 23, 512},     // every index once, halfway to the next
        {0xFFFFFF00u, 0x01234567u, 97}, // wraps early and often; leftovers after 96
        {0x12345678u, 0, 33},           // a standing phase
        {0x7FFFFFFFu, 1, 64},           // crosses the middle by a step of one
        {0x9E3779B9u, 0xFFFFFFFFu, 71}, // the largest increment: one step back a sample
        {0x2545F491u, 0x80000001u, 45}, // half a cycle a sample
        {0xDEADBEEFu, 0x00B60B61u, 64}, // a voice in the middle of the keyboard
        {0x00000001u, 0x00012345u, 3},  // fewer than one step of four
        {0xFF800000u, 0x00800000u, 64}, // the last index, then wrapping to the first
        {0x5A5A5A5Au, 0x11111111u, 13}, // leftovers after a step of eight and one of four
    };
    for (const vector_isa isa : versions()) {
        SCOPED_TRACE(vector_isa_name(isa));
        for (const auto& [name, table] : all_tables()) {
            SCOPED_TRACE(name);
            for (const run_case& r : runs) {
                for (const bool negate : {false, true}) {
                    SCOPED_TRACE("phase " + std::to_string(r.phase) + ", increment " +
                                 std::to_string(r.increment) + (negate ? ", negated" : ""));
                    // A guard after the samples: nothing may be written past the count.
                    std::vector<float> want(static_cast<size_t>(r.count) + 1, 7.0f);
                    std::vector<float> got(want.size(), 7.0f);
                    const float* t = table->data.get();
                    const uint32_t want_end =
                        read_one_at_a_time(t, r.phase, r.increment, want.data(), r.count, negate);
                    const uint32_t got_end =
                        read_table_run(isa, t, r.phase, r.increment, got.data(), r.count, negate);
                    EXPECT_EQ(got_end, want_end);
                    ASSERT_TRUE(same_bits(got, want));
                }
            }
        }
    }
}

// Voices as the engine runs them: each in blocks cut where its own events fall (a pitch that
// changes inside a block, a start, a sleep that leaves its phase where it was, a wake), so the
// loop starts at every offset and leaves leftovers of every length, carrying the phase from call
// to call.
TEST(OscillatorTableRead, VoicesCutAtTheirOwnEventsComeOutAsOneSampleAtATime) {
    constexpr int32_t block = 64;
    constexpr int32_t samples = 40 * block;
    struct voice {
        uint32_t phase;
        uint32_t increment;
        uint32_t later_increment; // from change_at on
        int32_t start;
        int32_t change_at;
        int32_t sleep_from;
        int32_t wake_at;
        bool negate;
    };
    const voice voices[] = {
        {0, 0x00B60B61u, 0x00C0FFEEu, 0, 100, 900, 1400, false},
        {0x80000000u, 0x0123456u, 0x02468ACu, 7, 1001, 2000, 2001, true},
        {0x13579BDFu, 0x3456789u, 0x0010000u, 64, 130, 600, 1700, false},
        {0xFEDCBA98u, 0x7FFFFFFu, 0x7FFFFFFu, 129, 2047, 1111, 1113, true},
        {0x0000FFFFu, 0x0000801u, 0x9000001u, 333, 334, 2500, 2559, false},
    };
    const osc_wavetable& table = *osc_shared_tables().saw_smooth[3];
    for (const vector_isa isa : versions()) {
        SCOPED_TRACE(vector_isa_name(isa));
        for (size_t v = 0; v < std::size(voices); ++v) {
            SCOPED_TRACE("voice " + std::to_string(v));
            const voice& x = voices[v];
            auto awake = [&x](int32_t t) { return t >= x.start && !(t >= x.sleep_from && t < x.wake_at); };
            auto increment_at = [&x](int32_t t) {
                return t >= x.change_at ? x.later_increment : x.increment;
            };
            std::vector<float> want(samples, 0.0f);
            uint32_t phase = x.phase;
            for (int32_t t = 0; t < samples; ++t) {
                if (!awake(t)) continue;
                phase = read_one_at_a_time(table.data.get(), phase, increment_at(t),
                                           &want[static_cast<size_t>(t)], 1, x.negate);
            }
            std::vector<float> got(samples, 0.0f);
            uint32_t lane_phase = x.phase;
            for (int32_t at = 0; at < samples;) {
                // The span ends at the block's end or the voice's next event, whichever is first.
                int32_t end = (at / block + 1) * block;
                for (const int32_t event : {x.start, x.change_at, x.sleep_from, x.wake_at})
                    if (event > at && event < end) end = event;
                if (awake(at))
                    lane_phase = read_table_run(isa, table.data.get(), lane_phase, increment_at(at),
                                                &got[static_cast<size_t>(at)], end - at, x.negate);
                at = end;
            }
            EXPECT_EQ(lane_phase, phase);
            ASSERT_TRUE(same_bits(got, want));
        }
    }
}

} // namespace
} // namespace kv
