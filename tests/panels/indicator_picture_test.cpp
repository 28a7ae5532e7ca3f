// The indicators' pictures in a real window with the committed default skin: an LED, a peak meter
// and a volt meter at the readings 0, 0.5 and 1 (volts 0, 5 and 10), matched against
// tests/data/gui/indicators.png (KV_UPDATE_GOLDEN=1 rewrites it; look at it before committing),
// with the frame and bar lengths worked out by hand, and the pictures following the readings a
// refresh brings.

#include "editors/editor_services.h"
#include "editors/indicators.h"
#include "editors/module_families.h"
#include "panels/group.h"
#include "panels/indicator_visuals.h"
#include "panels/skin.h"
#include "platform/gui/gui_thread.h"

#include "tests/panels/panel_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace kv::test {
namespace {

// The first widget of a frame (the indicator's only one).
template <class T>
T* indicator_widget(CVisualOb* frame) {
    auto it = frame->CreateChildIterator();
    it->First();
    return it->IsDone() ? nullptr : dynamic_cast<T*>(it->CurrentItem());
}

std::string indicator_skins_folder() {
    const char* root = std::getenv("KV_TEST_DATA");
    return std::string(root ? root : "tests/data") + "/../../resources/skins/";
}

// A window root that shows its children in the committed default skin.
class indicator_skinned_view final : public test_view {
  public:
    indicator_skinned_view() : skins_(indicator_skins_folder()) {}
    SkinInfo* GetSkin() override { return skins_.FindSkin("default"); }

  private:
    SkinList skins_;
};

class IndicatorPictureTest : public PanelTest {
  protected:
    IndicatorPictureTest() {
        register_all_modules();
        program_editor_services().indicator_visuals = &services;
    }
    ~IndicatorPictureTest() override {
        root.Close();
        program_editor_services().indicator_visuals = nullptr;
    }

    std::unique_ptr<indicator_base> make_indicator(const std::string& id) {
        std::unique_ptr<CUG> module{CDocOb::CreateModuleByName(id)};
        auto* typed = dynamic_cast<indicator_base*>(module.get());
        EXPECT_NE(typed, nullptr) << id;
        if (typed != nullptr) (void)module.release();
        return std::unique_ptr<indicator_base>(typed);
    }
    // The module's widget in a frame at that place.
    GroupLoose* place(indicator_base& module, const VisualRect& at) {
        auto* frame = new GroupLoose;
        frame->SetRect(at);
        root.AddOwnedChild(frame, true);
        module.BuildVisual(frame);
        // The widget fills the frame (coordinates inside the frame).
        auto it = frame->CreateChildIterator();
        for (it->First(); !it->IsDone(); it->Next())
            it->CurrentItem()->SetRect({0, 0, at.right - at.left, at.bottom - at.top});
        frame->Open();
        return frame;
    }
    platform::Surface shown() {
        root.GetWnd()->ShowWindow(true);
        platform::process_gui_events();
        return root.GetWnd()->RenderOffscreen();
    }

    indicator_visuals services;
    indicator_skinned_view root;
};

// What the indicators publish for the readings 0, 0.5 and 1 (the volt meter: 0, 5 and 10 V).
constexpr float led_levels[] = {0.0f, 50.0f, 100.0f};
constexpr float volt_levels[] = {0.0f, 0.5f, 1.0f};

TEST_F(IndicatorPictureTest, LedPeakMeterAndVoltMeterAtZeroHalfAndFullMatchTheCommittedPicture) {
    root.SetRect({0, 0, 150, 84});
    root.CreateWnd(nullptr);
    root.Open();
    std::vector<std::unique_ptr<indicator_base>> modules;
    std::vector<CMyIndicatorBmp*> bars;
    std::vector<CMyIndicatorBmp*> leds;
    for (int i = 0; i < 3; ++i) {
        const int x = 4 + 48 * i;
        auto led = make_indicator("LED Indicator");
        auto peak = make_indicator("Peak Meter");
        auto volts = make_indicator("Volt Meter");
        ASSERT_TRUE(led && peak && volts);
        led->TakeReading(led_levels[i]);
        peak->TakeReading(led_levels[i]);
        volts->TakeReading(volt_levels[i]);
        leds.push_back(indicator_widget<CMyIndicatorBmp>(place(*led, {x, 4, x + 12, 16})));
        bars.push_back(indicator_widget<CMyIndicatorBmp>(place(*peak, {x + 16, 4, x + 26, 64})));
        place(*volts, {x, 68, x + 44, 82});
        modules.push_back(std::move(led));
        modules.push_back(std::move(peak));
        modules.push_back(std::move(volts));
    }
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(leds[static_cast<size_t>(i)], nullptr);
        ASSERT_NE(bars[static_cast<size_t>(i)], nullptr);
    }
    // The LED's two frames of 12 rows: dark below half, lit from half on. The bar graph of 9
    // segments of 6 pixels (handle range 1, 6): trunc(10 x reading) segments, less one pixel.
    const int32_t led_rows[] = {0, 12, 12};
    const int32_t bar_lengths[] = {0, 30, 60};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(leds[i]->GetPosition(), led_rows[i]) << i;
        EXPECT_EQ(bars[i]->GetPosition(), bar_lengths[i]) << i;
    }
    const platform::Surface rendered = shown();
    expect_golden(rendered, "indicators.png");
    // Lit at full and half: the bottom segment's middle looks the same; the top one only at full.
    EXPECT_EQ(rendered.at(25 + 48 * 2, 60), rendered.at(25 + 48, 60));
    EXPECT_NE(rendered.at(25, 60), rendered.at(25 + 48, 60));
    EXPECT_EQ(rendered.at(25 + 48, 8), rendered.at(25, 8));
    EXPECT_NE(rendered.at(25 + 48 * 2, 8), rendered.at(25, 8));
    EXPECT_EQ(rendered.at(10 + 48, 10), rendered.at(10 + 48 * 2, 10)) << "half and full light the LED";
    EXPECT_NE(rendered.at(10, 10), rendered.at(10 + 48, 10));
}

TEST_F(IndicatorPictureTest, PicturesFollowTheReadingsARefreshBrings) {
    root.SetRect({0, 0, 80, 84});
    root.CreateWnd(nullptr);
    root.Open();
    auto peak = make_indicator("Peak Meter");
    auto volts = make_indicator("Volt Meter");
    auto* bar = indicator_widget<CMyIndicatorBmp>(place(*peak, {4, 4, 14, 64}));
    auto* text = indicator_widget<CMyIndicatorText>(place(*volts, {20, 4, 64, 18}));
    ASSERT_TRUE(bar != nullptr && text != nullptr);
    EXPECT_TRUE(bar->IsFlagSet(VF_READ_ONLY));
    EXPECT_FALSE(bar->IsSelectable()) << "a bar graph is never hit";
    const struct {
        float level; // the peak meter's published level
        int32_t length;
        float volts; // the volt meter's published value, sample units
        const char* shown;
    } cases[] = {
        {100.0f, 60, 0.0f, "0.000"},
        {25.0f, 12, -0.32f, "-3.200"},
        {49.0f, 24, 1.234f, "12.34"},
        {-5.0f, 0, 20.0f, "200.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        peak->TakeReading(c.level);
        volts->TakeReading(c.volts);
        EXPECT_EQ(bar->GetPosition(), c.length);
        EXPECT_EQ(text->GetText(), c.shown);
    }
    // A module that ends leaves its widget drawing nothing new, and no dangling observer.
    peak.reset();
    bar->Invalidate(true);
    (void)shown();
}

} // namespace
} // namespace kv::test
