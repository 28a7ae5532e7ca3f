// The group box on a panel: the frame cut from a "lines" image made here, in which every pixel
// tells where in the image it lies, so the expected colour of a drawn pixel follows from the piece
// that covers it; descriptions whose pieces have no size; hits on the frame only; and the repaint
// of a new title.

#include "panels/panel_box_wnd.h"

#include "editors/panel_box.h"
#include "model/catalogue/module_factory.h"
#include "model/parameters/generic_parameter.h"
#include "platform/gui/gui_thread.h"
#include "platform/gui/window.h"

#include "tests/panels/element_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace kv::test {
namespace {

// The colour of image pixel (x, y): opaque, red and green counting the column and row.
constexpr uint32_t box_lines_pixel(int x, int y) {
    return (static_cast<uint32_t>(0x10 + x) << 16) | (static_cast<uint32_t>(0x10 + y) << 8) | 0x80u;
}

CAnimBitmap* box_lines_image(int width, int height, int frame_width, int frame_height, int box_segments) {
    auto* image = new CAnimBitmap("lines", 0);
    std::vector<uint32_t> pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) pixels.push_back(box_lines_pixel(x, y));
    image->SetColourPixels(width, height, std::move(pixels));
    skin_image_description d;
    d.frame_width = frame_width;
    d.frame_height = frame_height;
    d.frame_size_given = true;
    d.segment_count = box_segments;
    image->SetDescription(d);
    return image;
}

// The frame of the tests: 16 x 16 corners block, lines 4 pixels box_thick, 3-pixel caps.
constexpr int box_fw = 16, box_fh = 16, box_thick = 4, box_segments = 3;

class PanelBoxWndTest : public ElementTest {
  protected:
    PanelBoxWndTest() {
        register_panel_box(ModuleFactory::Instance());
        install_panel_box_visuals();
        view.kind = VIEW_PANEL;
        SkinFontInfo style;
        style.name = "panel_group";
        style.family = "DejaVu Sans";
        style.size = 12;
        style.colour = 0x0000C0;
        skin->AddStyle(style);
        q = skin->GetFontInfo("panel_group")->GetCharSize().cy / 4;
    }
    // The boxes go while the skin they draw with still exists.
    ~PanelBoxWndTest() override {
        platform::process_gui_events();
        view.Close();
    }

    // A box on the main container with its picture on the panel, opened.
    CVisualOb* Place(const VisualRect& at, const std::string& title) {
        std::unique_ptr<CDocOb> made{CDocOb::CreateModuleByName("Panel Group")};
        group = dynamic_cast<CPanelBox2*>(made.get());
        EXPECT_NE(group, nullptr);
        document.GetMainContainer()->AddChild(std::move(made));
        group->SetTitle(title);
        group->SetViewRect(VIEW_PANEL, at);
        CVisualOb* visual = group->CreateVisual(VIEW_PANEL);
        EXPECT_NE(visual, nullptr);
        panel->AddItem(visual);
        visual->Open();
        return visual;
    }
    platform::Surface Shown() {
        platform::process_gui_events();
        return view.GetWnd()->RenderOffscreen();
    }

    CPanelBox2* group = nullptr;
    int q = 0; // a quarter of the title style's character height
};

struct box_pixel {
    const char* what;
    int x, y;            // in the box
    int ix = -1, iy = 0; // the image pixel shown there; -1: the background
};

void expect_box_pixels(const platform::Surface& s, const VisualRect& at,
                       const std::vector<box_pixel>& pixels) {
    const uint32_t background = s.at(399, 299);
    for (const box_pixel& p : pixels) {
        const uint32_t want = p.ix < 0 ? background : box_lines_pixel(p.ix, p.iy);
        EXPECT_EQ(s.at(at.left + p.x, at.top + p.y), want) << p.what << " at " << p.x << "," << p.y;
    }
}

TEST_F(PanelBoxWndTest, AnUntitledFrameIsCutFromTheImage) {
    skin->AddImage(box_lines_image(box_fw + box_thick, box_fh + box_thick, box_fw, box_fh, box_segments));
    const VisualRect at{20, 30, 117, 105}; // 97 x 75: the last piece of every edge is cut short
    CVisualOb* visual = Place(at, "");
    EXPECT_EQ(visual->GetLayer(), 1);
    EXPECT_EQ(visual->GetFlags() & 0x7FF, 0x720u | VF_OPEN);

    const int w = at.width(), h = at.height();
    const int left = box_thick / 2, right = w - box_thick / 2;
    const int top = box_thick / 2 + 2 * q, bottom = h - box_thick / 2;
    const int step = box_fw - 2 * box_segments;
    const int edge_start = left + box_fw / 2;
    const int last_x = right - box_fw / 2 - 1;
    const int last_y = bottom - box_fh / 2 - 1;
    expect_box_pixels(
        Shown(), at,
        {
            {"top-left corner", left, top, 0, 0},
            {"top-left corner's far pixel", left + box_fw / 2 - 1, top + box_fh / 2 - 1, 7, 7},
            {"top-right corner", right - box_fw / 2, top, box_fw / 2 + 1, 0},
            {"bottom-left corner", left, bottom - box_fh / 2, 0, box_fh / 2 + 1},
            {"bottom-right corner's far pixel", right - 1, bottom - 1, box_fw, box_fh},
            {"top edge", edge_start, top, box_segments, box_fh},
            {"top edge, inner row", edge_start + 1, top + box_thick - 1, box_segments + 1,
             box_fh + box_thick - 1},
            {"top edge, second piece", edge_start + step, top, box_segments, box_fh},
            {"top edge, cut piece", last_x, top, box_segments + (last_x - edge_start) % step, box_fh},
            {"bottom edge", edge_start, bottom - box_thick, box_segments, box_fh},
            {"bottom edge, cut piece", last_x, bottom - 1, box_segments + (last_x - edge_start) % step,
             box_fh + box_thick - 1},
            {"left edge", left, top + box_fh / 2, box_fw, box_segments},
            {"left edge, cut piece", left + box_thick - 1, last_y, box_fw + box_thick - 1,
             box_segments + (last_y - top - box_fh / 2) % step},
            {"right edge", right - box_thick, top + box_fh / 2, box_fw, box_segments},
            {"inside", w / 2, h / 2},
            {"outside the lines", 0, 0},
        });
}

TEST_F(PanelBoxWndTest, TheTitleSitsInAGapOfTheTopEdge) {
    skin->AddImage(box_lines_image(box_fw + box_thick, box_fh + box_thick, box_fw, box_fh, box_segments));
    platform::Surface scratch(1, 1);
    platform::DeviceContext measure(scratch);
    measure.SelectFont(skin->GetFontInfo("panel_group")->GetFont());

    const struct {
        const char* title;
        VisualRect at;
    } cases[] = {{"Osc", {20, 30, 160, 105}}, {"A title far wider than its box", {20, 130, 100, 205}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        Place(c.at, c.title);
        const int width = measure.GetTextExtent(c.title).cx;
        const int left = box_thick / 2, right = c.at.width() - box_thick / 2, top = box_thick / 2 + 2 * q;
        const int gap = left + box_fw / 2;
        const int end = gap + 3 * box_segments + width;
        const int cap = std::min(end, right - box_fw / 2 - box_segments);
        std::vector<box_pixel> pixels = {
            {"left cap", gap, top, box_fw - box_segments, box_fh},
            {"gap before the title", gap + box_segments, top + box_thick - 1},
            {"right cap", cap, top, 0, box_fh},
        };
        // A title wider than the frame leaves no room for the top edge after it.
        if (end + box_segments < right - box_fw / 2)
            pixels.push_back({"top edge after the title", end + box_segments, top, box_segments, box_fh});
        const platform::Surface s = Shown();
        expect_box_pixels(s, c.at, pixels);

        // The title is written from the top of the box, after two cap widths.
        const uint32_t background = s.at(399, 299);
        int written = 0;
        for (int y = c.at.top; y < c.at.top + 4 * q; ++y)
            for (int x = c.at.left + gap + 2 * box_segments;
                 x < c.at.left + std::min(gap + 2 * box_segments + width, right); ++x)
                written += s.at(x, y) != background && (s.at(x, y) & 0xFF) != 0x80 ? 1 : 0;
        EXPECT_GT(written, 0);
    }
}

// Pieces of no width or height draw nothing, and an edge whose step would not advance is not drawn
// (drawing must end at all).
TEST_F(PanelBoxWndTest, PiecesWithoutSizeAreLeftOut) {
    const struct {
        const char* what;
        int image_width, segment_count;
        box_pixel corner; // a pixel of the top-left corner, x and y from the frame's top left
    } cases[] = {
        {"caps of half the frame: edges step by 0",
         box_fw + box_thick,
         box_fw / 2,
         {"top-left corner", 0, 0, 0, 0}},
        {"caps wider than half the frame: edges step backwards",
         box_fw + box_thick,
         box_fw / 2 + 4,
         {"top-left corner", 0, 0, 0, 0}},
        // The frame then starts 3 pixels left of the box.
        {"an image narrower than its frame: lines of negative thickness",
         box_fw - 6,
         box_segments,
         {"top-left corner, where the box begins", 3, 0, 3, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        skin->PurgeUnusedImages(); // the previous case's image
        skin->AddImage(box_lines_image(c.image_width, box_fh + box_thick, box_fw, box_fh, c.segment_count));
        const VisualRect at{20, 30, 117, 105};
        CVisualOb* visual = Place(at, "");
        const int t = c.image_width - box_fw;
        const int left = t / 2, top = t / 2 + 2 * q;
        const int inside_left = std::max(left, 0) + 1;
        const int inside_bottom = std::min(at.height() - t / 2, at.height()) - 2;
        expect_box_pixels(Shown(), at,
                          {
                              {c.corner.what, left + c.corner.x, top + c.corner.y, c.corner.ix, c.corner.iy},
                              {"no top edge", left + box_fw / 2 + 1, top + 1},
                              {"no left edge", inside_left, top + box_fh / 2 + 1},
                              {"no bottom edge", left + box_fw / 2 + 1, inside_bottom},
                              {"inside", at.width() / 2, at.height() / 2},
                          });
        panel->DestroyChild(visual);
        group->Delete();
    }
}

TEST_F(PanelBoxWndTest, OnlyTheFrameTakesTheMouse) {
    skin->AddImage(box_lines_image(box_fw + box_thick, box_fh + box_thick, box_fw, box_fh, box_segments));
    const VisualRect at{20, 30, 117, 105};
    CVisualOb* visual = Place(at, "Group");
    box* behind = Loose({0, 0, 400, 300});
    behind->selectable_always = true;
    panel->AddItem(behind);
    behind->Open();
    view.edit = true;

    const int w = at.width(), h = at.height(), k = box_thick + 4;
    const struct {
        const char* what;
        int x, y;
        bool frame;
    } cases[] = {
        {"left line", 1, h / 2, true},
        {"last frame column on the left", k - 1, h / 2, true},
        {"first inner column", k, h / 2, false},
        {"middle", w / 2, h / 2, false},
        {"last inner column", w - k - 1, h / 2, false},
        {"right frame", w - k, h / 2, true},
        {"above the inner area, title line included", w / 2, k + 2 * q - 1, true},
        {"top of the inner area", w / 2, k + 2 * q, false},
        {"bottom of the inner area", w / 2, h - k - 1, false},
        {"bottom frame", w / 2, h - k, true},
        {"outside the box", w + 2, h / 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CVisualOb* hit = view.FindObjectAt(at.left + c.x, at.top + c.y);
        EXPECT_EQ(hit, c.frame ? visual : static_cast<CVisualOb*>(behind));
    }
}

TEST_F(PanelBoxWndTest, ANewTitleRepaintsTheBox) {
    skin->AddImage(box_lines_image(box_fw + box_thick, box_fh + box_thick, box_fw, box_fh, box_segments));
    const VisualRect at{20, 30, 117, 105};
    Place(at, "Group");
    view.repaints.clear();
    std::unique_ptr<GenericIterator<generic_parameter>> parameters = group->GetParameterIterator();
    parameters->First();
    ASSERT_FALSE(parameters->IsDone());
    parameters->CurrentItem()->set_value_text("Filters");
    EXPECT_NE(std::find(view.repaints.begin(), view.repaints.end(), at), view.repaints.end());
}

} // namespace
} // namespace kv::test
