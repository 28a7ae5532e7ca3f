#pragma once
// A document with modules to show, a window-backed root that answers the view's questions (edit
// mode, view kind, grid) and logs what it is asked to repaint, painted boxes that log their
// input, the fake clock and the recording user services.

#include "model/catalogue/builtin_records.h"
#include "model/catalogue/module_factory.h"
#include "model/catalogue/module_info.h"
#include "model/document/container.h"
#include "model/document/container_registration.h"
#include "model/document/document.h"
#include "model/document/objects/ug.h"
#include "model/undo/command_mgr.h"
#include "panels/group.h"
#include "panels/paint_object.h"
#include "panels/wnd_ob.h"
#include "platform/framework/clock.h"
#include "platform/framework/user_services.h"
#include "platform/gui/device_context.h"
#include "platform/gui/gui_thread.h"

#include "platform/gui/gui_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <memory>
#include <string>
#include <vector>

namespace kv::test {

// Root of a test window: its children are the panel; it stands in for a view.
class test_view : public CWndOb {
  public:
    explicit test_view(int view_kind = VIEW_STRUCTURE) : kind(view_kind) {}
    ~test_view() override { Close(); }

    bool InEditMode() override { return edit; }
    int GetViewType() override { return kind; }
    int GetGridSize() override { return grid; }
    std::unique_ptr<it_visual_ob> CreateChildIterator() override {
        return std::make_unique<it_visual_ob_list>(children);
    }
    void InvalidateRect(const VisualRect& rect) override {
        repaints.push_back(rect);
        CWndOb::InvalidateRect(rect);
    }
    void PaintChildren(platform::DeviceContext& dc) override {
        FillBackgroundTile(dc);
        CWndOb::PaintChildren(dc);
    }
    void OnMenuCommand(int id, int x, int y) override { commands.push_back({id, x, y}); }

    struct command {
        int id, x, y;
        bool operator==(const command&) const = default;
    };
    bool edit = false;
    int kind;
    int grid = 1;
    VisualList children;
    std::vector<VisualRect> repaints;
    std::vector<command> commands;
};

// A painted box in one colour that logs its presses and double clicks.
class box : public CPaintObject {
  public:
    explicit box(CUG* module = nullptr, platform::ColorRef colour = platform::rgb(0, 128, 255),
                 VisualSize preferred = {10, 10})
        : CPaintObject(module), colour_(colour), preferred_(preferred) {}

    void Draw(platform::DeviceContext& dc) override {
        dc.FillSolidRect(GetClientRect(), colour_);
        CPaintObject::Draw(dc);
    }
    VisualSize GetPreferredSize() override { return preferred_; }
    void DoLButtonDown(unsigned flags, int x, int y) override {
        log.push_back("down " + std::to_string(x) + "," + std::to_string(y));
        CPaintObject::DoLButtonDown(flags, x, y);
    }
    void DoLButtonDblClk(unsigned, int x, int y) override {
        log.push_back("dbl " + std::to_string(x) + "," + std::to_string(y));
    }
    void DoLButtonUp(unsigned flags, int x, int y) override {
        log.push_back("up " + std::to_string(x) + "," + std::to_string(y));
        CPaintObject::DoLButtonUp(flags, x, y);
    }
    void DoKeyDown(unsigned key, unsigned, unsigned) override { log.push_back("key " + std::to_string(key)); }
    void OnMoved(VisualPoint offset) override {
        moves.push_back(offset);
        CPaintObject::OnMoved(offset);
    }
    void AcceptDrop(CVisualOb*) override { log.push_back("drop"); }
    void OnMenuCommand(int id, int x, int y) override {
        log.push_back("command " + std::to_string(id));
        CPaintObject::OnMenuCommand(id, x, y);
    }
    bool IsSelectable() override { return selectable_always || CPaintObject::IsSelectable(); }
    void SetPreferred(VisualSize s) { preferred_ = s; }
    std::string GetToolTipText() override { return tip.empty() ? CPaintObject::GetToolTipText() : tip; }

    std::string tip;
    bool selectable_always = false;
    std::vector<std::string> log;
    std::vector<VisualPoint> moves;

  private:
    platform::ColorRef colour_;
    VisualSize preferred_;
};

// Every test runs on a fresh fake clock that starts well after the time the earlier test's clock
// reached (a test that clicks often moves it on by seconds each time), so the program-wide last
// press of an earlier test is never within a double-click interval.
inline int64_t& latest_clock_ns() {
    static int64_t latest = 1'000'000'000'000;
    return latest;
}
inline int64_t next_clock_start() {
    return latest_clock_ns() += 10'000'000'000;
}

class PanelTest : public GuiTest {
  protected:
    PanelTest() : clock(next_clock_start()), scoped(clock) {
        static const bool registered = [] {
            register_container_module(ModuleFactory::Instance());
            ModuleFactory::Instance().RegisterModule(
                std::make_unique<Module_Info>("PanelTest Box", "Test", -1, -1, editor_factory<CUG>(), nullptr,
                                              MI_STRUCTURE_VIEW | MI_PANEL_VIEW, "", -1));
            return true;
        }();
        (void)registered;
        platform::set_user_services(&ui);
        auto history = std::make_unique<CommandMgr>(document);
        undo = history.get();
        document.SetUndoHistory(std::move(history));
        EXPECT_TRUE(document.OnNewDocument());
        view.SetRect({0, 0, 400, 300});
        view.Open();
    }
    ~PanelTest() override {
        // Paints defer message boxes until the next turn of the event loop; end that turn here.
        platform::process_gui_events();
        view.Close();
        document.DeleteContents();
        platform::set_user_services(nullptr);
        latest_clock_ns() = std::max(latest_clock_ns(), clock.now_ns());
    }

    // A module of the test type in the main container, at that structure-view rectangle.
    CUG* AddModule(const VisualRect& rect) {
        auto* module = static_cast<CUG*>(
            document.GetMainContainer()->AddChild(CDocOb::CreateModuleByName("PanelTest Box")));
        module->SetViewRect(VIEW_STRUCTURE, rect);
        return module;
    }
    // A box showing a new module, added to the view at the front and opened.
    box* AddBox(const VisualRect& rect, uint32_t flags) {
        auto* b = new box(AddModule(rect));
        b->SetFlags(flags, true);
        view.AddOwnedChild(b, true);
        b->Open();
        return b;
    }
    // An unbound box.
    static box* Loose(const VisualRect& rect, uint32_t flags = 0,
                      platform::ColorRef colour = platform::rgb(0, 128, 255)) {
        auto* b = new box(nullptr, colour);
        b->SetRect(rect);
        b->SetFlags(flags | VF_OWNED, true);
        return b;
    }

    platform::FakeClock clock;
    platform::ScopedClock scoped;
    platform::RecordingUserServices ui;
    CKorvantisDocBase document;
    CommandMgr* undo = nullptr;
    test_view view;
};

} // namespace kv::test
