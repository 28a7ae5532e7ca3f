#pragma once
// Windows and child windows that show a device context's back buffer, with the mouse, key,
// focus, capture and timer messages the views and panels handle.
//
// Each window keeps a back buffer the size of its client area. A paint gives the handler a
// device context on that buffer whose clip box is the area to repaint (what was invalidated, or
// what became visible); what the handler leaves outside it keeps the pixels of earlier paints.
// Message boxes asked for during a paint are shown after it.
//
// Mouse capture is program-wide, one window at a time. SetCapture on the window that already has
// it and ReleaseCapture on a window without it do nothing. A window whose capture is taken away
// (another window captures, the window loses the focus, its top-level window is deactivated, it is
// hidden) gets OnCaptureLost once; giving it up with ReleaseCapture reports nothing.
//
// Presses always arrive as presses: the visual objects decide on double clicks themselves
// (DoubleClickRule, input.h). Mouse coordinates are client coordinates of the window handling the
// event; while a window holds the capture it gets every mouse event, mapped into its own client
// coordinates.
//
// Thread rules: GUI thread only.

#include "platform/gui/image/surface.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kv::platform {

class DeviceContext;
class Window;

// What a window reports. Every handler is optional; the defaults do nothing.
class WindowHandler {
  public:
    virtual ~WindowHandler() = default;
    virtual void OnPaint(DeviceContext& dc) { (void)dc; }
    virtual void OnSize(int cx, int cy) { (void)cx, (void)cy; }
    virtual void OnLButtonDown(unsigned flags, int x, int y) { (void)flags, (void)x, (void)y; }
    virtual void OnLButtonUp(unsigned flags, int x, int y) { (void)flags, (void)x, (void)y; }
    virtual void OnRButtonDown(unsigned flags, int x, int y) { (void)flags, (void)x, (void)y; }
    virtual void OnRButtonUp(unsigned flags, int x, int y) { (void)flags, (void)x, (void)y; }
    virtual void OnMouseMove(unsigned flags, int x, int y) { (void)flags, (void)x, (void)y; }
    // delta: a non-zero multiple of wheel_delta; finer wheels are summed up to whole notches.
    virtual void OnMouseWheel(unsigned flags, int delta, int x, int y) {
        (void)flags, (void)delta, (void)x, (void)y;
    }
    // key: a virtual-key code (input.h); flags: mk_shift, mk_control, kf_repeat.
    virtual void OnKeyDown(unsigned key, unsigned repeat, unsigned flags) {
        (void)key, (void)repeat, (void)flags;
    }
    virtual void OnKeyUp(unsigned key, unsigned repeat, unsigned flags) {
        (void)key, (void)repeat, (void)flags;
    }
    // A typed character (a Unicode code point; also 8, 9, 13 and 27 for Backspace, Tab, Enter
    // and Escape), after the key-down that typed it.
    virtual void OnChar(unsigned character, unsigned repeat, unsigned flags) {
        (void)character, (void)repeat, (void)flags;
    }
    virtual void OnSetFocus() {}
    virtual void OnKillFocus() {}
    virtual void OnCaptureLost() {}
    virtual void OnTimer(unsigned id) { (void)id; }
};

// The answer of a tool-tip hit test: which tool lies under the pointer (-1: none) and its text.
// The tip is renewed when the pointer moves onto another tool.
struct ToolTipAnswer {
    intptr_t tool = -1;
    std::string text;
};

// The width at which tool-tip texts wrap, in pixels.
inline constexpr int tool_tip_wrap_width = 128;

class Window {
  public:
    struct Impl;

    // A top-level window, or a child inside parent's client area. The handler is not owned and
    // must outlive the window. New windows are hidden.
    explicit Window(WindowHandler& handler, Window* parent = nullptr);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    Window* GetParent() const noexcept;
    void SetWindowText(std::string_view utf8);
    // Position and size: in the parent's client area for a child, on the screen otherwise.
    void MoveWindow(const Rect& rect);
    Rect GetWindowRect() const;
    // (0, 0, width, height).
    Rect GetClientRect() const;
    void ShowWindow(bool show);
    bool IsWindowVisible() const;
    // To the top or the bottom of its siblings' z-order, without moving, sizing or activating.
    void RaiseWindow();
    void LowerWindow();

    // Marks an area (client coordinates) for the next paint.
    void InvalidateRect(const Rect& rect);
    void Invalidate();
    // Paints what is marked now instead of at the next turn of the event loop.
    void UpdateWindow();

    void SetCapture();
    void ReleaseCapture();
    bool HasCapture() const noexcept;
    static Window* GetCapture() noexcept;

    void SetFocus();
    bool HasFocus() const;
    // Whether a control inside this window (an edit field, a button; none of our own windows)
    // has the keyboard focus.
    bool HasControlFocusWithin() const;

    // OnTimer(id) every period_ms on the program's clock until killed; setting an id again
    // restarts it with the new period.
    void SetTimer(unsigned id, int period_ms);
    void KillTimer(unsigned id);

    // Tool tips: when the pointer rests, hit_test (client coordinates) says which tool is there
    // and its text; a tool with an empty text shows no tip. nullptr: no tips.
    void SetToolTipSource(std::function<ToolTipAnswer(Point)> hit_test);
    // The text and screen rectangle of the tip that is showing; empty text when none is.
    static std::string ShownToolTip();
    static Rect ShownToolTipRect();

    // The client area as the handler paints it into a fresh surface, child windows drawn over it
    // at their places.
    Surface RenderOffscreen();
    // The client area as the toolkit shows it, child windows included.
    Surface Grab();

    Impl& impl() noexcept { return *impl_; }

  private:
    std::unique_ptr<Impl> impl_;
};

// The window system's own id of the window (an X11 window id under xcb), made native first when it
// was not: for code outside the toolkit that puts windows of its own into it, such as a hosted
// plug-in's editor. The toolkit has told the window system of it when this returns. 0 when the
// window system gives no id.
uintptr_t native_window_id(Window& window);

} // namespace kv::platform
