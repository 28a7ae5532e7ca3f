#include "platform/process/process.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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
