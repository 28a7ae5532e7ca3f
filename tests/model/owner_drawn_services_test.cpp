// A module that draws its own picture, built and run by a program without any panels or display:
// this test program links the document model only.

#include "model/document/objects/owner_drawn_services.h"
#include "model/document/objects/ug_panel_rect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv::test {
namespace {

// Draws a framed box with a caption, the way a program box or a display would.
class drawn_module : public CUG2, public hasOwnerDrawn {
  public:
    drawn_module() : hasOwnerDrawn(*this, true) {}
    platform::Size GetOwnerDrawnSize() override { return {128, 50}; }
    void OnOwnerDrawnPaint(owner_drawn_host& /*host*/, owner_drawn_surface& surface) override {
        const platform::Size size = surface.GetSize();
        surface.FillRect({0, 0, size.cx, size.cy}, 0x000000);
        surface.FrameRect({0, 0, size.cx, size.cy}, 0x00FF00);
        surface.SelectTextStyle("tty");
        surface.DrawText(2, 2, "m  1 Init");
        surface.DrawLine({118, 2}, {126, 6}, 0xFFFFFF);
    }
    void OnOwnerDrawnClose(owner_drawn_host& /*host*/) override { ++closes; }
    int closes = 0;
};

// Keeps the drawing requests as text.
class recording_surface final : public owner_drawn_surface {
  public:
    platform::Size GetSize() override { return {128, 50}; }
    platform::Rect GetClipBox() override { return {0, 0, 128, 50}; }
    void PushClip(const platform::Rect&) override { log.push_back("push"); }
    void PopClip() override { log.push_back("pop"); }
    void FillRect(const platform::Rect& r, owner_drawn_colour c) override {
        log.push_back("fill " + text(r, c));
    }
    void FrameRect(const platform::Rect& r, owner_drawn_colour c) override {
        log.push_back("frame " + text(r, c));
    }
    void Polyline(std::span<const platform::Point> points, owner_drawn_colour, int width) override {
        log.push_back("line " + std::to_string(points.size()) + " " + std::to_string(width));
    }
    void DrawSmoothPath(std::span<const point_f>, bool, owner_drawn_colour, uint8_t, float) override {
        log.push_back("path");
    }
    void SetPixel(int, int, owner_drawn_colour) override { log.push_back("pixel"); }
    void DrawPixels(int, int, int, int, const uint32_t*, int) override { log.push_back("pixels"); }
    void SelectTextStyle(std::string_view style) override { log.push_back("style " + std::string(style)); }
    void SetTextColour(owner_drawn_colour) override { log.push_back("colour"); }
    void DrawText(int x, int y, std::string_view s, align) override {
        log.push_back("text " + std::to_string(x) + "," + std::to_string(y) + " " + std::string(s));
    }
    platform::Size GetTextExtent(std::string_view s) override { return {static_cast<int>(s.size()) * 6, 12}; }

    std::vector<std::string> log;

  private:
    static std::string text(const platform::Rect& r, owner_drawn_colour c) {
        return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
               std::to_string(r.bottom) + " " + std::to_string(c);
    }
};

class null_host final : public owner_drawn_host {
  public:
    CVisualOb* GetVisual() override { return nullptr; }
    int GetViewType() override { return VIEW_PANEL; }
    bool InEditMode() override { return false; }
    platform::Size GetClientSize() override { return {128, 50}; }
    void InvalidateRect(const platform::Rect&) override {}
    platform::Point MapPointTo(CVisualOb*, platform::Point p) override { return p; }
    platform::Point LocalToWindow(platform::Point p) override { return p; }
    void SetCapture() override {}
    void ReleaseCapture() override {}
};

class repaint_counter : public Notifiable {
  public:
    int OnNotify(Notifier* subject, int code, intptr_t data) override {
        if (code == NOTIFY_ENDING || code == NOTIFY_DETACH) subject->RemoveObserver(this);
        if (code == NOTIFY_PROGRAMS_CHANGED && data == 0) ++repaints;
        return 0;
    }
    int repaints = 0;
};

TEST(OwnerDrawnSeam, ADrawnModuleBuildsAndRunsWithoutPanels) {
    ASSERT_EQ(get_owner_drawn_host_factory(), nullptr);
    drawn_module module;
    EXPECT_TRUE(module.IsOwnerDrawnWindowed());
    EXPECT_EQ(&module.GetOwnerDrawnNotifier(), static_cast<Notifier*>(&module));

    // Nothing shows it, and asking for a host is harmless.
    EXPECT_EQ(module.CreateOwnerDrawnVisual(nullptr), nullptr);

    // A new module takes its picture's size in both views, the caption's 16 pixels added.
    module.SetViewRect(VIEW_STRUCTURE, {10, 20, 30, 40});
    module.SetViewRect(VIEW_PANEL, {5, 6, 7, 8});
    module.FitModuleRects(module);
    EXPECT_EQ(module.GetViewRect(VIEW_STRUCTURE), (DocRect{10, 20, 138, 86}));
    EXPECT_EQ(module.GetViewRect(VIEW_PANEL), (DocRect{5, 6, 133, 72}));

    // Its repaint request is an ordinary notification any observer hears.
    repaint_counter counter;
    module.AddObserver(&counter);
    module.RequestOwnerDrawnRepaint();
    EXPECT_EQ(counter.repaints, 1);
    module.RemoveObserver(&counter);

    // Its picture is a list of requests that any surface can carry out.
    recording_surface surface;
    null_host host;
    module.OnOwnerDrawnPaint(host, surface);
    EXPECT_EQ(surface.log, (std::vector<std::string>{"fill 0,0,128,50 0", "frame 0,0,128,50 65280",
                                                     "style tty", "text 2,2 m  1 Init", "line 2 1"}));
    // The defaults take every other event without effect.
    module.OnOwnerDrawnLButtonDown(host, 0, 1, 1);
    module.OnOwnerDrawnKeyDown(host, 65, 1, 0);
    std::vector<platform::PopupMenuItem> menu;
    module.OnOwnerDrawnContextMenu(host, menu, 0, 0);
    EXPECT_TRUE(menu.empty());
    EXPECT_FALSE(module.WantsOwnerDrawnSize(VIEW_PANEL));
}

} // namespace
} // namespace kv::test
