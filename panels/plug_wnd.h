#pragma once
// CPlugWnd: one plug of a module in a structure view, a short label in its module's box: "-In"
// at the left edge for an input, "Out-" right-aligned for an output, in the plug's datatype
// colour (a GUI plug on a blue-grey ground). It keeps the plug's connection point (where wires
// end) in the coordinates of the structure visual, shows the plug's hint up to its first full
// stop as a tool tip, and in edit mode starts a wire drag when pressed.
//
// While a wire is dragged at most one plug view in the program is highlighted (drawn on yellow):
// the one under the mouse that the dragged wire may join.
//
// wire_drag_host: what the structure visual offers its plug views; the nearest ancestor that is
// one takes the drag and defines the coordinates of connection points.
//
// Ownership: the plug is not owned; the view observes it from construction and forgets it when
// the plug ends. A dying plug view is never left highlighted. GUI thread only.

#include "panels/coverage_spans.h"
#include "panels/text_label.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kv {

class CPlug2;
class CPlugWnd;

class wire_drag_host {
  public:
    virtual ~wire_drag_host() = default;
    // The mouse went down on the plug view in edit mode.
    virtual void BeginWireDrag(CPlugWnd& plug_view) = 0;
};

class CPlugWnd : public CMyTextLabel {
  public:
    static constexpr platform::ColorRef gui_plug_ground = 0xC9BCA7;
    static constexpr platform::ColorRef highlight_ground = 0x00FFFF;
    // Notifications the module box sends its plug views (no notifier): the box moved or was
    // laid out; the module's selection changed.
    static constexpr int notify_update_position = 45;
    static constexpr int notify_repaint_wires = 46;

    explicit CPlugWnd(CPlug2* plug);
    ~CPlugWnd() override;

    // Repaints the old and the new highlighted view; null clears the highlight.
    static void SetHighlighted(CPlugWnd* plug_view);
    static CPlugWnd* GetHighlighted() noexcept;

    CPlug2* GetPlug() const noexcept { return plug_; }
    // Where wires end, in this view's own coordinates: one pixel outside the right edge of an
    // output, outside the left edge of an input, at half the height.
    VisualPoint GetWireAnchor();
    // Stores the anchor, in the structure visual's coordinates, as the plug's connection point;
    // the plug's wires follow.
    void UpdatePlugPosition();
    void UpdateText();
    // The structure visual above this view, or null.
    wire_drag_host* FindDragHost();

    // 8 from the plug forgets it; 36 takes the data as text colour; 45 updates the connection
    // point; 46 has the plug's wires repaint; others as a label (10: new text).
    int OnNotify(Notifier* notifier, int code, intptr_t data) override;
    // The plug's hint, cut before its first full stop unless the text starts with one.
    std::string GetToolTipText() override;
    void Open() override;
    void SetRect(const VisualRect& rect) override;
    void Draw(platform::DeviceContext& dc) override;
    // Edit mode only: selection and focus as for any painted object, then the wire drag.
    void DoLButtonDown(unsigned flags, int x, int y) override;

  private:
    void StopObservingPlug();
    // The label's text as cover, made again when the text, font, alignment or size changes.
    struct text_coverage {
        coverage_spans spans;
        std::string text;
        const void* font = nullptr;
        int width = 0, height = 0;
        uint32_t alignment = 0;
    };
    const coverage_spans& TextCoverage();

    CPlug2* plug_ = nullptr; // not owned
    // A structure view of 200 modules paints over a thousand labels in each full repaint: each
    // label shapes its text once and blends the kept coverage afterwards.
    std::unique_ptr<text_coverage> coverage_;
};

} // namespace kv
