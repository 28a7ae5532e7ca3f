#pragma once
// A sound device for tests, benchmarks and test tools whose engine thread runs a loop of their
// own (run()), and the program's engine host playing a document on it. Only engine headers: the
// render tool and the benchmarks include it as well as the test programs.

#include "engine/audio_driver.h"
#include "engine/bridge/engine_host.h"
#include "engine/bridge/graph_builder.h"

#include <cstdint>
#include <string>
#include <utility>

namespace kv::test {

// It has the one device it is made with, opens at once at a fixed rate and block size, is never
// late, and plays two outputs to nowhere unless a derived device keeps them.
class test_device : public IO_base {
  public:
    test_device(std::string name, std::string id, int32_t rate, int32_t block)
        : name_(std::move(name)), id_(std::move(id)), rate_(rate), block_(block) {}
    bool open(const std::string&, bool, bool) override { return true; }
    void enumerate() override {
        add_device(name_, id_);
        set_enumerated();
    }
    int32_t get_sample_rate() override { return rate_; }
    int32_t get_block_size() override { return block_; }
    int32_t get_latency() override { return 0; }
    bool is_real_time() override { return false; }
    int32_t output_channel_count() override { return 2; }
    int32_t input_channel_count() override { return 0; }
    void write_outputs(int32_t, const float* const*) noexcept override {}
    const std::string& device_id() const noexcept { return id_; }

    // As a user's change of the card's settings between two runs of the engine: the next run
    // opens at these.
    void set_format(int32_t rate, int32_t block) noexcept {
        rate_ = rate;
        block_ = block;
    }

  private:
    std::string name_;
    std::string id_;
    int32_t rate_;
    int32_t block_;
};

// The engine host of the application, playing its builder's document on a test's own driver and
// device.
class driven_app final : public CKorvantisAppBase {
  public:
    driven_app(IO_base& driver, std::string device) : driver_(driver), device_(std::move(device)) {}
    engine_graph_builder* GetFirstDocumentContainer() override { return builder; }
    bool OpenAudioIo() override { return open_audio(&driver_, device_, false, true); }

    engine_graph_builder* builder = nullptr;

  private:
    IO_base& driver_;
    std::string device_;
};

// The same with a device of its own, made with no arguments, in `device`.
template <class Device>
class device_app final : public CKorvantisAppBase {
  public:
    engine_graph_builder* GetFirstDocumentContainer() override { return builder; }
    bool OpenAudioIo() override { return open_audio(&device, device.device_id(), false, true); }

    engine_graph_builder* builder = nullptr;
    Device device;
};

} // namespace kv::test
