/*
 * Owns a container's patch names and patch parameters, and finds a parameter by its id or by the
 * plug it serves. parameters_ maps ids to the owned parameters, and by_plug_ holds iterators into
 * that map, so an entry enters the index after the map and must leave it first. Values read ahead
 * of their parameter wait on the module as pending_patch_values until GetOrCreateParameter applies
 * them. Serialize stores the parameters as records led by a type id, and CreateDspObject sends
 * each of them to the engine.
 */
#include "model/patches/patch_manager.h"

#include "common/helpers.h"
#include "common/interface_object.h"
#include "model/base/file_revisions.h"
#include "model/base/model_services.h"
#include "model/document/container.h"
#include "model/document/objects/doc_ob.h"
#include "model/document/objects/plug.h"
#include "model/document/objects/plug_value.h"
#include "model/document/objects/ug.h"
#include "model/patches/patch_parameter.h"
#include "platform/framework/archive.h"
#include "platform/framework/user_services.h"

#include <cstdio>
#include <iterator>

namespace kv {

KV_IMPLEMENT_SERIAL(CPatchManager, platform::Object, 1);

namespace {

bool in_patch_range(int patch) {
    return patch >= 0 && patch < CPatchManager::patch_count;
}

// The variable through which the plug's value lives: a feature plug's own, else the holder
// bound to the plug.
generic_feature* plug_variable(CPlug2& plug) {
    if (generic_feature* feature = plug.GetFeatureVariable()) return feature;
    return plug.GetBoundVariable();
}

// Builds a parameter whose value type follows the datatype and whose start value is parsed from
// the text. Whole numbers are read in base 10, and for a bool a number other than 0 is true. The
// result can be null, which the caller has to handle.
std::unique_ptr<PatchParameter_base> make_parameter(int datatype, const std::string& text) {
    return make_for_datatype(datatype, [&]<class T, class Meta>() -> std::unique_ptr<PatchParameter_base> {
        if constexpr (std::is_same_v<T, std::string>)
            return std::make_unique<PatchParameter<T, Meta>>(text);
        else if constexpr (std::is_same_v<T, float>)
            return std::make_unique<PatchParameter<T, Meta>>(static_cast<float>(cstring_to_double(text)));
        else if constexpr (std::is_same_v<T, bool>)
            return std::make_unique<PatchParameter<T, Meta>>(cstring_to_int(text, 10) != 0);
        else
            return std::make_unique<PatchParameter<T, Meta>>(static_cast<T>(cstring_to_int(text, 10)));
    });
}

// Packs a kind into the bits from 24 up and a number below them: controller 7 gives 0x2000007. For
// 101 and 99 the parameter number is packed instead, under kinds 3 and 4; they are tested first
// because they would otherwise pass as kind 2. A negative controller gives -1.
int32_t packed_controller(const pending_patch_values& values) {
    if (values.controller_number == 101) return 0x3000000 | values.parameter_number;
    if (values.controller_number == 99) return 0x4000000 | values.parameter_number;
    if (values.controller_number < 0) return -1;
    return 0x2000000 | values.controller_number;
}

} // namespace

// --- CPatchManager -------------------------------------------------------------------------------

CPatchManager::CPatchManager(CUG* container) : container_(container) {}

CPatchManager::~CPatchManager() {
    // The index goes first, because its entries are iterators into parameters_. The parameters are
    // then marked as not listed before clear() destroys them.
    by_plug_.clear();
    for (auto& [id, parameter] : parameters_) parameter->SetListed(false);
    parameters_.clear();
    patch_names_.clear();
}

void CPatchManager::SetContainer(CContainer* container) {
    container_ = container;
}

bool CPatchManager::HasEngineObject() const {
    return container_ != nullptr && container_->GetDspObject() != nullptr;
}

// Null while the container has no engine object, so the result has to be tested before use.
lock_free_fifo* CPatchManager::GetQueueToEngine() const {
    return HasEngineObject() ? get_patch_engine_link().GetUiToDspQueue(get_handle()) : nullptr;
}

void CPatchManager::SetCurrentPatch(int patch) {
    if (!in_patch_range(patch) || patch == current_patch_) return;
    // Set before the parameters are told, so that code reached from OnPatchChanged already finds
    // the new patch here.
    current_patch_ = patch;
    // By id, so that a parameter that goes away meanwhile is skipped.
    std::vector<int32_t> ids;
    ids.reserve(parameters_.size());
    for (const auto& [id, parameter] : parameters_) ids.push_back(id);
    for (int32_t id : ids)
        if (PatchParameter_base* parameter = FindParameterByHandle(id)) parameter->OnPatchChanged(patch);
}

void CPatchManager::CopyCurrentPatchTo(int first, int last) {
    // Ends outside the patches are cut, not refused: -5 to 3 copies to patches 0 to 3. A range
    // that is empty after the cut copies nothing.
    first = std::max(first, 0);
    last = std::min(last, patch_count - 1);
    if (last < first) return;
    for (const auto& [id, parameter] : parameters_) parameter->CopyPatch(current_patch_, first, last);
}

// An index of -1 means the current patch. A patch without a stored name gets one counted from 1,
// so index 0 gives "Patch   1"; that text is not stored, which keeps unnamed patches out of the
// saved names.
std::string CPatchManager::GetPatchName(int index) {
    if (index == -1) index = current_patch_;
    auto it = patch_names_.find(index);
    if (it != patch_names_.end()) return it->second;
    char text[32];
    std::snprintf(text, sizeof text, "Patch %3d", index + 1);
    return text;
}

void CPatchManager::SetPatchName(const std::string& name, int index) {
    if (index == -1) index = current_patch_;
    if (!in_patch_range(index)) return;
    patch_names_[index] = name;
}

int32_t CPatchManager::NewHandle() const {
    // Ids are taken in turn from a cursor that only moves on, so a manager's new parameters hold
    // ids in the order they were made: its map, the order a document stores them in and so the
    // order they are read back into memory then follow the modules. Drawn at random, the ids
    // scattered a document's parameters across its memory against the order of its modules, and
    // closing a large one met nearly every parameter, and the map's nodes beside it, cold. Taken
    // runs are stepped over, so a crowded manager still finds an id in constant time on average;
    // only a full space walks it once, and answers -1.
    for (int32_t walked = 0; walked < handle_space;) {
        if (next_handle_ >= handle_space) next_handle_ = 0;
        // The taken ids from the cursor on stand in a row in the map: step over the run.
        auto it = parameters_.lower_bound(next_handle_);
        // The map runs in ascending order, so one search is enough for a whole run. With 5, 6 and
        // 9 taken and the cursor at 5, the walk stops at 7, hands it out and leaves the cursor at
        // 8.
        while (it != parameters_.end() && it->first == next_handle_ && next_handle_ < handle_space) {
            ++it;
            ++next_handle_;
            // Ids stepped over are counted, so the outer loop ends even when the whole space is
            // taken.
            ++walked;
        }
        if (next_handle_ < handle_space) return next_handle_++;
    }
    return -1;
}

// Shows the message once, however many parameters are refused in a row. Release clears the flag,
// so a refusal after room was made is shown again.
void CPatchManager::RefuseFull() {
    if (full_reported_) return;
    full_reported_ = true;
    platform::MessageBox(MSG_PATCH_PARAMETERS_FULL, {}, platform::mb_ok | platform::mb_icon_warning);
}

// Takes ownership and returns the stored parameter. An id that is free is kept, even one beyond
// handle_space; a negative or taken one is replaced by a new one. When no id is left the result is
// null and the parameter is destroyed, so a caller that must not lose it asks HasRoomFor first.
PatchParameter_base* CPatchManager::AddParameter(std::unique_ptr<PatchParameter_base> parameter) {
    if (parameter == nullptr) return nullptr;
    int32_t id = parameter->GetParameterId();
    if (id < 0 || parameters_.find(id) != parameters_.end()) {
        id = NewHandle();
        if (id < 0) return nullptr;
        parameter->SetParameterId(id);
    }
    parameter->SetManager(this);
    const auto at = parameters_.emplace(id, std::move(parameter)).first;
    List(at);
    return at->second.get();
}

// Tells whether AddParameter would find a place for a parameter holding this id: its own id if
// that is free, otherwise one drawn from the space.
bool CPatchManager::HasRoomFor(int32_t parameter_id) const {
    if (parameter_id >= 0 && parameters_.find(parameter_id) == parameters_.end()) return true;
    // Without drawing (the draws decide the ids handed out next): fewer parameters than ids
    // leave one free; otherwise the ids inside the space are counted.
    if (parameters_.size() < static_cast<size_t>(handle_space)) return true;
    // AddParameter keeps free ids beyond the space, and size() counts those too although they use
    // up none of it. Only ids from 0 up to handle_space matter here.
    const auto first = parameters_.lower_bound(0);
    const auto last = parameters_.lower_bound(handle_space);
    return std::distance(first, last) < handle_space;
}

bool CPatchManager::HasRoomForMore(size_t count) const {
    if (count == 0) return true;
    const auto space = static_cast<size_t>(handle_space);
    if (parameters_.size() + count <= space) return true;
    // The quick test can say no too early. With a space of 100, 98 ids taken inside it and 5
    // beyond it, 2 more make 105 by size(), but 98 + 2 still fits.
    const auto taken =
        static_cast<size_t>(std::distance(parameters_.lower_bound(0), parameters_.lower_bound(handle_space)));
    return taken + count <= space;
}

// The parameter must already be in the map, since the index stores its iterator and relies on it
// staying valid while other entries come and go. A parameter without a plug is marked as listed
// but not indexed.
void CPatchManager::List(parameter_map::iterator at) {
    PatchParameter_base& parameter = *at->second;
    parameter.SetListed(true);
    if (parameter.GetPlug() != nullptr) by_plug_.insert(parameter.GetPlug(), at);
}

// Must run while the map entry is alive and the parameter still has the plug it was indexed under,
// because the index is searched by that plug. Several parameters may share a plug, so the entry is
// picked by the parameter's address.
void CPatchManager::Unlist(PatchParameter_base& parameter) {
    parameter.SetListed(false);
    const CPlug2* plug = parameter.GetPlug();
    if (plug == nullptr) return;
    (void)by_plug_.take(plug, [&](parameter_map::iterator at) { return at->second.get() == &parameter; });
}

// Moves the index entry to the parameter's new plug. GetPlug() already gives the new one by now,
// so the old plug has to be passed in to find the old entry.
void CPatchManager::OnParameterPlugChanged(PatchParameter_base& parameter, const CPlug2* old_plug) {
    auto at = parameters_.end();
    if (old_plug != nullptr) {
        auto [taken, found] = by_plug_.take(
            old_plug, [&](parameter_map::iterator it) { return it->second.get() == &parameter; });
        if (found) at = taken;
    }
    if (parameter.GetPlug() == nullptr) return;
    if (at == parameters_.end()) {
        // No old entry was found, for instance because the parameter had no plug. The address is
        // compared as well as the id, since a parameter not held here can carry an id that another
        // one has in this map.
        at = parameters_.find(parameter.GetParameterId());
        if (at == parameters_.end() || at->second.get() != &parameter) return; // not one of ours
    }
    by_plug_.insert(parameter.GetPlug(), at);
}

PatchParameter_base* CPatchManager::FindParameterByHandle(int32_t parameter_id) const {
    auto it = parameters_.find(parameter_id);
    return it != parameters_.end() ? it->second.get() : nullptr;
}

// Looks at all entries of the plug and keeps the lowest id, so the answer does not depend on the
// order inside the index: ids 12 and 7 on one plug give 7.
std::optional<CPatchManager::parameter_map::iterator>
CPatchManager::FirstIndexedOf(const CPlug2& plug) const {
    std::optional<parameter_map::iterator> found;
    by_plug_.for_each_of(&plug, [&](parameter_map::iterator at) {
        if (!found || at->first < (*found)->first) found = at;
    });
    return found;
}

PatchParameter_base* CPatchManager::FindParameterByPlug(const CPlug2* plug) const {
    if (plug == nullptr) { // parameters without a plug are not indexed
        for (const auto& [id, parameter] : parameters_)
            if (parameter->GetPlug() == nullptr) return parameter.get();
        return nullptr;
    }
    const std::optional<parameter_map::iterator> found = FirstIndexedOf(*plug);
    return found ? (*found)->second.get() : nullptr;
}

// Returns the plug's parameter, making it from the plug's datatype and current value when there is
// none. Null means that no parameter could be made for the datatype; a manager without a free id
// throws patch_parameters_full instead.
PatchParameter_base* CPatchManager::GetOrCreateParameter(CPlug2& plug) {
    CUG* module = plug.GetOwner();
    PatchParameter_base* parameter = FindParameterByPlug(&plug);
    if (parameter == nullptr) {
        std::unique_ptr<PatchParameter_base> made = make_parameter(plug.GetDatatype(), plug.GetValueText());
        if (made == nullptr) return nullptr;
        made->GetNameVariable().set_value(module != nullptr ? module->GetTitle() : std::string());
        // Set before AddParameter, so that List can index the new parameter under its plug.
        made->SetPlug(&plug);
        parameter = AddParameter(std::move(made));
        if (parameter == nullptr) throw patch_parameters_full();
    }
    // Taking the values removes them from the module, so they are applied only once. They go in
    // before AttachTo, so the parameter holds them by the time it meets the variable.
    if (std::unique_ptr<pending_patch_values> values = pending_patch_values_take(module))
        ApplyPendingValues(*parameter, *values);
    parameter->AttachTo(plug_variable(plug));
    return parameter;
}

void CPatchManager::GetOrCreateParameterOfPlug(CPlug2& plug, bool new_plug) {
    PatchParameter_base* parameter = GetOrCreateParameter(plug);
    // The flags give only the start state of a new plug's parameter; for an existing plug they
    // must not override what the parameter holds.
    if (parameter == nullptr || !new_plug) return;
    const int flags = plug.GetFlags();
    if ((flags & IO_IGNORE_PATCH_CHANGE) != 0) parameter->GetIgnoreProgramChangeVariable().set_value(true);
    if ((flags & IO_PRIVATE) != 0) parameter->GetPrivateVariable().set_value(true);
}

std::unique_ptr<PatchParameter_base> CPatchManager::Release(const PatchParameter_base* parameter) {
    if (parameter == nullptr) return nullptr;
    auto it = parameters_.find(parameter->GetParameterId());
    // The id alone is not enough: a parameter from elsewhere may carry the same one, and the wrong
    // object would be given away.
    if (it == parameters_.end() || it->second.get() != parameter) return nullptr;
    return Release(it);
}

std::unique_ptr<PatchParameter_base> CPatchManager::Release(parameter_map::iterator at) {
    // Out of the index while its entry there still points at a live place in the map.
    Unlist(*at->second);
    std::unique_ptr<PatchParameter_base> taken = std::move(at->second);
    parameters_.erase(at);
    full_reported_ = false;
    return taken;
}

void CPatchManager::RemoveParameterOfPlug(CPlug2& plug) {
    if (const std::optional<parameter_map::iterator> found = FirstIndexedOf(plug)) Release(*found).reset();
}

void CPatchManager::RemoveStaleParameters() {
    for (auto it = parameters_.begin(); it != parameters_.end();) {
        CPlug2* plug = it->second->GetPlug();
        const bool keep = plug != nullptr && (plug->GetFlags() & (IO_PATCH_STORE | IO_UI_PATCH_STORE)) != 0;
        // Unlist needs the live entry, so it comes before the erase.
        if (!keep) Unlist(*it->second);
        it = keep ? std::next(it) : parameters_.erase(it);
    }
}

// Moves each parameter to the manager of the container its plug's module now sits in. One whose
// plug, module, container or manager is not there stays where it is.
void CPatchManager::ReassignParameters() {
    // Release erases from parameters_ inside the loop below, so the loop runs over a copy of the
    // pointers.
    std::vector<PatchParameter_base*> snapshot;
    snapshot.reserve(parameters_.size());
    for (const auto& [id, parameter] : parameters_) snapshot.push_back(parameter.get());
    for (PatchParameter_base* parameter : snapshot) {
        CPlug2* plug = parameter->GetPlug();
        CUG* module = plug != nullptr ? plug->GetOwner() : nullptr;
        CDocOb* container = module != nullptr ? module->GetParent() : nullptr;
        CPatchManager* target = container != nullptr ? container->GetPatchManager() : nullptr;
        if (target == nullptr || target == this) continue;
        // A full target leaves the parameter here, still working, rather than losing it.
        if (!target->HasRoomFor(parameter->GetParameterId())) {
            target->RefuseFull();
            continue;
        }
        std::unique_ptr<PatchParameter_base> moved = Release(parameter);
        target->AddParameter(std::move(moved));
        // The pointer is still good, because HasRoomFor made sure that AddParameter keeps the
        // object. The target may be on another patch than this manager, so the parameter is told
        // which one counts now.
        parameter->OnPatchChanged(target->GetCurrentPatch());
    }
}

// Copies the waiting values into the parameter and then moves it to the id stored with them, if
// that id is free. Patch values are copied only when the parameter's class fits their data type;
// the name, the controller and the ignore flag are set in either case.
void CPatchManager::ApplyPendingValues(PatchParameter_base& parameter, pending_patch_values& values) {
    parameter.GetIgnoreProgramChangeVariable().set_value(values.ignore_program_change);
    parameter.GetNameVariable().set_value(values.name);
    parameter.GetMidiControllerVariable().set_value(packed_controller(values));

    switch (values.data_type) {
    case DT_ENUM:
        if (auto* typed = dynamic_cast<PatchParameterEnum*>(&parameter)) {
            // Values beyond the last patch are left out, and with fewer values the remaining
            // patches keep what they have. The other types below do the same.
            const size_t n = std::min<size_t>(values.int_values.size(), patch_count);
            // Only the low 16 bits count, read as a signed number: 0xFFFF becomes -1.
            for (size_t i = 0; i < n; ++i)
                typed->SetPatchValue(static_cast<int>(i), static_cast<short>(static_cast<uint16_t>(
                                                              values.int_values[i] & 0xFFFF)));
        }
        break;
    case DT_TEXT:
        if (auto* typed = dynamic_cast<PatchParameterText*>(&parameter)) {
            const size_t n = std::min<size_t>(values.texts.size(), patch_count);
            for (size_t i = 0; i < n; ++i) typed->SetPatchValue(static_cast<int>(i), values.texts[i]);
        }
        break;
    case DT_DOUBLE:
    case DT_FLOAT:
        if (auto* typed = dynamic_cast<PatchParameterFloat*>(&parameter)) {
            const size_t n = std::min<size_t>(values.double_values.size(), patch_count);
            for (size_t i = 0; i < n; ++i)
                typed->SetPatchValue(static_cast<int>(i), static_cast<float>(values.double_values[i]));
        }
        break;
    default:
        break;
    }
    values.int_values.clear();
    values.texts.clear();
    values.double_values.clear();

    // A full manager keeps the parameter under the id it has rather than losing it.
    if (values.parameter_id != parameter.GetParameterId() &&
        FindParameterByHandle(values.parameter_id) == nullptr && HasRoomFor(values.parameter_id)) {
        // The id is the map's key, so the parameter has to be taken out and added again. The
        // object itself stays the same, and the reference the caller holds remains valid.
        std::unique_ptr<PatchParameter_base> rekeyed = Release(&parameter);
        if (rekeyed == nullptr) return; // not one of ours
        rekeyed->SetParameterId(values.parameter_id);
        AddParameter(std::move(rekeyed));
    }
}

// Makes the engine's counterpart under this manager's handle and then sends it one msg_init
// message for each parameter. Without a queue nothing is sent.
void CPatchManager::CreateDspObject(ug_container& engine_container) {
    patch_engine_link& link = get_patch_engine_link();
    link.CreateDspPatchManager(get_handle(), engine_container);
    lock_free_fifo* queue = link.GetUiToDspQueue(get_handle());
    if (queue == nullptr) return;
    for (const auto& [id, parameter] : parameters_) {
        my_msg_que_output_stream stream(*queue, get_handle(), msg_init);
        parameter->WriteInitPayload(stream);
        stream.send();
    }
}

void CPatchManager::Serialize(platform::Archive& ar) {
    if (ar.IsStoring()) {
        ar.WriteInt32(current_patch_);
        ar.WriteInt32(static_cast<int32_t>(patch_names_.size()));
        for (const auto& [index, name] : patch_names_) {
            ar.WriteInt32(index);
            ar.WriteText(name);
        }
        // With a selection container set, only parameters whose module is in the selection are
        // written. The current patch and the names are written either way.
        const bool copying = CDocOb::GetSelectionContainer() != nullptr;
        for (const auto& [id, parameter] : parameters_) {
            if (copying) {
                CPlug2* plug = parameter->GetPlug();
                CUG* module = plug != nullptr ? plug->GetOwner() : nullptr;
                if (module == nullptr || !module->IsInSelection()) continue;
            }
            ar.WriteInt32(parameter->GetTypeId());
            parameter->Serialize(ar);
        }
        // No count is written, as a selection leaves some parameters out. ReadParameters stops at
        // this negative number, so a type id must never be negative.
        ar.WriteInt32(-1);
        return;
    }

    const int revision = CDocOb::FileVersion(ar);
    const int32_t current = ar.ReadInt32();
    // A stored patch out of range falls back to the first one, so current_patch_ is a valid index
    // from here on.
    current_patch_ = in_patch_range(current) ? current : 0;
    const int32_t name_count = ar.ReadInt32();
    if (name_count < 0)
        throw platform::ArchiveException(platform::ArchiveException::Cause::bad_count,
                                         ar.GetFile().GetFilePath(), "patch name count");
    ar.CheckAvailable(static_cast<uint64_t>(name_count) * 5u); // index and at least a length byte
    for (int32_t i = 0; i < name_count; ++i) {
        const int32_t index = ar.ReadInt32();
        std::string name = ar.ReadText();
        // For a repeated index the first name stays. A name with an index out of range is dropped
        // only after it was read, which keeps the archive in step.
        if (in_patch_range(index)) patch_names_.try_emplace(index, std::move(name));
    }
    if (revision < rev_patch_parameters_stored) return; // the current patch and the names only
    ReadParameters(ar, revision);
}

void CPatchManager::ReadParameters(platform::Archive& ar, int revision) {
    // A start of -1 never counts down to 0, so only the end mark stops the loop. Older revisions
    // store a count: 2 reads at most two records, and 0 or a negative count reads none.
    int64_t remaining = -1; // no count: until a negative type id
    if (revision < rev_lists_end_at_mark) remaining = std::max<int32_t>(ar.ReadInt32(), 0);
    while (remaining != 0) {
        if (remaining > 0) --remaining;
        const int32_t type_id = ar.ReadInt32();
        if (type_id < 0) break;
        std::unique_ptr<PatchParameter_base> parameter =
            PersistanceRegister_base::create_as<PatchParameter_base>(type_id);
        // The record's length depends on its type: nothing after it can be found.
        if (parameter == nullptr)
            throw platform::ArchiveException(platform::ArchiveException::Cause::bad_class,
                                             ar.GetFile().GetFilePath(),
                                             "patch parameter class id " + std::to_string(type_id));
        parameter->Serialize(ar);
        parameter->SetManager(this);
        // Asked for before the pointer is moved into the map. Unlike AddParameter, loading keeps
        // the stored id as it is and draws no new one.
        const int32_t id = parameter->GetParameterId();
        // A duplicate id: the later one is dropped.
        if (auto [at, added] = parameters_.try_emplace(id, std::move(parameter)); added) List(at);
    }
}

// Leaves the values with the module until its parameter is made. If the module already holds a
// record, that one stays and the new one is destroyed.
void CPatchManager::pending_patch_values_add(const CDocOb* module,
                                             std::unique_ptr<pending_patch_values> values) {
    if (module == nullptr || values == nullptr || module->pending_values_ != nullptr) return;
    // The two pointers have different deleters, so ownership is handed over as a raw pointer.
    module->pending_values_.reset(values.release());
}

// Moves waiting values from one module to another. They are lost when the new module is null or
// already holds a record, because pending_patch_values_add then refuses them.
void CPatchManager::pending_patch_values_rekey(const CDocOb* old_module, const CDocOb* new_module) {
    std::unique_ptr<pending_patch_values> values = pending_patch_values_take(old_module);
    if (values != nullptr) pending_patch_values_add(new_module, std::move(values));
}

std::unique_ptr<pending_patch_values> CPatchManager::pending_patch_values_take(const CDocOb* module) {
    if (module == nullptr) return nullptr;
    return std::unique_ptr<pending_patch_values>(module->pending_values_.release());
}

void CDocOb::pending_values_deleter::operator()(pending_patch_values* values) const noexcept {
    // The type is complete here, which delete needs in order to run its destructor.
    delete values; // NOLINT(cppcoreguidelines-owning-memory): the object's own record
}

namespace {
std::unique_ptr<patch_manager_base> make_patch_manager(CContainer& container) {
    return std::make_unique<CPatchManager>(&container);
}
} // namespace

// Has to run before a document with patch parameters is read, because ReadParameters makes each
// parameter from its type id and throws for an id that is not registered.
void register_patch_manager_classes() {
    platform::RegisterRuntimeClass(CPatchManager::runtime_class);
    program_model_services().patch_managers = &make_patch_manager;
    PersistanceRegister<PatchParameterEnum, PP_TYPE_ENUM>::Register();
    PersistanceRegister<PatchParameterText, PP_TYPE_TEXT>::Register();
    PersistanceRegister<PatchParameterBool, PP_TYPE_BOOL>::Register();
    PersistanceRegister<PatchParameterFloat, PP_TYPE_FLOAT>::Register();
    PersistanceRegister<PatchParameterInt, PP_TYPE_INT>::Register();
}

} // namespace kv
