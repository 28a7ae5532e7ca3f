// The sub panel's visual: the target's panel inside its margin, in the target's skin and with the
// chosen scroll bars; what a deleted, renamed or newly chosen target does to it; and what it
// draws in edit and run mode, read back from the rendered window.
#include "editors/editor_services.h"
#include "model/base/model_services.h"
#include "panels/portal_wnd.h"

#include "editors/module_families.h"
#include "editors/portal.h"
#include "panels/my_view_base.h"
#include "panels/scroll_decorator.h"
#include "panels/skin.h"
#include "platform/gui/system.h"

#include "panels/panel_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kv::test {
namespace {

// A module that shows a block of one colour on its container's panel.
class portal_swatch final : public CUG {
  public:
    using CUG::CUG;
    DocRect GetViewRect(int kind) override { return kind == VIEW_PANEL ? rect : CUG::GetViewRect(kind); }
    void SetViewRect(int kind, const DocRect& r) override {
        if (kind == VIEW_PANEL)
            rect = r;
        else
            CUG::SetViewRect(kind, r);
    }
    CVisualOb* CreateVisual(int kind) override {
        if (kind != VIEW_PANEL) return nullptr;
        shown = new box(this, colour);
        return shown;
    }
    DocRect rect{0, 0, 30, 20};
    platform::ColorRef colour = platform::rgb(255, 0, 0);
    box* shown = nullptr; // the last visual made; it belongs to the panel
};

std::unique_ptr<CUG> make_portal_swatch(Module_Info* record) {
    return std::make_unique<portal_swatch>(record);
}

// Containers show their panel view in a scrolling frame, as the shell's factory does.
class portal_frames final : public visual_factory {
  public:
    bool BuildContainerFrame(CContainer& container, CVisualOb& host) override {
        if (host.GetViewType() != VIEW_PANEL) return false;
        auto* frame = new ScrollDecorator();
        frame->AddChild(new CMyView_base(&container), true);
        host.AddChild(frame, true);
        return true;
    }
};

constexpr uint32_t rgb_of(platform::ColorRef c) {
    return platform::to_pixel(c);
}

class PortalWndTest : public PanelTest {
  protected:
    PortalWndTest() {
        register_all_modules();
        static const bool registered = [] {
            ModuleFactory::Instance().RegisterModule(std::make_unique<Module_Info>(
                "PortalTest Swatch", "Test", -1, -1, &make_portal_swatch, nullptr, MI_PANEL_VIEW, "", -1));
            return true;
        }();
        (void)registered;
        program_model_services().object_visuals = &frames;
        install_portal_visual();
        main = document.GetMainContainer();
        // Added last first: the head of the child list is the front, so the order is A, B.
        b = add_container("B", platform::rgb(0, 160, 0));
        a = add_container("A", platform::rgb(200, 0, 0));
        portal = static_cast<CPortal*>(main->AddChild(CDocOb::CreateModuleByName("Sub Panel")));
        portal->SetViewRect(VIEW_PANEL, {20, 30, 220, 180});
    }
    ~PortalWndTest() override {
        root.Close();
        program_editor_services().portal_visuals = nullptr;
        program_model_services().object_visuals = nullptr;
    }

    CContainer* add_container(const std::string& title, platform::ColorRef colour) {
        auto* c = static_cast<CContainer*>(main->AddChild(CDocOb::CreateModuleByName("Container")));
        c->SetTitle(title);
        auto* swatch =
            static_cast<portal_swatch*>(c->AddChild(CDocOb::CreateModuleByName("PortalTest Swatch")));
        swatch->colour = colour;
        return c;
    }
    // The main container's panel, as a view shows it, in a real window.
    void open_panel(bool edit) {
        root.edit = edit;
        root.SetRect({0, 0, 320, 240});
        root.CreateWnd(nullptr);
        panel = new CMyView_base(main);
        panel->SetFlags(VF_OWNED, true);
        panel->SetRect({0, 0, 320, 240});
        root.AddOwnedChild(panel, true);
        root.Open();
    }
    CPortalWnd* shown() const {
        return panel != nullptr ? dynamic_cast<CPortalWnd*>(panel->FindVisualOf(portal)) : nullptr;
    }
    platform::Surface rendered() {
        root.GetWnd()->ShowWindow(true);
        platform::process_gui_events();
        return root.GetWnd()->RenderOffscreen();
    }
    static uint32_t at(const platform::Surface& s, int x, int y) { return s.at(x, y) & 0xFFFFFF; }

    portal_frames frames;
    test_view root{VIEW_PANEL};
    CContainer* main = nullptr;
    CContainer* a = nullptr;
    CContainer* b = nullptr;
    CPortal* portal = nullptr;
    CMyView_base* panel = nullptr;
};

TEST_F(PortalWndTest, TheTargetsPanelSitsInAFrameInsideTheMarginAndFollowsTheRectangle) {
    portal->SetTargetIndex(2);
    open_panel(false);
    CPortalWnd* wnd = shown();
    ASSERT_NE(wnd, nullptr);
    EXPECT_EQ(wnd->GetTarget(), b);
    auto* frame = dynamic_cast<ScrollDecorator*>(wnd->GetChild());
    ASSERT_NE(frame, nullptr);
    auto* tree = dynamic_cast<CMyView_base*>(frame->GetRoot());
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->GetContainer(), b);

    const struct {
        VisualRect portal;
        VisualRect child;
    } cases[] = {
        {{20, 30, 220, 180}, {4, 4, 196, 146}},
        {{0, 0, 40, 10}, {4, 4, 36, 6}},
        {{5, 5, 11, 9}, {4, 4, 4, 4}}, // narrower than both margins: no room, never a negative one
    };
    for (const auto& c : cases) {
        wnd->SetRect(c.portal);
        EXPECT_EQ(portal->GetViewRect(VIEW_PANEL), c.portal) << "the portal keeps the rectangle";
        EXPECT_EQ(frame->GetRect(), c.child);
    }
    // A rectangle changed in the document reaches the frame too.
    portal->SetViewRect(VIEW_PANEL, {10, 10, 110, 60});
    EXPECT_EQ(frame->GetRect(), (VisualRect{4, 4, 96, 46}));
}

TEST_F(PortalWndTest, TheTargetsPanelIsDrawnInsideTheMarginInTheTargetsSkin) {
    skin_list().AddSkin(std::make_unique<SkinInfo>(skin_list(), "PortalTestSkinB", skin_list().GetCount()));
    SkinInfo* skin = skin_list().FindSkin("PortalTestSkinB");
    ASSERT_EQ(skin->GetName(), "PortalTestSkinB");
    b->SetSkin("PortalTestSkinB");
    portal->SetTargetIndex(2);
    open_panel(false);
    CPortalWnd* wnd = shown();
    ASSERT_NE(wnd, nullptr);
    EXPECT_EQ(wnd->GetSkin(), skin);
    auto* swatch = static_cast<portal_swatch*>(b->GetChild(0));
    ASSERT_NE(swatch->shown, nullptr);
    EXPECT_EQ(swatch->shown->GetSkin(), skin) << "the target's widgets find its skin";

    const platform::Surface s = rendered();
    const int left = 20 + CPortalWnd::margin, top = 30 + CPortalWnd::margin; // the swatch's corner
    const uint32_t green = rgb_of(swatch->colour);
    EXPECT_EQ(at(s, left, top), green);
    EXPECT_EQ(at(s, left + 29, top + 19), green);
    EXPECT_NE(at(s, left - 1, top), green);
    EXPECT_NE(at(s, left, top - 1), green);
    EXPECT_NE(at(s, left + 30, top + 19), green);
    EXPECT_NE(at(s, left + 29, top + 20), green);
}

TEST_F(PortalWndTest, ANewChoiceRebuildsTheVisualAndScrollBarsFollowTheMode) {
    open_panel(false);
    ASSERT_NE(shown(), nullptr);
    EXPECT_EQ(shown()->GetChild(), nullptr);

    const struct {
        const char* parameter;
        const char* value;
        CContainer* target;
        int mode;
    } steps[] = {
        {"Sub Panel", "1", a, CPortal::SCROLL_AUTO},         {"Scroll Bars", "1", a, CPortal::SCROLL_NONE},
        {"Sub Panel", "2", b, CPortal::SCROLL_NONE},         {"Scroll Bars", "2", b, CPortal::SCROLL_ENABLE},
        {"Sub Panel", "0", nullptr, CPortal::SCROLL_ENABLE},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.parameter) + " " + step.value);
        generic_parameter* p = portal->FindParameter(step.parameter, false);
        ASSERT_NE(p, nullptr);
        p->set_value_text(step.value);
        CPortalWnd* wnd = shown();
        ASSERT_NE(wnd, nullptr);
        EXPECT_TRUE(wnd->IsOpen());
        EXPECT_EQ(wnd->GetTarget(), step.target);
        auto* frame = dynamic_cast<ScrollDecorator*>(wnd->GetChild());
        EXPECT_EQ(frame != nullptr, step.target != nullptr);
        if (frame != nullptr) {
            EXPECT_EQ(frame->GetScrollMode(), step.mode);
        }
    }
}

TEST_F(PortalWndTest, ADeletedTargetLeavesAtOnceAndARenamedOneIsFoundByNameAtTheNextOpening) {
    portal->SetTargetIndex(2);
    open_panel(false);
    CPortalWnd* wnd = shown();
    ASSERT_NE(wnd, nullptr);
    const int left = 20 + CPortalWnd::margin, top = 30 + CPortalWnd::margin;
    const uint32_t red = rgb_of(platform::rgb(200, 0, 0));
    const uint32_t green = rgb_of(platform::rgb(0, 160, 0));

    // Renamed: the open panel stays; reopened, the name no longer matches, and matches again
    // once another sibling takes it.
    b->SetTitle("B2");
    EXPECT_EQ(wnd->GetTarget(), b);
    wnd->Close();
    wnd->Open();
    EXPECT_EQ(wnd->GetTarget(), nullptr);
    EXPECT_EQ(wnd->GetChild(), nullptr);
    a->SetTitle("B");
    wnd->Close();
    wnd->Open();
    EXPECT_EQ(wnd->GetTarget(), a);
    EXPECT_EQ(at(rendered(), left, top), red);

    // Deleted: its panel goes at once, and nothing is drawn in its place.
    a->Delete();
    EXPECT_EQ(shown(), wnd);
    EXPECT_EQ(wnd->GetTarget(), nullptr);
    EXPECT_EQ(wnd->GetChild(), nullptr);
    const platform::Surface s = rendered();
    EXPECT_NE(at(s, left, top), red);
    EXPECT_NE(at(s, left, top), green);
    // The portal itself outlives its target, and a later opening finds nothing.
    wnd->Close();
    wnd->Open();
    EXPECT_EQ(wnd->GetTarget(), nullptr);
}

TEST_F(PortalWndTest, EditModeHatchesAnEmptySubPanelAndFramesAChosenOneOnlyWhenSelected) {
    const uint32_t hatch = rgb_of(CPortalWnd::hatch_colour);
    const VisualRect area{20, 30, 220, 180};
    const VisualRect inside = area.inflate(-CPortalWnd::mark_inset, -CPortalWnd::mark_inset);
    const auto hatched = [&](const platform::Surface& s, bool& outside) {
        int n = 0;
        outside = false;
        for (int y = area.top; y < area.bottom; ++y)
            for (int x = area.left; x < area.right; ++x) {
                if (at(s, x, y) != hatch) continue;
                ++n;
                if (!inside.contains({x, y})) outside = true;
            }
        return n;
    };
    bool outside = false;
    // A new sub panel: 200 by 150, no target, a grey cross-hatch in editing.
    open_panel(true);
    EXPECT_EQ(portal->GetViewRect(VIEW_PANEL).width(), 200);
    EXPECT_GT(hatched(rendered(), outside), 200);
    EXPECT_FALSE(outside) << "the hatch stays 3 pixels inside the edge";

    // Running, an empty sub panel shows nothing.
    root.edit = false;
    root.Invalidate(true);
    EXPECT_EQ(hatched(rendered(), outside), 0);

    // With a target: no hatch; a dotted frame (inverted pixels) 3 pixels in while selected.
    root.edit = true;
    portal->SetTargetIndex(1);
    const platform::Surface unselected = rendered();
    EXPECT_EQ(hatched(unselected, outside), 0);
    portal->SetSelected(true, true);
    root.Invalidate(true);
    const platform::Surface selected = rendered();
    const auto changed_in_column = [&](int x) {
        int n = 0;
        for (int y = inside.top + 1; y < inside.bottom - 1; ++y)
            n += at(selected, x, y) != at(unselected, x, y);
        return n;
    };
    EXPECT_GT(changed_in_column(inside.left), 20);
    EXPECT_EQ(changed_in_column(area.left + 1), 0);
}

} // namespace
} // namespace kv::test
