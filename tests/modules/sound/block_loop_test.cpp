// The block routines of the modules every synthesizer voice runs (the state-variable filter with a
// fixed cutoff, the voice-summing adder, the VCA, the oscillator at a fixed pitch) against the
// one-sample-at-a-time arithmetic they stand for, compared to the bit: they take shortcuts (a
// recursion without its denormal flush while that cannot matter, several samples at once, table
// reads gathered eight at a time) that must never change a result. Blocks are cut at odd places
// so that the leftover samples of every routine run too.

#include "engine/voice_lanes.h"
#include "modules/sound/adder.h"
#include "modules/sound/envelope.h"
#include "modules/sound/filter_tables.h"
#include "modules/sound/oscillator.h"
#include "modules/sound/svf_filter.h"
#include "modules/sound/vca.h"

#include "tools/module_rig.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// A namespace of its own: the folder's tests compile several to a unit.
namespace kv::block_loop_test {
namespace {

using test::module_rig;
using test::rig_source;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Same bits, or NaN on both sides.
::testing::AssertionResult same_sample(float got, float want, size_t at) {
    if (std::bit_cast<uint32_t>(got) == std::bit_cast<uint32_t>(want) ||
        (std::isnan(got) && std::isnan(want)))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "sample " << at << ": " << got << " instead of " << want;
}

// A repeatable value in [-1, 1) for (k, t).
float hashed(uint32_t k, int64_t t) {
    uint32_t x = static_cast<uint32_t>(t) * 2654435761u ^ (k + 1) * 40503u;
    x ^= x >> 15;
    x *= 2246822519u;
    x ^= x >> 13;
    return static_cast<float>(x >> 8) / 8388608.0f - 1.0f;
}

constexpr sample_time k_cuts[] = {5, 13, 100, 1001, 1002, 2047, 4099, 7777, 12345, 20001, 29999};

// Cuts the blocks of a run at these times as well.
void cut_blocks(module_rig& rig) {
    for (sample_time t : k_cuts) rig.at(t, [] {});
}

// Whether a block of a cut run (blocks of the rig's size, cut as above) starts at t.
bool block_starts_at(const module_rig& rig, sample_time t) {
    if (t % rig.block_size() == 0) return true;
    for (sample_time c : k_cuts)
        if (c == t) return true;
    return false;
}

// A signal, then silence long enough for the states to decay past the flush into exact zeros,
// then the signal again, a NaN, and the signal after it.
float filter_input(sample_time t) {
    if (t == 0) return 0.0f;
    if (t >= 6000 && t < 26000) return 0.0f;
    if (t == 30000) return nan;
    return 0.4f * hashed(0, t) + 0.3f * static_cast<float>(t % 97) / 97.0f;
}

TEST(BlockLoops, StateVariableFilterWithAFixedCutoffKeepsEveryFlush) {
    struct row {
        const char* output;
        const char* pitch;
        const char* resonance;
    };
    const row rows[] = {
        {"Low Pass", "5", "5"},  // the voices' filter
        {"Low Pass", "8", "9"},  // a high cutoff that rings
        {"Hi Pass", "4", "2"},   // the other single-output routine
        {"Hi Pass", "6", "5"},   // the same at the default resonance
        {"Low Pass", "-2", "0"}, // a cutoff so low that the band state stays tiny
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.output) + " at pitch " + r.pitch + ", resonance " + r.resonance);
        module_rig rig;
        auto* sv = dynamic_cast<ug_filter_sv*>(rig.add("SV Filter"));
        ASSERT_NE(sv, nullptr);
        rig.set(sv, "Pitch", r.pitch);
        rig.set(sv, "Resonance", r.resonance);
        rig_source* in = rig.source(sv, "Signal", 0.0f);
        rig.at(0, [in] { in->stream(filter_input); });
        test::rig_capture* out = rig.capture(sv, r.output);
        cut_blocks(rig);
        const int64_t n = 40000;
        rig.run(n);
        ASSERT_EQ(out->samples.size(), static_cast<size_t>(n));

        const bool low_pass = std::string(r.output) == "Low Pass";
        float band = 0.0f;
        float low = 0.0f;
        for (int64_t t = 0; t < n; ++t) {
            // A NaN left in the states is cleared where its block ends.
            if (block_starts_at(rig, t) && !(std::isfinite(low) && std::isfinite(band))) low = band = 0.0f;
            low = low + sv->F * band;
            const float high = filter_input(t) - sv->q * band - low;
            band = flush(band + sv->F * high);
            ASSERT_TRUE(same_sample(out->samples[static_cast<size_t>(t)], low_pass ? low : high,
                                    static_cast<size_t>(t)));
        }
    }
}

// Filters side by side, as the voices of a patch hold them: grouped in lanes, the scheduler runs
// them together whenever they are due for the same span. Each must still come out as if it ran
// alone: different cutoffs and resonances, one input that falls silent (its band state decays past
// the flush), one whose pitch steps inside a block (it has an event of its own there).
void check_side_by_side(const std::vector<const char*>& resonances, int32_t lanes) {
    constexpr int filters = 7;
    constexpr sample_time silent_from = 3000;
    constexpr sample_time step_at = 2537;
    constexpr int stepped = 4;
    const char* pitches[filters] = {"5", "5.5", "4", "6", "3", "5", "7"};
    auto input = [](int k) {
        return [k](sample_time t) {
            if (t == 0 || (k == 2 && t >= silent_from)) return 0.0f;
            return 0.5f * hashed(static_cast<uint32_t>(k) + 10, t);
        };
    };
    module_rig rig;
    std::vector<ug_filter_sv*> svs;
    std::vector<test::rig_capture*> outs;
    rig_source* pitch_source = nullptr;
    for (int k = 0; k < filters; ++k) {
        auto* sv = dynamic_cast<ug_filter_sv*>(rig.add("SV Filter"));
        ASSERT_NE(sv, nullptr);
        rig.set(sv, "Resonance", resonances[static_cast<size_t>(k)]);
        if (k == stepped)
            pitch_source = rig.source(sv, "Pitch", 0.3f);
        else
            rig.set(sv, "Pitch", pitches[k]);
        rig_source* in = rig.source(sv, "Signal", 0.0f);
        rig.at(0, [in, f = input(k)] { in->stream(f); });
        svs.push_back(sv);
        outs.push_back(rig.capture(sv, "Low Pass"));
    }
    const lane_group group(std::vector<ug_base*>(svs.begin(), svs.end()), lanes);
    float f_before_step = 0.0f;
    rig.at(step_at, [&] {
        f_before_step = svs[stepped]->F;
        pitch_source->hold(0.55f);
    });
    cut_blocks(rig);
    const int64_t n = 20000;
    rig.run(n);
    for (int k = 0; k < filters; ++k) {
        SCOPED_TRACE("filter " + std::to_string(k));
        ASSERT_EQ(outs[static_cast<size_t>(k)]->samples.size(), static_cast<size_t>(n));
        const ug_filter_sv& sv = *svs[static_cast<size_t>(k)];
        if (k == stepped) {
            ASSERT_NE(f_before_step, sv.F);
        }
        float band = 0.0f;
        float low = 0.0f;
        for (int64_t t = 0; t < n; ++t) {
            const float f = k == stepped && t < step_at ? f_before_step : sv.F;
            low = low + f * band;
            const float high = input(k)(t) - sv.q * band - low;
            band = flush(band + f * high);
            ASSERT_TRUE(same_sample(outs[static_cast<size_t>(k)]->samples[static_cast<size_t>(t)], low,
                                    static_cast<size_t>(t)));
        }
        EXPECT_EQ(sv.band, band);
        EXPECT_EQ(sv.low, low);
    }
    EXPECT_GT(group.runs_together(), 0);
}

TEST(BlockLoops, FiltersSideBySideEachRunAsAlone) {
    for (const int32_t lanes : {4, 8, 16, 32}) {
        SCOPED_TRACE(std::to_string(lanes) + " lanes");
        {
            SCOPED_TRACE("mixed resonances");
            check_side_by_side({"5", "5", "2", "8", "5", "0", "5"}, lanes);
        }
        {
            SCOPED_TRACE("the default resonance throughout");
            check_side_by_side({"5", "5", "5", "5", "5", "5", "5"}, lanes);
        }
    }
}

// Voices of oscillator, filter, ADSR, VCA and a second VCA at a fixed volume, each voice's copies
// grouped in lanes as the voices of a container group them, against the same voices run one
// module at a time: every output the same to the bit. The voices start, release and fall asleep at different
// samples, one starts again while others sleep, one's pitch steps inside a block (an event for that voice
// only), and the voices outnumber the lanes so that a short batch runs too. The last three voices start
// and stop at one sample, where their copies have events at the piece's first sample and join the others'
// batch; at that instant one's pitch steps, one's pitch starts to stream and one's gate streams (routines
// the batch does not run: those copies run alone).
struct voice_run {
    std::vector<test::rig_capture*> outs;
    std::vector<std::unique_ptr<lane_group>> groups;
};

void play_voices(module_rig& rig, voice_run& run, int32_t lanes) {
    constexpr int voices = 11;
    constexpr size_t per_voice = 5;
    std::vector<ug_base*> modules[per_voice];
    for (int k = 0; k < voices; ++k) {
        ug_base* osc = rig.add("Oscillator");
        ug_base* filter = rig.add("SV Filter");
        ug_base* env = rig.add("ADSR");
        ug_base* vca = rig.add("VCA");
        ug_base* fixed = rig.add("VCA");
        ASSERT_TRUE(osc && filter && env && vca && fixed);
        rig.set(osc, "Waveform", "1");
        rig_source* pitch = rig.source(osc, "Pitch", 0.3f + 0.02f * static_cast<float>(k));
        rig.set(filter, "Pitch", "5");
        rig.set(filter, "Resonance", k % 3 == 0 ? "2" : "5");
        rig.connect(osc, "Audio Out", filter, "Signal");
        rig.set(env, "Attack", "1");
        rig.set(env, "Decay", "2");
        rig.set(env, "Sustain", "7");
        rig.set(env, "Release", "1");
        rig_source* gate = rig.source(env, "Gate", 0.0f);
        rig.set(vca, "Response Curve", "2");
        rig.connect(filter, "Low Pass", vca, "Signal");
        rig.connect(env, "Signal Out", vca, "Volume");
        rig.set(fixed, "Volume", k % 2 == 0 ? "6" : "9.5");
        rig.connect(vca, "Output", fixed, "Signal");
        const std::pair<ug_base*, const char*> outputs[per_voice] = {{osc, "Audio Out"},
                                                                     {filter, "Low Pass"},
                                                                     {env, "Signal Out"},
                                                                     {vca, "Output"},
                                                                     {fixed, "Output"}};
        for (size_t i = 0; i < per_voice; ++i) {
            run.outs.push_back(rig.capture(outputs[i].first, outputs[i].second));
            modules[i].push_back(outputs[i].first);
        }
        const bool together = k >= voices - 3;
        const sample_time on = together ? 2000 : 64 * (k % 4) + 7 * k;
        const sample_time off = together ? 9000 : 3000 + 577 * k;
        if (k == voices - 1)
            rig.at(on,
                   [gate] { gate->stream([](sample_time t) { return (t / 300) % 3 == 2 ? 0.0f : 1.0f; }); });
        else
            rig.at(on, [gate] { gate->hold(1.0f); });
        rig.at(off, [gate] { gate->hold(0.0f); });
        if (k == voices - 3) rig.at(on, [pitch] { pitch->hold(0.5f); });
        if (k == voices - 2)
            rig.at(on, [pitch] {
                pitch->stream([](sample_time t) { return 0.3f + 2e-5f * static_cast<float>(t % 5000); });
            });
        if (k == 5) rig.at(off + 9000, [gate] { gate->hold(1.0f); });
        if (k == 2) rig.at(1234, [pitch] { pitch->hold(0.45f); });
        // Some voices' attack and decay end exactly where a span ends: the ramp's last sample is
        // written by its own rule then.
        if (k % 3 == 1 && !together) {
            auto* ramp = static_cast<ug_envelope_base*>(env);
            rig.at(on + 1, [&rig, ramp] {
                const sample_time attack_end = ramp->clock + ramp->steps_left;
                rig.at(attack_end, [] {});
                rig.at(attack_end + 1, [&rig, ramp] { rig.at(ramp->clock + ramp->steps_left, [] {}); });
            });
        }
    }
    if (lanes > 0)
        for (auto& group : modules) run.groups.push_back(std::make_unique<lane_group>(group, lanes));
}

TEST(BlockLoops, VoicesInLanesComeOutAsAlone) {
    const int64_t n = 24000;
    module_rig alone_rig;
    voice_run alone;
    play_voices(alone_rig, alone, 0);
    cut_blocks(alone_rig);
    alone_rig.run(n);
    for (const int32_t lanes : {4, 8, 16, 32}) {
        SCOPED_TRACE(std::to_string(lanes) + " lanes");
        module_rig rig;
        voice_run grouped;
        play_voices(rig, grouped, lanes);
        cut_blocks(rig);
        rig.run(n);
        ASSERT_EQ(grouped.outs.size(), alone.outs.size());
        for (size_t o = 0; o < alone.outs.size(); ++o) {
            SCOPED_TRACE("voice " + std::to_string(o / 5) + ", module " + std::to_string(o % 5));
            const std::vector<float>& want = alone.outs[o]->samples;
            const std::vector<float>& got = grouped.outs[o]->samples;
            ASSERT_EQ(got.size(), want.size());
            for (size_t t = 0; t < want.size(); ++t) ASSERT_TRUE(same_sample(got[t], want[t], t));
        }
        for (const auto& group : grouped.groups) EXPECT_GT(group->runs_together(), 0);
    }
}

// Copies run side by side only while no copy writes a buffer another reads or writes: one run early
// would overwrite what a later one reads. VCAs at a fixed volume, one fed by another, before or
// after it in the group (the check goes by the buffers' addresses, not the group's order).
TEST(BlockLoops, CopiesWiredToEachOtherRunOneAtATime) {
    struct wiring {
        const char* what;
        int from; // the VCA whose output feeds `to`'s signal; -1 for none
        int to;
        bool together;
    };
    const wiring cases[] = {{"apart", -1, -1, true},
                            {"first into last", 0, 5, false},
                            {"last into first", 5, 0, false},
                            {"neighbours", 2, 3, false}};
    for (const wiring& w : cases) {
        SCOPED_TRACE(w.what);
        module_rig rig;
        std::vector<ug_base*> vcas;
        for (int k = 0; k < 6; ++k) {
            vcas.push_back(rig.add("VCA"));
            ASSERT_NE(vcas.back(), nullptr);
            rig.set(vcas.back(), "Volume", "6");
            rig.capture(vcas.back(), "Output");
        }
        for (int k = 0; k < 6; ++k) {
            if (k == w.to) {
                rig.connect(vcas[static_cast<size_t>(w.from)], "Output", vcas[static_cast<size_t>(k)],
                            "Signal");
                continue;
            }
            rig_source* in = rig.source(vcas[static_cast<size_t>(k)], "Signal", 0.0f);
            rig.at(0, [in, k] {
                in->stream([k](sample_time t) { return hashed(static_cast<uint32_t>(k), t); });
            });
        }
        const lane_group group(vcas, 4);
        rig.run(1000);
        EXPECT_EQ(group.runs_together() > 0, w.together);
    }
}

// A gate whose changes come a few samples after they are asked for, inside a piece, as a note's
// gate opens a few samples after its note starts: the event it sends falls inside the piece of the
// modules it feeds. Streaming, it alternates between 0 and its level.
class late_gate final : public ug_base {
  public:
    late_gate() { set_sub_process(&late_gate::write); }
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<late_gate>(); }
    void list_plugs(InterfaceObjectArray& plugs) override {
        plugs.emplace_back(nullptr, "Out", DR_OUT, DT_FSAMPLE, "0", "", 0, "", &out_);
    }
    // Calls in the order of their delays.
    void change_after(int32_t delay, float level, state_type state) {
        changes_.push_back({level, state});
        post_callback_event(clock + delay, &late_gate::apply);
    }

  private:
    struct change {
        float level;
        state_type state;
    };
    void apply() noexcept {
        level_ = changes_.front().level;
        streams_ = changes_.front().state == ST_RUN;
        plugs[0]->transmit_state(clock, changes_.front().state);
        changes_.erase(changes_.begin());
    }
    void write(int32_t pos, int32_t count) noexcept {
        for (int32_t i = 0; i < count; ++i)
            out_[pos + i] = streams_ && (clock + i) / 50 % 2 == 1 ? 0.0f : level_;
    }
    float* out_ = nullptr;
    float level_ = 0.0f;
    bool streams_ = false;
    std::vector<change> changes_;
};

// Voices that all start at one sample, as a chord does: their gates open a few samples into that
// piece, so that every copy of the envelope and of the VCA wakes with an event inside the piece
// and the copies run side by side in parts cut there. Some voices' gates open later, one's starts
// to stream a little after it opened (another routine from there on, and another next event than
// the rest of its batch): those run apart from the others. All release at one sample too, again a
// few samples into a piece. Every output as when each copy runs alone, and the groups ran copies
// together in both pieces.
TEST(BlockLoops, VoicesStartingAtOneSampleRunTogetherInThatPiece) {
    constexpr int voices = 7;
    constexpr sample_time on = 1000;
    constexpr sample_time off = 4000;
    constexpr sample_time piece = 20; // the pieces at on and off, cut where the counts are read
    struct played {
        std::vector<test::rig_capture*> outs;
        std::unique_ptr<lane_group> envs;
        std::unique_ptr<lane_group> vcas;
        // The groups' runs together at on, on + piece, off and off + piece.
        int64_t env_runs[4] = {};
        int64_t vca_runs[4] = {};
    };
    const auto play = [&](module_rig& rig, played& p, int32_t lanes) {
        std::vector<ug_base*> envs;
        std::vector<ug_base*> vcas;
        for (int k = 0; k < voices; ++k) {
            ug_base* env = rig.add("ADSR");
            ug_base* vca = rig.add("VCA");
            auto* gate = static_cast<late_gate*>(rig.adopt(std::make_unique<late_gate>()));
            ASSERT_TRUE(env && vca && gate);
            rig.set(env, "Attack", k % 2 == 0 ? "1" : "2");
            rig.set(env, "Decay", "2");
            rig.set(env, "Sustain", "6");
            rig.set(env, "Release", "1");
            rig.connect(gate, "Out", env, "Gate");
            rig_source* signal = rig.source(vca, "Signal", 0.0f);
            rig.set(vca, "Response Curve", "2");
            rig.connect(env, "Signal Out", vca, "Volume");
            rig.at(0, [signal, k] {
                signal->stream([k](sample_time t) { return hashed(static_cast<uint32_t>(k), t); });
            });
            const int32_t delay = k >= voices - 2 ? 5 : 3;
            rig.at(on, [gate, delay, k] {
                gate->change_after(delay, 1.0f, ST_STATIC);
                if (k == 2) gate->change_after(delay + 4, 1.0f, ST_RUN);
            });
            rig.at(off, [gate] { gate->change_after(3, 0.0f, ST_STATIC); });
            p.outs.push_back(rig.capture(env, "Signal Out"));
            p.outs.push_back(rig.capture(vca, "Output"));
            envs.push_back(env);
            vcas.push_back(vca);
        }
        if (lanes > 0) {
            p.envs = std::make_unique<lane_group>(envs, lanes);
            p.vcas = std::make_unique<lane_group>(vcas, lanes);
        }
        int i = 0;
        for (const sample_time t : {on, on + piece, off, off + piece})
            rig.at(t, [&p, at = i++] {
                if (!p.envs) return;
                p.env_runs[at] = p.envs->runs_together();
                p.vca_runs[at] = p.vcas->runs_together();
            });
    };
    const int64_t n = 8000;
    module_rig alone_rig;
    played alone;
    play(alone_rig, alone, 0);
    alone_rig.run(n);
    for (const int32_t lanes : {4, 8}) {
        SCOPED_TRACE(std::to_string(lanes) + " lanes");
        module_rig rig;
        played grouped;
        play(rig, grouped, lanes);
        rig.run(n);
        ASSERT_EQ(grouped.outs.size(), alone.outs.size());
        for (size_t o = 0; o < alone.outs.size(); ++o) {
            SCOPED_TRACE("voice " + std::to_string(o / 2) + (o % 2 == 0 ? ", envelope" : ", VCA"));
            const std::vector<float>& want = alone.outs[o]->samples;
            const std::vector<float>& got = grouped.outs[o]->samples;
            ASSERT_EQ(got.size(), want.size());
            for (size_t t = 0; t < want.size(); ++t) ASSERT_TRUE(same_sample(got[t], want[t], t));
        }
        EXPECT_GT(grouped.env_runs[1], grouped.env_runs[0]) << "the envelopes at the start";
        EXPECT_GT(grouped.vca_runs[1], grouped.vca_runs[0]) << "the VCAs at the start";
        EXPECT_GT(grouped.env_runs[3], grouped.env_runs[2]) << "the envelopes at the release";
        EXPECT_GT(grouped.vca_runs[3], grouped.vca_runs[2]) << "the VCAs at the release";
    }
}

TEST(BlockLoops, AdderSumsEachSampleInItsOrder) {
    // Inputs of very different sizes, so that any other order of the additions rounds otherwise.
    auto input = [](uint32_t k) {
        return [k](sample_time t) { return std::ldexp(hashed(k, t), static_cast<int>(k % 7) * 5 - 12); };
    };
    for (const int streaming : {1, 4, 13, 64}) {
        for (const bool with_static : {false, true}) {
            SCOPED_TRACE(std::to_string(streaming) + " streaming inputs" +
                         (with_static ? " and a static one" : ""));
            module_rig rig;
            auto* adder = dynamic_cast<ug_adder*>(rig.add("Float Adder"));
            ASSERT_NE(adder, nullptr);
            std::vector<std::function<float(sample_time)>> wires;
            for (int k = 0; k < streaming; ++k) {
                // The static input joins in the middle of the list.
                if (with_static && k == streaming / 2) rig.source(adder, "In", 0.3f);
                wires.push_back(input(static_cast<uint32_t>(k)));
                rig_source* s = rig.source(adder, "In", 0.0f);
                rig.at(0, [s, f = wires.back()] { s->stream(f); });
            }
            test::rig_capture* out = rig.capture(adder, "Out");
            cut_blocks(rig);
            const int64_t n = 5000;
            rig.run(n);
            ASSERT_EQ(out->samples.size(), static_cast<size_t>(n));
            // From the first block on: the newest wire, then the oldest up to the second newest.
            for (int64_t t = 1; t < n; ++t) {
                float s = with_static ? 0.3f + wires.back()(t) : wires.back()(t);
                for (int k = 0; k + 1 < streaming; ++k) s += wires[static_cast<size_t>(k)](t);
                ASSERT_TRUE(same_sample(out->samples[static_cast<size_t>(t)], s, static_cast<size_t>(t)));
            }
        }
    }
}

TEST(BlockLoops, VcaGainAndLinearVolume) {
    auto signal = [](sample_time t) { return hashed(1, t); };
    // Negative and NaN volumes silence the linear curve.
    auto volume = [](sample_time t) {
        if (t % 29 == 3) return nan;
        return 0.8f * hashed(2, t) + 0.1f;
    };
    for (const bool streaming_volume : {false, true}) {
        SCOPED_TRACE(streaming_volume ? "streaming volume" : "static volume");
        module_rig rig;
        auto* vca = dynamic_cast<ug_vca*>(rig.add("VCA"));
        ASSERT_NE(vca, nullptr);
        rig.set(vca, "Response Curve", "2");
        rig_source* in = rig.source(vca, "Signal", 0.0f);
        rig_source* vol = rig.source(vca, "Volume", 0.7f);
        rig.at(0, [in, signal] { in->stream(signal); });
        if (streaming_volume) rig.at(0, [vol, volume] { vol->stream(volume); });
        test::rig_capture* out = rig.capture(vca, "Output");
        cut_blocks(rig);
        const int64_t n = 5000;
        rig.run(n);
        ASSERT_EQ(out->samples.size(), static_cast<size_t>(n));
        for (int64_t t = 1; t < n; ++t) {
            const float v = volume(t);
            const float want = streaming_volume ? signal(t) * (v > 0.0f ? v : 0.0f) : vca->gain * signal(t);
            ASSERT_TRUE(same_sample(out->samples[static_cast<size_t>(t)], want, static_cast<size_t>(t)));
        }
    }
}

TEST(BlockLoops, OscillatorAtAFixedPitchReadsItsTableSampleBySample) {
    struct row {
        const char* waveform;
        const char* pitch;
        float sign;
    };
    // Saw and ramp, low and high (where the increment is large and the phase wraps often).
    const row rows[] = {{"1", "3.3", 1.0f}, {"1", "9.7", 1.0f}, {"2", "4.1", -1.0f}, {"2", "8.9", -1.0f}};
    for (const row& r : rows) {
        SCOPED_TRACE(std::string("waveform ") + r.waveform + " at " + r.pitch + " V");
        module_rig rig;
        auto* osc = dynamic_cast<ug_oscillator2*>(rig.add("Oscillator"));
        ASSERT_NE(osc, nullptr);
        rig.set(osc, "Waveform", r.waveform);
        rig.set(osc, "Pitch", r.pitch);
        test::rig_capture* out = rig.capture(osc, "Audio Out");
        // Past the fade into the first table.
        const sample_time from = 1001;
        uint32_t phase = 0;
        const float* table = nullptr;
        rig.at(from, [&] {
            EXPECT_EQ(osc->table_fade_count(), 0);
            phase = osc->get_phase();
            table = osc->playing_table()->data.get();
        });
        cut_blocks(rig);
        const int64_t n = 9000;
        rig.run(n);
        ASSERT_NE(table, nullptr);
        ASSERT_EQ(out->samples.size(), static_cast<size_t>(n));
        const uint32_t increment = osc->get_increment();
        for (int64_t t = from; t < n; ++t) {
            ASSERT_TRUE(same_sample(out->samples[static_cast<size_t>(t)], r.sign * read_table(table, phase),
                                    static_cast<size_t>(t)));
            phase += increment;
        }
    }
}

} // namespace
} // namespace kv::block_loop_test
