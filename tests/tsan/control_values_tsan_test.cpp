// A panel control's values under two real threads: the GUI thread edits the document control's
// per-patch values, each edit publishing a new table, while the engine thread takes them over
// from the table into its engine objects (as on every program change) and the GUI reads the
// engine's value text back (as on every refresh). Every value read must be one the GUI stored,
// and ThreadSanitizer must find no race.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>

#include "editors/control.h"
#include "modules/control/slider_controls.h"
#include "support/wait.h"
#include "tools/engine_harness.h"

namespace kv {
namespace {

TEST(ControlValueThreads, EngineTakesOverValuesWhileTheGuiEdits) {
    Ctl_Slider slider_doc;
    Ctl_Combo combo_doc;
    Ctl_Text text_doc;
    ug_slider slider;
    ug_combobox combo;
    ug_text_entry entry;
    test::engine_harness h;
    test::make_plugs(combo, h.master);
    test::make_plugs(entry, h.master);
    slider.attach_values(slider_doc.GetValueSlot(), 0);
    combo.attach_values(combo_doc.GetValueSlot(), 0);
    entry.attach_values(text_doc.GetValueSlot(), 0);

    std::atomic<bool> done{false};
    std::atomic<long> reads{0};
    std::atomic<int> strange{0};
    std::thread engine([&] {
        while (!done.load()) {
            slider.apply_patch_value(-1, true);
            slider.apply_patch_value(100, false);
            const float v = slider.value * 10.0f;
            if (v != std::floor(v) || v < 0.0f) ++strange; // the GUI stores whole numbers only
            combo.apply_patch_value(-1, false);
            if (combo.choice < 0 || combo.choice > 6) ++strange;
            entry.apply_patch_value(-1, false);
            if (entry.text.rfind("take ", 0) != 0 && !entry.text.empty()) ++strange;
            ++reads;
        }
    });
    for (int k = 1; k <= 20000; ++k) {
        slider_doc.SetPatchValueDouble(0, k);
        combo_doc.SetPatchValue(0, k % 7);
        if (k % 16 == 0) text_doc.SetPatchValueText(0, "take " + std::to_string(k));
        if (k % 64 == 0) slider_doc.CopyPatchValue(0, 0, 127);
        (void)slider.get_value_text();
        (void)combo.get_value_text();
    }
    EXPECT_TRUE(test::wait_until([&] { return reads.load() >= 1000; }))
        << "the engine thread read " << reads.load();
    done = true;
    engine.join();
    EXPECT_EQ(strange.load(), 0);
    slider.apply_patch_value(-1, false);
    EXPECT_EQ(slider.get_value_text(), "20000.000");
}

} // namespace
} // namespace kv
