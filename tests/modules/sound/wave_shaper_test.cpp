#include "modules/sound/wave_shaper.h"

#include "engine/scheduler.h"
#include "model/catalogue/module_factory.h"
#include "modules/sound/sound_fixture.h"
#include "modules/sound/sound_registration.h"
#include "support/command.h"
#include "tools/alloc_counter.h"
#include "tools/module_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace kv {
namespace {

constexpr const char* identity_points = "(-5.0,-5.0)(-4.0,-4.0)(-3.0,-3.0)(-2.0,-2.0)(-1.0,-1.0)(0.0,0.0)"
                                        "(1.0,1.0)(2.0,2.0)(3.0,3.0)(4.0,4.0)(5.0,5.0)";
constexpr const char* clip_points = "(-5.0,-2.0)(-4.0,-2.0)(-3.0,-2.0)(-2.0,-2.0)(-1.0,-1.5)(0.0,0.0)"
                                    "(1.0,1.5)(2.0,2.0)(3.0,2.0)(4.0,2.0)(5.0,2.0)";

// Runs a Python program with numpy and returns the numbers it prints, one per line.
std::vector<double> python_numbers(const std::string& program) {
    const test::judge_result r = test::run_judge("/usr/bin/python3 -c '" + program + "' 2>/dev/null");
    std::vector<double> numbers;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) numbers.push_back(std::strtod(line.c_str(), nullptr));
    return numbers;
}

// Inputs from -6 V to +6 V in steps of 1/1000 V, in sample units.
std::vector<float> sweep() {
    std::vector<float> in;
    for (int32_t mv = -6000; mv <= 6000; ++mv) in.push_back(static_cast<float>(mv) / 10000.0f);
    return in;
}

// A shaper fed by a signal source, with its shape given as the document gives it at build.
template <class Shaper>
struct shaper_rig {
    test::engine_harness h{96, 44100.0f};
    test::ug_signal* in = nullptr;
    Shaper* shaper = nullptr;
    test::ug_test_recorder* listener = nullptr;

    explicit shaper_rig(const std::string& shape, state_type input_state = ST_RUN) {
        in = h.add<test::ug_signal>();
        in->initial = input_state;
        shaper = h.add<Shaper>();
        listener = h.add<test::ug_test_recorder>(1);
        h.connect(in->plugs[0].get(), shaper->get_plug(0));
        h.connect(shaper->get_plug(1), listener->get_plug(0));
        shaper->get_plug(3)->set_default_from_text(shape);
        h.start();
    }
    // The editor's change of the text while the engine runs: the GUI side builds the curve as the
    // text passes, then the engine hears of it from the hidden source (the notification's work).
    void change_shape(const std::string& shape) {
        UPlug* plug = shaper->get_plug(3);
        plug->set_default_from_text(shape);
        plug->connectors.front()->output->owner->handle_internal_event(1, 0);
    }
    // Plays the signal through the shaper and returns what came out.
    std::vector<float> play(const std::vector<float>& signal) {
        in->signal.assign(static_cast<size_t>(in->clock), 0.0f);
        in->signal.insert(in->signal.end(), signal.begin(), signal.end());
        const int32_t blocks = static_cast<int32_t>((signal.size() + 95) / 96);
        std::vector<float> out = test::run_blocks(h, shaper->get_plug(1), blocks);
        out.resize(signal.size());
        return out;
    }
};

TEST(WaveShaperTest, IdentityPointsPassTheInputWithinTwentyMillivolts) {
    shaper_rig<ug_wave_shaper> rig(identity_points);
    const std::vector<float> in = sweep();
    const std::vector<float> out = rig.play(in);
    for (size_t k = 0; k < in.size(); ++k) {
        const float expected = std::clamp(in[k], -0.5f, 0.4985f);
        ASSERT_NEAR(out[k], expected, 0.002f) << "input " << in[k] * 10 << " V";
    }
    // The top entry is extrapolated from the two below it, a little short of +5 V.
    const shaper_curve* curve = rig.shaper->curve_slot().enter();
    EXPECT_NEAR(curve->values[512], 0.4985f, 0.0005f);
    EXPECT_EQ(curve->values[513], curve->values[512]);
    rig.shaper->curve_slot().leave();
}

TEST(WaveShaperTest, APointCurveFollowsStraightLinesBetweenItsPoints) {
    // The judge: numpy's piecewise-linear interpolation through the same eleven points.
    shaper_rig<ug_wave_shaper> rig(clip_points);
    const std::vector<float> in = sweep();
    const std::vector<float> out = rig.play(in);
    const std::vector<double> judge = python_numbers(
        "import numpy as np\n"
        "xs = np.arange(-5, 6)\n"
        "ys = np.array([-2, -2, -2, -2, -1.5, 0, 1.5, 2, 2, 2, 2])\n"
        "for v in np.interp(np.arange(-6000, 6001) / 1000.0, xs, ys) / 10: print(repr(float(v)))\n");
    ASSERT_EQ(judge.size(), in.size());
    // Each segment of the table is stretched by up to one entry (10/512 V), so the error is at most
    // that much input times the segment's slope (1.5 here): 0.0029.
    for (size_t k = 0; k < in.size(); ++k)
        ASSERT_NEAR(out[k], judge[k], 0.003) << "input " << in[k] * 10 << " V";
}

TEST(WaveShaperTest, FormulaCurvesMatchTheFormulaComputedElsewhere) {
    struct formula_case {
        const char* formula;
        const char* numpy; // the same curve in volts, of x
    };
    const formula_case cases[] = {
        {"x", "x"},
        {"5 * sin(x/PI)", "5 * np.sin(x / np.pi)"},
        {"max(min(x*x*x/5, 3), -2)", "np.clip(x**3 / 5, -2, 3)"},
    };
    for (const formula_case& c : cases) {
        shaper_curve curve;
        build_formula_curve(c.formula, curve);
        const std::vector<double> judge = python_numbers(
            std::string("import numpy as np\nx = (np.arange(513) / 512 - 0.5) * 10\nfor v in (") + c.numpy +
            ") * 0.1: print(repr(float(v)))\n");
        ASSERT_EQ(judge.size(), 513u) << c.formula;
        for (size_t i = 0; i < 513; ++i)
            ASSERT_NEAR(curve.values[i], judge[i], 1e-6) << c.formula << " entry " << i;
        EXPECT_EQ(curve.values[513], curve.values[512]) << c.formula;
    }
}

TEST(WaveShaperTest, TheFormulaXIsAStraightLineThroughTheModule) {
    shaper_rig<ug_wave_shaper2> rig("x");
    const std::vector<float> in = sweep();
    const std::vector<float> out = rig.play(in);
    for (size_t k = 0; k < in.size(); ++k) {
        // Down to one table step below -5 V the first segment carries on; further down it stops.
        const float expected = in[k] >= 0.5f ? 0.5f : in[k] > -0.5f - 1.0f / 512 ? in[k] : -0.5f;
        ASSERT_NEAR(out[k], expected, 1e-6f) << "input " << in[k] * 10 << " V";
    }
}

TEST(WaveShaperTest, FormulasWithPolesAndOverflowsNeverPutNaNOrInfIntoTheOutput) {
    std::vector<float> in = sweep();
    in.push_back(std::numeric_limits<float>::quiet_NaN());
    in.push_back(std::numeric_limits<float>::infinity());
    in.push_back(-std::numeric_limits<float>::infinity());
    for (const char* formula : {"1/x", "log(abs(x))", "sqrt(x)", "exp(1000*x)", "tan(x*pi/10)", "1/0", "("}) {
        shaper_rig<ug_wave_shaper2> rig(formula);
        const std::vector<float> out = rig.play(in);
        for (size_t k = 0; k < out.size(); ++k)
            ASSERT_TRUE(std::isfinite(out[k])) << formula << " input " << in[k];
    }
    // "1/x" at x = 0 stops with a division by zero after the 1 was read; the curve keeps that value.
    shaper_curve curve;
    build_formula_curve("1/x", curve);
    EXPECT_FLOAT_EQ(curve.values[256], 0.1f);
    EXPECT_FLOAT_EQ(curve.values[0], -0.02f);
}

TEST(WaveShaperTest, TheLookupClampsAtBothEndsAndExtendsTheFirstSegmentJustBelow) {
    shaper_curve curve;
    for (int32_t i = 0; i < shaper_curve::size; ++i) curve.values[static_cast<size_t>(i)] = 0.001f * i * i;
    struct lookup_case {
        float in;
        float out;
    };
    const float below = -0.5f - 0.5f / 512; // h = -0.5: entry 0 with the fraction -0.5
    const lookup_case cases[] = {
        {0.5f, curve.values[512]},
        {0.7f, curve.values[512]},
        {-0.5f, curve.values[0]},
        {-0.6f, curve.values[0]},
        {below, curve.values[0] - 0.5f * (curve.values[1] - curve.values[0])},
        {1.0f / 1024, 0.5f * (curve.values[256] + curve.values[257])}, // h = 256.5
    };
    for (const lookup_case& c : cases) {
        float out = 0.0f;
        shape_samples(curve, &c.in, &out, 1);
        EXPECT_NEAR(out, c.out, 1e-6f) << c.in;
    }
}

TEST(WaveShaperTest, AStaticInputIsShapedForOneBlockAndACurveChangeIsReported) {
    shaper_rig<ug_wave_shaper2> rig("x*x/5", ST_STATIC);
    rig.in->rest = 0.3f; // 3 V
    std::vector<float> out = rig.play(std::vector<float>(96 * 3, 0.3f));
    EXPECT_NEAR(out.back(), 0.18f, 1e-5f); // 9/5 V, less the interpolation's error on a parabola
    EXPECT_FALSE(rig.h.master.is_in_run_list(rig.shaper));

    const sample_time change_at = rig.shaper->clock;
    rig.change_shape("-x");
    rig.listener->trace.calls.reserve(64);
    rig.listener->trace.events.reserve(64);
    rig.listener->heard.reserve(96 * 64);
    ASSERT_TRUE(test::install_allocation_counter());
    test::allocations_counted = 0;
    test::allocations_counting = true;
    rig.h.step(rig.h.master.block_size());
    test::allocations_counting = false;
    EXPECT_EQ(test::allocations_counted.load(), 0) << "the engine side of a curve change";
    const float* block = rig.shaper->get_plug(1)->get_sample_buffer();
    out.assign(block, block + rig.h.master.block_size());
    rig.h.step(rig.h.master.block_size());
    EXPECT_NEAR(out.front(), -0.3f, 1e-6f);
    EXPECT_NEAR(out.back(), -0.3f, 1e-6f);
    bool reported = false;
    for (const auto& e : rig.listener->trace.events)
        if (e.kind == UET_STAT_CHANGE && e.a == ST_STATIC && e.time >= change_at && e.value == -0.3f)
            reported = true;
    EXPECT_TRUE(reported);
    EXPECT_FALSE(rig.h.master.is_in_run_list(rig.shaper));
}

TEST(WaveShaperTest, EachModuleHasItsOwnCurveAndItsVoiceClonesShareIt) {
    shaper_rig<ug_wave_shaper2> a("x");
    ug_wave_shaper2* b = a.h.add<ug_wave_shaper2>();
    b->on_input_text(*b->get_plug(3), "-x");
    EXPECT_NE(&a.shaper->curve_slot(), &b->curve_slot());
    std::unique_ptr<ug_base> clone = a.shaper->clone();
    auto* voice = dynamic_cast<ug_wave_shaper2*>(clone.get());
    ASSERT_NE(voice, nullptr);
    EXPECT_EQ(&voice->curve_slot(), &a.shaper->curve_slot());
    a.shaper->clones = nullptr; // the clone dies here, not with a voice

    const shaper_curve* ca = a.shaper->curve_slot().enter();
    const shaper_curve* cb = b->curve_slot().enter();
    EXPECT_EQ(ca->values[0], -0.5f);
    EXPECT_EQ(cb->values[0], 0.5f);
    a.shaper->curve_slot().leave();
    b->curve_slot().leave();
}

TEST(WaveShaperTest, AReplacedCurveLivesUntilNoReadHoldsIt) {
    shaper_curve_slot slot;
    const shaper_curve* none = slot.enter();
    EXPECT_EQ(none->values[100], 0.0f);
    slot.leave();

    auto first = std::make_unique<shaper_curve>();
    first->values.fill(1.0f);
    slot.publish(std::move(first));
    const shaper_curve* held = slot.enter();
    auto second = std::make_unique<shaper_curve>();
    second->values.fill(2.0f);
    slot.publish(std::move(second));
    EXPECT_EQ(slot.retired_count(), 1u);
    EXPECT_EQ(held->values[7], 1.0f); // still readable: the read began before the change
    slot.leave();
    slot.collect();
    EXPECT_EQ(slot.retired_count(), 0u);
    EXPECT_EQ(slot.enter()->values[7], 2.0f);
    slot.leave();
}

TEST(WaveShaperTest, PointTextsBeyondElevenPointsOrMalformedAreReadSafely) {
    shaper_points points{};
    std::string many;
    for (int i = 0; i < 20; ++i) many += "(1.0,2.0)";
    wave_shape_parse_points(many, points);
    for (const shaper_point& p : points) EXPECT_EQ(p.x, 60.0);
    shaper_points few{};
    wave_shape_parse_points("(-5.0,5.0)(5.0,-5.0))(", few);
    EXPECT_EQ(few[0].x, 0.0);
    EXPECT_EQ(few[0].y, 0.0);
    EXPECT_EQ(few[1].x, 100.0);
    EXPECT_EQ(few[1].y, 100.0);
    EXPECT_EQ(few[2].x, 0.0); // stops at a ")" that comes first

    // Two points: one segment from -5 V to +5 V; the rest write nothing, which stays 0.
    shaper_curve curve;
    build_point_curve("(-5.0,-5.0)(5.0,5.0)", curve);
    EXPECT_NEAR(curve.values[256], 0.0f, 1e-6f);
    EXPECT_NEAR(curve.values[511], 0.5f * 511 / 256 - 0.5f, 1e-3f);
    for (float v : curve.values) EXPECT_TRUE(std::isfinite(v));
}

// Made by the catalogue, with the shape text given as a document gives it: the curve is built on
// the way in, and a streaming input is shaped sample by sample.
TEST(WaveShaperTest, CatalogueModulesShapeWithTheTextTheDocumentGives) {
    struct catalogue_case {
        const char* id;
        const char* shape;
        double (*curve)(double volts);
        double tolerance;
    };
    const catalogue_case cases[] = {
        {"WaveShaper", identity_points, [](double v) { return v; }, 0.02},
        {"WaveShaper2", "x*x/5", [](double v) { return v * v / 5; }, 0.001},
        {"WaveShaper2", "5 * sin(x/PI)", [](double v) { return 5 * std::sin(v / 3.141592653589793); }, 0.001},
    };
    for (const catalogue_case& c : cases) {
        test::module_rig rig(48000.0f, 64);
        ug_base* shaper = rig.add(c.id);
        ASSERT_NE(shaper, nullptr) << c.id;
        rig.set(shaper, "shape", c.shape);
        test::rig_source* in = rig.source(shaper, "Signal In");
        test::rig_capture* out = rig.capture(shaper, "Signal Out");
        rig.at(0, [&] {
            in->stream([](sample_time t) { return -0.45f + 0.9f * static_cast<float>(t) / 1000; });
        });
        rig.run(1000);
        for (int32_t t = 0; t < 1000; ++t) {
            const double volts = (-0.45 + 0.9 * t / 1000.0) * 10;
            ASSERT_NEAR(out->samples[t] * 10.0, c.curve(volts), c.tolerance)
                << c.shape << " at " << volts << " V";
        }
        EXPECT_EQ(out->states.front().state, ST_RUN) << c.id;
    }
}

TEST(WaveShaperTest, RegistrationGivesTheCatalogueRecords) {
    ModuleFactory& catalogue = ModuleFactory::Instance();
    test::register_catalogue();
    struct record_case {
        const char* id;
        int32_t name_id;
        int32_t legacy;
    };
    for (const record_case& c : {record_case{"WaveShaper", 447, 47}, record_case{"WaveShaper2", 476, 76}}) {
        const Module_Info* record = catalogue.FindModule(c.id);
        ASSERT_NE(record, nullptr) << c.id;
        EXPECT_EQ(record->GetFlags(), 0x1180) << c.id;
        EXPECT_EQ(record->GetNameStringId(), c.name_id) << c.id;
        EXPECT_EQ(record->GetGroupStringId(), 303) << c.id;
        EXPECT_EQ(record->GetLegacyNumber(), c.legacy) << c.id;
        const InterfaceObjectArray& plugs = record->GetPlugs();
        ASSERT_EQ(plugs.size(), 4u) << c.id;
        EXPECT_EQ(plugs[2].get_flags(), 0x100) << c.id;
        EXPECT_EQ(plugs[3].get_flags(), 0x8500) << c.id;
        EXPECT_EQ(plugs[3].get_datatype(), DT_TEXT) << c.id;
    }
}

} // namespace
} // namespace kv
