#pragma once
// Finding the plug-ins a run may use, in one place for the window program, the headless player
// and the render tool:
// - the folders plug-ins come from: the settings' "VstPath" and "ModulePath", or folders a command
//   line names instead;
// - the scan of those folders into the catalogue, each library not judged before first loaded by
//   a scan helper, a small program of its own beside the executable, so that a library that
//   crashes, hangs or states impossible counts while loading takes only the helper down. Several
//   helpers run at once; the caller hears of the progress and may cancel. The verdicts are kept
//   (hosting/plugin_record.h), and a refused library is skipped until its file changes; the
//   libraries refused anew are named once, in one message.
//
// GUI (main) thread only.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace kv {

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
// The scan helper's exit status for a library that opens but has no plug-in entry.
inline constexpr int no_plugin_entry_status = 4;

// The helper this run uses: set_plugin_scan_helper's, else the one beside the executable; empty
// when there is none, and libraries are then loaded in this process unchecked.
std::string plugin_scan_helper();
void set_plugin_scan_helper(const std::string& path);
// How many helpers run at once; 0 (the default) is two for each processor this run may use (its
// affinity mask, so a pinned run counts only its own), as a helper does not keep a processor busy
// for the whole of its life.
void set_plugin_scan_parallel(unsigned helpers);

// Where a scan stands: libraries judged by helpers so far, of how many, and the last one a helper
// was started for.
struct plugin_scan_progress {
    size_t done = 0;
    size_t total = 0;
    std::string current;
};

// What a scan tells its caller while helpers run, and asks it. Both are called on the scanning
// thread, at least every 50 ms while helpers run; neither is called when no library needs one.
struct plugin_scan_feedback {
    std::function<void(const plugin_scan_progress&)> progress;
    // True ends the scan: running helpers are stopped, and libraries not judged yet are left out
    // of this run (the next scan judges them).
    std::function<bool()> cancelled;
};

// Scans the files of one kind (KIND_MODULE_PLUGIN, KIND_PLUGIN_LIBRARY or KIND_PREFAB) from its
// folder into the catalogue, forgetting what an earlier scan of the kind found (module types
// stay). A refused library is skipped; those refused anew are named in one warning box. False
// when the scan was cancelled.
bool scan_files_of_kind(const std::string& kind, const plugin_scan_feedback* feedback = nullptr);
// All three kinds, as a start does, naming the refused libraries of all of them in one box.
bool scan_plugin_folders(const plugin_scan_feedback* feedback = nullptr);
// Whether a scan is running (a caller that lets the window answer meanwhile asks for no second).
bool plugin_scan_running();
// How many libraries of the kind's folder a scan would give to helpers now.
size_t plugin_libraries_to_judge(const std::string& kind);

// Why the last scan of the VST folder skipped the library of this file name (compared without
// folder and extension, in any case): the library's path and its refusal; empty when it did not.
std::string vst_library_skipped(const std::string& file);
// The module plug-in libraries the last scan of the module folder skipped, each as its path and
// its refusal ("PATH: it crashed the program's last run"); which module types a skipped library
// holds is not known, as it is never loaded.
std::vector<std::string> module_libraries_skipped();

} // namespace kv
