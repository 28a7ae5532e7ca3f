// The document window: opening a document shows Main's structure view with a box per module;
// a double click on a container opens its structure; a drag is one undo step.

#include "common/app_services.h"
#include "editors/control.h"
#include "model/document/container.h"
#include "model/document/objects/ug.h"
#include "model/undo/command_mgr.h"
#include "panels/module_box.h"
#include "panels/multi_line.h"
#include "panels/owner_drawn.h"
#include "panels/scroll_decorator.h"
#include "panels/skin_default.h"
#include "panels/skin_fixture.h"
#include "panels/wnd_ob.h"
#include "platform/framework/file.h"
#include "platform/gui/event_injection.h"
#include "platform/gui/image/png.h"
#include "platform/gui/input.h"
#include "shell/insert_menu.h"
#include "shell/my_view.h"
#include "shell_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>

namespace kv::test {
namespace {

class ViewTest : public ShellTest {
  protected:
    CKorvantisView& only_view(test_app& a) {
        const std::vector<CKorvantisView*> views = a.GetViews();
        EXPECT_EQ(views.size(), 1u);
        return *views.front();
    }
    static ScrollDecorator& frame_of(CKorvantisView& view) {
        auto* frame = dynamic_cast<ScrollDecorator*>(view.GetHosted());
        EXPECT_NE(frame, nullptr);
        return *frame;
    }
    static CMyView& shown_of(CKorvantisView& view) {
        auto* shown = dynamic_cast<CMyView*>(frame_of(view).GetRoot());
        EXPECT_NE(shown, nullptr);
        return *shown;
    }
    static CUG* module_titled(CContainer& container, const std::string& title) {
        for (CDocOb* child : container.GetChildren())
            if (auto* module = dynamic_cast<CUG*>(child); module != nullptr && module->GetTitle() == title)
                return module;
        return nullptr;
    }
    // The client point in the middle of the module's caption.
    static platform::Point caption_point(CMyView& shown, CUG* module) {
        CVisualOb* box = shown.FindVisualOf(module);
        EXPECT_NE(box, nullptr);
        const VisualRect r = box->GetRect();
        return {(r.left + r.right) / 2, r.top + 6};
    }
    std::string saved_bytes(CKorvantisDocBase& document) {
        const std::string path = dir / "saved.kv1";
        EXPECT_TRUE(document.OnSaveDocument(path));
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

TEST_F(ViewTest, OpeningADocumentShowsMainsStructureWithABoxPerModule) {
    test_app& a = start(example("poly_synth.kv1"));
    ASSERT_NE(a.GetDocument(), nullptr);
    CKorvantisView& view = only_view(a);
    EXPECT_EQ(view.GetShown(), a.GetDocument()->GetMainContainer());
    EXPECT_EQ(view.GetViewKind(), VIEW_STRUCTURE);
    CMyView& shown = shown_of(view);
    size_t modules = 0;
    for (CDocOb* child : a.GetDocument()->GetMainContainer()->GetChildren()) {
        auto* module = dynamic_cast<CUG*>(child);
        if (module == nullptr) continue;
        ++modules;
        auto* box = dynamic_cast<Ctl_Wnd*>(shown.FindVisualOf(module));
        ASSERT_NE(box, nullptr) << module->GetTitle();
        EXPECT_TRUE(box->IsOpen());
    }
    EXPECT_GT(modules, 0u);
}

TEST_F(ViewTest, ANewDocumentOpensItsEmptyStructure) {
    test_app& a = start();
    CKorvantisView& view = only_view(a);
    EXPECT_EQ(view.GetShown(), a.GetDocument()->GetMainContainer());
    EXPECT_TRUE(shown_of(view).GetChildren().empty());
}

TEST_F(ViewTest, DoubleClickingAContainerOpensItsStructureOnce) {
    test_app& a = start(example("poly_synth.kv1"));
    CKorvantisView& view = only_view(a);
    auto* voices = dynamic_cast<CContainer*>(module_titled(*a.GetDocument()->GetMainContainer(), "Voices"));
    ASSERT_NE(voices, nullptr);
    platform::Window& window = *frame_of(view).GetWnd();
    const platform::Point p = caption_point(shown_of(view), voices);
    for (int twice = 0; twice < 2; ++twice)
        for (int click = 0; click < 2; ++click) {
            platform::inject_mouse(window, platform::MouseAction::press, platform::MouseButton::left, p.x,
                                   p.y, platform::mk_lbutton);
            platform::inject_mouse(window, platform::MouseAction::release, platform::MouseButton::left, p.x,
                                   p.y, 0);
        }
    const std::vector<CKorvantisView*> views = a.GetViews();
    ASSERT_EQ(views.size(), 2u);
    EXPECT_EQ(views[1]->GetShown(), voices);
    EXPECT_EQ(views[1]->GetViewKind(), VIEW_STRUCTURE);
    EXPECT_EQ(a.GetActiveView(), views[1]);
}

TEST_F(ViewTest, ADragIsOneUndoStepAndCtrlZPutsTheBytesBack) {
    test_app& a = start(example("poly_synth.kv1"));
    CKorvantisDocBase& document = *a.GetDocument();
    const std::string before = saved_bytes(document);
    CKorvantisView& view = only_view(a);
    CUG* keyboard = module_titled(*document.GetMainContainer(), "Keyboard");
    ASSERT_NE(keyboard, nullptr);
    const VisualRect old_rect = keyboard->GetViewRect(VIEW_STRUCTURE);
    platform::Window& window = *frame_of(view).GetWnd();
    const platform::Point p = caption_point(shown_of(view), keyboard);
    platform::inject_mouse(window, platform::MouseAction::press, platform::MouseButton::left, p.x, p.y,
                           platform::mk_lbutton);
    for (int dx = 4; dx <= 40; dx += 4)
        platform::inject_mouse(window, platform::MouseAction::move, platform::MouseButton::none, p.x + dx,
                               p.y + dx, platform::mk_lbutton);
    platform::inject_mouse(window, platform::MouseAction::release, platform::MouseButton::left, p.x + 40,
                           p.y + 40, 0);
    EXPECT_NE(keyboard->GetViewRect(VIEW_STRUCTURE), old_rect);
    // Saving would start the undo history afresh: the patch is compared in memory here.
    platform::MemFile moved;
    document.WriteSnapshot(moved);
    EXPECT_NE(moved.GetLength(), 0u);

    auto* undo = dynamic_cast<CommandMgr*>(document.GetUndoHistory());
    ASSERT_NE(undo, nullptr);
    EXPECT_TRUE(undo->CanUndo()) << "the drag was not taken as an undo step";
    platform::inject_key(window, true, 'Z', platform::mk_control);
    // The undo rebuilt the view: its old window is gone.
    platform::process_gui_events();
    const std::string after = saved_bytes(*a.GetDocument());
    EXPECT_TRUE(after == before) << "the saved file differs after the undo (" << after.size() << " and "
                                 << before.size() << " bytes)";
    EXPECT_EQ(module_titled(*a.GetDocument()->GetMainContainer(), "Keyboard")->GetViewRect(VIEW_STRUCTURE),
              old_rect);
    // The restored patch is shown again, in one window.
    CKorvantisView& again = only_view(a);
    EXPECT_EQ(again.GetShown(), a.GetDocument()->GetMainContainer());
}

} // namespace
} // namespace kv::test

namespace kv::test {
namespace {

// The panel view draws the skin's "background" image behind the front panel: repeated from the
// origin when its description says "tiled", else once at the top-left with the window colour
// beside and below it. (Skins are read once per program, so each case runs in a test of its own.)
class PanelBackgroundTest : public ViewTest {
  protected:
    void check(const char* description, bool tiled) {
        // 5 x 3 opaque pixels (top byte: transparency 0), each of its own colour.
        std::vector<uint32_t> pixels;
        for (uint32_t i = 0; i < 15; ++i) pixels.push_back((i * 16u) << 16 | (200u - i * 8u) << 8 | 77u);
        dir.write("home/skins/default/background.png", png_bytes(5, 3, pixels));
        dir.write("home/skins/default/background.txt", description);
        test_app& a = start();
        a.GetDocument()->GetMainContainer()->OnMenuCommand(VIEW_STRUCTURE, ID_CONTAINER_PANEL_EDIT);
        CKorvantisView* panel = nullptr;
        for (CKorvantisView* view : a.GetViews())
            if (view->GetViewKind() == VIEW_PANEL) panel = view;
        ASSERT_NE(panel, nullptr);
        const platform::Surface shot = panel->RenderOffscreen();
        const VisualRect area = frame_of(*panel).GetViewRect();
        ASSERT_GT(area.width(), 20);
        ASSERT_GT(area.height(), 10);
        const uint32_t window = platform::to_pixel(platform::sys_color(platform::SysColor::window));
        int wrong = 0;
        for (int y = 0; y < area.bottom; ++y)
            for (int x = 0; x < area.right; ++x) {
                const bool inside = tiled || (x < 5 && y < 3);
                const uint32_t expected = inside ? pixels[static_cast<size_t>((y % 3) * 5 + x % 5)] : window;
                wrong += shot.at(x, y) != expected ? 1 : 0;
            }
        EXPECT_EQ(wrong, 0) << "pixels that differ from the background's pattern";
        if (tiled) expect_golden(shot, "panel_background_tiled.png");
    }
};

TEST_F(PanelBackgroundTest, TiledBackgroundRepeatsFromTheOrigin) {
    check("tiled true\n", true);
}

TEST_F(PanelBackgroundTest, BackgroundWithoutDescriptionIsDrawnOnceAtTheTopLeft) {
    check("; no layout words\n", false);
}

// The skin the program ships: its ground tile covers the whole panel, not a square at its corner.
TEST_F(PanelBackgroundTest, TheDefaultSkinsGroundCoversThePanel) {
    ASSERT_TRUE(write_default_skin(dir / "home/skins/default"));
    test_app& a = start();
    a.GetDocument()->GetMainContainer()->OnMenuCommand(VIEW_STRUCTURE, ID_CONTAINER_PANEL_EDIT);
    CKorvantisView* panel = nullptr;
    for (CKorvantisView* view : a.GetViews())
        if (view->GetViewKind() == VIEW_PANEL) panel = view;
    ASSERT_NE(panel, nullptr);
    const platform::Surface shot = panel->RenderOffscreen();
    const VisualRect area = frame_of(*panel).GetViewRect();
    const int tile = 64;
    ASSERT_GT(area.right, tile * 2);
    ASSERT_GT(area.bottom, tile * 2);
    int wrong = 0;
    for (int y = 0; y < area.bottom; ++y)
        for (int x = 0; x < area.right; ++x) wrong += shot.at(x, y) != shot.at(x % tile, y % tile) ? 1 : 0;
    EXPECT_EQ(wrong, 0) << "points of the panel that do not repeat the ground tile";
    const uint32_t window = platform::to_pixel(platform::sys_color(platform::SysColor::window));
    EXPECT_NE(shot.at(0, 0), window);
}

} // namespace
} // namespace kv::test

namespace kv::test {
namespace {

// Pixel expectations of the structure view of a document, computed from the module rectangles.
class StructurePictureTest : public ViewTest {
  protected:
    void Open1024() {
        test_app& a = start(example("poly_synth.kv1"));
        view = &only_view(a);
        main = a.GetDocument()->GetMainContainer();
        frame_of(*view).SetRect({0, 0, 1024, 768});
    }
    platform::Surface Shot() { return view->RenderOffscreen(); }
    VisualRect BoxRect(CUG* module) { return shown_of(*view).FindVisualOf(module)->GetRect(); }
    static uint32_t px(platform::SysColor c) { return platform::to_pixel(platform::sys_color(c)); }
    static uint32_t px(platform::ColorRef c) { return platform::to_pixel(c); }

    CKorvantisView* view = nullptr;
    CContainer* main = nullptr;
};

TEST_F(StructurePictureTest, PolySynthAt1024x768ShowsCaptionedBoxesOnTheWindowColour) {
    Open1024();
    const platform::Surface shot = Shot();
    ASSERT_EQ(shot.width(), 1024);
    ASSERT_EQ(shot.height(), 768);
    const VisualRect area = frame_of(*view).GetViewRect();
    std::vector<VisualRect> boxes;
    for (CDocOb* child : main->GetChildren())
        if (auto* module = dynamic_cast<CUG*>(child)) boxes.push_back(BoxRect(module));
    ASSERT_EQ(boxes.size(), 3u);
    std::vector<VisualRect> drawn = boxes;
    for (CVisualOb* child : shown_of(*view).GetChildren())
        if (dynamic_cast<CLineWnd*>(child) != nullptr) drawn.push_back(child->GetRect());
    ASSERT_EQ(drawn.size(), 6u) << "a picture for each of the three wires";
    int wrong_background = 0;
    for (int y = 0; y < area.bottom; ++y)
        for (int x = 0; x < area.right; ++x) {
            bool covered = false;
            for (const VisualRect& r : drawn) covered = covered || r.contains({x, y});
            if (!covered) wrong_background += shot.at(x, y) != px(platform::SysColor::window) ? 1 : 0;
        }
    EXPECT_EQ(wrong_background, 0);
    for (const VisualRect& r : boxes) {
        // The border's shadow on the right, the caption's inactive colour at its left edge.
        EXPECT_EQ(shot.at(r.right - 1, r.top + 2), px(platform::SysColor::btn_shadow));
        EXPECT_EQ(shot.at(r.left + 1, r.top + 1), px(platform::SysColor::inactive_caption));
    }
    // The container's type icon sits at the right edge of its box (a black outline pixel and a
    // blue one of its face).
    const VisualRect voices = BoxRect(module_titled(*main, "Voices"));
    const int icon_x = voices.right - 1 - 16;
    EXPECT_EQ(shot.at(icon_x + 1, voices.top + 7), px(platform::rgb(0, 0, 0)));
    EXPECT_EQ(shot.at(icon_x + 7, voices.top + 7), px(platform::rgb(0, 0, 160)));
    // The bars of the 6000-pixel edit area.
    EXPECT_TRUE(frame_of(*view).IsBarReserved(ScrollDecorator::Bar::vertical));
    EXPECT_TRUE(frame_of(*view).IsBarReserved(ScrollDecorator::Bar::horizontal));
    expect_golden(shot, "poly_synth_structure.png");
}

TEST_F(StructurePictureTest, SelectedMutedAndLockedBoxesShowTheirColoursAndIcons) {
    Open1024();
    CUG* keyboard = module_titled(*main, "Keyboard");
    auto* voices = dynamic_cast<CContainer*>(module_titled(*main, "Voices"));
    ASSERT_NE(voices, nullptr);
    // Plug rows may be wider than a caption: the captions are measured.
    const auto caption_width = [&](CUG* module) {
        auto* box = dynamic_cast<Ctl_Wnd*>(shown_of(*view).FindVisualOf(module));
        return box != nullptr ? box->GetInnerGroup()->GetItems().front().visual->GetPreferredSize().cx : -1;
    };
    const int keyboard_width = caption_width(keyboard);
    const int voices_width = caption_width(voices);

    keyboard->SetSelected(true, true);
    keyboard->ToggleMute();
    voices->ToggleLocked();
    platform::process_gui_events();
    const platform::Surface shot = Shot();

    // Selected: the active caption colour, without rebuilding the box.
    const VisualRect k = BoxRect(keyboard);
    EXPECT_EQ(shot.at(k.left + 1, k.top + 1), px(platform::SysColor::active_caption));
    // Muted: the caption widens by a small icon, which shows the red cross.
    EXPECT_EQ(caption_width(keyboard), keyboard_width + 16);
    EXPECT_GE(k.width(), keyboard_width + 16);
    EXPECT_EQ(shot.at(k.right - 1 - 16 + 10, k.top + 4), px(platform::rgb(200, 0, 0)));
    // Locked: the lock replaces the type icon and the caption keeps its width (the plugs that
    // only an unlocked container shows leave the box).
    const VisualRect v = BoxRect(voices);
    EXPECT_EQ(caption_width(voices), voices_width);
    EXPECT_EQ(shot.at(v.right - 1 - 16 + 3, v.top + 7), px(platform::rgb(230, 190, 40)));
    EXPECT_EQ(shot.at(v.left + 1, v.top + 1), px(platform::SysColor::inactive_caption));
    expect_golden(shot, "structure_marked_boxes.png");
}

// The screenshot is the view rendered offscreen, written as a PNG: what is read back is exactly
// the rendering, whatever covers the window on the screen.
TEST_F(StructurePictureTest, TheScreenshotIsTheOffscreenRendering) {
    Open1024();
    const std::string path = dir / "shot.png";
    ASSERT_TRUE(view->SaveScreenshot(path));
    const platform::Image image = platform::read_png_file(path);
    const platform::Surface shot = Shot();
    ASSERT_EQ(image.width, shot.width());
    ASSERT_EQ(image.height, shot.height());
    int wrong = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            wrong += (image.argb[static_cast<size_t>(y) * static_cast<size_t>(shot.width()) +
                                 static_cast<size_t>(x)] &
                      0xFFFFFFu) != shot.at(x, y)
                         ? 1
                         : 0;
    EXPECT_EQ(wrong, 0);
}

// A window paints tile by tile and leaves out of boxes and wires what boxes in front of them hide.
// The picture must be the one a walk of every child in every tile gives: painted one tile at a
// time (a paint of a single tile draws every child it meets), here with boxes and wires stacked
// many deep, some selected (wider wires, active captions), a muted box's icon, wires over and
// under boxes, the view scrolled by an odd amount, with and without anti-aliased wires.
TEST_F(StructurePictureTest, StackedBoxesAndWiresPaintAsTheyDoOneTileAtATime) {
    Open1024();
    const bool quality = program_services().high_quality_graphics;
    CUG* previous = module_titled(*main, "Keyboard");
    ASSERT_NE(previous, nullptr);
    std::vector<CUG*> stacked;
    for (int i = 0; i < 60; ++i) {
        auto* module = static_cast<CUG*>(main->AddChild(CDocOb::CreateModuleByName("Multiply")));
        ASSERT_NE(module, nullptr);
        const int x = 260 + (i % 12) * 14, y = 200 + (i / 12) * 10 + (i % 3);
        module->SetViewRect(VIEW_STRUCTURE, {x, y, x + 60, y + 20});
        if (i > 0) {
            ASSERT_NE(main->AddWire(stacked.back()->FindPlug("Output"), module->FindPlug("Input 1")),
                      nullptr);
        }
        stacked.push_back(module);
    }
    // A wire from the back of the stack to its front runs across every row.
    ASSERT_NE(main->AddWire(stacked.back()->FindPlug("Output"), stacked.front()->FindPlug("Input 2")),
              nullptr);
    for (size_t i = 0; i < stacked.size(); i += 3) stacked[i]->SetSelected(true, false);
    stacked[7]->ToggleMute();
    for (CVisualOb* child : shown_of(*view).GetChildren())
        if (auto* wire = dynamic_cast<CLineWnd*>(child); wire != nullptr && wire->GetRect().left % 2 == 0)
            wire->SetSelected(true);
    frame_of(*view).SetScrollPosition(37, 23);
    platform::process_gui_events();
    for (const bool anti_aliased : {true, false}) {
        program_services().high_quality_graphics = anti_aliased;
        const platform::Surface whole = Shot();
        platform::Surface by_tiles(whole.width(), whole.height(), 0xFFFFFF);
        constexpr int tile = CWndOb::tile_size;
        for (int y = 0; y < whole.height(); y += tile)
            for (int x = 0; x < whole.width(); x += tile) {
                platform::DeviceContext dc(by_tiles);
                dc.PushClip({x, y, x + tile, y + tile});
                frame_of(*view).PaintTiled(dc);
            }
        int differ = 0;
        for (int y = 0; y < whole.height(); ++y)
            for (int x = 0; x < whole.width(); ++x) differ += whole.at(x, y) != by_tiles.at(x, y) ? 1 : 0;
        EXPECT_EQ(differ, 0) << (anti_aliased ? "anti-aliased" : "plain") << " wires";
    }
    program_services().high_quality_graphics = quality;
}

TEST(ViewPlacement, StoredFramesArePulledBackAndNewOnesCentred) {
    struct Case {
        const char* name;
        platform::Rect stored;
        platform::Rect expected;
    };
    const VisualSize preferred{300, 200}, area{1000, 700}, extra{8, 30}, work{900, 650};
    const Case cases[] = {
        {"nothing stored: centred at the preferred size", {}, {350, 250, 658, 480}},
        {"stored inside", {10, 20, 410, 320}, {10, 20, 418, 350}},
        {"far right and below: 60 pixels stay inside", {2000, 1500, 2400, 1800}, {940, 640, 1348, 970}},
        {"above the area", {10, -50, 410, 250}, {10, 0, 418, 330}},
        {"larger than the work area", {0, 0, 1200, 900}, {0, 0, 900, 650}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(place_frame_rect(c.stored, preferred, area, extra, work), c.expected) << c.name;
}

// A bit of the flags word the program never uses marks the tree a view shows: a rebuilt view shows
// a new tree without it, even when the new tree is made at the old one's address.
constexpr uint32_t marked_in_test = 0x80000000u;

TEST_F(ViewTest, HintsRebuildOrCloseOnlyTheViewsTheyName) {
    test_app& a = start(example("poly_synth.kv1"));
    CContainer& main = *a.GetDocument()->GetMainContainer();
    main.OnMenuCommand(VIEW_STRUCTURE, ID_CONTAINER_PANEL_EDIT);
    ASSERT_EQ(a.GetViews().size(), 2u);
    CKorvantisView* structure = a.GetViews()[0];
    CKorvantisView* panel = a.GetViews()[1];
    structure->GetHosted()->SetFlags(marked_in_test, true);
    panel->GetHosted()->SetFlags(marked_in_test, true);
    auto rebuilt = [](CKorvantisView* view) { return !view->GetHosted()->IsFlagSet(marked_in_test); };

    // 39 rebuilds panel views only.
    a.UpdateAllViews(HINT_REBUILD_PANEL, &main);
    EXPECT_FALSE(rebuilt(structure));
    ASSERT_NE(panel->GetHosted(), nullptr);
    EXPECT_TRUE(rebuilt(panel));
    EXPECT_TRUE(panel->GetHosted()->IsOpen());
    // 44 rebuilds every view of the object, and nothing of other objects.
    a.UpdateAllViews(HINT_REBUILD, module_titled(main, "Voices"));
    EXPECT_FALSE(rebuilt(structure));
    a.UpdateAllViews(HINT_REBUILD, &main);
    EXPECT_TRUE(rebuilt(structure));
    // Three boxes and the three wires between them.
    EXPECT_EQ(shown_of(*structure).GetChildren().size(), 6u);
    // 40 closes the object's views.
    a.UpdateAllViews(HINT_CLOSE_VIEW, &main);
    EXPECT_TRUE(a.GetViews().empty());
}

// Either menu's insert is an undo step "Insert Module" of its own.
TEST_F(ViewTest, InsertingFromEitherMenuTakesAnUndoStep) {
    test_app& a = start();
    CContainer& main = *a.GetDocument()->GetMainContainer();
    auto& undo = dynamic_cast<CommandMgr&>(*a.GetDocument()->GetUndoHistory());
    int command = 0;
    for (const auto& [id, module] : insert_command_map())
        if (module == "ADSR") command = id;
    ASSERT_NE(command, 0);
    const size_t steps = undo.GetCheckpointCount();
    ASSERT_TRUE(a.IsCommandEnabled(command));
    a.OnCommand(command);
    EXPECT_EQ(main.GetChildren().size(), 1u);
    EXPECT_EQ(undo.GetCheckpointCount(), steps + 1);
    EXPECT_EQ(undo.GetUndoText(), "Undo Insert Module");

    shown_of(only_view(a)).OnMenuCommand(command - ID_INSERT_CONTEXT_OFFSET, 200, 120);
    EXPECT_EQ(main.GetChildren().size(), 2u);
    EXPECT_EQ(undo.GetCheckpointCount(), steps + 2);
    EXPECT_EQ(undo.GetUndoText(), "Undo Insert Module");
    // Both have their boxes; the second one where the menu was opened.
    EXPECT_EQ(shown_of(only_view(a)).GetChildren().size(), 2u);
    auto* inserted = dynamic_cast<CUG*>(main.GetChildren().front());
    ASSERT_NE(inserted, nullptr);
    EXPECT_EQ(inserted->GetViewRect(VIEW_STRUCTURE).left, 200);
}

} // namespace
} // namespace kv::test

namespace kv::test {
namespace {

TEST_F(ViewTest, TheBackgroundMenuOffersInsertSkinsAndTheOtherView) {
    dir.write("home/skins/default/global.txt", "");
    dir.write("home/skins/blue/global.txt", "");
    test_app& a = start();
    CContainer& main = *a.GetDocument()->GetMainContainer();
    CMyView& structure = shown_of(only_view(a));
    VisualMenu menu;
    structure.BuildContextMenu(menu, 10, 10);
    auto texts = [](const VisualMenu& items) {
        std::vector<std::string> out;
        for (const auto& item : items) out.push_back(item.text);
        return out;
    };
    ASSERT_FALSE(menu.empty());
    EXPECT_EQ(menu.front().text, "&Insert");
    bool adsr = false;
    for (const auto& group : menu.front().children)
        for (const auto& item : group.children) adsr = adsr || (item.text == "ADSR" && item.id >= 35300);
    EXPECT_TRUE(adsr) << "the insert items of the structure view";
    EXPECT_EQ(menu.back().text, "Panel Edit...");
    const std::vector<std::string> structure_texts = texts(menu);
    EXPECT_EQ(std::count(structure_texts.begin(), structure_texts.end(), "Structure..."), 0);
    EXPECT_EQ(std::count(structure_texts.begin(), structure_texts.end(), "&Skin"), 0);

    structure.OnMenuCommand(menu.back().id, 10, 10);
    CKorvantisView* panel = a.GetViews().back();
    ASSERT_EQ(panel->GetViewKind(), VIEW_PANEL);
    VisualMenu panel_menu;
    shown_of(*panel).BuildContextMenu(panel_menu, 10, 10);
    EXPECT_EQ(panel_menu.back().text, "Structure...");
    const platform::PopupMenuItem* skins = nullptr;
    for (const auto& item : panel_menu)
        if (item.text == "&Skin") skins = &item;
    ASSERT_NE(skins, nullptr);
    std::vector<std::string> names;
    for (const auto& item : skins->children) {
        names.push_back(item.text);
        EXPECT_EQ(item.checked, item.text == main.GetSkin()) << item.text;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"blue", "default"}));
    // Choosing a skin changes the container's and marks the document.
    a.GetDocument()->SetModifiedFlag(false);
    shown_of(*panel).OnMenuCommand(skins->children.front().id, 10, 10);
    EXPECT_EQ(main.GetSkin(), "blue");
    EXPECT_TRUE(a.GetDocument()->IsModified());

    // Out of edit mode (the container locked) the panel offers no skins, nor any editing item.
    main.ToggleLocked();
    platform::process_gui_events();
    CKorvantisView* locked_panel = nullptr;
    for (CKorvantisView* view : a.GetViews())
        if (view->GetViewKind() == VIEW_PANEL) locked_panel = view;
    ASSERT_NE(locked_panel, nullptr);
    VisualMenu locked_menu;
    shown_of(*locked_panel).BuildContextMenu(locked_menu, 10, 10);
    EXPECT_EQ(texts(locked_menu), std::vector<std::string>{"Structure..."});
}

} // namespace
} // namespace kv::test

namespace kv::test {
namespace {

// A rubber band on the background selects exactly the boxes wholly inside it, Shift or not; one
// of 4 pixels or less in either direction changes nothing.
TEST_F(ViewTest, TheRubberBandSelectsWhatLiesWhollyInside) {
    test_app& a = start(example("poly_synth.kv1"));
    CContainer& main = *a.GetDocument()->GetMainContainer();
    ScrollDecorator& frame = frame_of(only_view(a));
    CUG* keyboard = module_titled(main, "Keyboard");
    CUG* voices = module_titled(main, "Voices");
    CUG* speakers = module_titled(main, "Speakers");
    const VisualRect k = keyboard->GetViewRect(VIEW_STRUCTURE);
    auto band = [&](VisualPoint from, VisualPoint to, unsigned keys) {
        frame.OnLButtonDownRoute(platform::mk_lbutton | keys, from.x, from.y);
        frame.OnMouseMoveRoute(platform::mk_lbutton | keys, (from.x + to.x) / 2, (from.y + to.y) / 2);
        frame.OnMouseMoveRoute(platform::mk_lbutton | keys, to.x, to.y);
        frame.OnLButtonUpRoute(keys, to.x, to.y);
        platform::process_gui_events();
    };
    auto selection = [&] {
        return std::string() + (keyboard->IsSelected() ? 'k' : '-') + (voices->IsSelected() ? 'v' : '-') +
               (speakers->IsSelected() ? 's' : '-');
    };
    band({k.left - 5, k.top - 5}, {k.right + 5, k.bottom + 5}, 0);
    EXPECT_EQ(selection(), "k--");
    // With Shift the press keeps the selection, but the band still deselects what lies outside.
    voices->SetSelected(true, false);
    band({k.left - 5, k.top - 5}, {k.right + 5, k.bottom + 5}, platform::mk_shift);
    EXPECT_EQ(selection(), "k--");
    // A box cut by the band's edge is not inside.
    band({k.left - 5, k.top - 5}, {k.right - 5, k.bottom + 5}, platform::mk_shift);
    EXPECT_EQ(selection(), "---");
    // Four pixels high: nothing changes.
    keyboard->SetSelected(true, false);
    band({k.left - 5, k.top - 5}, {k.right + 400, k.top - 1}, platform::mk_shift);
    EXPECT_EQ(selection(), "k--");
}

} // namespace
} // namespace kv::test

namespace kv::test {
namespace {

TEST_F(ViewTest, APanelControlsBoxTellsItsHintAndValue) {
    test_app& a = start(example("poly_synth.kv1"));
    auto* voices = dynamic_cast<CContainer*>(module_titled(*a.GetDocument()->GetMainContainer(), "Voices"));
    ASSERT_NE(voices, nullptr);
    voices->Open();
    CKorvantisView* inner = a.GetViews().back();
    ASSERT_EQ(inner->GetShown(), voices);
    auto* slider = dynamic_cast<CControl*>(module_titled(*voices, "Release"));
    ASSERT_NE(slider, nullptr);
    CVisualOb* box = shown_of(*inner).FindVisualOf(slider);
    ASSERT_NE(box, nullptr);
    const std::string value = slider->GetPatchValueText(slider->GetCurrentPatchIndex());
    ASSERT_FALSE(value.empty());
    slider->SetHint("");
    EXPECT_EQ(box->GetToolTipText(), value);
    slider->SetHint("Release time");
    EXPECT_EQ(box->GetToolTipText(), "Release time : " + value);
    // Other modules have no tip.
    CVisualOb* envelope = shown_of(*inner).FindVisualOf(module_titled(*voices, "Envelope"));
    ASSERT_NE(envelope, nullptr);
    EXPECT_EQ(envelope->GetToolTipText(), "");
}

} // namespace
} // namespace kv::test

namespace kv::test {
namespace {

// Each opening brings its own frame style: nothing of one opening is left for the next.
TEST(ViewPlacement, EachOpeningCarriesItsOwnIconAndStyle) {
    struct Case {
        int view_kind, icon;
        int expected_icon;
        unsigned removed;
    };
    const Case cases[] = {
        {VIEW_STRUCTURE, -1, 128, 0},         {VIEW_PANEL, -1, 128, 0},
        {VIEW_PANEL, 140, 140, 0x70000},      {VIEW_PROPERTIES, -1, 128, 0x70000},
        {VIEW_AUTOMATION, 131, 131, 0x70000}, {VIEW_STRUCTURE, 133, 133, 0},
    };
    for (const Case& c : cases) {
        const child_frame_style style = child_frame_style_for(c.view_kind, c.icon);
        EXPECT_EQ(style.icon_id, c.expected_icon) << c.view_kind << " " << c.icon;
        EXPECT_EQ(style.removed_styles, c.removed) << c.view_kind << " " << c.icon;
    }
}

} // namespace
} // namespace kv::test

namespace kv::test {
namespace {

TEST_F(ViewTest, AContainerWithPatchSelectShowsItsProgramBox) {
    test_app& a = start();
    CContainer& main = *a.GetDocument()->GetMainContainer();
    auto* inner = dynamic_cast<CContainer*>(main.InsertModule(VIEW_STRUCTURE, "Container", 100, 100));
    ASSERT_NE(inner, nullptr);
    CMyView& shown = shown_of(only_view(a));
    auto* plain = dynamic_cast<Ctl_Wnd*>(shown.FindVisualOf(inner));
    ASSERT_NE(plain, nullptr);
    const int plain_height = plain->GetRect().height();
    ASSERT_NE(inner->InsertModule(VIEW_STRUCTURE, "Patch Select", -1, -1), nullptr);
    a.UpdateAllViews(HINT_REBUILD, &main);

    CMyView& rebuilt = shown_of(only_view(a));
    auto* box = dynamic_cast<Ctl_Wnd*>(rebuilt.FindVisualOf(inner));
    ASSERT_NE(box, nullptr);
    // The container draws the box itself, in a host painted into the view under the caption.
    CMyOwnerDrawn2* program = nullptr;
    for (const CGroup::group_item& item : box->GetInnerGroup()->GetItems())
        if (auto* p = dynamic_cast<CMyOwnerDrawn2*>(item.visual)) program = p;
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(program->GetClient(), static_cast<hasOwnerDrawn*>(inner));
    EXPECT_EQ(box->GetRect().height(), plain_height + PROGRAM_BOX_HEIGHT);

    const platform::Surface shot = only_view(a).RenderOffscreen();
    const VisualPoint at = program->MapPointTo(&frame_of(only_view(a)), {0, 0});
    EXPECT_EQ(shot.at(at.x + 122, at.y + 4), platform::to_pixel(platform::rgb(0, 155, 0))); // the arrow
    EXPECT_EQ(shot.at(at.x + 118, at.y + 2), platform::to_pixel(platform::rgb(0, 255, 0))); // its outline
    ASSERT_FALSE(inner->GetEditRect().empty());

    // A press on the arrow offers the programs; the one picked becomes the container's current one.
    ui.popup_menu_answers = {ID_CHOICE_FIRST + 2};
    program->OnLButtonDown(platform::mk_lbutton, 122, 3);
    program->OnLButtonUp(0, 122, 3);
    ASSERT_EQ(ui.popup_menus.size(), 1u);
    EXPECT_EQ(ui.popup_menus[0].size(), 128u);
    EXPECT_EQ(inner->GetCurrentPatch(), 2);
    EXPECT_EQ(a.GetViews().size(), 1u);

    // A press on EDIT opens the container's panel.
    const platform::Rect edit = inner->GetEditRect();
    program->OnLButtonDown(platform::mk_lbutton, edit.left + 1, edit.top + 1);
    ASSERT_EQ(a.GetViews().size(), 2u);
    EXPECT_EQ(a.GetViews()[1]->GetShown(), inner);
    EXPECT_EQ(a.GetViews()[1]->GetViewKind(), VIEW_PANEL);
}

} // namespace
} // namespace kv::test

namespace kv::test {
namespace {

// A container's windows that were open when the document was saved open again with it, where
// they were and titled with the container's name; a window that was closed stays closed.
TEST_F(ViewTest, AContainersWindowsOpenWhenSavedReopenWithTheDocument) {
    struct reopen_case {
        bool panel;
        bool structure;
        bool at_start; // opened by a program starting with it, else by one already running
    };
    const reopen_case cases[] = {{true, false, false}, {false, false, false}, {true, true, false},
                                 {false, true, false}, {true, false, true},   {false, true, true}};
    for (const reopen_case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "panel " << c.panel << ", structure " << c.structure << ", at start " << c.at_start);
        test_app* a = &start(example("poly_synth.kv1"));
        auto* voices =
            dynamic_cast<CContainer*>(module_titled(*a->GetDocument()->GetMainContainer(), "Voices"));
        ASSERT_NE(voices, nullptr);
        // Every window is opened, and the ones the case leaves closed are closed again by the user.
        voices->OnMenuCommand(VIEW_STRUCTURE, ID_CONTAINER_PANEL_EDIT);
        voices->OnMenuCommand(VIEW_PANEL, ID_CONTAINER_STRUCTURE);
        std::map<int, platform::Rect> saved_frames;
        for (CKorvantisView* view : a->GetViews()) {
            if (view->GetShown() != voices) continue;
            const int kind = view->GetViewKind();
            if ((kind == VIEW_PANEL && !c.panel) || (kind == VIEW_STRUCTURE && !c.structure)) {
                view->CloseFrame();
                continue;
            }
            // Moved by the user away from where it opened.
            const int shift = kind == VIEW_PANEL ? 30 : 60;
            const platform::Rect moved = view->GetFrame()->GetFrameRect().offset(shift, shift);
            view->GetFrame()->MoveFrame(moved);
            view->OnPlacementChanged(moved, false);
            saved_frames[kind] = view->GetFrame()->GetFrameRect();
        }
        platform::process_gui_events();
        const std::string path = dir / "windows.kv1";
        ASSERT_TRUE(a->GetDocument()->OnSaveDocument(path));

        if (c.at_start) {
            app.reset();
            platform::process_gui_events();
            a = &start(path);
            ASSERT_EQ(a->GetDocumentPath(), path);
        } else {
            ASSERT_TRUE(a->OpenDocumentFile(path));
        }
        platform::process_gui_events();
        CContainer& main = *a->GetDocument()->GetMainContainer();
        CUG* reopened = module_titled(main, "Voices");
        ASSERT_NE(reopened, nullptr);
        std::map<int, CKorvantisView*> shown;
        for (CKorvantisView* view : a->GetViews()) {
            if (view->GetShown() == &main) {
                EXPECT_EQ(view->GetViewKind(), VIEW_STRUCTURE);
                EXPECT_EQ(view->GetTitle(), "Main");
                continue;
            }
            ASSERT_EQ(view->GetShown(), reopened);
            EXPECT_EQ(shown.count(view->GetViewKind()), 0u) << "two windows of kind " << view->GetViewKind();
            shown[view->GetViewKind()] = view;
        }
        EXPECT_EQ(shown.count(VIEW_PANEL), c.panel ? 1u : 0u);
        EXPECT_EQ(shown.count(VIEW_STRUCTURE), c.structure ? 1u : 0u);
        for (const auto& [kind, view] : shown) {
            EXPECT_EQ(view->GetTitle(), "Voices") << "kind " << kind;
            const platform::Rect r = view->GetFrame()->GetFrameRect();
            const platform::Rect& want = saved_frames[kind];
            EXPECT_EQ(r, want) << "kind " << kind << ": (" << r.left << ", " << r.top << ")-(" << r.right
                               << ", " << r.bottom << "), saved (" << want.left << ", " << want.top << ")-("
                               << want.right << ", " << want.bottom << ")";
        }
        app.reset();
        platform::process_gui_events();
    }
}

} // namespace
} // namespace kv::test
