#pragma once
// Playing a document through the program's engine host with no sound card, and reading back what
// a 16-bit recorder wrote: for tests that follow a patch from its document to the sound.

#include "engine/bridge/engine_host.h"
#include "engine/driver_none.h"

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
