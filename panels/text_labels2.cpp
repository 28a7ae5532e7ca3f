/*
 * Shows a text in a chosen skin style and lets the user edit it in place. Controls supply the
 * text, style, mode and line breaking; changes of all but the mode invalidate the element, and the
 * next Draw reads the current values. A press takes the capture when mode and selection allow it,
 * and the release that finds the capture opens an edit box attached to the same variables, so
 * typed text comes back as an ordinary control change. The second class differs in size and
 * stretching alone.
 */
#include "panels/text_labels2.h"

#include "model/document/objects/doc_ob.h"
#include "panels/feature_elements.h"
#include "panels/skin.h"
#include "platform/gui/device_context.h"

namespace kv {

namespace {

// Its extent is the size asked for outside panels, so the layout stays still while the shown text
// changes.
constexpr char number_sample[] = "8888.8";
// The frame an edit-mode panel shows around a selected text entry: green, partly transparent.
constexpr platform::ColorRef selection_green = 0x00FF00;

} // namespace

CMyTextLabel2::CMyTextLabel2() : style_(this), text_(this), multiline_(this) {
    // VF_OWNED lets the parent's DeleteOwnedChildren delete this element, so it has to be created
    // with new.
    SetFlags(VF_FILL_HEIGHT | VF_OWNED | VF_SELECTABLE | VF_RESIZABLE | VF_FILL_WIDTH, true);
}

CMyTextLabel2::~CMyTextLabel2() {
    // Detached in the destructor's body, while OnControlValueChanged can still run on whole
    // members.
    style_.detach();
    style_.detach_quiet();
    text_.detach();
    text_.detach_quiet();
    multiline_.detach();
    multiline_.detach_quiet();
    CPaintObject::Close();
}

bool CMyTextLabel2::GetFeature(int index, feature_info& info) {
    switch (index) {
    case 0:
        info.Set("Text", &text_, 1, "", 1);
        return true;
    case 1:
        info.Set("Style", &style_, 0, SkinInfo::GetStyleNames(), 0);
        return true;
    // Positions in this list are the values of the mode enumeration, so the two must keep the same
    // order.
    case 2:
        info.Set("Mode", &mode_, 0, "Normal,Read-Only", 0);
        return true;
    case 3:
        info.Set("Multiline", &multiline_, 4, "", 0);
        return true;
    default:
        return false;
    }
}

void CMyTextLabel2::OnControlValueChanged(generic_control* control) {
    if (control == &style_ || control == &text_ || control == &multiline_) Invalidate(true);
}

const SkinFontInfo& CMyTextLabel2::GetStyleInfo() {
    // An index the skin has no style for gives null and ends at the fallback, as a missing skin
    // does.
    if (SkinInfo* skin = GetSkin())
        if (const SkinFontInfo* info = skin->GetFontInfoByIndex(style_.get_attached()->get_value()))
            return *info;
    return fallback_skin_font();
}

VisualSize CMyTextLabel2::NumberExtent() {
    platform::Surface scratch(1, 1);
    platform::DeviceContext dc(scratch);
    dc.SelectFont(GetStyleInfo().GetFont());
    return dc.GetTextExtent(number_sample);
}

VisualSize CMyTextLabel2::GetPreferredSize() {
    if (GetViewType() == VIEW_PANEL) return {4, 4};
    return NumberExtent();
}

void CMyTextLabel2::DrawStyledText(platform::DeviceContext& dc, const std::string& text) {
    const SkinFontInfo& style = GetStyleInfo();
    SkinInfo* skin = GetSkin();
    // Must live until the text is drawn: Restore at the end undoes the selection, under the same
    // test for a skin.
    SkinFontSelection selection;
    if (skin != nullptr)
        selection.SelectByIndex(*skin, dc, style_.get_attached()->get_value(), -1);
    else
        dc.SelectFont(style.GetFont());
    VisualRect r = GetClientRect();
    // The margin makes room for the selection frame: on the left, a pen 3 wide centred on 1
    // reaches to 2.5, and the text starts at 3.
    if (GetViewType() == VIEW_PANEL) r = {r.left + 3, r.top + 3, r.right - 3, r.bottom - 3};
    // A negative background means that the style has no ground, so it is tested before the cast to
    // a colour.
    if (style.background >= 0) dc.FillSolidRect(r, static_cast<platform::ColorRef>(style.background));
    unsigned format = platform::dt_wordbreak;
    if ((style.flags & skin_font_centre) != 0)
        format |= platform::dt_center;
    else if ((style.flags & skin_font_right) != 0)
        format |= platform::dt_right;
    if (!multiline_.get_attached()->get_value()) format |= platform::dt_singleline;
    const platform::BkMode old_mode = dc.SetBkMode(platform::BkMode::transparent);
    const platform::ColorRef old_colour = dc.SetTextColor(static_cast<platform::ColorRef>(style.colour));
    dc.DrawText(text, r, format);
    dc.SetTextColor(old_colour);
    dc.SetBkMode(old_mode);
    // An entry with nothing to show yet (no text typed, nothing chosen, not bound) would leave its
    // place as bare ground: its outline in the style's colour shows where to click.
    if (text.empty() && style.background < 0) {
        // The half-pixel shifts put the one-pixel pen on pixel centres: at a width of 40 the sides
        // run at 0.5 and 39.5 and cover columns 0 and 39.
        const VisualRect c = GetClientRect();
        const platform::PointF outline[] = {
            {static_cast<float>(c.left) + 0.5f, static_cast<float>(c.top) + 0.5f},
            {static_cast<float>(c.right) - 0.5f, static_cast<float>(c.top) + 0.5f},
            {static_cast<float>(c.right) - 0.5f, static_cast<float>(c.bottom) - 0.5f},
            {static_cast<float>(c.left) + 0.5f, static_cast<float>(c.bottom) - 0.5f},
        };
        platform::PathPen pen;
        pen.color = static_cast<platform::ColorRef>(style.colour);
        pen.width = 1.0f;
        dc.DrawPath(outline, true, pen);
    }
    if (InEditMode() && IsOwnerSelected() && GetViewType() == VIEW_PANEL) {
        const VisualRect c = GetClientRect();
        const platform::PointF corners[] = {
            {static_cast<float>(c.left + 1), static_cast<float>(c.top + 1)},
            {static_cast<float>(c.right - 2), static_cast<float>(c.top + 1)},
            {static_cast<float>(c.right - 2), static_cast<float>(c.bottom - 2)},
            {static_cast<float>(c.left + 1), static_cast<float>(c.bottom - 2)},
        };
        platform::PathPen pen;
        pen.color = selection_green;
        pen.alpha = 100;
        pen.width = 3.0f;
        pen.join = platform::LineJoin::round;
        dc.DrawPath(corners, true, pen);
    }
    if (skin != nullptr) selection.Restore();
}

void CMyTextLabel2::Draw(platform::DeviceContext& dc) {
    DrawStyledText(dc, text_.get_value());
    CPaintObject::Draw(dc);
}

void CMyTextLabel2::DoLButtonDown(unsigned flags, int x, int y) {
    const bool edit = InEditMode();
    // In edit mode the capture, and with it the edit box, needs an owner that is already selected.
    // Read-only mode withholds the capture just outside edit mode.
    if (!IsFlagSet(VF_READ_ONLY) && (!edit || IsOwnerSelected())) {
        const bool read_only = mode_.get_attached()->get_value() == mode_read_only;
        if (!read_only || edit) SetCapture();
    }
    CPaintObject::DoLButtonDown(flags, x, y);
}

void CMyTextLabel2::DoLButtonUp(unsigned flags, int x, int y) {
    // Returning early skips the base's release handling, so a click that opens the edit box does
    // not also end as a drag.
    if (GetCaptureObject() == this) {
        ReleaseCapture();
        OpenEditBox();
        return;
    }
    CPaintObject::DoLButtonUp(flags, x, y);
}

void CMyTextLabel2::OpenEditBox() {
    // No pointer is kept, as the box destroys itself when it loses the focus. Its controls are
    // attached before it opens, so that it opens with the current text and style.
    auto* edit = new CMyEdit2;
    edit->TextControl().attach_to(text_.get_variable());
    edit->StyleControl().attach_to(style_.get_variable());
    edit->MultilineControl().attach_to(multiline_.get_variable());
    edit->SetDestroyOnKillFocus(true);
    open_temporary_over(*this, edit);
}

// --- CMyTextLabel3 -------------------------------------------------------------------------------

CMyTextLabel3::CMyTextLabel3() {
    // Runs after the base constructor, which has just set this flag.
    SetFlags(VF_FILL_HEIGHT, false);
}

VisualSize CMyTextLabel3::GetPreferredSize() {
    // The 6 is the 3 pixel panel margin of DrawStyledText on both sides: a sample of 40 by 13 asks
    // for 46 by 19.
    const VisualSize s = NumberExtent();
    return {s.cx + 6, s.cy + 6};
}

} // namespace kv
