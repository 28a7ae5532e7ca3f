#pragma once
// The document-window frame: a top-level window whose client area holds document windows (child
// frames), each showing one view. Placement is ours to control: program code moves a child frame
// without it reporting the move back (MoveFrame), while moves and sizes by the user, cascade and
// tile are reported to the child frame's handler.
//
// Thread rules: GUI thread only.

#include "platform/gui/window.h"

#include <memory>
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
    // Moves and sizes the frame (document-area coordinates) without reporting the placement.
    void MoveFrame(const Rect& frame);
    Rect GetFrameRect() const;
    void Activate();
    bool IsActive() const;

    Impl& impl() noexcept { return *impl_; }

  private:
    friend class MdiFrame;
    explicit ChildFrame(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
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
    // The document area's size, (0, 0, width, height).
    Rect GetDocumentArea() const;

    // A new child frame at the placement, showing a view with the handler; both handlers are not
    // owned and must outlive the frame. The frame stays the MdiFrame's until closed.
    ChildFrame& CreateChild(WindowHandler& view, ChildFrameHandler& frame, std::string_view title,
                            const Rect& placement);
    // Closes a child frame as the user would (its handler hears OnClose) and destroys it.
    void CloseChild(ChildFrame& child);
    std::vector<ChildFrame*> Children() const;
    ChildFrame* GetActiveChild() const;

    void Cascade();
    void Tile();

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

} // namespace kv::platform
