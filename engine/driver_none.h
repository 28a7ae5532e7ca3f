#pragma once
// The driver for patches that need no sound card: the engine thread runs the scheduler in blocks
// of 96 samples, either back to back (rendering to files) or paced so that audio time follows
// the system millisecond clock. Its device list holds the one device "<none>".
//
// Threads: as IO_base. The paced flag is set on the GUI thread before open.

#include "engine/audio_driver.h"

namespace kv {

class IO_None final : public IO_base {
  public:
    IO_None();

    bool open(const std::string& device_id, bool inputs_wanted, bool outputs_wanted) override;
    void enumerate() override;
    int32_t get_sample_rate() override;
    int32_t get_block_size() override;
    int32_t get_latency() override;
    void run() override;
    bool is_real_time() override;
    bool start() override;

    // Keeps audio time in step with the clock; false renders as fast as possible.
    bool paced = false;

  private:
    int64_t start_time_ = 0; // platform::now_ms at start
};

} // namespace kv
