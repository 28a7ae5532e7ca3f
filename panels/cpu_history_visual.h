#pragma once
// The picture of a module's CPU history (model/document/parameter_adapters.h): a small window showing the
// module's share of each metering window as a line, newest on the right, with the smoothed
// average printed in the top right corner, and a square in the top left corner for each of the
// module's engine copies (the first ten) in the colour of its state. It repaints whenever the
// history takes a sample, which comes with the copies' latest states.
//
// GUI thread only.

#include "model/document/objects/owner_drawn_services.h"
#include "panels/owner_drawn.h"
#include "panels/wnd_ob.h"

#include <cstdint>

namespace kv {

class CVisualOb;
class parameter_cpu_history;

// What the window draws, for the window's host to call.
class cpu_history_face final : public hasOwnerDrawn {
  public:
    static constexpr owner_drawn_colour mid_line_colour = 0x00006400;  // RGB 0, 100, 0
    static constexpr owner_drawn_colour history_colour = 0x0000FF00;   // RGB 0, 255, 0
    static constexpr owner_drawn_colour average_colour = 0x00FFC8C8;   // RGB 200, 200, 255
    static constexpr owner_drawn_colour suspended_colour = 0x0000009B; // RGB 155, 0, 0
    static constexpr owner_drawn_colour sleeping_colour = 0x00005A9B;  // RGB 155, 90, 0
    static constexpr owner_drawn_colour running_colour = 0x0037FF00;   // RGB 0, 255, 55
    // A square of square_size pixels per engine copy from the top left corner, one every
    // square_pitch pixels, for at most max_squares copies.
    static constexpr int square_size = 4;
    static constexpr int square_pitch = 5;
    static constexpr int max_squares = 10;
    // Samples drawn, one pixel apart from x = 0, oldest first.
    static constexpr int drawn_samples = 99;

    explicit cpu_history_face(parameter_cpu_history& history);

    void OnOwnerDrawnPaint(owner_drawn_host& host, owner_drawn_surface& surface) override;
    platform::Size GetOwnerDrawnSize() override;

    // The row a load in percent is drawn on in a picture h pixels high: 10 percent reach the top.
    static int RowOf(float percent, int h) noexcept;
    // The colour of a copy's square for its state (cpu_report::copy_state).
    static owner_drawn_colour StateColour(uint8_t state) noexcept;

  private:
    parameter_cpu_history& history_;
};

// The history's window, owning its face and observing the history; the caller owns it until it
// is added to a parent.
CVisualOb* make_cpu_history_window(parameter_cpu_history& history);

namespace detail {
// Holds the face so that it is made before the window's host part and outlives it.
struct cpu_history_face_holder {
    explicit cpu_history_face_holder(parameter_cpu_history& history) : drawing(history) {}
    cpu_history_face drawing;
};
} // namespace detail

// A windowed host (panels/owner_drawn.h) over a face of its own, on black.
class CMyCpuHistory final : private detail::cpu_history_face_holder, public owner_drawn_window {
  public:
    explicit CMyCpuHistory(parameter_cpu_history& history);
};

} // namespace kv
