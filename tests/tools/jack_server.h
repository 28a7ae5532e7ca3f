#pragma once
// A real JACK server for tests: jackd with the dummy backend under a server name of its own,
// started without real-time scheduling and stopped with the test. Header-only; test programs only.

#include <jack/jack.h>

#include "support/command.h"
#include "support/wait.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kv::test {

using namespace std::chrono_literals;

inline std::string find_on_path(const char* program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string candidate = dirs.substr(start, end - start) + "/" + program;
        if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

// One jackd with the dummy backend under a server name of its own. The name is fixed per test
// rather than per process: the server registry has room for 8 names, and a server that dies
// without unregistering (the killed one) keeps its slot until its name is used again. Two test
// runs on one machine (two clones, or the stress script beside the test command) would meet on
// those names: each name is numbered and held through a lock file while its server runs, and a
// run that finds the name held takes the next number, so the number of names, and of slots they
// can keep, stays bounded by the number of runs at once; a server killed (by a test, or because it
// did not end when asked) is started again under its name and ended, which gives its slot back. The
// server gets SIGTERM when the test process dies, so none is left running.
class JackServer {
  public:
    ~JackServer() { terminate(); }

    // Starts jackd under base_name and the first number no other run holds, and
    // waits until it answers; false with the reason when it cannot.
    bool start(const std::string& base_name, std::string& why) {
        // A client probing for the server before it answers would otherwise print every failure.
        jack_set_error_function([](const char*) {});
        jack_set_info_function([](const char*) {});
        const std::string jackd = find_on_path("jackd");
        if (jackd.empty()) {
            why = "jackd is not installed";
            return false;
        }
        bool any_free = false;
        for (int attempt = 0; attempt < 4; ++attempt) {
            const std::string name = base_name + "-" + std::to_string(attempt);
            if (!hold_name(name)) continue;
            any_free = true;
            ::setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
            jackd_ = jackd;
            if (!spawn(jackd)) {
                why = "jackd cannot be started";
                return false;
            }
            if (wait_until_answering()) return true;
            terminate();
        }
        why = any_free ? "the JACK server did not answer"
                       : "every name for the JACK server is held by other test runs";
        return false;
    }

    void signal(int sig) const {
        if (pid_ > 0) ::kill(pid_, sig);
    }

    // Waits for the server to end; reaps it.
    bool wait_exit(std::chrono::milliseconds timeout) {
        if (pid_ <= 0) return true;
        int status = 0;
        const bool ended = wait_until([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, timeout);
        if (ended) {
            pid_ = -1;
            killed_ = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        }
        return ended;
    }

    void terminate() {
        if (pid_ > 0 && stop(3000ms)) killed_ = true;
        if (killed_) give_back_name();
        release_name();
    }

  private:
    // A killed server keeps its slot in the registry until a server of its name starts again; one
    // started and asked to end with no clients to wait for gives the slot back.
    void give_back_name() {
        killed_ = false;
        if (jackd_.empty()) return;
        pid_ = spawn_tied({jackd_, "--no-realtime", "-d", "dummy", "-r", "48000", "-p", "256"}, true);
        if (pid_ < 0) {
            pid_ = -1;
            return;
        }
        wait_until_answering();
        if (pid_ > 0) stop(5000ms);
        killed_ = false;
    }

    // Asks the running server to end and kills it when it has not within the timeout; true when
    // it had to be killed.
    bool stop(std::chrono::milliseconds timeout) {
        signal(SIGTERM);
        if (wait_exit(timeout)) return false;
        signal(SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return true;
    }

    // Takes the lock of a server name for this process; false while another process holds it.
    // The lock goes with the process, however it ends.
    bool hold_name(const std::string& name) {
        release_name();
        const char* dir = std::getenv("TMPDIR");
        const std::string path =
            std::string(dir != nullptr && *dir != 0 ? dir : "/tmp") + "/" + name + ".jack-lock";
        name_lock_ = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
        if (name_lock_ < 0) return false;
        if (::flock(name_lock_, LOCK_EX | LOCK_NB) == 0) return true;
        release_name();
        return false;
    }

    void release_name() {
        if (name_lock_ < 0) return;
        ::close(name_lock_);
        name_lock_ = -1;
    }

    bool spawn(const std::string& jackd) {
        // In step with its clients: by default the server skips the period of a client that is
        // late, and on a loaded machine a skipped period loses the MIDI it carried (a note-off).
        std::vector<std::string> args = {jackd, "--no-realtime", "--sync", "--timeout", "10000",
                                         "-d",  "dummy",         "-r",     "48000",     "-p",
                                         "256"};
        // The dummy backend reports every late period; the test has no use for it.
        pid_ = spawn_tied(std::move(args), true);
        return pid_ >= 0;
    }

    // True once a client can connect while our server still runs; false when it ended (the
    // name was taken) or did not answer within 10 s.
    bool wait_until_answering() {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(50ms);
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            jack_status_t status{};
            if (jack_client_t* probe = jack_client_open("kvtest-probe", JackNoStartServer, &status)) {
                jack_client_close(probe);
                return ::waitpid(pid_, nullptr, WNOHANG) == 0;
            }
        }
        return false;
    }

    pid_t pid_ = -1;
    int name_lock_ = -1;
    std::string jackd_;
    bool killed_ = false;
};

// True once the port can be connected to: the program's client opens its ports when the engine
// starts, but activates them on the engine thread, which may come later on a busy machine.
inline bool jack_port_connectable(const std::string& port) {
    jack_status_t status{};
    jack_client_t* listener = jack_client_open("kvtest-listener", JackNoStartServer, &status);
    if (listener == nullptr) return false;
    jack_port_t* in = jack_port_register(listener, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    bool connected = false;
    if (in != nullptr && jack_activate(listener) == 0) {
        connected =
            test::wait_until([&] { return jack_connect(listener, port.c_str(), jack_port_name(in)) == 0; },
                             test::patience, std::chrono::milliseconds(20));
        jack_deactivate(listener);
    }
    jack_client_close(listener);
    return connected;
}

} // namespace kv::test
