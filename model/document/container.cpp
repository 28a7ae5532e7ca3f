#include "model/document/container.h"

#include "common/helpers.h"
#include "common/interface_object.h"
#include "model/base/file_revisions.h"
#include "model/base/model_services.h"
#include "model/catalogue/module_factory.h"
#include "model/catalogue/module_info.h"
#include "model/document/container_iterators.h"
#include "model/document/objects/doc_services.h"
#include "model/document/objects/engine_suspend_guard.h"
#include "model/document/objects/legacy_view_objects.h"
#include "model/document/objects/line.h"
#include "model/document/objects/plug.h"
#include "model/document/parameter_adapters.h"
#include "model/parameters/generic_parameter.h"
#include "platform/framework/file.h"
#include "platform/framework/random.h"
#include "platform/framework/user_services.h"

#include <algorithm>
#include <atomic>

namespace kv {

KV_IMPLEMENT_SERIAL_VERSIONABLE(CContainer, CUG_with_patches, 95);

namespace {

constexpr int patch_count = 128;

// A container's stored fields by the revision that brought them (the first written the newer way).
constexpr int32_t rev_window_flags = 9;
constexpr int32_t rev_child_objects = 10; // the children one by one; before, a list of drawing objects
constexpr int32_t rev_scroll_origins = 28;
constexpr int32_t rev_skin_name = 48;
constexpr int32_t rev_panel_rect_and_lock = 94951;
constexpr int32_t rev_controls_features = 95161; // "Controls on Parent" and the like; before, "Show Controls"
constexpr int32_t rev_patch_manager_stored = 95270; // the program names and current program go with it

// Counts the changes after which no parameter id index can be trusted. Documents on other
// threads count theirs here too (an index they make stale is only made again).
std::atomic<uint64_t> parameter_ids_epoch{1};

// Random draws tried for a new control id before the search goes on in turn.
constexpr int random_id_attempts = 8;

bool in_id_space(int32_t id) {
    return id >= 0 && id < parameter_id_space;
}

bool is_wire(const CDocOb* object) {
    return dynamic_cast<const CLine2*>(object) != nullptr;
}

bool is_patch_select(const CDocOb* object) {
    const Module_Info* record = object != nullptr ? object->GetRecord() : nullptr;
    return record != nullptr && record == ModuleFactory::Instance().FindModule("Patch Select");
}

// Notifies value change on the module's parameter of that name, when it has one.
void notify_parameter(CDocOb& object, const std::string& name) {
    if (generic_parameter* parameter = object.FindParameter(name, false)) parameter->notify_value_changed();
}

} // namespace

// --- Life -----------------------------------------------------------------------------------

CContainer::CContainer(Module_Info* record)
    : CUG_with_patches(record), controls_on_parent_(this), controls_on_module_(this),
      ignore_program_change_(this) {
    if (record != nullptr) skin_ = "default";
    for (int kind : {parameter_cug_xtra::skin, parameter_cug_xtra::program, parameter_cug_xtra::program_name})
        AddOwnParameter(std::make_unique<parameter_cug_xtra>(*this, kind));
}

CContainer::~CContainer() {
    // Each I/O plug that dies takes its wall partner here along: the lists of a container about
    // to go are not refreshed for each (never released).
    HoldListRefresh();
    ParameterIdsChanged();
    NotifyAllAndDetach(NOTIFY_DETACH);
    // The modules go first, the wires after them. A wire without a parent is only let go of by
    // the plugs that die, so no module refreshes its lists or drops a spare plug for each wire,
    // and no wire looks for itself in the list: closing costs time in proportion to the plugs
    // and wires, however many of them one module has. One pass from the back, where the wires
    // stand (a module joins at the front, a wire at the end): each child is met once, as it
    // leaves, and a module is not looked at once early for whether it is a wire and again, long
    // after and out of the cache, as it dies. A wire met after a module still has its parent
    // when that module's plug lets go of it and goes the way of any wire deleted so.
    std::vector<std::unique_ptr<CDocOb>> wires;
    while (!children_.empty()) {
        std::unique_ptr<CDocOb> child = std::move(children_.back());
        children_.pop_back();
        if (child == nullptr) continue;
        child_index_.erase(child.get());
        if (is_wire(child.get())) {
            child->SetParent(nullptr);
            wires.push_back(std::move(child));
            continue;
        }
        child.reset();
    }
    patch_selects_.clear();
    for (auto& wire : wires) wire.reset(); // the last in the list first, as they were met
    patch_manager_.reset();
}

std::unique_ptr<CUG> create_container(Module_Info* record) {
    auto container = std::make_unique<CContainer>(record);
    container->FindOrCreateIoModule();
    return container;
}

std::unique_ptr<patch_manager_base> CContainer::MakePatchManager() {
    // The patch manager's registration puts its maker in the services record.
    const patch_manager_maker make = program_model_services().patch_managers;
    if (make == nullptr) return nullptr;
    std::unique_ptr<patch_manager_base> manager = make(*this);
    if (manager) manager->SetContainer(this);
    return manager;
}

// --- Storing --------------------------------------------------------------------------------

void CContainer::Serialize(platform::Archive& ar) {
    CUG_with_patches::Serialize(ar);
    if (ar.IsStoring()) {
        ar.WriteObject(patch_manager_ ? dynamic_cast<const platform::Object*>(patch_manager_.get())
                                      : nullptr);
        for (auto it = children_.rbegin(); it != children_.rend(); ++it) ar.WriteObject(it->get());
        ar.WriteObject(nullptr);
        ar.WriteRect(panel_rect_);
        ar.WriteRect(panel_window_rect_);
        ar.WriteRect(structure_window_rect_);
        ar.WriteInt32(panel_origin_.x);
        ar.WriteInt32(panel_origin_.y);
        ar.WriteInt32(structure_origin_.x);
        ar.WriteInt32(structure_origin_.y);
        ar.WriteInt32(static_cast<int32_t>(window_flags_));
        ar.WriteText(skin_);
        ar.WriteByte(locked_ != 0 ? 1 : 0);
        return;
    }

    const int revision = FileVersion(ar);
    if (revision >= rev_patch_manager_stored) ReadPatchManager(ar);
    ReadChildren(ar, revision);
    if (revision >= rev_panel_rect_and_lock) panel_rect_ = ar.ReadRect();
    panel_window_rect_ = ar.ReadRect();
    structure_window_rect_ = ar.ReadRect();
    if (revision >= rev_scroll_origins) {
        panel_origin_.x = ar.ReadInt32();
        panel_origin_.y = ar.ReadInt32();
        structure_origin_.x = ar.ReadInt32();
        structure_origin_.y = ar.ReadInt32();
    }
    if (revision >= rev_window_flags) window_flags_ = static_cast<uint32_t>(ar.ReadInt32());
    SetSkin(revision >= rev_skin_name ? ar.ReadText() : std::string("default"));
    if (revision >= rev_container_programs && revision < rev_patch_manager_stored) {
        // Program names and the current program lived in the container before patch managers.
        // Only the first patch_count names are used: the rest are read past without being kept
        // (an empty text is one byte of the file and 32 of memory).
        std::vector<std::string> names;
        const uint32_t name_count = ar.ReadCount(1);
        for (uint32_t i = 0; i < name_count; ++i) {
            std::string name = ar.ReadText();
            if (i < static_cast<uint32_t>(patch_count)) names.push_back(std::move(name));
        }
        const int32_t current = ar.ReadInt32();
        if (!patch_manager_) patch_manager_ = MakePatchManager();
        if (patch_manager_) {
            for (size_t i = 0; i < names.size() && i < static_cast<size_t>(patch_count); ++i)
                patch_manager_->SetPatchName(names[i], static_cast<int>(i));
            if (current >= 0 && current < patch_count) patch_manager_->SetCurrentPatch(current);
        }
    }
    if (revision >= rev_panel_rect_and_lock) locked_ = ar.ReadByte() != 0 ? 1 : 0;
    if (revision < rev_container_wire_records) {
        if (Module_Info* record = ModuleFactory::Instance().FindModule("Container")) SetRecord(record);
    }
    HoldPolyphony();
}

void CContainer::HoldPolyphony() {
    // The engine keeps the limit in 16 bits and makes every voice up to it when it starts: a
    // stored count outside the plug's range would wrap or start thousands of voices.
    CPlug2* plug = FindPlug("Polyphony");
    if (plug == nullptr) return;
    const std::string text = plug->GetValueText();
    const int held = std::clamp(cstring_to_int(text, 10), min_polyphony, max_polyphony);
    if (text != int_to_string(held)) plug->SetValueText(int_to_string(held));
}

void CContainer::ReadPatchManager(platform::Archive& ar) {
    platform::Object* object = ar.ReadObject();
    if (object == nullptr) return;
    auto* manager = dynamic_cast<patch_manager_base*>(object);
    if (manager == nullptr)
        throw platform::ArchiveException(platform::ArchiveException::Cause::bad_class,
                                         ar.GetFile().GetFilePath(),
                                         "the container's patch manager is of another class");
    (void)ar.Claim(object).release(); // owned through its patch manager face from here on
    patch_manager_.reset(manager);
    manager->SetContainer(this);
}

void CContainer::ReadChildren(platform::Archive& ar, int revision) {
    // What an object read gives the child list: a document object itself; for an old view object
    // what stands for it now, made once however often the stream names it. The old object stays
    // the archive's until the load is over, since later references to it must still reach it.
    std::unordered_set<const platform::Object*> upgraded;
    const auto take = [&](platform::Object& object) -> std::unique_ptr<CDocOb> {
        if (auto* child = dynamic_cast<CDocOb*>(&object)) return ar.Claim(child);
        if (!object.IsKindOf(&CGraphicObject::runtime_class) || !upgraded.insert(&object).second)
            return nullptr;
        return upgrade_legacy_view_object(object, revision);
    };
    if (revision < rev_child_objects) {
        // The oldest files keep a list of drawing objects; the document objects among them join
        // the children, old wires and group boxes join as what stands for them now, and the
        // archive keeps (and drops) the rest.
        std::vector<platform::Object*> objects; // the list's null entries left out
        ar.ReadEachObject(nullptr, [&](platform::Object* object) { objects.push_back(object); });
        for (platform::Object* object : objects) {
            if (!ar.IsUnclaimed(object)) continue;
            std::unique_ptr<CDocOb> owned = take(*object);
            if (!owned) continue;
            owned->SetParent(this);
            InsertIntoChildList(std::move(owned));
        }
        return;
    }
    // Before revision 95321 a count leads the children; later the list ends at a null object.
    const bool counted = revision < rev_lists_end_at_mark;
    const int64_t count = counted ? std::max<int32_t>(ar.ReadInt32(), 0) : -1;
    // Wires were stored from the tail; each one read goes in front of those read before it, so
    // the tail keeps its order and a patch stored again (a save, an undo snapshot) gives the same
    // bytes. Each joins the tail at once (a module that fails to read may still delete it) and the
    // run read is turned round when the reading stops, however it stops: linear in the wires.
    pointer_set<const CDocOb> wires_read;
    const auto turn_round = [this, &wires_read] {
        size_t run = 0;
        while (run < children_.size() && wires_read.contains(children_[children_.size() - 1 - run].get()))
            ++run;
        std::reverse(children_.end() - static_cast<std::ptrdiff_t>(run), children_.end());
    };
    try {
        for (int64_t i = 0; !counted || i < count; ++i) {
            platform::Object* object = ar.ReadObject();
            if (object == nullptr) break;
            std::unique_ptr<CDocOb> owned = take(*object);
            if (!owned) continue;
            // A control with no id left for it raises the limit's own error: the file is whole,
            // the patch is only larger than the program takes.
            owned->SetParent(this);
            if (is_wire(owned.get())) wires_read.insert(owned.get());
            InsertIntoChildList(std::move(owned));
        }
    } catch (...) {
        // A damaged stream, a module's own reading, a control id limit or memory: any of them may
        // stop the reading, and whichever it is goes on to the caller with the wires in order.
        turn_round();
        throw;
    }
    turn_round();
}

// --- Life after loading ---------------------------------------------------------------------

void CContainer::Attach(CDocOb* parent) {
    SetParent(parent);
    if (patch_manager_) patch_manager_->SetContainer(this);
    const std::vector<CDocOb*> children = GetChildren();
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        if (IsChild(*it)) (*it)->Attach(this);
}

void CContainer::Initialise(bool loaded) {
    if (ShouldBeInCharge() && !patch_manager_) patch_manager_ = MakePatchManager();
    initialising_ = 1;
    CUG_with_patches::Initialise(loaded);
    initialising_ = 0;
    if (!loaded) {
        CreateFeaturePlugs();
        return;
    }
    SetSpareHidden();
    const std::vector<CDocOb*> children = GetChildren();
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        if (IsChild(*it)) (*it)->Initialise(true);
    if (patch_manager_) patch_manager_->RemoveStaleParameters();
}

void CContainer::UpgradeAfterLoad(int file_version) {
    CUG_with_patches::UpgradeAfterLoad(file_version);
    UpdateFeaturePlugs();
    UpdatePatchManager();

    if (file_version < rev_controls_features) {
        // Old files chose where the controls show with one plug; containers without it were
        // program domains of their own.
        auto turn_on = [this](variable_addin<bool, MetaData_none>& feature, const std::string& plug_name) {
            feature.set_value_quiet(true);
            ParameterIdsChanged();
            if (CPlug2* plug = FindPlug(plug_name)) plug->SetValueText("1");
        };
        CPlug2* show = FindPlug("Show Controls");
        const int mode = show != nullptr ? cstring_to_int(show->GetValueText(), 10) : -1;
        if (mode == 1) {
            turn_on(controls_on_parent_, "Controls on Parent");
        } else if (mode == 2) {
            turn_on(controls_on_module_, "Controls on Module");
            turn_on(controls_on_parent_, "Controls on Parent");
        } else {
            turn_on(ignore_program_change_, "Ignore Program Change");
        }
    }

    if (file_version < rev_wires_in_container) {
        // Files of that age listed wires only in their plugs. A wire the document loader let go
        // of is adopted here; one it deleted has already left its plugs.
        for (CDocOb* child : GetChildren()) {
            auto* module = dynamic_cast<CUG*>(child);
            if (module == nullptr || !IsChild(module)) continue;
            for (CPlug2* plug : module->GetPlugs()) {
                const std::vector<CLine2*> wires = plug->GetWires();
                for (CLine2* wire : wires) {
                    if (wire->GetFromPlug() == plug && !IsChild(wire) && wire->GetParent() == nullptr)
                        AddChild(std::unique_ptr<CDocOb>(wire));
                }
            }
        }
    }

    // Children may replace or delete themselves and add siblings: walk a snapshot and skip the
    // ones that left.
    const std::vector<CDocOb*> children = GetChildren();
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        if (IsChild(*it)) (*it)->UpgradeAfterLoad(file_version);
}

void CContainer::SetSpareHidden() {
    if (CPlug2* spare = FindPlug("Spare")) spare->SetHidden(locked_ != 0);
}

// --- Child list -----------------------------------------------------------------------------

CDocOb* CContainer::InsertIntoChildList(std::unique_ptr<CDocOb> child) {
    CDocOb* raw = child.get();
    if (raw == nullptr) return nullptr;
    if (is_wire(raw))
        PutAtTail(std::move(child));
    else
        PutAtHead(std::move(child));
    return raw;
}

void CContainer::PutAtHead(std::unique_ptr<CDocOb> child) {
    Indexed(child.get());
    children_.push_front(std::move(child));
}

void CContainer::PutAtTail(std::unique_ptr<CDocOb> child) {
    Indexed(child.get());
    children_.push_back(std::move(child));
}

void CContainer::Indexed(CDocOb* child) {
    child_index_.insert(child);
    if (is_patch_select(child)) patch_selects_.insert(child);
    auto* inner = dynamic_cast<CContainer*>(child);
    auto* parameter = dynamic_cast<generic_parameter*>(child);
    if (inner == nullptr && parameter == nullptr) return;
    CContainer* domain = ParameterIdDomain();
    parameter_id_index* index = domain->parameter_ids_.get();
    if (index != nullptr && index->epoch != parameter_ids_epoch) index = nullptr;
    if (parameter != nullptr) {
        // A control that comes back (moved in the list, pasted) holds its id again.
        if (index != nullptr) Count(*index, parameter, parameter->get_id());
        return;
    }
    if (inner->GetParent() != this) {
        // Its parent comes next: which domain its controls join is not known yet.
        ParameterIdsChanged();
    } else if (index != nullptr && inner->FollowsParentPrograms()) {
        // A container read with its parent already set brings the controls of its own part of
        // the domain along: they are counted here, once each, so reading nested containers stays
        // linear.
        it_parameter_container walk(*inner);
        for (walk.First(); !walk.IsDone(); walk.Next())
            Count(*index, walk.CurrentItem(), walk.CurrentItem()->get_id());
    }
}

CDocOb* CContainer::AddChild(std::unique_ptr<CDocOb> child) {
    CDocOb* added = InsertIntoChildList(std::move(child));
    if (added == nullptr) return nullptr;
    try {
        added->SetParent(this);
    } catch (const parameter_id_space_full& full) {
        // Refused whole: the control goes again, nothing else changed.
        std::unique_ptr<CDocOb> refused = TakeOut(added);
        refused->SetParent(nullptr);
        platform::MessageBox(full.what(), {}, platform::mb_ok | platform::mb_icon_warning);
        return nullptr;
    }
    Notify(NOTIFY_CHILD_ADDED, reinterpret_cast<intptr_t>(added));
    if (is_patch_select(added)) UpdatePatchManager();
    return added;
}

std::unique_ptr<CDocOb> CContainer::TakeOut(CDocOb* child) {
    if (!IsChild(child)) return nullptr;
    const auto same = [child](const auto& c) { return c.get() == child; };
    // Wires stand at the tail and everything else at the head: the search starts at that end.
    // A list emptied in its own order (a paste moving what it read) finds each one first.
    auto it = children_.end();
    if (children_.front().get() == child) {
        it = children_.begin();
    } else if (is_wire(child)) {
        const auto found = std::find_if(children_.rbegin(), children_.rend(), same);
        if (found != children_.rend()) it = std::prev(found.base());
    } else {
        it = std::find_if(children_.begin(), children_.end(), same);
    }
    if (it == children_.end()) return nullptr;
    std::unique_ptr<CDocOb> taken = std::move(*it);
    children_.erase(it);
    Unindexed(child);
    return taken;
}

void CContainer::Unindexed(CDocOb* child) {
    child_index_.erase(child);
    patch_selects_.erase(child);
    if (dynamic_cast<const CContainer*>(child) != nullptr) {
        ParameterIdsChanged();
    } else if (auto* parameter = dynamic_cast<const generic_parameter*>(child)) {
        CContainer* domain = ParameterIdDomain();
        if (domain->parameter_ids_ && domain->parameter_ids_->epoch == parameter_ids_epoch)
            Uncount(*domain->parameter_ids_, parameter);
    }
}

void CContainer::RemoveChild(CDocOb* child) {
    if (!IsChild(child)) return;
    child->NotifyAllAndDetach(NOTIFY_DETACH);
    (void)TakeOut(child).release(); // the caller deletes it
    if (is_patch_select(child)) UpdatePatchManager();
}

void CContainer::RemoveChildren(const std::vector<CDocOb*>& doomed) {
    pointer_set<const CDocOb> leaving;
    bool patch_select_left = false;
    for (CDocOb* child : doomed) {
        if (!IsChild(child) || !leaving.insert(child)) continue;
        child->NotifyAllAndDetach(NOTIFY_DETACH);
        patch_select_left = patch_select_left || is_patch_select(child);
    }
    // Each one found by a search of the list and erased from its middle made moving thousands
    // (into a new container) grow with their square.
    auto kept = children_.begin();
    for (auto& child : children_) {
        if (leaving.contains(child.get())) {
            CDocOb* raw = child.release(); // the caller deletes it
            Unindexed(raw);
        } else {
            *kept++ = std::move(child);
        }
    }
    children_.erase(kept, children_.end());
    if (patch_select_left) UpdatePatchManager();
}

CLine2* CContainer::AddWire(CPlug2* a, CPlug2* b) {
    return static_cast<CLine2*>(AddChild(std::make_unique<CLine2>(a, b)));
}

CUG* CContainer::FindOrCreateIoModule() {
    for (const auto& child : children_) {
        auto* module = dynamic_cast<CUG*>(child.get());
        if (module != nullptr && (module->GetModuleFlags() & MI_CONTAINER_IO) != 0) return module;
    }
    std::unique_ptr<CUG> made = CreateModuleByName("IO Mod");
    if (!made) return nullptr;
    auto* io = static_cast<CUG*>(AddChild(std::move(made)));
    io->Initialise(false);
    DocRect rect = io->GetViewRect(VIEW_STRUCTURE);
    rect.left += 20;
    rect.top += 20;
    rect.right += 20;
    rect.bottom += 20;
    io->SetViewRect(VIEW_STRUCTURE, rect);
    return io;
}

CDocOb* CContainer::GetChild(size_t index) const {
    return index < children_.size() ? children_[index].get() : nullptr;
}

bool CContainer::IsChild(const CDocOb* object) const {
    return object != nullptr && child_index_.contains(object);
}

std::vector<CDocOb*> CContainer::GetChildren() const {
    std::vector<CDocOb*> out;
    out.reserve(children_.size());
    for (const auto& child : children_) out.push_back(child.get());
    return out;
}

CContainer::position CContainer::GetFirstModulePosition() const {
    for (size_t i = 0; i < children_.size(); ++i)
        if (dynamic_cast<CUG*>(children_[i].get()) != nullptr) return i;
    return no_position;
}

CUG* CContainer::GetNextModule(position& pos) const {
    auto* module = pos < children_.size() ? dynamic_cast<CUG*>(children_[pos].get()) : nullptr;
    size_t next = pos == no_position ? children_.size() : pos + 1;
    while (next < children_.size() && dynamic_cast<CUG*>(children_[next].get()) == nullptr) ++next;
    pos = next < children_.size() ? next : no_position;
    return module;
}

void CContainer::CollectSelected(std::vector<CDocOb*>& list) const {
    for (const auto& child : children_)
        if (child->IsSelected()) list.push_back(child.get());
}

void CContainer::DeleteSelection() {
    if (!CanEdit()) return;
    const EngineSuspendGuard suspend;
    // A snapshot, head first: each deletion takes wires along, which then are no longer children.
    std::vector<CDocOb*> selection;
    CollectSelected(selection);
    for (CDocOb* doomed : selection) {
        if (!IsChild(doomed) || !doomed->IsSelected()) continue;
        doomed->Delete(); // leaves the list, taking its wires along
        if (IsChild(doomed)) break;
    }
}

void CContainer::AcceptVisitor(NodeVisitor& visitor) {
    visitor.Visit(this);
    for (CDocOb* child : GetChildren())
        if (IsChild(child)) visitor.Visit(child);
}

void CContainer::OffsetChildren(int view_kind, int dx, int dy) {
    for (CDocOb* child : GetChildren()) {
        DocRect rect = child->GetViewRect(view_kind);
        if (rect == DocRect{}) continue;
        rect.left += dx;
        rect.right += dx;
        rect.top += dy;
        rect.bottom += dy;
        child->SetViewRect(view_kind, rect);
    }
}

void CContainer::ApplyWatchFlags() {
    for (const auto& child : children_) child->SetWatched(child->IsSelected());
}

void CContainer::SelectAllExcept(bool selected, CDocOb* except) {
    for (CDocOb* child : GetChildren())
        if (child != except && IsChild(child)) child->SetSelected(selected, false);
}

// --- Z-order --------------------------------------------------------------------------------

void CContainer::MoveToFront(CDocOb* object) {
    if (!CanEdit()) return;
    std::unique_ptr<CDocOb> taken = TakeOut(object);
    if (!taken) return;
    InsertIntoChildList(std::move(taken));
    Notify(NOTIFY_MOVED_TO_FRONT, reinterpret_cast<intptr_t>(object));
}

void CContainer::MoveToBack(CDocOb* object) {
    if (!CanEdit()) return;
    std::unique_ptr<CDocOb> taken = TakeOut(object);
    if (!taken) return;
    if (is_wire(object)) {
        PutAtTail(std::move(taken));
    } else {
        // Behind the last module, which keeps every wire behind every module.
        auto first_wire =
            std::find_if(children_.begin(), children_.end(), [](const auto& c) { return is_wire(c.get()); });
        Indexed(taken.get());
        children_.insert(first_wire, std::move(taken));
    }
    Notify(NOTIFY_MOVED_TO_BACK, reinterpret_cast<intptr_t>(object));
}

void CContainer::MoveSelectionToFront() {
    std::vector<CDocOb*> selection;
    CollectSelected(selection);
    for (CDocOb* object : selection) MoveToFront(object);
}

void CContainer::MoveSelectionToBack() {
    std::vector<CDocOb*> selection;
    CollectSelected(selection);
    for (CDocOb* object : selection) MoveToBack(object);
}

// --- Module ---------------------------------------------------------------------------------

void CContainer::CollectIoNeeds(int& flags) {
    for (CDocOb* child : GetChildren()) child->CollectIoNeeds(flags);
}

void CContainer::CollectEmbeddedFiles(CKorvantisDocBase* document) {
    for (CDocOb* child : GetChildren()) child->CollectEmbeddedFiles(document);
}

void CContainer::ClearDspObject() {
    CUG_with_patches::ClearDspObject();
    for (CDocOb* child : GetChildren())
        if (auto* module = dynamic_cast<CUG*>(child)) module->ClearDspObject();
}

void CContainer::DebugDescribe() {
    for (CDocOb* child : GetChildren())
        if (auto* module = dynamic_cast<CUG*>(child)) module->DebugDescribe();
    CUG_with_patches::DebugDescribe();
}

std::unique_ptr<GenericIterator<generic_parameter>> CContainer::GetParameterIterator() {
    return std::make_unique<DualIterator<generic_parameter>>(CUG_with_patches::GetParameterIterator(),
                                                             std::make_unique<it_parameter_container>(*this));
}

bool CContainer::GetFeature(int index, feature_info& info) {
    switch (index) {
    case 0:
        info.SetTarget("Controls on Parent", &controls_on_parent_, DT_BOOL, "", 0, 0x1000);
        return true;
    case 1:
        info.SetTarget("Controls on Module", &controls_on_module_, DT_BOOL, "", 0, 0x2000);
        return true;
    case 2:
        info.SetTarget("Ignore Program Change", &ignore_program_change_, DT_BOOL, "", 0, 0x2000);
        return true;
    default:
        return false;
    }
}

void CContainer::OnFeatureChanged(generic_feature* feature) {
    if (feature == &controls_on_parent_ || feature == &controls_on_module_) {
        // The parent rebuilds its panel.
        if (initialising_ == 0) TellParent(NOTIFY_CHILD_CHANGED);
        return;
    }
    if (feature == &ignore_program_change_) {
        // The container joins or leaves its parent's domain of control ids.
        ParameterIdsChanged();
        // The engine builds its program routing when it starts.
        EngineSuspendGuard::RestartIfRunning();
        return;
    }
    CUG_with_patches::OnFeatureChanged(feature);
}

// --- Programs -------------------------------------------------------------------------------

bool CContainer::ShouldBeInCharge() const {
    return GetParent() == nullptr || HasPatchSelectModule();
}

patch_manager_base* CContainer::GetPatchManagerInCharge() {
    for (CContainer* container = this; container != nullptr;
         container = dynamic_cast<CContainer*>(container->GetParent())) {
        if (container->patch_manager_) return container->patch_manager_.get();
    }
    return nullptr;
}

CPatchManager* CContainer::GetPatchManager() {
    if (patch_manager_) return patch_manager_->AsPatchManager();
    return CUG_with_patches::GetPatchManager();
}

void CContainer::GetOrCreatePatchParameter(CPlug2& plug, bool new_plug) {
    if (patch_manager_base* manager = GetPatchManagerInCharge())
        manager->GetOrCreateParameterOfPlug(plug, new_plug);
}

void CContainer::RemoveParameterOfPlug(CPlug2& plug) {
    if (patch_manager_base* manager = GetPatchManagerInCharge()) manager->RemoveParameterOfPlug(plug);
}

bool CContainer::HasPatchSelectModule() const {
    return std::any_of(patch_selects_.begin(), patch_selects_.end(),
                       [](const CDocOb* c) { return is_patch_select(c); });
}

bool CContainer::IsUnderPatchSelect() {
    for (CContainer* container = this; container != nullptr;
         container = dynamic_cast<CContainer*>(container->GetParent())) {
        if (container->HasPatchSelectModule()) return true;
        if (container->GetParent() == nullptr || container->GetIgnoreProgramChange()) return false;
    }
    return false;
}

bool CContainer::FollowsParentPrograms() {
    return GetParent() != nullptr && !GetIgnoreProgramChange();
}

void CContainer::UpdatePatchManager() {
    if (ShouldBeInCharge()) {
        if (patch_manager_) return;
        patch_manager_ = MakePatchManager();
        if (!patch_manager_) return;
        if (auto* parent = dynamic_cast<CContainer*>(GetParent())) {
            if (patch_manager_base* above = parent->GetPatchManagerInCharge()) above->ReassignParameters();
        }
    } else {
        if (!patch_manager_) return;
        // The manager that would take the parameters over is full: this one stays (and keeps
        // its programs) rather than dropping the values of its modules.
        auto* parent = dynamic_cast<CContainer*>(GetParent());
        patch_manager_base* above = parent != nullptr ? parent->GetPatchManagerInCharge() : nullptr;
        if (above != nullptr && !above->HasRoomForMore(patch_manager_->CountParameters())) {
            platform::MessageBox(MSG_PATCH_PARAMETERS_FULL, {}, platform::mb_ok | platform::mb_icon_warning);
            return;
        }
        // Out of the tree first, so that the parameters find the managers now in charge.
        std::unique_ptr<patch_manager_base> old = std::move(patch_manager_);
        old->ReassignParameters();
        old.reset();
        if (!IsUnderPatchSelect()) SelectPatch(0);
    }
    UpdateViews(HINT_PATCH_MANAGER_CHANGED);
    TellParent(NOTIFY_PLUGS_CHANGED);
}

void CContainer::SetUpPatchManager() {
    auto* parent = dynamic_cast<CContainer*>(GetParent());
    if (parent != nullptr && parent->GetParent() == nullptr && !patch_manager_) {
        patch_manager_ = MakePatchManager();
        if (patch_manager_) {
            if (patch_manager_base* above = parent->GetPatchManagerInCharge()) above->ReassignParameters();
        }
    }
    bool set_here = false;
    CPlug2* plug = FindPlug("Controls on Parent");
    if (plug != nullptr && plug->CountActiveConnections() > 0 && !GetControlsOnParent()) {
        controls_on_parent_.set_value_quiet(true);
        set_here = true;
        TellParent(NOTIFY_CHILD_CHANGED);
    }
    for (CDocOb* child : GetChildren())
        if (IsChild(child)) child->SetUpPatchManager();
    if (set_here) controls_on_parent_.set_value_quiet(false);
}

int CContainer::GetCurrentPatch() {
    patch_manager_base* manager = GetPatchManagerInCharge();
    return manager != nullptr ? manager->GetCurrentPatch() : 0;
}

void CContainer::SelectPatch(int program) {
    if (patch_manager_) patch_manager_->SetCurrentPatch(program);
    notify_parameter(*this, "Program");
    OnProgramsChanged();
    for (CDocOb* child : GetChildren()) {
        auto* module = dynamic_cast<CUG*>(child);
        if (module != nullptr && IsChild(module)) module->OnProgramChange(program);
    }
    NotifyPatchesChanged();
}

void CContainer::OnProgramChange(int program) {
    if (FollowsParentPrograms()) SelectPatch(program);
}

void CContainer::OnProgramsChanged() {
    NotifyPatchesChanged();
    notify_parameter(*this, "Program Name");
}

void CContainer::SetPatchName(int program, const std::string& name) {
    patch_manager_base* manager = GetPatchManagerInCharge();
    if (manager == nullptr) return;
    manager->SetPatchName(name, program);
    if (program == manager->GetCurrentPatch()) {
        notify_parameter(*this, "Program");
        notify_parameter(*this, "Program Name");
    }
}

std::string CContainer::GetPatchName(int program) {
    patch_manager_base* manager = GetPatchManagerInCharge();
    return manager != nullptr ? manager->GetPatchName(program) : std::string();
}

void CContainer::SetProgramName(const std::string& name) {
    if (patch_manager_base* manager = GetPatchManagerInCharge()) manager->SetPatchName(name, -1);
    NotifyPatchesChanged();
}

std::string CContainer::GetProgramName() {
    return GetPatchName(-1);
}

void CContainer::CopyCurrentPatchTo(int first, int last) {
    if (last < first) return;
    first = std::clamp(first, 0, patch_count - 1);
    last = std::clamp(last, 0, patch_count - 1);
    const std::string current = GetPatchName(-1);
    for (int program = first, n = 1; program <= last; ++program, ++n)
        SetPatchName(program, "(Copy " + int_to_string(n) + ") " + current);
    if (patch_manager_base* manager = GetPatchManagerInCharge()) manager->CopyCurrentPatchTo(first, last);
}

void CContainer::ParameterIdsChanged() noexcept {
    ++parameter_ids_epoch;
}

CContainer* CContainer::ParameterIdDomain() {
    CContainer* domain = this;
    while (domain->FollowsParentPrograms()) {
        auto* parent = dynamic_cast<CContainer*>(domain->GetParent());
        if (parent == nullptr) break;
        domain = parent;
    }
    return domain;
}

void CContainer::Count(parameter_id_index& index, const generic_parameter* parameter, int32_t id) {
    Uncount(index, parameter);
    index.ids[parameter] = id;
    if (++index.uses[id] == 1 && in_id_space(id)) ++index.in_space;
}

void CContainer::Uncount(parameter_id_index& index, const generic_parameter* parameter) {
    auto counted = index.ids.find(parameter);
    if (counted == index.ids.end()) return;
    auto use = index.uses.find(counted->second);
    if (use != index.uses.end() && --use->second <= 0) {
        if (in_id_space(use->first)) --index.in_space;
        index.uses.erase(use);
    }
    index.ids.erase(counted);
}

CContainer::parameter_id_index& CContainer::ParameterIds() {
    if (parameter_ids_ && parameter_ids_->epoch == parameter_ids_epoch) return *parameter_ids_;
    parameter_ids_ = std::make_unique<parameter_id_index>();
    parameter_ids_->epoch = parameter_ids_epoch;
    it_parameter_container walk(*this);
    for (walk.First(); !walk.IsDone(); walk.Next()) {
        generic_parameter* parameter = walk.CurrentItem();
        Count(*parameter_ids_, parameter, parameter->get_id());
    }
    return *parameter_ids_;
}

int32_t CContainer::FreeParameterId(parameter_id_index& index) {
    if (index.in_space >= parameter_id_space) return -1;
    for (int attempt = 0; attempt < random_id_attempts; ++attempt) {
        const int32_t id = platform::rand15() & 0xFFFF;
        if (!index.uses.contains(id)) return id;
    }
    // A crowded space: the cursor goes on from where it stopped, so each id is passed over about
    // once however many controls come.
    for (int32_t walked = 0; walked < parameter_id_space; ++walked) {
        if (index.cursor >= parameter_id_space) index.cursor = 0;
        const int32_t id = index.cursor++;
        if (!index.uses.contains(id)) return id;
    }
    return -1;
}

int CContainer::MakeUniqueParameterId(generic_parameter& control) {
    if (FollowsParentPrograms()) {
        if (auto* parent = dynamic_cast<CContainer*>(GetParent()))
            return parent->MakeUniqueParameterId(control);
    }
    parameter_id_index& index = ParameterIds();
    // Only the other controls count: the control's own entry goes while the answer is found.
    Uncount(index, &control);
    int32_t id = control.get_id();
    if (index.uses.contains(id)) {
        id = FreeParameterId(index);
        if (id < 0) {
            Count(index, &control, control.get_id());
            throw parameter_id_space_full();
        }
    }
    Count(index, &control, id);
    return id;
}

bool CContainer::IsParameterIdSpaceFull() {
    return ParameterIdDomain()->ParameterIds().in_space >= parameter_id_space;
}

void CContainer::GetSortedParameters(std::vector<generic_parameter*>& list) {
    auto greater = [](generic_parameter* a, generic_parameter* b) {
        const bool a_display = a->is_display_only();
        const bool b_display = b->is_display_only();
        if (a_display != b_display) return a_display;
        return a->get_name() > b->get_name();
    };
    it_parameter_container walk(*this);
    for (walk.First(); !walk.IsDone(); walk.Next()) {
        generic_parameter* parameter = walk.CurrentItem();
        auto at = std::find_if(list.begin(), list.end(),
                               [&](generic_parameter* entry) { return greater(entry, parameter); });
        list.insert(at, parameter);
    }
}

} // namespace kv
