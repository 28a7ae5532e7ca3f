// The on-screen keyboard shown by the panels: its host becomes the key target and its module's
// visual gets a size grip, keys reaching the host play, keyboards that die while their hosts are
// open are not called again (the sanitizer watches), and its picture through a real window
// matches tests/data/gui/keyboard.png (KV_UPDATE_GOLDEN=1 rewrites it; look at it before
// committing).

#include "editors/keyboard.h"
#include "editors/module_families.h"
#include "model/base/model_services.h"
#include "panels/drawn_editor_visuals.h"
#include "panels/group.h"
#include "panels/owner_drawn.h"
#include "platform/gui/gui_thread.h"
#include "platform/gui/image/png.h"

#include "tests/panels/panel_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace kv::test {
namespace {

using platform::rgb;

class KeyboardPictureTest : public PanelTest {
  protected:
    KeyboardPictureTest() {
        register_all_modules();
        installed_engine = &get_engine_link();
        // The twins made here are in no engine: what the keyboard sends goes nowhere.
        program_model_services().engine_twins = &no_engine;
        program_model_services().owner_drawn_hosts = &hosts;
        program_model_services().owner_drawn_visuals = &visuals;
    }
    ~KeyboardPictureTest() override {
        program_model_services().owner_drawn_visuals = nullptr;
        program_model_services().owner_drawn_hosts = nullptr;
        program_model_services().engine_twins = installed_engine;
    }

    // A keyboard with an engine twin, so that its keys play.
    struct played_keyboard {
        played_keyboard() {
            std::unique_ptr<CUG> module{CDocOb::CreateModuleByName("KeyBoard")};
            keys.reset(dynamic_cast<Ctl_Keyboard2*>(module.release()));
            if (keys) twin = keys->CreateDspObject();
        }
        ~played_keyboard() {
            if (keys) keys->ClearDspObject();
        }
        played_keyboard(const played_keyboard&) = delete;
        played_keyboard& operator=(const played_keyboard&) = delete;
        std::unique_ptr<Ctl_Keyboard2> keys;
        std::unique_ptr<engine_module> twin;
    };
    // The visuals a frame holds, front first.
    static std::vector<CVisualOb*> ChildrenOf(CVisualOb& frame) {
        std::vector<CVisualOb*> children;
        auto it = frame.CreateChildIterator();
        for (it->First(); !it->IsDone(); it->Next()) children.push_back(it->CurrentItem());
        return children;
    }

    engine_link* installed_engine = nullptr;
    engine_link no_engine;
    owner_drawn_hosts hosts;
    drawn_editor_visuals visuals;
};

TEST_F(KeyboardPictureTest, TheNewestKeyboardHostTakesTheKeysAndItsVisualMayBeSized) {
    played_keyboard first;
    played_keyboard second;
    ASSERT_NE(first.keys, nullptr);
    ASSERT_NE(first.twin, nullptr);
    auto* frame_a = new GroupLoose;
    frame_a->SetRect({10, 10, 130, 29});
    view.AddOwnedChild(frame_a, true);
    first.keys->BuildVisual(frame_a);
    frame_a->Open();
    ASSERT_EQ(ChildrenOf(*frame_a).size(), 1u);
    CVisualOb* host_a = ChildrenOf(*frame_a)[0];
    EXPECT_EQ(CVisualOb::GetKeyTarget(), host_a);
    EXPECT_TRUE(frame_a->IsFlagSet(VF_RESIZABLE));
    EXPECT_EQ(host_a->GetPreferredSize(), (VisualSize{120, 19}))
        << "made before the grip: the keyboard's own size";

    auto* frame_b = new GroupLoose;
    frame_b->SetRect({10, 40, 130, 59});
    view.AddOwnedChild(frame_b, true);
    second.keys->BuildVisual(frame_b);
    frame_b->Open();
    ASSERT_EQ(ChildrenOf(*frame_b).size(), 1u);
    CVisualOb* host_b = ChildrenOf(*frame_b)[0];
    EXPECT_EQ(CVisualOb::GetKeyTarget(), host_b) << "the newest host wins";
    view.DestroyChild(frame_b);
    EXPECT_EQ(CVisualOb::GetKeyTarget(), nullptr) << "a dead host is no target";

    // Without the panels' services a keyboard is built all the same, headless.
    program_model_services().owner_drawn_visuals = nullptr;
    program_model_services().owner_drawn_hosts = nullptr;
    auto* frame_c = new GroupLoose;
    view.AddOwnedChild(frame_c, true);
    first.keys->BuildVisual(frame_c);
    frame_c->Open();
    EXPECT_TRUE(ChildrenOf(*frame_c).empty());
    EXPECT_FALSE(frame_c->IsFlagSet(VF_RESIZABLE));
}

TEST_F(KeyboardPictureTest, TheKeyboardMatchesTheCommittedPictureThroughARealWindow) {
    test_view root;
    root.SetRect({0, 0, 140, 60});
    root.CreateWnd(nullptr);
    root.Open();
    played_keyboard silent;
    played_keyboard playing;
    ASSERT_NE(playing.twin, nullptr);
    auto place = [&](Ctl_Keyboard2& keys, const VisualRect& at) {
        auto* f = new GroupLoose;
        f->SetRect(at);
        root.AddOwnedChild(f, true);
        keys.BuildVisual(f);
        f->Open();
        return static_cast<CMyOwnerDrawn*>(ChildrenOf(*f).at(0));
    };
    place(*silent.keys, {10, 5, 130, 24});
    CMyOwnerDrawn* host = place(*playing.keys, {10, 30, 130, 49});
    root.GetWnd()->ShowWindow(true);
    platform::process_gui_events();
    // Hold on through the corner, then C, C sharp and the E above them from the computer keys.
    host->OnLButtonDownRoute(0, 3, 3);
    host->OnLButtonUpRoute(0, 3, 3);
    for (const unsigned key : {unsigned{'Z'}, unsigned{'S'}, unsigned{'C'}}) host->OnKeyDownRoute(key, 1, 0);
    ASSERT_TRUE(playing.keys->IsHoldOn());
    ASSERT_TRUE(playing.keys->IsNoteOn(48) && playing.keys->IsNoteOn(49) && playing.keys->IsNoteOn(52));
    platform::process_gui_events();

    const platform::Surface rendered = root.GetWnd()->RenderOffscreen();
    expect_golden(rendered, "keyboard.png");
    // Pixels worked out by hand for 120 x 19: white keys 6 wide from x 0, black keys 4 wide and
    // 9 high centred on the boundaries, none after E or B.
    const auto red = platform::to_pixel(rgb(255, 0, 0));
    const auto black = platform::to_pixel(rgb(0, 0, 0));
    const auto white = platform::to_pixel(rgb(255, 255, 255));
    for (const int top : {5, 30}) {
        const bool played = top == 30;
        SCOPED_TRACE(played ? "playing" : "silent");
        auto at = [&](int x, int y) { return rendered.at(10 + x, top + y); };
        EXPECT_EQ(at(9, 15), white);                 // D
        EXPECT_EQ(at(12, 15), black);                // the line between D and E
        EXPECT_EQ(at(24, 4), black);                 // F sharp
        EXPECT_EQ(at(19, 4), white);                 // no black key between E and F
        EXPECT_EQ(at(41, 4), white);                 // nor between B and C
        EXPECT_EQ(at(44, 15), played ? red : white); // C (48)
        EXPECT_EQ(at(48, 4), played ? red : black);  // C sharp (49)
        EXPECT_EQ(at(57, 15), played ? red : white); // E (52)
        EXPECT_EQ(at(54, 4), black);                 // D sharp (51) stays black
    }
}

} // namespace
} // namespace kv::test
