#pragma once
// Whether what a window shows draws something where each of its elements stands: the window as the
// toolkit shows it (child windows and standard controls included) is grabbed, and an element whose
// whole rectangle holds nothing but the colour under it draws nothing there. On a real X display
// (the tests run with QT_QPA_PLATFORM=xcb) the picture is what the display server holds for the
// window, read back with xwd, so that what never reaches the screen counts as not drawn.
// tall_display.py runs a test program so.

#include "panels/text_label.h"
#include "panels/visual_ob.h"
#include "panels/wnd_ob.h"
#include "platform/gui/gui_thread.h"
#include "platform/gui/image/surface.h"
#include "platform/gui/input.h"
#include "platform/gui/mdi_frame.h"
#include "platform/gui/window.h"
#include "support/command.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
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

inline bool on_real_display() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    return platform != nullptr && std::string_view(platform).starts_with("xcb");
}

// The part of an XWD picture of 24 or 32 bits a pixel that `r` covers (cut to the picture); an
// empty surface for anything else.
inline platform::Surface read_xwd(const std::string& data, const VisualRect& r) {
    auto field = [&](size_t i) {
        uint32_t v = 0;
        for (size_t b = 0; b < 4; ++b) v = v << 8 | static_cast<unsigned char>(data[i * 4 + b]);
        return static_cast<int>(v);
    };
    if (data.size() < 100) return {};
    const int header = field(0), width = field(4), height = field(5), bytes = field(11) / 8, line = field(12);
    const bool lsb_first = field(7) == 0;
    const size_t start = static_cast<size_t>(header) + static_cast<size_t>(field(19)) * 12;
    if ((bytes != 3 && bytes != 4) || data.size() < start + static_cast<size_t>(line) * height) return {};
    const int left = std::max(r.left, 0), top = std::max(r.top, 0);
    platform::Surface surface(std::max(std::min(r.right, width) - left, 0),
                              std::max(std::min(r.bottom, height) - top, 0));
    for (int y = 0; y < surface.height(); ++y) {
        const auto* p = reinterpret_cast<const unsigned char*>(data.data() + start) +
                        static_cast<size_t>(top + y) * line + static_cast<size_t>(left) * bytes;
        uint32_t* out = surface.row(y);
        for (int x = 0; x < surface.width(); ++x, p += bytes) {
            const unsigned char* rgb = lsb_first ? p : p + bytes - 3;
            out[x] = lsb_first ? uint32_t{rgb[2]} << 16 | uint32_t{rgb[1]} << 8 | rgb[0]
                               : uint32_t{rgb[0]} << 16 | uint32_t{rgb[1]} << 8 | rgb[2];
        }
    }
    return surface;
}

// The pixels the display shows where `window` stands, or the reason they could not be read: the
// screen as a user sees it, cut to the window.
inline platform::Surface read_from_display(platform::Window& window, std::string& problem) {
    const TempDir dir;
    const std::string file = dir / "screen.xwd";
    // Naming the window sends the toolkit's requests first, what it painted among them. It makes
    // the window one of the display's own, as the editor pane's window is.
    const uintptr_t id = platform::native_window_id(window);
    const judge_result r =
        run_judge("xwininfo -id " + std::to_string(id) + " && xwd -silent -root -out " + shell_quoted(file),
                  std::chrono::seconds(30));
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    std::string data(in ? static_cast<size_t>(in.tellg()) : 0, '\0');
    in.seekg(0);
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    auto figure = [&](const std::string& name) {
        const size_t at = r.output.find(name);
        return at == std::string::npos ? -1 : std::atoi(r.output.c_str() + at + name.size());
    };
    const int left = figure("Absolute upper-left X:"), top = figure("Absolute upper-left Y:");
    platform::Surface surface = read_xwd(data, {left, top, left + figure("Width:"), top + figure("Height:")});
    problem = left < 0 || top < 0 || surface.width() == 0 ? "the display could not be read: " + r.output
                                                          : std::string();
    return surface;
}

// What `window` shows. On a real display, the pixels the server holds for it: a window opened or
// changed reaches the server some turns of the event loop later, so the server's picture is read
// until it is the one the toolkit paints (a caret may blink meanwhile), for at most a few seconds;
// then whatever the server holds is judged. Offscreen, the toolkit's own grab.
inline platform::Surface picture_of(platform::Window& window) {
    if (!on_real_display()) return window.Grab();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        platform::process_gui_events();
        const platform::Surface painted = window.Grab();
        std::string problem;
        platform::Surface on_screen = read_from_display(window, problem);
        EXPECT_EQ(problem, "");
        const bool whole = on_screen.width() == painted.width() && on_screen.height() == painted.height();
        bool same = whole;
        for (int y = 0; same && y < painted.height(); ++y)
            same = std::memcmp(on_screen.row(y), painted.row(y), sizeof(uint32_t) * painted.width()) == 0;
        if (same || std::chrono::steady_clock::now() >= deadline) {
            EXPECT_TRUE(whole) << "only " << on_screen.width() << " x " << on_screen.height() << " of the "
                               << painted.width() << " x " << painted.height() << " window is on the screen";
            return on_screen;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// On a real display the main window takes the display's top-left 1280 x 1600 (tall_display.py
// starts it so), so that a pane opened in it with its whole table in sight stands on the screen whole.
inline void make_room(platform::MdiFrame& main_window) {
    if (!on_real_display()) return;
    main_window.MoveWindow({0, 0, 1280, 1600});
    platform::process_gui_events();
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
