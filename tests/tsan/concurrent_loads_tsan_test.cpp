// Two loads in one process at once, each on its own thread: two documents read, built, played and
// torn down side by side, and two instances of an exported plug-in loading, playing and closing
// side by side as a host's two tracks run them. Nothing one load keeps may be another's: the
// sanitizer sees every value the two threads share.

#include "editors/control.h"
#include "editors/module_families.h"
#include "engine/bridge/engine_host.h"
#include "engine/bridge/graph_builder.h"
#include "model/document/container.h"
#include "model/document/document.h"
#include "platform/framework/user_services.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "tools/host_harness.h"
#include "tools/patch_builder.h"
#include "vst_runtime/exported_plugin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <barrier>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kv {
namespace {

// A sine on the speakers' left, and on their right a polyphonic container whose slider (a patch
// parameter of the container's patch memory) sets its oscillator's pitch: reading it makes
// plugs, wires through a container's wall, patch parameters and their engine twins.
void build_patch(test::patch_builder& p) {
    CUG* sine = p.add("Oscillator", "Sine", 40, 40);
    auto* voices = static_cast<CContainer*>(p.add("Container", "Voices", 40, 200));
    CUG* speakers = p.add("Audio Out", "Speakers", 440, 40);
    CUG* host = p.add("VST Output", "To Host", 440, 200);
    if (!p.ok) return;
    p.set(sine, "Waveform", "0");
    p.set(sine, "Pitch", "5");
    p.set(voices, "Polyphony", "4");
    test::patch_builder inside{*voices};
    CUG* saw = inside.add("Oscillator", "Saw", 240, 40);
    CUG* pitch = inside.add("Slider", "Pitch", 40, 160);
    if (!inside.ok) {
        p.ok = false;
        return;
    }
    inside.set(saw, "Waveform", "1");
    if (auto* slider = dynamic_cast<CControl*>(pitch)) slider->SetAllPatches("4");
    inside.wire(pitch, "Signal Out", saw, "Pitch");
    p.wire(sine, "Audio Out", speakers, "Left (Mono)");
    p.wire_out(voices, saw, "Audio Out", speakers, "Right");
    // The exported plug-in's one output.
    for (CPlug2* in : host->GetPlugs())
        if (in->get_name() == "Audio" && in->GetWireCount() == 0) {
            p.main.AddWire(sine->FindPlug("Audio Out"), in);
            break;
        }
    p.ok = p.ok && inside.ok;
}

class loads_fixture : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { register_all_modules(); }
    void SetUp() override {
        ASSERT_TRUE(test::save_document(dir / "patch.kv1", build_patch));
        // The program's one way of telling the user, which both threads may use: a load that told
        // anything shows here.
        platform::set_user_services(&said);
    }
    void TearDown() override { platform::set_user_services(nullptr); }

    platform::HeadlessUserServices said{stderr};
    test::TempDir dir;
};

// The engine host of one document, on a driver that runs a fixed number of blocks back to back.
class document_app final : public CKorvantisAppBase {
  public:
    engine_graph_builder* GetFirstDocumentContainer() override { return builder; }
    bool OpenAudioIo() override { return open_audio(&driver, "test", false, true); }

    engine_graph_builder* builder = nullptr;
    test::test_driver driver;
};

// Opens the patch, plays blocks of it and closes it; the peak of what the sound card heard on
// each side.
std::array<float, 2> open_and_play(const std::string& path, int64_t blocks) {
    std::array<float, 2> peaks{};
    CKorvantisDocBase document;
    if (!document.OnOpenDocument(path) || document.GetMainContainer() == nullptr) return peaks;
    {
        document_graph_builder builder(*document.GetMainContainer());
        document_app app;
        app.builder = &builder;
        app.driver.max_buffers = blocks;
        app.StartEngine(&builder);
        const bool played = test::wait_until([&] { return app.driver.buffers.load() >= blocks; });
        app.StopEngine();
        app.PumpEngineMessages();
        if (!played) return peaks;
        for (size_t side = 0; side < 2 && side < app.driver.played.size(); ++side)
            for (float v : app.driver.played[side]) peaks[side] = std::max(peaks[side], std::fabs(v));
    }
    return peaks;
}

TEST_F(loads_fixture, TwoDocumentsOpenPlayAndCloseInTwoThreadsAtOnce) {
    const std::string path = dir / "patch.kv1";
    constexpr int rounds = 3;
    constexpr int64_t blocks = 40;
    std::array<std::array<std::array<float, 2>, rounds>, 2> peaks{};
    std::barrier start(2);
    auto worker = [&](size_t which) {
        for (int round = 0; round < rounds; ++round) {
            start.arrive_and_wait();
            peaks[which][static_cast<size_t>(round)] = open_and_play(path, blocks);
        }
    };
    std::thread a(worker, 0);
    std::thread b(worker, 1);
    a.join();
    b.join();
    for (size_t which = 0; which < 2; ++which)
        for (size_t round = 0; round < rounds; ++round) {
            SCOPED_TRACE("thread " + std::to_string(which) + ", round " + std::to_string(round));
            EXPECT_GT(peaks[which][round][0], 0.1f) << "the sine was not heard";
            EXPECT_GT(peaks[which][round][1], 0.1f) << "the container's saw was not heard";
        }
}

// One exported instance through its entry points, as a host's track drives it: made, set to a
// rate and block size, resumed, run for some blocks, suspended and closed. The peak of its first
// output.
float run_instance(const std::string& library, float rate, int32_t block, int blocks) {
    auto* plugin = new exported_plugin(nullptr, library); // NOLINT: effClose deletes it
    vst2::AEffect* effect = plugin->effect();
    effect->dispatcher(effect, vst2::effOpen, 0, 0, nullptr, 0.0f);
    effect->dispatcher(effect, vst2::effSetSampleRate, 0, 0, nullptr, rate);
    effect->dispatcher(effect, vst2::effSetBlockSize, 0, block, nullptr, 0.0f);
    effect->dispatcher(effect, vst2::effMainsChanged, 0, 1, nullptr, 0.0f);
    const auto outputs = static_cast<size_t>(std::max(effect->numOutputs, 1));
    std::vector<std::vector<float>> channels(outputs, std::vector<float>(static_cast<size_t>(block)));
    std::vector<float*> out;
    for (auto& channel : channels) out.push_back(channel.data());
    float peak = 0.0f;
    for (int i = 0; i < blocks; ++i) {
        effect->processReplacing(effect, nullptr, out.data(), block);
        for (float v : channels[0]) peak = std::max(peak, std::fabs(v));
        if (i == blocks / 2) {
            // A change of rate while playing stops and resumes the engine in place.
            effect->dispatcher(effect, vst2::effSetSampleRate, 0, 0, nullptr, rate * 2);
        }
    }
    effect->dispatcher(effect, vst2::effMainsChanged, 0, 0, nullptr, 0.0f);
    effect->dispatcher(effect, vst2::effClose, 0, 0, nullptr, 0.0f);
    return peak;
}

TEST_F(loads_fixture, TwoExportedInstancesLoadPlayAndCloseInTwoThreadsAtOnce) {
    std::filesystem::copy_file(dir / "patch.kv1", dir / "tone.dat");
    const std::string library = dir / "tone.so";
    constexpr int rounds = 2;
    std::array<std::array<float, rounds>, 2> peaks{};
    std::barrier start(2);
    auto worker = [&](size_t which) {
        for (int round = 0; round < rounds; ++round) {
            start.arrive_and_wait();
            peaks[which][static_cast<size_t>(round)] =
                run_instance(library, which == 0 ? 48000.0f : 22050.0f, which == 0 ? 64 : 96, 60);
        }
    };
    std::thread a(worker, 0);
    std::thread b(worker, 1);
    a.join();
    b.join();
    for (size_t which = 0; which < 2; ++which)
        for (size_t round = 0; round < rounds; ++round)
            EXPECT_GT(peaks[which][round], 0.1f)
                << "instance " << which << ", round " << round << " was silent";
}

} // namespace
} // namespace kv
