/*
 * Keeps the catalogue of module types, a map from id to the record it owns, and creates modules
 * from it. The constructor registers the built-in rows; later registrations add records, merge
 * further descriptors into them or supply their factories. Lookups go through FindModule, which
 * also understands "BI" ids holding a legacy number, and CreateModule passes the record found to
 * its editor factory. The first use of Instance also connects engine object creation in the
 * program services to this catalogue.
 */
#include "model/module_factory.h"

#include "common/app_services.h"
#include "common/helpers.h"
#include "platform/framework/text.h"
#include "platform/framework/user_services.h"

namespace kv {

namespace {

// The oldest module types, in legacy-number order. Factories of classes that live in higher
// subsystems are given to the records when those subsystems register (ModuleFactory::SetFactories);
// a null editor factory is the default document module.
constexpr module_table_entry k_builtin_table[] = {
    {"", "", 0, 0, nullptr, nullptr, 0, ""}, // placeholder, never read
    {"Audio Out", "Input/Output", 0, 0, nullptr, nullptr, 0x108, ""},
    {"ADSR", "Waveform", 32821, 32820, nullptr, nullptr, 0x100, ""},
    {"Container", "", 0, 0, nullptr, nullptr, 0x103, ""},
    {"IO Mod", "", 0, 0, nullptr, nullptr, 0x106, ""},
    {"Slider", "Controls", 0, 0, nullptr, nullptr, 0x180, ""},
    {"Text Entry", "Controls", 0, 0, nullptr, nullptr, 0x180, ""},
    {"List Entry", "Controls", 0, 0, nullptr, nullptr, 0x180, ""},
    {"MIDI Player", "MIDI", 0, 0, nullptr, nullptr, 0x100, ""},
    {"Midi to CV", "MIDI", 0, 0, nullptr, nullptr, 0x160, ""},
    {"", "", 0, 0, nullptr, nullptr, 0, ""}, // 10: retired, names no module
    {"Level Adj", "Modifiers", 0, 0, nullptr, nullptr, 0x100, ""},
    {"SV Filter", "Filters", 0, 0, nullptr, nullptr, 0x100, ""},
    {"VCA", "Modifiers", 0, 0, nullptr, nullptr, 0x100, ""},
    {"Drum Trigger", "MIDI", 0, 0, nullptr, nullptr, 0x160, ""},
    {"Patch Select", "MIDI", 0, 0, nullptr, nullptr, 0x100, ""},
    {"MIDI In", "MIDI", 0, 0, nullptr, nullptr, 0x100, ""},
    {"Delay", "Obsolete", 0, 0, nullptr, nullptr, 0x100, "Creates an echo effect"},
    {"MIDI Adder(obsolete)", "Debug", 0, 0, nullptr, nullptr, 0x008, ""},
    {"Clipper", "Effects", 0, 0, nullptr, nullptr, 0x100, ""},
    {"Monitor", "Special", 0, 0, nullptr, nullptr, 0x180, ""},
    {"Filter2 obsolete", "Debug", 0, 0, nullptr, nullptr, 0x100, ""},
    {"Thrasher", "Debug", 0, 0, nullptr, nullptr, 0x100, ""},
    {"Switch", "Flow Control", 0, 0, nullptr, nullptr, 0x108, ""},
    {"Switch2", "Flow Control", 0, 0, nullptr, nullptr, 0x108, ""},
    {"Filter obs", "Debug", 0, 0, nullptr, nullptr, 0x108, ""},
    {"Inverter", "Modifiers", 0, 0, nullptr, nullptr, 0x100, ""},
    {"Sample Player obsolete", "Obsolete", 0, 0, nullptr, nullptr, 0x168, ""},
    {"Notesource", "Debug", 0, 0, nullptr, nullptr, 0x008, ""},
    {"Audio In", "Input/Output", 0, 0, nullptr, nullptr, 0x108, ""},
    {"MIDI Out", "MIDI", 0, 0, nullptr, nullptr, 0x100, ""},
    {"Controllers", "MIDI", 0, 0, nullptr, nullptr, 0x100, ""},
    {"VoiceMonitor", "Debug", 0, 0, nullptr, nullptr, 0x108, ""},
    {"Button", "Controls", 0, 0, nullptr, nullptr, 0x188, ""},
    {"Z-Filter obsolete", "Debug", 0, 0, nullptr, nullptr, 0x100, ""},
    {"Panel Group", "Controls", 0, 0, nullptr, nullptr, 0x080, ""},
    {"X-Mix", "Modifiers", 0, 0, nullptr, nullptr, 0x100, ""},
    {"Pan", "Modifiers", 0, 0, nullptr, nullptr, 0x100, ""},
    {"Switch (1->Many)", "Flow Control", 0, 0, nullptr, nullptr, 0x100, ""},
    {"Switch (Many->1)", "Flow Control", 0, 0, nullptr, nullptr, 0x100, ""},
    {"VST Plugin", "Debug", 0, 0, nullptr, nullptr, 0x108, ""},
    {"Peak Follower", "Modifiers", 0, 0, nullptr, nullptr, 0x100, ""},
    {"Line", "Debug", 0, 0, nullptr, nullptr, 0x108, ""},
    {"Group", "Debug", 0, 0, nullptr, nullptr, 0x088, ""},
    {"Step Sequencer", "MIDI", 0, 0, nullptr, nullptr, 0x180, ""},
    {"***", "", 0, 0, nullptr, nullptr, 0, ""},
};

// Id of the row that closes a table; the constructor reads nothing after it.
constexpr const char* k_table_end = "***";

} // namespace

// The span includes the placeholder and the closing row; the constructor leaves both out.
std::span<const module_table_entry> builtin_module_table() {
    return k_builtin_table;
}

ModuleFactory::ModuleFactory() : ModuleFactory(builtin_module_table()) {}

ModuleFactory::ModuleFactory(std::span<const module_table_entry> builtin_table) {
    // Starts behind the placeholder. The row number becomes the record's legacy number, so
    // inserting, removing or moving a row would make existing "BI" ids name other modules: ADSR is
    // row 2 and answers to "BI2".
    for (size_t row = 1; row < builtin_table.size(); ++row) {
        const module_table_entry& e = builtin_table[row];
        // The null test must come first, since a string_view cannot be made from a null pointer.
        if (e.id == nullptr || std::string_view(e.id) == k_table_end) break;
        // Row 10 is empty and RegisterModule drops it, so legacy number 10 names no module.
        RegisterModule(std::make_unique<Module_Info>(
            e.id, e.category ? e.category : "", e.name_string_id, e.group_string_id, e.editor_factory,
            e.engine_factory, e.flags, e.description ? e.description : "", static_cast<int32_t>(row)));
    }
}

ModuleFactory::~ModuleFactory() = default;

ModuleFactory& ModuleFactory::Instance() {
    // The lambda runs once, on the first call, and builds the catalogue before it installs the
    // hook. The hook itself calls Instance only when it is invoked later; doing so during this
    // initialisation would re-enter it.
    static ModuleFactory& catalogue = []() -> ModuleFactory& {
        static ModuleFactory made;
        program_services().engine_modules = [](const std::string& id) -> std::unique_ptr<engine_module> {
            Module_Info* record = Instance().FindModule(id);
            // Null covers both an unknown id and a record that has no engine factory.
            return record != nullptr ? record->CreateDspObject() : nullptr;
        };
        return made;
    }();
    return catalogue;
}

// Takes ownership of the record in every case. A null record or an empty id gives false. For an id
// already present the first record stays, the new one is destroyed after a message to the user,
// and the result is still true.
bool ModuleFactory::RegisterModule(std::unique_ptr<Module_Info> record) {
    if (!record) return false;
    std::string id = record->GetId();
    if (id.empty()) return false;
    // One lookup both tests for the id and makes an empty slot for a new one, which is filled at
    // once. An existing record is not touched.
    const auto [it, inserted] = records_.try_emplace(id);
    if (inserted) {
        it->second = std::move(record);
        return true;
    }
    platform::MessageBox(platform::format("RegisterModule Error. Module found twice. %s", id.c_str()));
    return true;
}

bool ModuleFactory::RegisterDescriptor(const module_descriptor& descriptor) {
    return RegisterModule(std::make_unique<Module_Info>(descriptor));
}

// Descriptors with the same id build up one record: the first creates an empty Module_Info2, and
// each one, including the first, is then merged into it.
bool ModuleFactory::RegisterDescriptor2(const module_descriptor2& descriptor) {
    // A null id is turned into an empty one, because a std::string cannot be built from a null
    // pointer.
    const std::string id = descriptor.id ? descriptor.id : "";
    if (id.empty()) return false;
    auto it = records_.find(id);
    if (it == records_.end()) it = records_.emplace(id, std::make_unique<Module_Info2>(id)).first;
    auto* record = dynamic_cast<Module_Info2*>(it->second.get());
    if (record == nullptr) {
        // A record of another kind has the id: it has no GUI plugs or visual factory to merge into.
        platform::MessageBox(platform::format("RegisterModule Error. Module found twice. %s", id.c_str()));
        return false;
    }
    record->MergeDescriptor(descriptor);
    return true;
}

bool ModuleFactory::SetFactories(const std::string& id, EditorFactory editor_factory,
                                 EngineFactory engine_factory) {
    // Matches the exact id only, without the "BI" reading, and creates nothing: the record must be
    // registered before its factories arrive.
    const auto it = records_.find(id);
    if (it == records_.end()) return false;
    it->second->SetFactories(editor_factory, engine_factory);
    return true;
}

Module_Info* ModuleFactory::FindModule(const std::string& id) const {
    // The exact id goes first, so a module whose real id starts with "BI" is found under it and
    // not read as a legacy number.
    if (const auto it = records_.find(id); it != records_.end()) return it->second.get();
    if (id.size() >= 2 && id[0] == 'B' && id[1] == 'I') {
        const std::string legacy_id =
            FindIdByLegacyNumber(cstring_to_int(std::string_view(id).substr(2), 10));
        // When no record has the number, the id is empty. Registration refuses empty ids, so the
        // lookup then fails and the result is null.
        if (const auto it = records_.find(legacy_id); it != records_.end()) return it->second.get();
    }
    return nullptr;
}

std::string ModuleFactory::FindIdByLegacyNumber(int32_t number) const {
    // Legacy numbers have no index of their own, so this walks the whole map and the first match
    // in its order wins. Records are used without a null test because RegisterModule refuses null
    // ones.
    for (const auto& [key, record] : records_)
        if (record->GetLegacyNumber() == number) return record->GetId();
    return {};
}

CUG* ModuleFactory::CreateModule(const std::string& id) const {
    Module_Info* record = FindModule(id);
    if (record == nullptr) return nullptr;
    const EditorFactory factory = record->GetEditorFactory();
    // Null here means that neither the record nor its kind's default supplies an editor factory,
    // as is the case until the default has been set.
    return factory != nullptr ? factory(record) : nullptr;
}

void register_builtin_modules(std::span<const module_registration> registrations) {
    // Fetching the catalogue first guarantees that the built-in rows exist when the registrations
    // run, so they can give factories to those rows.
    ModuleFactory& catalogue = ModuleFactory::Instance();
    // Order counts: of two registrations that add the same id through RegisterModule, the earlier
    // one keeps it. Null entries are skipped.
    for (const module_registration registration : registrations)
        if (registration != nullptr) registration(catalogue);
}

} // namespace kv
