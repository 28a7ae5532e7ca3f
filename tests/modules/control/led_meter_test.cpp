#include "modules/control/led_meter.h"

#include "tests/modules/control/control_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace kv::control_test {
namespace {

using LedMeterTest = ControlModuleTest;

// Readings of a constant input once the meter has settled: decibel (2.25 x 10 log10 of twice
// the peak, plus 90, at least -100) or linear (percent of 10 V).
TEST_F(LedMeterTest, PeakMeterReadsTheHighestSampleOnItsScale) {
    const struct {
        int response;
        float input;
        float reading;
    } cases[] = {
        {0, 0.5f, 90.0f},   {0, 1.0f, static_cast<float>(22.5 * std::log10(2.0) + 90.0)},
        {0, 0.0f, -100.0f}, {0, -0.5f, -100.0f}, // negative samples never raise it
        {1, 1.0f, 100.0f},  {1, 0.25f, 25.0f},
    };
    std::vector<ug_peak_meter*> meters;
    for (const auto& c : cases) {
        auto* m = add<ug_peak_meter>("Peak Meter");
        rig.set(m, "Response", std::to_string(c.response));
        constant(c.input, 0, m);
        meters.push_back(m);
    }
    run(15 * 44100 / 6);
    for (size_t k = 0; k < meters.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(meters[k]->display_value(), cases[k].reading, 1e-3);
        // A steady reading of a static input stops the timer.
        EXPECT_FALSE(meters[k]->timer_running());
    }
}

// After the signal stops the reading falls by 20 per check: from 90 to -100 in 10 checks.
TEST_F(LedMeterTest, PeakMeterFallsTwentyPerCheck) {
    auto* m = add<ug_peak_meter>("Peak Meter");
    const sample_time off = 4 * (44100 / 6) + 10;
    step(0.5f, 0.0f, off, 0, m);
    const int32_t period = 44100 / 6;
    std::vector<float> readings;
    for (int i = 0; i < 16; ++i) {
        rig.run(period);
        readings.push_back(m->display_value());
    }
    EXPECT_EQ(readings[2], 90.0f);
    // The first check after the stop sees the window's old peak; then it falls.
    const auto fell = std::find(readings.begin(), readings.end(), 70.0f);
    ASSERT_NE(fell, readings.end());
    const auto i = static_cast<size_t>(fell - readings.begin());
    for (size_t k = 0; k < 9; ++k) EXPECT_EQ(readings[i + k], 70.0f - 20.0f * static_cast<float>(k)) << k;
    EXPECT_EQ(readings[i + 9], -100.0f);
    EXPECT_EQ(readings.back(), -100.0f);
}

// One sample above the threshold lights the LED for the rest of its window; a signal equal to
// the threshold does not; the LED goes dark after the first whole window without a crossing.
TEST_F(LedMeterTest, LedLightsForTheWindowOfACrossing) {
    const int32_t window = 44100 / 6;
    const float threshold = volts(3.333);
    auto* lit = add<ug_led>("LED Indicator");
    std::vector<float> spike(static_cast<size_t>(window * 6), 0.0f);
    spike[static_cast<size_t>(window + 100)] = threshold + 0.001f;
    rig_source* s = constant(0.0f, 0, lit);
    rig.at(0, [s, spike] { s->play(spike); });
    auto* level = add<ug_led>("LED Indicator");
    rig_source* at_threshold = constant(0.0f, 0, level);
    rig.at(0, [at_threshold, threshold] {
        at_threshold->stream([threshold](sample_time) { return threshold; });
    });
    auto* steady = add<ug_led>("obs1");
    constant(0.5f, 0, steady);

    rig.run(window + 101);
    EXPECT_EQ(lit->display_value(), 100.0f); // at once, not at the check
    rig.run(window - 101 + 50);
    EXPECT_EQ(lit->display_value(), 100.0f);
    rig.run(window);
    EXPECT_EQ(lit->display_value(), 0.0f);
    EXPECT_EQ(level->display_value(), 0.0f);
    // A constant above the threshold lights it and keeps it lit after the timer stops.
    rig.run(4 * window);
    EXPECT_EQ(steady->display_value(), 100.0f);
    EXPECT_FALSE(steady->timer_running());
}

} // namespace
} // namespace kv::control_test
