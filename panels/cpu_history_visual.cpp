/*
 * Paints a CPU load history: a middle line, a square per copy coloured by its state, the load
 * curve and the average as text, later items over earlier ones. The face reads the history
 * parameter afresh on each paint, and CMyCpuHistory puts that face in a window.
 */
#include "panels/cpu_history_visual.h"

#include "model/document/objects/cpu_history_parameter.h"
#include "model/document/parameter_adapters.h"
#include "platform/gui/device_context.h"
#include "platform/gui/system.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

namespace kv {
cpu_history_face::cpu_history_face(parameter_cpu_history& history)
    : hasOwnerDrawn(history, true), history_(history) {}

platform::Size cpu_history_face::GetOwnerDrawnSize() {
    return {parameter_cpu_history::panel_width, parameter_cpu_history::panel_height};
}

int cpu_history_face::RowOf(float percent, int h) noexcept {
    // The full height stands for 10 percent: with h = 100, a load of 5 gives row 50, while 20
    // gives -100, which is held at -1.
    const float row = static_cast<float>(h) - static_cast<float>(h) * percent * 0.1f;
    // A load far off the picture stays just outside it rather than overflowing a pixel number;
    // a NaN reads as no load.
    if (std::isnan(row)) return h;
    // The NaN test has to come before this, since clamp would pass a NaN through and its
    // conversion to int is undefined.
    return static_cast<int>(std::clamp(row, -1.0f, static_cast<float>(h + 1)));
}

owner_drawn_colour cpu_history_face::StateColour(uint8_t state) noexcept {
    switch (state) {
    case cpu_report::suspended:
        return suspended_colour;
    case cpu_report::sleeping:
        return sleeping_colour;
    default:
        return running_colour;
    }
}

void cpu_history_face::OnOwnerDrawnPaint(owner_drawn_host&, owner_drawn_surface& surface) {
    const platform::Size size = surface.GetSize();
    const int w = size.cx;
    const int h = size.cy;
    if (w <= 0 || h <= 0) return;
    surface.DrawLine({0, h / 2}, {w, h / 2}, mid_line_colour);

    const std::span<const uint8_t> states = history_.GetCopyStates();
    // Copies beyond max_squares are not shown.
    for (size_t i = 0; i < states.size() && i < static_cast<size_t>(max_squares); ++i) {
        const int x = static_cast<int>(i) * square_pitch;
        surface.FillRect({x, 0, x + square_size, square_size}, StateColour(states[i]));
    }

    const std::array<float, parameter_cpu_history::history_length> samples = history_.GetHistory();
    std::array<platform::Point, drawn_samples> line{};
    // One sample per pixel column, from index 0 at the left, so drawn_samples must not exceed
    // history_length.
    for (int x = 0; x < drawn_samples; ++x)
        line[static_cast<size_t>(x)] = {x, RowOf(samples[static_cast<size_t>(x)], h)};
    surface.Polyline(line, history_colour, 1);
    // The line's last point is not part of the polyline.
    surface.SetPixel(line.back().x, line.back().y, history_colour);

    surface.SelectTextStyle("tty");
    surface.SetTextColour(average_colour);
    surface.DrawText(w, 0, history_.GetAverageText(), owner_drawn_surface::align::right);
}

// The holder base provides drawing, whose address the window base receives.
CMyCpuHistory::CMyCpuHistory(parameter_cpu_history& history)
    : detail::cpu_history_face_holder(history),
      owner_drawn_window(&drawing, false, owner_drawn_window_style{platform::rgb(0, 0, 0)}) {}

CVisualOb* make_cpu_history_window(parameter_cpu_history& history) {
    auto* window = new CMyCpuHistory(history);
    window->ObserveClient();
    return window;
}

} // namespace kv
