// A knob's writes against the engine's reads: the GUI thread moves a slider the way its panel
// widget does (through the control's parameter) and changes its range and appearance on the
// properties screen, while the engine thread takes the current patch's value over from the
// control's table, as it does on every program change. The value read must always lie in a range
// the GUI set, and ThreadSanitizer must find no race on the values.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <thread>

#include "editors/control.h"
#include "model/catalogue/module_factory.h"
#include "model/document/objects/plug.h"
#include "modules/control/slider_controls.h"
#include "support/wait.h"
#include "tools/module_rig.h"

namespace kv {
namespace {

TEST(ControlWidgetThreads, AKnobTurnedWhileTheEngineReadsIt) {
    test::register_catalogue();
    register_editor_modules(ModuleFactory::Instance());
    std::unique_ptr<CUG> made{ModuleFactory::Instance().CreateModule("Slider")};
    auto* doc = dynamic_cast<Ctl_Slider*>(made.get());
    ASSERT_NE(doc, nullptr);
    doc->Initialise(false);
    ug_slider slider;
    slider.attach_values(doc->GetValueSlot(), 0);
    generic_parameter& knob = *doc;

    std::atomic<bool> done{false};
    std::atomic<long> reads{0};
    std::atomic<int> strange{0};
    std::thread engine([&] {
        while (!done.load()) {
            slider.apply_patch_value(-1, true);
            const float v = slider.value * 10.0f;                          // volts
            if (!std::isfinite(v) || v < -1e-3f || v > 20.001f) ++strange; // the widest range set
            ++reads;
        }
    });
    for (int k = 1; k <= 20000; ++k) {
        knob.set_normalised(static_cast<float>(k % 11) / 10.0f);
        if (k % 50 == 0) doc->FindPlug("Hi Value")->SetValueText(k % 100 == 0 ? "20" : "10");
        if (k % 70 == 0) doc->FindPlug("Appearance")->SetValueText(k % 140 == 0 ? "4" : "3");
        (void)slider.get_value_text();
    }
    EXPECT_TRUE(test::wait_until([&] { return reads.load() >= 1000; }))
        << "the engine thread read " << reads.load();
    done = true;
    engine.join();
    EXPECT_EQ(strange.load(), 0);
}

} // namespace
} // namespace kv
