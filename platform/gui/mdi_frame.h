#pragma once
// The document-window frame: a top-level window whose client area holds document windows (child
// frames), each showing one view. Placement is ours to control: program code moves a child frame
// without it reporting the move back (MoveFrame), while moves and sizes by the user, cascade and
// tile are reported to the child frame's handler.
//
// Thread rules: GUI thread only.

#include "platform/gui/menu.h"
#include "platform/gui/window.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kv::platform {

class ChildFrameHandler {
  public:
    virtual ~ChildFrameHandler() = default;
    // The frame's rectangle in the document area after a move or size that program code did not
    // ask for with MoveFrame.
    virtual void OnPlacementChanged(const Rect& frame, bool resized) { (void)frame, (void)resized; }
    virtual void OnActivate(bool active) { (void)active; }
    // The user closed the frame; the view is destroyed after this returns.
    virtual void OnClose() {}
};

class ChildFrame {
  public:
    struct Impl;
    ~ChildFrame();
    ChildFrame(const ChildFrame&) = delete;
    ChildFrame& operator=(const ChildFrame&) = delete;

    // The view shown in the frame's client area.
    Window& View() noexcept;
    void SetTitle(std::string_view utf8);
    // Moves and sizes the frame (document-area coordinates) without reporting the placement. A
    // maximised frame stays maximised and goes there when restored.
    void MoveFrame(const Rect& frame);
    // As the frame's maximise and restore buttons do (the placement is reported).
    void SetMaximised(bool maximised);
    bool IsMaximised() const;
    Rect GetFrameRect() const;
    void Activate();
    bool IsActive() const;

    Impl& impl() noexcept { return *impl_; }

  private:
    friend class MdiFrame;
    explicit ChildFrame(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// What the frame itself reports. Every handler is optional.
class MdiFrameHandler {
  public:
    virtual ~MdiFrameHandler() = default;
    // A menu-bar item was chosen. Reported after the menu has closed, from the event loop.
    virtual void OnCommand(int id) { (void)id; }
    // A menu of the bar is about to open: bring the bar's data up to date (states, contents);
    // the open menu shows the data as it is when this returns.
    virtual void OnInitMenu(Menu& bar) { (void)bar; }
    // A key pressed in any window of the frame, before the window with the focus sees it (key: a
    // virtual-key code; flags: mk_shift, mk_control and accel_alt). True when it was used up.
    // Not for a key that the widget with the focus takes itself: a text field keeps every key it
    // edits with (characters, Space, BackSpace, Delete, arrows, Home, End, Ctrl+A, X, C, V, Z),
    // and only keys it has no use for (function keys, Ctrl+S, ...) come here.
    virtual bool OnKeyDown(unsigned key, unsigned flags) { return (void)key, (void)flags, false; }
    // The frame was moved, sized, maximised or restored: its normal (not maximised) rectangle on
    // the screen and whether it is maximised now.
    virtual void OnPlacementChanged(const Rect& normal, bool maximised) { (void)normal, (void)maximised; }
    // The user asks to close the frame; false keeps it open.
    virtual bool OnCloseQuery() { return true; }
    // Files dropped on the frame, in the order given.
    virtual void OnDropFiles(const std::vector<std::string>& paths) { (void)paths; }
};

class MdiFrame {
  public:
    MdiFrame();
    ~MdiFrame();
    MdiFrame(const MdiFrame&) = delete;
    MdiFrame& operator=(const MdiFrame&) = delete;

    void SetWindowText(std::string_view utf8);
    void MoveWindow(const Rect& rect);
    void ShowWindow(bool show);
    // Paints the frame and every window in it again.
    void Repaint();
    // The document area's size, (0, 0, width, height).
    Rect GetDocumentArea() const;

    // A new child frame at the placement, showing a view with the handler; both handlers are not
    // owned and must outlive the frame. The frame stays the MdiFrame's until closed.
    // A sizable frame has a sizing border and minimise and maximise buttons; it opens maximised
    // while the active frame is maximised, the placement kept for when it is restored. A fixed
    // frame has a title and a close button only; a maximised frame is restored for it, so that it
    // opens with its frame in front of its siblings.
    ChildFrame& CreateChild(WindowHandler& view, ChildFrameHandler& frame, std::string_view title,
                            const Rect& placement, bool sizable = true);
    // Closes a child frame as the user would (its handler hears OnClose) and destroys it.
    void CloseChild(ChildFrame& child);
    std::vector<ChildFrame*> Children() const;
    ChildFrame* GetActiveChild() const;

    // Both restore a maximised frame first. Cascading staggers the frames by their title bars,
    // every title bar in sight; sizable frames take a common size, fixed ones keep theirs.
    void Cascade();
    void Tile();
    // Makes the next child frame (in the order they were made) the active one, or the
    // previous one; nothing with fewer than two frames.
    void ActivateNextChild(bool previous);

    // Not owned; nullptr: nothing is reported.
    void SetHandler(MdiFrameHandler* handler) noexcept;
    // The menu bar shows the data: top-level items with sub-menus become the bar's menus. A
    // shortcut text is shown beside its item and binds nothing: keys reach OnKeyDown. The bar is
    // built again from the data on SetMenuBar and on RefreshMenuBar.
    void SetMenuBar(Menu bar);
    Menu& GetMenuBar() noexcept;
    void RefreshMenuBar();
    // The titles of the bar's menus as the toolkit shows them, and the texts of one menu's items
    // (separators empty, shortcut after a tab), for tests.
    std::vector<std::string> MenuBarTitles() const;
    std::vector<std::string> MenuTexts(size_t menu) const;
    // Runs the menu-bar command as if chosen: OnInitMenu, then OnCommand when the item is
    // enabled. False when the bar holds no such enabled item.
    bool ChooseMenuItem(int id);
    // A bar window laid out across the frame above (top) or below the document area, at the
    // height of its window rectangle; hiding it gives its room to the document area. Not owned;
    // it must outlive the frame or be destroyed first.
    void AddBar(Window& bar, bool top);
    // Placement on the screen: the normal rectangle and the maximised state.
    void SetPlacement(const Rect& normal, bool maximised);
    Rect GetNormalRect() const;
    bool IsMaximised() const;
    bool IsWindowVisible() const;
    void AcceptDrops(bool accept);
    // Asks OnCloseQuery as the user's close would; hides the frame when allowed. True when closed.
    bool Close();
    // The frame as the toolkit shows it (menu bar and bars included).
    Surface Grab();

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

} // namespace kv::platform
