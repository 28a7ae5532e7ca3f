/*
 * Runs panel controls at 44.1 kHz and compares their results with worked values. Apart from one
 * check on a bare object, each test builds a module in a rig by its catalogue name, sets it up,
 * runs the rig, then reads samples, fields or the container's controller lists. Scheduled actions
 * take effect only during a run. In samples, 10 V is 1.0.
 */
#include "modules/control/slider_controls.h"

#include "engine/ug_container.h"
#include "tools/module_rig.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>

namespace kv {
namespace {

void controller_at(test::module_rig& rig, ug_base* m, sample_time t, float x) {
    rig.at(t, [m, t, x] {
        // The event carries the bit pattern of x in an integer; a numeric cast would cut 0.5 to 0.
        m->add_event(m->make_event(t, UET_CONTROLLER, 7, 0, std::bit_cast<uint32_t>(x)), true);
    });
}

TEST(SliderControl, ControllerValuesMapOntoTheRangeAndGlide) {
    const struct {
        const char* appearance;
        float lo, hi, x;
        // x runs from Lo to Hi even when Lo is larger: x = 0 on 10..0 gives 10 V, so 1.0.
        float want;    // sample units
        int32_t glide; // samples
    } cases[] = {
        {"1", 0, 10, 1.0f, 1.0f, 44100 / 32}, {"1", 10, 0, 0.0f, 1.0f, 44100 / 32}, // backwards
        {"1", -5, 5, 0.5f, 0.0f, 1},          // the value it already has: nothing moves
        {"4", 0, 10, 1.0f, 1.0f, 4},          // Button
        {"9", 0, 10, 1.0f, 1.0f, 44100 / 32}, // Small Button (Toggle)
    };
    for (const auto& c : cases) {
        test::module_rig rig(44100.0f, 64);
        ug_base* m = rig.add("Slider");
        rig.set(m, "Appearance", c.appearance);
        rig.set(m, "Lo Value", std::to_string(c.lo));
        rig.set(m, "Hi Value", std::to_string(c.hi));
        test::rig_capture* out = rig.capture(m, "Signal Out");
        controller_at(rig, m, 100, c.x);
        rig.run(3000);
        EXPECT_FLOAT_EQ(out->samples.back(), c.want) << c.appearance << " " << c.lo << " " << c.hi;
        // The glide's first step falls on the event's own sample. With 44100 / 32 = 1378 steps the
        // target is reached at sample 1477, and 1476 must still differ.
        EXPECT_FLOAT_EQ(out->samples[static_cast<size_t>(100 + c.glide - 1)], c.want) << c.appearance;
        if (c.glide > 1) {
            EXPECT_NE(out->samples[static_cast<size_t>(100 + c.glide - 2)], c.want) << c.appearance;
        }
    }
}

TEST(SliderControl, NormalisedValueIsNeverNegative) {
    const struct {
        float lo, hi, value;
        // The limits are in volts: 0.1 is 1 V, which on 2..10 gives (1 - 2) / 8 = -0.125, raised
        // to 0. An empty range gives 0, and there is no upper limit, so 2.0 stays.
        float want;
    } cases[] = {{0, 10, 0.5f, 0.5f}, {2, 10, 0.1f, 0.0f}, {5, 5, 0.5f, 0.0f}, {0, 10, 2.0f, 2.0f}};
    for (const auto& c : cases) {
        ug_slider s;
        s.lo_value = c.lo;
        s.hi_value = c.hi;
        s.value = c.value;
        EXPECT_FLOAT_EQ(s.get_normalised_value(), c.want) << c.lo << " " << c.hi << " " << c.value;
    }
}

TEST(ListEntryControl, ControllerPicksAnItemOfTheList) {
    const struct {
        const char* list;
        float x;
        // An item with its own value yields that value, not its position: 0.9 picks y, so 9.
        int want;
    } cases[] = {{"", 0.7f, 0}, {"a,b,c,d", 0.6f, 2}, {"a,b,c,d", 1.0f, 3}, {"x=5,y=9", 0.9f, 9}};
    for (const auto& c : cases) {
        test::module_rig rig(44100.0f, 64);
        auto* m = dynamic_cast<ug_combobox*>(rig.add("List Entry"));
        ASSERT_NE(m, nullptr);
        m->choice_list = c.list;
        controller_at(rig, m, 10, c.x);
        rig.run(200);
        EXPECT_EQ(m->choice, c.want) << c.list << " " << c.x;
        EXPECT_EQ(m->get_value_text(), std::to_string(c.want));
    }
}

TEST(PanelControl, FiledUnderItsControllerOnceAndMovedOnAChange) {
    test::module_rig rig(44100.0f, 64);
    auto* m = dynamic_cast<ug_control*>(rig.add("Slider"));
    ASSERT_NE(m, nullptr);
    test::rig_source* id = rig.source(m, "MIDI Controller ID", 0.0f);
    rig.at(0, [id] { id->set_value_text("7"); });
    rig.at(500, [id] { id->set_value_text("10"); });
    rig.run(200);
    const auto filed = [&](size_t n) {
        size_t k = 0;
        // Counting the entries shows a module filed twice, which a plain search would miss.
        for (const auto& f : rig.container().controllers[n]) k += f.module == m ? 1 : 0;
        return k;
    };
    EXPECT_EQ(filed(7), 1u);
    // This run goes on from sample 200 to 800, past the change at 500.
    rig.run(600);
    EXPECT_EQ(filed(7), 0u);
    EXPECT_EQ(filed(10), 1u);
}

TEST(FixedValues, OutputsHoldTheirVoltages) {
    test::module_rig rig(44100.0f, 64);
    ug_base* m = rig.add("Fixed Values");
    ASSERT_NE(m, nullptr);
    for (int i = 0; i < 3; ++i) m->add_plug(std::make_unique<UPlug>(m, DR_OUT, DT_FSAMPLE));
    m->create_plug_buffers();
    m->count_audio_plugs();
    const char* volts[] = {"1", "2.5", "-3"};
    test::rig_capture* outs[3];
    for (int i = 0; i < 3; ++i) {
        m->plugs[static_cast<size_t>(i)]->set_default_from_text(volts[i]);
    }
    (void)outs;
    rig.run(128);
    EXPECT_FLOAT_EQ(m->plugs[0]->get_sample_buffer()[10], 0.1f);
    EXPECT_FLOAT_EQ(m->plugs[1]->get_sample_buffer()[10], 0.25f);
    EXPECT_FLOAT_EQ(m->plugs[2]->get_sample_buffer()[10], -0.3f);
}

} // namespace
} // namespace kv
