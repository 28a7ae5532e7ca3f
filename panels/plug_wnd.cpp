/*
 * Shows one plug of a module as a text label with a dash on the side where its wire attaches, and
 * keeps the wire position stored in the plug current. The view observes its plug from construction
 * until the plug ends or the view dies; plug_ is null from then on, and the methods here check for
 * that. Opening, resizing and a position notification lead to UpdatePlugPosition. One static
 * pointer, shared by the views, marks the highlighted one.
 */
#include "panels/plug_wnd.h"

#include "model/document/objects/plug.h"
#include "panels/skin.h"
#include "platform/gui/device_context.h"
#include "platform/gui/font.h"
#include "platform/gui/system.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace kv {

namespace {

CPlugWnd* highlighted_plug_view = nullptr;

} // namespace

CPlugWnd::CPlugWnd(CPlug2* plug) : plug_(plug) {
    SetFontStyle("plug");
    if (plug_ != nullptr) plug_->AddObserver(this);
    SetFlags(VF_TOOL_TIP | VF_PARENT_MENU | VF_OWNED | VF_SELECTABLE | VF_FILL_WIDTH, true);
    UpdateText();
}

CPlugWnd::~CPlugWnd() {
    // Cleared directly, without the repaint that SetHighlighted would ask of a view being
    // destroyed.
    if (highlighted_plug_view == this) highlighted_plug_view = nullptr;
    StopObservingPlug();
    CPaintObject::Close();
}

void CPlugWnd::StopObservingPlug() {
    if (plug_ != nullptr) plug_->RemoveObserver(this);
    plug_ = nullptr;
}

void CPlugWnd::SetHighlighted(CPlugWnd* plug_view) {
    // Draw compares the view with this pointer, so both the view losing the highlight and the one
    // gaining it need a repaint.
    if (plug_view == highlighted_plug_view) return;
    if (highlighted_plug_view != nullptr) highlighted_plug_view->InvalidateOwnRect();
    highlighted_plug_view = plug_view;
    if (plug_view != nullptr) plug_view->InvalidateOwnRect();
}

CPlugWnd* CPlugWnd::GetHighlighted() noexcept {
    return highlighted_plug_view;
}

VisualPoint CPlugWnd::GetWireAnchor() {
    const VisualRect r = GetRect();
    // One pixel outside the box, halfway down: a 60 x 15 output gives (61, 7), an input (-1, 7).
    const bool output = plug_ != nullptr && plug_->GetDirection() == DR_OUT;
    return {output ? r.width() + 1 : -1, r.height() / 2};
}

wire_drag_host* CPlugWnd::FindDragHost() {
    for (CVisualOb* p = GetParent(); p != nullptr; p = p->GetParent())
        if (auto* host = dynamic_cast<wire_drag_host*>(p)) return host;
    return nullptr;
}

void CPlugWnd::UpdatePlugPosition() {
    if (plug_ == nullptr) return;
    // The anchor is stored in the coordinates of the nearest drag host above; a view that has none
    // leaves the plug's point unchanged.
    auto* host = dynamic_cast<CVisualOb*>(FindDragHost());
    if (host == nullptr) return;
    const VisualPoint p = MapPointTo(host, GetWireAnchor());
    plug_->SetViewPoint(p.x, p.y);
}

void CPlugWnd::UpdateText() {
    if (plug_ == nullptr) return;
    const std::string name = plug_->get_name();
    switch (plug_->GetDirection()) {
    case DR_IN:
        SetText("-" + name);
        break;
    case DR_OUT:
        SetRightAligned(true);
        SetText(name + "-");
        break;
    default:
        SetText(name);
        break;
    }
    SetTransparent(true);
    const plug_colour c = CPlug2::GetDatatypeColour(plug_->GetDatatype(), false);
    SetTextColor(platform::rgb(c.red, c.green, c.blue));
}

int CPlugWnd::OnNotify(Notifier* notifier, int code, intptr_t data) {
    const bool from_plug = plug_ != nullptr && notifier == static_cast<Notifier*>(plug_);
    switch (code) {
    case NOTIFY_ENDING:
        // Another sender's ending goes on to the base class. For the view's own plug the pointer
        // is dropped, so later calls find null.
        if (!from_plug) break;
        StopObservingPlug();
        if (highlighted_plug_view == this) SetHighlighted(nullptr);
        return 0;
    case NOTIFY_WIRE_HIGHLIGHT:
        if (!from_plug) break;
        // The data word carries the colour itself; UpdateText puts the datatype's colour back.
        SetTextColor(static_cast<platform::ColorRef>(data));
        return 0;
    case notify_update_position:
        UpdatePlugPosition();
        return 0;
    case notify_repaint_wires:
        if (plug_ != nullptr) plug_->NotifyWires(NOTIFY_SELECTED, 0);
        return 0;
    default:
        break;
    }
    return CMyTextLabel::OnNotify(notifier, code, data);
}

std::string CPlugWnd::GetToolTipText() {
    if (plug_ == nullptr) return {};
    std::string hint = plug_->GetHintText();
    // The tip ends before the first full stop: "Pitch. In volts" gives "Pitch". A hint with no
    // stop, or starting with one, is shown whole.
    const size_t dot = hint.find('.');
    if (dot == std::string::npos || dot == 0) return hint;
    return hint.substr(0, dot);
}

void CPlugWnd::Open() {
    // A skin change reopens the view: its font may be another.
    coverage_.reset();
    UpdateText();
    CMyTextLabel::Open();
    // UpdateText makes the label transparent, so the filled ground of a GUI plug has to be set
    // after it.
    if (plug_ != nullptr && plug_->IsGuiPlug()) {
        SetTransparent(false);
        SetBackColor(gui_plug_ground);
    }
    UpdatePlugPosition();
}

void CPlugWnd::SetRect(const VisualRect& rect) {
    CMyTextLabel::SetRect(rect);
    // An output's wires leave at the right edge, which moves when the box widens.
    if (IsOpen()) UpdatePlugPosition();
}

const coverage_spans& CPlugWnd::TextCoverage() {
    const VisualRect c = GetClientRect();
    const std::shared_ptr<const platform::Font> font = GetStyle().GetFont();
    const uint32_t alignment = GetLabelFlags() & (right_aligned | centred);
    // The text colour is no part of the key: the cover holds no colour, so a recoloured label
    // reuses it. The returned reference lasts until the next rebuild or Open.
    if (coverage_ && coverage_->font == font.get() && coverage_->width == c.width() &&
        coverage_->height == c.height() && coverage_->alignment == alignment && coverage_->text == GetText())
        return coverage_->spans;
    auto made = std::make_unique<text_coverage>();
    made->text = GetText();
    made->font = font.get();
    made->width = std::max(0, c.width());
    made->height = std::max(0, c.height());
    made->alignment = alignment;
    // Drawn in black on white: what each pixel lost of its white is its cover.
    platform::Surface scratch(made->width, made->height, 0xFFFFFF);
    platform::DeviceContext dc(scratch);
    dc.SelectFont(font);
    dc.SetTextColor(0);
    dc.SetBkMode(platform::BkMode::transparent);
    const bool right = (alignment & right_aligned) != 0;
    const bool centre = (alignment & centred) != 0;
    dc.SetTextAlign((right    ? platform::ta_right
                     : centre ? platform::ta_center
                              : platform::ta_left) |
                    platform::ta_top);
    // The x is the alignment's reference point: at width 80 it is 80 for right, 40 for centred and
    // 0 for left.
    dc.TextOut(right ? made->width : centre ? made->width / 2 : 0, 0, made->text);
    made->spans.TakeFrom(scratch);
    coverage_ = std::move(made);
    return coverage_->spans;
}

void CPlugWnd::Draw(platform::DeviceContext& dc) {
    const VisualRect c = GetClientRect();
    // The highlight wins over a GUI plug's own ground; a transparent label without it fills
    // nothing.
    if (highlighted_plug_view == this)
        dc.FillSolidRect(c, highlight_ground);
    else if ((GetLabelFlags() & transparent) == 0)
        dc.FillSolidRect(c, GetBackColor());
    // The text shaped once, blended in its colour over the ground.
    TextCoverage().Blend(dc, {0, 0}, GetTextColor());
    // No focus frame: a press on a plug view gives the focus to the structure visual, and a plug
    // view is never selected itself.
}

void CPlugWnd::DoLButtonDown(unsigned flags, int x, int y) {
    // Outside edit mode a press does nothing here, so no wire drag starts.
    if (!InEditMode()) return;
    CMyTextLabel::DoLButtonDown(flags, x, y);
    if (wire_drag_host* host = FindDragHost()) host->BeginWireDrag(*this);
}

} // namespace kv
