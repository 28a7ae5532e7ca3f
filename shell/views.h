#pragma once
// The windows onto a document: each child frame of the main frame holds one CKorvantisView,
// whose root visual (CKorvantisViewBase) hosts the scrolling frame that the shown object makes
// (for a container: its structure or panel visual). The view keeps the child frame where the
// shown object last had it, rebuilds or closes itself on the document's update hints, and renders
// itself offscreen for a screenshot.
//
// shell_visual_factory makes the module boxes and the container frames for the model (installed
// at start-up); CKorvantisDoc is the document of the window program: its window opening and view
// updates reach the application's views.
//
// GUI thread only.

#include "model/document/document.h"
#include "model/document/objects/doc_ob.h"
#include "panels/control_frame.h"
#include "panels/wnd_ob.h"
#include "platform/gui/mdi_frame.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kv {

class CKorvantisView;
class CContainer;

// Update hints the views act on.
enum : int {
    HINT_REPAINT = 26,
    HINT_REBUILD_PANEL = 39,
    HINT_CLOSE_VIEW = 40,
    HINT_REBUILD = 44,
    HINT_MENUS_RELOADED = 49,
};

// What a new child frame is made with: its icon id (128 unless the opener gives one) and the
// style bits it loses (0x70000: thick frame, minimise and maximise boxes, for a window that is
// neither a panel nor a structure view, or whose icon is 140). Passed with each opening, so that
// no opening sees another's values.
struct child_frame_style {
    int icon_id = 128;
    unsigned removed_styles = 0;
};
// The style an opening asks for: icon -1 means 128.
child_frame_style child_frame_style_for(int view_kind, int icon_id);

// Where a child frame goes. stored: the view's client rectangle kept by the shown object (bottom
// 0: none); preferred: the hosted visual's preferred size; area: the document area's size;
// extra: what the frame adds around the view's client area; work: the work area's size.
// A frame without a stored rectangle is centred; the top-left is pulled back so that at least
// 60 pixels of it lie inside the area, never above it; the size is limited to the work area.
platform::Rect place_frame_rect(const platform::Rect& stored, VisualSize preferred, VisualSize area,
                                VisualSize extra, VisualSize work);

// The root of a view's visual tree.
class CKorvantisViewBase : public CWndOb {
  public:
    explicit CKorvantisViewBase(CKorvantisView& view) : view_(view) {}
    ~CKorvantisViewBase() override;

    // 8 and 16 from the shown object close the view; 35 is ignored.
    int OnNotify(Notifier* notifier, int code, intptr_t data) override;
    bool InEditMode() override;
    SkinInfo* GetSkin() override;
    std::unique_ptr<it_visual_ob> CreateChildIterator() override;
    platform::Window* GetHostWnd() override;
    int GetViewType() override;
    int GetGridSize() override;
    CKorvantisDocBase* GetDocument() override;

    CVisualOb* GetHosted() const noexcept { return hosted_; }
    void SetHosted(CVisualOb* hosted) noexcept { hosted_ = hosted; }

    // The root has no window of its own: it paints into, captures and repaints the view window,
    // so that a hosted tree without a window of its own (a bar of painted controls over a
    // scrolling frame) is seen and answers the mouse.
    void SetCapture() override;
    void Invalidate(bool erase) override;
    void InvalidateRect(const VisualRect& rect) override;

  private:
    CKorvantisView& view_;
    CVisualOb* hosted_ = nullptr;
};

// What a view asks of the program that shows it.
class view_host {
  public:
    virtual ~view_host() = default;
    virtual platform::MdiFrame& GetMdiFrame() = 0;
    // 8 with snap-to-grid on, else 1.
    virtual int GetGridSize() = 0;
    virtual VisualSize GetWorkAreaSize() { return {1600, 1200}; }
    // The view has closed its frame and may be deleted once the current event is over.
    virtual void ViewClosed(CKorvantisView& view) = 0;
    // The view's frame became the active one.
    virtual void ViewActivated(CKorvantisView& /*view*/) {}
};

class CKorvantisView final : public platform::WindowHandler, public platform::ChildFrameHandler {
  public:
    CKorvantisView(view_host& host, CDocOb& shown, int view_kind, child_frame_style style);
    // Closes the tree and the frame when still open.
    ~CKorvantisView() override;
    CKorvantisView(const CKorvantisView&) = delete;
    CKorvantisView& operator=(const CKorvantisView&) = delete;

    // Makes the child frame titled title, the hosted visual, and places the frame.
    void Create(const std::string& title);
    // Closes the tree and the child frame; the host hears ViewClosed.
    void CloseFrame();
    bool IsClosed() const noexcept { return frame_ == nullptr; }

    void OnUpdate(intptr_t hint, CDocOb* object);
    // An item of the main "&Insert" menu: the module goes into the shown container at its default
    // position, as one undo step. False when the view shows no container it can edit.
    bool OnInsertCommand(int id);
    // The view's own commands: the edit commands, which the shown container carries out through
    // the undo manager (an undo step named by the command's description, when it has one),
    // "&Select...", "&Prefab..." (a chosen prefab imported at the container's default position)
    // and "Lock Module" (the shown container locked or unlocked; its views rebuild). False when
    // the id is none of them. A failure (a clipboard or prefab that cannot be read) is shown to
    // the user and leaves the patch and its undo history as they were.
    bool OnViewCommand(int id);
    // Whether one of the view's own commands can run now; nothing for any other id. Editing needs
    // an unlocked container, a prefab also a structure view.
    std::optional<bool> IsViewCommandEnabled(int id);
    // "Lock Module" is checked while the shown object cannot be edited; nothing for other ids.
    std::optional<bool> IsViewCommandChecked(int id);
    // The client rectangle at the frame's position, as the shown object stores it.
    void StoreFramePlacement(const platform::Rect& rect, bool resize);
    void PlaceFrame();

    // The view's pixels as its paint handlers draw them, rendered offscreen.
    platform::Surface RenderOffscreen();
    // Writes the offscreen rendering as a PNG file; false when it could not be written.
    bool SaveScreenshot(const std::string& path);

    CDocOb* GetShown() const noexcept { return shown_; }
    // The title the frame was given.
    const std::string& GetTitle() const noexcept { return title_; }
    int GetViewKind() const noexcept { return view_kind_; }
    const child_frame_style& GetFrameStyle() const noexcept { return style_; }
    CKorvantisViewBase& GetRoot() noexcept { return root_; }
    CVisualOb* GetHosted() const noexcept { return root_.GetHosted(); }
    platform::ChildFrame* GetFrame() const noexcept { return frame_; }
    view_host& GetHost() noexcept { return host_; }

    // The shown object is ending: forget it and close.
    void ShownEnding();

    // WindowHandler of the view window.
    void OnPaint(platform::DeviceContext& dc) override;
    void OnSize(int cx, int cy) override;
    void OnKeyDown(unsigned key, unsigned repeat, unsigned flags) override;
    void OnKeyUp(unsigned key, unsigned repeat, unsigned flags) override;
    void OnChar(unsigned character, unsigned repeat, unsigned flags) override;
    void OnLButtonDown(unsigned flags, int x, int y) override;
    void OnLButtonUp(unsigned flags, int x, int y) override;
    void OnMouseMove(unsigned flags, int x, int y) override;
    void OnMouseWheel(unsigned flags, int delta, int x, int y) override;
    void OnRButtonUp(unsigned flags, int x, int y) override;
    void OnCaptureLost() override;
    // ChildFrameHandler
    void OnPlacementChanged(const platform::Rect& frame, bool resized) override;
    void OnActivate(bool active) override;
    void OnClose() override;

  private:
    void BuildHosted();
    void DestroyHosted();
    void FitHosted();

    view_host& host_;
    CDocOb* shown_ = nullptr; // not owned
    int view_kind_ = VIEW_STRUCTURE;
    child_frame_style style_;
    std::string title_;
    CKorvantisViewBase root_;
    platform::ChildFrame* frame_ = nullptr; // owned by the MDI frame
    bool observing_ = false;
};

class shell_visual_factory final : public panel_item_visuals {
  public:
    // Structure view: a box; the panel view shows panel items in their frames and no plain
    // module.
    CVisualOb* CreateModuleVisual(CUG& module, int view_kind) override;
    // The caption (with icon 133 for record flag 1); in a structure view a plug view for every
    // plug shown on the module follows, one per row.
    void BuildModuleVisual(CUG& module, CVisualOb& box) override;
    // Structure view only.
    CVisualOb* CreateWireVisual(CLine2& wire, int view_kind) override;
    bool BuildContainerFrame(CContainer& container, CVisualOb& host) override;
};

// The document of the window program.
class CKorvantisDoc final : public CKorvantisDocBase {
  public:
    using open_window_fn = std::function<void(CDocOb&, int, const std::string&, int)>;
    using update_fn = std::function<void(intptr_t, CDocOb*)>;
    CKorvantisDoc(open_window_fn open, update_fn update)
        : open_(std::move(open)), update_(std::move(update)) {}
    void OpenWindow(CDocOb& object, int view_kind, const std::string& title, int window_kind) override;
    void UpdateAllViews(void* sender, intptr_t hint, CDocOb* object) override;

  private:
    open_window_fn open_;
    update_fn update_;
};

} // namespace kv
