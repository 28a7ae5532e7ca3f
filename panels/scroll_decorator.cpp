/*
 * Scrolls a visual tree inside a window of its own. UpdateScrollBars compares the content with the
 * client area, reserves bars, sets their ranges and ends in SetScrollPosition, the one place that
 * changes the position; bar presses and automatic scrolling reach it through ScrollBy, the wheel
 * directly. Mouse presses and moves go to a reserved bar or a held thumb first, otherwise to the
 * base class. During an edit-mode drag a timer marks a scroll as pending and replays the last
 * mouse move, and TakeScrollDelta carries out the step when asked.
 */
#include "panels/scroll_decorator.h"

#include "model/document/document.h"
#include "platform/gui/device_context.h"
#include "platform/gui/input.h"
#include "platform/gui/system.h"

#include <algorithm>

namespace kv {

namespace {

int bar_width() {
    return platform::sys_metric(platform::SysMetric::cx_vscroll);
}
int bar_height() {
    return platform::sys_metric(platform::SysMetric::cy_hscroll);
}

} // namespace

ScrollDecorator::ScrollDecorator() {
    SetFlags(VF_FILL_WIDTH | VF_FILL_HEIGHT | VF_OWNED, true);
}

ScrollDecorator::~ScrollDecorator() {
    Close();
    // The tree is this frame's whether or not it carries the owned flag.
    if (CVisualOb* root = root_) {
        RemoveChild(root);
        delete root;
    }
}

std::unique_ptr<it_visual_ob> ScrollDecorator::CreateChildIterator() {
    return std::make_unique<it_visual_ob_single>(root_);
}

VisualSize ScrollDecorator::client_size() {
    if (platform::Window* w = GetWnd()) {
        const VisualRect c = w->GetClientRect();
        return {c.width(), c.height()};
    }
    const VisualRect r = GetRect();
    return {r.width(), r.height()};
}

void ScrollDecorator::Open() {
    if (IsOpen()) return;
    // The window comes first so that the tree can open in it, and UpdateScrollBars comes last
    // because it measures the window's client area.
    CreateShownChildWnd();
    CWndOb::Open();
    UpdateScrollBars();
}

void ScrollDecorator::Close() {
    // The timer belongs to the window, so it is killed while GetWnd can still supply one.
    StopScrollTimer();
    CWndOb::Close();
}

void ScrollDecorator::SetRect(const VisualRect& rect) {
    // The tree is sized before the bars are recomputed, because UpdateScrollBars measures it.
    if (root_ != nullptr) {
        const VisualSize preferred = root_->GetPreferredSize();
        root_->SetRect({0, 0, preferred.cx, preferred.cy});
    }
    CWndOb::SetRect(rect);
    UpdateScrollBars();
}

VisualSize ScrollDecorator::GetPreferredSize() {
    if (scroll_mode_ != MODE_SIZE_TO_TREE || root_ == nullptr) return {bar_width(), bar_height()};
    const VisualSize tree = root_->GetPreferredSize();
    // The work area bounds the frame; the bars it then needs are added.
    int w = std::min(tree.cx, work_area_.cx);
    int h = std::min(tree.cy, work_area_.cy);
    // With 16-pixel bars, a 1000 by 1000 work area and a 1200 by 600 tree, the width is cut to
    // 1000 and the height grows to 616 for the horizontal bar. The second test sees the height
    // already enlarged, so no vertical bar is added.
    if (w < tree.cx) h += bar_height();
    if (h < tree.cy) w += bar_width();
    return {w, h};
}

int ScrollDecorator::GetGridSize() {
    CVisualOb* parent = GetParent();
    return parent != nullptr ? parent->GetGridSize() : 1;
}

VisualRect ScrollDecorator::BarRect(Bar bar) const {
    // Rebuilds the client area from view_rect_, which UpdateScrollBars has already shrunk by the
    // bars. Each bar stops where the view ends, which leaves the corner square for PaintTiled to
    // fill.
    const VisualRect whole{0, 0, view_rect_.right + (vertical_shown_ ? bar_width() : 0),
                           view_rect_.bottom + (horizontal_shown_ ? bar_height() : 0)};
    if (bar == Bar::vertical)
        return vertical_shown_ ? VisualRect{view_rect_.right, 0, whole.right, view_rect_.bottom}
                               : VisualRect{};
    return horizontal_shown_ ? VisualRect{0, view_rect_.bottom, view_rect_.right, whole.bottom}
                             : VisualRect{};
}

void ScrollDecorator::UpdateScrollBars() {
    const int cy = bar_height();
    const int cx = bar_width();
    const VisualSize size = client_size();
    const int w = size.cx;
    const int h = size.cy;
    view_rect_ = {0, 0, w, h};

    int content_w = w;
    int content_h = h;
    if (root_ != nullptr) {
        if (scroll_mode_ < 0 || (InEditMode() && scroll_mode_ != MODE_NONE)) {
            const VisualSize preferred = root_->GetPreferredSize();
            content_w = preferred.cx;
            content_h = preferred.cy;
        } else if (scroll_mode_ != MODE_NONE) {
            const VisualPoint extent = root_->GetChildrenExtent();
            content_w = extent.x;
            content_h = extent.y;
        }
    }

    horizontal_shown_ = false;
    vertical_shown_ = false;
    if (content_w > w || content_h > h) {
        // A bar is reserved only when the overflow exceeds a bar's thickness: with a client width
        // of 200 and 16-pixel bars, content 210 wide gets none and content 300 wide gets one.
        horizontal_shown_ = content_w > w + cx;
        vertical_shown_ = content_h > h + cy;
    }
    // A tree that shrank while scrolled keeps its bar, which leaves the user a way back to 0.
    if (scroll_pos_.x != 0) horizontal_shown_ = true;
    if (scroll_pos_.y != 0) vertical_shown_ = true;
    if (horizontal_shown_) view_rect_.bottom -= cy;
    if (vertical_shown_) view_rect_.right -= cx;

    const int ex = content_w - view_rect_.width();
    const int ey = content_h - view_rect_.height();
    // Content 300 wide in a view of 200 gives ex = 100, hence a range of 0 to 125 with a page of
    // 25; the extra quarter offsets the page.
    if (ex > 0)
        horizontal_.SetScrollInfo(0, ex + ex / 4, ex / 4);
    else
        horizontal_.SetScrollInfo(0, 0, 0);
    if (ey > 0)
        vertical_.SetScrollInfo(0, ey + ey / 4, ey / 4);
    else
        vertical_.SetScrollInfo(0, 0, 0);
    if (platform::Window* window = GetWnd()) window->Invalidate();
    // When the position has not changed, this only writes it to the bars, after their new ranges
    // are set, and repaints them.
    SetScrollPosition(std::max(scroll_pos_.x, 0), std::max(scroll_pos_.y, 0));
}

void ScrollDecorator::SetScrollPosition(int x, int y) {
    const VisualPoint old = scroll_pos_;
    scroll_pos_ = {x, y};
    horizontal_.SetScrollPos(x);
    vertical_.SetScrollPos(y);
    platform::Window* window = GetWnd();
    if (window != nullptr) {
        window->InvalidateRect(BarRect(Bar::horizontal));
        window->InvalidateRect(BarRect(Bar::vertical));
    }
    if (root_ == nullptr || (old.x == x && old.y == y) || window == nullptr) return;
    window->InvalidateRect(view_rect_);
    // The tree's own child windows (a module's display, a plug-in's editor) lie on the contents,
    // not on the frame: they move with them.
    root_->OnMoved({old.x - x, old.y - y});
    if (auto_scroll_pending_) window->UpdateWindow();
    root_->OnNotify(nullptr, notify_scrolled, reinterpret_cast<intptr_t>(&scroll_pos_));
}

void ScrollDecorator::ScrollBy(Bar bar, platform::ScrollCode code, int thumb_position) {
    if (!IsBarReserved(bar)) return;
    platform::ScrollBar& b = bar_of(bar);
    const int limit = b.GetScrollLimit();
    const int p = b.GetScrollPos();
    const int m = b.GetMax();
    int step = 0;
    switch (code) {
    case platform::ScrollCode::line_up:
        step = -line_step;
        break;
    case platform::ScrollCode::line_down:
        step = line_step;
        break;
    case platform::ScrollCode::page_up:
        // A page is the distance between the bar's limit and its maximum.
        step = limit - m;
        break;
    case platform::ScrollCode::page_down:
        step = m - limit;
        break;
    case platform::ScrollCode::thumb_track:
        step = thumb_position - p;
        break;
    default:
        break;
    }
    // Keeps the position between 0 and the limit: at 95 with a limit of 100, line_down asks for 10
    // and gets 5. The inner max stops the upper bound from falling below the lower one, which
    // std::clamp requires.
    step = std::clamp(step, -p, std::max(-p, limit - p));
    if (step == 0) return;
    if (bar == Bar::horizontal)
        SetScrollPosition(p + step, scroll_pos_.y);
    else
        SetScrollPosition(scroll_pos_.x, p + step);
}

void ScrollDecorator::StartScrollTimer() {
    if (platform::Window* window = GetWnd()) {
        window->SetTimer(auto_scroll_timer, auto_scroll_ms);
        timer_id_ = auto_scroll_timer;
    }
}

void ScrollDecorator::StopScrollTimer() {
    if (timer_id_ == 0) return;
    if (platform::Window* window = GetWnd()) window->KillTimer(timer_id_);
    timer_id_ = 0;
}

// Uses up the request left by OnTimerRoute, so one tick scrolls at most one line step per axis,
// however often this is called. The result is the shift of the contents: going from 40 to 50 gives
// -10, and a step cut to nothing gives 0.
VisualPoint ScrollDecorator::TakeScrollDelta() {
    if (!auto_scroll_pending_) return {};
    const VisualPoint old = scroll_pos_;
    if (auto_scroll_y_ >= 0)
        ScrollBy(Bar::vertical,
                 auto_scroll_y_ == 0 ? platform::ScrollCode::line_up : platform::ScrollCode::line_down, 0);
    if (auto_scroll_x_ >= 0)
        ScrollBy(Bar::horizontal,
                 auto_scroll_x_ == 0 ? platform::ScrollCode::line_up : platform::ScrollCode::line_down, 0);
    // Cleared only after the steps, because SetScrollPosition repaints at once while it is set.
    auto_scroll_pending_ = false;
    return {old.x - scroll_pos_.x, old.y - scroll_pos_.y};
}

// --- Window side ---------------------------------------------------------------------------------

void ScrollDecorator::PaintTiled(platform::DeviceContext& dc) {
    // The clip keeps the tree from painting over the bars, which are drawn after it is lifted.
    dc.PushClip(view_rect_);
    if (!dc.GetClipBox().empty()) CWndOb::PaintTiled(dc);
    dc.PopClip();
    for (Bar bar : {Bar::horizontal, Bar::vertical}) {
        const VisualRect r = BarRect(bar);
        if (!r.empty()) bar_of(bar).Draw(dc, r);
    }
    if (horizontal_shown_ && vertical_shown_)
        dc.FillSolidRect({view_rect_.right, view_rect_.bottom, view_rect_.right + bar_width(),
                          view_rect_.bottom + bar_height()},
                         platform::sys_color(platform::SysColor::btn_face));
}

void ScrollDecorator::OnLButtonDownRoute(unsigned flags, int x, int y) {
    for (Bar bar : {Bar::horizontal, Bar::vertical}) {
        const VisualRect r = BarRect(bar);
        if (r.empty() || !r.contains({x, y})) continue;
        platform::ScrollBar& b = bar_of(bar);
        const platform::ScrollBar::Part part = b.HitTest(r, {x, y});
        if (part == platform::ScrollBar::Part::thumb) {
            const VisualRect thumb = b.ThumbRect(r);
            thumb_drag_ = true;
            thumb_bar_ = bar;
            // A grab at y 50 on a thumb whose top is 42 stores 8, so a move to y 60 asks for a top
            // of 52.
            thumb_grab_ = bar == Bar::vertical ? y - thumb.top : x - thumb.left;
            if (platform::Window* window = GetWnd()) window->SetCapture();
        } else if (part != platform::ScrollBar::Part::none) {
            ScrollBy(bar, platform::ScrollBar::CodeFor(part), 0);
        }
        return;
    }
    last_point_ = {x, y};
    CVisualOb* pressed = FindObjectAt(x, y);
    CWndOb::OnLButtonDownRoute(flags, x, y);
    platform::Window* window = GetWnd();
    // The capture is tested after routing, so the timer starts only if the press left the window
    // holding the mouse.
    if (pressed != nullptr && InEditMode() && !pressed->IsFlagSet(VF_NO_AUTO_SCROLL) && window != nullptr &&
        window->HasCapture())
        StartScrollTimer();
}

void ScrollDecorator::OnMouseMoveRoute(unsigned flags, int x, int y) {
    if (thumb_drag_) {
        const VisualRect r = BarRect(thumb_bar_);
        const int leading = (thumb_bar_ == Bar::vertical ? y : x) - thumb_grab_;
        ScrollBy(thumb_bar_, platform::ScrollCode::thumb_track,
                 bar_of(thumb_bar_).PositionForThumbAt(r, leading));
        return;
    }
    last_point_ = {x, y};
    CWndOb::OnMouseMoveRoute(flags, x, y);
}

void ScrollDecorator::OnLButtonUpRoute(unsigned flags, int x, int y) {
    if (thumb_drag_) {
        thumb_drag_ = false;
        if (platform::Window* window = GetWnd()) window->ReleaseCapture();
        return;
    }
    // Stopped before the release is routed, so no further scrolling is requested once the drag
    // ends.
    StopScrollTimer();
    CWndOb::OnLButtonUpRoute(flags, x, y);
}

void ScrollDecorator::OnMouseWheelRoute(unsigned flags, int delta, int x, int y) {
    // A control under the pointer that turns takes the wheel; elsewhere the contents scroll.
    if (CVisualOb* target = FindObjectAt(x, y); target != nullptr && target->OnMouseWheel(flags, delta))
        return;
    // The contents move by -delta pixels: at position 50, a delta of 120 is cut to a step of -50
    // and lands on 0.
    const int limit = vertical_.GetScrollLimit();
    const int p = vertical_.GetScrollPos();
    // The wheel stops one pixel before the end the bar reaches.
    const int step = std::clamp(-delta, -p, std::max(-p, limit - p - 1));
    if (step != 0) SetScrollPosition(scroll_pos_.x, p + step);
}

void ScrollDecorator::OnTimerRoute(unsigned id) {
    if (id != auto_scroll_timer) return;
    const VisualSize size = client_size();
    const VisualPoint p = last_point_;
    // 0 means towards the start, 1 towards the end and -1 no scrolling. With a client width of
    // 200, x = 5 gives 0, x = 195 gives 1 and x = 190 still gives -1.
    auto_scroll_x_ = p.x < auto_scroll_edge ? 0 : p.x > size.cx - auto_scroll_edge ? 1 : -1;
    auto_scroll_y_ = p.y < auto_scroll_edge ? 0 : p.y > size.cy - auto_scroll_edge ? 1 : -1;
    if (auto_scroll_x_ >= 0 || auto_scroll_y_ >= 0) {
        auto_scroll_pending_ = true;
        // A pointer held still sends no moves, so the last one is replayed to let the drag go on
        // while the contents scroll.
        CWndOb::OnMouseMoveRoute(0, p.x, p.y);
    }
}

} // namespace kv
