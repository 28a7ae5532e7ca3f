/*
 * Keeps a map from id to module record and fills it from the built-in table and from plug-in
 * libraries found by folder scans; registration rows then attach factories to the records. New
 * records enter through try_emplace, so the first one with an id stays, and pointers returned by
 * FindModule remain valid while the map grows. A scan passes its files to AddModuleFile, which
 * either lists the path or asks the library for its types and hands each one to AddPluginRecord.
 * Instance also sets the hook through which engine modules are made by id.
 */
#include "model/catalogue/module_factory.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string_view>

#include "common/app_services.h"
#include "common/helpers.h"
#include "model/catalogue/module_plugin_abi.h"
#include "platform/dynlib/dynlib.h"
#include "platform/dynlib/plugin_scope.h"
#include "platform/framework/folder.h"
#include "platform/framework/text.h"
#include "platform/framework/user_services.h"

namespace kv {

namespace {

// The text after the last '.' of a name, in its own case; empty without a '.'. Kinds compare
// exactly ("so" is not "SO"), and a suffix is never mistaken for the last three characters.
std::string_view extension_of(std::string_view name) {
    // The result is a view into the caller's text, which must outlive it. "a.b.kv1" gives "kv1";
    // "readme" and "name." both give an empty view.
    const size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

// A library describing more module types than this is answering nonsense.
constexpr int32_t k_max_module_types = 1000;

} // namespace

ModuleFactory::ModuleFactory() : ModuleFactory(oldest_builtin_records()) {}

// These records have no factories yet, so until a registration row supplies an editor factory,
// CreateModule has nothing to call for them.
ModuleFactory::ModuleFactory(std::span<const builtin_static_record> records) {
    for (const builtin_static_record& r : records) RegisterModule(make_builtin_record(r));
}

ModuleFactory::~ModuleFactory() = default;

ModuleFactory& ModuleFactory::Instance() {
    // Two statics: the inner one owns the catalogue, and the initialiser of this reference runs
    // once, so the hook is set exactly once, together with the construction.
    static ModuleFactory& catalogue = []() -> ModuleFactory& {
        static ModuleFactory made;
        // The hook calls Instance when a module is asked for, not while it is being set; a call
        // during this initialiser would re-enter it. An unknown id gives null.
        program_services().engine_modules = [](const std::string& id) -> std::unique_ptr<engine_module> {
            Module_Info* record = Instance().FindModule(id);
            return record != nullptr ? record->CreateDspObject() : nullptr;
        };
        return made;
    }();
    return catalogue;
}

bool ModuleFactory::RegisterModule(std::unique_ptr<Module_Info> record) {
    if (!record) return false;
    std::string id = record->GetId();
    if (id.empty()) return false;
    // Only the key is given, so a new slot starts as a null pointer and is filled at once. For a
    // taken id the record is not moved from and is destroyed on return.
    const auto [it, inserted] = records_.try_emplace(id);
    if (inserted) {
        it->second = std::move(record);
        return true;
    }
    platform::MessageBox(platform::format("RegisterModule Error. Module found twice. %s", id.c_str()));
    return true;
}

bool ModuleFactory::SetFactories(const std::string& id, EditorFactory editor_factory,
                                 EngineFactory engine_factory) {
    // Matches the id exactly; the "BI" form that FindModule understands is not resolved here.
    const auto it = records_.find(id);
    if (it == records_.end()) return false;
    it->second->SetFactories(editor_factory, engine_factory);
    return true;
}

Module_Info* ModuleFactory::FindModule(const std::string& id) const {
    if (const auto it = records_.find(id); it != records_.end()) return it->second.get();
    // Tried only after the exact look-up, so a record whose own id begins with "BI" wins. "BI12"
    // is cut to "12", and the record with legacy number 12 is returned. When no record has the
    // number, the empty id finds nothing, because no record is stored under an empty id.
    if (id.size() >= 2 && id[0] == 'B' && id[1] == 'I') {
        const std::string legacy_id =
            FindIdByLegacyNumber(cstring_to_int(std::string_view(id).substr(2), 10));
        if (const auto it = records_.find(legacy_id); it != records_.end()) return it->second.get();
    }
    return nullptr;
}

std::string ModuleFactory::FindIdByLegacyNumber(int32_t number) const {
    // A linear walk, since the map is keyed by id and has no index by number.
    for (const auto& [key, record] : records_)
        if (record->GetLegacyNumber() == number) return record->GetId();
    return {};
}

// --- File kinds and folder scans -----------------------------------------------------------------

void ModuleFactory::BuildFileTypes() {
    // The order matters to FindFileType, which takes the first match: "*" gives row 0, so the
    // second "*" row is reached only through GetFileTypes. The last row matches an empty
    // extension, which therefore does not fall back to row 0.
    static constexpr const char* rows[][2] = {
        {"*", "default"},       {"wav", "Wave Files"},      {"kv1", "Korvantis Files"},
        {"mid", "MIDI Files"},  {"sf2", "SoundFont Files"}, {KIND_PLUGIN_LIBRARY, "Plugin"},
        {"fxb", "VST Bank"},    {"fxp", "VST Inst"},        {"bmp", "Image Files"},
        {"png", "Image Files"}, {"*", "Embeddable Files"},  {"", ""},
    };
    // The loop below indexes rows by the size of the member array, so a row added or removed
    // without changing that size must not compile.
    static_assert(std::size(rows) == std::tuple_size_v<decltype(file_types_)>);
    for (size_t i = 0; i < file_types_.size(); ++i) {
        file_types_[i].extension = rows[i][0];
        file_types_[i].description = rows[i][1];
        // Stored once: a setting changed later shows up in GetFolderForExtension but not in this
        // table until it is built again.
        file_types_[i].folder = GetFolderForExtension(file_types_[i].extension);
    }
}

const file_type& ModuleFactory::FindFileType(const std::string& extension) const {
    for (const file_type& row : file_types_)
        if (platform::equal_no_case(row.extension, extension)) return row;
    return file_types_[0];
}

std::string ModuleFactory::GetFolderForExtension(const std::string& extension) const {
    return folder_of_kind(extension);
}

void ModuleFactory::RemovePathsOfKind(const std::string& kind) {
    // The kind is a single extension here, not a list such as the scan takes. Scans append without
    // looking for duplicates, so a folder's old paths have to be removed before it is scanned
    // again.
    std::erase_if(found_paths_, [&](const std::string& path) { return extension_of(path) == kind; });
}

void ModuleFactory::ScanModuleFolder(const std::string& folder, const std::string& kinds,
                                     const std::string& sub_path) {
    // An unset folder setting means "none configured", never the working folder.
    if (folder.empty()) return;
    platform::ListOptions options;
    options.recursive = true;
    for (const platform::FolderEntry& entry : platform::list_files(folder, options)) {
        const std::string_view relative = entry.relative_path;
        const size_t slash = relative.rfind('/');
        const std::string file_name(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
        // A substring test on the whole kinds text, so "kvp,kvm" accepts both, but an empty
        // extension or a fragment such as "kv" passes too. AddModuleFile compares whole extensions
        // and ignores those files.
        if (kinds.find(extension_of(file_name)) == std::string::npos) continue;
        // The sub-folders below the scanned folder, joined by '\' like the sub-path given.
        std::string entry_sub_path = sub_path;
        // With sub_path "Prefabs" and the relative path "Bass/Old/a.kv1", the result is
        // "Prefabs\Bass\Old". A file directly in the scanned folder keeps sub_path unchanged.
        if (slash != std::string_view::npos) {
            std::string folders(relative.substr(0, slash));
            std::replace(folders.begin(), folders.end(), '/', '\\');
            if (!entry_sub_path.empty()) entry_sub_path += '\\';
            entry_sub_path += folders;
        }
        // A module library runs as the user: one that someone else could have placed or changed
        // is not loaded. Hosted plug-ins and prefabs are only listed here.
        const std::string_view extension = extension_of(file_name);
        if (extension == "kvp" || extension == "kvm") {
            if (const std::string why = platform::untrusted_library_reason(folder, entry.path);
                !why.empty()) {
                platform::MessageBox(
                    platform::format("Module plug-in not loaded, it is not safe to run (%s).", why.c_str()));
                continue;
            }
        }
        AddModuleFile(entry_sub_path, file_name, entry.path);
    }
}

void ModuleFactory::AddModuleFile(const std::string& sub_path, const std::string& file_name,
                                  const std::string& full_path) {
    const std::string_view extension = extension_of(file_name);
    // These files are listed without being opened, so a broken one goes unnoticed here.
    if (extension == "kv1" || extension == KIND_PLUGIN_LIBRARY) {
        found_paths_.push_back(sub_path + '\\' + file_name);
        return;
    }
    if (extension != "kvp" && extension != "kvm") return;

    // The library's initialisers, its descriptions and the objects made to ask them all run its
    // code: a crash anywhere here names it, so that the next start leaves it out.
    const platform::plugin_scope inside(full_path.c_str());
    platform::DynamicLibrary library;
    if (!library.open(full_path)) {
        platform::MessageBox(
            platform::format("Can't load KVM Module(%s). (%s).", library.error().c_str(), full_path.c_str()));
        return;
    }
    const std::string name = remove_file_extension(file_name);
    // False when the library could not describe the type: it was reported, and the library's
    // other types are not tried.
    const auto make = [&](int32_t index) {
        auto record = std::make_unique<Module_Info_Plugin>(full_path, name, sub_path, MI_STRUCTURE_VIEW, "",
                                                           static_cast<int32_t>(records_.size()), index);
        // Read before the move below, which empties the pointer. A type refused because its id is
        // taken still counts as described, so the library's next types are tried.
        const bool described = record != nullptr && !record->GetId().empty();
        AddPluginRecord(std::move(record));
        return described;
    };
    if (const auto get_properties =
            library.function<kv_get_module_properties_fn>(KV_EXPORT_GET_MODULE_PROPERTIES)) {
        // Count first: a library that never ends its list, or describes its types with texts that
        // are no texts, adds nothing at all.
        int32_t count = 0;
        // count is both the index asked for and, at the end, the number of types: a library with
        // three types answers 0, 1 and 2, returns 0 for index 3, and leaves count at 3. The limit
        // is tested before the call, so no index of 1000 or above is ever asked for.
        for (;; ++count) {
            if (count == k_max_module_types) {
                platform::MessageBox(
                    platform::format("Can't load KVM Module(%s). (it describes more than %d module types).",
                                     full_path.c_str(), static_cast<int>(k_max_module_types)));
                return;
            }
            // Zeroed afresh for each call, so a field the library leaves unset cannot carry over
            // the text of the previous type.
            ModuleProperties properties{};
            if (get_properties(count, &properties) == 0) break;
            if (!is_plugin_text(properties.name, k_plugin_name_limit) ||
                !is_plugin_text(properties.id, k_plugin_name_limit) ||
                !is_plugin_text(properties.description, k_plugin_description_limit)) {
                platform::MessageBox(platform::format(
                    "Can't load KVM Module(%s). (module %d answered with a text that is no text).",
                    full_path.c_str(), static_cast<int>(count)));
                return;
            }
        }
        // If type 1 of three fails, type 0 stays registered and type 2 is not tried. A count of 0
        // adds nothing.
        for (int32_t index = 0; index < count;)
            if (!make(index++)) break;
    } else {
        // A library without the properties function is taken to hold a single type, at index 0.
        make(0);
    }
}

void ModuleFactory::AddPluginRecord(std::unique_ptr<Module_Info_Plugin> record) {
    if (!record) return;
    // Copied, because the record is moved into the map below while the id is still needed as its
    // key.
    const std::string id = record->GetId();
    // A library that could not tell its module's id gives nothing that a document could name.
    if (id.empty()) {
        const std::string& why = record->GetLoadError();
        platform::MessageBox(why.empty()
                                 ? platform::format("Can't load KV Plugin(%s). (module %d has no id).",
                                                    record->GetFilename().c_str(),
                                                    static_cast<int>(record->GetModuleIndex()))
                                 : why);
        return;
    }
    const auto [it, inserted] = records_.try_emplace(id);
    if (inserted) {
        it->second = std::move(record);
        return;
    }
    // A built-in id wins silently; the same library found again adds nothing.
    const auto* present = dynamic_cast<const Module_Info_Plugin*>(it->second.get());
    // The cast gives null for a record that did not come from a library, which keeps that clash
    // silent. Equal file names mean a repeated scan or one library giving an id twice; only two
    // different files are reported.
    if (present != nullptr && present->GetFilename() != record->GetFilename())
        platform::MessageBox(platform::format("Module FOUND TWICE!, only one loaded\n%s\n%s",
                                              record->GetFilename().c_str(), present->GetFilename().c_str()));
}

// --- Registration --------------------------------------------------------------------------------

void register_module_rows(ModuleFactory& catalogue, std::span<const module_row> rows) {
    // A throw leaves the rows before it registered, and the failing row may already have added its
    // record.
    for (const module_row& row : rows) {
        Module_Info* record = catalogue.FindModule(row.id);
        if (record == nullptr) {
            const builtin_static_record* found = find_builtin_record(row.id);
            if (found == nullptr)
                throw std::logic_error(std::string("no built-in record for module ") + row.id);
            catalogue.RegisterModule(make_builtin_record(*found));
            // Looked up again because RegisterModule took ownership of the new record.
            record = catalogue.FindModule(row.id);
        }
        // Checked before the other factories are set, so a row with a misplaced visual changes
        // none of the record's factories.
        if (row.visual_factory != nullptr) {
            auto* panel_record = dynamic_cast<Module_Info2*>(record);
            if (panel_record == nullptr)
                throw std::logic_error(std::string("module without GUI plugs given a visual: ") + row.id);
            panel_record->SetVisualFactory(row.visual_factory);
        }
        // Both factories are passed together, so a null in the row is replaced by the one the
        // record has. A row with only an engine factory and a later one with only an editor
        // factory thus add up.
        catalogue.SetFactories(row.id,
                               row.editor_factory ? row.editor_factory : record->GetRegisteredEditorFactory(),
                               row.engine_factory ? row.engine_factory : record->GetEngineFactory());
    }
}

void register_remaining_builtin_modules(ModuleFactory& catalogue) {
    // Goes over the whole table, oldest block included. The look-up first keeps records that
    // already have factories and avoids the duplicate message of RegisterModule.
    for (const builtin_static_record& r : builtin_records())
        if (catalogue.FindModule(r.id) == nullptr) catalogue.RegisterModule(make_builtin_record(r));
}

void register_builtin_modules(std::span<const module_registration> registrations) {
    // Fetched before the loop, so the catalogue and its engine hook exist even when the list is
    // empty. Null entries are skipped.
    ModuleFactory& catalogue = ModuleFactory::Instance();
    for (const module_registration registration : registrations)
        if (registration != nullptr) registration(catalogue);
}

} // namespace kv
