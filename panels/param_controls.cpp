/*
 * Wraps native controls as panel visuals that show and edit one parameter each.
 * CParamControl::Open makes a child window with the native control inside it, and the subclass
 * then fills that control from its parameter. From there data runs both ways: parameter changes
 * arrive in on_value_changed and its siblings, which update the control, and user actions arrive
 * in OnControlNotify, which passes them to OnNativeNotify to write the parameter. The control
 * exists only while the visual is open, so the watcher methods check for it. param_widget_factory
 * at the end builds these visuals and binds them to their parameters.
 */
#include "panels/param_controls.h"

#include "common/enum_list.h"
#include "model/document/objects/cpu_history_parameter.h"
#include "model/document/parameter_adapters.h"
#include "model/parameters/generic_parameter.h"
#include "model/parameters/param_msg_map.h"
#include "model/parameters/parameter_texts.h"
#include "panels/bmp_ctrl.h"
#include "panels/cpu_history_visual.h"
#include "panels/feature_elements.h"
#include "panels/group.h"
#include "panels/panel_services.h"
#include "panels/skin.h"
#include "panels/text_label.h"
#include "platform/framework/text.h"
#include "platform/gui/font.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace kv {

namespace {

constexpr char control_edit_style[] = "control_edit";
constexpr int edge_height = 2; // the 3-D edge of a sunken box

// Falls back when there is no skin or the skin lacks the style, so callers can use the reference
// without a check.
const SkinFontInfo& control_font_info(CVisualOb& visual) {
    if (SkinInfo* skin = visual.GetSkin())
        if (const SkinFontInfo* info = skin->GetFontInfo(control_edit_style)) return *info;
    return fallback_skin_font();
}

// Frame, inner margins and the caret around a field's text; the list's drop button beside it.
constexpr int field_text_margin = 8;
constexpr int drop_button_room = 24;

// The width of the widest of the texts in the control font; 0 without a font.
int widest_text(CVisualOb& visual, const std::vector<std::string>& texts) {
    const std::shared_ptr<const platform::Font> font = control_font_info(visual).GetFont();
    if (!font) return 0;
    int widest = 0;
    for (const std::string& text : texts) widest = std::max(widest, font->text_extent(text).cx);
    return widest;
}

} // namespace

CParamControl::~CParamControl() {
    // The control holds this object as its handler, so it is destroyed in the body, while the
    // CParamControl part is still whole.
    control_.reset();
}

VisualSize CParamControl::CharSize() {
    return control_font_info(*this).GetCharSize();
}

// The control sits inside this visual's own window, so its place starts at 0, 0 and only the size
// comes from the visual's rectangle.
VisualRect CParamControl::ControlRect() {
    const VisualRect r = GetRect();
    return {0, 0, r.width(), r.height()};
}

void CParamControl::Open() {
    // A second Open would replace the window and control that are in use.
    if (IsOpen()) return;
    platform::Window& window = CreateShownChildWnd();
    platform::NativeControlHandler& handler = *this;
    control_ = std::make_unique<platform::NativeControl>(kind_, window, handler);
    if (const std::shared_ptr<const platform::Font> font = control_font_info(*this).GetFont())
        control_->SetFont(*font);
    control_->MoveWindow(ControlRect());
    // Runs with font and size already set, so subclasses may use GetControl here without a null
    // check.
    OnControlCreated();
    CWndOb::Open();
}

void CParamControl::Close() {
    // The control was created inside the window, so it goes before the base class closes that
    // window.
    control_.reset();
    CWndOb::Close();
}

void CParamControl::SetRect(const VisualRect& rect) {
    CWndOb::SetRect(rect);
    // While closed only the rectangle is stored; Open places the new control by it.
    if (control_) control_->MoveWindow(ControlRect());
}

// Moving on by keyboard is the same for all controls and is handled here; subclasses see only the
// other notifications.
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

// --- CMyTypedValueLabel ------------------------------------------------------------------------

namespace {

// The temporary edit box of a typed value.
class typed_value_edit final : public committing_edit {
  public:
    // Keeps a reference, so the parameter must outlive the edit box, which goes away by itself
    // when it loses the focus.
    explicit typed_value_edit(generic_parameter& typed) : typed_(typed) {
        SetFlags(VF_WANTS_FOCUS, true);
        SetDestroyOnKillFocus(true);
    }

  protected:
    platform::NativeKind Kind() override { return platform::NativeKind::edit; }
    void OnControlCreated() override {
        // Starts with the normalised value, not the parameter's display text, because Commit reads
        // the entry back on that same 0..1 scale.
        if (platform::NativeControl* c = GetControl())
            c->SetWindowText(platform::format("%g", static_cast<double>(typed_.get_normalised())));
    }
    void Commit(const std::string& text) override {
        // The result is held within 0..1: a reading of 0.25 is stored as it is, 3 becomes 1 and -2
        // becomes 0.
        const float typed = adapter_text_to_float(text);
        // NaN reads as 0 too.
        typed_.set_normalised(typed > 0.0f ? std::min(typed, 1.0f) : 0.0f);
    }

  private:
    generic_parameter& typed_;
};

} // namespace

// Two parameters may be involved: the label shows the one given to SetParameter, while typing
// writes to typed, which must outlive the label.
CMyTypedValueLabel::CMyTypedValueLabel(generic_parameter& typed) : CMyTextLabel({}, {}, true), typed_(typed) {
    SetTextColor(0);
}

void CMyTypedValueLabel::DoLButtonDown(unsigned flags, int x, int y) {
    // The capture marks a press that may open the edit box. A read-only label never takes it here,
    // so DoLButtonUp passes the release on to the base class.
    if (!IsFlagSet(VF_READ_ONLY)) SetCapture();
    CMyTextLabel::DoLButtonDown(flags, x, y);
}

void CMyTypedValueLabel::DoLButtonUp(unsigned flags, int x, int y) {
    if (GetCaptureObject() != this) {
        CMyTextLabel::DoLButtonUp(flags, x, y);
        return;
    }
    // Given up before the edit box opens, so that the label no longer holds the mouse while the
    // user types.
    ReleaseCapture();
    open_temporary_over(*this, new typed_value_edit(typed_));
}

// --- CMyEdit ------------------------------------------------------------------------------------

CMyEdit::CMyEdit(int data_type) : CParamControl(platform::NativeKind::edit), dataType(data_type) {
    // Type 1 is text, which takes the whole width of its cell; other types are centred at their
    // preferred width.
    SetFlags(data_type == 1 ? VF_FILL_WIDTH | VF_WANTS_FOCUS : VF_CENTRE_H | VF_WANTS_FOCUS, true);
}

void CMyEdit::SetParameter(generic_parameter* parameter) {
    SetFlags(VF_TOOL_TIP, true);
    ParamWatcher::SetParameter(parameter);
    // The parameter's own type replaces the constructor's and from then on decides the preferred
    // width; the layout flags are not touched.
    if (parameter != nullptr) dataType = parameter->get_datatype();
}

void CMyEdit::OnControlCreated() {
    on_range_changed();
    on_value_changed();
}

// Without a parameter the read-only flag keeps its earlier state, which is still passed on to the
// control.
void CMyEdit::on_range_changed() {
    generic_parameter* p = GetParameter();
    if (p != nullptr) SetFlags(VF_READ_ONLY, !p->is_editable());
    if (platform::NativeControl* c = GetControl()) c->SetReadOnly(IsFlagSet(VF_READ_ONLY));
}

void CMyEdit::on_value_changed() {
    generic_parameter* p = GetParameter();
    if (p == nullptr) return;
    if (platform::NativeControl* c = GetControl()) c->SetWindowText(p->get_value_text());
    // Cleared after the text is set, so that a text_change raised by SetWindowText does not count
    // as typing and cause a write when the focus leaves.
    changed_ = false;
}

// Writes the shown text at once, whether or not changed_ is set. The spin button calls this after
// each step, when the edit need not have the focus.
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
        // Only typed text is written back. Merely passing through the field leaves the parameter
        // alone, which matters where the shown text is rounded.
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
    // A width of -1 means none was asked for: 6 cells for text, 4 for the rest. With cells 7
    // pixels wide a number field starts at 4 * 7 + 2 = 30.
    const int n = widthChars != -1 ? widthChars : (dataType == 1 ? 6 : 4);
    int width = n * cell.cx + 2;
    // A number is shown whole, whatever its place in the range: "120.0" in a field of four cells
    // would lose its first digit. Texts keep the width asked for and scroll.
    generic_parameter* p = GetParameter();
    if (p != nullptr && dataType != 1) {
        // Both ends of the range are measured along with the present value, so the field need not
        // grow as the value moves. If the widest takes 33 pixels, the field becomes 33 + 8 = 41
        // wide.
        const int widest = widest_text(
            *this, {p->get_value_text(), p->normalised_to_text(0.0f), p->normalised_to_text(1.0f)});
        if (widest > 0) width = std::max(width, widest + field_text_margin);
    }
    return {width, cell.cy};
}

// --- CMyCombobox --------------------------------------------------------------------------------

CMyCombobox::CMyCombobox() : CParamControl(platform::NativeKind::drop_down_list) {
    SetFlags(VF_FILL_WIDTH | VF_WANTS_FOCUS, true);
}

// Stores each entry's value as item data, since values need not match row numbers. Emptying the
// list also loses the selection, so callers follow with select_value.
void CMyCombobox::fill() {
    platform::NativeControl* c = GetControl();
    generic_parameter* p = GetParameter();
    if (c == nullptr || p == nullptr) return;
    c->ResetContent();
    EnumListWalker walker(p->get_metadata_text());
    for (walker.First(); !walker.IsDone(); walker.Next())
        c->AddString(walker.Current().text, walker.Current().value);
}

// Finds the row by its stored value: with the values 0, 5 and 9, a 5 selects row 1. An unknown
// value such as 7 falls back to row 0, and an empty list gets no selection (-1).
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
    // The rows must exist before select_value can look for one.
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
    // Remembers the value and not the row, because rows may shift: with 9 selected in 0, 5, 9, a
    // new list of 5, 9 selects row 1. Without a selection 0 is looked for.
    const intptr_t remembered = selected >= 0 ? c->GetItemData(selected) : 0;
    fill();
    select_value(static_cast<int>(remembered));
}

void CMyCombobox::OnNativeNotify(platform::NativeControl& control, platform::NativeNotify what) {
    if (what == platform::NativeNotify::set_focus) ActivateInParent();
    if (what != platform::NativeNotify::sel_change) return;
    const int selected = control.GetCurSel();
    generic_parameter* p = GetParameter();
    // Writes the entry's value as digits, neither its caption nor its row; select_value is later
    // given the number parsed from such a text.
    if (p != nullptr && selected >= 0) p->set_value_text(std::to_string(control.GetItemData(selected)));
}

VisualSize CMyCombobox::GetPreferredSize() {
    const VisualSize cell = CharSize();
    int width = widthChars_ * cell.cx;
    // Wide enough for its longest entry beside the drop button.
    if (generic_parameter* p = GetParameter()) {
        std::vector<std::string> entries;
        EnumListWalker walker(p->get_metadata_text());
        // A long "range" list grows only in digits: its first few hundred entries tell the width.
        for (walker.First(); !walker.IsDone() && entries.size() < 256; walker.Next())
            entries.push_back(walker.Current().text);
        const int widest = widest_text(*this, entries);
        // A widest entry of 60 pixels asks for 60 + 8 + 24 = 92, unless the width set in
        // characters is larger.
        if (widest > 0) width = std::max(width, widest + field_text_margin + drop_button_room);
    }
    // Leaves 8 pixels beyond the text height for the box's edges.
    return {width, cell.cy + 4 * edge_height};
}

// --- CMySpinButtonCtrl --------------------------------------------------------------------------

void CMySpinButtonCtrl::OnControlCreated() {
    platform::NativeControl* c = GetControl();
    // The edit's control exists only while the edit is open, so the edit has to open first for the
    // two to be paired.
    c->SetBuddy(buddy_ != nullptr ? buddy_->GetControl() : nullptr);
    on_range_changed();
    if (generic_parameter* p = GetParameter()) {
        // The range is set before the position, which has to be a place within it.
        c->SetRange(p->get_min_value(), p->get_max_value());
        on_value_changed();
    } else {
        // Without a parameter the button still gets a definite range and start.
        c->SetRange(1, 128);
        c->SetPos(1);
    }
}

// A parameter that cannot be edited greys out the button; without a parameter its state is left
// alone.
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
    // The value travels by way of the edit, whose text is written to the edit's own parameter.
    // Without a buddy a step changes no parameter.
    if (what == platform::NativeNotify::position && buddy_ != nullptr) buddy_->CommitText();
}

VisualSize CMySpinButtonCtrl::GetPreferredSize() {
    const VisualSize cell = CharSize();
    // Never smaller than 18 x 20 pixels, however small the font.
    return {std::max(cell.cx, 18), std::max(cell.cy, 20)};
}

// --- CMySliderCtrl ------------------------------------------------------------------------------

CMySliderCtrl::CMySliderCtrl() : CParamControl(platform::NativeKind::vertical_slider) {
    SetFlags(VF_CENTRE_H, true);
}

void CMySliderCtrl::OnControlCreated() {
    platform::NativeControl* c = GetControl();
    c->SetTickFrequency(10);
    // A hundred steps, running against the value: position 0 stands for 1.0 and position 100 for
    // 0.0.
    c->SetRange(0, 100);
    on_value_changed();
}

void CMySliderCtrl::on_value_changed() {
    platform::NativeControl* c = GetControl();
    generic_parameter* p = GetParameter();
    if (c == nullptr || p == nullptr) return;
    // Rounded to the nearest step; a value beyond 0..1 (or not a number) stops at an end.
    const float position = std::floor(100.0f - 100.0f * p->get_normalised() + 0.5f);
    // A value of 0.25 gives floor(75.5) = 75. NaN is caught before the cast, since converting it
    // to int is undefined, and is shown as value 0.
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
    // Exactly 0.5 counts as off, and so does NaN, because the comparison is then false.
    if (c != nullptr && p != nullptr) c->SetCheck(p->get_normalised() > 0.5f);
}

void CMyCheckBox::OnNativeNotify(platform::NativeControl& control, platform::NativeNotify what) {
    if (what == platform::NativeNotify::set_focus) ActivateInParent();
    if (what != platform::NativeNotify::clicked) return;
    if (generic_parameter* p = GetParameter()) p->set_normalised(control.GetCheck() ? 1.0f : 0.0f);
}

VisualSize CMyCheckBox::GetPreferredSize() {
    const VisualSize cell = CharSize();
    // Square, from the line height but at least 13, plus 4: never below 17 pixels.
    return {std::max(cell.cy, 13) + 4, std::max(cell.cy, 13) + 4};
}

// --- CMyButton ----------------------------------------------------------------------------------

CMyButton::CMyButton(std::string caption, const VisualRect& rect, std::unique_ptr<control_mapper_bmc> mapper)
    : CParamControl(platform::NativeKind::button), caption_(std::move(caption)), mapper_(std::move(mapper)) {
    // The flags are set before SetRect, which here only stores the place, as no control exists
    // yet.
    SetFlags(VF_CENTRE_H | VF_PARENT_MENU | VF_TOOL_TIP | VF_WANTS_FOCUS | VF_PARENT_TIP, true);
    SetRect(rect);
}

void CMyButton::OnControlCreated() {
    GetControl()->SetWindowText(caption_);
}

// Sends one value to up to three receivers: the parameter and the mapper if there are any, and the
// "Position" feature in every case, so a button without a parameter can still drive something.
void CMyButton::drive(float value) {
    if (generic_parameter* p = GetParameter()) p->set_normalised(value);
    if (mapper_) mapper_->set_position(value);
    position_.get_attached()->set_value(value);
}

void CMyButton::OnNativeNotify(platform::NativeControl& /*control*/, platform::NativeNotify what) {
    // Acts as a momentary switch: 1 while held down and 0 once released, with no state kept in
    // between.
    if (what == platform::NativeNotify::pressed) drive(1.0f);
    if (what == platform::NativeNotify::released) drive(0.0f);
    if (what == platform::NativeNotify::set_focus) ActivateInParent();
}

// Index 0 is the sole feature; false for another index tells a caller that there is no such
// feature.
bool CMyButton::GetFeature(int index, feature_info& info) {
    if (index != 0) return false;
    info.Set("Position", &position_, 6, {});
    return true;
}

VisualSize CMyButton::GetPreferredSize() {
    // An empty caption gives nothing to measure, so a fixed size stands in. Without a font the
    // text counts as 0 x 0 and just the 8 x 4 margin is left.
    if (caption_.empty()) return {20, 15};
    const std::shared_ptr<const platform::Font> font = control_font_info(*this).GetFont();
    const VisualSize text = font ? font->text_extent(caption_) : VisualSize{0, 0};
    return {text.cx + 8, text.cy + 4};
}

// --- CMyBrowseButton ----------------------------------------------------------------------------

platform::Surface CMyBrowseButton::Picture() {
    constexpr uint32_t face = 0xC0C0C0;
    constexpr uint32_t light = 0xFFFFFF;
    constexpr uint32_t shadow = 0x808080;
    constexpr uint32_t dark = 0x000000;
    constexpr int size = 21;
    platform::Surface picture(size, size, face);
    // Light top and left, dark bottom and right: a raised button. The order of writes settles the
    // shared corners: i = 0 paints the top right and bottom left dark, and i = 20 paints them
    // light again.
    for (int i = 0; i < size; ++i) {
        picture.at(i, 0) = light;
        picture.at(0, i) = light;
        picture.at(i, size - 1) = dark;
        picture.at(size - 1, i) = dark;
        // The inner shadow skips both ends so as not to paint over the outer edge.
        if (i > 0 && i < size - 1) {
            picture.at(i, size - 2) = shadow;
            picture.at(size - 2, i) = shadow;
        }
    }
    // Three dots of 2 x 2 pixels on the lower half: "more".
    for (int dot = 0; dot < 3; ++dot)
        for (int y = 12; y < 14; ++y)
            for (int x = 0; x < 2; ++x) picture.at(5 + dot * 4 + x, y) = dark;
    return picture;
}

void CMyBrowseButton::SetParameter(generic_parameter* parameter) {
    ParamWatcher::SetParameter(parameter);
    // Kept for the dialog, which gets it each time the button is pressed; a null parameter leaves
    // the former kind in place.
    if (parameter != nullptr) fileKind = parameter->get_file_extension();
}

void CMyBrowseButton::OnControlCreated() {
    GetControl()->SetBitmap(Picture());
    if (generic_parameter* p = GetParameter()) fileName = p->get_value_text();
}

// Follows the parameter, so that the next dialog starts from the name now in force.
void CMyBrowseButton::on_value_changed() {
    if (generic_parameter* p = GetParameter()) fileName = p->get_value_text();
}

void CMyBrowseButton::OnNativeNotify(platform::NativeControl& /*control*/, platform::NativeNotify what) {
    if (what != platform::NativeNotify::pressed) return;
    ActivateInParent();
    file_browser* browser = program_panel_services().file_dialog;
    if (browser == nullptr) return;
    // The dialog works on a copy, so that cancelling leaves the present name untouched.
    std::string path = fileName;
    if (!browser->BrowseForFile(true, fileKind, path)) return;
    // Set before the parameter is written: writing may notify, and on_value_changed then has the
    // last word with the text the parameter really holds.
    fileName = path;
    if (generic_parameter* p = GetParameter()) p->set_value_text(fileName);
}

// --- param_widget_factory ------------------------------------------------------------------------

namespace {

// Keeps a name, display-text or controller map alive as long as the group it serves; occupies no
// cell and draws nothing.
class param_msg_map_holder final : public NonVisualOb {
  public:
    // Takes over the map; it is destroyed with this holder.
    explicit param_msg_map_holder(std::unique_ptr<ParamMsgMap> map) : map_(std::move(map)) {
        SetFlags(VF_OWNED, true);
    }
    VisualRect GetRect() override { return {-1, -1, -1, -1}; }
    VisualSize GetPreferredSize() override { return {10, 10}; }

  private:
    std::unique_ptr<ParamMsgMap> map_;
};

} // namespace

CVisualOb* param_widget_factory::make_bitmap_control(generic_parameter& parameter, std::string_view bitmap,
                                                     bool toggle) {
    // An installed maker takes over both kinds, knobs and switches; what follows serves only when
    // there is none.
    if (bitmap_maker_) return bitmap_maker_(parameter, bitmap, toggle);
    // A knob turns over the parameter's whole range, in the skin's image.
    if (!toggle)
        return new CMyBmpCtrl(std::string(bitmap), std::make_unique<control_mapper_bmc_param>(&parameter));
    // Without skinned controls an on/off value still gets a control of its own.
    auto* check = new CMyCheckBox;
    check->SetParameter(&parameter);
    return check;
}

CVisualOb* param_widget_factory::make_edit(generic_parameter& parameter, int style, int width) {
    auto* edit = new CMyEdit(style);
    // A width of 0 or less leaves the edit to choose by its data type in GetPreferredSize.
    if (width > 0) edit->widthChars = width;
    edit->SetParameter(&parameter);
    return edit;
}

CVisualOb* param_widget_factory::make_spin_button(generic_parameter& parameter, CVisualOb* buddy) {
    auto* spin = new CMySpinButtonCtrl;
    // Anything that is not a CMyEdit, null included, gives a spin button without a buddy, whose
    // steps then write nothing.
    spin->SetBuddy(dynamic_cast<CMyEdit*>(buddy));
    spin->SetParameter(&parameter);
    return spin;
}

CVisualOb* param_widget_factory::make_combobox(generic_parameter& parameter, int width) {
    auto* combo = new CMyCombobox;
    // A width of 0 or less keeps the list's own default.
    if (width > 0) combo->SetWidthChars(width);
    combo->SetParameter(&parameter);
    return combo;
}

CVisualOb* param_widget_factory::make_browse_button(generic_parameter& parameter) {
    auto* button = new CMyBrowseButton;
    button->SetParameter(&parameter);
    return button;
}

CVisualOb* param_widget_factory::make_text_label(generic_parameter& parameter) {
    auto* label = new CMyTextLabel({}, {}, true);
    label->SetTextColor(0);
    label->SetParameter(&parameter);
    return label;
}

// The label displays shown and its edit box writes typed; the two may be different parameters.
CVisualOb* param_widget_factory::make_typed_value_label(generic_parameter& shown, generic_parameter& typed) {
    auto* label = new CMyTypedValueLabel(typed);
    label->SetParameter(&shown);
    return label;
}

CVisualOb* param_widget_factory::make_list_entry(generic_feature* /*list_value*/,
                                                 generic_feature* /*style*/) {
    return nullptr;
}

CVisualOb* param_widget_factory::make_group() {
    return new CGroup;
}

void param_widget_factory::add_group_item(CVisualOb* group, CVisualOb* item, int row, int column) {
    // A visual that is not a CGroup, or a null item, is passed over without a sign to the caller.
    if (auto* g = dynamic_cast<CGroup*>(group); g != nullptr && item != nullptr)
        g->AddItem(item, row, column);
}

void param_widget_factory::adopt_param_msg_map(CVisualOb* parent, std::unique_ptr<ParamMsgMap> map) {
    // Without a parent the map is destroyed on return, since it was handed over by value.
    if (parent == nullptr || !map) return;
    // As a child of the visual the holder keeps the map for as long as the parent keeps the
    // holder.
    parent->AddChild(new param_msg_map_holder(std::move(map)), false);
}

void param_widget_factory::set_flags(CVisualOb* visual, unsigned bits, bool on) {
    // A null visual is accepted, so the result of a maker that returned null can be passed
    // straight on.
    if (visual != nullptr) visual->SetFlags(bits, on);
}

void param_widget_factory::set_tab_index(CVisualOb* visual, int index) {
    if (visual != nullptr) visual->SetTabIndex(index);
}

CVisualOb* param_widget_factory::make_text_button(generic_parameter& parameter, const std::string& label,
                                                  uint32_t on_colour, uint32_t off_colour) {
    auto* button = new CMyTextButton(label, {}, on_colour, off_colour);
    button->SetLatch(true);
    button->SetParameter(&parameter);
    return button;
}

CVisualOb* param_widget_factory::make_owner_drawn(generic_parameter& parameter, int /*width*/,
                                                  int /*height*/) {
    // Only a CPU history parameter has a drawing of its own here; for others the result is null,
    // which callers must expect.
    auto* history = dynamic_cast<parameter_cpu_history*>(&parameter);
    return history != nullptr ? make_cpu_history_window(*history) : nullptr;
}

} // namespace kv
