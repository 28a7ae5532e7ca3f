// The volt meter's readings for any engine block length, and its sleep once the input settles.

#include "modules/control/voice_monitor.h"

#include "engine/scheduler.h"
#include "tools/module_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace kv {
namespace {

TEST(VoltMeterTest, ReadingsHoldForAnyBlockLength) {
    // 1201 and 2003 are primes: the engine block is then the whole device buffer.
    for (int32_t block : {32, 96, 1201, 2003}) {
        for (const char* mode : {"0", "1"}) {
            // Each pair of block length and mode gets a fresh rig, so no reading carries over from
            // the case before.
            test::module_rig rig(48000.0f, block);
            ASSERT_EQ(rig.block_size(), block);
            auto* meter = dynamic_cast<ug_volt_meter*>(rig.add("Volt Meter"));
            ASSERT_NE(meter, nullptr);
            rig.set(meter, "Mode", mode);
            auto* in = rig.source(meter, "Signal in", 0.0f);
            const bool rms = mode[0] == '1';
            rig.at(0, [in, rms] {
                in->stream([rms](sample_time t) {
                    return rms ? std::sin(2.0f * std::numbers::pi_v<float> * 1000.0f * static_cast<float>(t) /
                                          48000.0f)
                               : 0.5f;
                });
            });
            rig.run(48000);
            // What the editor shows, in volts.
            const float volts = (rms ? std::sqrt(meter->published()) : meter->published()) * 10.0f;
            // Mode 0 publishes the level itself: 0.5 times 10 is 5 V. Mode 1 publishes a mean
            // square, hence the root above: a sine of amplitude 1 has a mean square of 0.5, whose
            // root 0.7071 reads as 7.071 V.
            EXPECT_NEAR(volts, rms ? 7.071f : 5.0f, 0.05f)
                << "block " << rig.block_size() << " mode " << mode;
        }
    }
}

TEST(VoltMeterTest, ASettledInputLetsTheMeterSleep) {
    test::module_rig rig(48000.0f, 96);
    auto* meter = dynamic_cast<ug_volt_meter*>(rig.add("Volt Meter"));
    ASSERT_NE(meter, nullptr);
    rig.set(meter, "Update Rate", "5");
    auto* in = rig.source(meter, "Signal in", 0.0f);
    rig.at(0, [in] { in->stream([](sample_time) { return 0.3f; }); });
    // Due at the sample where the first run ends, so the input streams throughout that run and
    // settles only in the second.
    rig.at(24000, [in] { in->hold(0.3f); });
    rig.run(24000);
    EXPECT_TRUE(rig.master().is_in_run_list(meter));
    rig.run(48000 * 4);
    EXPECT_FALSE(rig.master().is_in_run_list(meter));
    // Asleep, the meter must still hold its last reading. It is compared as published, without the
    // factor of 10 that turns it into volts.
    EXPECT_NEAR(meter->published(), 0.3f, 1e-3f);
}

} // namespace
} // namespace kv
