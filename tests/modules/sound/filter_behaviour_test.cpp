// The filters in a patch: their catalogue records, coefficients at the documented corners, settling
// and sleeping on a constant input and waking again, bad inputs (NaN, out-of-range cutoffs)
// that never leave a state stuck, and tiny inputs that end in exact zeros.

#include "modules/sound/allpass_filter.h"
#include "modules/sound/ladder_filter.h"
#include "modules/sound/one_pole_filter.h"
#include "modules/sound/peq_filter.h"
#include "modules/sound/svf_filter.h"

#include "model/catalogue/module_factory.h"
#include "model/catalogue/module_info.h"
#include "rig_fixture.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace kv::sound_test {
namespace {

using FilterTest = SoundModuleTest;

// The output watched in each filter, and whether its settled value is the input's.
struct filter_kind {
    const char* id;
    int32_t output;
    bool passes_dc;
};

const filter_kind k_filters[] = {
    {"SV Filter", 3, true},    {"1 Pole LP", 2, true}, {"1 Pole HP", 2, false},
    {"Moog Filter", 3, false}, {"All Pass", 3, true},  {"Parametric EQ", 3, true},
};

float noise(sample_time t) {
    uint32_t x = static_cast<uint32_t>(t) * 2654435761u;
    x ^= x >> 13;
    x *= 0x5bd1e995u;
    x ^= x >> 15;
    return 0.5f * (static_cast<float>(x >> 8) / 8388608.0f - 1.0f);
}

TEST(FilterCatalogue, RecordsAndLegacyRows) {
    test::register_catalogue();
    struct row {
        const char* id;
        int32_t legacy;
        size_t plugs;
    };
    const row rows[] = {{"SV Filter", 12, 8},   {"1 Pole LP", 58, 4}, {"1 Pole HP", 101, 4},
                        {"Moog Filter", 48, 7}, {"All Pass", 67, 5},  {"Parametric EQ", 109, 7}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.id);
        const Module_Info* record = ModuleFactory::Instance().FindModule(r.id);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(ModuleFactory::Instance().FindModule("BI" + std::to_string(r.legacy)), record);
        EXPECT_EQ(record->GetPlugs().size(), r.plugs);
        EXPECT_EQ(record->GetPlugs()[0].get_name(), "Signal");
        EXPECT_EQ(record->GetPlugs()[0].get_flags(), IO_NO_POLYPHONY);
    }
    // Documents holding the retired filter rows play the ladder filter.
    for (const char* old : {"Filter2 obsolete", "Filter obs"}) {
        test::module_rig rig;
        EXPECT_NE(dynamic_cast<ug_filter_biquad*>(rig.add(old)), nullptr) << old;
    }
}

// Coefficients at the corners the filters document, at 44100 Hz.
TEST_F(FilterTest, CoefficientsAtTheDocumentedCorners) {
    struct sv_row {
        const char* pitch;
        const char* resonance;
        const char* scale;
        float f, q;
    };
    const sv_row sv_rows[] = {
        {"5", "5", "0", 0.0626894f, 1.0f},
        {"10", "9.992", "0", 1.8927024f, 0.0016f}, // 14080 Hz is above the highest limit
        {"10", "0", "0", 0.78f, 2.0f},             // the resonance limit bounds the cutoff
        {"-1", "5", "0", 6.875f * 6.2831855f / 44100.0f, 1.0f},
        {"-1", "5", "1", 0.00001f, 1.0f}, // a negative kHz pitch: the lower bound
        {"5", "-3", "0", 0.0626894f, 2.0f},
    };
    std::vector<ug_filter_sv*> svs;
    for (const sv_row& r : sv_rows) {
        auto* m = add<ug_filter_sv>("SV Filter");
        rig.set(m, "Pitch", r.pitch);
        rig.set(m, "Resonance", r.resonance);
        rig.set(m, "Freq Scale", r.scale);
        svs.push_back(m);
    }
    struct pole_row {
        const char* pitch;
        const char* scale;
        float a;
    };
    const pole_row pole_rows[] = {
        {"5", "0", 0.939235f},
        {"12", "0", 0.134518f},
        {"5", "1", 0.490476f},
        {"-5", "1", 1.0f}, // a negative kHz pitch is 0 Hz, never a growing pole
    };
    std::vector<ug_filter_1pole*> poles;
    for (const pole_row& r : pole_rows) {
        auto* m = add<ug_filter_1pole>("1 Pole LP");
        rig.set(m, "Pitch", r.pitch);
        rig.set(m, "Freq Scale", r.scale);
        poles.push_back(m);
    }
    start();
    run(block);
    for (size_t i = 0; i < std::size(sv_rows); ++i) {
        SCOPED_TRACE(std::string("SV pitch ") + sv_rows[i].pitch + " resonance " + sv_rows[i].resonance);
        EXPECT_NEAR(svs[i]->F, sv_rows[i].f, 2e-6f);
        EXPECT_NEAR(svs[i]->q, sv_rows[i].q, 1e-6f);
    }
    for (size_t i = 0; i < std::size(pole_rows); ++i) {
        SCOPED_TRACE(std::string("one pole pitch ") + pole_rows[i].pitch);
        EXPECT_NEAR(poles[i]->a, pole_rows[i].a, 2e-6f);
    }
}

// A higher resonance lowers the cutoff coefficient at once; a lower one leaves it until the pitch
// changes again.
TEST_F(FilterTest, StateVariableResonanceOnlyLowersTheCutoff) {
    auto* m = add<ug_filter_sv>("SV Filter");
    stream(noise, 0, m);
    rig_source* res = constant(0.9f, 2, m);
    rig_source* pitch = constant(0.9f, 1, m); // 7040 Hz, under the limit of resonance 0.9
    const auto f = static_cast<float>(7040.0 * 6.2831855 / 44100.0);
    start();
    run(block);
    EXPECT_NEAR(m->F, f, 1e-4f); // read between two table entries
    rig.at(rig.now(), [res] { res->hold(0.0f); });
    run(block);
    EXPECT_FLOAT_EQ(m->F, 0.78f);
    rig.at(rig.now(), [res] { res->hold(0.9f); });
    run(block);
    EXPECT_FLOAT_EQ(m->F, 0.78f);
    rig.at(rig.now(), [pitch] { pitch->hold(0.9f); });
    run(block);
    EXPECT_NEAR(m->F, f, 1e-4f); // read between two table entries
}

// Noise, then a constant: each filter settles, its output stops at the settled value and it leaves
// the run list; a new input wakes it and its output streams again.
TEST_F(FilterTest, SettlesSleepsAndWakes) {
    std::vector<ug_base*> modules;
    std::vector<ug_probe*> probes;
    std::vector<rig_source*> inputs;
    for (const filter_kind& k : k_filters) {
        ug_base* m = add(k.id);
        rig_source* in = stream(noise, 0, m);
        rig.at(3000, [in] { in->hold(0.3f); });
        modules.push_back(m);
        inputs.push_back(in);
        probes.push_back(watch(m, k.output));
    }
    start();
    run(5 * 44100);
    for (size_t i = 0; i < modules.size(); ++i) {
        SCOPED_TRACE(k_filters[i].id);
        EXPECT_FALSE(awake(modules[i]));
        ASSERT_FALSE(probes[i]->reports.empty());
        EXPECT_EQ(probes[i]->reports.back().state, ST_STOP);
        const float last = probes[i]->samples.back();
        if (k_filters[i].passes_dc) {
            EXPECT_FLOAT_EQ(last, 0.3f);
        } else if (std::string(k_filters[i].id) == "1 Pole HP") {
            EXPECT_EQ(last, 0.0f);
        }
        // The last block before sleeping holds one value.
        const std::vector<float>& s = probes[i]->samples;
        for (size_t j = s.size() - static_cast<size_t>(block); j < s.size(); ++j) ASSERT_EQ(s[j], last);
    }
    // The input streams on at the settled value: the output carries on from where it stood.
    const sample_time wake = rig.now() + 10;
    for (rig_source* in : inputs) rig.at(wake, [in] { in->stream([](sample_time) { return 0.3f; }); });
    const size_t woken_from = probes[0]->samples.size();
    run(2 * block);
    for (size_t i = 0; i < modules.size(); ++i) {
        SCOPED_TRACE(k_filters[i].id);
        EXPECT_TRUE(awake(modules[i]));
        EXPECT_EQ(probes[i]->reports.back().state, ST_RUN);
        EXPECT_EQ(probes[i]->reports.back().time, wake);
        const std::vector<float>& s = probes[i]->samples;
        const float settled_value = s[woken_from - 1];
        float worst = 0.0f;
        for (size_t j = woken_from; j < s.size(); ++j)
            worst = std::max(worst, std::fabs(s[j] - settled_value));
        EXPECT_LT(worst, 1e-4f);
    }
}

// Cutoffs at 0, at half the rate, below 0 and far above the top, with loud noise: the output stays
// finite. A burst of NaN and infinity in the input clears out of the states within a block.
TEST_F(FilterTest, ExtremeCutoffsAndNaNInputsLeaveNoStuckState) {
    struct corner {
        const char* pitch;
        const char* scale;
    };
    const corner corners[] = {{"-5", "1"},  {"0", "1"},   {"2.205", "1"},
                              {"100", "0"}, {"-30", "0"}, {"5", "0"}};
    struct wired {
        std::string what;
        ug_base* m;
        ug_probe* probe;
    };
    std::vector<wired> all;
    for (const filter_kind& k : k_filters) {
        for (const corner& c : corners) {
            ug_base* m = add(k.id);
            rig.set(m, "Pitch", c.pitch);
            rig.set(m, "Freq Scale", c.scale);
            stream(noise, 0, m);
            all.push_back(
                {std::string(k.id) + " pitch " + c.pitch + " scale " + c.scale, m, watch(m, k.output)});
        }
        // NaN and infinity for a few samples, then noise again.
        ug_base* m = add(k.id);
        rig_source* in = constant(0.0f, 0, m);
        std::vector<float> burst(4, nan);
        burst.insert(burst.end(), 4, std::numeric_limits<float>::infinity());
        for (sample_time t = 0; t < 44100 * 2; ++t) burst.push_back(noise(t));
        rig.at(100, [in, b = std::move(burst)]() mutable { in->play(std::move(b)); });
        all.push_back({std::string(k.id) + " after NaN", m, watch(m, k.output)});
    }
    start();
    run(static_cast<int64_t>(44100 * 1.5));
    for (const wired& w : all) {
        SCOPED_TRACE(w.what);
        const std::vector<float>& s = w.probe->samples;
        const bool after_nan = w.what.find("NaN") != std::string::npos;
        // The burst ends inside the block at 96; the states are clean again from the next one.
        const size_t from = after_nan ? static_cast<size_t>(block_at_or_after(108)) : 0;
        size_t bad = 0;
        for (size_t j = from; j < s.size(); ++j)
            if (!std::isfinite(s[j])) ++bad;
        EXPECT_EQ(bad, 0u);
    }
}

// A tiny input (far below the flush constant) leaves exact zeros in the recursions' states.
TEST_F(FilterTest, TinyInputsGiveExactZeroStates) {
    auto tiny = [](sample_time t) { return (t & 1) ? 1e-40f : -2e-40f; };
    auto* sv = add<ug_filter_sv>("SV Filter");
    stream(tiny, 0, sv);
    auto* pole = add<ug_filter_1pole>("1 Pole LP");
    stream(tiny, 0, pole);
    auto* ap = add<ug_filter_allpass>("All Pass");
    stream(tiny, 0, ap);
    auto* eq = add<ug_filter_eq_parametric>("Parametric EQ");
    stream(tiny, 0, eq);
    // The ladder flushes its inner stages when nothing streams into it.
    auto* ladder = add<ug_filter_biquad>("Moog Filter");
    constant(1e-40f, 0, ladder);
    for (ug_base* m : std::vector<ug_base*>{sv, pole, ap, eq, ladder}) watch(m, m == pole ? 2 : 3);
    start();
    run(4000);
    EXPECT_EQ(sv->low, 0.0f);
    EXPECT_EQ(sv->band, 0.0f);
    EXPECT_EQ(pole->y, 0.0f);
    EXPECT_EQ(ap->s1, 0.0f);
    EXPECT_EQ(ap->s2, 0.0f);
    EXPECT_EQ(eq->y1, 0.0f);
    EXPECT_EQ(eq->y2, 0.0f);
    for (float s : {ladder->y1, ladder->y2, ladder->y3, ladder->y4, ladder->oldx, ladder->oldy1,
                    ladder->oldy2, ladder->oldy3})
        EXPECT_EQ(s, 0.0f);
}

} // namespace
} // namespace kv::sound_test
