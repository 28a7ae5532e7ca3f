#pragma once
// Runs another program from a test: a judge outside the code under test (Python with numpy, sox,
// a reference synthesizer) or the program itself, and hands back what it printed and how it ended.
// Header-only; not a product feature.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kv::test {

struct judge_result {
    int exit_code = -1;
    std::string output; // stdout and stderr together
};

// A shell command line as one word for `sh -c`.
inline std::string shell_quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs a shell command line and collects its output. A command that has not ended after `limit`
// is stopped (and killed ten seconds later) and fails with exit code 124 and a line saying so, so
// that a judge that hangs fails its test instead of the whole run.
inline judge_result run_judge(const std::string& command,
                              std::chrono::seconds limit = std::chrono::seconds(300)) {
    judge_result r;
    const std::string line =
        "timeout -k 10 " + std::to_string(limit.count()) + " sh -c " + shell_quoted(command) + " 2>&1";
    FILE* pipe = ::popen(line.c_str(), "r");
    if (!pipe) return r;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) r.output.append(buffer, n);
    const int status = ::pclose(pipe);
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r.exit_code == 124 || r.exit_code == 137)
        r.output +=
            "\n(the command did not end within " + std::to_string(limit.count()) + " s: " + command + ")";
    return r;
}

// Starts a program (args[0], a path) as a child that gets SIGTERM when this process dies, its
// output thrown away when `quiet`. The child's id, or -1 when it cannot be started.
inline pid_t spawn_tied(std::vector<std::string> args, bool quiet) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(1);
        if (quiet) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
        }
        ::execve(argv[0], argv.data(), environ);
        ::_exit(127);
    }
    return pid;
}

} // namespace kv::test
