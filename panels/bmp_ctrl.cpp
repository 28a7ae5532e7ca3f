/*
 * Shows a percentage as a skin image (a knob strip, a slider with a handle or a bar graph) and
 * lets mouse, wheel and keys change it. Input handlers work out a new percentage and hand it to
 * SetValue. Without a mapper the picture moves at once; with one the value goes to the mapper, and
 * the picture moves when SetPosition is called. value_ holds the percentage and position_ the
 * pixel offset ComputePosition derived from it, which Draw uses as it stands. Open must find an
 * image first, as a control that is not open stores values but draws nothing.
 */
#include "panels/bmp_ctrl.h"

#include "model/document/container.h"
#include "model/document/objects/ug.h"
#include "platform/gui/device_context.h"
#include "platform/gui/input.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace kv {

namespace {

// Mouse responses of an image description.
enum : int32_t {
    // These are compared with what the image reports. IsSelectable treats -1 as an image that
    // takes no mouse.
    response_vertical = 0,
    response_horizontal = 1,
    response_click = 2,
    response_rotary = 3,
    response_step = 4,
};

constexpr uint32_t bmp_ctrl_flags =
    VF_CENTRE_H | VF_PARENT_MENU | VF_TOOL_TIP | VF_NO_AUTO_SCROLL | VF_PARENT_TIP;

// NaN needs its own test because std::clamp would pass it through, and the rounding to whole
// numbers has no defined result for it.
float limit_percent(float v) noexcept {
    return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 100.0f);
}

} // namespace

CMyBmpCtrl::CMyBmpCtrl(std::string image_name, std::unique_ptr<control_mapper_bmc> mapper)
    : image_name_(std::move(image_name)), mapper_(std::move(mapper)) {
    // The flags are set before the mapper learns of this control. A control without a mapper keeps
    // its value to itself.
    SetFlags(bmp_ctrl_flags, true);
    if (mapper_) mapper_->SetWidget(this);
}

CMyBmpCtrl::~CMyBmpCtrl() {
    CPaintObject::Close();
    // The mapper may still hear its parameter until it is gone; it must not reach this control.
    if (mapper_) mapper_->SetWidget(nullptr);
    mapper_.reset();
}

SkinInfo* CMyBmpCtrl::GetFallbackSkin() {
    // In the structure view, the skin of the container that holds the shown module.
    if (GetViewType() != VIEW_STRUCTURE) return nullptr;
    // The nearest ancestor with a document object decides, starting with this control. If that
    // object does not sit directly in a container there is no fallback skin, and the search goes
    // no further.
    for (CVisualOb* v = this; v != nullptr; v = v->GetParent()) {
        CUG* module = v->GetDocObject();
        if (module == nullptr) continue;
        if (auto* container = dynamic_cast<CContainer*>(module->GetParent()))
            return skin_list().FindSkin(container->GetSkin());
        return nullptr;
    }
    return nullptr;
}

skin_image_ref CMyBmpCtrl::LookUpImage(bool as_asker) {
    SkinInfo* skin = GetSkin();
    if (skin == nullptr) return {};
    return skin->GetImage(image_name_, as_asker ? this : nullptr, 0);
}

void CMyBmpCtrl::Open() {
    // An image from an earlier opening is kept and not looked up again.
    if (!image_) image_ = LookUpImage(true);
    if (!image_) return; // nothing to show: the control stays closed
    value_ = mapper_ ? 100.0f * mapper_->get_position() : value_;
    CPaintObject::Open();
    // Assigned directly rather than through MoveToValue, so opening requests no repaint of its
    // own.
    position_ = ComputePosition();
}

VisualSize CMyBmpCtrl::GetPreferredSize() {
    // Before opening, the image is looked up just for its size and not stored. 20 by 20 stands in
    // when there is none.
    skin_image_ref image = image_ ? image_ : LookUpImage(false);
    if (!image) return {20, 20};
    return image->GetPreferredSize();
}

bool CMyBmpCtrl::IsSelectable() {
    // While the panel is edited a press picks up the item this control belongs to: the hit goes
    // on to the item's box or frame, and the value stays as it is.
    if (InEditMode()) return false;
    // Without an image the control can still be selected; bar graphs are display only.
    if (!image_) return true;
    return image_->GetKind() != CAnimBitmap::kind_bar_graph && image_->GetMouseResponse() != -1;
}

std::string CMyBmpCtrl::GetToolTipText() {
    return mapper_ ? mapper_->get_hint() : std::string();
}

void CMyBmpCtrl::OnMenuCommand(int id, int /*x*/, int /*y*/) {
    if (mapper_) mapper_->on_menu_command(GetViewType(), id);
}

// --- value and position --------------------------------------------------------------------------

int32_t CMyBmpCtrl::ComputePosition() const {
    // The meaning of the result depends on the image kind: the source row of a knob's frame, the
    // offset of a slider's handle, or the height of a bar's lit part.
    if (!image_) return 0;
    const CAnimBitmap& image = *image_;
    const float v = limit_percent(value_);
    const auto p = static_cast<int32_t>(std::lround(v)); // v is never negative
    const float n = v / 100.0f;
    const int32_t last = std::max(image.GetLastFrame(), 0);
    switch (image.GetKind()) {
    case CAnimBitmap::kind_knob: {
        int32_t frame = 0;
        if (arc_span_ != 0.0f) {
            // The value is mapped onto part of a full turn, where 1 is the whole strip. With start
            // 0.625, span 0.75 and 32 frames, a value of 100 gives 1.375, wrapped to 0.375, which
            // is frame 12. One turn is added or removed at most; anything still outside is
            // clamped.
            float t = n * arc_span_ + arc_start_;
            if (t < 0.0f) t += 1.0f;
            if (t > 1.0f) t -= 1.0f;
            t = std::clamp(t, 0.0f, 1.0f);
            frame = static_cast<int32_t>(std::lround(t * static_cast<float>(last + 1)));
            // A full turn is the same picture as none: t = 1 rounds to last + 1 and goes back to
            // frame 0.
            if (frame > last) frame = 0;
        } else {
            // Without an arc the frames are spread evenly with rounding: last = 31 and p = 50 give
            // 1600 / 100 = frame 16.
            frame = (last * p + 50) / 100;
        }
        return frame * image.GetFrameHeight();
    }
    case CAnimBitmap::kind_slider: {
        const auto [first, second] = image.GetHandleRange();
        const auto span = static_cast<float>(second - first);
        // Vertical sliders count down from the far end because y grows downwards. For a range of
        // 10 to 60 and p = 30 the handle is at 45 when vertical and at 25 when horizontal.
        if (image.GetMouseResponse() == response_vertical)
            return static_cast<int32_t>(static_cast<float>(second) - span * static_cast<float>(p) * 0.01f);
        return static_cast<int32_t>(static_cast<float>(first) + span * static_cast<float>(p) * 0.01f);
    }
    case CAnimBitmap::kind_bar_graph: {
        const auto [first, second] = image.GetHandleRange();
        // The bar grows in whole steps of second pixels, using the unrounded value. With 10
        // segments, first = 3, second = 6 and a value of 50, 5.5 is cut to 5 steps and the result
        // is 32. The result may fall below 0 or exceed the frame, so Draw clamps it.
        const auto segments = static_cast<int32_t>(static_cast<float>(image.GetSegmentCount() + 1) * n);
        return segments * second + first - 1;
    }
    default:
        return 0;
    }
}

void CMyBmpCtrl::MoveToValue() {
    const int32_t moved = ComputePosition();
    // Many values share one pixel position, so a repaint is requested only when the picture
    // changes.
    if (moved == position_) return;
    position_ = moved;
    InvalidateOwnRect();
}

void CMyBmpCtrl::SetPosition(float position) {
    // Takes 0 to 1 and does not call the mapper, so a value coming from there is not sent back.
    value_ = 100.0f * position;
    if (IsOpen()) MoveToValue();
}

void CMyBmpCtrl::SetValue(float percent) {
    if (percent == value_) return;
    value_ = percent;
    // A closed control just stores the value. If it has a mapper, Open replaces that value with
    // the mapper's.
    if (!IsOpen()) return;
    if (mapper_)
        mapper_->set_position(value_ / 100.0f);
    else
        MoveToValue();
}

// --- drawing -------------------------------------------------------------------------------------

void CMyBmpCtrl::Draw(platform::DeviceContext& dc) {
    if (!IsOpen()) return;
    CPaintObject::Draw(dc);
    if (!image_) return;
    const CAnimBitmap& image = *image_;
    const platform::Point origin = image.GetOrigin();
    const int fw = image.GetFrameWidth();
    const int fh = image.GetFrameHeight();
    switch (image.GetKind()) {
    case CAnimBitmap::kind_knob:
        image.Blit(dc, origin.x, origin.y, fw, fh, 0, position_);
        break;
    case CAnimBitmap::kind_slider: {
        image.Blit(dc, origin.x, origin.y, fw, fh, 0, 0);
        // The handle's picture lies in the same image as the background, at the handle rectangle.
        // The background is drawn first so that the handle covers it.
        const platform::Rect& h = image.GetHandleRect();
        int width = h.right - h.left;
        int height = h.bottom - h.top;
        int sx = h.left;
        int sy = h.top;
        int at = position_;
        // A handle before the control's edge is cut there.
        const int skipped = at < 0 ? -at : 0;
        // At -3 the handle is drawn from 0, with its first 3 rows or columns skipped in the source
        // and taken off its size.
        at += skipped;
        if (image.GetMouseResponse() == response_vertical) {
            sy += skipped;
            height -= skipped;
            if (height > 0) image.Blit(dc, origin.x + h.left, origin.y + at, width, height, sx, sy);
        } else {
            sx += skipped;
            width -= skipped;
            if (width > 0) image.Blit(dc, origin.x + at, origin.y + h.top, width, height, sx, sy);
        }
        break;
    }
    case CAnimBitmap::kind_bar_graph: {
        const int lit = std::clamp(position_, 0, fh);
        // The lit bar (frame 0) grows upwards over the unlit one (frame 1).
        if (lit > 0) image.Blit(dc, origin.x, origin.y + fh - lit, fw, lit, 0, fh - lit);
        // With fh = 100 and lit = 30, rows 70 to 99 come from frame 0 and the upper 70 rows from
        // frame 1, which starts at source row fh.
        if (fh - lit > 0) image.Blit(dc, origin.x, origin.y, fw, fh - lit, 0, fh);
        break;
    }
    default:
        break;
    }
}

// --- mouse and keys ------------------------------------------------------------------------------

void CMyBmpCtrl::Press() {
    // With a latch each press toggles between 0 and 100. Without one a press gives 100, and the
    // release handlers bring it back to 0.
    SetValue(latch_ && value_ != 0.0f ? 0.0f : 100.0f);
}

void CMyBmpCtrl::Step() {
    const int32_t last = image_ ? image_->GetLastFrame() : 0;
    if (last < 1) return; // a single frame has nowhere to step to
    const auto start = static_cast<int32_t>(value_);
    const int32_t position = position_;
    // A mapper that refuses or rounds values may never bring the value back: every frame is
    // tried at most once.
    for (int32_t tries = 0; tries <= last; ++tries) {
        const int32_t shown = std::clamp(static_cast<int32_t>(value_), 0, 100);
        // The current frame is recovered by rounding, then advanced. With last = 3 the values run
        // 0, 33, 66, 100 and back to 0; at 33 the sum is (99 + 50) / 100 + 1 = 2.
        int32_t k = (last * shown + 50) / 100 + 1;
        if (k > last) k = 0;
        const int32_t stepped = k * 100 / last; // whole percents
        SetValue(static_cast<float>(stepped));
        // Stops once the picture has moved or the value has come full circle. With a mapper,
        // position_ changes here only if SetPosition is called during SetValue, so a late answer
        // would let the loop run through further frames.
        if (static_cast<int32_t>(value_) == start || position_ != position) break;
    }
}

void CMyBmpCtrl::DoLButtonDown(unsigned flags, int x, int y) {
    // A read-only control takes no capture, which also keeps the move and release handlers from
    // changing its value.
    if (image_ && !IsFlagSet(VF_READ_ONLY)) {
        SetCapture();
        switch (MouseResponse()) {
        case response_click:
            Press();
            break;
        case response_step:
            Step();
            break;
        default:
            SetLastMousePoint({x, y});
            // Each drag starts undecided between turning and straight movement.
            rotary_mode_ = 0.0f;
            break;
        }
    }
    OnLButtonDownImpl(flags, x, y);
}

void CMyBmpCtrl::DoLButtonUp(unsigned flags, int x, int y) {
    // Holding the capture shows that the press began here; a release without it leaves the value
    // alone.
    if (GetCaptureObject() == this) {
        ReleaseCapture();
        if (MouseResponse() == response_click && !latch_) SetValue(0.0f);
    }
    OnLButtonUpImpl(flags, x, y);
}

void CMyBmpCtrl::DoMouseMove(unsigned flags, int x, int y) {
    if (GetCaptureObject() != this) return;
    const VisualPoint last = GetLastMousePoint();
    const auto dx = static_cast<float>(x - last.x);
    const auto dy = static_cast<float>(y - last.y);
    const bool fine = (flags & platform::mk_control) != 0;
    // Movement is measured from the previous event, not from the press. After a drag beyond either
    // limit, reversing therefore takes effect at once.
    float moved = value_;
    switch (MouseResponse()) {
    case response_click:
    case response_step:
        SetLastMousePoint({x, y});
        return;
    case response_rotary: {
        const rotary_drag_step step = measure_rotary_drag(GetClientRect(), {x, y}, last);
        const float turn = step.turn;
        const float k = step.straight_weight;
        // A running vote that moves a quarter of the way towards +1 for turning or -1 for straight
        // movement. From close to 1 it takes three contrary events to switch (0.5, 0.125, -0.156),
        // so one jittery event in a long turn does not change the mode.
        rotary_mode_ =
            std::fabs(turn) > std::fabs(k * dy) ? rotary_mode_ * 0.75f + 0.25f : rotary_mode_ * 0.75f - 0.25f;
        if (rotary_mode_ > 0.0f)
            moved = value_ + turn;
        else
            moved = value_ - (fine ? dy * 0.1f : dy);
        break;
    }
    case response_vertical:
        // Moving up makes dy negative and raises the value: 10 pixels give 5 percent, or 1 with
        // the control key.
        moved = value_ - (fine ? 0.1f : 0.5f) * dy;
        break;
    default:
        // Horizontal drags land here, as does any response without a case of its own.
        moved = value_ + (fine ? 0.1f : 0.5f) * dx;
        break;
    }
    SetValue(limit_percent(moved));
    SetLastMousePoint({x, y});
}

void CMyBmpCtrl::DoKeyDown(unsigned key, unsigned repeat, unsigned flags) {
    float step = 0.0f;
    // Arrow keys move by one percent in the drag responses. The step response ignores keys, and
    // the base class gets every key afterwards.
    if (key == platform::vk_up || key == platform::vk_right) step = 1.0f;
    if (key == platform::vk_down || key == platform::vk_left) step = -1.0f;
    switch (MouseResponse()) {
    case response_click:
        if (key == platform::vk_space) Press();
        break;
    case response_vertical:
    case response_horizontal:
    case response_rotary:
        if (step != 0.0f) SetValue(limit_percent(value_ + step));
        break;
    default:
        break;
    }
    CPaintObject::DoKeyDown(key, repeat, flags);
}

bool CMyBmpCtrl::OnMouseWheel(unsigned /*flags*/, int delta) {
    if (!image_ || IsFlagSet(VF_READ_ONLY)) return false;
    switch (MouseResponse()) {
    case response_vertical:
    case response_horizontal:
    case response_rotary:
        // A wheel notch is 120 units and moves the value by 1 percent; finer wheels give
        // fractions. The event counts as handled even when the value is already at its limit.
        SetValue(limit_percent(value_ + static_cast<float>(delta) / 120.0f));
        return true;
    default:
        return false;
    }
}

void CMyBmpCtrl::DoKeyUp(unsigned key, unsigned repeat, unsigned flags) {
    if (MouseResponse() == response_click && !latch_ && key == platform::vk_space) SetValue(0.0f);
    CPaintObject::DoKeyUp(key, repeat, flags);
}

rotary_drag_step measure_rotary_drag(const VisualRect& client, VisualPoint now, VisualPoint last) {
    const int w = client.width();
    const int h = client.height();
    const int half_w = w / 2; // the centre in whole pixels
    const int half_h = h / 2;
    const auto cx = static_cast<float>(now.x - half_w);
    const auto cy = static_cast<float>(now.y - half_h);
    const auto qx = static_cast<float>(last.x - half_w);
    const auto qy = static_cast<float>(last.y - half_h);
    // Distances from the centre are sums of the horizontal and vertical parts. In a 60 by 60
    // control a point 30 to the right of the centre has reach 60 / 120 = 0.5, so turning counts
    // less close to the centre. A control of no size gets reach 0 instead of a division by zero.
    const float d = std::fabs(cx) + std::fabs(cy);
    const float reach = w + h > 0 ? std::min(1.0f, 2.0f * d / static_cast<float>(w + h)) : 0.0f;
    // With y growing downwards a clockwise turn is positive. At full reach a quarter turn is worth
    // about 31 percent.
    float angle = std::atan2(cy, cx) - std::atan2(qy, qx);
    constexpr auto pi = std::numbers::pi_v<float>;
    // Keeps a drag across the left side, where atan2 jumps, from counting as almost a full turn:
    // from 170 to -170 degrees the difference is -340, corrected to 20.
    if (angle > pi) angle -= 2.0f * pi;
    if (angle < -pi) angle += 2.0f * pi;
    // Only near the centre does straight movement count.
    return {.turn = reach * angle * 20.0f,
            .straight_weight = std::max(0.0f, 1.0f - std::min(d, 10.0f) * 0.1f)};
}

} // namespace kv
