#include "modules/sound/pan.h"
#include "modules/sound/vca.h"

#include "rig_fixture.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace kv::sound_test {
namespace {

using VcaTest = SoundModuleTest;
using PanTest = SoundModuleTest;

// The curves written out from their definitions (x in sample units, 1.0 = 10 V).
double closed_form(int curve, double x) {
    if (x <= 0.0) return 0.0;
    switch (curve) {
    case 0: {
        double d = 5.0 * (x - 1.0);
        if (d < -4.0) d = 3.0 * (d + 4.0) - 4.0;
        return std::pow(10.0, d);
    }
    case 1:
        return 1.0 - (1.0 - std::exp(-3.0 * (1.0 - x))) / (1.0 - std::exp(-3.0));
    case 2:
        return x;
    default: {
        double d = 3.8888888 * (x - 1.0);
        if (d < -3.5) d = 2.0 * (d + 3.5) - 3.5;
        return std::pow(10.0, d / 2.0);
    }
    }
}

// What a VCA with the response curve given puts out for a signal of 1 while its volume streams
// the values given, over n samples.
std::vector<float> streamed_gains(int curve, std::function<float(sample_time)> volume, int64_t n) {
    test::module_rig r;
    ug_base* vca = r.add("VCA");
    r.set(vca, "Response Curve", std::to_string(curve));
    r.source(vca, "Signal", 1.0f);
    test::rig_source* vol = r.source(vca, "Volume", 0.0f);
    r.at(0, [vol, volume = std::move(volume)] { vol->stream(volume); });
    test::rig_capture* cap = r.capture(vca, "Output");
    r.run(n);
    return cap->samples;
}

TEST_F(VcaTest, StreamingVolumeFollowsEveryCurveWithinTableError) {
    for (int curve = 0; curve < 4; ++curve) {
        // Every table step from 0 V to 10 V, then on above 10 V where the formula takes over.
        const int64_t n = 640;
        const std::vector<float> gains = streamed_gains(
            curve, [](sample_time t) { return static_cast<float>(t) / 512.0f; }, n);
        for (int64_t t = 0; t < n; ++t) {
            const double x = static_cast<float>(t) / 512.0f;
            ASSERT_NEAR(gains[static_cast<size_t>(t)], closed_form(curve, x), 1e-4 * std::max(1.0, x * x))
                << "curve " << curve << " at " << 10 * x << " V";
        }
        EXPECT_EQ(gains[512], 1.0f) << "10 V is unity, curve " << curve;
    }
}

TEST_F(VcaTest, StreamingVolumeBetweenTableStepsIsInterpolatedAlongEveryCurve) {
    // Volumes a quarter, a half and three quarters of the way from one step of the table (512 to
    // 10 V) to the next: the gain lies on the straight line between the curve's values at the two
    // steps, where the steps alone would be off by up to the step's height. Below the first step
    // the line starts from silence at 0 V.
    const auto step_of = [](sample_time t) { return static_cast<double>(t / 3); };
    const auto fraction_of = [](sample_time t) { return 0.25 * static_cast<double>(t % 3 + 1); };
    for (int curve = 0; curve < 4; ++curve) {
        const int64_t n = 3 * 512;
        const std::vector<float> gains = streamed_gains(
            curve, [=](sample_time t) { return static_cast<float>((step_of(t) + fraction_of(t)) / 512.0); },
            n);
        for (int64_t t = 0; t < n; ++t) {
            const double below = closed_form(curve, step_of(t) / 512.0);
            const double above = closed_form(curve, (step_of(t) + 1.0) / 512.0);
            const double want = below + (above - below) * fraction_of(t);
            ASSERT_NEAR(gains[static_cast<size_t>(t)], want, 1e-4)
                << "curve " << curve << " at " << 10 * (step_of(t) + fraction_of(t)) / 512.0 << " V";
        }
    }
}

TEST_F(VcaTest, StaticVolumes) {
    const struct {
        int curve;
        float volume;
        double gain;
    } cases[] = {
        {0, 1.0f, 1.0},
        {1, 1.0f, 1.0},
        {2, 1.0f, 1.0},
        {3, 1.0f, 1.0},
        {0, 0.8f, 0.1},
        {1, 0.5f, closed_form(1, 0.5)},
        {3, 0.2f, closed_form(3, 0.2)},
        {0, 1.2f, 10.0},       // above 10 V the curve goes on rising
        {2, 0.0005f, 0.00025}, // the fade-in below 0.01 V
        {1, 0.0005f, closed_form(1, 0.0005) * 0.5},
        {0, -0.1f, 0.0},
        {1, nan, 0.0},
        {2, nan, 0.0},
        {3, -1.0f, 0.0},
    };
    for (const auto& c : cases) {
        test::module_rig r;
        ug_base* vca = r.add("VCA");
        r.set(vca, "Response Curve", std::to_string(c.curve));
        r.source(vca, "Signal", 0.5f);
        r.source(vca, "Volume", c.volume);
        test::rig_capture* cap = r.capture(vca, "Output");
        r.run(1000);
        EXPECT_NEAR(cap->samples.back(), 0.5 * c.gain, 1e-6 * c.gain + 1e-12)
            << "curve " << c.curve << " volume " << c.volume;
        EXPECT_FALSE(r.master().is_in_run_list(vca)) << "static inputs: the VCA sleeps";
    }
}

TEST_F(VcaTest, SilenceShortCuts) {
    // A static zero signal or a silent static volume makes the output static whatever streams.
    const struct {
        const char* name;
        bool stream_signal;
        float signal;
        float volume;
        bool stream_volume;
    } cases[] = {
        {"zero signal, streaming volume", false, 0.0f, 0.0f, true},
        {"silent volume, streaming signal", true, 0.0f, 0.0f, false},
        {"NaN volume, streaming signal", true, 0.0f, nan, false},
    };
    for (const auto& c : cases) {
        test::module_rig r;
        ug_base* vca = r.add("VCA");
        test::rig_source* sig = r.source(vca, "Signal", c.signal);
        test::rig_source* vol = r.source(vca, "Volume", c.volume);
        if (c.stream_signal)
            r.at(0, [sig] { sig->stream([](sample_time t) { return std::sin(0.01f * t); }); });
        if (c.stream_volume) r.at(0, [vol] { vol->stream([](sample_time t) { return 0.001f * t; }); });
        test::rig_capture* cap = r.capture(vca, "Output");
        r.run(1000);
        for (float v : cap->samples) ASSERT_EQ(v, 0.0f) << c.name;
        ASSERT_FALSE(cap->states.empty());
        EXPECT_EQ(cap->states.back().state, ST_STATIC) << c.name;
        EXPECT_FALSE(r.master().is_in_run_list(vca)) << c.name;
    }
}

TEST_F(PanTest, PowerLawsKeepTheSummedPowerAtOne) {
    // The square-root table is steep near its ends, where interpolating between its steps loses
    // up to a few 1e-4 of power; on its steps it is exact, and the sine table holds everywhere.
    const double tolerance[] = {1e-5, 1e-3, 1e-4};
    for (int law = 0; law < 3; ++law) {
        test::module_rig r;
        ug_base* pan = r.add("Pan");
        r.set(pan, "Fade Law", std::to_string(law));
        r.source(pan, "Input", 1.0f);
        r.source(pan, "Volume", 1.0f);
        test::rig_source* ctl = r.source(pan, "Pan", -0.6f);
        // -6 V to +6 V: past both ends too.
        r.at(0, [ctl] {
            ctl->stream([](sample_time t) { return -0.6f + 1.2f * static_cast<float>(t) / 2000.0f; });
        });
        test::rig_capture* left = r.capture(pan, "Left Out");
        test::rig_capture* right = r.capture(pan, "Right Out");
        r.run(2000);
        for (size_t t = 0; t < 2000; ++t) {
            const float l = left->samples[t];
            const float rr = right->samples[t];
            if (law == 0)
                ASSERT_NEAR(l + rr, 1.0f, tolerance[law]) << t;
            else
                ASSERT_NEAR(l * l + rr * rr, 1.0f, tolerance[law]) << "law " << law << " at " << t;
        }
        EXPECT_FLOAT_EQ(left->samples[0], 1.0f) << "beyond -5 V the signal stays left";
        EXPECT_FLOAT_EQ(right->samples[1999], 1.0f);
    }
}

TEST_F(PanTest, EveryLawScalesByTheVolumeWhileThePanMoves) {
    // The volume follows the decibel curve of the VCA (curve 3): 5 V and 12 V, static, while the
    // pan sweeps from -6 V to +6 V.
    for (const float volume : {0.5f, 1.2f}) {
        const double g = closed_form(3, volume);
        for (int law = 0; law < 3; ++law) {
            test::module_rig r;
            ug_base* pan = r.add("Pan");
            r.set(pan, "Fade Law", std::to_string(law));
            r.source(pan, "Input", 1.0f);
            r.source(pan, "Volume", volume);
            test::rig_source* ctl = r.source(pan, "Pan", -0.6f);
            r.at(0, [ctl] {
                ctl->stream([](sample_time t) { return -0.6f + 1.2f * static_cast<float>(t) / 1000.0f; });
            });
            test::rig_capture* left = r.capture(pan, "Left Out");
            test::rig_capture* right = r.capture(pan, "Right Out");
            r.run(1000);
            for (size_t t = 0; t < 1000; ++t) {
                const double l = left->samples[t] / g;
                const double rr = right->samples[t] / g;
                ASSERT_NEAR(law == 0 ? l + rr : l * l + rr * rr, 1.0, 1e-3)
                    << "law " << law << ", volume " << 10 * volume << " V, at " << t;
            }
            EXPECT_NEAR(left->samples[0], g, 1e-4 * g) << "beyond -5 V the signal stays left";
        }
    }
}

TEST_F(PanTest, EqualPowerIsExactOnItsTableSteps) {
    test::module_rig r;
    ug_base* pan = r.add("Pan");
    r.source(pan, "Input", 1.0f);
    r.source(pan, "Volume", 1.0f);
    test::rig_source* ctl = r.source(pan, "Pan", 0.5f);
    // Balance b = 0.5 - p on every table step.
    r.at(0,
         [ctl] { ctl->stream([](sample_time t) { return 0.5f - static_cast<float>(t % 513) / 512.0f; }); });
    test::rig_capture* left = r.capture(pan, "Left Out");
    test::rig_capture* right = r.capture(pan, "Right Out");
    r.run(513);
    for (size_t t = 0; t < 513; ++t) {
        const float l = left->samples[t];
        const float rr = right->samples[t];
        ASSERT_NEAR(l * l + rr * rr, 1.0f, 1e-4) << t;
    }
}

TEST_F(PanTest, CentreGainsVolumeAndSilence) {
    const struct {
        int law;
        float volume;
        float want;
    } cases[] = {{0, 1.0f, 0.5f},
                 {1, 1.0f, 0.70710677f},
                 {2, 1.0f, 0.70710677f},
                 {0, 1.2f, 0.5f * 2.4484f},
                 {1, 0.0f, 0.0f}};
    for (const auto& c : cases) {
        test::module_rig r;
        ug_base* pan = r.add("Pan");
        r.set(pan, "Fade Law", std::to_string(c.law));
        test::rig_source* in = r.source(pan, "Input", 1.0f);
        r.at(0, [in] { in->stream([](sample_time) { return 1.0f; }); });
        r.source(pan, "Volume", c.volume);
        test::rig_capture* left = r.capture(pan, "Left Out");
        test::rig_capture* right = r.capture(pan, "Right Out");
        r.run(500);
        EXPECT_NEAR(left->samples.back(), c.want, 1e-3) << c.law << " " << c.volume;
        EXPECT_NEAR(right->samples.back(), c.want, 1e-3) << c.law << " " << c.volume;
        if (c.volume == 0.0f) {
            EXPECT_FALSE(r.master().is_in_run_list(pan)) << "silent volume sleeps";
        }
    }
}

TEST_F(PanTest, CrossFadeEndsTakeOneInput) {
    const struct {
        float mix;
        float want;
    } cases[] = {{0.5f, 0.3f}, {-0.5f, -0.2f}, {0.0f, 0.05f}};
    for (const auto& c : cases) {
        test::module_rig r;
        ug_base* xm = r.add("X-Mix");
        r.set(xm, "Fade Law", "0");
        r.source(xm, "Input A", 0.3f);
        r.source(xm, "Input B", -0.2f);
        r.source(xm, "Mix", c.mix);
        test::rig_capture* out = r.capture(xm, "Signal Out");
        r.run(300);
        EXPECT_NEAR(out->samples.back(), c.want, 1e-6) << c.mix;
    }
}

} // namespace
} // namespace kv::sound_test
