/*
 * Two skin image controls are driven by attached controls: one moves its image over a plane by two
 * positions, the other colours its image by hue, saturation and brightness. Changes arrive in
 * OnControlValueChanged, which caches the derived values and asks for a repaint; drawing uses the
 * cached values. Dragging the joystick runs the other way, writing the new position to the
 * attached controls.
 */
#include "panels/joystick.h"

#include "platform/gui/device_context.h"
#include "platform/gui/input.h"

#include <algorithm>
#include <cmath>

namespace kv {

namespace {

// Clamping alone would let NaN through, because its comparisons are all false, so NaN becomes 0.
float joystick_limit(float v) noexcept {
    return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
}

// Raises a linear value to about 1 / 2.2 for display: 0.5 becomes 186. The input must lie in 0 to
// 1 for the result to fit one byte.
uint32_t encoded_channel(float linear) {
    return static_cast<uint32_t>(std::lround(std::pow(linear, 0.4545454446934474f) * 255.0f));
}

} // namespace

// --- MyBmpCtrl_Joystick --------------------------------------------------------------------------

MyBmpCtrl_Joystick::MyBmpCtrl_Joystick() : position_x_(this), position_y_(this) {
    SetFlags(VF_FILL_WIDTH | VF_FILL_HEIGHT | VF_RESIZABLE, true);
}

MyBmpCtrl_Joystick::~MyBmpCtrl_Joystick() {
    position_x_.detach();
    position_x_.detach_quiet();
    position_y_.detach();
    position_y_.detach_quiet();
}

// The two positions are slotted in after the base's feature 0, so the base's features 1 and 2
// appear here as 3 and 4.
bool MyBmpCtrl_Joystick::GetFeature(int index, feature_info& info) {
    switch (index) {
    case 0:
        return CMyBmpCtrl2::GetFeature(0, info);
    case 1:
        info.Set("Position X", &position_x_, 6, "", 1);
        return true;
    case 2:
        info.Set("Position Y", &position_y_, 6, "", 1);
        return true;
    case 3:
        return CMyBmpCtrl2::GetFeature(1, info);
    case 4:
        return CMyBmpCtrl2::GetFeature(2, info);
    default:
        return false;
    }
}

void MyBmpCtrl_Joystick::Open() {
    CMyBmpCtrl2::Open();
    // Fills x_ and y_ from the attached controls, which must exist by now, since the handler
    // dereferences them unchecked.
    OnControlValueChanged(&position_x_);
    OnControlValueChanged(&position_y_);
}

// The image travels over the room it leaves free: 40 wide in a client width of 200, it sits 80
// from the padding at x 0.5. Height is reversed because pixel rows count downwards, so y 1 is the
// top.
platform::Point MyBmpCtrl_Joystick::GetOrigin() {
    const CAnimBitmap* image = GetImage();
    if (image == nullptr) return {0, 0};
    const VisualRect r = GetClientRect();
    const platform::Size preferred = image->GetPreferredSize();
    const platform::Point padding = image->GetOrigin();
    return {padding.x + static_cast<int>(x_ * static_cast<float>(r.width() - preferred.cx)),
            padding.y + static_cast<int>((1.0f - y_) * static_cast<float>(r.height() - preferred.cy))};
}

void MyBmpCtrl_Joystick::OnControlValueChanged(generic_control* control) {
    CMyBmpCtrl2::OnControlValueChanged(control);
    if (control == &position_x_) x_ = joystick_limit(position_x_.get_attached()->get_value());
    if (control == &position_y_) y_ = joystick_limit(position_y_.get_attached()->get_value());
    if (control == &position_x_ || control == &position_y_) {
        SetPositionQuietly(ComputePosition());
        // The image's place depends on x_ and y_, so a repaint is needed even when the frame stays
        // the same.
        InvalidateOwnRect();
    }
}

void MyBmpCtrl_Joystick::DoMouseMove(unsigned flags, int x, int y) {
    if (GetCaptureObject() != this) return;
    const VisualPoint last = GetLastMousePoint();
    // The full range takes 200 pixels of dragging, or 1000 with Control held for fine setting.
    const float step = (flags & platform::mk_control) != 0 ? 0.001f : 0.005f;
    const float moved_x = joystick_limit(x_ + step * static_cast<float>(x - last.x));
    const float moved_y = joystick_limit(y_ - step * static_cast<float>(y - last.y));
    // Stored even when a limit cut the movement short, so the image answers at once when the mouse
    // turns back, without first retracing the excess.
    SetLastMousePoint({x, y});
    // An axis that did not change, or is held at its limit, writes nothing to its control.
    // Repainting is left to OnControlValueChanged.
    if (moved_x != x_) {
        x_ = moved_x;
        position_x_.get_attached()->set_value(moved_x);
    }
    if (moved_y != y_) {
        y_ = moved_y;
        position_y_.get_attached()->set_value(moved_y);
    }
}

// --- CMyBmpCtrlTinted ----------------------------------------------------------------------------

platform::ColorRef tint_colour(float hue, float saturation, float brightness) {
    const float h = joystick_limit(hue);
    const float s = joystick_limit(saturation);
    const float v = joystick_limit(brightness);
    float r = v;
    float g = v;
    float b = v;
    // With saturation 0 all three channels stay at the brightness, a grey on which the hue has no
    // effect.
    if (s != 0.0f) {
        // The hue circle has six sectors. Hue 1 would give a seventh, so it is held in the last
        // one with f = 1, where q equals p and the colour matches hue 0.
        const int i = std::min(static_cast<int>(std::floor(6.0f * h)), 5);
        const float f = 6.0f * h - static_cast<float>(i);
        // Within a sector one channel stays at v, one at the low value p, and the third falls as q
        // or rises as t. Hue 0.25 at full saturation and brightness gives sector 1 and f 0.5, so
        // red 0.5, green 1, blue 0.
        const float p = v * (1.0f - s);
        const float q = v * (1.0f - s * f);
        const float t = v * (1.0f - s * (1.0f - f));
        switch (i) {
        case 0:
            r = v, g = t, b = p;
            break;
        case 1:
            r = q, g = v, b = p;
            break;
        case 2:
            r = p, g = v, b = t;
            break;
        case 3:
            r = p, g = q, b = v;
            break;
        case 4:
            r = t, g = p, b = v;
            break;
        default:
            r = v, g = p, b = q;
            break;
        }
    }
    // Red goes in the lowest byte. The example above encodes to 186, 255 and 0, packed as
    // 0x00FFBA.
    return encoded_channel(r) | encoded_channel(g) << 8 | encoded_channel(b) << 16;
}

CMyBmpCtrlTinted::CMyBmpCtrlTinted() : hue_(this), saturation_(this), brightness_(this) {}

CMyBmpCtrlTinted::~CMyBmpCtrlTinted() {
    hue_.detach();
    hue_.detach_quiet();
    saturation_.detach();
    saturation_.detach_quiet();
    brightness_.detach();
    brightness_.detach_quiet();
}

// The three colour inputs sit between the base's features 1 and 2, so the base's last one is found
// at index 5.
bool CMyBmpCtrlTinted::GetFeature(int index, feature_info& info) {
    switch (index) {
    case 0:
    case 1:
        return CMyBmpCtrl2::GetFeature(index, info);
    case 2:
        info.Set("Hue", &hue_, 6, "", 0);
        return true;
    case 3:
        info.Set("Saturation", &saturation_, 6, "", 0);
        return true;
    case 4:
        info.Set("Brightness", &brightness_, 6, "", 0);
        return true;
    case 5:
        return CMyBmpCtrl2::GetFeature(2, info);
    default:
        return false;
    }
}

void CMyBmpCtrlTinted::OnControlValueChanged(generic_control* control) {
    if (control != &hue_ && control != &saturation_ && control != &brightness_) {
        CMyBmpCtrl2::OnControlValueChanged(control);
        return;
    }
    // The colour depends on all three values together, so a change of one reads the others too;
    // all three need an attached control by then.
    colour_ = tint_colour(hue_.get_attached()->get_value(), saturation_.get_attached()->get_value(),
                          brightness_.get_attached()->get_value());
    SetPositionQuietly(ComputePosition());
    InvalidateOwnRect();
}

void CMyBmpCtrlTinted::Draw(platform::DeviceContext& dc) {
    CAnimBitmap* image = GetImage();
    DrawSelection(dc);
    if (image == nullptr) {
        DrawPlaceholder(dc);
        return;
    }
    // Images of other kinds show nothing but the selection drawn above.
    if (image->GetKind() != CAnimBitmap::kind_knob) return;
    const platform::Point origin = GetOrigin();
    // The position picks the source row of the frame, and the cached colour is applied while
    // copying.
    image->BlitColour(dc, origin.x, origin.y, image->GetFrameWidth(), image->GetFrameHeight(), 0,
                      GetPosition(), colour_);
}

} // namespace kv
