// An engine that starts after another one stopped runs at its own device's rate and block size:
// the example synth's release, played by one engine host first on another document at another
// rate and block size and then on the example, lasts as long as after a fresh start (measured
// from the sound by release_tails.py beside the shell's tests).

#include "editors/module_families.h"
#include "engine/audio_driver.h"
#include "engine/bridge/engine_host.h"
#include "engine/bridge/graph_builder.h"
#include "engine/io_manager.h"
#include "engine/scheduler.h"
#include "engine/wav_file.h"
#include "model/base/model_services.h"
#include "model/document/container.h"
#include "model/document/document.h"
#include "platform/framework/user_services.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "tools/host_harness.h"
#include "tools/patch_builder.h"
#include "tools/reference_check.h"
#include "tools/test_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

// A namespace of its own: the folder's tests compile several to a unit.
namespace kv::restart_rate_test {
namespace {

// A device that runs its buffers as fast as the machine allows, plays one note into the MIDI
// input and keeps what the first sound output channel gets.
class capturing_device final : public test::test_device {
  public:
    capturing_device() : test_device("Capture", "capture", 44100, 96) {}

    void run() override {
        KvAudioMaster* master = get_master();
        auto* io = dynamic_cast<UIoManager*>(master->get_io_manager());
        midi_in_receiver* midi_in = io ? io->get_midi_in_module() : nullptr;
        const int32_t rate = get_sample_rate();
        const int32_t block = get_block_size();
        const auto frames = static_cast<int64_t>(seconds * rate);
        // Key 60 from 0.5 s to 1.5 s.
        const midi_event notes[] = {{rate / 2, 0, 0x90 | 60 << 8 | 100 << 16},
                                    {3 * rate / 2, 0, 0x80 | 60 << 8}};
        size_t next = 0;
        for (int64_t done = 0; done < frames && !master->stop_requested.load(); done += block) {
            for (; midi_in != nullptr && next < std::size(notes) && notes[next].time < done + block; ++next)
                midi_in->queue_midi(notes[next]);
            span_end_ = done + block;
            master->process_span(block);
            samples.resize(static_cast<size_t>(span_end_), 0.0f);
        }
        finished.store(true);
    }
    void write_outputs(int32_t count, const float* const* channels) noexcept override {
        if (channels[0] == nullptr) return;
        const auto at = static_cast<int64_t>(samples.size());
        const int64_t n = std::min<int64_t>(count, span_end_ - at);
        for (int64_t i = 0; i < n; ++i) samples.push_back(channels[0][i]);
    }

    double seconds = 4.0;
    std::vector<float> samples; // room made before a run; written by the engine thread while it runs
    std::atomic<bool> finished{false};

  private:
    int64_t span_end_ = 0;
};

using capturing_app = test::device_app<capturing_device>;

void write_wav(const std::string& path, const std::vector<float>& x, int32_t rate) {
    std::vector<char> bytes;
    const auto header =
        make_wave_header(1, 16, static_cast<uint32_t>(rate), static_cast<uint32_t>(2 * x.size()));
    bytes.assign(header.begin(), header.end());
    for (const float v : x) {
        const auto s = static_cast<int16_t>(std::clamp(v, -1.0f, 1.0f) * 32767.0f);
        bytes.push_back(static_cast<char>(static_cast<uint16_t>(s) & 0xFF));
        bytes.push_back(static_cast<char>(static_cast<uint16_t>(s) >> 8));
    }
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct RestartRateTest : ::testing::Test {
    RestartRateTest() {
        register_all_modules();
        platform::set_user_services(&ui);
        program_model_services().documents = &host;
    }
    ~RestartRateTest() override {
        program_model_services().documents = nullptr;
        platform::set_user_services(nullptr);
    }
    // Plays the document through the app until the device has run its seconds.
    void play(capturing_app& app, const std::string& path) {
        CKorvantisDocBase document;
        ASSERT_TRUE(document.OnOpenDocument(path)) << path;
        document_graph_builder builder(*document.GetMainContainer());
        app.builder = &builder;
        app.device.finished.store(false);
        // The engine thread must not allocate: room for every sample before it runs.
        app.device.samples.clear();
        app.device.samples.reserve(static_cast<size_t>(app.device.seconds * app.device.get_sample_rate()) +
                                   2 * static_cast<size_t>(app.device.get_block_size()));
        app.StartEngine(&builder);
        ASSERT_TRUE(test::wait_until(
            [&] {
                app.PumpEngineMessages();
                return app.device.finished.load();
            },
            test::patience, std::chrono::milliseconds(2)))
            << (ui.message_boxes.empty() ? "" : ui.message_boxes[0].text);
        app.StopEngine();
        app.builder = nullptr;
    }
    double release_tail(const std::vector<float>& x, int32_t rate) {
        const std::string wav = dir / "tail.wav";
        write_wav(wav, x, rate);
        const test::judge_result measured =
            test::run_judge("/usr/bin/python3 '" + std::string(KV_SOURCE_DIR) +
                            "/tests/shell/release_tails.py' '" + wav + "'");
        EXPECT_EQ(measured.exit_code, 0) << measured.output;
        return measured.exit_code == 0 ? std::stod(measured.output) : 0.0;
    }

    platform::RecordingUserServices ui;
    test::quiet_host host;
    test::TempDir dir;
};

TEST_F(RestartRateTest, TheReleaseAfterAnotherEngineRanLastsAsLongAsAfterAFreshStart) {
    const std::string example = std::string(KV_SOURCE_DIR) + "/examples/poly_synth.kv1";
    const std::string other = std::string(KV_SOURCE_DIR) + "/examples/sine.kv1";
    double fresh = 0.0;
    {
        capturing_app app;
        play(app, example);
        fresh = release_tail(app.device.samples, app.device.get_sample_rate());
    }
    ASSERT_GT(fresh, 0.0);
    capturing_app app;
    app.device.set_format(96000, 256);
    app.device.seconds = 1.0;
    play(app, other);
    app.device.set_format(44100, 96);
    app.device.seconds = 4.0;
    play(app, example);
    EXPECT_NEAR(release_tail(app.device.samples, app.device.get_sample_rate()), fresh, 0.05 * fresh);
}

} // namespace
} // namespace kv::restart_rate_test
