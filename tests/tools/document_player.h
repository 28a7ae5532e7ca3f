#pragma once
// Playing a document through the program's engine host with no sound card, and reading back what
// a 16-bit recorder wrote: for tests that follow a patch from its document to the sound.

#include "engine/audio_driver.h"
#include "engine/bridge/engine_host.h"
#include "engine/bridge/graph_builder.h"
#include "engine/driver_none.h"
#include "support/wait.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace kv::test {

// The engine host of the application, playing the given document through the no-device driver.
class playing_app final : public CKorvantisAppBase {
  public:
    engine_graph_builder* GetFirstDocumentContainer() override { return document; }
    bool OpenAudioIo() override { return open_audio(&driver, "<none>", false, true); }

    engine_graph_builder* document = nullptr;
    IO_None driver;
};

// A device for tests whose engine thread runs a loop of the test's own (run): it has the one
// device it is made with, opens at once, is never late, and plays two outputs to nowhere.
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

// A document's engine on the no-device driver at the pace of the clock, for as long as this
// lives; the GUI's turn of the engine's queue is pump_until().
class played_document {
  public:
    explicit played_document(CContainer& main) : builder_(main) {
        app_.document = &builder_;
        app_.driver.paced = true;
        app_.StartEngine(&builder_);
    }
    ~played_document() {
        app_.StopEngine();
        app_.PumpEngineMessages();
    }
    played_document(const played_document&) = delete;
    played_document& operator=(const played_document&) = delete;
    bool running() { return app_.IsAudioRunning(); }
    // Drains the queue to the editors until done() holds; false when the deadline passed first.
    template <class Done>
    bool pump_until(Done done) {
        return wait_until(
            [&] {
                app_.PumpEngineMessages();
                return done();
            },
            patience, std::chrono::milliseconds(5));
    }

  private:
    document_graph_builder builder_;
    playing_app app_;
};

// The levels of a 16-bit recording, each run of equal samples once.
inline std::vector<int16_t> level_runs(const std::string& wav) {
    std::vector<int16_t> runs;
    if (wav.size() < 44) return runs;
    const int channels = static_cast<unsigned char>(wav[22]);
    const size_t step = 2 * static_cast<size_t>(channels > 0 ? channels : 1);
    for (size_t at = 44; at + 2 <= wav.size(); at += step) {
        int16_t v = 0;
        std::memcpy(&v, wav.data() + at, 2);
        if (runs.empty() || runs.back() != v) runs.push_back(v);
    }
    return runs;
}

} // namespace kv::test
