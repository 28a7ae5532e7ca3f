/*
 * Sets the process-wide disposition of SIGXFSZ to ignored, using std::signal.
 */
#include "platform/framework/program_start.h"

#include <csignal>

namespace kv::platform {

void ignore_file_size_signal() noexcept {
    std::signal(SIGXFSZ, SIG_IGN);
}

} // namespace kv::platform
