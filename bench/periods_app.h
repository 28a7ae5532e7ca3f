#pragma once
// What the engine-start benchmarks share: a device that opens at once at a fixed rate and period
// and leaves its periods to the benchmark (its run() decides how many the engine thread plays),
// and a program that plays one graph builder's document through it.

#include "engine/audio_driver.h"
#include "engine/bridge/engine_host.h"
#include "engine/bridge/graph_builder.h"

#include <cstdint>
#include <string>

namespace kv::bench {

class periods_driver : public IO_base {
  public:
    periods_driver(int32_t rate, int32_t period) : rate_(rate), period_(period) {}
    bool open(const std::string&, bool, bool) override { return true; }
    void enumerate() override {
        add_device("Periods", "periods");
        set_enumerated();
    }
    int32_t get_sample_rate() override { return rate_; }
    int32_t get_block_size() override { return period_; }
    int32_t get_latency() override { return 0; }
    bool is_real_time() override { return false; }
    int32_t output_channel_count() override { return 2; }
    int32_t input_channel_count() override { return 0; }

  private:
    int32_t rate_;
    int32_t period_;
};

template <class Driver>
class periods_app final : public CKorvantisAppBase {
  public:
    engine_graph_builder* GetFirstDocumentContainer() override { return builder; }
    bool OpenAudioIo() override { return open_audio(&driver, "periods", false, true); }
    engine_graph_builder* builder = nullptr;
    Driver driver;
};

} // namespace kv::bench
