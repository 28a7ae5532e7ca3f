#pragma once
// The bases of modules that draw their own picture (displays, curve editors, the keyboard).
//
// Ctl_SelfDrawing is a panel control (CControl: plugs, per-patch values, parameter interface)
// that also draws; Ctl_SelfDrawing2 is a plain module that draws and keeps its own panel-view
// rectangle, which a plain module would not store. Both show every visual in a child window of its
// own (model/document/objects/owner_drawn_services.h) and repaint on code 28.
//
// The engine twin never touches a picture. It writes what it has to show into buffers that it
// owns or queues it as a message, and then asks for a repaint with "refr"; the engine sends at
// most one "refr" per module until the GUI has taken it (the refresh-pending flag of CUG), and
// Refresh here turns it into one code 28, so any number of requests before the GUI drains its
// queue costs one repaint.
//
// The obsolete editors (Ctl_Keyboard, Ctl_Scope) exist only so that old documents can be read:
// after loading, each replaces itself by its successor module, which takes over its wires, plug
// values, boxes, title and mute. A successor the catalogue lacks (a module plug-in not installed)
// leaves the old module in place and its id joins the one message listing the missing types of
// the load.
//
// GUI thread only.

#include "editors/control.h"
#include "model/document/objects/owner_drawn_services.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace kv {

// A picture coordinate from a computed one, truncated toward zero: what is not a number lands on
// 0, and views panned or zoomed far keep their far-off points within +-limit, well inside the
// integer range.
inline int clamped_pixel(double v, double limit) noexcept {
    if (std::isnan(v)) return 0;
    return static_cast<int>(std::clamp(v, -limit, limit));
}

class Ctl_SelfDrawing : public CControl, public hasOwnerDrawn {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    explicit Ctl_SelfDrawing(Module_Info* record = nullptr);
    // Tells the observers the end before the module's own removal notice (see below).
    ~Ctl_SelfDrawing() override;

    // The control's block; files of revisions 46 to 52 carry two more words, read and dropped.
    void Serialize(platform::Archive& ar) override;
    // A module just inserted takes the picture's size (plus the caption) in both views.
    void Initialise(bool loaded) override;
    // Adds the picture's host to the module's visual.
    void BuildVisual(CVisualOb* visual) override;
    // A drawn module is no value control: wires take nothing over and their removal resets
    // nothing.
    void OnWireAdded(CLine2* /*wire*/) override {}
    void RemovePlugIfUnconnected(CPlug2* /*plug*/) override {}
    // The engine's "refr": every host repaints (code 28).
    void Refresh() override;
};

class Ctl_SelfDrawing2 : public CUG, public hasOwnerDrawn {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    explicit Ctl_SelfDrawing2(Module_Info* record = nullptr);
    ~Ctl_SelfDrawing2() override;

    // The module's block, then the panel rectangle (four 32-bit integers).
    void Serialize(platform::Archive& ar) override;
    void Initialise(bool loaded) override;
    void BuildVisual(CVisualOb* visual) override;
    DocRect GetViewRect(int view_kind) override;
    // A new panel rectangle notifies code 35 with the view kind; an equal one nothing.
    void SetViewRect(int view_kind, const DocRect& rect) override;
    void RemovePlugIfUnconnected(CPlug2* /*plug*/) override {}
    void Refresh() override;

  protected:
    // After BuildVisual has added the host (null without the panels) to the module's visual.
    virtual void OnOwnerDrawnVisualBuilt(CVisualOb& /*module_visual*/, CVisualOb* /*host*/) {}

  private:
    DocRect panel_rect_{0, 0, 10, 10};
};

// The on-screen keyboard of old documents; becomes a "KeyBoard" after loading.
class Ctl_Keyboard : public Ctl_SelfDrawing {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    explicit Ctl_Keyboard(Module_Info* record = nullptr);
    void UpgradeAfterLoad(int file_version) override;
};

// The editor of the "Scope" debugging module. It draws nothing; once a document holding it has
// been read, it gives way to "Korvantis Scope2" when that module is installed, and otherwise
// stays as it is without a word.
class Ctl_Scope : public Ctl_SelfDrawing {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    static constexpr const char* scope_successor_id = "Korvantis Scope2";
    explicit Ctl_Scope(Module_Info* record = nullptr);
    void UpgradeAfterLoad(int file_version) override;
};

// A new module of the successor type takes the place of the old one in its container and the old
// one is deleted; returns the new module. Without that type in the catalogue nothing changes, the
// id is noted for the load's message of missing types, and the answer is null.
CUG* replace_obsolete_module(CUG& old_module, const std::string& successor_id);

} // namespace kv
