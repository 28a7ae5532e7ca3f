// The voice workload W1 (voices of saw -> state-variable low-pass -> ADSR -> VCA, retriggered
// every second, summed into a wave recorder), built as a document, played through the engine
// host offline as fast as the machine allows: once every voice has played its notes, the engine
// thread allocates nothing at all, in the blocks or between them.

#include "editors/module_families.h"
#include "engine/audio_driver.h"
#include "engine/bridge/engine_host.h"
#include "engine/bridge/graph_builder.h"
#include "engine/io_manager.h"
#include "engine/scheduler.h"
#include "model/base/model_services.h"
#include "model/document/container.h"
#include "model/document/document.h"
#include "platform/framework/user_services.h"
#include "support/temp_dir.h"
#include "tools/alloc_counter.h"
#include "tools/document_player.h"
#include "tools/patch_builder.h"
#include "tools/w1_workload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace kv {
namespace {

constexpr int32_t rate = 48000;
constexpr int32_t block = 64;
constexpr int voices = 64;
constexpr int warm_up_seconds = 5; // every voice has started, released and restarted its notes
constexpr int counted_seconds = 8;
constexpr int seconds = warm_up_seconds + counted_seconds;

// The W1 patch as kv_make_bench writes it, recording past the counted seconds.
bool build_w1(CContainer& main, const std::string& recording) {
    return test::build_w1(main, voices, seconds + 10, recording, "steady state test");
}

// W1's notes: voice v plays key 36 + 2(v mod 16) + ((12 (v div 16)) mod 36) + 5(t mod 4) at
// second t for 0.8 s, on channel v div 16.
std::vector<midi_event> w1_song() {
    std::vector<midi_event> song;
    for (int t = 0; t < seconds; ++t) {
        for (int v = 0; v < voices; ++v) {
            const int key = test::w1_key(v, t);
            const int channel = test::w1_channel(v);
            midi_event on, off;
            on.time = static_cast<sample_time>(t) * rate;
            on.midi = (0x90 | channel) | key << 8 | 127 << 16;
            off.time = on.time + rate * 8 / 10;
            off.midi = (0x80 | channel) | key << 8;
            song.push_back(on);
            song.push_back(off);
        }
    }
    std::stable_sort(song.begin(), song.end(),
                     [](const midi_event& a, const midi_event& b) { return a.time < b.time; });
    return song;
}

// A device that is never late; it counts the engine thread's allocations over the samples after
// the warm-up, switching the counter on and off on that thread itself.
class counting_driver final : public test::test_device {
  public:
    counting_driver() : test_device("Render", "render", rate, block) {}

    void run() override {
        KvAudioMaster* master = get_master();
        auto* io = dynamic_cast<UIoManager*>(master->get_io_manager());
        midi_in_receiver* midi_in = io ? io->get_midi_in_module() : nullptr;
        if (midi_in == nullptr) {
            finished = true;
            return;
        }
        const sample_time warm_up = static_cast<sample_time>(warm_up_seconds) * rate;
        const sample_time end = static_cast<sample_time>(seconds) * rate;
        test::allocations_thread = std::this_thread::get_id();
        size_t next = 0;
        while (!master->stop_requested.load() && done_ < end) {
            if (done_ == warm_up) {
                test::allocations_counted = 0;
                test::allocations_counting = true;
            }
            for (; next < song.size() && song[next].time < done_ + block; ++next)
                midi_in->queue_midi(song[next]);
            master->process_span(block);
            done_ += block;
        }
        test::allocations_counting = false;
        counted = done_ - warm_up;
        finished = true;
    }

    std::vector<midi_event> song;
    std::atomic<bool> finished{false};
    std::atomic<int64_t> counted{0};

  private:
    sample_time done_ = 0;
};

TEST(SteadyState, TheVoiceWorkloadAllocatesNothingOnTheEngineThread) {
    ASSERT_TRUE(test::install_allocation_counter());
    register_all_modules();
    platform::RecordingUserServices ui;
    platform::set_user_services(&ui);
    test::quiet_host host;
    program_model_services().documents = &host;
    document_core_link link;
    program_model_services().document_links = &link;

    test::TempDir dir;
    CKorvantisDocBase document;
    ASSERT_TRUE(document.OnNewDocument());
    ASSERT_TRUE(build_w1(*document.GetMainContainer(), dir / "w1.wav"));

    counting_driver driver;
    driver.song = w1_song();
    test::driven_app app(driver, "render");
    document_graph_builder builder(*document.GetMainContainer());
    app.builder = &builder;
    app.StartEngine(&builder);
    ASSERT_NE(app.GetEngineState(), CKorvantisAppBase::engine_state::none)
        << (ui.message_boxes.empty() ? "" : ui.message_boxes[0].text);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (!driver.finished.load() && app.GetEngineState() != CKorvantisAppBase::engine_state::ended &&
           std::chrono::steady_clock::now() < give_up) {
        app.PumpEngineMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    app.StopEngine();
    test::allocations_thread = std::thread::id{};
    program_model_services().document_links = nullptr;
    program_model_services().documents = nullptr;
    platform::set_user_services(nullptr);

    ASSERT_EQ(driver.counted.load(), static_cast<int64_t>(counted_seconds) * rate)
        << "the render stopped early";
    EXPECT_EQ(test::allocations_counted.load(), 0);
}

} // namespace
} // namespace kv
