#include "model/document/objects/line.h"

#include "model/base/file_revisions.h"
#include "model/catalogue/module_factory.h"
#include "model/document/objects/plug.h"
#include "model/document/objects/ug.h"
#include "platform/framework/archive.h"

#include <algorithm>

namespace kv {

KV_IMPLEMENT_SERIAL(CLine2, CDocOb, 1);

Module_Info* line_record() {
    if (Module_Info* record = ModuleFactory::Instance().FindModule("Line")) return record;
    static Module_Info fallback("Line");
    return &fallback;
}

std::vector<CLine2*>& CLine2::OldWires() {
    thread_local std::vector<CLine2*> wires;
    return wires;
}

CLine2::CLine2() = default;

CLine2::CLine2(CPlug2* a, CPlug2* b) : CDocOb(line_record()) {
    if (a->GetDirection() != DR_IN && b->GetDirection() != DR_OUT) {
        from_ = a;
        to_ = b;
    } else {
        from_ = b;
        to_ = a;
    }
    from_->AddWire(this);
    to_->AddWire(this);
}

std::unique_ptr<CLine2> CLine2::TakeOverEnds(CPlug2* from, CPlug2* to, int file_version) {
    auto wire = std::make_unique<CLine2>();
    wire->SetRecord(line_record());
    wire->from_ = from;
    wire->to_ = to;
    wire->ListInPlugs();
    if (file_version < rev_view_objects_retired) OldWires().push_back(wire.get());
    return wire;
}

CLine2::~CLine2() {
    if (CDocOb* parent = GetParent()) parent->RemoveChild(this);
    NotifyAllAndDetach(NOTIFY_DETACH);
    UnlinkFromPlugs();
    std::vector<CLine2*>& old = OldWires();
    old.erase(std::remove(old.begin(), old.end(), this), old.end());
}

void CLine2::UnlinkFromPlugs() {
    DropStrayListings();
    CPlug2* from = from_;
    CPlug2* to = to_;
    if (from != nullptr) from->RemoveWire(this);
    if (to != nullptr) to->RemoveWire(this);
    from_ = nullptr;
    to_ = nullptr;
    // Dropping an unwired spare at one end may take plugs of the other module along (a wall
    // plug's partner), so the second end is used only while its module still holds it.
    CUG* to_owner = to != nullptr ? to->GetOwner() : nullptr;
    if (from != nullptr && from->GetOwner() != nullptr) from->GetOwner()->RemovePlugIfUnconnected(from);
    if (to_owner != nullptr && to_owner->GetPlugIndex(to) >= 0) to_owner->RemovePlugIfUnconnected(to);
}

CVisualOb* CLine2::CreateVisual(int view_kind) {
    return get_visual_factory().CreateWireVisual(*this, view_kind);
}

CPlug2* CLine2::GetOtherEnd(const CPlug2* plug) const {
    if (plug == from_) return to_;
    if (plug == to_) return from_;
    return nullptr;
}

void CLine2::ForgetPlug(CPlug2* plug) {
    if (from_ == plug) from_ = nullptr;
    if (to_ == plug) to_ = nullptr;
    listed_by_.erase(std::remove(listed_by_.begin(), listed_by_.end(), plug), listed_by_.end());
}

void CLine2::NoteListedBy(CPlug2* plug) {
    if (std::find(listed_by_.begin(), listed_by_.end(), plug) == listed_by_.end()) listed_by_.push_back(plug);
}

void CLine2::DropStrayListings() {
    for (CPlug2* plug : listed_by_)
        if (plug != from_ && plug != to_) plug->DropWire(this);
    // Needed only while the wire is read: a loaded document keeps no block per wire for it.
    std::vector<CPlug2*>().swap(listed_by_);
}

void CLine2::Highlight() {
    highlighted_ = 1;
    Notify(NOTIFY_RECT_CHANGED, 0);
    Notify(NOTIFY_WIRE_HIGHLIGHT, 0);
}

DocRect CLine2::GetViewRect(int view_kind) {
    return view_kind == VIEW_STRUCTURE ? view_rect_ : DocRect{};
}

void CLine2::SetViewRect(int /*view_kind*/, const DocRect& rect) {
    if (!(rect == view_rect_)) view_rect_ = rect;
}

bool CLine2::IsInSelection() {
    if (GetParent() != nullptr && GetParent()->IsInSelection()) return true;
    CUG* from = from_ != nullptr ? from_->GetOwner() : nullptr;
    CUG* to = to_ != nullptr ? to_->GetOwner() : nullptr;
    return from != nullptr && to != nullptr && from->IsInSelection() && to->IsInSelection();
}

void CLine2::Serialize(platform::Archive& ar) {
    const int revision = FileVersion(ar);
    if (revision >= rev_view_objects_retired) CDocOb::Serialize(ar);
    if (ar.IsStoring()) {
        ar.WriteObject(from_);
        ar.WriteObject(to_);
        return;
    }
    if (revision < rev_container_wire_records && GetRecord() == nullptr) SetRecord(line_record());
    // The plugs belong to their modules, which claim them when they read their plug lists. Each
    // end knows the wire as soon as it is read: should the read fail later (a failed read deletes
    // the plugs nobody has claimed yet), whichever of the wire and its plugs is deleted first
    // unlinks itself from the other.
    from_ = ar.ReadRef<CPlug2>();
    ListInPlugs();
    to_ = ar.ReadRef<CPlug2>();
    ListInPlugs();
    DropStrayListings();
    if (revision < rev_view_objects_retired) OldWires().push_back(this);
}

void CLine2::ListInPlugs() {
    for (CPlug2* plug : {from_, to_}) {
        if (plug == nullptr) continue;
        if (!plug->wires_.contains(this)) plug->wires_.push_back(this);
    }
}

void CLine2::UpgradeAfterLoad(int file_version) {
    if (file_version < rev_view_objects_retired) {
        const bool from_is_input = from_ != nullptr && from_->GetDirection() == DR_IN;
        const bool to_is_output = to_ != nullptr && to_->GetDirection() == DR_OUT;
        if (from_is_input || to_is_output) std::swap(from_, to_);
    }
    // Files before revision 52 keep no wire lists in their plugs; later ones always list the
    // wire, and a damaged one that does not gets it listed the same way.
    ListInPlugs();
}

} // namespace kv
