#include "platform/process/process.h"

#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ; // NOLINT(readability-redundant-declaration): POSIX declares it nowhere

namespace kv::platform {

spawn_result spawn_program(const std::vector<std::string>& words, const std::string& working_folder) {
    if (words.empty() || words.front().empty()) return {-1, EINVAL};
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (int e = posix_spawn_file_actions_init(&actions); e != 0) return {-1, e};
    int error = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (error == 0 && !working_folder.empty())
        error = posix_spawn_file_actions_addchdir_np(&actions, working_folder.c_str());
    pid_t pid = -1;
    if (error == 0) error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return {-1, error};
    return {pid, 0};
}

namespace {

int64_t now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

} // namespace

unsigned usable_processors() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        if (count > 0) return static_cast<unsigned>(count);
    }
    // A mask wider than cpu_set_t (more than 1024 processors) cannot be read this way.
    return std::max(1u, std::thread::hardware_concurrency());
}

run_result run_program(const std::vector<std::string>& words, int deadline_ms,
                       const std::atomic<bool>* stop) {
    run_result result;
    if (words.empty() || words.front().empty()) {
        result.code = EINVAL;
        return result;
    }
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    std::array<int, 2> pipe_ends{-1, -1};
    if (::pipe2(pipe_ends.data(), O_CLOEXEC) != 0) {
        result.code = errno;
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    int error = posix_spawn_file_actions_init(&actions);
    if (error == 0 && (error = posix_spawnattr_init(&attributes)) != 0)
        posix_spawn_file_actions_destroy(&actions);
    if (error == 0) {
        error = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        if (error == 0) error = posix_spawnattr_setpgroup(&attributes, 0);
        if (error == 0) error = posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
        if (error == 0) error = posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 2);
        if (error == 0) error = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        pid_t pid = -1;
        if (error == 0) error = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(pipe_ends[1]);
        if (error == 0) {
            // Read until the child closes its end or the deadline passes.
            const int64_t end = now_ms() + deadline_ms;
            const auto stopped = [stop] { return stop != nullptr && stop->load(std::memory_order_relaxed); };
            bool timed_out = false;
            bool was_stopped = false;
            for (;;) {
                const int64_t left = end - now_ms();
                if (left <= 0) {
                    timed_out = true;
                    break;
                }
                if (stopped()) {
                    was_stopped = true;
                    break;
                }
                pollfd fd{pipe_ends[0], POLLIN, 0};
                const int ready =
                    ::poll(&fd, 1, static_cast<int>(stop != nullptr ? std::min<int64_t>(left, 20) : left));
                if (ready < 0 && errno == EINTR) continue;
                if (ready <= 0) continue;
                std::array<char, 1024> buffer{};
                const ssize_t n = ::read(pipe_ends[0], buffer.data(), buffer.size());
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                const size_t room = run_result::max_output - result.output.size();
                result.output.append(buffer.data(), std::min(room, static_cast<size_t>(n)));
            }
            // A child that closed its output may still be finishing: it has until the deadline.
            int status = 0;
            for (;;) {
                const pid_t r = waitpid(pid, &status, WNOHANG);
                if (r == pid) break;
                if (r < 0 && errno == EINTR) continue;
                if (r < 0) break;
                if (!timed_out && !was_stopped && stopped()) was_stopped = true;
                if (timed_out || was_stopped || now_ms() >= end) {
                    timed_out = !was_stopped;
                    ::kill(pid, SIGKILL);
                    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                    }
                    break;
                }
                ::usleep(2000);
            }
            if (was_stopped) {
                result.how = run_result::ending::stopped;
            } else if (timed_out) {
                result.how = run_result::ending::timed_out;
            } else if (WIFSIGNALED(status)) {
                result.how = run_result::ending::signalled;
                result.code = WTERMSIG(status);
            } else {
                result.how = run_result::ending::exited;
                result.code = WEXITSTATUS(status);
            }
        }
    } else {
        ::close(pipe_ends[1]);
    }
    ::close(pipe_ends[0]);
    if (error != 0) result.code = error;
    return result;
}

namespace {

// Written by install_crash_marker before the handler can run, read only by the handler.
std::array<char, 4096> g_marker_path{};
crash_namer g_who = nullptr;
// The crashing thread's frames, gathered by the handler; static, as the heap may be what broke.
std::array<void*, 64> g_frames{};
constexpr std::array<int, 5> k_fatal_signals{SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// What each signal did before: it still does it, after the marker is written.
std::array<struct sigaction, k_fatal_signals.size()> g_previous{};
bool g_installed = false;

// Async-signal-safe: the name, a line end, and the note's line when there is one.
bool write_marker(const char* name, const char* note) noexcept {
    if (name == nullptr || g_marker_path[0] == '\0') return false;
    const int fd = ::open(g_marker_path.data(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool written = ::write(fd, name, ::strnlen(name, 4096)) >= 0 && ::write(fd, "\n", 1) == 1;
    if (note != nullptr && note[0] != '\0')
        written = written && ::write(fd, note, ::strnlen(note, 4096)) >= 0 && ::write(fd, "\n", 1) == 1;
    written = ::fsync(fd) == 0 && written;
    ::close(fd);
    return written;
}

// Set once a fatal signal is being handled; lock-free, so the handler may store it.
std::atomic<bool> g_dying{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// Set while the handler gathers and names the frames: a fault there (a stack too damaged to
// walk) comes back into the handler, which then leaves without a record.
std::atomic<bool> g_naming{false};

const void* faulting_instruction(const siginfo_t* info, const void* context) noexcept {
    if (info == nullptr || info->si_code <= 0 || context == nullptr) return nullptr;
    const auto* machine = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    return reinterpret_cast<const void*>(machine->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return reinterpret_cast<const void*>(machine->uc_mcontext.pc);
#else
    (void)machine;
    return nullptr;
#endif
}

extern "C" void on_fatal_signal(int number, siginfo_t* info, void* context) {
    g_dying.store(true);
    if (!g_naming.exchange(true)) {
        const int count = ::backtrace(g_frames.data(), static_cast<int>(g_frames.size()));
        const char* name =
            g_who != nullptr ? g_who(faulting_instruction(info, context), g_frames.data(), count) : nullptr;
        write_marker(name, nullptr);
    }
    for (size_t i = 0; i < k_fatal_signals.size(); ++i)
        if (k_fatal_signals[i] == number) ::sigaction(number, &g_previous[i], nullptr);
    // A fault the processor raised happens again when the handler returns, now to the earlier
    // handler (or the default one) with its own details; one sent or raised is sent again.
    if (info == nullptr || info->si_code <= 0 || number == SIGABRT) ::raise(number);
}

} // namespace

void install_crash_marker(const std::string& marker_path, crash_namer who) {
    const size_t n = std::min(marker_path.size(), g_marker_path.size() - 1);
    std::memcpy(g_marker_path.data(), marker_path.data(), n);
    g_marker_path[n] = '\0';
    g_who = who;
    if (g_installed) return;
    g_installed = true;
    // The first walk of the frames loads the unwinder, which allocates: done here, not in the
    // handler.
    ::backtrace(g_frames.data(), static_cast<int>(g_frames.size()));
    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    for (size_t i = 0; i < k_fatal_signals.size(); ++i)
        ::sigaction(k_fatal_signals[i], &action, &g_previous[i]);
}

bool write_crash_marker(const char* name, const char* note) noexcept {
    // The dying thread's marker names what killed the program; it stands.
    if (g_dying.load()) return false;
    return write_marker(name, note);
}

void withdraw_crash_marker() noexcept {
    if (!g_dying.load() && g_marker_path[0] != '\0') ::unlink(g_marker_path.data());
}

bool fatal_signal_raised() noexcept {
    return g_dying.load();
}

child_reaper::~child_reaper() {
    reap_finished();
    if (children_.empty()) return;
    // Children still running are waited for where waiting harms nobody.
    std::thread([children = std::move(children_)] {
        for (const pid_t pid : children) {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }).detach();
}

void child_reaper::adopt(pid_t pid) {
    if (pid > 0) children_.push_back(pid);
}

size_t child_reaper::reap_finished() {
    size_t reaped = 0;
    for (size_t i = 0; i < children_.size();) {
        int status = 0;
        const pid_t r = waitpid(children_[i], &status, WNOHANG);
        if (r == 0 || (r < 0 && errno == EINTR)) {
            ++i;
            continue;
        }
        // Ended (or no longer ours to wait for).
        children_[i] = children_.back();
        children_.pop_back();
        ++reaped;
    }
    return reaped;
}

} // namespace kv::platform
