#pragma once
// CPanelBoxWnd: the picture of a group box (CPanelBox2) on a front panel. The frame is cut from
// the skin image "lines": four corners, edge pieces repeated along the sides, and two caps that
// leave a gap in the top edge for the title, which is written in the skin's text style
// "panel_group". The box lies behind every other panel item (layer 1) and answers the mouse only
// on its frame, so that the controls inside stay within reach.
//
// Metrics, from the image and its description: W the image width, FW x FH the description's frame
// size, T = W - FW the line thickness, S the segment count; CH is the average character height of
// "panel_group". The image holds the corners in its top-left FW x FH block (each FW/2 x FH/2, the
// right and lower ones starting one pixel past the half), a horizontal edge strip T rows high
// below it, and a vertical edge strip T columns wide right of it.
//
// GUI thread only. The image is held only while the visual is open.

#include "panels/paint_object.h"
#include "panels/skin_bitmap.h"

#include <cstdint>

namespace kv {

class CPanelBox2;

class CPanelBoxWnd : public CPaintObject {
  public:
    // Resizable, owned, movable and selectable on the panel (flags 0x720).
    explicit CPanelBoxWnd(CPanelBox2& box);
    ~CPanelBoxWnd() override;

    // A new title repaints the box.
    int OnNotify(Notifier* notifier, int code, intptr_t data) override;
    // Takes the skin's "lines" image, dropping any held before.
    void Open() override;
    void Close() override;
    int GetLayer() override { return 1; }
    // Only the frame: a point more than T + 4 pixels inside the sides (and the title's quarter
    // line height further at the top and bottom) is left to whatever lies behind.
    bool HitTest(VisualPoint p) override;
    // Corners, title gap and title, edges, then the edit-mode selection. Pieces of no width or
    // height are left out, and an edge whose step would not advance is not drawn.
    void Draw(platform::DeviceContext& dc) override;

  private:
    // Wide enough that differences of a skin description's values cannot overflow.
    struct frame_metrics {
        int64_t fw = 0, fh = 0; // frame size of the description
        int64_t t = 0;          // line thickness
        int64_t s = 0;          // segment count
        int64_t ch = 0;         // average character height of the title style
    };
    frame_metrics Measure();

    skin_image_ref image_;
};

// Lets group boxes make their pictures from here on. Called once at start-up.
void install_panel_box_visuals();

} // namespace kv
