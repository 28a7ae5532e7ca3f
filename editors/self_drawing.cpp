#include "editors/self_drawing.h"

#include "model/base/file_revisions.h"
#include "model/base/notifier.h"
#include "model/catalogue/module_factory.h"
#include "model/document/objects/ug_panel_rect.h"
#include "platform/framework/archive.h"

namespace kv {

KV_IMPLEMENT_SERIAL(Ctl_SelfDrawing, CControl, 1);
KV_IMPLEMENT_SERIAL(Ctl_SelfDrawing2, CUG, 1);
KV_IMPLEMENT_SERIAL(Ctl_Keyboard, Ctl_SelfDrawing, 1);
KV_IMPLEMENT_SERIAL(Ctl_Scope, Ctl_SelfDrawing, 1);

CUG* replace_obsolete_module(CUG& old_module, const std::string& successor_id) {
    if (ModuleFactory::Instance().FindModule(successor_id) == nullptr) {
        CDocOb::NoteMissingTypeId(successor_id);
        return nullptr;
    }
    return old_module.ReplaceWith(successor_id);
}

// --- A drawing panel control ---------------------------------------------------------------------

Ctl_SelfDrawing::Ctl_SelfDrawing(Module_Info* record)
    : CControl(record), hasOwnerDrawn(ModuleNotifier(), true) {}

// A host that is still open when its module dies hears only the module's removal notice (16) and
// would keep calling the drawing part, which is gone by then; the end notice (8) makes every
// host forget its client, and the module's other observers treat both notices alike.
Ctl_SelfDrawing::~Ctl_SelfDrawing() {
    NotifyAllAndDetach(NOTIFY_ENDING);
}

void Ctl_SelfDrawing::Serialize(platform::Archive& ar) {
    CControl::Serialize(ar);
    if (ar.IsStoring()) return;
    const int revision = FileVersion(ar);
    if (revision >= rev_drawn_control_words && revision < rev_drawn_control_words_dropped) {
        (void)ar.ReadInt32();
        (void)ar.ReadInt32();
    }
}

void Ctl_SelfDrawing::Initialise(bool loaded) {
    CControl::Initialise(loaded);
    if (!loaded) FitModuleRects(*this);
}

void Ctl_SelfDrawing::BuildVisual(CVisualOb* visual) {
    CControl::BuildVisual(visual);
    CreateOwnerDrawnVisual(visual);
}

void Ctl_SelfDrawing::Refresh() {
    RequestOwnerDrawnRepaint();
}

// --- A drawing plain module ----------------------------------------------------------------------

Ctl_SelfDrawing2::Ctl_SelfDrawing2(Module_Info* record) : CUG(record), hasOwnerDrawn(*this, true) {}

Ctl_SelfDrawing2::~Ctl_SelfDrawing2() {
    NotifyAllAndDetach(NOTIFY_ENDING);
}

void Ctl_SelfDrawing2::Serialize(platform::Archive& ar) {
    CUG::Serialize(ar);
    if (ar.IsStoring()) {
        ar.WriteRect(panel_rect_);
        return;
    }
    panel_rect_ = ar.ReadRect();
}

void Ctl_SelfDrawing2::Initialise(bool loaded) {
    CUG::Initialise(loaded);
    if (!loaded) FitModuleRects(*this);
}

void Ctl_SelfDrawing2::BuildVisual(CVisualOb* visual) {
    CUG::BuildVisual(visual);
    CVisualOb* host = CreateOwnerDrawnVisual(visual);
    if (visual != nullptr) OnOwnerDrawnVisualBuilt(*visual, host);
}

DocRect Ctl_SelfDrawing2::GetViewRect(int view_kind) {
    return view_kind == VIEW_PANEL ? panel_rect_ : CUG::GetViewRect(view_kind);
}

void Ctl_SelfDrawing2::SetViewRect(int view_kind, const DocRect& rect) {
    if (view_kind != VIEW_PANEL) {
        CUG::SetViewRect(view_kind, rect);
        return;
    }
    change_panel_rect(*this, panel_rect_, rect);
}

void Ctl_SelfDrawing2::Refresh() {
    RequestOwnerDrawnRepaint();
}

// --- Obsolete editors ----------------------------------------------------------------------------

Ctl_Keyboard::Ctl_Keyboard(Module_Info* record) : Ctl_SelfDrawing(record) {
    SetValueDatatype(dt_int);
}

void Ctl_Keyboard::UpgradeAfterLoad(int file_version) {
    if (replace_obsolete_module(*this, "KeyBoard") != nullptr) return; // this module is gone
    // Kept: it is repaired like any module read from that file.
    Ctl_SelfDrawing::UpgradeAfterLoad(file_version);
}

Ctl_Scope::Ctl_Scope(Module_Info* record) : Ctl_SelfDrawing(record) {
    SetValueDatatype(dt_int);
}

void Ctl_Scope::UpgradeAfterLoad(int file_version) {
    Ctl_SelfDrawing::UpgradeAfterLoad(file_version);
    // The successor is an optional module plug-in: without it the built-in Scope is complete as
    // it is, so nothing is missing and nothing is said; it stays and is saved back unchanged.
    if (ModuleFactory::Instance().FindModule(scope_successor_id) == nullptr) return;
    (void)ReplaceWith(scope_successor_id); // deletes this module
}

} // namespace kv
