#pragma once
// CVisualOb: the windowless node every structure view, front panel, pane and module editor is
// built from. A node has a rectangle in its parent's coordinates, a flags word, a tab index, a
// parent and, optionally, the document module it shows. While a module is bound the rectangle
// lives in the module (per view kind), so moving a visual moves the module's stored position.
//
// The base class carries what every node shares: hit testing, the press / drag / resize state
// machine of edit mode with grid snapping, focus, capture, keyboard routing and tab order,
// z-order within layers, context and choice menus, and the reaction to the shown module's
// notices. Children belong to subclasses (groups, views), reached through child iterators whose
// head is the front: hit first, painted last.
//
// Ownership: a parent never owns a child unless the child carries flag 0x100 (owned), which
// makes the parent delete it when the parent closes; DestroyChild deletes any child. A visual
// whose module dies or leaves its container is destroyed by its parent.
//
// GUI thread only; the program-wide focus, capture, key-target and context-menu state is plain
// data.

#include "model/base/notifier.h"
#include "platform/framework/geometry.h"
#include "platform/gui/input.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace kv::platform {
class DeviceContext;
class Window;
struct PopupMenuItem;
} // namespace kv::platform

namespace kv {

class CUG;
class CKorvantisDocBase;
class CVisualOb;
class CWndOb;
class SkinInfo;
class generic_parameter;

using VisualRect = platform::Rect;
using VisualPoint = platform::Point;
using VisualSize = platform::Size;
using VisualMenu = std::vector<platform::PopupMenuItem>;

// Behaviour bits of the flags word.
enum : uint32_t {
    VF_FILL_FACE = 0x2,
    VF_CENTRE_H = 0x4,
    VF_OPEN = 0x8,
    VF_FILL_WIDTH = 0x10,
    VF_RESIZABLE = 0x20,
    VF_READ_ONLY = 0x40,
    VF_SELECTABLE = 0x80,
    VF_OWNED = 0x100,
    VF_MOVABLE = 0x200,
    VF_SELECTABLE_BOX = 0x400,
    VF_FILL_HEIGHT = 0x800,
    VF_HIT_TRANSPARENT = 0x1000,
    VF_PARENT_MENU = 0x2000,
    VF_TOOL_TIP = 0x4000,
    VF_NO_AUTO_SCROLL = 0x8000,
    VF_WANTS_FOCUS = 0x10000,
    VF_REPAINT_WINDOW = 0x40000,
    VF_PARENT_TIP = 0x80000,
    VF_AUTO_SIZE = 0x200000,
};

// The default layer; group boxes lie behind it.
inline constexpr int VISUAL_LAYER_DEFAULT = 100;

// Command ids that pass from a visual to its container and from the choice menu.
enum : int {
    ID_INSERT_FIRST = 35300,
    ID_INSERT_LAST = 38300,
    ID_CHOICE_FIRST = 34927,
};

inline constexpr const char* MSG_LAYOUT_LOCKED =
    "Korvantis is in 'Locked' Mode.  To make changes, first un-select menu 'Edit->Lock Layout'.";

// A child list walk. Head = front. RemoveCurrent moves on to the next element.
class it_visual_ob {
  public:
    virtual ~it_visual_ob() = default;
    virtual void First() = 0;
    virtual void Next() = 0;
    virtual bool IsDone() const = 0;
    virtual CVisualOb* CurrentItem() const = 0;
    virtual CVisualOb* RemoveCurrent() = 0;
    virtual bool Find(const CVisualOb* object) = 0;
    virtual void AddHead(CVisualOb* object) = 0;
    virtual void AddTail(CVisualOb* object) = 0;
    // Before the current element; at the head when there is none.
    virtual void InsertBefore(CVisualOb* object) = 0;
    // After the current element; at the tail when there is none.
    virtual void InsertAfter(CVisualOb* object) = 0;
    virtual void Last() = 0;
    virtual void Prev() = 0;
};

// Children in painting order, each found by its pointer at once: a view of thousands of boxes
// removes one per deleted module, and a search of the list for each made deleting a selection
// grow with the square of the boxes.
class VisualList {
    using nodes = std::list<CVisualOb*>;

  public:
    using iterator = nodes::iterator;
    using const_iterator = nodes::const_iterator;
    using reverse_iterator = nodes::reverse_iterator;
    using const_reverse_iterator = nodes::const_reverse_iterator;

    VisualList() = default;
    VisualList(std::initializer_list<CVisualOb*> objects) {
        for (CVisualOb* object : objects) push_back(object);
    }
    // The index holds places in its own list: a copy makes its own index, a move keeps them.
    VisualList(const VisualList& other) : VisualList() {
        for (CVisualOb* object : other) push_back(object);
    }
    VisualList& operator=(const VisualList& other) {
        if (this != &other) {
            clear();
            for (CVisualOb* object : other) push_back(object);
        }
        return *this;
    }
    VisualList(VisualList&&) noexcept = default;
    VisualList& operator=(VisualList&&) noexcept = default;
    ~VisualList() = default;
    bool operator==(const VisualList& other) const { return nodes_ == other.nodes_; }

    iterator begin() noexcept { return nodes_.begin(); }
    iterator end() noexcept { return nodes_.end(); }
    const_iterator begin() const noexcept { return nodes_.begin(); }
    const_iterator end() const noexcept { return nodes_.end(); }
    reverse_iterator rbegin() noexcept { return nodes_.rbegin(); }
    reverse_iterator rend() noexcept { return nodes_.rend(); }
    const_reverse_iterator rbegin() const noexcept { return nodes_.rbegin(); }
    const_reverse_iterator rend() const noexcept { return nodes_.rend(); }
    bool empty() const noexcept { return nodes_.empty(); }
    size_t size() const noexcept { return nodes_.size(); }
    CVisualOb* front() const { return nodes_.front(); }
    CVisualOb* back() const { return nodes_.back(); }

    iterator insert(const_iterator pos, CVisualOb* object) {
        const iterator at = nodes_.insert(pos, object);
        const auto [entry, added] = index_.try_emplace(object, place{at, 1});
        if (!added) {
            ++entry->second.count;
            entry->second.first = std::find(nodes_.begin(), nodes_.end(), object);
        }
        return at;
    }
    void push_front(CVisualOb* object) { (void)insert(nodes_.begin(), object); }
    void push_back(CVisualOb* object) { (void)insert(nodes_.end(), object); }
    iterator erase(const_iterator pos) {
        const auto entry = index_.find(*pos);
        const iterator next = nodes_.erase(pos);
        if (entry != index_.end() && --entry->second.count == 0)
            index_.erase(entry);
        else if (entry != index_.end())
            entry->second.first = std::find(nodes_.begin(), nodes_.end(), entry->first);
        return next;
    }
    // The object's first place, or end() when it is not in the list.
    iterator find(const CVisualOb* object) {
        const auto entry = index_.find(object);
        return entry == index_.end() ? nodes_.end() : entry->second.first;
    }
    void clear() noexcept {
        nodes_.clear();
        index_.clear();
    }

  private:
    // Where an object stands first, and how often it is listed (a list of one object twice
    // searches again for its first place when it changes).
    struct place {
        iterator first;
        int count;
    };
    nodes nodes_;
    std::unordered_map<const CVisualOb*, place> index_;
};

class it_visual_ob_list final : public it_visual_ob {
  public:
    explicit it_visual_ob_list(VisualList& list) : list_(list), pos_(list.end()) {}
    void First() override { pos_ = list_.begin(); }
    void Next() override;
    bool IsDone() const override { return pos_ == list_.end(); }
    CVisualOb* CurrentItem() const override { return IsDone() ? nullptr : *pos_; }
    CVisualOb* RemoveCurrent() override;
    bool Find(const CVisualOb* object) override;
    void AddHead(CVisualOb* object) override { list_.push_front(object); }
    void AddTail(CVisualOb* object) override { list_.push_back(object); }
    void InsertBefore(CVisualOb* object) override;
    void InsertAfter(CVisualOb* object) override;
    void Last() override;
    void Prev() override;

  private:
    VisualList& list_;
    VisualList::iterator pos_;
};

// Over one child pointer field: adding sets the field, removing clears it.
class it_visual_ob_single final : public it_visual_ob {
  public:
    explicit it_visual_ob_single(CVisualOb*& slot) : slot_(slot) {}
    void First() override { done_ = slot_ == nullptr; }
    void Next() override { done_ = true; }
    bool IsDone() const override { return done_ || slot_ == nullptr; }
    CVisualOb* CurrentItem() const override { return IsDone() ? nullptr : slot_; }
    CVisualOb* RemoveCurrent() override;
    bool Find(const CVisualOb* object) override;
    void AddHead(CVisualOb* object) override { slot_ = object; }
    void AddTail(CVisualOb* object) override { slot_ = object; }
    void InsertBefore(CVisualOb* object) override { slot_ = object; }
    void InsertAfter(CVisualOb* object) override { slot_ = object; }
    void Last() override { First(); }
    void Prev() override { done_ = true; }

  private:
    CVisualOb*& slot_;
    bool done_ = true;
};

// The children of a leaf: nothing, and nothing can be added.
class it_visual_ob_list_empty final : public it_visual_ob {
  public:
    void First() override {}
    void Next() override {}
    bool IsDone() const override { return true; }
    CVisualOb* CurrentItem() const override { return nullptr; }
    CVisualOb* RemoveCurrent() override { return nullptr; }
    bool Find(const CVisualOb*) override { return false; }
    void AddHead(CVisualOb*) override {}
    void AddTail(CVisualOb*) override {}
    void InsertBefore(CVisualOb*) override {}
    void InsertAfter(CVisualOb*) override {}
    void Last() override {}
    void Prev() override {}
};

class CVisualOb : public Notifiable {
  public:
    explicit CVisualOb(CUG* module = nullptr) : module_(module) {}
    // Clears the program-wide state that still points at this object.
    ~CVisualOb() override;
    CVisualOb(const CVisualOb&) = delete;
    CVisualOb& operator=(const CVisualOb&) = delete;

    // 8 and 16 end the observation (and the bound module's end destroys this visual through its
    // parent); 35 takes the module's rectangle for this tree's view kind; 51 and 55 bring the
    // visuals of the object given as data to the front or the back.
    int OnNotify(Notifier* notifier, int code, intptr_t data) override;
    virtual VisualPoint GetScrollOffset() { return {}; }
    virtual std::string GetToolTipText();
    // Whether the panel is being edited, as the parent tells this child.
    virtual bool InEditMode();
    // A child's edit mode; the visual's own unless a child stands outside the edited panel.
    virtual bool IsChildInEditMode(CVisualOb& /*child*/) { return InEditMode(); }
    // Children back to front; views write their state back into the document here.
    virtual void Update();
    virtual int GetGridSize() { return 1; }
    virtual SkinInfo* GetSkin();
    virtual std::unique_ptr<it_visual_ob> CreateChildIterator();
    virtual platform::Window* GetHostWnd();
    virtual void OnKeyDown(unsigned key, unsigned repeat, unsigned flags);
    virtual void OnKeyUp(unsigned key, unsigned repeat, unsigned flags);
    virtual void OnChar(unsigned /*character*/, unsigned /*repeat*/, unsigned /*flags*/) {}
    // A point of this object in window terms: screen coordinates once a window-owning ancestor
    // with a window ends the climb.
    virtual VisualPoint LocalToWindow(int x, int y);
    virtual void SetCapture();
    virtual bool WantsFocus() { return IsFlagSet(VF_WANTS_FOCUS); }
    virtual bool IsSelectable();
    virtual void OnKillFocus();
    // Moves the child so that at least 8 pixels of it stay within the client area on each axis.
    virtual void KeepChildInside(CVisualOb* child);
    // 128 panel, 256 structure view; 0 outside any view.
    virtual int GetViewType();
    // Moves by a drag delta; the horizontal centre and the top edge snap to the parent's grid.
    virtual void SnapToGrid(VisualPoint delta);
    virtual void AcceptDrop(CVisualOb* /*source_parent*/) {}
    virtual void OnDragEnd(int x, int y);
    virtual void ActivateChild(CVisualOb* child, bool focus);
    virtual void OnChildButtonUp(CVisualOb* child);
    virtual void OnLButtonDown(unsigned flags, int x, int y) { OnLButtonDownImpl(flags, x, y); }
    virtual void OnLButtonUp(unsigned flags, int x, int y) { OnLButtonUpImpl(flags, x, y); }
    virtual void OnMouseMove(unsigned flags, int x, int y) { OnMouseMoveImpl(flags, x, y); }
    virtual void OnLButtonDblClk(unsigned /*flags*/, int /*x*/, int /*y*/) {}
    // A turn of the wheel over this object (a multiple of 120 per notch, positive away from the
    // user); false when the object does not take it, and the window scrolls instead.
    virtual bool OnMouseWheel(unsigned /*flags*/, int /*delta*/) { return false; }
    virtual void Invalidate(bool erase) = 0;
    virtual void Paint(platform::DeviceContext& dc) = 0;
    virtual void BringToFront();
    virtual void SendToBack();
    virtual void RaiseWindow();
    virtual void LowerWindow();
    virtual void SetFocus();
    virtual CUG* GetDocObject() { return module_; }
    virtual void SetDocObject(CUG* module) { module_ = module; }
    virtual void SetSelected(bool selected);
    virtual bool IsSelected();
    virtual void BuildContextMenu(VisualMenu& menu, int x, int y);
    virtual void OnMenuCommand(int id, int x, int y);
    virtual void OnMoved(VisualPoint offset);
    // Deletes owned children, closes the others, clears the open flag, stops observing.
    virtual void Close();
    // Sets the open flag, observes the bound module, opens the children not yet open.
    virtual void Open();
    virtual void SetRect(const VisualRect& rect);
    virtual VisualRect GetRect();
    virtual VisualRect GetClientRect() = 0;
    virtual int GetLayer() { return VISUAL_LAYER_DEFAULT; }
    virtual bool HitTest(VisualPoint p) { return GetClientRect().contains(p); }
    virtual void InvalidateRect(const VisualRect& /*rect*/) {}
    virtual VisualSize GetPreferredSize() { return {10, 10}; }
    virtual void AddChild(CVisualOb* child, bool at_front);
    virtual void RemoveChild(CVisualOb* child);
    virtual void UpdateAutoSize(CVisualOb* child);
    // Draws the open children that meet the visible area, back to front.
    virtual void PaintChildren(platform::DeviceContext& dc);
    // How Paint meets the rectangle, for a view that leaves out of each child what the children
    // in front of it hide: `spills` may draw outside it (never left out); `inside` draws nothing
    // outside it; `opaque` also sets every pixel of it whatever lay there before, so it hides
    // what lies behind.
    enum class paint_extent : uint8_t { spills, inside, opaque };
    virtual paint_extent GetPaintExtent() { return paint_extent::spills; }

    // --- Non-virtual helpers ------------------------------------------------------------------
    void SetFlags(uint32_t bits, bool on) noexcept { flags_ = on ? flags_ | bits : flags_ & ~bits; }
    bool IsFlagSet(uint32_t bits) const noexcept { return (flags_ & bits) != 0; }
    uint32_t GetFlags() const noexcept { return flags_; }
    bool IsOpen() const noexcept { return IsFlagSet(VF_OPEN); }
    CVisualOb* GetParent() const noexcept { return parent_; }
    void SetParent(CVisualOb* parent) noexcept { parent_ = parent; }
    int GetTabIndex() const noexcept { return tab_index_; }
    void SetTabIndex(int index) noexcept { tab_index_ = index; }

    void OffsetRect(VisualPoint offset);
    // Moves the right and bottom edges; never narrower or lower than zero.
    void ResizeBy(VisualPoint delta);
    void AddOwnedChild(CVisualOb* child, bool at_front);
    void DestroyChild(CVisualOb* child);
    void OpenChildren();
    void CloseChildren();
    void DeleteOwnedChildren();
    void InsertChildByLayerFront(CVisualOb* child);
    void InsertChildByLayerBack(CVisualOb* child);
    void ConstrainSelectedChildren();
    void ActivateInParent();
    VisualPoint MapPointTo(CVisualOb* target, VisualPoint p);
    // The rectangle in the client coordinates of the nearest window-owning ancestor, as shown.
    VisualRect GetRectInWindow();
    CWndOb* FindParentWndOb();
    // The document of the nearest object that shows one (a module, or a view's container).
    virtual CKorvantisDocBase* GetDocument();
    // Bottom-right corner of the union of the children's rectangles.
    VisualPoint GetChildrenExtent();
    bool IsOwnerSelected();
    // The selectable object at (x, y) (own coordinates), or null. solid_found belongs to the
    // caller: it is set when something solid lies under the point.
    CVisualOb* FindObjectAt(int x, int y, bool* solid_found = nullptr);
    void TabToNext(bool forward);
    // Tab (backwards with Shift held) and Enter move the focus.
    void OnCharNavigate(unsigned character);
    // A pop-up list of the enumeration's choices "1:name", ...; the chosen one reaches this object
    // as command 34927 + value.
    void PopupChoiceMenu(int screen_x, int screen_y, generic_parameter& parameter);
    void SnapSelectedToGrid(VisualPoint delta);
    // Fills the visible area with the system window colour by writing the context's pixels
    // directly: the bottom-most object of a window starts its drawing with it, since tiles are
    // never cleared between paints.
    static void FillBackgroundTile(platform::DeviceContext& dc);

    void OnLButtonDownImpl(unsigned flags, int x, int y);
    void OnLButtonUpImpl(unsigned flags, int x, int y);
    void OnMouseMoveImpl(unsigned flags, int x, int y);

    // --- Program-wide state -------------------------------------------------------------------
    static CVisualOb* GetFocusObject() noexcept;
    static CVisualOb* GetKeyTarget() noexcept;
    static void SetKeyTarget(CVisualOb* object) noexcept;
    static CVisualOb* GetCaptureObject() noexcept;
    // Forgets the capture object and gives up the system mouse capture.
    static void ReleaseCapture();
    static CVisualOb* GetContextMenuObject() noexcept;
    static void SetContextMenuObject(CVisualOb* object) noexcept;
    // The chosen command of a pop-up menu reaches the context-menu object, which is then
    // forgotten; nothing when there is none or id is 0.
    static void SendContextMenuCommand(int id, int x, int y);
    static bool IsResizing() noexcept;
    static VisualPoint GetLastMousePoint() noexcept;
    static void SetLastMousePoint(VisualPoint p) noexcept;
    // Set when a snapping move changed a position; the view clears and reads it.
    static bool GetMoved() noexcept;
    static void SetMoved(bool moved) noexcept;
    // The modifier keys (mk_shift, mk_control) of the last input event a window routed.
    static unsigned GetKeyFlags() noexcept;
    static void SetKeyFlags(unsigned flags) noexcept;

  protected:
    // The bound module observed between Open and Close.
    void StartObserving();
    void StopObserving();

    static void SetCaptureObject(CVisualOb* object) noexcept;
    static void ClearFocusObject() noexcept;

    // Set while a window delivers the release of a lost capture: the drag ends where it is.
    static bool capture_lost_;

  private:
    VisualRect rect_{};
    CUG* module_ = nullptr; // not owned
    uint32_t flags_ = 0;
    CVisualOb* parent_ = nullptr; // not owned
    int tab_index_ = -1;
    CUG* observed_ = nullptr; // the module this object is registered with, if any

    friend class CWndOb;
};

// Occupies no area and never draws; lets GUI-only modules live in a visual tree.
class NonVisualOb : public CVisualOb {
  public:
    explicit NonVisualOb(CUG* module = nullptr) : CVisualOb(module) {}
    void Invalidate(bool) override {}
    void Paint(platform::DeviceContext&) override {}
    void SetRect(const VisualRect&) override {}
    VisualRect GetRect() override { return {}; }
    VisualRect GetClientRect() override { return {}; }
    VisualSize GetPreferredSize() override { return {0, 0}; }
};

// Wire hit test: the point lies within width / 2 (at least 1) of the segment's line and inside
// its bounding box grown by as much. A segment of zero length is never hit.
bool point_near_segment(int x0, int y0, int x1, int y1, int px, int py, int width);

} // namespace kv
