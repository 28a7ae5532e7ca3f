#include "shell/cpu_load_wnd.h"

#include "platform/gui/system.h"

#include <algorithm>
#include <cmath>

namespace kv {

namespace {
// Percent limited to the bar's range; NaN reads as no load.
int whole_percent(float load) noexcept {
    if (std::isnan(load)) return 0;
    return static_cast<int>(std::clamp(load, 0.0f, 100.0f));
}
} // namespace

void CMyCpuLoadWnd::SetLoad(float load) {
    if (load == load_) return;
    load_ = load;
    if (window_ != nullptr) window_->Invalidate();
}

platform::ColorRef CMyCpuLoadWnd::BarColour(float load) noexcept {
    const int percent = whole_percent(load);
    return platform::rgb(static_cast<uint8_t>(155 + percent), static_cast<uint8_t>(255 - 2 * percent), 0);
}

void CMyCpuLoadWnd::OnPaint(platform::DeviceContext& dc) {
    const platform::Rect client = dc.surface().bounds();
    dc.FillSolidRect(client, platform::sys_color(platform::SysColor::btn_face));
    const int percent = whole_percent(load_);
    dc.FillSolidRect({0, 7, percent, 15}, BarColour(load_));
    // The column at the load keeps the face colour, a gap between the bar and its rest.
    if (percent + 1 < width) dc.FillSolidRect({percent + 1, 7, width, 15}, platform::rgb(0, 0, 0));
}

} // namespace kv
