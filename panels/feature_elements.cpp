/*
 * Puts native edit boxes and drop-down lists into panels and keeps them in step with the variables
 * attached to them. A changed variable arrives through OnControlValueChanged and refreshes the
 * native control; what the user does arrives through OnControlNotify and reaches the variable
 * later, in work that AfterEvent posts. The list entry is painted text that lays a temporary list
 * over itself, attached to the same variables, so a choice comes back to it as an ordinary value
 * change. The bool entry adds a private enumeration variable between its bool and that list.
 */
#include "panels/feature_elements.h"

#include "common/enum_list.h"
#include "model/catalogue/module_factory.h"
#include "model/catalogue/module_info.h"
#include "panels/bmp_elements.h"
#include "panels/joystick.h"
#include "panels/my_view_base.h"
#include "panels/panel_widget_factory.h"
#include "panels/skin.h"
#include "panels/ui_float_to_bool2.h"
#include "platform/gui/device_context.h"
#include "platform/gui/font.h"
#include "platform/gui/gui_thread.h"
#include "platform/gui/input.h"

#include <algorithm>

namespace kv {

namespace {

constexpr int edge_y = 2; // the height of a sunken box's 3-D edge

} // namespace

// --- feature_window_element ----------------------------------------------------------------------

feature_window_element::~feature_window_element() {
    // The control was given this object as its handler, so it goes first, while the other members
    // and the window base still exist.
    control_.reset();
}

// Falls back both without a skin and for a style the skin has no entry for, so callers can use the
// reference without a test.
const SkinFontInfo& feature_window_element::StyleInfo(short style) {
    if (SkinInfo* skin = GetSkin())
        if (const SkinFontInfo* info = skin->GetFontInfoByIndex(style)) return *info;
    return fallback_skin_font();
}

void feature_window_element::ApplyFont(short style) {
    // A style set while the element is closed is not lost: OnControlCreated in the derived classes
    // applies the current one as soon as there is a control.
    if (!control_) return;
    if (const std::shared_ptr<const platform::Font> font = StyleInfo(style).GetFont())
        control_->SetFont(*font);
}

void feature_window_element::Open() {
    // A second call while open would make another window and control.
    if (IsOpen()) return;
    platform::Window& window = CreateShownChildWnd();
    platform::NativeControlHandler& handler = *this;
    control_ = std::make_unique<platform::NativeControl>(Kind(), window, handler);
    const VisualRect r = GetRect();
    // The control's coordinates count from the element's own window, so a rectangle of (30, 40,
    // 130, 60) places it at 0, 0 with a size of 100 by 20.
    control_->MoveWindow({0, 0, r.width(), r.height()});
    OnControlCreated();
    CWndOb::Open();
}

void feature_window_element::Close() {
    // The control lives in the element's window, so it ends before the base closes that window.
    control_.reset();
    CWndOb::Close();
}

void feature_window_element::SetFocus() {
    CWndOb::SetFocus();
    // Last, so that the keyboard ends up in the control and not in the window around it.
    if (control_) control_->SetFocus();
}

void feature_window_element::NoteFocus() {
    // The visual part only: focusing this element's window would take the focus from its control.
    CVisualOb::SetFocus(); // NOLINT(bugprone-parent-virtual-call)
}

void feature_window_element::SetRect(const VisualRect& rect) {
    CWndOb::SetRect(rect);
    // While closed there is nothing to move; Open reads the rectangle itself.
    if (control_) control_->MoveWindow({0, 0, rect.width(), rect.height()});
}

void feature_window_element::OnControlNotify(platform::NativeControl& control, platform::NativeNotify what) {
    if (what == platform::NativeNotify::navigate) {
        const bool ends = control.NavigationKey() == platform::vk_return && EndsOnReturn();
        // Return is handled as a loss of the focus, so the text is written even if the control
        // keeps the keyboard. If the real loss follows, committing_edit has already cleared its
        // changed mark and writes nothing more.
        if (ends) OnNativeNotify(control, platform::NativeNotify::kill_focus);
        // A temporary box that Return ends is about to go, so the focus is not moved on from it.
        // Tab, and Return in an element that does not end on it, go to the neighbour in the
        // direction asked for.
        if (!ends || !GetDestroyOnKillFocus()) TabToNext(!control.NavigationBackwards());
        return;
    }
    OnNativeNotify(control, what);
}

void feature_window_element::AfterEvent(std::function<void(feature_window_element&)> work) {
    // The token is copied into the posted work because the element's own members cannot be read
    // once it is deleted. Work and deletion share the GUI thread, so nothing can delete the
    // element between the test and the call.
    std::weak_ptr<int> alive = alive_;
    platform::post_to_gui_thread([alive, this, work = std::move(work)] {
        if (alive.expired()) return;
        work(*this);
    });
}

void feature_window_element::DestroyAfterEvent() {
    // A temporary list can ask twice, once when its list closes and once when it loses the focus;
    // one removal is posted.
    if (destroy_posted_) return;
    destroy_posted_ = true;
    AfterEvent([](feature_window_element& element) {
        if (CVisualOb* parent = element.GetParent()) parent->DestroyChild(&element);
    });
}

// --- committing_edit -----------------------------------------------------------------------------

void committing_edit::OnNativeNotify(platform::NativeControl& control, platform::NativeNotify what) {
    switch (what) {
    case platform::NativeNotify::text_change:
        changed_ = true;
        break;
    case platform::NativeNotify::set_focus:
        NoteFocus();
        control.SelectAll();
        break;
    case platform::NativeNotify::kill_focus: {
        // Return, then the loss of the focus: one write.
        CWndOb::OnKillFocus();
        // The write may rebuild the panel that holds the box: both wait for the event's end.
        const bool commit = changed_;
        // Cleared now rather than in the posted work, so another kill_focus that comes before that
        // work runs finds nothing to write.
        changed_ = false;
        // Copied now, since the control may be closed by the time the posted work runs.
        std::string text = control.GetWindowText();
        const bool destroy = GetDestroyOnKillFocus();
        AfterEvent([commit, text = std::move(text), destroy](feature_window_element& element) {
            auto& edit = static_cast<committing_edit&>(element);
            // This only posts the removal, so the element still exists for Commit. It stands
            // before Commit because the write may delete the element, and nothing here touches it
            // afterwards.
            if (destroy) edit.DestroyAfterEvent();
            if (commit) edit.Commit(text);
        });
        break;
    }
    default:
        break;
    }
}

bool open_temporary_over(CVisualOb& over, feature_window_element* element) {
    // The nearest view of modules holds it, else the root of the tree: a scrolling frame or a
    // group keeps its children in cells and would take it for one of its own.
    CVisualOb* host = nullptr;
    // When no view of modules is met, the loop runs out with the topmost parent as host.
    for (CVisualOb* p = over.GetParent(); p != nullptr; p = p->GetParent()) {
        host = p;
        if (dynamic_cast<CMyView_base*>(p) != nullptr) break;
    }
    if (host == nullptr) {
        delete element;
        return false;
    }
    // Up the tree of visuals, not through the windows: between the element and the host there
    // may be windows of their own (a scrolling frame's), whose origins the host's coordinates
    // do not count.
    VisualPoint at{};
    // Each step adds the visual's own corner and takes off its parent's scrolling. A visual at (5,
    // 6) in a group at (20, 30) scrolled by (0, 10) gives (5, -4), then (25, 26), less the host's
    // own scrolling. The host's corner is not added, as its children count from it.
    for (CVisualOb* v = &over; v != host && v != nullptr; v = v->GetParent()) {
        const VisualRect own = v->GetRect();
        at.x += own.left;
        at.y += own.top;
        if (CVisualOb* parent = v->GetParent()) {
            const VisualPoint scroll = parent->GetScrollOffset();
            at.x -= scroll.x;
            at.y -= scroll.y;
        }
    }
    const VisualRect r = over.GetRect();
    element->SetRect({at.x, at.y, at.x + r.width(), at.y + r.height()});
    // From here the host owns the element. Opening comes before the focus, because the native
    // control that takes the keyboard is made in Open.
    host->AddOwnedChild(element, true);
    element->Open();
    element->SetFocus();
    return true;
}

// --- CMyComboBox2 --------------------------------------------------------------------------------

CMyComboBox2::CMyComboBox2() : list_(this), style_(this) {
    SetFlags(VF_FILL_HEIGHT | VF_WANTS_FOCUS, true);
}

CMyComboBox2::~CMyComboBox2() {
    list_.detach();
    list_.detach_quiet();
    style_.detach();
    style_.detach_quiet();
}

bool CMyComboBox2::GetFeature(int index, feature_info& info) {
    switch (index) {
    case 0:
        info.Set("List", &list_, 0, "", 1);
        return true;
    case 1:
        info.Set("Style", &style_, 0, SkinInfo::GetStyleNames(), 0);
        return true;
    default:
        return false;
    }
}

void CMyComboBox2::Fill() {
    platform::NativeControl* c = GetControl();
    // Nothing to fill while closed; OnControlCreated calls this again after opening.
    if (c == nullptr) return;
    c->ResetContent();
    EnumListWalker walker(list_.get_attached()->get_metadata()->get_text());
    // Each row carries its enumeration value as item data, so values need not match row numbers.
    for (walker.First(); !walker.IsDone(); walker.Next())
        c->AddString(walker.Current().text, walker.Current().value);
}

void CMyComboBox2::SelectValue() {
    platform::NativeControl* c = GetControl();
    if (c == nullptr) return;
    const short value = list_.get_attached()->get_value();
    // Looks for the row by its value: with rows of values 0, 5 and 9, a value of 5 selects row 1.
    // A value of 7 shows row 0 while the variable stays 7, and an empty list gets no selection.
    for (int i = 0; i < c->GetCount(); ++i) {
        if (static_cast<short>(c->GetItemData(i)) == value) {
            c->SetCurSel(i);
            return;
        }
    }
    c->SetCurSel(c->GetCount() > 0 ? 0 : -1);
}

void CMyComboBox2::OnControlCreated() {
    ApplyFont(style_.get_attached()->get_value());
    // The rows must be there before SelectValue can look for the current one.
    Fill();
    SelectValue();
    SetFlags(VF_TOOL_TIP, true);
}

void CMyComboBox2::OnControlValueChanged(generic_control* control) {
    if (control == &list_) SelectValue();
    if (control == &style_) ApplyFont(style_.get_attached()->get_value());
}

void CMyComboBox2::OnControlMetadataChanged(generic_control* control) {
    if (control == &list_) Fill();
}

VisualSize CMyComboBox2::GetPreferredSize() {
    const platform::Size cell = StyleInfo(style_.get_attached()->get_value()).GetCharSize();
    // With characters of 8 by 14 and the default 3 characters, this gives 24 by 22: the 14 of the
    // text and 8 for the edges.
    return {widthChars * cell.cx, cell.cy + 4 * edge_y};
}

void CMyComboBox2::WriteChoice(short value) {
    // Writing may rebuild visuals and move the focus; the element must not end meanwhile.
    const bool destroy = GetDestroyOnKillFocus();
    SetDestroyOnKillFocus(false);
    const std::weak_ptr<int> alive = Liveness();
    list_.get_attached()->set_value(value);
    if (alive.expired()) return; // the write rebuilt the panel and this element with it
    SetDestroyOnKillFocus(destroy);
    // The write may have moved the focus, so the box takes it back.
    if (platform::NativeControl* c = GetControl()) c->SetFocus();
}

void CMyComboBox2::OnNativeNotify(platform::NativeControl& control, platform::NativeNotify what) {
    switch (what) {
    case platform::NativeNotify::sel_change: {
        const int index = control.GetCurSel();
        // No row is selected, so there is no value to write.
        if (index < 0) return;
        // Read during the event and carried into the work, so a list refilled meanwhile cannot
        // change which value is written.
        const auto value = static_cast<short>(control.GetItemData(index));
        AfterEvent([value](feature_window_element& element) {
            static_cast<CMyComboBox2&>(element).WriteChoice(value);
        });
        break;
    }
    case platform::NativeNotify::set_focus:
        NoteFocus();
        break;
    case platform::NativeNotify::kill_focus:
        // The drop-down list takes the keyboard while it is open; the box still holds the focus.
        if (control.HasFocus()) return;
        CWndOb::OnKillFocus();
        if (GetDestroyOnKillFocus()) DestroyAfterEvent();
        break;
    case platform::NativeNotify::close_up:
        // A temporary box is there for its list: leaving the list ends it, also where the toolkit
        // hands the keyboard back to the box. The choice, told first, is written before.
        if (GetDestroyOnKillFocus()) DestroyAfterEvent();
        break;
    default:
        break;
    }
}

// --- CMyEdit2 ------------------------------------------------------------------------------------

CMyEdit2::CMyEdit2() : text_(this), style_(this), multiline_(this) {
    SetFlags(VF_FILL_WIDTH | VF_WANTS_FOCUS, true);
}

CMyEdit2::~CMyEdit2() {
    text_.detach();
    text_.detach_quiet();
    style_.detach();
    style_.detach_quiet();
    multiline_.detach();
    multiline_.detach_quiet();
}

bool CMyEdit2::GetFeature(int index, feature_info& info) {
    switch (index) {
    case 0:
        info.Set("Text", &text_, 1, "", 1);
        return true;
    case 1:
        info.Set("Style", &style_, 0, SkinInfo::GetStyleNames(), 0);
        return true;
    default:
        return false;
    }
}

platform::NativeKind CMyEdit2::Kind() {
    // Asked only while Open makes the control, so a change of Multiline shows at the next opening.
    return multiline_.get_attached()->get_value() ? platform::NativeKind::multi_line_edit
                                                  : platform::NativeKind::edit;
}

void CMyEdit2::OnControlCreated() {
    ApplyFont(style_.get_attached()->get_value());
    if (platform::NativeControl* c = GetControl()) c->SetReadOnly(IsFlagSet(VF_READ_ONLY));
    // Loads the stored text by the same path as a later change, which also leaves the box marked
    // as unchanged.
    OnControlValueChanged(&text_);
    SetFlags(VF_TOOL_TIP, true);
}

void CMyEdit2::OnControlValueChanged(generic_control* control) {
    if (control == &text_) {
        if (platform::NativeControl* c = GetControl()) c->SetWindowText(text_.get_value());
        // After SetWindowText, so that a text_change it may raise does not make the stored text
        // count as typed.
        ForgetChange();
    }
    if (control == &style_) ApplyFont(style_.get_attached()->get_value());
}

VisualSize CMyEdit2::GetPreferredSize() {
    const platform::Size cell = StyleInfo(style_.get_attached()->get_value()).GetCharSize();
    // With characters 8 wide, the default of -1 gives 6 * 8 + 2 = 50 pixels.
    const int n = widthChars == -1 ? 6 : widthChars;
    return {n * cell.cx + 2, cell.cy};
}

// --- CMyListEntry --------------------------------------------------------------------------------

CMyListEntry::CMyListEntry() : list_(this) {
    SetFlags(VF_FILL_WIDTH | VF_RESIZABLE | VF_FILL_HEIGHT, true);
}

CMyListEntry::~CMyListEntry() {
    list_.detach();
    list_.detach_quiet();
}

bool CMyListEntry::GetFeature(int index, feature_info& info) {
    switch (index) {
    case 0:
        info.Set("List", &list_, 0, "", 1);
        return true;
    case 1:
        // The style control belongs to CMyTextLabel2, which is why the destructor here lets go of
        // the list control only.
        info.Set("Style", &StyleControl(), 0, SkinInfo::GetStyleNames(), 0);
        return true;
    default:
        return false;
    }
}

std::string CMyListEntry::GetShownText() {
    const short value = list_.get_attached()->get_value();
    EnumListWalker walker(list_.get_attached()->get_metadata()->get_text());
    if (walker.IsRange()) return std::to_string(value);
    return walker.SeekValue(value) ? walker.Current().text : std::string();
}

void CMyListEntry::Draw(platform::DeviceContext& dc) {
    DrawStyledText(dc, GetShownText());
    DrawSelection(dc);
}

void CMyListEntry::OnControlValueChanged(generic_control* control) {
    // The base needs the call for the controls it holds itself, such as the style.
    CMyTextLabel2::OnControlValueChanged(control);
    if (control == &list_) Invalidate(true);
}

void CMyListEntry::OnControlMetadataChanged(generic_control* control) {
    if (control == &list_) Invalidate(true);
}

void CMyListEntry::DoLButtonDown(unsigned flags, int x, int y) {
    // The capture marks a press that may open the list. A read-only entry does not take it, so its
    // release goes to the base and no list opens.
    if (!IsFlagSet(VF_READ_ONLY)) SetCapture();
    PressAsPaintedObject(flags, x, y);
}

void CMyListEntry::DoLButtonUp(unsigned flags, int x, int y) {
    if (GetCaptureObject() != this) {
        ReleaseAsPaintedObject(flags, x, y);
        return;
    }
    ReleaseCapture();
    auto* combo = new CMyComboBox2;
    combo->SetDestroyOnKillFocus(true);
    // Attached before opening, because OnControlCreated reads the style, the items and the current
    // value from these variables.
    combo->ListControl().attach_to(list_.get_variable());
    combo->StyleControl().attach_to(StyleControl().get_variable());
    // One click shows the choices: the list comes down with the box.
    if (!open_temporary_over(*this, combo)) return;
    // Reached only when the list was opened; on a false answer the combo box is already deleted.
    if (platform::NativeControl* control = combo->GetControl()) control->ShowDropDown(true);
}

// --- CMyBoolEntry --------------------------------------------------------------------------------

CMyBoolEntry::CMyBoolEntry() : bool_(this), choice_(this) {
    // False is item 0 and True item 1, which the conversions in OnControlValueChanged and
    // OnFeatureChanged rely on.
    choice_.set_text("False,True");
    // The inherited list works on choice_ alone, so drawing and the temporary list need no
    // knowledge of the bool.
    ListControl().attach_to(&choice_);
}

CMyBoolEntry::~CMyBoolEntry() {
    bool_.detach();
    bool_.detach_quiet();
    // choice_ is a member of this class and ends before the base's list control that is attached
    // to it, so the tie is cut here and not left to the base's destructor.
    ListControl().detach();
    ListControl().detach_quiet();
}

void CMyBoolEntry::OnControlValueChanged(generic_control* control) {
    if (control == &bool_) {
        // The bool is copied into choice_, whose change then reaches the list control and repaints
        // the entry through the base.
        choice_.set_value(bool_.get_attached()->get_value() ? 1 : 0);
        return;
    }
    CMyListEntry::OnControlValueChanged(control);
}

void CMyBoolEntry::OnFeatureChanged(generic_feature* feature) {
    // If the copy made in OnControlValueChanged is reported here as well, it writes back the same
    // bool that was just read.
    if (feature == &choice_) bool_.get_attached()->set_value(choice_.get_value() != 0);
}

// --- registration --------------------------------------------------------------------------------

namespace {

visual_object* make_image2_visual(Module_Info2* /*record*/) {
    return new CMyBmpCtrl3;
}

} // namespace

void install_panel_elements() {
    // Each factory makes a new element per call and passes its ownership to the caller.
    register_panel_widget(PANEL_WIDGET_TINTED_BITMAP, [] { return std::make_unique<CMyBmpCtrlTinted>(); });
    register_panel_widget(PANEL_WIDGET_JOYSTICK, [] { return std::make_unique<MyBmpCtrl_Joystick>(); });
    register_panel_widget(PANEL_WIDGET_TEXT_LABEL, [] { return std::make_unique<CMyTextLabel2>(); });
    register_panel_widget(PANEL_WIDGET_LIST_ENTRY, [] { return std::make_unique<CMyListEntry>(); });
    register_panel_modules(ModuleFactory::Instance());
}

void register_panel_modules(ModuleFactory& catalogue) {
    // The records come from the built-in table; only their pictures are made here.
    static constexpr module_row rows[] = {
        {"FloatToBool2", nullptr, nullptr, &make_float_to_bool2_visual},
        {"Image2", nullptr, nullptr, &make_image2_visual},
    };
    register_module_rows(catalogue, rows);
}

} // namespace kv
