#pragma once
// The host visuals of clients that draw themselves (model/document/objects/owner_drawn_services.h):
// CMyOwnerDrawn owns a child window of its own, CMyOwnerDrawn2 paints into its view's tiles. Both pass
// painting, mouse, keys, the context menu, opening, closing and size questions to the client, and repaint
// when the client's notifier says code 28.
//
// Both fill their cell in a group (flags 0x10, 0x800), leave the context menu to the parent
// (0x2000), take no keyboard focus by themselves and show no document object. A host inside a
// frame the user sizes prefers 1 x 1, so that the frame's size governs, unless the client asks
// for its own size in that view.
//
// The client hears OnOwnerDrawnOpen and OnOwnerDrawnClose once each per opening: closing a host
// that is closed already, or deleting it after its close, tells the client nothing more. Once the
// notifier announces its end (code 8) the host never calls the client again.
//
// GUI thread only.

#include "model/document/objects/owner_drawn_services.h"
#include "panels/paint_object.h"
#include "panels/wnd_ob.h"
#include "platform/gui/system.h"

#include <memory>

namespace kv {

class SkinInfo;

// What the window of a windowed host looks like where its client draws nothing; chosen by whoever
// installs the hosts rather than kept program-wide.
struct owner_drawn_window_style {
    platform::ColorRef background = platform::rgb(0, 0, 0);
};

// What both hosts share; Base is CWndOb or CPaintObject.
template <class Base>
class owner_drawn_host_base : public Base {
  public:
    owner_drawn_host_base(hasOwnerDrawn* client, bool parent_resizable);
    // Leaves the notifier's observers and tells the client its close unless it heard it already.
    ~owner_drawn_host_base() override;
    owner_drawn_host_base(const owner_drawn_host_base&) = delete;
    owner_drawn_host_base& operator=(const owner_drawn_host_base&) = delete;

    // Null once the client's notifier has ended.
    hasOwnerDrawn* GetClient() const noexcept { return client_; }
    bool IsParentResizable() const noexcept { return parent_resizable_; }
    // What the client sees of this host.
    owner_drawn_host& GetHostFace() noexcept { return *face_; }
    // Observes the client's notifier (the factory does this once the host is placed).
    void ObserveClient();

    // 28 repaints; 8 and 16 from the client's notifier end the observation (8 forgets the client).
    int OnNotify(Notifier* notifier, int code, intptr_t data) override;
    // The client once, then the key target when that is another object.
    void OnKeyDown(unsigned key, unsigned repeat, unsigned flags) override;
    void OnKeyUp(unsigned key, unsigned repeat, unsigned flags) override;
    void BuildContextMenu(VisualMenu& menu, int x, int y) override;
    VisualSize GetPreferredSize() override;

  protected:
    // The host's own repaint on code 28.
    virtual void RepaintAll() = 0;
    void TellOpen();
    void TellClose();
    // The client's picture, drawn into dc whose logical origin is the host's top-left corner.
    void PaintClient(platform::DeviceContext& dc);

  private:
    class face;
    hasOwnerDrawn* client_; // not owned
    Notifier* observed_ = nullptr;
    bool parent_resizable_;
    bool client_open_ = false; // the client heard Open and not yet Close
    std::unique_ptr<face> face_;
};

extern template class owner_drawn_host_base<CWndOb>;
extern template class owner_drawn_host_base<CPaintObject>;

// A host with a window of its own inside the nearest ancestor's window. Without such a window
// (the tree is not shown) it makes none and stays blank; repaint requests are then ignored. It
// takes no mouse or key input of its own.
class owner_drawn_window : public owner_drawn_host_base<CWndOb> {
  public:
    owner_drawn_window(hasOwnerDrawn* client, bool parent_resizable, owner_drawn_window_style style);
    ~owner_drawn_window() override;
    owner_drawn_window(const owner_drawn_window&) = delete;
    owner_drawn_window& operator=(const owner_drawn_window&) = delete;

    void Open() override;
    void Close() override;
    // The window's paint: the background, then the client.
    void PaintChildren(platform::DeviceContext& dc) override;

  protected:
    void RepaintAll() override;

  private:
    owner_drawn_window_style style_;
};

// The windowed host of a client that is played by the mouse.
class CMyOwnerDrawn final : public owner_drawn_window {
  public:
    CMyOwnerDrawn(hasOwnerDrawn* client, bool parent_resizable, owner_drawn_window_style style = {});

    // The client first; presses and releases then reach the edit-mode handling, moves do not.
    void OnLButtonDown(unsigned flags, int x, int y) override;
    void OnLButtonUp(unsigned flags, int x, int y) override;
    void OnMouseMove(unsigned flags, int x, int y) override;
    void OnChar(unsigned /*character*/, unsigned /*repeat*/, unsigned /*flags*/) override {}
};

// A host painted into its view's tiles. It takes presses in every mode, as a window would.
class CMyOwnerDrawn2 final : public owner_drawn_host_base<CPaintObject> {
  public:
    CMyOwnerDrawn2(hasOwnerDrawn* client, bool parent_resizable);
    ~CMyOwnerDrawn2() override;

    void Open() override;
    void Close() override;
    bool IsSelectable() override { return true; }
    void OnKeyDown(unsigned key, unsigned repeat, unsigned flags) override;
    void OnKeyUp(unsigned key, unsigned repeat, unsigned flags) override;
    void DoKeyDown(unsigned key, unsigned repeat, unsigned flags) override;
    void DoKeyUp(unsigned key, unsigned repeat, unsigned flags) override;
    // The client only: no focus rectangle or size grip.
    void Draw(platform::DeviceContext& dc) override;
    void DoLButtonDown(unsigned flags, int x, int y) override;
    void DoLButtonUp(unsigned flags, int x, int y) override;
    void DoMouseMove(unsigned flags, int x, int y) override;

  protected:
    void RepaintAll() override;
};

// The hosts the panels make for document-side clients.
class owner_drawn_hosts final : public owner_drawn_host_factory {
  public:
    explicit owner_drawn_hosts(owner_drawn_window_style style = {}) : style_(style) {}
    CVisualOb* CreateHost(hasOwnerDrawn& client, CVisualOb& parent_frame) override;

  private:
    owner_drawn_window_style style_;
};

// Makes the program's hosts the ones every client gets; called once at start-up.
void install_owner_drawn_hosts();

} // namespace kv
