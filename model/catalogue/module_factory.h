#pragma once
// The module catalogue: every module type that can be inserted into a patch or read from a
// document, one record per id, plus the table of file kinds and the files found in their folders.
//
// The program-wide catalogue is built on first use from the oldest block of the built-in table
// (model/catalogue/builtin_records.h). Everything else is registered by explicit calls at start-up:
// register_builtin_modules runs each subsystem's registration function in order, and the
// application then scans the folders of each file kind (prefabs, hosted plug-ins, module
// plug-ins). Records are only added, never removed, until the program ends.
//
// GUI thread only; no lock. Engine-graph building reads it during the engine start on the GUI
// thread.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "model/catalogue/builtin_records.h"
#include "model/catalogue/file_kinds.h"
#include "model/catalogue/module_info.h"

namespace kv {

class ModuleFactory {
  public:
    using RecordMap = std::map<std::string, std::unique_ptr<Module_Info>>;

    // A catalogue holding the given records (the oldest block of the built-in table by default);
    // the program uses Instance, tests make their own.
    ModuleFactory();
    explicit ModuleFactory(std::span<const builtin_static_record> records);
    ~ModuleFactory();
    ModuleFactory(const ModuleFactory&) = delete;
    ModuleFactory& operator=(const ModuleFactory&) = delete;

    // The program-wide catalogue, built by the first call and destroyed at exit.
    static ModuleFactory& Instance();

    // --- Registration --------------------------------------------------------------------------

    // Takes the record in every case. An empty id: dropped, false. A taken id: the first record
    // stays, "RegisterModule Error. Module found twice. %s" is shown, true.
    bool RegisterModule(std::unique_ptr<Module_Info> record);
    // Gives a registered record its factories (see Module_Info::SetFactories); false when no
    // record has the id. Subsystems register through register_module_rows instead.
    bool SetFactories(const std::string& id, EditorFactory editor_factory, EngineFactory engine_factory);

    // --- Look-ups ------------------------------------------------------------------------------

    // The record of the id; an id of "BI" and a number names the record of that legacy number.
    Module_Info* FindModule(const std::string& id) const;
    // The id of the first record, in key order, with that legacy number; empty when none.
    std::string FindIdByLegacyNumber(int32_t number) const;
    // A new document-side module made by the record's editor factory; null for an id that no
    // record has (or while the record's editor class is not registered). A template only so that
    // the owning pointer is made in the caller, which knows CUG whole: the catalogue sits below
    // the document classes and names CUG alone.
    template <class Module = CUG>
    std::unique_ptr<Module> CreateModule(const std::string& id) const {
        static_assert(std::is_same_v<Module, CUG>, "the catalogue makes document modules as CUG");
        Module_Info* record = FindModule(id);
        const EditorFactory factory = record != nullptr ? record->GetEditorFactory() : nullptr;
        if (factory == nullptr) return nullptr;
        return factory(record);
    }

    const RecordMap& GetRecords() const { return records_; }
    size_t GetModuleCount() const { return records_.size(); }

    // --- File kinds ------------------------------------------------------------------------------

    // Fills the file kinds table; folders from the settings of this moment.
    void BuildFileTypes();
    // The first row whose extension equals the given one ignoring case; row 0 when none.
    const file_type& FindFileType(const std::string& extension) const;
    // Default folder of a kind from the current settings (folder_of_kind).
    std::string GetFolderForExtension(const std::string& extension) const;
    const std::array<file_type, 12>& GetFileTypes() const { return file_types_; }

    // --- Found files and folder scans -----------------------------------------------------------

    // Relative paths (sub-path, '\', file name) of the prefabs and hosted plug-ins found.
    const std::vector<std::string>& GetFoundPaths() const { return found_paths_; }
    // Forgets the found paths whose text after the last '.' equals kind.
    void RemovePathsOfKind(const std::string& kind);
    // Walks folder and its sub-folders (each folder once, however often links lead to it) and
    // hands every file whose extension occurs in the kinds text to AddModuleFile, with the
    // sub-folder path below folder joined by '\' after sub_path. An empty folder text scans
    // nothing; a missing or unreadable folder yields nothing.
    void ScanModuleFolder(const std::string& folder, const std::string& kinds, const std::string& sub_path);
    // Prefabs ("kv1") and hosted plug-ins ("so") join the found paths; module plug-in libraries
    // ("kvp", "kvm") add a record per module type they describe; other files are ignored.
    void AddModuleFile(const std::string& sub_path, const std::string& file_name,
                       const std::string& full_path);

  private:
    void AddPluginRecord(std::unique_ptr<Module_Info_Plugin> record);

    std::vector<std::string> found_paths_;
    std::array<file_type, 12> file_types_;
    RecordMap records_;
};

// The editor factory of document module class T (made from its record).
template <class T>
std::unique_ptr<CUG> make_editor_module(Module_Info* record) {
    return std::make_unique<T>(record);
}
template <class T>
constexpr EditorFactory editor_factory() {
    return &make_editor_module<T>;
}

// A subsystem's registration of one module type: the record of the id and the factories of the
// classes the subsystem builds for it. A null factory leaves the one the record has, so the
// subsystems that build a type's engine twin, its document twin and its panel picture register it
// independently, in any order.
struct module_row {
    const char* id;
    EngineFactory engine_factory = nullptr;
    EditorFactory editor_factory = nullptr;
    VisualFactory visual_factory = nullptr; // only for records with GUI plugs (Module_Info2)
};

// Registers each row: the catalogue's record of the id gets the row's factories; an id the
// catalogue does not hold yet gets its record from the built-in table first. An id in neither, or
// a visual factory for a record without GUI plugs, is a mistake in the program's tables:
// std::logic_error names it.
void register_module_rows(ModuleFactory& catalogue, std::span<const module_row> rows);

// Adds the built-in table's records whose ids the catalogue does not hold yet. Has the signature
// of a catalogue registration function (module_registration).
void register_remaining_builtin_modules(ModuleFactory& catalogue);

// Registers one subsystem's built-in module types.
using module_registration = void (*)(ModuleFactory& catalogue);

// Start-up registration of every built-in module type: builds the program-wide catalogue, then
// runs the registration functions in the order given (lower subsystems first). Called once by the
// program's start before anything asks for a module.
void register_builtin_modules(std::span<const module_registration> registrations);

} // namespace kv
