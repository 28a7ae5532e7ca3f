#pragma once
// CWndOb: the visual object that owns a real window. It paints the window's visual children
// through one shared 128 x 128 tile (memory stays the same whatever the window's size) and turns
// the window's mouse, key, capture, focus, context-menu and tool-tip events into calls on the
// visual objects under the pointer or holding the focus or the capture.
//
// The window is made by the subclass (CreateWnd, usually in its Open) and destroyed by Close;
// every operation that needs it does nothing while it does not exist. Tiles are never cleared
// between paints: the bottom-most object of a window starts its drawing with FillBackgroundTile
// or covers its whole area.
//
// GUI thread only; the shared tile is plain program-wide data.

#include "panels/visual_ob.h"
#include "platform/gui/window.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kv {

class CWndOb : public CVisualOb {
  public:
    static constexpr int tile_size = 128;

    CWndOb();
    // Destroys the window; the last window object frees the shared tile.
    ~CWndOb() override;

    platform::Window* GetWnd() noexcept { return window_.get(); }
    // Makes the window, as a child of parent_window or a top-level window, at the stored
    // rectangle. Nothing when it exists already.
    platform::Window& CreateWnd(platform::Window* parent_window);
    // CreateWnd as a child of the nearest window object's window (or of the window that hosts
    // it), shown.
    platform::Window& CreateShownChildWnd();

    // --- Visual-object operations -------------------------------------------------------------
    VisualPoint LocalToWindow(int x, int y) override;
    void SetCapture() override;
    void OnKillFocus() override;
    void Invalidate(bool erase) override;
    // The window draws itself; nothing is drawn into an ancestor's context.
    void Paint(platform::DeviceContext& /*dc*/) override {}
    void RaiseWindow() override;
    void LowerWindow() override;
    void SetFocus() override;
    void OnMoved(VisualPoint offset) override;
    void Close() override;
    void SetRect(const VisualRect& rect) override;
    VisualRect GetClientRect() override;
    void InvalidateRect(const VisualRect& rect) override;
    // A press inside a window always finds a receiver: its root.
    bool IsSelectable() override { return true; }
    platform::Window* GetHostWnd() override;
    // Performs a pending automatic scroll step; how far the contents moved.
    virtual VisualPoint TakeScrollDelta() { return {}; }

    // --- Window-side entry points (client coordinates) ----------------------------------------
    virtual void PaintTiled(platform::DeviceContext& dc);
    virtual void OnLButtonDownRoute(unsigned flags, int x, int y);
    virtual void OnMouseMoveRoute(unsigned flags, int x, int y);
    virtual void OnLButtonUpRoute(unsigned flags, int x, int y);
    // delta: a multiple of 120 per notch, positive for a turn away from the user. Nothing here.
    virtual void OnMouseWheelRoute(unsigned /*flags*/, int /*delta*/, int /*x*/, int /*y*/) {}
    virtual void OnTimerRoute(unsigned /*id*/) {}
    // The capture object's drag ends where the last move left it: it gets its release at the
    // last pointer position, and no drop takes place.
    void OnCaptureLost();
    void OnKeyDownRoute(unsigned key, unsigned repeat, unsigned flags);
    void OnKeyUpRoute(unsigned key, unsigned repeat, unsigned flags);
    void OnCharRoute(unsigned character, unsigned repeat, unsigned flags);
    void OnContextMenuRoute(int screen_x, int screen_y, int x, int y);
    // The object under the point with a tool tip (flag 0x4000), identified by its address, and
    // its text; tool -1 when there is none.
    platform::ToolTipAnswer OnToolHitTest(VisualPoint p);
    // The hook wrapped standard controls call before their own message handling; nothing here.
    int PreWindowProc(unsigned /*message*/, uintptr_t /*wparam*/, intptr_t /*lparam*/) { return 0; }
    // Gives the window the system focus unless it has it.
    void SetWndFocus();
    // Screen position of the window's client area; (0, 0) without a window.
    VisualPoint WindowOrigin() const;

    // The grid of tiles of the paint under way, for a visual with many children that sorts them
    // into the tiles once per paint instead of looking at every one in every tile. Tiles stand
    // tile_size apart from (left, top) in window client coordinates, columns x rows of them, and
    // cover `area`; (column, row) is the tile being painted into tile_dc. Each paint has its own
    // serial. Valid only while PaintTiled runs; a paint inside a paint has its own.
    struct tile_pass {
        uint64_t serial = 0;
        const platform::DeviceContext* tile_dc = nullptr;
        VisualRect area{};
        int left = 0, top = 0;
        int columns = 0, rows = 0;
        int column = 0, row = 0;
    };
    // The innermost paint under way, or null outside PaintTiled.
    static const tile_pass* CurrentTilePass() noexcept;

    // Each tile the loop paints is appended (logical position and size) while a log is set.
    void SetTileLog(std::vector<VisualRect>* log) noexcept { tile_log_ = log; }
    // The shared tile while any window object exists.
    static platform::Surface* GetSharedTile() noexcept;

  private:
    class router;
    void CommitPendingDrag();
    // The receiver's own coordinates of a client point.
    VisualPoint ToObject(CVisualOb* object, int x, int y);

    std::unique_ptr<router> router_;
    std::unique_ptr<platform::Window> window_;
    VisualPoint last_pointer_{}; // client coordinates of the last mouse event
    std::vector<VisualRect>* tile_log_ = nullptr;
};

} // namespace kv
