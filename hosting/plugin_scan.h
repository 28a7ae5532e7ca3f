#pragma once
// Finding the plug-ins a run may use, in one place for the window program, the headless player
// and the render tool:
// - the folders plug-ins come from: the settings' "VstPath" and "ModulePath", or folders a command
//   line names instead;
// - the scan of those folders into the catalogue, each library first loaded by a scan helper, a
//   small program of its own beside the executable, so that a library that crashes, hangs or
//   states impossible counts while loading takes only the helper down. Its verdict is kept in the
//   profile folder with the file's size and modification time, and a refused library is skipped,
//   with a message naming it, until its file changes;
// - the crash marker: while the program is inside a plug-in's code, a fatal signal writes the
//   plug-in's path into a marker file in the profile folder; the next start reads it and asks (the
//   window program) or skips the plug-in (headless runs);
// - the report of a document's plug-in modules that did not load.
//
// GUI (main) thread only, except current_plugin and plugin_scope, which run on any thread and
// cost two stores.

#include <optional>
#include <string>
#include <vector>

namespace kv {

class CContainer;

// --- folders ------------------------------------------------------------------------------------

// Folders this run takes plug-ins from instead of the settings'; an empty text keeps the setting.
void set_plugin_folders(const std::string& vst_folder, const std::string& module_folder);
std::string vst_plugin_folder();
std::string module_plugin_folder();

// --- the scan -------------------------------------------------------------------------------------

// The scan helper's file name; the helper is looked for beside the running executable.
inline constexpr const char* k_plugin_scan_helper = "korvantis-plugin-scan";
// The longest a library may take to load in the helper before it counts as hanging.
inline constexpr int k_plugin_scan_deadline_ms = 30000;

// The helper this run uses: set_plugin_scan_helper's, else the one beside the executable; empty
// when there is none, and libraries are then loaded in this process unchecked.
std::string plugin_scan_helper();
void set_plugin_scan_helper(const std::string& path);

// Scans the files of one kind (KIND_MODULE_PLUGIN, KIND_PLUGIN_LIBRARY or KIND_PREFAB) from its
// folder into the catalogue, forgetting what an earlier scan of the kind found (module types
// stay). A library refused by the helper, now or earlier, is skipped with a message naming it
// (once a run).
void scan_files_of_kind(const std::string& kind);
// All three kinds, as a start does.
void scan_plugin_folders();

// Why the library at path is refused (the helper's verdict, or a crash marker's), with the file
// as it is now; empty when it is not.
std::string plugin_refusal(const std::string& path);
// Records that the library at path, as its file is now, is not to be loaded, and why.
void refuse_plugin(const std::string& path, const std::string& reason);

// --- the crash marker -------------------------------------------------------------------------------

// The marker file in the profile folder.
std::string plugin_crash_marker_path();
// Arms the fatal-signal handler that writes the marker. Once, at start, from the main thread.
void arm_plugin_crash_marker();
// The plug-in named by a marker a crashed run left, and the marker removed; none when there was
// no marker.
std::optional<std::string> take_plugin_crash_marker();
// What a start says about the plug-in that crashed the last run.
std::string plugin_crash_message(const std::string& path);

// The library whose code the calling thread is inside; null when none.
const char* current_plugin() noexcept;

// Marks the calling thread as inside the library at path for the scope's life. The text must
// outlive the scope.
class plugin_scope {
  public:
    explicit plugin_scope(const char* path) noexcept;
    ~plugin_scope();
    plugin_scope(const plugin_scope&) = delete;
    plugin_scope& operator=(const plugin_scope&) = delete;

  private:
    const char* previous_;
};

// --- documents --------------------------------------------------------------------------------------

// One line for each plug-in module of the container (and those inside it) whose library did not
// load, naming the module's file and, when one is known, why.
std::vector<std::string> plugins_not_loaded(CContainer& top);

} // namespace kv
