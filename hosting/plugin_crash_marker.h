#pragma once
// The crash marker: a fatal signal on any thread writes into a marker file the path of the plug-in
// library that holds the faulting code, that the thread is inside (platform/dynlib/plugin_scope.h)
// or that holds one of its frames, and nothing when no plug-in's is; so does the hang watch when a
// call on the main thread does not come back. The next start reads the marker and leaves that
// library out.
// Every room that calls into a plug-in's code marks the call with plugin_scope, so this room needs
// nothing of the rooms that host plug-ins.
//
// The marker is kept beside the scan's verdicts (hosting/plugin_record.h), in the folder chosen
// here for both: the profile folder or, where that cannot be written (a read-only folder, a
// record's name taken by a folder), a fallback folder; the fallback is said once a run, as a
// warning box.
//
// GUI (main) thread only, except current_plugin and plugin_scope (any thread, two stores).

#include "platform/dynlib/plugin_scope.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kv {

using platform::current_plugin;
using platform::plugin_scope;

// The file the scan's verdicts are kept in, in the records' folder; a folder is chosen only when
// both records can be written there.
inline constexpr const char* k_plugin_verdicts_file = "plugin_scan.txt";

// The folder (ending in '/') the records are kept in this run: the profile folder when both
// records can be written there, else the first fallback that can; empty when none can, and then
// nothing is remembered.
std::string plugin_record_folder();
// The profile folder (ending in '/') the records belong in, whether it takes them or not; empty
// when there is no profile.
std::string plugin_record_profile_folder();

// The marker file this run writes.
std::string plugin_crash_marker_path();
// Arms the fatal-signal handler that writes the marker. Once, at start, from the main thread.
void arm_plugin_crash_marker();
// What a marker a run left says: the plug-in the run died in, or was stuck in when it had to end.
struct plugin_crash_marker {
    std::string path;
    bool hung = false; // it did not return from a call
};
// The marker a crashed run left (in the profile folder or a fallback), and every marker removed;
// none when there was no marker.
std::optional<plugin_crash_marker> take_plugin_crash_marker();
// What a start says about the plug-in that ended the last run.
std::string plugin_crash_message(const plugin_crash_marker& marker);
// Why that plug-in is refused from then on.
std::string plugin_crash_reason(const plugin_crash_marker& marker);

// Watches the calling (main) thread's plug-in calls: one that has not returned for bound_ms is
// recorded at once in the crash marker, as stuck, so that the next start skips it even when this
// run has to be killed; then tell(path) is called on the watcher's thread. tell ends the program,
// or returns once the call came back (platform::watched_call_changes moved) and the watch goes on.
// The record is withdrawn by the main thread itself as it leaves the call, before it goes on. Once, at start,
// after arm_plugin_crash_marker.
void arm_plugin_hang_watch(int32_t bound_ms, void (*tell)(const char* path) noexcept);
// A call on the main thread (an open, a chunk, an editor) may load samples for a few seconds: one
// that has not returned for this long is taken for stuck. The engine's calls have their own,
// shorter bound (a period is milliseconds).
constexpr int32_t plugin_call_hang_ms = 5000;
// A program with no window gives a call that outlasts plugin_call_hang_ms this long in all, counted
// from the call's start, as the window program's box waits for the plug-in or the user; only then is
// it taken for stuck.
constexpr int32_t plugin_call_give_up_ms = 30000;
// For a program with no window: a call that outlasts plugin_call_hang_ms is said on standard error,
// as `program`'s, and waited for. Back by plugin_call_give_up_ms, it was slow: said, the record
// withdrawn, the run goes on. Not back by then, it is said to be stuck and the program ends with
// status 3 (the main thread never comes back to end it).
void arm_plugin_hang_watch_ending(const char* program);
// What a program that ends on it says about a plug-in the main thread is stuck in.
std::string plugin_stuck_message(const std::string& path, int32_t bound_ms);
// What the window program's box says meanwhile: it ends the program, unless the plug-in answers.
std::string plugin_stuck_box_message(const std::string& path, int32_t bound_ms);

} // namespace kv
