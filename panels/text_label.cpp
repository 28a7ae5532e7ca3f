/*
 * Shows one line of text in a skin font and turns that line into a push or latch button driven by
 * mouse and space bar. Parameter changes arrive through on_value_changed: the label turns them
 * into new text, the button into one of two text colours, and the setters invalidate the rectangle
 * so that the next Draw shows the result. Press and Release write the parameter and the menu
 * mapper; the colour is not set there but follows when the parameter reports back. The font is
 * looked up again for each measurement and paint.
 */
#include "panels/text_label.h"

#include "model/parameters/generic_parameter.h"
#include "panels/skin.h"
#include "platform/gui/device_context.h"
#include "platform/gui/font.h"
#include "platform/gui/input.h"

#include <memory>
#include <string_view>
#include <utility>

namespace kv {

// --- CMyTextLabel --------------------------------------------------------------------------------

CMyTextLabel::CMyTextLabel(std::string text, const VisualRect& rect, bool transparent_background)
    : label_flags_(transparent_background ? uint32_t{transparent} : 0u), text_(std::move(text)) {
    SetRect(rect);
}

void CMyTextLabel::SetLabelFlag(uint32_t bit, bool on) {
    label_flags_ = on ? label_flags_ | bit : label_flags_ & ~bit;
    InvalidateOwnRect();
}

void CMyTextLabel::SetText(const std::string& text) {
    text_ = text;
    InvalidateOwnRect();
}

void CMyTextLabel::SetTransparent(bool on) {
    SetLabelFlag(transparent, on);
}

void CMyTextLabel::SetCentered(bool on) {
    SetLabelFlag(centred, on);
}

void CMyTextLabel::SetRightAligned(bool on) {
    SetLabelFlag(right_aligned, on);
}

void CMyTextLabel::SetTextColor(platform::ColorRef colour) {
    text_colour_ = colour;
    InvalidateOwnRect();
}

void CMyTextLabel::SetBackColor(platform::ColorRef colour) {
    back_colour_ = colour;
    InvalidateOwnRect();
}

const SkinFontInfo& CMyTextLabel::GetStyle() {
    if (SkinInfo* skin = GetSkin()) return *skin->GetFontInfo(style_name_);
    return fallback_skin_font();
}

void CMyTextLabel::Open() {
    // Resolved here because GetSkin needs a parent to climb to. The sentinel is overwritten:
    // reopening under another skin keeps the first colour, unless that was itself 0xFFFFFF.
    if (text_colour_ == style_colour) text_colour_ = static_cast<platform::ColorRef>(GetStyle().colour);
    CPaintObject::Open();
}

VisualSize CMyTextLabel::GetPreferredSize() {
    // The blank gives an empty label the height of a line, so that it keeps its place in a layout.
    const std::string_view text = text_.empty() ? std::string_view(" ") : std::string_view(text_);
    // A box is laid out several times as it opens, each time asking every plug label: the font
    // measures the text without a surface to draw on.
    if (const std::shared_ptr<const platform::Font> font = GetStyle().GetFont())
        return font->text_extent(text);
    platform::Surface scratch(1, 1);
    platform::DeviceContext dc(scratch);
    return dc.GetTextExtent(text);
}

int CMyTextLabel::OnNotify(Notifier* notifier, int code, intptr_t data) {
    // CVisualOb::OnNotify can delete this object when its module ends, so after the base call
    // members may be touched for a name change but not for an ending code.
    const int answer = CPaintObject::OnNotify(notifier, code, data);
    if (code == NOTIFY_NAME_CHANGED && data != 0) SetText(*reinterpret_cast<const std::string*>(data));
    return answer;
}

void CMyTextLabel::on_value_changed() {
    if (generic_parameter* p = GetParameter()) SetText(p->get_value_text());
}

void CMyTextLabel::Draw(platform::DeviceContext& dc) {
    const SkinFontInfo& style = GetStyle();
    // Each setting changed on the context is kept here and put back below, since PaintChildren
    // paints the siblings with the same context.
    const auto old_font = dc.SelectFont(style.GetFont());
    const platform::ColorRef old_text = dc.SetTextColor(text_colour_);
    const platform::ColorRef old_back = dc.SetBkColor(back_colour_);
    const platform::BkMode old_mode = dc.SetBkMode(platform::BkMode::transparent);

    const VisualRect c = GetClientRect();
    // TextOut takes an anchor whose meaning depends on the alignment: in a client area 80 wide,
    // centred text is anchored at 40 and right-aligned text at 80. Centred wins when both flags
    // are set.
    int x = 0;
    unsigned align = platform::ta_left;
    if ((label_flags_ & centred) != 0) {
        x = c.width() / 2;
        align = platform::ta_center;
    } else if ((label_flags_ & right_aligned) != 0) {
        x = c.width();
        align = platform::ta_right;
    }
    const unsigned old_align = dc.SetTextAlign(align | platform::ta_top);
    // Without the clip, text wider than the label would run over its neighbours.
    dc.PushClip(c);
    if ((label_flags_ & transparent) == 0) dc.FillSolidRect(c, back_colour_);
    dc.TextOut(x, 0, text_);
    dc.PopClip();

    dc.SetTextAlign(old_align);
    dc.SetBkMode(old_mode);
    dc.SetBkColor(old_back);
    dc.SetTextColor(old_text);
    dc.SelectFont(old_font);
    CPaintObject::Draw(dc);
}

// --- CMyTextButton -------------------------------------------------------------------------------

CMyTextButton::CMyTextButton(std::string text, const VisualRect& rect, platform::ColorRef on_colour,
                             platform::ColorRef off_colour, std::unique_ptr<control_mapper_bmc_menu> menu)
    : CMyTextLabel(std::move(text), rect, false), off_colour_(off_colour), on_colour_(on_colour),
      menu_(std::move(menu)) {
    if (menu_) menu_->SetTextButton(this);
}

void CMyTextButton::on_value_changed() {
    generic_parameter* p = GetParameter();
    if (p == nullptr) return;
    // Exactly 0.5 counts as off.
    SetTextColor(p->get_normalised() > 0.5f ? on_colour_ : off_colour_);
}

bool CMyTextButton::IsSelectable() {
    // FindObjectAt returns just selectable objects, so answering true outside edit mode is what
    // lets a click reach the button.
    return !IsFlagSet(VF_READ_ONLY) || CMyTextLabel::IsSelectable();
}

void CMyTextButton::Press() {
    if (generic_parameter* p = GetParameter()) {
        // A latched press sends any value other than 0, such as 0.3, back to 0.
        if (latch_)
            p->set_normalised(p->get_normalised() == 0.0f ? 1.0f : 0.0f);
        else
            p->set_normalised(1.0f);
    }
    if (menu_) menu_->set_position(1.0f);
}

void CMyTextButton::Release() {
    if (generic_parameter* p = GetParameter()) p->set_normalised(0.0f);
    if (menu_) menu_->set_position(0.0f);
}

void CMyTextButton::DoLButtonDown(unsigned flags, int x, int y) {
    if (!IsFlagSet(VF_READ_ONLY)) {
        // The capture brings the release here even when the pointer has left the button;
        // DoLButtonUp depends on it.
        SetCapture();
        Press();
    }
    OnLButtonDownImpl(flags, x, y);
}

void CMyTextButton::DoLButtonUp(unsigned flags, int x, int y) {
    (void)flags, (void)x, (void)y;
    if (GetCaptureObject() != this) return;
    ReleaseCapture();
    if (!latch_) Release();
}

void CMyTextButton::DoKeyDown(unsigned key, unsigned repeat, unsigned flags) {
    if (key == platform::vk_space) {
        Press();
        return;
    }
    CMyTextLabel::DoKeyDown(key, repeat, flags);
}

void CMyTextButton::DoKeyUp(unsigned key, unsigned repeat, unsigned flags) {
    if (key == platform::vk_space) {
        if (!latch_) Release();
        return;
    }
    CMyTextLabel::DoKeyUp(key, repeat, flags);
}

void CMyTextButton::OnMenuCommand(int id, int x, int y) {
    if (menu_) {
        menu_->on_menu_command(GetViewType(), id);
        return;
    }
    CMyTextLabel::OnMenuCommand(id, x, y);
}

} // namespace kv
