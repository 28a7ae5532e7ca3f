#pragma once
// CTabBoxWnd: the panel picture of a tab box (CTabBox). It sits in the box's panel frame and shows
// the visuals of the current page's items; the panel around it shows none of them. It observes the
// box's container (as every container view does) and the box: a page change (52) shows the new
// page.
//
// Panel editing: selected items dropped wholly inside the box go onto its current page (their
// panel rectangles become relative to the box); items dragged from the box and released outside
// it go back to the panel at the same place on screen. A tab box dropped onto another is refused
// with a message; items moved before it stay moved. In edit mode the box draws its outline and,
// with high-quality graphics, the caption "title:page name".
//
// Ownership: the item visuals are owned (flag 0x100) and made again for every page shown. The box
// is not owned; it is observed while the picture is open.
//
// GUI thread only.

#include "panels/my_view_base.h"

namespace kv {

class CTabBox;

inline constexpr const char* MSG_TAB_BOX_NESTED = "Paged Panel can't be nested (Directly)";

class CTabBoxWnd : public CMyView_base {
  public:
    // Flags 0x720: resizable, owned, movable, selectable with the locked-layout message.
    explicit CTabBoxWnd(CTabBox* box);
    ~CTabBoxWnd() override;

    // 52 from the box shows the current page; its end (8, 16) leaves the picture without a box.
    // From the container: 17 is ignored; 7 about an item rebuilds the page (and takes the item's
    // new panel visual off the panel); 20 shows the page again; others as any container view.
    int OnNotify(Notifier* notifier, int code, intptr_t data) override;
    // Every item's visual is updated, whatever its page.
    void Update() override;
    // The selected children of the source lying wholly inside this picture move onto the current
    // page.
    void AcceptDrop(CVisualOb* source) override;
    // Released outside the picture: the selected items go back to the panel.
    void OnDragEnd(int x, int y) override;
    void Close() override;
    // Observes the box, takes its items off the panel, shows the current page.
    void Open() override;
    // Edit mode only: the outline, and with high-quality graphics the caption.
    void Draw(platform::DeviceContext& dc) override;

    // Makes the visuals of the items on that page (-1: every item); only while open.
    void ShowPage(int page);
    // Every visual of the panel (the grandparent) showing an item of the box is removed and
    // deleted.
    void RemoveItemsFromPanel();
    // Moves the item visual (or the one a frame in front of it stands for) into new_parent,
    // shifted by offset, and the box forgets the item.
    void TakeItemOut(CVisualOb* visual, CVisualOb* new_parent, VisualPoint offset);

    CTabBox* GetBox() const noexcept { return box_; }

  private:
    void StopObservingBox();
    // Destroys the owned children one at a time, so that a child taking others along is safe.
    void DestroyOwnedChildren();

    CTabBox* box_ = nullptr; // not owned
    bool observing_box_ = false;
};

// Lets tab boxes show their picture on panels.
void install_tab_box_visuals();

} // namespace kv
