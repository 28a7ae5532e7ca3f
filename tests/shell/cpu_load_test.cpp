// The tool bar's CPU-load display at and beyond its limits.

#include "platform/gui/device_context.h"
#include "platform/gui/gui_fixture.h"
#include "platform/gui/system.h"
#include "platform/gui/window.h"
#include "shell/cpu_load_wnd.h"

#include <cmath>
#include <limits>

namespace kv {
namespace {

using platform::rgb;

class CpuLoad : public test::GuiTest {};

// The rows pin red at 155 + load and green at 255 - 2 * load, with the load first cut to a whole
// number: 99.9 counts as 99 and gives 254 and 57. Loads outside 0 to 100 take the colour of the
// nearer end and NaN takes that of 0. Since 1e30 fits no int, the clamp has to come before any
// conversion.
TEST_F(CpuLoad, ColourFromGreenToRedClampedOutsideTheRange) {
    struct row {
        float load;
        platform::ColorRef colour;
    };
    const row rows[] = {
        {0.0f, rgb(155, 255, 0)},   {50.0f, rgb(205, 155, 0)},
        {99.9f, rgb(254, 57, 0)},   {100.0f, rgb(255, 55, 0)},
        {-20.0f, rgb(155, 255, 0)}, {250.0f, rgb(255, 55, 0)},
        {1e30f, rgb(255, 55, 0)},   {std::numeric_limits<float>::quiet_NaN(), rgb(155, 255, 0)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.load);
        EXPECT_EQ(CMyCpuLoadWnd::BarColour(r.load), r.colour);
    }
}

TEST_F(CpuLoad, PaintsTheBarAGapAndTheBlackRest) {
    const uint32_t face = platform::to_pixel(platform::sys_color(platform::SysColor::btn_face));
    struct row {
        float load;
        int bar_end; // first column after the bar
    };
    for (const row& r : {row{30.0f, 30}, row{0.0f, 0}, row{150.0f, 100}, row{-5.0f, 0}}) {
        SCOPED_TRACE(r.load);
        CMyCpuLoadWnd cpu;
        platform::Window window(cpu);
        window.MoveWindow({0, 0, 110, 22});
        cpu.SetLoad(r.load);
        const platform::Surface s = window.RenderOffscreen();
        const uint32_t bar = platform::to_pixel(CMyCpuLoadWnd::BarColour(r.load));
        EXPECT_EQ(s.at(50, 3), face);   // above the bar
        EXPECT_EQ(s.at(50, 15), face);  // below it
        EXPECT_EQ(s.at(105, 10), face); // right of 100
        for (int x = 0; x < 100; ++x) {
            // At a load of 30, columns 0 to 29 hold the bar, 30 is the gap and 31 to 99 are black.
            // At 150 the bar ends at column 100, past the loop, so neither gap nor black is
            // expected.
            const uint32_t expected = x < r.bar_end ? bar : (x == r.bar_end ? face : 0u);
            ASSERT_EQ(s.at(x, 10), expected) << "x " << x;
        }
    }
}

} // namespace
} // namespace kv
