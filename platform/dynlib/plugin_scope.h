#pragma once
// Which plug-in library the calling thread is inside: its loader's initialisers and finalisers,
// its entry points, its process calls. A fatal signal's handler reads it to name the library that
// took the program down (platform/process/process.h, install_crash_marker), so that the next start
// can leave that library out.
//
// One thread (the program's main thread) can also be watched for a plug-in call that never
// returns: such a thread cannot be interrupted, so a watcher thread of its own sees the call
// outlast a bound and says which library it is in, while the watched thread stays stuck.
//
// Any thread, the audio path included: entering and leaving a scope costs two stores to a
// thread-local variable, and on the watched thread two more to shared atomics; nothing allocates,
// locks or waits where audio runs. Elsewhere the outermost scope also looks at the loader's list
// as it begins and ends, which takes the loader's lock (see adopt_libraries_loaded_by).

#include <cstdint>
#include <optional>

namespace kv::platform {

// The library whose code the calling thread is inside; null when none.
const char* current_plugin() noexcept;

// Marks the calling thread as inside the library at path for the scope's life; scopes nest, the
// innermost naming the library. The text must outlive the scope.
class plugin_scope {
  public:
    explicit plugin_scope(const char* path) noexcept;
    ~plugin_scope();
    plugin_scope(const plugin_scope&) = delete;
    plugin_scope& operator=(const plugin_scope&) = delete;

  private:
    const char* previous_;
};

// While a plug-in's call has the program answer it (a dialog the plug-in asked for, a box the
// program shows), the time is the program's, not the plug-in's: the hang watch does not count it.
// The crash marker still names the plug-in.
class plugin_answer_scope {
  public:
    plugin_answer_scope() noexcept;
    ~plugin_answer_scope();
    plugin_answer_scope(const plugin_answer_scope&) = delete;
    plugin_answer_scope& operator=(const plugin_answer_scope&) = delete;

  private:
    const char* previous_;
};

// Where the plug-in libraries lie in memory, so that a fault on any thread, the plug-in's own
// threads included, can be put down to the library whose code or frame it came from. The names
// are kept in static storage that is read-only except while a library is entered or left, so
// that a plug-in that scribbles over the heap cannot change what a crash record says.
//
// enter_plugin_library before the library is mapped (its initialisers run then), placed once it
// is mapped, left once it is unmapped: the thread that loads plug-ins. The look-ups read only
// that storage and may be called from a fatal signal's handler.
//
// A slot of the table, or -1 when the table is full (the library is then named only by its
// scope while the program is in its code).
int enter_plugin_library(const char* path) noexcept;
// The mapped library's extent, found from a loader's handle.
void place_plugin_library(int slot, void* handle) noexcept;
// The library is unmapped (or was never mapped): its extent may be another's from now on.
void leave_plugin_library(int slot) noexcept;
// Libraries a plug-in loads itself, in a call of the program's or on a thread of its own while
// such a call runs, are listed under the plug-in's name, so that a fault in their code names
// the plug-in too. The outermost plug-in call of a thread that does not run audio notes the
// loader's counts as it begins, and adopts what was mapped meanwhile as it ends; libraries the
// loader has let go leave the table then. plugin_scope calls both; they lock and walk the
// loader's list, and must not be called where audio runs.
void note_plugin_call_begins() noexcept;
void adopt_libraries_loaded_by(const char* path) noexcept;
// The name of the entered library whose mapping holds address; null when none does.
const char* plugin_library_at(const void* address) noexcept;
// The entered library's own copy of a name equal to text; null when none is.
const char* plugin_library_named(const char* text) noexcept;
// The plug-in library a fatal signal is put down to, from the faulting instruction's address and
// the crashing thread's frames: the library holding the instruction, else the one the thread is
// inside by its scope, else the library of the innermost frame a plug-in's code holds. The text
// is the table's own; null when none is a plug-in library's. Async-signal-safe.
const char* crashed_plugin(const void* instruction, const void* const* frames, int frame_count) noexcept;

// Told once, on the watcher's thread, the library the watched thread has been inside for the
// bound. It must not wait for the watched thread, which may never come back; it may wait for
// watched_call_changes() to move (the call came back) and return, and the watch goes on.
using plugin_hang_handler = void (*)(const char* path) noexcept;

// Told on the watched thread, as it leaves a call on_hung was told about and before it goes on,
// the library and how long the call took (in ms): a slow call, not a stuck one. It must not wait.
using plugin_back_handler = void (*)(const char* path, int64_t took_ms) noexcept;
void on_told_call_back(plugin_back_handler on_back) noexcept;

// Starts watching the calling thread's plug-in calls: a thread of its own calls on_hung once when
// the thread has been inside one plug-in's code for bound_ms without entering or leaving a scope,
// and without a message box shown meanwhile (platform/framework/user_services.h,
// user_answer_scope). The bound is counted on the current clock (platform/framework/clock.h) from
// the moment the call began, not from when the watch first saw it, and the watch wakes for it:
// the call is told about at the bound, not some part of a look later.
// Once per process; a later call only changes the bound and the handler. False when the watcher
// could not be started.
bool watch_plugin_calls(int32_t bound_ms, plugin_hang_handler on_hung);
// Moves each time the watched thread enters or leaves a plug-in's call.
uint64_t watched_call_changes() noexcept;
// For a handler that gives a slow call more time: waits, on the current clock, until the call last
// told about comes back, and answers how long it had been inside the plug-in by then (in ms), or
// none once it has been inside give_up_ms from its start.
std::optional<int64_t> wait_for_told_call(int32_t give_up_ms);

} // namespace kv::platform
