// The wave shaper's curve slot under two real threads: the GUI thread publishes curve after curve
// while the engine thread reads through it. Every read must see one whole curve (never a mix,
// never freed memory), and ThreadSanitizer must find no race on the curves or the slot.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "modules/sound/shaper_curve.h"
#include "support/wait.h"

namespace kv {
namespace {

constexpr int curves = 3000;

TEST(ShaperCurveThreads, ReadsSeeWholeCurvesWhileTheGuiReplacesThem) {
    shaper_curve_slot slot;
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::atomic<long> reads{0};
    std::thread engine([&] {
        while (!done.load()) {
            const shaper_curve* c = slot.enter();
            const float first = c->values[0];
            for (float v : c->values)
                if (v != first) ++torn;
            slot.leave();
            ++reads;
        }
    });
    for (int k = 1; k <= curves; ++k) {
        auto curve = std::make_unique<shaper_curve>();
        curve->values.fill(static_cast<float>(k));
        slot.publish(std::move(curve));
    }
    EXPECT_TRUE(test::wait_until([&] { return reads.load() >= 1000; }))
        << "the engine thread read " << reads.load();
    done = true;
    engine.join();
    slot.collect();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(slot.retired_count(), 0u);
    EXPECT_EQ(slot.enter()->values[100], static_cast<float>(curves));
    slot.leave();
}

} // namespace
} // namespace kv
