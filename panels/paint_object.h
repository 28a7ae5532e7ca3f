#pragma once
// CPaintObject: a windowless visual that draws itself into its window's device context and asks
// its ancestors to repaint what it changes. It keeps the rectangle it was last laid out at, so
// that a move repaints the area it leaves as well as the one it takes. Its key and mouse handling
// ends in the base state machine (selection, moving, resizing, double clicks); subclasses
// override the Do* operations rather than the base entries.
//
// GUI thread only.

#include "panels/visual_ob.h"

namespace kv {

class CPaintObject : public CVisualOb {
  public:
    explicit CPaintObject(CUG* module = nullptr) : CVisualOb(module) {}

    // 9 (selection) and 36 repaint objects with flag 0x400 and end there.
    int OnNotify(Notifier* notifier, int code, intptr_t data) override;
    void OnKeyDown(unsigned key, unsigned repeat, unsigned flags) override { DoKeyDown(key, repeat, flags); }
    void OnKeyUp(unsigned key, unsigned repeat, unsigned flags) override { DoKeyUp(key, repeat, flags); }
    void OnChar(unsigned character, unsigned repeat, unsigned flags) override {
        DoChar(character, repeat, flags);
    }
    void OnLButtonDown(unsigned flags, int x, int y) override { DoLButtonDown(flags, x, y); }
    void OnLButtonUp(unsigned flags, int x, int y) override { DoLButtonUp(flags, x, y); }
    void OnMouseMove(unsigned flags, int x, int y) override { DoMouseMove(flags, x, y); }
    void OnLButtonDblClk(unsigned flags, int x, int y) override { DoLButtonDblClk(flags, x, y); }
    void Invalidate(bool /*erase*/) override { InvalidateOwnRect(); }
    // Draw, then the children.
    void Paint(platform::DeviceContext& dc) override;
    void BringToFront() override;
    void SendToBack() override;
    void SetFocus() override;
    void OnKillFocus() override;
    void SetSelected(bool selected) override;
    void Close() override;
    void Open() override;
    // Repaints the union of the old and new areas and tells the descendants a move; a rectangle
    // equal to the laid-out one changes nothing.
    void SetRect(const VisualRect& rect) override;
    VisualRect GetClientRect() override;
    void InvalidateRect(const VisualRect& rect) override;

    virtual void DoKeyDown(unsigned key, unsigned repeat, unsigned flags) {
        CVisualOb::OnKeyDown(key, repeat, flags);
    }
    virtual void DoKeyUp(unsigned key, unsigned repeat, unsigned flags) {
        CVisualOb::OnKeyUp(key, repeat, flags);
    }
    virtual void DoChar(unsigned character, unsigned /*repeat*/, unsigned /*flags*/) {
        OnCharNavigate(character);
    }
    // The edit-mode selection: a focus rectangle, and the size grip of resizable objects.
    virtual void Draw(platform::DeviceContext& dc);
    virtual void DoLButtonDown(unsigned flags, int x, int y) { OnLButtonDownImpl(flags, x, y); }
    virtual void DoLButtonUp(unsigned flags, int x, int y) { OnLButtonUpImpl(flags, x, y); }
    virtual void DoMouseMove(unsigned flags, int x, int y) { OnMouseMoveImpl(flags, x, y); }
    virtual void DoLButtonDblClk(unsigned /*flags*/, int /*x*/, int /*y*/) {}

    // The parent repaints the laid-out rectangle.
    void InvalidateOwnRect();
    const VisualRect& GetLaidOutRect() const noexcept { return laid_out_; }

  private:
    VisualRect laid_out_{};
};

} // namespace kv
