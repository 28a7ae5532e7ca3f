#include "model/document/objects/ug.h"

#include "common/engine_module.h"
#include "common/helpers.h"
#include "model/base/file_revisions.h"
#include "model/base/iterator.h"
#include "model/base/model_services.h"
#include "model/catalogue/module_factory.h"
#include "model/catalogue/module_info.h"
#include "model/document/objects/container_base.h"
#include "model/document/objects/cpu_history_parameter.h"
#include "model/document/objects/doc_services.h"
#include "model/document/objects/engine_suspend_guard.h"
#include "model/document/objects/line.h"
#include "model/document/objects/plug.h"
#include "model/document/objects/plug_kinds.h"
#include "model/parameters/generic_parameter.h"
#include "platform/framework/archive.h"
#include "platform/framework/user_services.h"
#include "protocol/codec.h"

#include <algorithm>
#include <functional>
#include <limits>

namespace kv {

KV_IMPLEMENT_SERIAL(CUG, CDocOb, 1);

namespace {
// Module fields and repairs by the revision that brought them (the first written the newer way).
constexpr int32_t rev_vca_curve_stored = 17; // older VCAs worked on response curve 1, whatever stored
constexpr int32_t rev_plugs_in_order = 44;   // plugs stored in descriptor order; older ones are sorted
// A "Container"'s plug 2 and a "Patch Select"'s plugs past 2 are today's; before, retired ones.
constexpr int32_t rev_container_third_plug = 40;
constexpr int32_t rev_patch_select_all_plugs = 51;
} // namespace

// Defined with the modules it makes: a document object names only the base of what it holds.
std::unique_ptr<CUG> CDocOb::CreateModuleByName(const std::string& type_id) {
    return ModuleFactory::Instance().CreateModule(type_id);
}

// --- Engine link ------------------------------------------------------------------------------

// Without an engine the module forgets its twin at once: the default serves the module, so it
// lives with it.
void engine_link::AddToGraph(ug_container& /*container*/, ug_container* /*domain*/, CUG& module,
                             std::unique_ptr<engine_module> /*twin*/) {
    module.ClearDspObject();
}

namespace {

// The module's own parameters in the iterator shape, read straight from the list that owns them.
class it_own_parameters : public GenericIterator<generic_parameter> {
  public:
    explicit it_own_parameters(const std::vector<std::unique_ptr<generic_parameter>>& list) : list_(list) {}

    void First() override { position_ = 0; }
    void Next() override { ++position_; }
    bool IsDone() const override { return position_ >= list_.size(); }
    generic_parameter* CurrentItem() override { return list_[position_].get(); }

  private:
    const std::vector<std::unique_ptr<generic_parameter>>& list_;
    size_t position_ = 0;
};

// The module's title as a parameter: the properties pane edits it like any other value.
class title_parameter final : public generic_parameter {
  public:
    explicit title_parameter(CUG& module) : module_(module) {}

    std::string get_units_text() override { return {}; }
    bool follows_programs() override { return false; }
    bool is_renamable() override { return false; }
    bool is_editable() override { return true; }
    std::string get_value_text() override { return module_.GetTitle(); }
    void set_value_text(const std::string& text) override { module_.SetTitle(text); }
    std::string get_name() override { return "Title"; }
    void set_name(const std::string& /*name*/) override {}
    int get_datatype() override { return DT_TEXT; }
    std::string get_metadata_text() override { return {}; }
    std::string get_hint() override { return {}; }
    std::string get_file_extension() override { return {}; }
    bool wants_browse_button() override { return false; }

  private:
    CUG& module_;
};

// The module's plugs that are offered as parameters: inputs, parameters and nameable outputs;
// never wall points.
class it_parameter_cug_plugs final : public GenericIterator<generic_parameter> {
  public:
    explicit it_parameter_cug_plugs(const CUG& module) : module_(module) {}

    void First() override {
        position_ = 0;
        Skip();
    }
    void Next() override {
        ++position_;
        Skip();
    }
    bool IsDone() const override { return position_ >= module_.GetPlugCount(); }
    generic_parameter* CurrentItem() override { return module_.GetPlug(position_); }

  private:
    static bool IsListed(CPlug2* plug) {
        const int direction = plug->GetDirection();
        if (direction == DR_IN || direction == DR_PARAMETER) return true;
        return direction == DR_OUT && (plug->GetFlags() & IO_RENAME) != 0;
    }
    void Skip() {
        while (!IsDone() && !IsListed(module_.GetPlug(position_))) ++position_;
    }

    const CUG& module_;
    size_t position_ = 0;
};

} // namespace

// --- Plug owner -----------------------------------------------------------------------------

// Defined beside the module: only here is a plug's owner known to be one.
plug_owner* CPlug2::GetPlugOwner() const noexcept {
    return GetOwner();
}

std::unique_ptr<CPlug2> CUG::MakePlug(int index, const InterfaceObject& descriptor) {
    return CreatePlugFromDescriptor(index, descriptor);
}

CPlug2* CUG::AdoptPlug(std::unique_ptr<CPlug2> plug) {
    return AddPlugNotify(std::move(plug));
}

plug_owner* CUG::GetOwnerAcrossWall() {
    if ((GetModuleFlags() & MI_CONTAINER_IO) != 0) return dynamic_cast<CUG*>(GetParent());
    container_base* container = container_of(this);
    return container != nullptr ? container->FindOrCreateIoModule() : nullptr;
}

// --- Life -----------------------------------------------------------------------------------

CUG::CUG(Module_Info* record) : CDocOb(record), title_(this) {
    if (record != nullptr) {
        title_.set_value_quiet(record->GetName());
        if (auto* record2 = dynamic_cast<Module_Info2*>(record)) {
            const InterfaceObjectArray& gui = record2->GetGuiPlugs();
            for (size_t i = 0; i < gui.size(); ++i)
                AddPlug(std::make_unique<CPlugGui>(this, static_cast<int>(i), gui[i]));
        }
        const InterfaceObjectArray& descriptors = record->GetPlugs();
        for (size_t i = 0; i < descriptors.size(); ++i)
            AddPlug(CreatePlugFromDescriptor(static_cast<int>(i), descriptors[i]));
    }
    parameters_.reserve(2);
    AddOwnParameter(std::make_unique<title_parameter>(*this));
    auto cpu_history = std::make_unique<parameter_cpu_history>(*this, dsp_object_);
    cpu_history_ = cpu_history.get();
    AddOwnParameter(std::move(cpu_history));
}

CUG::~CUG() {
    if (dsp_object_ != nullptr) get_engine_link().ClearBackPointer(*dsp_object_);
    NotifyAllAndDetach(NOTIFY_DETACH);
    cpu_history_ = nullptr;
    parameters_.clear();
    // Last first, so that each removal finds its plug at once and moves nothing: closing a module
    // takes time in proportion to its plugs.
    tearing_down_ = true;
    while (!plugs_.empty()) RemovePlug(plugs_.back().get());
}

void CUG::AddOwnParameter(std::unique_ptr<generic_parameter> parameter) {
    parameters_.push_back(std::move(parameter));
}

std::string CUG::GetTypeName() const {
    return GetRecord() != nullptr ? GetRecord()->GetName() : std::string();
}

void CUG::NotifyParentPlugsChanged() {
    if (CDocOb* parent = GetParent()) parent->Notify(NOTIFY_PLUGS_CHANGED, reinterpret_cast<intptr_t>(this));
}

// --- Document object ------------------------------------------------------------------------

void CUG::Initialise(bool loaded) {
    for (CPlug2* plug : GetPlugs()) plug->Initialise(loaded);
}

void CUG::CollectIoNeeds(int& flags) {
    if (IsMuted() || GetRecord() == nullptr) return;
    const std::string id = GetRecord()->GetId();
    auto mode_is_one = [this] {
        CPlug2* mode = FindPlug("Mode");
        return mode != nullptr && mode->GetValueText() == "1";
    };
    if (id == "Audio In") {
        if (mode_is_one()) flags |= IO_NEED_SOUND_IN;
    } else if (id == "Sound In") {
        flags |= IO_NEED_SOUND_IN;
    } else if (id == "Audio Out") {
        flags |= mode_is_one() ? IO_NEED_SOUND_OUT : IO_NEED_FILE_OUT;
    } else if (id == "Sound Out") {
        flags |= IO_NEED_SOUND_OUT;
    } else if (id == "MIDI Out" || id == "MIDI In") {
        flags |= IO_NEED_MIDI;
    } else if (id == "Wave Recorder") {
        flags |= IO_NEED_FILE_OUT;
    }
}

void CUG::OnMenuCommand(int view_kind, int command_id) {
    if (command_id == ID_UG_CONNECT) {
        ShowConnectDialog();
    } else if (command_id == ID_UG_MUTE) {
        ToggleMute();
    } else if (command_id == ID_UG_RESET) {
        ResetDspObject();
    } else if (command_id == ID_UG_AUTOMATION) {
        if (CKorvantisDocBase* document = GetDocument())
            get_document_link().OpenWindow(*document, *this, VIEW_AUTOMATION, GetTitle(), -1);
    } else if (command_id >= ID_UG_PROGRAM_FIRST && command_id <= ID_UG_PROGRAM_LAST) {
        if (generic_parameter* program = FindParameter("Program", false))
            program->set_value_text(int_to_string(command_id - ID_UG_PROGRAM_FIRST));
    } else {
        CDocOb::OnMenuCommand(view_kind, command_id);
    }
}

void CUG::AddContextMenuItems(PopupMenu& menu, int x, int y, int view_kind) {
    if (!menu.empty()) menu.push_back({});
    menu.push_back({ID_UG_CONNECT, "Connect...", false, true, {}});
    menu.push_back({ID_UG_MUTE, "Mute", IsMuted(), true, {}});
    menu.push_back({ID_DOC_OB_HELP, "Help...", false, true, {}});
    CDocOb::AddContextMenuItems(menu, x, y, view_kind);
}

void CUG::Delete() {
    DisconnectAllPlugs();
    CDocOb::Delete();
}

DocRect CUG::GetViewRect(int view_kind) {
    return view_kind == VIEW_STRUCTURE ? structure_rect_ : DocRect{};
}

void CUG::SetViewRect(int view_kind, const DocRect& rect) {
    if (view_kind != VIEW_STRUCTURE || rect == structure_rect_) return;
    structure_rect_ = rect;
    Notify(NOTIFY_RECT_CHANGED, VIEW_STRUCTURE);
}

std::string CUG::GetTitle() {
    return title_.get_value();
}

void CUG::SetTitle(const std::string& title) {
    title_.set_value(title);
}

std::unique_ptr<GenericIterator<generic_parameter>> CUG::GetParameterIterator() {
    return std::make_unique<DualIterator<generic_parameter>>(
        std::make_unique<it_parameter_cug_plugs>(*this), std::make_unique<it_own_parameters>(parameters_));
}

// --- Storing --------------------------------------------------------------------------------

namespace {
Module_Info* record_of_legacy_number(int32_t number) {
    ModuleFactory& catalogue = ModuleFactory::Instance();
    const std::string id = catalogue.FindIdByLegacyNumber(number);
    return id.empty() ? nullptr : catalogue.FindModule(id);
}
} // namespace

void CUG::Serialize(platform::Archive& ar) {
    if (ar.IsStoring()) {
        CDocOb::Serialize(ar);
        ar.WriteObjectList(plugs_);
        ar.WriteText(GetTitle());
        ar.WriteInt16(muted_ != 0 ? 1 : 0);
        ar.WriteRect(structure_rect_);
        return;
    }
    const int revision = FileVersion(ar);
    if (revision < rev_view_objects_retired) {
        // The stored part of the old graphic object stands in for the type part.
        const int32_t number = revision >= rev_type_number_leads ? ar.ReadInt32() : -1;
        ar.ReadObject(platform::FindRuntimeClass("CContainer")); // the old parent; the container sets it
        const platform::Rect rect = ar.ReadRect();
        if (number >= 0) {
            if (Module_Info* record = record_of_legacy_number(number)) SetRecord(record);
        }
        SetViewRect(VIEW_STRUCTURE, rect);
    } else {
        CDocOb::Serialize(ar);
    }
    // Claimed one by one as they are read, so that the table grows with the plugs the file really
    // holds rather than with the count it states.
    const uint32_t plug_count = ar.ReadCount(2);
    for (uint32_t i = 0; i < plug_count; ++i) {
        if (auto* plug = ar.ReadRef<CPlug2>()) {
            if (!plugs_.empty() && plugs_.back()->GetIndex() > plug->GetIndex()) plugs_in_order_ = false;
            plugs_.push_back(ar.Claim(plug));
        }
    }
    // Growing leaves up to half the table unused, for every module of the document.
    plugs_.shrink_to_fit();
    title_.set_value_quiet(ar.ReadText());
    for (const auto& plug : plugs_) plug->SetOwner(this);
    if (revision < rev_type_number_leads) {
        if (Module_Info* record = record_of_legacy_number(ar.ReadInt32())) SetRecord(record);
    }
    muted_ = ar.ReadInt16() != 0 ? 1 : 0;
    if (revision >= rev_view_objects_retired) SetViewRect(VIEW_STRUCTURE, ar.ReadRect());
    // Plugs that older files kept and the types no longer have are removed only once the module
    // sits in its container (UpgradeAfterLoad): their wires may not have found their places yet.
    const std::string name = GetTypeName();
    if ((revision < rev_container_third_plug && name == "Container") ||
        (revision < rev_patch_select_all_plugs && name == "Patch Select"))
        pending_removal_revision_ = revision;
}

void CUG::ApplyPendingPlugRemovals() {
    const int revision = pending_removal_revision_;
    if (revision == 0) return;
    pending_removal_revision_ = 0;
    const std::string name = GetTypeName();
    for (CPlug2* plug : GetPlugs()) {
        const bool retired =
            (revision < rev_container_third_plug && name == "Container" && plug->GetIndex() == 2) ||
            (revision < rev_patch_select_all_plugs && name == "Patch Select" && plug->GetIndex() > 2);
        if (retired && GetPlugIndex(plug) >= 0) RemovePlug(plug);
    }
}

void CUG::UpgradeAfterLoad(int file_version) {
    // A damaged file may list a wire in a plug that the wire does not join.
    for (const auto& plug : plugs_) {
        std::vector<CLine2*> stray;
        for (CLine2* wire : plug->GetWires())
            if (wire->GetFromPlug() != plug.get() && wire->GetToPlug() != plug.get()) stray.push_back(wire);
        for (CLine2* wire : stray) plug->RemoveWire(wire);
    }
    ApplyPendingPlugRemovals();

    const std::string name = GetTypeName();
    if (name == "Sample Player obsolete") {
        ReplaceWith("Soundfont Player"); // may delete this module
        return;
    }
    if (name == "Switch2") {
        ReplaceSwitch("Switch (Many->1)", DR_IN); // may delete this module
        return;
    }
    if (name == "Switch") {
        ReplaceSwitch("Switch (1->Many)", DR_OUT); // may delete this module
        return;
    }
    if (GetRecord() != nullptr) {
        int highest = -1;
        for (const auto& plug : plugs_) highest = std::max(highest, plug->GetIndex());
        const InterfaceObjectArray& descriptors = GetRecord()->GetPlugs();
        const int first_missing = highest + 1;
        for (size_t i = static_cast<size_t>(first_missing); i < descriptors.size(); ++i) {
            AddPlug(CreatePlugFromDescriptor(static_cast<int>(i), descriptors[i]));
            NotifyParentPlugsChanged();
        }
    }
    if (file_version < rev_plugs_in_order) SortPlugs();
    if (file_version < rev_vca_curve_stored && name == "VCA") {
        if (CPlug2* curve = FindPlug("Response Curve")) curve->SetValueText("1");
    }
}

// --- Replacing modules ----------------------------------------------------------------------

bool CUG::TakePlugsFrom(CUG* old_module) {
    const std::vector<CPlug2*> old_plugs = old_module->GetPlugs();
    for (CPlug2* old_plug : old_plugs) {
        if (CPlug2* mine = FindPlug(old_plug->get_name())) mine->MoveConnectionsFrom(old_plug);
    }
    for (CPlug2* old_plug : old_plugs) {
        if (CPlug2* mine = FindPlug(old_plug->get_name())) mine->SetValueText(old_plug->GetValueText());
    }
    SetViewRect(VIEW_PANEL, old_module->GetViewRect(VIEW_PANEL));
    SetViewRect(VIEW_STRUCTURE, old_module->GetViewRect(VIEW_STRUCTURE));
    SetTitle(old_module->GetTitle());
    muted_ = old_module->muted_;
    return muted_ != 0;
}

CUG* CUG::ReplaceWith(const std::string& type_id) {
    container_base* container = container_of(GetParent());
    if (container == nullptr) return nullptr;
    std::unique_ptr<CUG> made = CreateModuleByName(type_id);
    // Without its successor type (a missing plug-in) the old module stays as it is.
    if (!made) return nullptr;
    auto* replacement = static_cast<CUG*>(container->AddChild(std::move(made)));
    // A patch at a limit refuses the successor (and has said so): the old module stays.
    if (replacement == nullptr) return nullptr;
    replacement->TakePlugsFrom(this);
    Delete();
    return replacement;
}

void CUG::ReplaceSwitch(const std::string& new_type, int direction) {
    container_base* container = container_of(GetParent());
    if (container == nullptr) return;
    std::unique_ptr<CUG> made = CreateModuleByName(new_type);
    if (!made) return;
    auto* replacement = static_cast<CUG*>(container->AddChild(std::move(made)));
    if (replacement == nullptr) return; // refused at a limit, which was told: the old one stays
    replacement->TakePlugsFrom(this);
    for (CPlug2* plug : GetPlugs()) {
        if (plug->GetDirection() != direction) continue;
        // A spare that receives its first wire makes its module add a new spare after it, so
        // the last plug is looked up again each time.
        if (replacement->GetPlugCount() == 0) break;
        replacement->GetPlug(replacement->GetPlugCount() - 1)->MoveConnectionsFrom(plug);
    }
    if (std::unique_ptr<CUG> entry_made{CreateModuleByName("List Entry")}) {
        DocRect rect = entry_made->GetViewRect(VIEW_STRUCTURE);
        const DocRect here = GetViewRect(VIEW_STRUCTURE);
        rect.left += here.left;
        rect.right += here.left;
        rect.top += here.top;
        rect.bottom += here.top;
        entry_made->SetViewRect(VIEW_STRUCTURE, rect);
        auto* entry = static_cast<CUG*>(container->AddChild(std::move(entry_made)));
        CPlug2* from = entry != nullptr ? entry->FindPlug("Choice") : nullptr;
        CPlug2* to = replacement->FindPlug("Choice");
        if (from != nullptr && to != nullptr) container->AddWire(from, to);
    }
    Delete();
}

// --- Features -------------------------------------------------------------------------------

bool CUG::GetFeature(int index, feature_info& info) {
    if (index != 0) return false;
    info.SetTarget("Short Name", &title_, DT_TEXT, "", 0, 256);
    return true;
}

void CUG::OnFeatureChanged(generic_feature* feature) {
    if (feature != &title_) return;
    SetModified();
    const std::string title = GetTitle();
    Notify(NOTIFY_NAME_CHANGED, reinterpret_cast<intptr_t>(&title));
    if (CDocOb* parent = GetParent())
        parent->NotifySafe(NOTIFY_CHILD_CHANGED, reinterpret_cast<intptr_t>(this));
}

void CUG::CreateFeaturePlugs() {
    feature_info info;
    for (int n = 0; GetFeature(n, info); ++n, info = feature_info{}) {
        AddPlug(std::make_unique<CPlugFeature>(this, n, -1, "0", info.name,
                                               info.control != nullptr ? DR_OUT : DR_IN, info.kind, info.text,
                                               info.extra));
        NotifyParentPlugsChanged();
    }
}

void CUG::UpdateFeaturePlugs() {
    int highest = -1;
    for (CPlug2* plug : GetPlugs()) {
        auto* feature_plug = dynamic_cast<CPlugFeature*>(plug);
        if (feature_plug == nullptr) continue;
        feature_info info;
        const int number = feature_plug->GetFeatureIndex();
        if (number >= 0 && GetFeature(number, info)) feature_plug->SetFeature(number, info.name, info.text);
        feature_plug->SetIndex(-1);
        plugs_in_order_ = false;
        highest = std::max(highest, number);
    }
    // A damaged file may carry the largest index there is; nothing can follow it.
    if (highest == std::numeric_limits<int>::max()) return;
    feature_info info;
    for (int n = highest + 1; n < std::numeric_limits<int>::max() && GetFeature(n, info);
         ++n, info = feature_info{}) {
        AddPlug(std::make_unique<CPlugFeature>(this, n, -1, "0", info.name,
                                               info.control != nullptr ? DR_OUT : DR_IN, info.kind, info.text,
                                               info.extra));
        NotifyParentPlugsChanged();
    }
}

// --- Module operations ----------------------------------------------------------------------

std::string CUG::ExpandAutoList(const std::string& list_text) {
    if (list_text != "{AUTO}") return list_text;
    std::string names;
    for (const auto& plug : plugs_) {
        if ((plug->GetFlags() & IO_AUTODUPLICATE) == 0 || plug->GetWireCount() == 0) continue;
        if (!names.empty()) names += ',';
        names += plug->get_name();
    }
    return names.empty() ? "<none>" : names;
}

std::unique_ptr<engine_module> CUG::CreateDspObject() {
    refresh_pending_ = false;
    if (IsMuted() || GetRecord() == nullptr) return nullptr;
    std::unique_ptr<engine_module> twin = GetRecord()->CreateDspObject();
    if (twin) {
        dsp_object_ = twin.get();
        get_engine_link().CreatePlugs(*twin, *this);
    }
    return twin;
}

void CUG::AddToDspGraph(ug_container& container, ug_container* domain) {
    std::unique_ptr<engine_module> twin = CreateDspObject();
    if (!twin) return;
    get_engine_link().AddToGraph(container, domain, *this, std::move(twin));
}

void CUG::RemovePlug(CPlug2* plug) {
    // Searched from the end, where the plugs removed most often sit (spare plugs, and every plug
    // while the module is destroyed).
    const auto slot = [this, plug] {
        const auto it =
            std::find_if(plugs_.rbegin(), plugs_.rend(), [plug](const auto& p) { return p.get() == plug; });
        return it == plugs_.rend() ? plugs_.end() : std::prev(it.base());
    };
    auto it = slot();
    if (it == plugs_.end()) return;
    if (GetParent() != nullptr && (plug->GetFlags() & (IO_PATCH_STORE | IO_UI_PATCH_STORE)) != 0) {
        container_base* container = container_of(this);
        if (container == nullptr) container = container_of(GetParent());
        if (container != nullptr) container->RemoveParameterOfPlug(*plug);
    }
    if (auto* wall = dynamic_cast<CPlugIO2*>(plug)) {
        if (auto* partner = dynamic_cast<CPlugIO2*>(wall->GetPartner())) {
            wall->SetPartner(nullptr);
            if (partner->GetOwner() != nullptr) partner->GetOwner()->RemovePlug(partner);
        }
    }
    // Out of the list first: the plug's wires reach back into this module while they die.
    it = slot();
    if (it == plugs_.end()) return;
    std::unique_ptr<CPlug2> doomed = std::move(*it);
    if (static_cast<size_t>(it - plugs_.begin()) < wall_search_from_) wall_search_from_ = 0;
    plugs_.erase(it);
    doomed.reset();
    // A module being destroyed has told its observers already and its views have let go of it:
    // telling the container again for each plug only made every open view search its whole list
    // for a box that is gone, which made deleting or closing many modules grow with their square.
    if (tearing_down_) return;
    NotifyParentPlugsChanged();
    RefreshAutoListsOrOwe();
}

void CUG::OnPlugsChanged(CPlug2* /*plug*/) {
    NotifyParentPlugsChanged();
    RefreshAutoListsOrOwe();
}

void CUG::RefreshAutoListsOrOwe() {
    if (refresh_held_ > 0) {
        refresh_owed_ = true;
        return;
    }
    RefreshAutoLists();
}

void CUG::ReleaseListRefresh() {
    if (refresh_held_ == 0 || --refresh_held_ > 0 || !refresh_owed_) return;
    refresh_owed_ = false;
    RefreshAutoLists();
}

void CUG::OnPlugValueChanged(CPlug2* plug) {
    if (dsp_object_ == nullptr || plug->IsGuiPlug()) return;
    const int direction = plug->GetDirection();
    const bool send =
        (plug->GetFlags() & IO_SETABLE_OUTPUT) != 0 ||
        (plug->CountActiveConnections() == 0 && (direction == DR_IN || direction == DR_PARAMETER));
    if (!send) return;
    const int index = GetDspPlugIndex(plug);
    if (index >= 0) get_engine_link().SetPlugDefaultFromText(*dsp_object_, index, plug->GetValueText());
}

void CUG::QueryPlug(CPlug2* plug, CPlug2* /*asking*/, int code) {
    if (!plug->IsGuiPlug() || plug->GetDirection() != DR_OUT) return;
    if (code == QUERY_BIND_GUI)
        plug->BindGuiPlug();
    else if (code == QUERY_UNBIND_GUI)
        plug->UnbindGuiPlug();
}

void CUG::RemovePlugIfUnconnected(CPlug2* plug) {
    if (plug == nullptr || GetPlugIndex(plug) < 0 || (plug->GetFlags() & IO_AUTODUPLICATE) == 0) return;
    CPlug2* partner = plug->GetPartner();
    if (partner != nullptr && partner->GetWireCount() > 0) return;
    if (plug->GetWireCount() > 0) return;
    RemovePlug(plug);
}

bool CUG::IsMuted() {
    if (muted_ != 0) return true;
    auto* parent = dynamic_cast<CUG*>(GetParent());
    return parent != nullptr && parent->IsMuted();
}

void CUG::DebugDescribe() {
    if (dsp_object_ == nullptr) return;
    const engine_link::twin_state state = get_engine_link().DescribeTwin(*dsp_object_);
    std::string text = GetTitle();
    if (state.voice >= 0) {
        // Built front to back: GCC 12 warns falsely (-Wrestrict) about "v" put before a temporary
        // string.
        std::string voice(1, 'v');
        voice += int_to_string(state.voice);
        voice += ' ';
        text = voice + text;
    }
    text = (state.sort_order >= 0 ? int_to_string(state.sort_order) : std::string("?")) + text;
    if ((state.flags & 0x4) != 0) text = "+" + text;
    Notify(NOTIFY_NAME_CHANGED, reinterpret_cast<intptr_t>(&text));
}

// --- Plug list ------------------------------------------------------------------------------

CPlug2* CUG::AddPlug(std::unique_ptr<CPlug2> plug) {
    if (!plug) return nullptr;
    plug->SetOwner(this);
    const int index = plug->GetIndex();
    const auto later = [index](const auto& p) { return p->GetIndex() > index; };
    auto at = plugs_in_order_ ? std::partition_point(plugs_.begin(), plugs_.end(), std::not_fn(later))
                              : std::find_if(plugs_.begin(), plugs_.end(), later);
    if (static_cast<size_t>(at - plugs_.begin()) <= wall_search_from_) wall_search_from_ = 0;
    return plugs_.insert(at, std::move(plug))->get();
}

CPlug2* CUG::AddPlugNotify(std::unique_ptr<CPlug2> plug) {
    CPlug2* added = AddPlug(std::move(plug));
    NotifyParentPlugsChanged();
    return added;
}

void CUG::SortPlugs() {
    std::vector<std::unique_ptr<CPlug2>> taken = std::move(plugs_);
    plugs_.clear();
    plugs_in_order_ = true;
    for (auto& plug : taken) AddPlug(std::move(plug));
}

CPlug2* CUG::GetPlug(size_t position) const {
    return position < plugs_.size() ? plugs_[position].get() : nullptr;
}

int CUG::GetPlugIndex(const CPlug2* plug) const {
    for (size_t i = 0; i < plugs_.size(); ++i)
        if (plugs_[i].get() == plug) return static_cast<int>(i);
    return -1;
}

CPlug2* CUG::FindPlug(const std::string& name) const {
    for (const auto& plug : plugs_)
        if (plug->get_name() == name) return plug.get();
    return nullptr;
}

CPlug2* CUG::GetPlugByKind(int direction, int datatype, int n) const {
    for (const auto& plug : plugs_) {
        if (plug->GetDirection() == direction && plug->GetDatatype() == datatype && n-- == 0)
            return plug.get();
    }
    return nullptr;
}

CPlug2* CUG::FindContainerIoPlug() const {
    // Routing thousands of wires through the wall asks for the next spare wall point each time:
    // a held edit goes on from the last one found rather than walking every plug again.
    // None after that place, and the front is looked at too: a missed wall point would leave a
    // wire without its way through.
    const size_t from = refresh_held_ > 0 ? std::min(wall_search_from_, plugs_.size()) : 0;
    for (size_t n = 0; n < plugs_.size(); ++n) {
        const size_t i = (from + n) % plugs_.size();
        if (plugs_[i]->GetDirection() != DR_CONTAINER_IO) continue;
        wall_search_from_ = i;
        return plugs_[i].get();
    }
    wall_search_from_ = 0;
    return nullptr;
}

namespace {
// Whether a plug has an engine plug: GUI plugs only when they store patches and talk to the GUI.
bool has_dsp_plug(CPlug2& plug) {
    constexpr int patch_gui = IO_PATCH_STORE | IO_UI_COMMUNICATION;
    if (plug.IsUnconnected()) return false;
    return !plug.IsGuiPlug() || (plug.GetFlags() & patch_gui) == patch_gui;
}
} // namespace

int CUG::GetDspPlugIndex(CPlug2* plug) const {
    int position = 0;
    for (const auto& p : plugs_) {
        if (!has_dsp_plug(*p)) continue;
        if (p.get() == plug) return position;
        ++position;
    }
    return -1;
}

std::vector<int> CUG::GetDspPlugIndices() const {
    std::vector<int> indices;
    indices.reserve(plugs_.size());
    int position = 0;
    for (const auto& p : plugs_) indices.push_back(has_dsp_plug(*p) ? position++ : -1);
    return indices;
}

int CUG::GetPatchParameterIndex(CPlug2* plug) const {
    int position = 0;
    for (const auto& p : plugs_) {
        if (!p->IsGuiPlug() || (p->GetFlags() & (IO_PATCH_STORE | IO_UI_PATCH_STORE)) == 0) continue;
        if (p.get() == plug) return position;
        ++position;
    }
    return -1;
}

std::vector<CPlug2*> CUG::GetPlugs() const {
    std::vector<CPlug2*> plugs;
    plugs.reserve(plugs_.size());
    for (const auto& plug : plugs_) plugs.push_back(plug.get());
    return plugs;
}

void CUG::RefreshAutoLists() {
    // Few plugs show a list; only they are looked up again (a refresh may remove plugs), so a
    // refresh costs time in proportion to the plugs, not to their square.
    std::vector<CPlug2*> lists;
    for (const auto& plug : plugs_)
        if (plug->IsAutoListPlug()) lists.push_back(plug.get());
    for (CPlug2* plug : lists) {
        if (GetPlugIndex(plug) < 0) continue;
        if (!plug->IsGuiPlug()) {
            plug->QueryPlug(plug, QUERY_LIST_WIRED);
        } else if (auto* list =
                       dynamic_cast<variable_base<short, MetaData_enum>*>(plug->GetFeatureVariable())) {
            list->get_metadata()->set_text(plug->get_metadata_text());
        }
    }
}

void CUG::DisconnectAllPlugs() {
    // Last first, by position: a disconnection may remove spare plugs, and a removal only moves
    // plugs already visited down into the positions still to come, so every plug is reached
    // without looking each one up again (a plug visited twice has nothing left to disconnect).
    for (size_t i = plugs_.size(); i-- > 0;) {
        if (i >= plugs_.size()) i = plugs_.size() - 1;
        plugs_[i]->DisconnectAll();
        if (plugs_.empty()) break;
    }
}

bool CUG::HighlightWiresTo(CUG* module) {
    bool any = false;
    for (const auto& plug : plugs_) {
        if (plug->GetDirection() != DR_OUT) continue;
        for (CLine2* wire : plug->GetWires()) {
            if (wire->GetToPlug() != nullptr && wire->GetToPlug()->GetOwner() == module) {
                wire->Highlight();
                any = true;
            }
        }
    }
    return any;
}

int CUG::CountConnectedPlugs(int direction) {
    int count = 0;
    for (const auto& plug : plugs_)
        if (plug->GetDirection() == direction && plug->GetDatatype() == DT_FSAMPLE && !plug->IsUnconnected())
            ++count;
    return count;
}

void CUG::ShowConnectDialog() {
    // A headless program has no dialog: the command does nothing.
    if (const connect_dialog_opener open = program_model_services().connect_dialog) open(*this);
}

// --- Mute, twin and refresh -----------------------------------------------------------------

CVisualOb* CUG::CreateVisual(int view_kind) {
    return get_visual_factory().CreateModuleVisual(*this, view_kind);
}

void CUG::BuildVisual(CVisualOb* visual) {
    if (visual != nullptr) get_visual_factory().BuildModuleVisual(*this, *visual);
}

void CUG::ToggleMute() {
    muted_ = muted_ != 0 ? 0 : 1;
    Notify(NOTIFY_MUTE_CHANGED, reinterpret_cast<intptr_t>(&muted_));
    EngineSuspendGuard::RestartIfRunning();
}

void CUG::ResetDspObject() {
    if (dsp_object_ != nullptr) get_engine_link().SendNotify(*dsp_object_, 0, 0, false);
}

void CUG::SendToDspClones(int code, int value) {
    if (dsp_object_ != nullptr) get_engine_link().SendNotify(*dsp_object_, code, value, true);
}

void CUG::OnRefreshMessage() {
    refresh_pending_ = false;
    Refresh();
}

void CUG::on_message(int32_t id, my_input_stream& stream) {
    if (id == msg_refr) {
        OnRefreshMessage();
    } else if (id == msg_exec) {
        std::string command_line;
        CKorvantisDocBase* document = GetDocument();
        if (document != nullptr && read_command_request(stream, command_line))
            get_document_link().RunCommand(*document, command_line);
    } else if (id == msg_cpur) {
        cpu_report report;
        if (cpu_history_ != nullptr && read_cpu_report(stream, report)) cpu_history_->TakeCpuReport(report);
    }
}

// --- Making plugs ---------------------------------------------------------------------------

std::unique_ptr<CPlug2> CUG::CreatePlugFromDescriptor(int index, const InterfaceObject& descriptor) {
    if (descriptor.get_direction() == DR_CONTAINER_IO)
        return std::make_unique<CPlugIO2>(this, index, "", descriptor.get_name());
    if ((descriptor.get_flags() & IO_UI_COMMUNICATION) != 0)
        return std::make_unique<CPlugFeature4>(this, -1, index, descriptor.get_default(),
                                               descriptor.get_name(), descriptor.get_direction(),
                                               descriptor.get_datatype(), descriptor.get_metadata());
    if ((descriptor.get_flags() & IO_RENAME) != 0)
        return std::make_unique<CPlugNameable>(this, index, descriptor.get_default(), descriptor.get_name());
    return std::make_unique<CPlug2>(this, index, descriptor.get_default());
}

} // namespace kv
