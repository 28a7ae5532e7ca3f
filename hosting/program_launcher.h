#pragma once
// The program's launcher for the OS Command modules: platform processes started without a shell,
// collected by a reaper when they end. GUI thread.

#include "modules/control/os_command.h"
#include "platform/process/process.h"

#include <cstddef>
#include <string>
#include <vector>

namespace kv {

class process_launcher final : public program_launcher {
  public:
    bool start(const std::vector<std::string>& words, const std::string& working_folder) override;
    size_t reap_finished() override;
    size_t running() const override;

  private:
    platform::child_reaper children_;
};

} // namespace kv
