/*
 * Draws the main window's tool bar and status bar and turns clicks on the tool bar into commands.
 * The constructor lays out the buttons from toolbar_buttons(), UpdateButtons copies their enabled
 * and checked states from the callbacks, and OnPaint draws from those copies, so a changed state
 * shows only after the next UpdateButtons. A click is a press and a release joined by pressed_.
 * The icons come from a text strip that is parsed on first use and then kept.
 */
#include "shell/bars.h"

#include "platform/gui/font.h"
#include "platform/gui/system.h"
#include "shell/commands.h"
#include "shell/string_table.h"

#include <cstdlib>
#include <map>
#include <sstream>

namespace kv {

namespace {

constexpr const char* icon_strip =
#include "shell/toolbar_icons.inc"
    ;

constexpr int icon_width = 16;
constexpr int icon_height = 15;

struct icon_set {
    std::map<int, platform::Surface> icons;
};

const icon_set& icons() {
    // The strip is read in one pass, so a colour has to be defined before the icon rows that use
    // it. Pixel rows belong to the last icon line read; rows before the first icon or beyond the
    // fifteenth are dropped.
    static const icon_set set = [] {
        icon_set s;
        std::map<char, uint32_t> colours;
        std::istringstream in(icon_strip);
        std::string line;
        int id = 0;
        int row = 0;
        const uint32_t face = platform::to_pixel(platform::sys_color(platform::SysColor::btn_face));
        while (std::getline(in, line)) {
            if (line.empty() || line.front() == '#') continue;
            // The line is cut at fixed positions: in "colour r FF8000" the key is character 7,
            // 'r', and the six hex digits start at character 9, giving 0xFF8000. A length of at
            // least 15 makes sure that all six are there.
            if (line.starts_with("colour ") && line.size() >= 15) {
                colours[line[7]] =
                    static_cast<uint32_t>(std::strtoul(line.substr(9, 6).c_str(), nullptr, 16));
            } else if (line.starts_with("icon ")) {
                id = std::atoi(line.c_str() + 5);
                row = 0;
                s.icons[id] = platform::Surface(icon_width, icon_height, face);
            } else if (id != 0 && row < icon_height) {
                // A short line leaves the rest of its row in the face colour, as does a character
                // without a colour; characters past the sixteenth are ignored.
                for (int x = 0; x < icon_width && x < static_cast<int>(line.size()); ++x) {
                    const auto it = colours.find(line[static_cast<size_t>(x)]);
                    if (it != colours.end()) s.icons[id].at(x, row) = it->second;
                }
                ++row;
            }
        }
        return s;
    }();
    return set;
}

// The tool tip of a command: the text after the line feed of its string.
std::string tool_tip(int id) {
    const std::string text = load_resource_string(static_cast<uint32_t>(id));
    const size_t feed = text.find('\n');
    return feed == std::string::npos ? std::string() : text.substr(feed + 1);
}

} // namespace

platform::Surface toolbar_icon(int id) {
    const auto it = icons().icons.find(id);
    return it == icons().icons.end() ? platform::Surface() : it->second;
}

CMyToolBar::CMyToolBar(std::function<void(int)> run, std::function<bool(int)> enabled,
                       std::function<bool(int)> checked)
    : run_(std::move(run)), enabled_(std::move(enabled)), checked_(std::move(checked)) {
    window_ = std::make_unique<platform::Window>(*this);
    // x runs rightwards from a margin of 4. The first three buttons stand at 4, 27 and 50, then
    // the separator moves x from 73 to 81. The CPU display takes up 102, of which its window
    // covers 100. top is (28 - 22) / 2 = 3.
    int x = 4;
    const int top = (height - button_height) / 2;
    for (int id : toolbar_buttons()) {
        if (id == 0) {
            x += separator_width;
        } else if (id == ID_CPU_PLACEHOLDER) {
            cpu_window_ = std::make_unique<platform::Window>(cpu_, window_.get());
            cpu_window_->MoveWindow({x, top, x + cpu_width - 2, top + button_height});
            cpu_window_->ShowWindow(true);
            cpu_.SetWindow(cpu_window_.get());
            x += cpu_width;
        } else {
            buttons_.push_back({id, {x, top, x + button_width, top + button_height}, true, false});
            x += button_width;
        }
    }
    window_->MoveWindow({0, 0, x + 4, height});
    window_->SetToolTipSource([this](platform::Point p) {
        platform::ToolTipAnswer answer;
        if (p.x >= 0 && cpu_window_ && cpu_window_->GetWindowRect().contains(p)) {
            answer.tool = ID_CPU_PLACEHOLDER;
        } else {
            answer.tool = ButtonAt(p.x, p.y);
            if (answer.tool == 0) answer.tool = -1;
        }
        if (answer.tool > 0) answer.text = tool_tip(static_cast<int>(answer.tool));
        return answer;
    });
}

CMyToolBar::~CMyToolBar() {
    // The display lets go of its window before that window is destroyed, and the child window goes
    // before its parent.
    cpu_.SetWindow(nullptr);
    cpu_window_.reset();
    window_.reset();
}

int CMyToolBar::ButtonAt(int x, int y) const {
    for (const button& b : buttons_)
        if (b.rect.contains({x, y})) return b.id;
    return 0;
}

platform::Rect CMyToolBar::ButtonRect(int id) const {
    for (const button& b : buttons_)
        if (b.id == id) return b.rect;
    if (id == ID_CPU_PLACEHOLDER && cpu_window_) return cpu_window_->GetWindowRect();
    return {};
}

bool CMyToolBar::IsButtonChecked(int id) const {
    for (const button& b : buttons_)
        if (b.id == id) return b.checked;
    return false;
}

void CMyToolBar::UpdateButtons() {
    for (button& b : buttons_) {
        const bool now = enabled_ ? enabled_(b.id) : true;
        const bool on = checked_ ? checked_(b.id) : false;
        if (now != b.enabled || on != b.checked) {
            b.enabled = now;
            b.checked = on;
            window_->InvalidateRect(b.rect);
        }
    }
}

void CMyToolBar::OnPaint(platform::DeviceContext& dc) {
    using namespace platform;
    const Rect client = dc.surface().bounds();
    dc.FillSolidRect(client, sys_color(SysColor::btn_face));
    dc.FillSolidRect({client.left, client.bottom - 1, client.right, client.bottom},
                     sys_color(SysColor::btn_shadow));
    const uint32_t face = to_pixel(sys_color(SysColor::btn_face));
    const uint32_t grey = to_pixel(sys_color(SysColor::btn_shadow));
    for (const button& b : buttons_) {
        const bool down = b.id == pressed_ || b.checked;
        if (b.checked) {
            // A switch that is on sits in a lighter well with a highlight on its far edges.
            dc.FillSolidRect(b.rect, sys_color(SysColor::btn_highlight));
            dc.FillSolidRect({b.rect.left + 1, b.rect.top + 1, b.rect.right - 1, b.rect.bottom - 1},
                             sys_color(SysColor::window));
        }
        // These shadow lines cover the top and left of a checked button's highlight, which stays
        // visible at the bottom and right.
        if (down) {
            dc.FillSolidRect({b.rect.left, b.rect.top, b.rect.right, b.rect.top + 1},
                             sys_color(SysColor::btn_shadow));
            dc.FillSolidRect({b.rect.left, b.rect.top, b.rect.left + 1, b.rect.bottom},
                             sys_color(SysColor::btn_shadow));
        }
        const Surface icon = toolbar_icon(b.id);
        // Centres the 16 x 15 icon in the 23 x 22 button: (23 - 16) / 2 and (22 - 15) / 2 both
        // give 3. A button that is down shifts its icon one pixel right and down.
        const int ox = b.rect.left + (button_width - icon_width) / 2 + (down ? 1 : 0);
        const int oy = b.rect.top + (button_height - icon_height) / 2 + (down ? 1 : 0);
        for (int y = 0; y < icon.height(); ++y) {
            for (int x = 0; x < icon.width(); ++x) {
                const uint32_t pixel = icon.at(x, y);
                // The face colour counts as see-through, so the well of a checked button shows
                // around the icon. On a disabled button the remaining pixels all turn grey.
                if (pixel == face) continue;
                dc.SetPixel(ox + x, oy + y, from_pixel(b.enabled ? pixel : grey));
            }
        }
    }
}

void CMyToolBar::OnLButtonDown(unsigned, int x, int y) {
    pressed_ = ButtonAt(x, y);
    if (pressed_ != 0) {
        // The capture brings the release here even if the mouse has left the window by then, so
        // pressed_ does not stay set.
        window_->SetCapture();
        window_->InvalidateRect(ButtonRect(pressed_));
    }
}

void CMyToolBar::OnLButtonUp(unsigned, int x, int y) {
    const int pressed = pressed_;
    pressed_ = 0;
    if (pressed == 0) return;
    window_->ReleaseCapture();
    window_->InvalidateRect(ButtonRect(pressed));
    // The command runs only if the release falls on the button that was pressed, and enabled_ is
    // asked afresh instead of relying on the last update. run_ comes last, so a command that opens
    // a dialog starts with pressed_ cleared and the mouse released.
    if (ButtonAt(x, y) == pressed && (!enabled_ || enabled_(pressed)) && run_) run_(pressed);
}

CStatusBar::CStatusBar() : text_(load_resource_string(59136)) {
    window_ = std::make_unique<platform::Window>(*this);
    window_->MoveWindow({0, 0, 600, height});
}

CStatusBar::~CStatusBar() {
    window_.reset();
}

void CStatusBar::SetText(const std::string& text) {
    if (text == text_) return;
    text_ = text;
    window_->Invalidate();
}

void CStatusBar::OnPaint(platform::DeviceContext& dc) {
    using namespace platform;
    const Rect client = dc.surface().bounds();
    dc.FillSolidRect(client, sys_color(SysColor::btn_face));
    dc.SetBkMode(BkMode::transparent);
    dc.SetTextColor(sys_color(SysColor::btn_text));
    // Three panes, 42 wide at steps of 44, take the right end. At a client width of 600 the
    // message ends at 460 and the panes start at 464, 508 and 552.
    Rect message{4, 2, client.right - 3 * 44 - 8, client.bottom - 2};
    dc.DrawText(text_, message, dt_left | dt_vcenter | dt_singleline);
    // The lock-key panes show their names greyed: the keys' states are not followed.
    dc.SetTextColor(sys_color(SysColor::gray_text));
    int x = client.right - 3 * 44 - 4;
    for (uint32_t id : {59137u, 59138u, 59139u}) {
        Rect pane{x, 2, x + 42, client.bottom - 2};
        dc.FillSolidRect({pane.left, pane.top, pane.right, pane.top + 1}, sys_color(SysColor::btn_shadow));
        dc.FillSolidRect({pane.left, pane.top, pane.left + 1, pane.bottom}, sys_color(SysColor::btn_shadow));
        dc.DrawText(load_resource_string(id), pane, dt_center | dt_vcenter | dt_singleline);
        x += 44;
    }
}

} // namespace kv
