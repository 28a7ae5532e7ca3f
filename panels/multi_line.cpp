#include "panels/multi_line.h"

#include "common/app_services.h"
#include "model/document/objects/line.h"
#include "model/document/objects/plug.h"
#include "model/document/objects/ug.h"
#include "platform/gui/device_context.h"
#include "platform/gui/image/surface.h"
#include "platform/gui/input.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace kv {

namespace {

// Pixels a stub runs straight out of a plug before the wire turns.
constexpr int wire_stub = 10;
// An input nearer than this to the right of its output makes the wire double back: both ends
// get stubs.
constexpr int wire_straight_run = 20;
constexpr uint8_t wire_alpha = 143;
constexpr platform::ColorRef feedback_red = 0x0000FF;

// A wire being taken out of its container still lists itself at its plugs while its pictures
// go; the others at the same input must not count it when they route again.
const CLine2* leaving_wire = nullptr;

platform::ColorRef to_colour_ref(const plug_colour& c) {
    return platform::rgb(c.red, c.green, c.blue);
}

// The wires of the input other than the one given re-route (their stubs depend on the count).
void reroute_other_wires(CPlug2* input, const CLine2* except) {
    if (input == nullptr) return;
    const std::vector<CLine2*> wires = input->GetWires();
    for (CLine2* wire : wires)
        if (wire != except) wire->Notify(NOTIFY_RECT_CHANGED, 0);
}

} // namespace

bool high_quality_graphics() noexcept {
    return program_services().high_quality_graphics;
}

// --- MultiLine -----------------------------------------------------------------------------------

MultiLine::MultiLine() {
    SetFlags(VF_OWNED, true);
}

MultiLine::~MultiLine() {
    CPaintObject::Close();
}

void MultiLine::MoveTo(int x, int y) {
    points_.clear();
    points_.push_back({x, y});
}

void MultiLine::LineTo(int x, int y) {
    points_.push_back({x, y});
}

void MultiLine::FitBounds() {
    if (points_.empty()) return;
    VisualRect box{points_.front().x, points_.front().y, points_.front().x, points_.front().y};
    for (const VisualPoint& p : points_) {
        box.left = std::min(box.left, p.x);
        box.top = std::min(box.top, p.y);
        box.right = std::max(box.right, p.x);
        box.bottom = std::max(box.bottom, p.y);
    }
    box = {box.left - 3, box.top - 7, box.right + 3, box.bottom + 7};
    for (VisualPoint& p : points_) p = {p.x - box.left, p.y - box.top};
    const VisualRect current = GetRect();
    SetRect(box.offset(current.left, current.top));
}

void MultiLine::Open() {
    FitBounds();
    CPaintObject::Open();
}

bool MultiLine::HitTest(VisualPoint p) {
    if (!GetClientRect().contains(p)) return false;
    for (size_t i = 1; i < points_.size(); ++i) {
        const VisualPoint a = points_[i - 1];
        const VisualPoint b = points_[i];
        if (point_near_segment(a.x, a.y, b.x, b.y, p.x, p.y, pen_width_ + 2)) return true;
    }
    return false;
}

void MultiLine::Draw(platform::DeviceContext& dc) {
    const bool selected = IsSelected();
    DrawPolyline(dc, colour_, static_cast<float>(selected ? pen_width_ * 2 : pen_width_),
                 selected ? 255 : wire_alpha, platform::LineCap::flat, platform::LineCap::flat);
}

void MultiLine::DrawPolyline(platform::DeviceContext& dc, platform::ColorRef colour, float width,
                             uint8_t alpha, platform::LineCap start_cap, platform::LineCap end_cap) {
    if (points_.size() < 2) return;
    if (!high_quality_graphics()) {
        const std::vector<VisualPoint> reversed(points_.rbegin(), points_.rend());
        const platform::Pen old = dc.SelectPen({platform::PenStyle::solid, static_cast<int>(width), colour});
        dc.Polyline(reversed);
        dc.SelectPen(old);
        return;
    }
    // Stroked once; each tile blends the kept cover.
    Coverage(width, start_cap, end_cap).Blend(dc, {0, 0}, colour, alpha);
}

const coverage_spans& MultiLine::Coverage(float width, platform::LineCap start_cap,
                                          platform::LineCap end_cap) {
    const VisualRect c = GetClientRect();
    const int w = std::max(0, c.width()), h = std::max(0, c.height());
    const stroke_key& k = coverage_key_;
    if (coverage_ && k.width == w && k.height == h && k.pen == width && k.start_cap == start_cap &&
        k.end_cap == end_cap && k.points == points_)
        return *coverage_;
    // GUI thread only.
    static std::unordered_map<std::string, std::weak_ptr<const coverage_spans>> shared;
    static size_t tidy_at = 256;
    std::string key = std::to_string(w) + 'x' + std::to_string(h) + ' ' + std::to_string(width) + ' ' +
                      std::to_string(static_cast<int>(start_cap)) + std::to_string(static_cast<int>(end_cap));
    for (const VisualPoint& p : points_) key += ' ' + std::to_string(p.x) + ',' + std::to_string(p.y);
    coverage_key_ = {w, h, width, start_cap, end_cap, points_};
    std::weak_ptr<const coverage_spans>& slot = shared[key];
    coverage_ = slot.lock();
    if (coverage_) return *coverage_;
    std::vector<platform::PointF> path;
    path.reserve(points_.size());
    for (auto p = points_.rbegin(); p != points_.rend(); ++p)
        path.push_back({static_cast<float>(p->x), static_cast<float>(p->y)});
    const platform::PathPen pen{0, 255, width, platform::LineJoin::round, start_cap, end_cap};
    auto made = std::make_shared<coverage_spans>();
    // Drawn opaque black on white: what each pixel lost of its white is its cover.
    if (int64_t{w} * h <= whole_stroke_pixels || !StrokeInBands(path, pen, w, h, *made)) {
        platform::Surface scratch(w, h, 0xFFFFFF);
        platform::DeviceContext sdc(scratch);
        sdc.DrawPath(path, false, pen);
        made->TakeFrom(scratch);
    }
    slot = made;
    coverage_ = std::move(made);
    if (shared.size() > tidy_at) {
        std::erase_if(shared, [](const auto& entry) { return entry.second.expired(); });
        tidy_at = 2 * shared.size() + 256;
    }
    return *coverage_;
}

// A wire across a large document (the last module of a long chain back to the first row, say) has
// a rectangle of millions of pixels and covers a thin line of them. Stroked whole, even clipped to
// a small surface, the toolkit walks the line's whole length for every surface; so each band of
// rows gets only the piece of the path that runs through it (grown by the reach of a join, cap or
// arrow head), stroked over the columns that piece reaches. Where a piece is cut, the cut lies
// outside the band by that reach, and the band's pixels are those of the whole line (the
// toolkit's rounding of the cut points moves an edge pixel's cover by a few 255ths at most).
bool MultiLine::StrokeInBands(const std::vector<platform::PointF>& path, const platform::PathPen& pen, int w,
                              int h, coverage_spans& out) {
    // Routed wires run one way down or up the view; a path that turns back is left to the whole stroke.
    bool down = true, up = true;
    for (size_t i = 0; i + 1 < path.size(); ++i) {
        down = down && path[i + 1].y >= path[i].y;
        up = up && path[i + 1].y <= path[i].y;
    }
    if (!down && !up) return false;
    out.Reset(w, h);
    // A round join, a square cap, an arrow head (three widths back, one to the side) and the
    // anti-aliased edge lie within this of the path.
    const double reach = 4.0 * pen.width + 4.0;
    std::vector<platform::PointF> piece;
    for (int top = 0; top < h; top += band_rows) {
        const int bottom = std::min(h, top + band_rows);
        const double low = top - reach, high = bottom + reach;
        piece.clear();
        bool starts_whole = false, ends_whole = false;
        for (size_t i = 0; i + 1 < path.size(); ++i) {
            const double ax = path[i].x, ay = path[i].y, bx = path[i + 1].x, by = path[i + 1].y;
            // The part of the segment within the rows low to high, as a range of its parameter.
            double t0 = 0, t1 = 1;
            if (ay == by) {
                if (ay < low || ay > high) continue;
            } else {
                const double ta = (low - ay) / (by - ay), tb = (high - ay) / (by - ay);
                t0 = std::max(0.0, std::min(ta, tb));
                t1 = std::min(1.0, std::max(ta, tb));
                if (t0 > t1) continue;
            }
            const platform::PointF from{static_cast<float>(ax + t0 * (bx - ax)),
                                        static_cast<float>(ay + t0 * (by - ay))};
            const platform::PointF to{static_cast<float>(ax + t1 * (bx - ax)),
                                      static_cast<float>(ay + t1 * (by - ay))};
            if (piece.empty()) {
                piece.push_back(t0 == 0 ? path[i] : from);
                starts_whole = i == 0 && t0 == 0;
            }
            piece.push_back(t1 == 1 ? path[i + 1] : to);
            ends_whole = i + 2 == path.size() && t1 == 1;
        }
        if (piece.size() < 2) continue;
        float left = static_cast<float>(w), right = 0;
        for (const platform::PointF& p : piece) {
            left = std::min(left, p.x);
            right = std::max(right, p.x);
        }
        const int from = std::max(0, static_cast<int>(std::floor(left - reach)));
        const int to = std::min(w, static_cast<int>(std::ceil(right + reach)) + 1);
        if (from >= to) continue;
        platform::PathPen cut = pen;
        if (!starts_whole) cut.start_cap = platform::LineCap::flat;
        if (!ends_whole) cut.end_cap = platform::LineCap::flat;
        platform::Surface scratch(to - from, bottom - top, 0xFFFFFF);
        platform::DeviceContext sdc(scratch);
        sdc.SetViewportOrg({-from, -top});
        sdc.DrawPath(piece, false, cut);
        out.TakeRows(scratch, from, top);
    }
    return true;
}

// --- CLineWnd ------------------------------------------------------------------------------------

CLineWnd::CLineWnd(CLine2* wire) : wire_(wire) {
    SetFlags(VF_OWNED | VF_SELECTABLE_BOX, true);
    SetPenWidth(2);
}

CLineWnd::~CLineWnd() {
    CPaintObject::Close();
    StopObservingWire();
}

void CLineWnd::StopObservingWire() {
    if (observing_ && wire_ != nullptr) wire_->RemoveObserver(this);
    observing_ = false;
}

void CLineWnd::Route() {
    CPlug2* from = wire_ != nullptr ? wire_->GetFromPlug() : nullptr;
    CPlug2* to = wire_ != nullptr ? wire_->GetToPlug() : nullptr;
    if (from == nullptr || to == nullptr) return;
    const VisualRect r = GetRect();
    const VisualPoint out{from->GetViewX() - r.left, from->GetViewY() - r.top};
    const VisualPoint in{to->GetViewX() - r.left, to->GetViewY() - r.top};
    size_t wires_in = 0;
    for (const CLine2* wire : to->GetWires()) wires_in += wire != leaving_wire ? 1 : 0;
    bool in_stub = wires_in > 1;
    bool out_stub = false;
    if (in.x < out.x + wire_straight_run) in_stub = out_stub = true;
    MoveTo(out.x, out.y);
    if (out_stub) LineTo(out.x + wire_stub, out.y);
    if (in_stub) LineTo(in.x - wire_stub, in.y);
    LineTo(in.x, in.y);
    FitBounds();
}

platform::ColorRef CLineWnd::GetWireColour() {
    if (wire_ == nullptr) return 0;
    if (wire_->IsHighlighted()) return feedback_red;
    CPlug2* from = wire_->GetFromPlug();
    if (from == nullptr) return 0;
    bool bright = false;
    for (CPlug2* end : {from, wire_->GetToPlug()})
        if (end != nullptr && end->GetOwner() != nullptr && end->GetOwner()->IsSelected()) bright = true;
    return to_colour_ref(CPlug2::GetDatatypeColour(from->GetDatatype(), bright));
}

int CLineWnd::OnNotify(Notifier* notifier, int code, intptr_t data) {
    const bool from_wire = wire_ != nullptr && notifier == static_cast<Notifier*>(wire_);
    if (!from_wire) return MultiLine::OnNotify(notifier, code, data);
    switch (code) {
    case NOTIFY_ENDING:
    case NOTIFY_DETACH: {
        StopObservingWire();
        CLine2* leaving = wire_;
        wire_ = nullptr;
        // The wires left at the input may lose their shared stub.
        leaving_wire = leaving;
        reroute_other_wires(leaving->GetToPlug(), leaving);
        leaving_wire = nullptr;
        if (CVisualOb* parent = GetParent()) parent->DestroyChild(this); // this is gone now
        return 0;
    }
    case NOTIFY_RECT_CHANGED:
        if (IsOpen()) {
            InvalidateOwnRect();
            Route();
            InvalidateOwnRect();
        }
        return 0;
    default:
        return MultiLine::OnNotify(notifier, code, data);
    }
}

void CLineWnd::Open() {
    if (IsOpen()) return;
    if (wire_ != nullptr && !observing_) {
        wire_->AddObserver(this);
        observing_ = true;
    }
    Route();
    MultiLine::Open();
    // A wire joining others at an input gives them the shared stub.
    if (wire_ != nullptr) reroute_other_wires(wire_->GetToPlug(), wire_);
}

void CLineWnd::Draw(platform::DeviceContext& dc) {
    if (GetPoints().size() < 2) return;
    const platform::ColorRef colour = GetWireColour();
    const bool selected = IsSelected();
    if (!high_quality_graphics()) {
        const int width = selected ? GetPenWidth() * 2 : GetPenWidth();
        DrawPolyline(dc, colour, static_cast<float>(width), 255, platform::LineCap::flat,
                     platform::LineCap::flat);
        return;
    }
    const int width = selected ? GetPenWidth() + GetPenWidth() / 2 : GetPenWidth();
    CPlug2* from = wire_ != nullptr ? wire_->GetFromPlug() : nullptr;
    const bool gui = from != nullptr && from->IsGuiPlug();
    DrawPolyline(dc, colour, static_cast<float>(width), selected ? 255 : wire_alpha, platform::LineCap::arrow,
                 gui ? platform::LineCap::arrow : platform::LineCap::flat);
}

bool CLineWnd::IsSelected() {
    return wire_ != nullptr && wire_->IsSelected();
}

void CLineWnd::SetSelected(bool selected) {
    if (wire_ == nullptr || selected == wire_->IsSelected()) return;
    wire_->SetSelected(selected, false);
    InvalidateOwnRect();
}

void CLineWnd::DoLButtonDown(unsigned /*flags*/, int /*x*/, int /*y*/) {
    if (wire_ == nullptr || !InEditMode()) return;
    const unsigned keys = GetKeyFlags();
    if ((keys & platform::mk_control) != 0)
        wire_->SetSelected(!wire_->IsSelected(), false);
    else if ((keys & platform::mk_shift) != 0)
        wire_->SetSelected(true, false);
    else
        wire_->SetSelected(true, true);
    InvalidateOwnRect();
}

void CLineWnd::BuildContextMenu(VisualMenu& menu, int x, int y) {
    CVisualOb* parent = GetParent();
    if (parent == nullptr) return;
    const VisualRect r = GetRect();
    parent->BuildContextMenu(menu, x + r.left, y + r.top);
    // The command comes back here with this picture's point and goes up converted.
    SetContextMenuObject(this);
}

} // namespace kv
