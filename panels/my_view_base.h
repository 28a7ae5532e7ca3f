#pragma once
// CMyView_base: the windowless visual that shows a container's contents. It observes the
// container and keeps one visual per child object (made by the object for this view's kind),
// front first; it answers the grid of the view, carries the click rules of selection, and nudges
// the selection with the arrow keys.
//
// Selection rules of a press in edit mode: a plain press on an unselected object selects it
// alone; Shift adds it; Ctrl toggles it; a plain press on a selected object keeps the selection
// (so that the whole selection can be dragged) until the button goes up without a move, which
// leaves that object selected alone.
//
// Ownership: the child visuals carry flag 0x100 and die with this visual's Close. The container
// is not owned; it is observed from construction until it ends or this visual dies.
//
// GUI thread only.

#include "panels/paint_object.h"
#include "panels/wnd_ob.h"

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kv {

class CContainer;
class CDocOb;

class CMyView_base : public CPaintObject {
  public:
    explicit CMyView_base(CContainer* container);
    ~CMyView_base() override;

    CContainer* GetContainer() const noexcept { return container_; }

    // Makes and adds at the back the visual of every child object of the container, in the
    // container's order (front first), then opens those still here, then opens.
    void Open() override;
    void AddChild(CVisualOb* child, bool at_front) override;
    void RemoveChild(CVisualOb* child) override;
    // 7 rebuilds the object's visual; 14 reopens it and brings it to the front; 17 from the
    // container adds the new object's visual; 20 reopens every child. 8 and 16 from the
    // container end the observation.
    int OnNotify(Notifier* notifier, int code, intptr_t data) override;
    // The grid of the window that shows this visual: 8 with snapping on, 1 otherwise; 1 during
    // an arrow-key nudge.
    int GetGridSize() override;
    std::unique_ptr<it_visual_ob> CreateChildIterator() override;
    void ActivateChild(CVisualOb* child, bool focus) override;
    void OnChildButtonUp(CVisualOb* child) override;
    CKorvantisDocBase* GetDocument() override;
    // The arrow keys move the selected movable children one pixel, snapping off.
    void DoKeyDown(unsigned key, unsigned repeat, unsigned flags) override;

    // The child visuals, front first.
    const VisualList& GetChildren() const noexcept { return children_; }
    // The visual that shows the object (never a panel item's grab), or null.
    CVisualOb* FindVisualOf(const CUG* object);

    // Set by a plain press (no Shift or Ctrl); a release without a move then selects alone.
    static bool GetDeferredSelection() noexcept;

    // Between two paints the first few areas go to the window as they are; after them each one
    // goes as the bounding box of all since the paint. A Select All changes every box and wire at
    // once, and a window that merges thousands of separate areas spends time on each in
    // proportion to those before it; a bounding box merges at once.
    void InvalidateRect(const VisualRect& rect) override;
    void Paint(platform::DeviceContext& dc) override;
    static constexpr int areas_kept_apart = 32;
    // A view shows thousands of children (boxes and wires of a large document) and a window paints
    // itself tile by tile: with more than one tile to paint, the children are sorted once per
    // paint into the tiles they meet, and each tile draws only its own, in the same order as a
    // walk of the whole list. Any change to the list drops the sorting.
    void PaintChildren(platform::DeviceContext& dc) override;

  private:
    void AddVisualFor(CDocOb* object);
    // The open children showing the object (never a panel item's grab), front first as the list
    // has them; false when the index cannot tell (grabs present, or more than one candidate, whose
    // order only the list knows).
    bool FindIndexed(const CUG* object, bool open_only, CVisualOb*& found);
    void Unindex(const CVisualOb* child);
    void StopObservingContainer();
    // Sorts the open children into the tiles of the paint; shift takes this visual's coordinates
    // (scrolled) to the window's.
    void SortIntoTiles(const CWndOb::tile_pass& pass, VisualPoint shift);

    // A child to draw in the tile: its rectangle and the part of it to paint (scrolled), and
    // what the paint may leave out of it.
    struct tile_child {
        CVisualOb* child;
        VisualRect rect;
        VisualRect part;
        paint_extent extent;
    };
    // The children of each tile of one paint, back to front, as indexes into children.
    struct tile_index {
        uint64_t serial = 0; // of the paint it was made for; 0 none
        VisualPoint shift{};
        int columns = 0;
        std::vector<CVisualOb*> children;
        std::vector<std::vector<uint32_t>> tiles;
        std::vector<tile_child> drawn; // the tile being painted
    };
    tile_index tiles_;
    // The children by the document object each showed when it was added, and that object by
    // child: a paste adds a box for each of thousands of objects and brings each to the front,
    // and a walk of the whole list for each made it grow with the square of the count. A panel
    // item's grab shows whatever its frame shows, so grabs are only counted; while there are any,
    // the list is walked as before.
    std::unordered_multimap<const CUG*, CVisualOb*> by_object_;
    std::unordered_map<const CVisualOb*, const CUG*> object_of_;
    int grabs_ = 0;

    CContainer* container_ = nullptr; // not owned
    VisualList children_;
    // While Open opens the visuals it made: those not opened yet.
    std::unordered_set<CVisualOb*>* opening_ = nullptr;
    // The areas invalidated since the last paint: how many, and their bounding box.
    int invalid_count_ = 0;
    VisualRect invalid_bounds_{};
    // Where the view stood in its window, and whether it was open, when an area last went there.
    VisualPoint sent_at_{};
    bool sent_open_ = false;
};

} // namespace kv
