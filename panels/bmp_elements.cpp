/*
 * Shows a skin image as a knob or bar graph and lets mouse and keys change its value. Input
 * handlers end in SetValue, which stores the limited value and, while the element is open, writes
 * it to the variable attached to the position control. The variable's report comes back through
 * OnControlValueChanged, which reads the value again and lets Refresh work out the pixel position;
 * Draw and HitTest use that position, not the value. CMyBmpCtrl3 keeps this path but supplies its
 * own file name, mouse state and bar length.
 */
#include "panels/bmp_elements.h"

#include "panels/bmp_ctrl.h"
#include "panels/skin.h"
#include "platform/gui/device_context.h"
#include "platform/gui/input.h"
#include "platform/gui/system.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kv {

namespace {

// Compared with the image's GetMouseResponse. MouseResponse gives -1 without an image, which
// matches none of these.
enum : int32_t {
    element_vertical = 0,
    element_click = 2,
    element_rotary = 3,
    element_step = 4,
    element_horizontal = 1,
};

constexpr uint32_t element_flags =
    VF_CENTRE_H | VF_PARENT_MENU | VF_TOOL_TIP | VF_NO_AUTO_SCROLL | VF_PARENT_TIP;
constexpr platform::ColorRef placeholder_grey = 0x7D7D7D;

// NaN needs its own test: std::clamp would hand it back, and ComputePosition would then convert it
// to an integer, which is undefined.
float limit_unit(float v) noexcept {
    return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
}

// The placeholder's picture, 14 x 16: a small framed landscape, drawn in the system colours.
void draw_placeholder_picture(platform::DeviceContext& dc) {
    const platform::ColorRef face = platform::sys_color(platform::SysColor::btn_face);
    const platform::ColorRef shadow = platform::sys_color(platform::SysColor::btn_shadow);
    const platform::ColorRef text = platform::sys_color(platform::SysColor::btn_text);
    dc.FillSolidRect({1, 2, 13, 14}, face);
    dc.FillSolidRect({1, 2, 13, 3}, shadow);
    dc.FillSolidRect({1, 13, 13, 14}, shadow);
    dc.FillSolidRect({1, 2, 2, 14}, shadow);
    dc.FillSolidRect({12, 2, 13, 14}, shadow);
    // A hill and a sun.
    for (int x = 2; x < 12; ++x) {
        // The hill rises one pixel a column and falls again: its top is at 12 for x = 2, at 8 for
        // x = 6 and 7, and back at 12 for x = 11.
        const int top = 12 - std::min(x - 2, 11 - x);
        dc.FillSolidRect({x, top, x + 1, 13}, text);
    }
    dc.FillSolidRect({8, 4, 10, 6}, text);
}

} // namespace

// --- CMyBmpCtrl2 ---------------------------------------------------------------------------------

CMyBmpCtrl2::CMyBmpCtrl2() : position_control_(this), filename_(this) {
    SetFlags(element_flags, true);
}

CMyBmpCtrl2::~CMyBmpCtrl2() {
    // Detached first, so that no change reaches a half-destroyed element; each control then rests on
    // its dummy, and its own destructor has nothing left to detach from.
    position_control_.detach();
    position_control_.detach_quiet();
    filename_.detach();
    filename_.detach_quiet();
    CPaintObject::Close();
}

bool CMyBmpCtrl2::GetFeature(int index, feature_info& info) {
    switch (index) {
    case 0:
        info.Set("Animation Position", &position_control_, 6, "", 1);
        return true;
    case 1:
        info.Set("Filename", &filename_, 1, "bmp", 0);
        return true;
    case 2:
        info.Set("Mouse Down", &mouse_down_, 4, "", 0);
        return true;
    case 3:
        info.Set("Frame Count", &frame_count_, 8, "", 1);
        return true;
    default:
        return false;
    }
}

void CMyBmpCtrl2::LoadImage() {
    if (image_) return;
    const std::string name = GetFileName();
    if (name.empty()) return;
    if (SkinInfo* skin = GetSkin()) image_ = skin->GetImage(name, nullptr, GetImageFormat());
    // GetLastFrame counts from 0, so a strip whose last frame is 30 reports 31 frames.
    frame_count_.get_attached()->set_value(image_ ? image_->GetLastFrame() + 1 : 0);
}

void CMyBmpCtrl2::ReloadImage() {
    // LoadImage returns at once while an image is held, so the old one must go first. The old
    // position was an offset into the old strip and means nothing in the new one.
    image_.reset();
    position_ = 0;
    LoadImage();
    if (CVisualOb* parent = GetParent()) parent->UpdateAutoSize(this);
    Invalidate(true);
}

void CMyBmpCtrl2::Open() {
    LoadImage();
    CPaintObject::Open();
    // Fetches the value the variable already holds. The image has to be loaded by then, because
    // the handler ignores the position without one.
    OnControlValueChanged(&position_control_);
}

VisualSize CMyBmpCtrl2::GetPreferredSize() {
    // Loads on demand, since a parent may ask for the size before Open; control_frame2 does so
    // when it fits itself around its widget.
    LoadImage();
    if (!image_) return {20, 20};
    return image_->GetPreferredSize();
}

bool CMyBmpCtrl2::IsSelectable() {
    // In edit mode a press belongs to the item's frame, which selects and moves the item.
    if (InEditMode()) return false;
    // The placeholder stays selectable, although it has no value to drag.
    if (!image_) return true;
    return image_->GetKind() != CAnimBitmap::kind_bar_graph && image_->GetMouseResponse() != -1;
}

platform::Point CMyBmpCtrl2::GetOrigin() {
    return image_ ? image_->GetOrigin() : platform::Point{0, 0};
}

bool CMyBmpCtrl2::HitTest(VisualPoint p) {
    if (!CPaintObject::HitTest(p)) return false;
    if (!image_) return true;
    const CAnimBitmap& image = *image_;
    const platform::Point origin = GetOrigin();
    const int x = p.x - origin.x;
    const int y = p.y - origin.y;
    // Must come before the pixel reads below, which have no bounds check of their own here.
    if (x < 0 || y < 0 || x >= image.GetFrameWidth() || y >= image.GetFrameHeight()) return false;
    const bool grey = image.IsGrey();
    switch (image.GetKind()) {
    case CAnimBitmap::kind_knob:
        // 0xFF000000 is a fully transparent colour pixel.
        return grey ? image.GetPixel8(x, y + position_) > 0
                    : image.GetPixel32(x, y + position_) < 0xFF000000u;
    case CAnimBitmap::kind_bar_graph:
        // Tested against the first frame whatever the bar's length, so the area that can be hit
        // does not change with the value.
        return grey ? image.GetPixel8(x, y) != 0 : image.GetPixel32(x, y) != 0;
    default:
        return false;
    }
}

// --- value and position --------------------------------------------------------------------------

int32_t CMyBmpCtrl2::ComputePosition() const {
    // Example for a knob with last frame 30 and frames 48 pixels high: 0.5 gives floor(15.5) = 15,
    // so the offset is 720. Example for a bar graph with 10 segments and a handle range of 2 and
    // 4: 11 * 0.5 is cut to 5, so the length is 5 * 4 + 2 - 1 = 21. Only whole segments count
    // here.
    if (!image_) return 0;
    const CAnimBitmap& image = *image_;
    const float v = limit_unit(value_);
    switch (image.GetKind()) {
    case CAnimBitmap::kind_knob: {
        const auto last = static_cast<float>(std::max(image.GetLastFrame(), 0));
        return static_cast<int32_t>(std::floor(last * v + 0.5f)) * image.GetFrameHeight();
    }
    case CAnimBitmap::kind_bar_graph: {
        const auto [first, second] = image.GetHandleRange();
        const auto segments = static_cast<int32_t>(static_cast<float>(image.GetSegmentCount() + 1) * v);
        return segments * second + first - 1;
    }
    default:
        return 0;
    }
}

void CMyBmpCtrl2::Refresh() {
    // The call is virtual, so a derived class's own formula is used. Equal positions end here: a
    // small drag that stays within one knob frame repaints nothing.
    const int32_t moved = ComputePosition();
    if (moved == position_) return;
    position_ = moved;
    InvalidateOwnRect();
}

// Does not move the picture itself: position_ changes only when the variable's report reaches
// OnControlValueChanged. An equal value stops early, so a repeated key or a drag against the end
// of the range writes nothing.
void CMyBmpCtrl2::SetValue(float value) {
    value = limit_unit(value);
    if (value == value_) return;
    value_ = value;
    if (IsOpen()) position_control_.get_attached()->set_value(value);
}

void CMyBmpCtrl2::OnControlValueChanged(generic_control* control) {
    if (control == &position_control_) {
        if (!image_) return;
        value_ = limit_unit(position_control_.get_attached()->get_value());
        Refresh();
    } else if (control == &filename_) {
        // Before Open nothing needs reloading, as Open loads whatever name is set by then.
        if (IsOpen()) ReloadImage();
    }
}

// --- drawing -------------------------------------------------------------------------------------

void CMyBmpCtrl2::DrawPlaceholder(platform::DeviceContext& dc) {
    const VisualRect r = GetClientRect();
    const int w = r.width();
    const int h = r.height();
    const platform::Pen old = dc.SelectPen({platform::PenStyle::solid, 1, placeholder_grey});
    dc.MoveTo(w - 1, 0);
    dc.LineTo(w - 1, h - 1);
    dc.LineTo(0, h - 1);
    dc.LineTo(0, 0);
    dc.LineTo(w - 1, 0);
    dc.SelectPen(old);
    dc.PushClip({0, 0, 14, 16});
    draw_placeholder_picture(dc);
    dc.PopClip();
}

void CMyBmpCtrl2::Draw(platform::DeviceContext& dc) {
    CPaintObject::Draw(dc);
    if (!image_) {
        DrawPlaceholder(dc);
        return;
    }
    const CAnimBitmap& image = *image_;
    const platform::Point origin = GetOrigin();
    const int fw = image.GetFrameWidth();
    const int fh = image.GetFrameHeight();
    switch (image.GetKind()) {
    case CAnimBitmap::kind_knob:
        image.BlitGamma(dc, origin.x, origin.y, fw, fh, 0, position_);
        break;
    case CAnimBitmap::kind_bar_graph: {
        // The length can fall outside the frame: a range starting at 0 gives -1 for the value 0.
        // The lit part is the bottom of the first frame, the rest the top of the second, which
        // starts at source row fh. With a height of 60 and a position of 21, the lower 21 rows
        // come from row 39 and the upper 39 rows from row 60.
        const int lit = std::clamp(position_, 0, fh);
        if (lit > 0) image.BlitGamma(dc, origin.x, origin.y + fh - lit, fw, lit, 0, fh - lit);
        if (fh - lit > 0) image.BlitGamma(dc, origin.x, origin.y, fw, fh - lit, 0, fh);
        break;
    }
    default:
        break;
    }
}

// --- mouse and keys ------------------------------------------------------------------------------

void CMyBmpCtrl2::Step() {
    const int32_t last = image_ ? image_->GetLastFrame() : 0;
    // A single frame has nowhere to step to, and last is a divisor below.
    if (last < 1) return;
    const float start = value_;
    const int32_t position = position_;
    // Each frame is tried at most once, so a variable that refuses values ends the loop.
    for (int32_t tries = 0; tries <= last; ++tries) {
        // With last = 3, a value of 1/3 is frame 1 and leads to frame 2, written as 2/3; a value
        // of 1 gives 4, which wraps to frame 0.
        int32_t n = static_cast<int32_t>(std::lround(static_cast<float>(last) * value_)) + 1;
        if (n > last) n = 0;
        SetValue(static_cast<float>(n) / static_cast<float>(last));
        // Done when the picture moved or the value is back at the start. If the variable settled
        // on a value that still shows the old frame, the loop goes on from that value.
        if (value_ == start || position_ != position) break;
    }
}

void CMyBmpCtrl2::DoLButtonDown(unsigned flags, int x, int y) {
    SetMouseDown(true);
    if (image_ && !IsFlagSet(VF_READ_ONLY)) {
        SetCapture();
        switch (MouseResponse()) {
        case element_click:
            SetValue(value_ == 0.0f ? 1.0f : 0.0f);
            break;
        case element_step:
            Step();
            break;
        default:
            // Start of a drag. The mode returns to neutral, so the first movement alone decides
            // between turning and straight dragging.
            SetLastMousePoint({x, y});
            rotary_mode_ = 0.0f;
            break;
        }
    }
    OnLButtonDownImpl(flags, x, y);
}

void CMyBmpCtrl2::DoLButtonUp(unsigned flags, int x, int y) {
    if (GetCaptureObject() == this) {
        ReleaseCapture();
        SetMouseDown(false);
        // A click image is momentary: whichever value the press chose, releasing it ends at 0.
        if (MouseResponse() == element_click) SetValue(0.0f);
    }
    OnLButtonUpImpl(flags, x, y);
}

void CMyBmpCtrl2::DoMouseMove(unsigned flags, int x, int y) {
    if (GetCaptureObject() != this) return;
    const VisualPoint last = GetLastMousePoint();
    const auto dx = static_cast<float>(x - last.x);
    const auto dy = static_cast<float>(y - last.y);
    const bool fine = (flags & platform::mk_control) != 0;
    switch (MouseResponse()) {
    case element_click:
    case element_step:
        break;
    case element_rotary: {
        const rotary_drag_step step = measure_rotary_drag(GetClientRect(), {x, y}, last);
        const float turn = step.turn;
        const float k = step.straight_weight;
        // A running vote between turning and straight movement, kept within -1 and 1, so that one
        // stray step does not switch modes. After ten turning steps it stands near 0.65, and it
        // takes five straight ones to bring it below 0.
        rotary_mode_ =
            std::fabs(turn) > std::fabs(k * dy) ? rotary_mode_ * 0.9f + 0.1f : rotary_mode_ * 0.9f - 0.1f;
        float change = rotary_mode_ > 0.0f ? turn : -dy;
        if (fine) change *= 0.1f;
        SetValue(value_ + change * 0.01f);
        break;
    }
    case element_vertical:
        // Screen y grows downwards, hence the minus: 20 pixels up add 0.1, or 0.02 with Ctrl held.
        SetValue(value_ - (fine ? 0.001f : 0.005f) * dy);
        break;
    default:
        SetValue(value_ + (fine ? 0.001f : 0.005f) * dx);
        break;
    }
    // Movement is measured from event to event, so each pixel counts once and pressing or
    // releasing Ctrl midway causes no jump.
    SetLastMousePoint({x, y});
}

void CMyBmpCtrl2::DoKeyDown(unsigned key, unsigned repeat, unsigned flags) {
    CPaintObject::DoKeyDown(key, repeat, flags);
    if (!image_) return;
    float step = 0.0f;
    if (key == platform::vk_up || key == platform::vk_right) step = 0.01f;
    if (key == platform::vk_down || key == platform::vk_left) step = -0.01f;
    switch (MouseResponse()) {
    case element_click:
        // Space works like the mouse button, with DoKeyUp as its release. Auto-repeat does no
        // harm, because SetValue ignores an equal value.
        if (key == platform::vk_space) SetValue(1.0f);
        break;
    case element_vertical:
    case element_horizontal:
    case element_rotary:
        if (step != 0.0f) SetValue(value_ + step);
        break;
    default:
        break;
    }
}

void CMyBmpCtrl2::DoKeyUp(unsigned key, unsigned repeat, unsigned flags) {
    CPaintObject::DoKeyUp(key, repeat, flags);
    if (MouseResponse() == element_click && key == platform::vk_space) SetValue(0.0f);
}

// --- CMyBmpCtrl3 ---------------------------------------------------------------------------------

CMyBmpCtrl3::CMyBmpCtrl3() : filename_(this) {}

generic_control* CMyBmpCtrl3::FindFeatureControl(int index) {
    return index == 0 ? &PositionControl() : nullptr;
}

generic_feature* CMyBmpCtrl3::FindFeatureB(int index) {
    if (index == 1) return &filename_;
    if (index == 2) return &mouse_down_;
    return nullptr;
}

void CMyBmpCtrl3::OnFeatureChanged(generic_feature* feature) {
    if (feature == &filename_ && IsOpen()) ReloadImage();
}

int32_t CMyBmpCtrl3::ComputePosition() const {
    const CAnimBitmap* image = GetImage();
    // Knobs keep the whole-frame formula of the base class.
    if (image == nullptr || image->GetKind() != CAnimBitmap::kind_bar_graph)
        return CMyBmpCtrl2::ComputePosition();
    const auto [first, second] = image->GetHandleRange();
    const float v = limit_unit(GetValue());
    // The product is not cut to whole segments: 10 segments, a range of 2 and 4 and the value 0.5
    // give 11 * 0.5 * 4 + 2 - 1 = 23, where the base class gives 21.
    const float length = static_cast<float>(image->GetSegmentCount() + 1) * v * static_cast<float>(second) +
                         static_cast<float>(first) - 1.0f;
    return static_cast<int32_t>(std::lround(length));
}

} // namespace kv
