// The document window: opening a document shows Main's structure view with a box per module;
// a double click on a container opens its structure; a drag is one undo step.

#include "model/command_mgr.h"
#include "model/container.h"
#include "model/ug.h"
#include "panels/module_box.h"
#include "panels/scroll_decorator.h"
#include "panels/skin_fixture.h"
#include "platform/framework/file.h"
#include "platform/gui/event_injection.h"
#include "platform/gui/input.h"
#include "shell/my_view.h"
#include "shell_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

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

} // namespace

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

} // namespace kv::test

namespace kv::test {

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
    }
};

TEST_F(PanelBackgroundTest, TiledBackgroundRepeatsFromTheOrigin) {
    check("tiled true\n", true);
}

TEST_F(PanelBackgroundTest, BackgroundWithoutDescriptionIsDrawnOnceAtTheTopLeft) {
    check("; no layout words\n", false);
}

} // namespace kv::test
