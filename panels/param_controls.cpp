#include "panels/param_controls.h"

#include "common/enum_list.h"
#include "model/generic_parameter.h"
#include "panels/skin.h"
#include "platform/gui/font.h"

#include <algorithm>
#include <cmath>

namespace kv {

namespace {

constexpr char control_edit_style[] = "control_edit";
constexpr int edge_height = 2; // the 3-D edge of a sunken box

const SkinFontInfo& control_font_info(CVisualOb& visual) {
    if (SkinInfo* skin = visual.GetSkin())
        if (const SkinFontInfo* info = skin->GetFontInfo(control_edit_style)) return *info;
    return fallback_skin_font();
}

} // namespace

CParamControl::~CParamControl() {
    control_.reset();
}

VisualSize CParamControl::CharSize() {
    return control_font_info(*this).GetCharSize();
}

VisualRect CParamControl::ControlRect() {
    const VisualRect r = GetRect();
    return {0, 0, r.width(), r.height()};
}

void CParamControl::Open() {
    if (IsOpen()) return;
    platform::Window& window = CreateShownChildWnd();
    platform::NativeControlHandler& handler = *this;
    control_ = std::make_unique<platform::NativeControl>(kind_, window, handler);
    if (const std::shared_ptr<const platform::Font> font = control_font_info(*this).GetFont())
        control_->SetFont(*font);
    control_->MoveWindow(ControlRect());
    OnControlCreated();
    CWndOb::Open();
}

void CParamControl::Close() {
    control_.reset();
    CWndOb::Close();
}

void CParamControl::SetRect(const VisualRect& rect) {
    CWndOb::SetRect(rect);
    if (control_) control_->MoveWindow(ControlRect());
}

void CParamControl::OnControlNotify(platform::NativeControl& control, platform::NativeNotify what) {
    if (what == platform::NativeNotify::navigate) {
        TabToNext(!control.NavigationBackwards());
        return;
    }
    OnNativeNotify(control, what);
}

std::string CParamControl::GetToolTipText() {
    generic_parameter* p = GetParameter();
    return p != nullptr ? p->get_hint() : std::string();
}

// --- CMyEdit ------------------------------------------------------------------------------------

CMyEdit::CMyEdit(int data_type) : CParamControl(platform::NativeKind::edit), dataType(data_type) {
    SetFlags(data_type == 1 ? VF_FILL_WIDTH | VF_WANTS_FOCUS : VF_CENTRE_H | VF_WANTS_FOCUS, true);
}

void CMyEdit::SetParameter(generic_parameter* parameter) {
    SetFlags(VF_TOOL_TIP, true);
    ParamWatcher::SetParameter(parameter);
    if (parameter != nullptr) dataType = parameter->get_datatype();
}

void CMyEdit::OnControlCreated() {
    on_range_changed();
    on_value_changed();
}

void CMyEdit::on_range_changed() {
    generic_parameter* p = GetParameter();
    if (p != nullptr) SetFlags(VF_READ_ONLY, !p->is_editable());
    if (platform::NativeControl* c = GetControl()) c->SetReadOnly(IsFlagSet(VF_READ_ONLY));
}

void CMyEdit::on_value_changed() {
    generic_parameter* p = GetParameter();
    if (p == nullptr) return;
    if (platform::NativeControl* c = GetControl()) c->SetWindowText(p->get_value_text());
    changed_ = false;
}

void CMyEdit::CommitText() {
    generic_parameter* p = GetParameter();
    platform::NativeControl* c = GetControl();
    if (p != nullptr && c != nullptr) p->set_value_text(c->GetWindowText());
}

void CMyEdit::OnNativeNotify(platform::NativeControl& control, platform::NativeNotify what) {
    switch (what) {
    case platform::NativeNotify::text_change:
        changed_ = true;
        break;
    case platform::NativeNotify::set_focus:
        control.SelectAll();
        ActivateInParent();
        break;
    case platform::NativeNotify::kill_focus:
        if (changed_) {
            // Cleared first: writing may notify, and the notification refreshes the text.
            changed_ = false;
            if (generic_parameter* p = GetParameter()) p->set_value_text(control.GetWindowText());
        }
        break;
    default:
        break;
    }
}

VisualSize CMyEdit::GetPreferredSize() {
    const VisualSize cell = CharSize();
    const int n = widthChars != -1 ? widthChars : (dataType == 1 ? 6 : 4);
    return {n * cell.cx + 2, cell.cy};
}

// --- CMyCombobox --------------------------------------------------------------------------------

CMyCombobox::CMyCombobox() : CParamControl(platform::NativeKind::drop_down_list) {
    SetFlags(VF_FILL_WIDTH | VF_WANTS_FOCUS, true);
}

void CMyCombobox::fill() {
    platform::NativeControl* c = GetControl();
    generic_parameter* p = GetParameter();
    if (c == nullptr || p == nullptr) return;
    c->ResetContent();
    EnumListWalker walker(p->get_metadata_text());
    for (walker.First(); !walker.IsDone(); walker.Next())
        c->AddString(walker.Current().text, walker.Current().value);
}

void CMyCombobox::select_value(int value) {
    platform::NativeControl* c = GetControl();
    if (c == nullptr) return;
    for (int i = 0; i < c->GetCount(); ++i) {
        if (c->GetItemData(i) == value) {
            c->SetCurSel(i);
            return;
        }
    }
    c->SetCurSel(c->GetCount() > 0 ? 0 : -1);
}

void CMyCombobox::OnControlCreated() {
    generic_parameter* p = GetParameter();
    if (p == nullptr) return;
    fill();
    select_value(platform::parse_leading_int(p->get_value_text()));
    SetFlags(VF_TOOL_TIP, true);
}

void CMyCombobox::on_value_changed() {
    if (generic_parameter* p = GetParameter()) select_value(platform::parse_leading_int(p->get_value_text()));
}

void CMyCombobox::on_list_changed() {
    platform::NativeControl* c = GetControl();
    if (c == nullptr) return;
    const int selected = c->GetCurSel();
    const intptr_t remembered = selected >= 0 ? c->GetItemData(selected) : 0;
    fill();
    select_value(static_cast<int>(remembered));
}

void CMyCombobox::OnNativeNotify(platform::NativeControl& control, platform::NativeNotify what) {
    if (what == platform::NativeNotify::set_focus) ActivateInParent();
    if (what != platform::NativeNotify::sel_change) return;
    const int selected = control.GetCurSel();
    generic_parameter* p = GetParameter();
    if (p != nullptr && selected >= 0) p->set_value_text(std::to_string(control.GetItemData(selected)));
}

VisualSize CMyCombobox::GetPreferredSize() {
    const VisualSize cell = CharSize();
    return {widthChars_ * cell.cx, cell.cy + 4 * edge_height};
}

// --- CMySpinButtonCtrl --------------------------------------------------------------------------

void CMySpinButtonCtrl::OnControlCreated() {
    platform::NativeControl* c = GetControl();
    c->SetBuddy(buddy_ != nullptr ? buddy_->GetControl() : nullptr);
    on_range_changed();
    if (generic_parameter* p = GetParameter()) {
        c->SetRange(p->get_min_value(), p->get_max_value());
        on_value_changed();
    } else {
        c->SetRange(1, 128);
        c->SetPos(1);
    }
}

void CMySpinButtonCtrl::on_range_changed() {
    platform::NativeControl* c = GetControl();
    generic_parameter* p = GetParameter();
    if (c != nullptr && p != nullptr) c->EnableWindow(p->is_editable());
}

void CMySpinButtonCtrl::on_value_changed() {
    platform::NativeControl* c = GetControl();
    generic_parameter* p = GetParameter();
    if (c != nullptr && p != nullptr) c->SetPos(platform::parse_leading_int(p->get_value_text()));
}

void CMySpinButtonCtrl::OnNativeNotify(platform::NativeControl& /*control*/, platform::NativeNotify what) {
    if (what == platform::NativeNotify::set_focus) ActivateInParent();
    if (what == platform::NativeNotify::position && buddy_ != nullptr) buddy_->CommitText();
}

VisualSize CMySpinButtonCtrl::GetPreferredSize() {
    const VisualSize cell = CharSize();
    return {std::max(cell.cx, 18), std::max(cell.cy, 20)};
}

// --- CMySliderCtrl ------------------------------------------------------------------------------

CMySliderCtrl::CMySliderCtrl() : CParamControl(platform::NativeKind::vertical_slider) {
    SetFlags(VF_CENTRE_H, true);
}

void CMySliderCtrl::OnControlCreated() {
    platform::NativeControl* c = GetControl();
    c->SetTickFrequency(10);
    c->SetRange(0, 100);
    on_value_changed();
}

void CMySliderCtrl::on_value_changed() {
    platform::NativeControl* c = GetControl();
    generic_parameter* p = GetParameter();
    if (c == nullptr || p == nullptr) return;
    // Rounded to the nearest step; a value beyond 0..1 (or not a number) stops at an end.
    const float position = std::floor(100.0f - 100.0f * p->get_normalised() + 0.5f);
    c->SetPos(std::isnan(position) ? 100 : static_cast<int>(std::clamp(position, 0.0f, 100.0f)));
}

void CMySliderCtrl::OnNativeNotify(platform::NativeControl& control, platform::NativeNotify what) {
    if (what == platform::NativeNotify::set_focus) ActivateInParent();
    if (what != platform::NativeNotify::position) return;
    if (generic_parameter* p = GetParameter())
        p->set_normalised(static_cast<float>(control.GetRangeUpper() - control.GetPos()) * 0.01f);
}

// --- CMyCheckBox --------------------------------------------------------------------------------

void CMyCheckBox::OnControlCreated() {
    on_value_changed();
}

void CMyCheckBox::on_value_changed() {
    platform::NativeControl* c = GetControl();
    generic_parameter* p = GetParameter();
    if (c != nullptr && p != nullptr) c->SetCheck(p->get_normalised() > 0.5f);
}

void CMyCheckBox::OnNativeNotify(platform::NativeControl& control, platform::NativeNotify what) {
    if (what == platform::NativeNotify::set_focus) ActivateInParent();
    if (what != platform::NativeNotify::clicked) return;
    if (generic_parameter* p = GetParameter()) p->set_normalised(control.GetCheck() ? 1.0f : 0.0f);
}

VisualSize CMyCheckBox::GetPreferredSize() {
    const VisualSize cell = CharSize();
    return {std::max(cell.cy, 13) + 4, std::max(cell.cy, 13) + 4};
}

// --- CMyButton ----------------------------------------------------------------------------------

CMyButton::CMyButton(std::string caption, const VisualRect& rect, std::unique_ptr<control_mapper_bmc> mapper)
    : CParamControl(platform::NativeKind::button), caption_(std::move(caption)), mapper_(std::move(mapper)) {
    SetFlags(VF_CENTRE_H | VF_PARENT_MENU | VF_TOOL_TIP | VF_WANTS_FOCUS | VF_PARENT_TIP, true);
    SetRect(rect);
}

void CMyButton::OnControlCreated() {
    GetControl()->SetWindowText(caption_);
}

void CMyButton::drive(float value) {
    if (generic_parameter* p = GetParameter()) p->set_normalised(value);
    if (mapper_) mapper_->set_position(value);
    position_.get_attached()->set_value(value);
}

void CMyButton::OnNativeNotify(platform::NativeControl& /*control*/, platform::NativeNotify what) {
    if (what == platform::NativeNotify::pressed) drive(1.0f);
    if (what == platform::NativeNotify::released) drive(0.0f);
    if (what == platform::NativeNotify::set_focus) ActivateInParent();
}

bool CMyButton::GetFeature(int index, feature_info& info) {
    if (index != 0) return false;
    info.Set("Position", &position_, 6, {});
    return true;
}

VisualSize CMyButton::GetPreferredSize() {
    if (caption_.empty()) return {20, 15};
    const std::shared_ptr<const platform::Font> font = control_font_info(*this).GetFont();
    const VisualSize text = font ? font->text_extent(caption_) : VisualSize{0, 0};
    return {text.cx + 8, text.cy + 4};
}

} // namespace kv
