#pragma once
// The tool bar's CPU-load display: a bar as long as the load in percent, from green at no load
// to red at full load, with a black rest up to 100 pixels.
//
// GUI thread.

#include "platform/gui/device_context.h"
#include "platform/gui/window.h"

namespace kv {

class CMyCpuLoadWnd : public platform::WindowHandler {
  public:
    static constexpr int width = 100;

    // Percent; stored and repainted only when it differs. Not owned: the window to repaint.
    void SetLoad(float load);
    float GetLoad() const noexcept { return load_; }
    void SetWindow(platform::Window* window) noexcept { window_ = window; }
    void OnPaint(platform::DeviceContext& dc) override;

    // The bar's colour at a load; loads outside 0..100 (and NaN, as 0) take the nearer end.
    static platform::ColorRef BarColour(float load) noexcept;

  private:
    float load_ = 0.0f;
    platform::Window* window_ = nullptr;
};

} // namespace kv
