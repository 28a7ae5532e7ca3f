#pragma once
// Catalogue records: one per module type that can be inserted into a patch or read from a
// document. A record carries the two factories of its module (the document-side module and the
// engine module), the module's plug descriptors, its menu name and group, flags and legacy number.
//
// The record's plug list was made by a temporary engine object that no longer exists, so the
// addresses in it are never followed (see common/interface_object.h).
//
// Records are made and read on the GUI thread (start-up registration, folder scans, inserting
// modules, building the engine graph during engine start).

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "common/engine_module.h"
#include "common/interface_object.h"
#include "model/base/model_services.h"

namespace kv::platform {
class DynamicLibrary;
}

namespace kv {

class CUG;
class visual_object;
class Module_Info;
class Module_Info2;

// Makes a new view-side visual object from its record; the caller owns the result.
using VisualFactory = visual_object* (*)(Module_Info2* record);

// Record flags.
enum : int32_t {
    MI_PANEL_TITLE_STYLE = 0x1,   // "Container" only: its panel title label has its own style
    MI_CONTAINER_LIKE = 0x2,      // "Container" and "IO Mod" only
    MI_CONTAINER_IO = 0x4,        // the container I/O module; inserted only inside a container
    MI_OBSOLETE = 0x8,            // never offered in the insert menus
    MI_NOTE_SOURCE = 0x20,        // turns MIDI notes into voices
    MI_OWN_VOICE_CONTEXT = 0x40,  // keeps its sub-container's own engine container
    MI_PANEL_VIEW = 0x80,         // shown in panel views
    MI_STRUCTURE_VIEW = 0x100,    // shown in structure views
    MI_ENGINE_PLUG_LIST = 0x1000, // plug list made by a temporary engine object
    MI_CUSTOM_VISUAL = 0x2000,    // shown in a panel view by the record's visual object
};

// A record whose plugs come from a table rather than from an engine object.
struct module_descriptor {
    const char* id;
    int32_t name_string_id;       // string-table id of the menu name; 0: the id is the name
    int32_t group_string_id;      // string-table id of the menu group; 0: the category is the group
    EditorFactory editor_factory; // null: the default editor factory
    EngineFactory engine_factory; // null: no engine module
    int32_t flags;                // taken as given (no MI_ENGINE_PLUG_LIST)
    std::span<const plug_table_entry> plugs;
};

// A Module_Info2 record: GUI plugs from a table and a visual factory.
struct module_descriptor2 {
    const char* id;
    int32_t name_string_id;
    int32_t group_string_id;
    VisualFactory visual_factory; // may be null
    int32_t flags;                // taken as given
    std::span<const plug_table_entry> plugs;
};

class Module_Info {
  public:
    // The full constructor of built-in and static registrations: adds MI_ENGINE_PLUG_LIST to the
    // flags and, when there is an engine factory, fills the plug list from one temporary engine
    // object. A null editor factory means the default one (see GetEditorFactory).
    Module_Info(std::string id, std::string category, int32_t name_string_id, int32_t group_string_id,
                EditorFactory editor_factory, EngineFactory engine_factory, int32_t flags,
                std::string description, int32_t legacy_number);
    // A record from an id alone: empty texts, no factories, string ids -1, flags 0, legacy -1.
    explicit Module_Info(std::string id);
    // A descriptor record: fields as given, plug list from the table; no engine object is made.
    explicit Module_Info(const module_descriptor& descriptor);
    virtual ~Module_Info();
    Module_Info(const Module_Info&) = delete;
    Module_Info& operator=(const Module_Info&) = delete;

    // The module id, the catalogue key and the type name stored in documents.
    virtual std::string GetId() const { return id_; }
    // A new engine module, or null for a record without an engine factory.
    virtual std::unique_ptr<engine_module> CreateDspObject();
    // A new view-side visual object; only descriptor-2 records make one.
    virtual visual_object* CreateVisual() { return nullptr; }

    // Menu name: string-table text of the name string id, else the id text.
    std::string GetName() const;
    // Menu group: string-table text of the group string id, else the category text.
    std::string GetGroupName() const;

    // The record's editor factory, or the default for its kind of record when it has none; null
    // only while the document module classes have not registered theirs.
    EditorFactory GetEditorFactory() const;
    // The factory given at registration; null while the default one serves.
    EditorFactory GetRegisteredEditorFactory() const { return editor_factory_; }
    EngineFactory GetEngineFactory() const { return engine_factory_; }
    const std::string& GetDescription() const { return description_; }
    const std::string& GetCategory() const { return category_; }
    const InterfaceObjectArray& GetPlugs() const { return plugs_; }
    int32_t GetNameStringId() const { return name_string_id_; }
    int32_t GetGroupStringId() const { return group_string_id_; }
    int32_t GetFlags() const { return flags_; }
    int32_t GetLegacyNumber() const { return legacy_number_; }

    // Gives the record the factories of its classes once their subsystem registers them at
    // start-up; with MI_ENGINE_PLUG_LIST the plug list is made again from the new engine factory.
    void SetFactories(EditorFactory editor_factory, EngineFactory engine_factory);
    // The catalogue's description text, given by the subsystem that builds the module.
    void SetDescription(std::string description) { description_ = std::move(description); }

  protected:
    virtual EditorFactory DefaultEditorFactory() const;
    void ListPlugsOfEngineObject();

    std::string id_;
    std::string description_;
    std::string category_;
    InterfaceObjectArray plugs_;
    EditorFactory editor_factory_ = nullptr;
    EngineFactory engine_factory_ = nullptr;
    int32_t name_string_id_ = -1;
    int32_t group_string_id_ = -1;
    int32_t flags_ = 0;
    int32_t legacy_number_ = -1;
};

// A record with GUI plugs, which the document module makes before its other plugs, and a visual
// factory.
class Module_Info2 : public Module_Info {
  public:
    // Fields as given, GUI plugs from the table; no engine factory, no other plugs.
    explicit Module_Info2(const module_descriptor2& descriptor);

    // The visual factory's object, marked as owned by its parent (flag 0x100); null without one.
    visual_object* CreateVisual() override;

    // The panels give the record its visual factory once they register it at start-up.
    void SetVisualFactory(VisualFactory visual_factory) { visual_factory_ = visual_factory; }

    const InterfaceObjectArray& GetGuiPlugs() const { return gui_plugs_; }
    VisualFactory GetVisualFactory() const { return visual_factory_; }

  protected:
    EditorFactory DefaultEditorFactory() const override;

  private:
    InterfaceObjectArray gui_plugs_;
    VisualFactory visual_factory_ = nullptr;
};

// The record of one module type of a module plug-in library. The base's id field holds the
// display name; GetId answers the id the library reports. Its category is the sub-folder path in
// which the library was found.
//
// Construction loads the library, reads the properties of its own module index (through
// "getModuleProperties" and a temporary engine object, which is destroyed again) and releases the
// library, so an idle catalogue holds no library. A library that cannot be loaded, makes no engine
// object or answers with texts that are no texts leaves the id empty and says why in
// GetLoadError.
//
// The loaded library is shared: the record holds it while loaded, and every engine and GUI object
// made from it holds it too, so that a reload (which loads a new private copy) never unmaps code
// that an older object still runs; the old library goes with the last object made from it.
//
// GUI thread, except CreateEngineObject, which voices call while the graph is built.
class Module_Info_Plugin : public Module_Info {
  public:
    using library_ptr = std::shared_ptr<platform::DynamicLibrary>;

    Module_Info_Plugin(std::string path, std::string name, std::string category, int32_t flags,
                       std::string description, int32_t legacy_number, int32_t module_index);
    ~Module_Info_Plugin() override;

    std::string GetId() const override { return module_id_; }
    // Loads the library when needed (null when that fails, after the message), then makes an
    // engine object carrying the record's engine flags.
    std::unique_ptr<engine_module> CreateDspObject() override;
    // An engine object from the library already loaded, flags untouched (voice clones).
    std::unique_ptr<engine_module> CreateEngineObject();

    // A copy of the library path.
    std::string GetFilename() const { return path_; }
    int32_t GetModuleIndex() const { return module_index_; }
    uint32_t GetEngineFlags() const { return engine_flags_; }
    int32_t GetSdkVersion() const { return sdk_version_; }
    // Whether the library makes its objects through "makeModule" (and so can make GUI objects).
    bool MakesModules() const { return makes_modules_; }
    // Why the module type could not be described; empty when it was.
    const std::string& GetLoadError() const { return load_error_; }

    // Loads the library unless it is loaded. With the option "Auto-reload SDK modules" on, or
    // once the record has been reloaded, a private copy is loaded (platform/dynlib), so the file
    // on disk stays free to be replaced. A failure is shown ("Can't load KV Plugin(...)") and
    // leaves the record without a library.
    bool LoadDll();
    // The loaded library; null while not loaded.
    const library_ptr& GetLibrary() const { return library_; }
    // An export of the loaded library; null when it has none or none is loaded.
    void* FindExport(const char* name) const;
    // Lets go of the record's hold on the library (objects made from it keep theirs).
    void FreeDll();
    // Lets go of the library and reads the properties again from a fresh private copy. The
    // caller stops the engine before and restarts it after.
    void Reload();

  protected:
    EditorFactory DefaultEditorFactory() const override;

  private:
    void ReadProperties();

    library_ptr library_;
    std::string module_id_;
    int32_t module_index_ = 0;
    std::string path_;
    uint32_t engine_flags_ = 0;
    int32_t sdk_version_ = 0;
    bool makes_modules_ = false;
    bool reloaded_ = false;
    std::string load_error_;
};

// Whether a text a plug-in handed over reads as a text: terminated within limit bytes and free of
// control characters other than tab and line breaks. Null counts (an absent text).
bool is_plugin_text(const char* text, size_t limit);

// Longest module name or id, and description, a plug-in may hand over, in bytes.
inline constexpr size_t k_plugin_name_limit = 255;
inline constexpr size_t k_plugin_description_limit = 4096;
// A module type listing more pins than this is answering nonsense.
inline constexpr int32_t k_max_plugin_pins = 1000;

} // namespace kv
