#pragma once
// The services the program installs at start-up, by layer. Each layer keeps a record of the
// interfaces it declares and a higher layer implements, naming only its own types and those below
// it: this one (the application core and the program's switches) for every layer, the model's in
// model/base/model_services.h, the engine core's in engine/engine_services.h, the plug-in hosting's in
// hosting/hosting_services.h, the editors' in editors/editor_services.h and the panels' in
// panels/panel_services.h. Until a member is filled (and in headless programs such as the tests or
// an exported plug-in) defaults answer from the per-user profile and the standard folders, so no
// layer ever needs a display or an application object.
//
// Message boxes and string-table texts go through platform/framework/user_services.h directly.
//
// Only what every document and engine of the process shares belongs in a record: one
// application, one set of panels on the one GUI thread, the program's switches. What belongs to
// one load, one engine or one document (the revision being read, the types it missed, its rate
// and block size, its graph and the engine it is built for) is kept by that load, engine or
// document, so that two of them in one process, on one thread or on two, never share it.
//
// GUI thread only, but for the record's members that say otherwise.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kv {

class app_services;
class engine_module;

// Makes a new engine module.
using EngineFactory = std::unique_ptr<engine_module> (*)();
// The engine module of a catalogue id (null for an id without one).
using engine_module_maker = std::unique_ptr<engine_module> (*)(const std::string& id);

// The program's record. The program (shell) fills it on the GUI thread before it reads any
// document and clears what it filled when it ends; a headless program fills only what it fakes. A
// member left null answers as its interface's headless default. The installed objects are not
// owned and must outlive their place in the record.
struct services {
    // The application core's settings and folders (below); null: the profile-backed default.
    app_services* application = nullptr;
    // The engine module of a catalogue id (common/engine_module.h), which registrations put here
    // (the catalogue's own, from its first use); null: no engine module.
    engine_module_maker engine_modules = nullptr;

    // The program's switches that the user changes while it runs, for all its documents and
    // engines. Anti-aliased wires and arrow heads (panels/multi_line.h), set at start-up from the
    // settings. "Suppress Wave Player File Errors" (engine/ug_wave_modules.h), off at program
    // start; read by the wave players on the engine thread, so any thread may read or write it.
    bool high_quality_graphics = true;
    std::atomic<bool> wave_file_errors_suppressed{false};
    // "Auto-reload SDK modules" (model/document/document.h), off at program start: opening a document sets
    // it from the document, the preferences from the user; the module plug-in and VST loaders read
    // it while documents are read, which may happen on several threads at once.
    std::atomic<bool> auto_reload_sdk_modules{false};
};

// The process's record.
services& program_services() noexcept;

// The object a member of the record names, or (null) one that stands in for the whole run and
// answers as the interface's headless default.
template <class Service>
Service& installed_or_default(Service* installed) {
    static Service none;
    return installed != nullptr ? *installed : none;
}

// The application core (CKorvantisApp in shell/): its settings and folders.
class app_services {
  public:
    virtual ~app_services() = default;

    // Text of a per-user setting of section "KORVANTIS"; empty when it is not set.
    virtual std::string GetProfileSetting(const std::string& key);
    // The folder for the program's writable data, ending in '/': $KORVANTIS_HOME, else
    // $XDG_DATA_HOME/Korvantis, else ~/.local/share/Korvantis.
    virtual std::string get_program_folder();
};

// The application core of the services record, or the profile-backed default.
app_services& application();

// The first-start folders of start-up, the part that needs no window. Makes the program folder
// (application().get_program_folder()) and its audio/, midi/, VstPlugins/, modules/, prefabs/ and
// skins/ wherever they are missing. On the first start ("VstPath" unset) it writes "AudioPath",
// "MidiPath" and "VstPath" as those folders; "ModulePath" is written whenever it is unset. At
// every start, a skin below defaults_folder/skins (the read-only defaults installed with the
// program; none when it does not exist) that the program folder lacks whole is copied there, and
// the prefabs below defaults_folder/prefabs while the program's prefab folder is empty, never over
// a file the user has. Returns the folders that could not be made, for start-up to report.
std::vector<std::string> create_first_start_folders(const std::string& defaults_folder);

// What the catalogue needs of a view-side visual object that a record's visual factory makes. The
// panels' visual-object base implements it.
class visual_object {
  public:
    // Sets (on) or clears bits of the visual's flag word; 0x100 marks a child owned by its parent.
    virtual void SetFlags(int32_t bits, bool on) = 0;

  protected:
    ~visual_object() = default;
};

} // namespace kv
