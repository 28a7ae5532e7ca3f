#pragma once
// Whether what a window shows draws something where each of its elements stands: the window as the
// toolkit shows it (child windows and standard controls included) is grabbed, and an element whose
// whole rectangle holds nothing but the colour under it draws nothing there.

#include "panels/text_label.h"
#include "panels/visual_ob.h"
#include "panels/wnd_ob.h"
#include "platform/gui/image/surface.h"
#include "platform/gui/input.h"
#include "platform/gui/window.h"

#include <algorithm>
#include <cstdint>

#include <string>
#include <typeinfo>
#include <vector>

namespace kv::test {

// The rectangle of `element` in the client coordinates of `window_root` (an ancestor).
inline VisualRect rect_in(CVisualOb& element, CVisualOb& window_root) {
    VisualRect r = element.GetRect();
    r = {0, 0, r.width(), r.height()};
    for (CVisualOb* v = &element; v != &window_root && v != nullptr; v = v->GetParent()) {
        const VisualRect own = v->GetRect();
        r = r.offset(own.left, own.top);
        if (CVisualOb* parent = v->GetParent()) {
            const VisualPoint scroll = parent->GetScrollOffset();
            r = r.offset(-scroll.x, -scroll.y);
        }
    }
    return r;
}

// What lies under the elements: one colour, or the same window grabbed without them (a skin's
// patterned ground).
struct ground {
    uint32_t colour = 0;
    const platform::Surface* picture = nullptr;

    uint32_t at(int x, int y) const {
        const bool inside = picture != nullptr && x < picture->width() && y < picture->height();
        return (inside ? picture->at(x, y) : colour) & 0xFFFFFFu;
    }
};

// Counts the pixels of `r` in `shot` that differ from what lies under them.
inline int pixels_other_than(const platform::Surface& shot, const VisualRect& r, const ground& under) {
    int other = 0;
    for (int y = std::max(r.top, 0); y < std::min(r.bottom, shot.height()); ++y)
        for (int x = std::max(r.left, 0); x < std::min(r.right, shot.width()); ++x)
            other += (shot.at(x, y) & 0xFFFFFFu) != under.at(x, y) ? 1 : 0;
    return other;
}

inline std::vector<CVisualOb*> children_of(CVisualOb& visual) {
    std::vector<CVisualOb*> children;
    auto it = visual.CreateChildIterator();
    for (it->First(); !it->IsDone(); it->Next()) children.push_back(it->CurrentItem());
    return children;
}

// The elements under `top` (children of groups without a window of their own counted one by one,
// `skip` and what it holds left out) that show nothing but what lies under them in `shot`, a grab of the
// window whose root is `window_root`: each named by its type and where it stands.
inline std::vector<std::string> elements_drawing_nothing(CVisualOb& top, CVisualOb& window_root,
                                                         const platform::Surface& shot, const ground& under,
                                                         const CVisualOb* skip = nullptr) {
    std::vector<std::string> blank;
    for (CVisualOb* child : children_of(top)) {
        if (child == skip || !child->IsOpen() || child->GetRect().empty()) continue;
        const bool has_window = dynamic_cast<CWndOb*>(child) != nullptr;
        if (!has_window && !children_of(*child).empty()) {
            const std::vector<std::string> inner =
                elements_drawing_nothing(*child, window_root, shot, under, skip);
            blank.insert(blank.end(), inner.begin(), inner.end());
            continue;
        }
        // A label without text (a parameter without units, say) has nothing to show.
        if (auto* label = dynamic_cast<CMyTextLabel*>(child);
            label != nullptr && label->GetText().find_first_not_of(' ') == std::string::npos)
            continue;
        const VisualRect r = rect_in(*child, window_root);
        if (pixels_other_than(shot, r, under) == 0)
            blank.push_back(std::string(typeid(*child).name()) + " at " + std::to_string(r.left) + "," +
                            std::to_string(r.top));
    }
    return blank;
}

inline std::vector<std::string> elements_drawing_nothing(CVisualOb& top, CVisualOb& window_root,
                                                         const platform::Surface& shot, uint32_t under,
                                                         const CVisualOb* skip = nullptr) {
    return elements_drawing_nothing(top, window_root, shot, ground{under, nullptr}, skip);
}

} // namespace kv::test
