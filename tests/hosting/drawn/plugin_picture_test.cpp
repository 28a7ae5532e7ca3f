// The drawn pictures of module plug-ins as the panels show them, through a real window: the test
// fixture's face (with the point it was clicked at) and the kit example's curve, matched against
// tests/data/gui/plugin_fixture_face.png and kit_soft_clip_face.png (KV_UPDATE_GOLDEN=1 rewrites
// them; look at them before committing), with pixels worked out by hand.

#include "hosting/plugin.h"
#include "hosting/ug_plugin.h"
#include "model/base/model_services.h"
#include "model/catalogue/module_factory.h"
#include "panels/owner_drawn.h"

#include "tests/panels/drawn_picture_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace kv::test {
namespace {

using platform::rgb;

// One call the fixture's GUI object heard ('g': a index, b value, c host visual, d opt).
struct drawn_call {
    char kind;
    int32_t opcode;
    int64_t a, b, c, d, e;
    void* object;
};

class PluginPictureTest : public DrawnPictureTest {
  protected:
    PluginPictureTest() {
        program_model_services().plugin_engine_objects = &ug_plugin::make;
        static const bool registered = [] {
            ModuleFactory& catalogue = ModuleFactory::Instance();
            for (const char* path : {KV_WRAPPER_FIXTURE_NEW_PATH, KV_KIT_SOFT_CLIP_PATH})
                EXPECT_TRUE(catalogue.RegisterModule(
                    std::make_unique<Module_Info_Plugin>(path, "Plug-in", "", MI_STRUCTURE_VIEW, "", -1, 0)));
            return true;
        }();
        (void)registered;
    }
    // The visuals a frame holds, front first.
    static std::vector<CVisualOb*> ChildrenOf(CVisualOb& frame) {
        std::vector<CVisualOb*> children;
        auto it = frame.CreateChildIterator();
        for (it->First(); !it->IsDone(); it->Next()) children.push_back(it->CurrentItem());
        return children;
    }
    static std::vector<drawn_call> gui_calls() {
        auto* record =
            dynamic_cast<Module_Info_Plugin*>(ModuleFactory::Instance().FindModule("Wrapper Fixture New"));
        const auto fn = reinterpret_cast<const drawn_call* (*)(int*)>(
            record != nullptr ? record->FindExport("kv_fixture_calls") : nullptr);
        std::vector<drawn_call> out;
        if (fn == nullptr) return out;
        int count = 0;
        const drawn_call* all = fn(&count);
        for (int i = 0; i < count; ++i)
            if (all[i].kind == 'g') out.push_back(all[i]);
        return out;
    }
};

TEST_F(PluginPictureTest, TheFixtureFaceMatchesItsPictureAndReceivesTheClickPoint) {
    auto module = make_module<CPlugin2>("Wrapper Fixture New", true);
    ASSERT_NE(module, nullptr);
    ASSERT_TRUE(module->HasGuiObject());
    open_root(70, 40);
    GroupLoose* frame = place(*module, {5, 5, 65, 35});
    ASSERT_EQ(ChildrenOf(*frame).size(), 1u) << "the picture's host";
    (void)shown();

    // A press on the view's window at the face's point (12, 9).
    root.OnLButtonDownRoute(0, 5 + 12, 5 + 9);
    root.OnLButtonUpRoute(0, 5 + 12, 5 + 9);
    std::vector<std::pair<int64_t, int64_t>> pressed;
    for (const drawn_call& c : gui_calls())
        if (c.opcode == KV_GUI_OP_MOUSE_DOWN && c.object != nullptr) pressed.emplace_back(c.a, c.b);
    ASSERT_FALSE(pressed.empty());
    EXPECT_EQ(pressed.back(), std::make_pair(int64_t{12}, int64_t{9}));

    platform::process_gui_events();
    const platform::Surface rendered = shown();
    expect_golden(rendered, "plugin_fixture_face.png");
    auto at = [&](int x, int y) { return rendered.at(5 + x, 5 + y); };
    EXPECT_EQ(at(12, 9), platform::to_pixel(rgb(255, 255, 0))) << "the click is marked where it was";
    EXPECT_EQ(at(3, 20), platform::to_pixel(rgb(0x10, 0x20, 0x40))) << "the face";
    EXPECT_EQ(at(0, 15), platform::to_pixel(rgb(0xC0, 0xC0, 0xC0))) << "its frame";
    EXPECT_EQ(at(30, 15), platform::to_pixel(rgb(0, 255, 0))) << "the line from (4, 26) to (56, 4)";
}

TEST_F(PluginPictureTest, TheKitExampleShowsItsCurveForItsDrive) {
    auto module = make_module<CPlugin2>("Kit Soft Clip", true);
    ASSERT_NE(module, nullptr);
    ASSERT_TRUE(module->HasGuiObject());
    EXPECT_EQ(module->GetOwnerDrawnSize(), (platform::Size{64, 48}));
    open_root(74, 58);
    place(*module, {5, 5, 69, 53});
    const platform::Surface rendered = shown();
    expect_golden(rendered, "kit_soft_clip_face.png");
    // The curve at the default drive 2: column x holds tanh(2 (2x / 63 - 1)), row 0 at +1.
    const auto curve = platform::to_pixel(rgb(255, 192, 0));
    for (const int x : {10, 20, 45, 55}) {
        const double out = std::tanh(2.0 * (2.0 * x / 63.0 - 1.0));
        const int y = static_cast<int>(std::lrint((1.0 - out) * 0.5 * 47.0));
        EXPECT_EQ(rendered.at(5 + x, 5 + y), curve) << x << "," << y;
    }
}

} // namespace
} // namespace kv::test
