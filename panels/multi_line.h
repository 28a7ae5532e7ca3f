#pragma once
// MultiLine: a windowless polyline. Its points are kept relative to its own rectangle, which
// FitBounds shrinks around them with room for a wide pen and an arrow head. It lies in layer 0,
// behind the module boxes, and is hit only near one of its segments.
//
// CLineWnd: the picture of a wire in a structure view. It routes itself from the output plug's
// connection point to the input plug's (both in the coordinates of the structure visual, its
// parent), with 10-pixel stubs where the wire would otherwise double back or where several
// wires meet at one input; colours itself by the sending plug's datatype; and, with
// high-quality graphics, draws anti-aliased with an arrow head pointing into the input (into
// both ends for a wire from a GUI plug). A selected wire is drawn wider and opaque.
//
// Ownership: a wire picture shows a wire it does not own; it observes the wire while it exists
// and is destroyed by its parent when the wire ends or leaves its container.
//
// GUI thread only.

#include "panels/coverage_spans.h"
#include "panels/paint_object.h"
#include "platform/gui/system.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kv::platform {
enum class LineCap;
struct PathPen;
struct PointF;
} // namespace kv::platform

namespace kv {

class CLine2;

// Anti-aliased wires and arrow heads; off, wires are plain aliased lines. The program sets it in
// the services record at start-up from its settings.
bool high_quality_graphics() noexcept;

class MultiLine : public CPaintObject {
  public:
    MultiLine();
    ~MultiLine() override;

    // Empties the points and makes (x, y) the only one.
    void MoveTo(int x, int y);
    void LineTo(int x, int y);
    // The rectangle becomes the points' bounding box grown by 3 pixels left and right and 7
    // above and below, and the points are made relative to it. Nothing without points.
    void FitBounds();

    const std::vector<VisualPoint>& GetPoints() const noexcept { return points_; }
    void SetColour(platform::ColorRef colour) noexcept { colour_ = colour; }
    platform::ColorRef GetColour() const noexcept { return colour_; }
    void SetPenWidth(int width) noexcept { pen_width_ = width; }
    int GetPenWidth() const noexcept { return pen_width_; }

    void Open() override;
    int GetLayer() override { return 0; }
    // Inside the client area and within (pen width + 2) / 2 pixels (at least 1) of a segment.
    bool HitTest(VisualPoint p) override;
    // Alpha 143 at the pen width; selected, twice the width and opaque.
    void Draw(platform::DeviceContext& dc) override;
    // The anti-aliased line is blended from a cover of the rectangle's size; a plain line keeps
    // within the 3 pixels FitBounds leaves at the sides while its pen, doubled when selected, is
    // at most 4 wide.
    paint_extent GetPaintExtent() override {
        return high_quality_graphics() || pen_width_ <= 2 ? paint_extent::inside : paint_extent::spills;
    }

  protected:
    // From the last point back to the first, so that a start cap sits at the last point. Caps
    // and alpha are used only with high-quality graphics.
    void DrawPolyline(platform::DeviceContext& dc, platform::ColorRef colour, float width, uint8_t alpha,
                      platform::LineCap start_cap, platform::LineCap end_cap);

  private:
    // The anti-aliased line as cover, made again when its shape, width or caps change.
    const coverage_spans& Coverage(float width, platform::LineCap start_cap, platform::LineCap end_cap);
    // False, with nothing made, for a path that turns back up or down.
    static bool StrokeInBands(const std::vector<platform::PointF>& path, const platform::PathPen& pen, int w,
                              int h, coverage_spans& out);
    // Up to this many pixels a line is stroked on one scratch surface of its rectangle; above, in
    // bands of rows over the columns it reaches in each.
    static constexpr int64_t whole_stroke_pixels = int64_t{1} << 20;
    static constexpr int band_rows = 256;

    std::vector<VisualPoint> points_;
    platform::ColorRef colour_ = 0;
    int pen_width_ = 1;
    // What the kept cover was stroked from. Lines stroked alike (the wires between boxes of a
    // regular layout) share one cover, which lives as long as a line uses it.
    struct stroke_key {
        int width = -1, height = -1;
        float pen = 0;
        platform::LineCap start_cap{}, end_cap{};
        std::vector<VisualPoint> points;
    };
    stroke_key coverage_key_;
    std::shared_ptr<const coverage_spans> coverage_;
};

class CLineWnd : public MultiLine {
  public:
    // Made closed; Open observes the wire and routes it.
    explicit CLineWnd(CLine2* wire);
    // Stops observing the wire while it still exists.
    ~CLineWnd() override;

    CLine2* GetWire() const noexcept { return wire_; }
    // The points from the plugs' connection points; the rectangle is fitted to them.
    void Route();
    // Red for a wire marked on a refused feedback path; else the sending plug's datatype colour,
    // the bright form while the module at either end is selected.
    platform::ColorRef GetWireColour();

    // 35 from the wire re-routes an open picture; 8 and 16 from it destroy the picture through
    // its parent; others as any painted object (9 and 36 repaint).
    int OnNotify(Notifier* notifier, int code, intptr_t data) override;
    // Wires do not snap: they follow their plugs.
    void SnapToGrid(VisualPoint /*delta*/) override {}
    void Open() override;
    void Draw(platform::DeviceContext& dc) override;
    // The wire's own selection flag.
    bool IsSelected() override;
    void SetSelected(bool selected) override;
    // In edit mode: a plain press selects the wire alone, Shift adds it, Ctrl toggles it.
    void DoLButtonDown(unsigned flags, int x, int y) override;
    // The structure visual's menu, at the same point.
    void BuildContextMenu(VisualMenu& menu, int x, int y) override;

  private:
    void StopObservingWire();

    CLine2* wire_ = nullptr; // not owned
    bool observing_ = false;
};

} // namespace kv
