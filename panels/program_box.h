#pragma once
// The program box of a module with programs (a container that holds a "Patch Select" module):
// a 128 x 50 face under the module's caption showing the current program as "%3d %s" (counting
// from 1) in the skin's "tty" style, an "EDIT" marker that opens the module's panel, and a
// drop-down arrow that pops up the module's "Program Name" choices.
//
// It draws and answers clicks itself; where modules draw through owner-drawn hosting, this is the
// picture and the click rule that hosting shows. GUI thread only.

#include "panels/paint_object.h"

namespace kv {

class CUG_with_patches;

class CProgramBox : public CPaintObject {
  public:
    static constexpr int width = 128;
    static constexpr int height = 50;

    explicit CProgramBox(CUG_with_patches& module);
    ~CProgramBox() override;

    // Observes the module, so that a program change (28) or a value change repaints the box.
    void Open() override;
    void Close() override;
    int OnNotify(Notifier* notifier, int code, intptr_t data) override;
    VisualSize GetPreferredSize() override { return {width, height}; }
    void Draw(platform::DeviceContext& dc) override;
    // In the EDIT rectangle: the panel window opens; on the arrow (118..126, 2..6): the program
    // choices pop up below it.
    void DoLButtonDown(unsigned flags, int x, int y) override;

    // Where "EDIT" was painted last (box coordinates); empty before the first paint.
    const VisualRect& GetEditRect() const noexcept { return edit_rect_; }

  private:
    CUG_with_patches& module_;
    bool observing_ = false;
    VisualRect edit_rect_{};
};

} // namespace kv
