#pragma once
// Panel elements bound through features: a skin of images made here (one solid colour per frame,
// so expected pixels follow from geometry), a panel part that knows that skin and logs re-layout
// requests, variables that count the writes they receive, and an offscreen window to draw into.

#include "model/base/variable.h"
#include "panels/group.h"
#include "panels/skin.h"
#include "support/temp_dir.h"

#include "tests/panels/panel_fixture.h"

#include <memory>
#include <string>
#include <vector>

namespace kv::test {

// A panel part with the test skin; it logs the children that ask to be laid out again.
class element_panel : public GroupLoose {
  public:
    SkinInfo* GetSkin() override { return skin; }
    void UpdateAutoSize(CVisualOb* child) override {
        relayouts.push_back(child);
        GroupLoose::UpdateAutoSize(child);
    }
    SkinInfo* skin = nullptr;
    std::vector<CVisualOb*> relayouts;
};

// A variable that counts the changes written to it.
template <class T, class Meta>
class counted_variable : public variable<T, Meta> {
  public:
    using variable<T, Meta>::variable;
    void set_value(const T& value) override {
        if (!(value == this->get_value())) ++writes;
        variable<T, Meta>::set_value(value);
    }
    int writes = 0;
};
using counted_float = counted_variable<float, MetaData_float>;
using counted_bool = counted_variable<bool, MetaData_none>;
using counted_enum = counted_variable<short, MetaData_enum>;
using counted_text = counted_variable<std::string, MetaData_filename>;

constexpr uint32_t element_frame_colour(int frame) {
    return 0x00183048u + static_cast<uint32_t>(frame) * 0x00140000u;
}

// frames solid frames w x h stacked downwards, frame i in element_frame_colour(i); with
// transparent_corners the top-left pixel of every frame is fully transparent.
inline CAnimBitmap* element_strip(const std::string& name, int w, int h, int frames, int kind, int response,
                                  bool transparent_corners = false) {
    auto* image = new CAnimBitmap(name, 0);
    std::vector<uint32_t> pixels(static_cast<size_t>(w * h * frames));
    for (int f = 0; f < frames; ++f)
        for (int i = 0; i < w * h; ++i)
            pixels[static_cast<size_t>(f * w * h + i)] =
                transparent_corners && i == 0 ? 0xFF000000u : element_frame_colour(f);
    image->SetColourPixels(w, h * frames, std::move(pixels));
    skin_image_description d;
    d.kind = kind;
    d.mouse_response = response;
    d.frame_width = w;
    d.frame_height = h;
    d.last_frame = frames - 1;
    d.frame_size_given = true;
    image->SetDescription(d);
    return image;
}

// A grey strip: frame i has coverage 255 / (i + 1) everywhere except a fully uncovered top-left
// pixel.
inline CAnimBitmap* element_grey_strip(const std::string& name, int w, int h, int frames) {
    auto* image = new CAnimBitmap(name, 1);
    std::vector<uint8_t> pixels(static_cast<size_t>(w * h * frames));
    for (int f = 0; f < frames; ++f)
        for (int i = 0; i < w * h; ++i)
            pixels[static_cast<size_t>(f * w * h + i)] = i == 0 ? 0 : static_cast<uint8_t>(255 / (f + 1));
    image->SetGreyPixels(w, h * frames, std::move(pixels));
    skin_image_description d;
    d.kind = CAnimBitmap::kind_knob;
    d.mouse_response = 3;
    d.frame_width = w;
    d.frame_height = h;
    d.last_frame = frames - 1;
    d.frame_size_given = true;
    image->SetDescription(d);
    return image;
}

class ElementTest : public PanelTest {
  protected:
    ElementTest() {
        dir.write("default/global.txt",
                  "FONT_CATEGORY normal\nfont-family \"DejaVu Sans\"\nfont-size 12\nfont-color #202020\n"
                  "FONT_CATEGORY \"user 1\"\nfont-family \"DejaVu Sans\"\nfont-size 10\n"
                  "font-color #A00000\n");
        skins = std::make_unique<SkinList>(dir.path() + "/");
        // A real window, so that window-backed elements get native controls and the panel draws.
        view.Close();
        view.SetRect({0, 0, 400, 300});
        view.CreateWnd(nullptr);
        view.Open();
        view.GetWnd()->ShowWindow(true);
        skin = skins->FindSkin("default");
        panel = new element_panel;
        panel->skin = skin;
        panel->SetFlags(VF_OWNED, true);
        panel->SetRect({0, 0, 400, 300});
        view.AddChild(panel, true);
        panel->Open();
    }

    // The element at its preferred size (or the size given), added to the panel and opened.
    template <class Element>
    Element* Place(Element* element, VisualPoint at, VisualSize size = {0, 0}) {
        element->SetFlags(VF_OWNED, true);
        panel->AddItem(element);
        const VisualSize s = size.cx > 0 ? size : element->GetPreferredSize();
        element->SetRect({at.x, at.y, at.x + s.cx, at.y + s.cy});
        element->Open();
        return element;
    }
    // A press and release, far apart in time from the next.
    void Click(CVisualOb* element, int x, int y, unsigned flags = 0) {
        element->OnLButtonDown(platform::mk_lbutton | flags, x, y);
        element->OnLButtonUp(flags, x, y);
        clock.advance_ms(1000);
    }

    TempDir dir;
    std::unique_ptr<SkinList> skins;
    SkinInfo* skin = nullptr;
    element_panel* panel = nullptr;
};

} // namespace kv::test
