// The frequency analyser: its spectra of one frame against numpy's, what silence and bands above
// the top bin show, and that it waits for the editor to take a frame before taking the next.

#include "modules/sound/freq_analyser.h"

#include "support/temp_dir.h"
#include "tools/module_rig.h"
#include "tools/reference_check.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace kv {
namespace {

using linear_array = std::array<float, ug_freq_anal::linear_points>;
using log_array = std::array<float, ug_freq_anal::band_count>;

float test_signal(sample_time t) {
    const double x = static_cast<double>(t);
    return static_cast<float>(0.3 * std::sin(x * 2.0 * M_PI * 440.0 / 44100.0) +
                              0.05 * std::sin(x * 2.0 * M_PI * 3000.0 / 44100.0) +
                              0.001 * std::sin(x * 1.7 + 0.01 * x * x));
}

TEST(FreqAnalyser, SpectraOfAFrameMatchNumpy) {
    test::TempDir dir;
    test::module_rig rig(44100.0f, 64);
    auto* an = dynamic_cast<ug_freq_anal*>(rig.add("Freq Analyser"));
    ASSERT_NE(an, nullptr);
    rig.source(an, "Signal in")->stream(test_signal);
    rig.run(1100);
    std::vector<float> frame;
    for (sample_time t = 0; t < 1024; ++t) frame.push_back(test_signal(t));
    test::write_floats(dir / "frame.raw", frame);
    const test::judge_result ref = test::run_python("analyser_reference.py", (dir / "frame.raw") + " 44100");
    ASSERT_EQ(ref.exit_code, 0) << ref.output;
    std::istringstream lines(ref.output);
    std::vector<double> want;
    for (double d = 0; lines >> d;) want.push_back(d);
    ASSERT_EQ(want.size(), 512u + 528u);

    linear_array linear{};
    log_array log{};
    ASSERT_TRUE(an->take_spectra(linear, log));
    for (size_t k = 0; k < linear.size(); ++k) EXPECT_NEAR(linear[k], want[k], 0.01) << "bin " << k;
    for (size_t b = 0; b < log.size(); ++b) EXPECT_NEAR(log[b], want[512 + b], 0.01) << "band " << b;
}

TEST(FreqAnalyser, SilenceAndBandsAboveTheTopBinShowTheFloor) {
    test::module_rig rig(8000.0f, 64);
    auto* an = dynamic_cast<ug_freq_anal*>(rig.add("Freq Analyser"));
    rig.source(an, "Signal in")->stream([](sample_time) { return 0.0f; });
    linear_array linear{};
    log_array log{};
    for (int frame = 0; frame < 60; ++frame) {
        rig.run(1024 + 64);
        an->take_spectra(linear, log);
    }
    EXPECT_NEAR(linear[0], -130.76, 0.01);
    EXPECT_NEAR(linear[511], -130.76, 0.01);
    // At 8 kHz bin 512 is 4 kHz: the top bands (up to 20 kHz) lie beyond it.
    EXPECT_NEAR(log[527], -119.89, 0.01);
}

TEST(FreqAnalyser, WaitsForTheEditorBeforeTheNextFrame) {
    test::module_rig rig(44100.0f, 64);
    auto* an = dynamic_cast<ug_freq_anal*>(rig.add("Freq Analyser"));
    auto* in = rig.source(an, "Signal in");
    in->stream([](sample_time) { return 0.0f; });
    linear_array linear{};
    log_array log{};
    rig.run(1100);
    // A loud tone arrives while the editor has not taken the silent frame: it is not analysed.
    in->stream(
        [](sample_time t) { return 0.5f * static_cast<float>(std::sin(0.1 * static_cast<double>(t))); });
    rig.run(3000);
    ASSERT_TRUE(an->take_spectra(linear, log));
    // The display starts at -100 dB and moves a quarter of the way to each frame's silence.
    EXPECT_NEAR(linear[16], (3.0 * -100.0 - 130.76) / 4.0, 0.01);
    EXPECT_FALSE(an->take_spectra(linear, log));
    rig.run(1100);
    ASSERT_TRUE(an->take_spectra(linear, log));
    EXPECT_GT(linear[16], -85.0f); // 0.1 rad a sample is bin 16.3
}

} // namespace
} // namespace kv
