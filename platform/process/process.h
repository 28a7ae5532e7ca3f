#pragma once
// Starting other programs without a shell, and collecting them when they end.
//
// spawn_program searches the program's name on PATH the way a shell would, but never passes the
// words through one: no expansion, redirection or command separators exist here. The child
// inherits standard input, output and error and no other descriptor.
//
// A process that is started and forgotten would stay a zombie until this program ends; a
// child_reaper collects such children. Its reap_finished never blocks; children still running
// when the reaper is destroyed are waited for on a background thread.
//
// Thread rules: spawn_program from any thread except the audio path (it allocates and forks);
// a child_reaper from one thread at a time.

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

namespace kv::platform {

struct spawn_result {
    pid_t pid = -1; // -1 when nothing started
    int error = 0;  // errno of the failure; 0 on success
};

// Starts words[0] (searched on PATH unless it holds a '/') with the words as its arguments, in
// working_folder (the current folder when empty). An empty word list starts nothing (EINVAL).
spawn_result spawn_program(const std::vector<std::string>& words, const std::string& working_folder);

// How a program run to its end (or its deadline) ended, and what it wrote.
struct run_result {
    enum class ending { exited, signalled, timed_out, stopped, not_started };
    ending how = ending::not_started;
    int code = 0;       // the exit status; the signal's number when signalled; errno when not started
    std::string output; // standard output and error together, at most max_output bytes
    static constexpr size_t max_output = 4096;
};

// Starts words[0] as spawn_program does (no working folder change), with standard output and
// error captured, and waits for it at most `deadline_ms` milliseconds; a child still running then
// is killed and collected. A child still running when *stop becomes true (looked at every 20 ms)
// is killed and collected too, and the run ends as stopped. The child runs in a process group of
// its own: a terminal's Ctrl+C reaches only this program, which decides what becomes of the
// child. Blocks the calling thread; never the audio path. Any thread.
run_result run_program(const std::vector<std::string>& words, int deadline_ms,
                       const std::atomic<bool>* stop = nullptr);

// How many processors this process may run on: the ones its affinity mask allows (a run pinned
// with taskset counts only those), at least 1. The calling thread's mask is the one read. Any
// thread.
unsigned usable_processors();

// The last word of a dying process. A fatal signal (segmentation fault, bus error, illegal
// instruction, arithmetic fault, abort) asks `who` for the name of the code the program does not
// vouch for (a plug-in) that the fault is put down to, given the address of the faulting
// instruction (null when the signal was sent rather than raised by the processor) and the return
// addresses of the crashing thread's frames, innermost first; a name is written with a line end to
// marker_path, and nothing is written when there is none. The signal then goes where it went
// before (a checking runtime's handler, or the default death). The handler only calls
// async-signal-safe functions: `who` must read only memory the fault cannot have changed. A fault
// while the frames are gathered or named ends the handler without a record. Installed once per
// process, from the main thread; a later call changes the path and the function.
using crash_namer = const char* (*)(const void* instruction, const void* const* frames,
                                    int frame_count) noexcept;
void install_crash_marker(const std::string& marker_path, crash_namer who);
// Writes the marker install_crash_marker armed now, naming `name`, with `note` as a second line
// when it is not empty: for a plug-in that keeps a thread and will not let the program end in
// order. Async-signal-safe, any thread; false when nothing was armed, the file was not written, or
// a fatal signal is being handled (its marker stands).
bool write_crash_marker(const char* name, const char* note) noexcept;
// Removes what write_crash_marker wrote, once the reason for it went (a plug-in that was taken
// for stuck came back); a fatal signal's marker stands.
void withdraw_crash_marker() noexcept;
// Whether the handler install_crash_marker armed has seen a fatal signal: the program is dying,
// however long the checking runtime's report then takes.
bool fatal_signal_raised() noexcept;

class child_reaper {
  public:
    child_reaper() = default;
    ~child_reaper();
    child_reaper(const child_reaper&) = delete;
    child_reaper& operator=(const child_reaper&) = delete;

    void adopt(pid_t pid);
    // Collects every adopted child that has ended; returns how many.
    size_t reap_finished();
    size_t running() const noexcept { return children_.size(); }

  private:
    std::vector<pid_t> children_;
};

} // namespace kv::platform
