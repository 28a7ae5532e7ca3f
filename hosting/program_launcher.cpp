/*
 * Starts a program through the platform layer and gives its process id to the reaper; a start that
 * yields no positive id reports false.
 */
#include "hosting/program_launcher.h"

namespace kv {

bool process_launcher::start(const std::vector<std::string>& words, const std::string& working_folder) {
    const platform::spawn_result r = platform::spawn_program(words, working_folder);
    if (r.pid <= 0) return false;
    children_.adopt(r.pid);
    return true;
}

size_t process_launcher::reap_finished() {
    return children_.reap_finished();
}

size_t process_launcher::running() const {
    return children_.running();
}

} // namespace kv
