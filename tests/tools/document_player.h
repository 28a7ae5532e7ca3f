#pragma once
// Playing a document through the program's engine host with no sound card, and reading back what
// a 16-bit recorder wrote: for tests that follow a patch from its document to the sound.

#include "engine/audio_driver.h"
#include "engine/bridge/engine_host.h"
#include "engine/bridge/graph_builder.h"
#include "engine/driver_none.h"
#include "support/wait.h"
#include "tools/test_device.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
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
