#pragma once
// The box that shows a module in a view (Ctl_Wnd) and its caption (CUGWndTitle).
//
// In the structure view a box is a bordered face-coloured column: the caption first, then one
// row per plug visual. On a front panel the box has no border and holds what the module puts
// there. The box is bound to its module, so its rectangle is the module's stored rectangle for
// the view kind: moving the box moves the module.
//
// The caption shows the module's title in the caption colours of the module's selection (active
// when selected, inactive otherwise), and at its right edge the icon of a muted module, else of a
// locked container, else the icon its module type asks for.
//
// Ownership: the box owns its inner group (made on Open, deleted on Close), the group owns the
// caption and the rows. GUI thread only.

#include "panels/group.h"
#include "platform/gui/system.h"

#include <memory>
#include <string>

namespace kv::platform {
class Font;
} // namespace kv::platform

namespace kv {

class CUGWndTitle : public CPaintObject {
  public:
    // Label flag bits.
    enum : unsigned { LABEL_MUTED = 0x2, LABEL_LOCKED = 0x20 };

    explicit CUGWndTitle(CUG* module);
    // Stops observing the module.
    ~CUGWndTitle() override;

    void SetMuted(bool on);
    void SetLocked(bool on);
    void SetIconId(unsigned id) noexcept { icon_id_ = id; }
    unsigned GetIconId() const noexcept { return icon_id_; }
    unsigned GetLabelFlags() const noexcept { return label_flags_; }
    const std::string& GetText() const noexcept { return text_; }
    platform::ColorRef GetTextColour() const noexcept { return text_colour_; }
    platform::ColorRef GetBackColour() const noexcept { return back_colour_; }

    // Observes the module and takes its title, mute and lock state and selection colours.
    void Open() override;
    void Close() override;
    // 9 selection colours (structure view only), 10 the title, 19 mute, 44 lock; 8 and 16 end the
    // observation.
    int OnNotify(Notifier* notifier, int code, intptr_t data) override;
    // The text's size, at least 6 wide; a muted module or a set icon adds the small-icon width.
    VisualSize GetPreferredSize() override;
    void Draw(platform::DeviceContext& dc) override;

  private:
    void TakeSelectionColours();
    void TakeModuleState();
    void StopObservingModule();
    // The caption's ground, text and icon at the top-left of the context.
    void DrawCaption(platform::DeviceContext& dc, const VisualRect& c, unsigned icon, int box_width);

    // The caption as last drawn, with what it was drawn from: a view of thousands of boxes
    // repaints their captions tile by tile, and shaping the text each time cost most of a repaint.
    // Captions drawn alike share one picture (a large document shows the same few captions
    // thousands of times); a picture lives as long as a caption shows it.
    struct picture;
    std::shared_ptr<const picture> SharedPicture(const VisualRect& c,
                                                 const std::shared_ptr<const platform::Font>& font,
                                                 unsigned icon, int box_width);
    std::shared_ptr<const picture> picture_;

    unsigned icon_id_ = 0;
    CUG* module_ = nullptr; // not owned
    bool observing_ = false;
    unsigned label_flags_ = 0;
    std::string text_;
    platform::ColorRef text_colour_ = 0;
    platform::ColorRef back_colour_ = 0xFFFFFF;
};

class Ctl_Wnd : public CBorder {
  public:
    // view_kind: the kind of view the box is made for; 256 gives the face-coloured background.
    Ctl_Wnd(CUG* module, int view_kind);
    ~Ctl_Wnd() override;

    // Builds the inner group, has the module fill it, takes the module's stored top-left and the
    // box's preferred size (a resizable box keeps a larger stored size), then opens.
    void Open() override;
    // Deletes the inner group with everything in it.
    void Close() override;
    // In a structure view its face, filled first, covers it and the caption and plug rows lie
    // inside it: it hides what lies behind. A panel's box holds whatever its module puts there.
    paint_extent GetPaintExtent() override;
    // The child becomes the next row of the inner group.
    void AddChild(CVisualOb* child, bool at_front) override;
    // 9 (selection) first has every plug view repaint its wires (they take the bright colour of
    // a selected module); 10 is ignored.
    int OnNotify(Notifier* notifier, int code, intptr_t data) override;
    // The border's layout; then every plug view stores its connection point again, so that the
    // wires follow the box.
    void SetRect(const VisualRect& rect) override;
    void Draw(platform::DeviceContext& dc) override;
    // A panel control's hint, " : " when there is one, and its value text in the current patch;
    // empty for other modules.
    std::string GetToolTipText() override;
    // The module opens its own window (a container shows its structure).
    void DoLButtonDblClk(unsigned flags, int x, int y) override;
    // The container's edit items of the module's menu (cut, copy, paste at the point, delete,
    // containerise, to front or back) go up to the view that shows the container.
    void OnMenuCommand(int id, int x, int y) override;

    CGroup* GetInnerGroup() const noexcept { return group_; }

  private:
    // Sends the code (no notifier, data 0) to every plug view among the rows.
    void NotifyPlugViews(int code);

    CGroup* group_ = nullptr; // owned through the border while open
};

} // namespace kv
