#include "model/document/objects/line.h"

#include "model/base/file_revisions.h"
#include "model/catalogue/module_factory.h"
#include "model/document/objects/container_base.h"
#include "model/document/objects/plug.h"
#include "model/document/objects/plug_owner.h"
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

void CLine2::Unplug() {
    NotifyAllAndDetach(NOTIFY_DETACH);
    UnlinkFromPlugs();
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
    plug_owner* to_owner = to != nullptr ? to->GetPlugOwner() : nullptr;
    plug_owner* from_owner = from != nullptr ? from->GetPlugOwner() : nullptr;
    if (from_owner != nullptr) from_owner->RemovePlugIfUnconnected(from);
    if (to_owner != nullptr && to_owner->HoldsPlug(to)) to_owner->RemovePlugIfUnconnected(to);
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
    plug_owner* from = from_ != nullptr ? from_->GetPlugOwner() : nullptr;
    plug_owner* to = to_ != nullptr ? to_->GetPlugOwner() : nullptr;
    return from != nullptr && to != nullptr && from->GetOwnerObject().IsInSelection() &&
           to->GetOwnerObject().IsInSelection();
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

namespace {
// A plug stores the list of its wires.
constexpr int32_t rev_plug_wire_lists = 36;

// Queries travel from inputs to the outputs that drive them; a damaged graph of wires between
// inputs could send one round in a circle. The depth of the walk on the calling thread: documents
// on other threads walk their own.
thread_local int query_depth = 0;
constexpr int max_query_depth = 64;
} // namespace

// --- The plug's side of its wires -------------------------------------------------------------
// These members of CPlug2 walk the wires of a plug, so they live beside the wire.

CPlug2* CPlug2::GetFirstPartner() const {
    return wires_.empty() ? nullptr : wires_.front()->GetOtherEnd(this);
}

bool CPlug2::IsConnectedTo(const CPlug2* plug) const {
    const plug_wire_span wires = wires_.view();
    return std::any_of(wires.begin(), wires.end(), [plug](const CLine2* w) {
        return w->GetFromPlug() == plug || w->GetToPlug() == plug;
    });
}

int CPlug2::CountActiveConnections() const {
    int count = 0;
    for (const CLine2* wire : wires_) {
        CPlug2* other = wire->GetOtherEnd(this);
        plug_owner* owner = other != nullptr ? other->GetPlugOwner() : nullptr;
        if (owner != nullptr && !owner->IsMuted()) ++count;
    }
    return count;
}

void CPlug2::AddWireBase(CLine2* wire) {
    wires_.push_back(wire);
    plug_owner* owner = GetPlugOwner();
    if (owner != nullptr) owner->OnWireAdded(wire);
    const int flags = GetFlags();
    if ((flags & IO_SETABLE_OUTPUT) != 0 && wires_.size() == 1 && wire->GetToPlug() != nullptr)
        SetValueText(wire->GetToPlug()->GetValueText());
    if ((flags & IO_AUTODUPLICATE) != 0 && wires_.size() == 1) {
        CPlug2* partner = GetPartner();
        if (partner == nullptr || partner->wires_.empty()) {
            plug_owner* partner_owner = partner != nullptr ? partner->GetPlugOwner() : nullptr;
            if (partner_owner != nullptr) {
                if (std::unique_ptr<CPlug2> copy = partner->Clone())
                    partner_owner->AdoptPlug(std::move(copy));
            }
            if ((flags & IO_RENAME) != 0) {
                if (CPlug2* other = wire->GetOtherEnd(this)) SetName(other->get_name());
            }
            if (owner != nullptr) {
                if (std::unique_ptr<CPlug2> copy = Clone()) owner->AdoptPlug(std::move(copy));
            }
        }
    }
    if (GetDatatype() == DT_ENUM) QueryPlug(this, QUERY_LIST_WIRED);
    if (IsGuiPlug()) BindGuiPlug();
}

void CPlug2::RemoveWire(CLine2* wire) {
    if (IsGuiPlug()) {
        if (GetDirection() != DR_IN) {
            UnbindGuiPlug();
        } else if (wire != nullptr && wire->GetFromPlug() != nullptr && wire->GetFromPlug() != this) {
            wire->GetFromPlug()->QueryPlug(this, QUERY_UNBIND_GUI);
        }
    }
    DropWire(wire);
}

void CPlug2::DisconnectAll() {
    while (!wires_.empty()) {
        CLine2* wire = wires_.front();
        wire->ForgetPlug(this);
        wires_.erase(wire);
        // A wire in no container is not ours to delete (one being read belongs to the archive);
        // having forgotten this plug it no longer reaches it.
        if (wire->GetParent() != nullptr) wire->Delete();
    }
}

void CPlug2::MoveConnectionsFrom(CPlug2* plug) {
    plug_owner* owner = GetPlugOwner();
    if (plug == nullptr || owner == nullptr) return;
    container_base* container = container_of(owner->GetOwnerObject().GetParent());
    if (container == nullptr) return;
    const std::vector<CLine2*> old_wires = plug->wires_.view();
    for (CLine2* wire : old_wires) {
        if (CPlug2* other = wire->GetOtherEnd(plug)) container->AddWire(other, this);
    }
}

void CPlug2::QueryPlug(CPlug2* sender, int code) {
    if (query_depth >= max_query_depth) return;
    ++query_depth;
    if (GetDirection() != DR_IN) {
        if (plug_owner* owner = GetPlugOwner()) owner->QueryPlug(this, sender, code);
    } else {
        const std::vector<CLine2*> wires = wires_.view();
        for (CLine2* wire : wires) {
            if (wire->GetToPlug() == this && wire->GetFromPlug() != nullptr)
                wire->GetFromPlug()->QueryPlug(sender, code);
        }
    }
    --query_depth;
}

void CPlug2::NotifyWires(int code, intptr_t data) {
    const std::vector<CLine2*> wires = wires_.view();
    for (CLine2* wire : wires) wire->Notify(code, data);
}

void CPlug2::SerializeWires(platform::Archive& ar) {
    if (ar.IsStoring()) {
        CDocOb* selection = CDocOb::GetSelectionContainer();
        if (selection == nullptr) {
            ar.WriteObjectList(wires_.view());
        } else {
            std::vector<CLine2*> chosen;
            for (CLine2* wire : wires_.view())
                if (wire->IsInSelection()) chosen.push_back(wire);
            ar.WriteObjectList(chosen);
        }
        return;
    }
    if (CDocOb::FileVersion(ar) < rev_plug_wire_lists) return;
    // Wires belong to their container; the plug only refers to them. Each is listed as soon as
    // it is read, so that a stream breaking off mid-list leaves no wire pointing at a plug
    // that does not know it.
    const uint32_t count = ar.ReadCount(2);
    for (uint32_t i = 0; i < count; ++i) {
        auto* wire = ar.ReadRef<CLine2>();
        // Only a wire that ends here (or is still reading its ends, which will name this
        // plug) is listed: a damaged file's stray entry would outlive its wire.
        const bool ends_here = wire != nullptr && (wire->GetFromPlug() == this || wire->GetToPlug() == this);
        if (wire == nullptr || wires_.contains(wire)) continue;
        if (ends_here) {
            wires_.push_back(wire);
        } else if (ar.IsBeingRead(wire)) {
            wires_.push_back(wire);
            wire->NoteListedBy(this);
        }
    }
}

} // namespace kv
