/*
 * Implements the document side of several small modules and registers them with the catalogue. A
 * document module makes its engine twin in CreateDspObject; what the twin later reports comes back
 * through Refresh or on_message and is written to a plug's variable or to the container's patch.
 * Both directions compare before they write or send, so a value that is already in place goes no
 * further. Old documents are handled in two steps: Serialize reads the old layout and
 * UpgradeAfterLoad, run afterwards, converts what was read.
 */
#include "editors/small_modules.h"

#include "common/engine_module.h"
#include "common/interface_object.h"
#include "editors/control.h"
#include "editors/editor_services.h"
#include "engine/ug_container.h"
#include "engine/uplug.h"
#include "model/base/file_revisions.h"
#include "model/base/variable.h"
#include "model/catalogue/builtin_records.h"
#include "model/catalogue/module_factory.h"
#include "model/catalogue/module_info.h"
#include "model/document/container.h"
#include "model/document/objects/engine_suspend_guard.h"
#include "model/document/objects/plug.h"
#include "model/document/objects/plug_kinds.h"
#include "modules/control/keyboard_modules.h"
#include "modules/control/midi_automator.h"
#include "modules/control/value_conversions.h"
#include "platform/framework/archive.h"
#include "platform/framework/user_services.h"
#include "protocol/codec.h"
#include "protocol/message_stream.h"

#include <memory>
#include <string>
#include <vector>

namespace kv {

KV_IMPLEMENT_SERIAL(CControlPlugs, CUG, 1);
KV_IMPLEMENT_SERIAL(CMidiAutomator, CUG, 1);
KV_IMPLEMENT_SERIAL(Ctl_PatchSel, CUG, 1);
KV_IMPLEMENT_SERIAL(CSwitch, CUG, 1);

namespace {
// The one revision whose "Patch Select" (then a panel control) counted the stored patch from 0.
constexpr int32_t rev_patch_counted_from_0 = 18;
// "Control Plugs" values name files without the "default\" folder before them.
constexpr int32_t rev_plain_file_names = 94941;
} // namespace

namespace {

// The user plugs of a control-plugs module, in plug-list order.
std::vector<CPlugControled*> user_plugs_of(const CUG& module) {
    // The position in this list is the feature number: AddUserPlug stores it in the feature plug
    // and GetFeature looks it up again. Reordering the result would tie features to the wrong
    // plugs.
    std::vector<CPlugControled*> found;
    for (CPlug2* plug : module.GetPlugs())
        if (auto* user = dynamic_cast<CPlugControled*>(plug)) found.push_back(user);
    return found;
}

const char* user_plug_name(int direction) {
    switch (direction) {
    case DR_OUT:
        return "Output";
    case DR_PARAMETER:
        return "Parameter";
    default:
        return "Input";
    }
}

constexpr int automator_warning_id = 149;

} // namespace

// --- Control Plugs -------------------------------------------------------------------------------

const CControlPlugs::plug_pair CControlPlugs::pairs[4] = {
    {"In/In", DR_IN, DR_IN},
    {"In/Out", DR_IN, DR_OUT},
    {"Out/In", DR_OUT, DR_IN},
    {"In (Property Screen only)/In", DR_PARAMETER, DR_IN},
};

// In AddUserPlug, DT_FSAMPLE becomes DT_FLOAT on the feature plug; the other two types are the
// same on both plugs of a pair.
const CControlPlugs::plug_kind CControlPlugs::kinds[3] = {
    {"Voltage", DT_FSAMPLE},
    {"Text", DT_TEXT},
    {"List", DT_ENUM},
};

void CControlPlugs::Serialize(platform::Archive& ar) {
    CUG::Serialize(ar);
    // The word has no use here but is part of the layout: it is read and written back unchanged,
    // so the data after it stays in place.
    if (ar.IsStoring())
        ar.WriteInt32(unused_);
    else
        unused_ = ar.ReadInt32();
}

void CControlPlugs::AddContextMenuItems(PopupMenu& menu, int x, int y, int view_kind) {
    CUG::AddContextMenuItems(menu, x, y, view_kind);
    menu.push_back({ID_CONTROL_PLUGS_ADD_PLUG, "Add Plug...", false, true, {}});
}

void CControlPlugs::OnMenuCommand(int view_kind, int command_id) {
    if (command_id != ID_CONTROL_PLUGS_ADD_PLUG) {
        CUG::OnMenuCommand(view_kind, command_id);
        return;
    }
    // The dialog is a hook that may not be installed; the command then does nothing.
    if (const add_plug_dialog_fn open = program_editor_services().add_plug) open(*this);
}

void CControlPlugs::AddUserPlug(int direction, int feature_direction, int datatype,
                                const std::string& extra) {
    // Held until the function returns, so the engine is suspended while both plugs of the pair are
    // added.
    const EngineSuspendGuard suspend;

    // Counted before the new plug joins the list, so the count is the new plug's own index: with
    // two user plugs present it is 2, and GetFeature(2) then finds the third. Taken after
    // AddPlugNotify it would be one too high.
    const auto feature = static_cast<int>(user_plugs_of(*this).size());
    const std::string name = user_plug_name(direction);
    const bool numeric = datatype == DT_FSAMPLE || datatype == DT_FLOAT;
    auto user =
        std::make_unique<CPlugControled>(this, 0, numeric ? "0" : "", name, direction, datatype, extra);
    // The variable is made before the plug is announced, so whoever hears of the plug finds its
    // variable in place.
    user->CreateVariable();
    AddPlugNotify(std::move(user));
    // The feature plug carries a number where the user plug carries volts.
    const int feature_type = datatype == DT_FSAMPLE ? DT_FLOAT : datatype;
    AddPlugNotify(std::make_unique<CPlugFeature>(this, feature, -1, "0", name, feature_direction,
                                                 feature_type, std::string()));
    SetModified();
}

bool CControlPlugs::GetFeature(int index, feature_info& info) {
    const std::vector<CPlugControled*> users = user_plugs_of(*this);
    if (index < 0 || static_cast<size_t>(index) >= users.size()) return false;
    CPlugControled* plug = users[static_cast<size_t>(index)];
    // The feature is given the plug's own variable, together with its name, type and extra text,
    // rather than a value read from it.
    info.SetTarget(plug->get_name(), plug->GetBoundVariable(), plug->GetDatatype(), plug->GetExtraText());
    return true;
}

void CControlPlugs::UpgradeAfterLoad(int file_version) {
    // The module's own upgrades (replacements, new descriptor plugs) do not apply: its plugs are
    // the user's.
    if (file_version >= rev_plain_file_names) return;
    constexpr std::string_view old_folder = "default\\";
    for (CPlug2* plug : GetPlugs()) {
        // The text as stored: an input's holder hands its value on and may keep none.
        const std::string value(plug->GetStoredValueText());
        // Only a leading folder is cut, and only once: "default\lead.wav" becomes "lead.wav",
        // while "sub\default\lead.wav" stays as it is.
        if (value.starts_with(old_folder)) plug->SetValueText(value.substr(old_folder.size()));
    }
}

// Brings the numbers measured by the engine to the plugs. The twin keeps probes, each with a plug
// index, an average and a changed flag; this polls them and writes each new average to the float
// variable of its plug. Text values come through on_message instead.
void CControlPlugs::Refresh() {
    auto* twin = dynamic_cast<ug_control_plugs*>(GetDspObject());
    if (twin == nullptr) return;
    for (const auto& probe : twin->probes()) {
        // The flag is cleared before the average is read. If the engine stores a new average in
        // between, it sets the flag again and the next Refresh picks it up; clearing afterwards
        // could lose that change.
        if (!probe->changed.exchange(false)) continue;
        // Tested before the cast to size_t, which would turn a negative index into a huge
        // position.
        if (probe->plug_index < 0) continue;
        CPlug2* plug = GetPlug(static_cast<size_t>(probe->plug_index));
        if (plug == nullptr) continue;
        auto* number = dynamic_cast<variable_base<float, MetaData_float>*>(plug->GetBoundVariable());
        const float value = probe->average.load();
        if (number != nullptr && number->get_value() != value) number->set_value(value);
    }
}

void CControlPlugs::on_message(int32_t id, my_input_stream& stream) {
    if (id != msg_updt) {
        CUG::on_message(id, stream);
        return;
    }
    // An index that stays at -1, or a message that cannot be read, ends here without touching a
    // plug.
    int32_t index = -1;
    std::string text;
    if (!read_plug_text(stream, index, text) || index < 0) return;
    CPlug2* plug = GetPlug(static_cast<size_t>(index));
    if (plug == nullptr) return;
    // Only a plug bound to a file name variable takes the text; for other variables the cast is
    // null and the message is dropped.
    auto* holder = dynamic_cast<variable_base<std::string, MetaData_filename>*>(plug->GetBoundVariable());
    if (holder != nullptr && holder->get_value() != text) holder->set_value(text);
}

// --- MIDI Automator ------------------------------------------------------------------------------

CMidiAutomator::CMidiAutomator(Module_Info* record) : CUG(record) {}

CMidiAutomator::~CMidiAutomator() = default;

// One document module becomes two engine modules. The automator is returned as the twin, while its
// output half waits in pending_output_ until AddToDspGraph hands it to the container. If the
// output half cannot be made, the automator is returned alone and pending_output_ stays empty,
// which AddToDspGraph checks.
std::unique_ptr<engine_module> CMidiAutomator::CreateDspObject() {
    pending_output_.reset();
    output_ = nullptr;
    std::unique_ptr<engine_module> twin = CUG::CreateDspObject();
    auto* automator = dynamic_cast<ug_midi_automator*>(twin.get());
    if (automator == nullptr) return twin;
    Module_Info* record = ModuleFactory::Instance().FindModule("MIDI Automator Output");
    std::unique_ptr<engine_module> made = record != nullptr ? record->CreateDspObject() : nullptr;
    auto* output = dynamic_cast<ug_midi_automator_out*>(made.get());
    if (output == nullptr) return twin;
    // Plugged from its own list, like any engine module the catalogue makes without a document
    // module of its own.
    output->master = automator->master;
    // The plugs come first, since the buffers and the count that follow are for them.
    output->create_plugs_from_descriptions();
    output->create_plug_buffers();
    output->count_audio_plugs();
    output->set_editor_module(automator->get_editor_module());
    output->set_automator(automator);
    UPlug* from = automator->get_plug_by_name("MIDI Out");
    UPlug* to = output->get_plug_by_name("MIDI Out");
    // The automator's "MIDI Out" plug refers to the output half's plug of the same name, which
    // joins the two engine modules that the document knows as one.
    if (from != nullptr && to != nullptr) from->proxy = to;
    // A plain pointer beside the owning one: it still names the output half after pending_output_
    // has given up ownership.
    output_ = output;
    pending_output_ = std::move(made);
    return twin;
}

void CMidiAutomator::AddToDspGraph(ug_container& container, ug_container* domain) {
    // The module works only in a container that is its own program domain. Elsewhere the user is
    // warned and no engine module is made.
    if (domain != &container) {
        const std::string text = platform::load_string(automator_warning_id);
        // The built-in text stands in when the string resource is empty.
        platform::MessageBox(text.empty() ? midi_automator_warning : text, {},
                             platform::mb_icon_warning | platform::mb_part_lost);
        return;
    }
    std::unique_ptr<engine_module> twin = CreateDspObject();
    if (!twin) return;
    // Taken now because the move below empties twin; it is used only after the check that the twin
    // was kept.
    auto* automator = dynamic_cast<ug_base*>(twin.get());
    get_engine_link().AddToGraph(container, domain, *this, std::move(twin));
    // Without an engine the twin was dropped and the module forgot it.
    if (GetDspObject() == nullptr || !pending_output_) {
        // The output half is dropped along with the twin, so that half a pair never enters the
        // graph.
        pending_output_.reset();
        output_ = nullptr;
        return;
    }
    std::unique_ptr<ug_base> output(dynamic_cast<ug_base*>(pending_output_.release()));
    // The output half does not pass through AddToGraph, so its program domain is set by hand,
    // before the container takes ownership.
    output->program_domain = domain;
    container.add_module(std::move(output));
    // Set last, when both halves are in the container.
    container.automation_in = automator;
    container.automation_out = output_;
}

void CMidiAutomator::ClearDspObject() {
    CUG::ClearDspObject();
    // Holds something only if CreateDspObject ran and no graph took the output half. output_ does
    // not own its module and is cleared so that it cannot outlive it.
    pending_output_.reset();
    output_ = nullptr;
}

// --- Patch Select --------------------------------------------------------------------------------

Ctl_PatchSel::Ctl_PatchSel(Module_Info* record) : CUG(record) {}

Ctl_PatchSel::~Ctl_PatchSel() = default;

void Ctl_PatchSel::Serialize(platform::Archive& ar) {
    const int revision = FileVersion(ar);
    if (ar.IsStoring() || revision >= rev_container_programs) {
        CUG::Serialize(ar);
        return;
    }
    // The old block is read into a temporary control and not into this module, so the record is
    // looked up by name.
    SetRecord(ModuleFactory::Instance().FindModule("Patch Select"));
    auto old = std::make_unique<CControl>();
    old->SetValueDatatype(CControl::dt_int);
    old->Serialize(ar);
    // Revision 18 counted the stored patch from 0; the others from 1.
    if (revision == rev_patch_counted_from_0)
        old->SetPatchValueRaw(0, std::to_string(old->GetPatchValue(0) + 1));
    // Kept until UpgradeAfterLoad, which needs both its patch value and its plugs.
    old_control_ = std::move(old);
}

void Ctl_PatchSel::UpgradeAfterLoad(int file_version) {
    if (file_version >= rev_container_programs || !old_control_) {
        CUG::UpgradeAfterLoad(file_version);
        return;
    }
    // Moved to a local: the old control lives until TakePlugsFrom is done and is then deleted, and
    // a second call would take the ordinary path above.
    std::unique_ptr<CUG> old = std::move(old_control_);
    const int32_t stored = static_cast<CControl*>(old.get())->GetPatchValue(0);
    // Stored patches count from 1 and programs from 0: 5 selects program 4, while 1, 0 and
    // negative values select program 0. A revision 18 file holding 4 was raised to 5 while reading
    // and so also selects 4.
    if (auto* container = dynamic_cast<CContainer*>(GetParent()))
        container->SelectPatch(stored >= 2 ? stored - 1 : 0);
    if (GetRecord() != nullptr) {
        const InterfaceObjectArray& descriptors = GetRecord()->GetPlugs();
        // The old file gave this module no plugs of its own, so they are made from the record's
        // descriptors before TakePlugsFrom deals with the old control's.
        for (size_t i = 0; i < descriptors.size(); ++i)
            AddPlugNotify(CreatePlugFromDescriptor(static_cast<int>(i), descriptors[i]));
    }
    TakePlugsFrom(old.get());
}

std::unique_ptr<engine_module> Ctl_PatchSel::CreateDspObject() {
    std::unique_ptr<engine_module> twin = CUG::CreateDspObject();
    auto* selector = dynamic_cast<ug_patch_sel*>(twin.get());
    auto* container = dynamic_cast<CContainer*>(GetParent());
    // The twin starts on the patch the container shows, so the two sides agree without a message.
    if (selector != nullptr && container != nullptr) selector->start_at_program(container->GetCurrentPatch());
    return twin;
}

void Ctl_PatchSel::OnProgramChange(int program) {
    auto* twin = dynamic_cast<ug_patch_sel*>(GetDspObject());
    // A change that began in the engine finds the twin already on that program and is not sent
    // back to it.
    if (twin == nullptr || twin->current_program() == program) return;
    SendToDspClones(ug_patch_sel::notify_program, program);
}

void Ctl_PatchSel::Refresh() {
    auto* twin = dynamic_cast<ug_patch_sel*>(GetDspObject());
    auto* container = dynamic_cast<CContainer*>(GetParent());
    if (twin == nullptr || container == nullptr) return;
    // The unsigned cast lets one comparison cover both ends: -1 becomes 65535 and fails the test,
    // so only 0 to 127 reach the container.
    const auto program = static_cast<uint16_t>(twin->current_program());
    if (program < 128) container->SelectPatch(program);
}

// --- registration --------------------------------------------------------------------------------

namespace {} // namespace

void register_small_modules(ModuleFactory& catalogue) {
    platform::RegisterRuntimeClass(CControlPlugs::runtime_class);
    platform::RegisterRuntimeClass(CMidiAutomator::runtime_class);
    platform::RegisterRuntimeClass(Ctl_PatchSel::runtime_class);
    platform::RegisterRuntimeClass(CSwitch::runtime_class);
    // Both switch records make the same class, so CSwitch has two rows here but a single runtime
    // class registration.
    static constexpr module_row rows[] = {{"Control Plugs", nullptr, editor_factory<CControlPlugs>()},
                                          {"MIDI Automator", nullptr, editor_factory<CMidiAutomator>()},
                                          {"Patch Select", nullptr, editor_factory<Ctl_PatchSel>()},
                                          {"Switch (1->Many)", nullptr, editor_factory<CSwitch>()},
                                          {"Switch (Many->1)", nullptr, editor_factory<CSwitch>()}};
    register_module_rows(catalogue, rows);
}

} // namespace kv
