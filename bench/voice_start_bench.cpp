// Voice starts in the voice workload W1 (tests/tools/w1_workload.h, 64 voices): the document
// kv_make_bench writes, built in memory and played by the program's engine host on a driver of
// this benchmark that runs its 64-frame periods at 48 kHz one after another, handing W1's notes to
// the document's MIDI input as a keyboard would. Every second, 64 notes start at once on a
// period's first frame; that period also runs each new note's first block.
//
// - BM_W1VoiceStarts: plays W1 for seven seconds, three times, and times every period. Counters:
//   the median ns of a period in which 64 notes start (seconds 1 to 6), of the other periods and
//   of the engine's first period (its notes, and whatever the graph leaves to its first block),
//   the difference per voice start (start_ns_per_voice), and the page faults the engine's thread
//   took per period of each kind.
//
// The instructions of 64 voice starts, which a busy machine does not disturb: run under callgrind
// and read the inclusive cost and calls of the functions that run a period,
//
//     valgrind --tool=callgrind --callgrind-out-file=vs.out build/plain/bench/voice_start_bench
//     callgrind_annotate --inclusive=yes --tree=caller vs.out | grep -E "> .*run_[a-z]+_period"
//
// (18 periods with note starts, 3 first periods, the rest ordinary). Under callgrind the lane
// routines take their baseline forms: counts compare with counts, not with times.

#include "bench/periods_app.h"
#include "editors/module_families.h"
#include "engine/bridge/engine_host.h"
#include "engine/bridge/graph_builder.h"
#include "engine/io_manager.h"
#include "engine/scheduler.h"
#include "model/base/model_services.h"
#include "model/document/document.h"
#include "platform/framework/user_services.h"
#include "tests/tools/patch_builder.h"
#include "tests/tools/w1_workload.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace kv {
namespace {

constexpr int32_t rate = 48000;
constexpr int32_t period = 64;
constexpr int voices = 64;
constexpr int seconds = 7;

long thread_page_faults() noexcept {
    rusage used{};
    return ::getrusage(RUSAGE_THREAD, &used) == 0 ? used.ru_minflt + used.ru_majflt : 0;
}

// What one period cost.
struct period_cost {
    int64_t ns = 0;
    long faults = 0;
};

void send(midi_in_receiver& to, int64_t second, int64_t at, int32_t status) noexcept {
    for (int v = 0; v < voices; ++v) {
        midi_event e;
        e.time = at;
        e.midi = (status | test::w1_channel(v)) | (test::w1_key(v, static_cast<int>(second)) << 8) |
                 ((status == 0x90 ? 127 : 0) << 16);
        to.queue_midi(e);
    }
}

period_cost run_period(KvAudioMaster& master) noexcept {
    const long faults = thread_page_faults();
    const auto t0 = std::chrono::steady_clock::now();
    master.process_span(period);
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0);
    return {ns.count(), thread_page_faults() - faults};
}

// Kept out of line, and different, so that callgrind gives each kind of period a cost of its own.
// The notes are handed over as the driver's MIDI input hands them over: on the engine's thread, in
// the period they start in.
[[gnu::noinline]] period_cost run_starting_period(KvAudioMaster& master, midi_in_receiver& midi_in,
                                                  int64_t second) noexcept {
    send(midi_in, second, second * rate, 0x90);
    return run_period(master);
}
[[gnu::noinline]] period_cost run_ordinary_period(KvAudioMaster& master) noexcept {
    return run_period(master);
}
// The engine's first period, whose notes start as in any other second, also does what the graph
// leaves to its first run.
[[gnu::noinline]] period_cost run_first_period(KvAudioMaster& master, midi_in_receiver& midi_in) noexcept {
    send(midi_in, 0, 0, 0x90);
    return run_period(master);
}

// Runs the periods one after another on the engine's thread, W1's notes on the samples a keyboard
// would send them: every voice v starts key w1_key(v, t) at second t and lets it go 0.8 s later.
class w1_driver final : public bench::periods_driver {
  public:
    w1_driver() : periods_driver(rate, period) {}

    void run() override {
        KvAudioMaster* master = get_master();
        auto* io = dynamic_cast<UIoManager*>(master->get_io_manager());
        midi_in_receiver* midi_in = io ? io->get_midi_in_module() : nullptr;
        if (midi_in != nullptr) {
            constexpr int64_t held = rate * 8 / 10;
            for (int64_t at = 0; at < int64_t{seconds} * rate && !master->stop_requested.load();
                 at += period) {
                const int64_t second = at / rate;
                const bool starting = at % rate == 0;
                if (at == second * rate + (held / period) * period)
                    send(*midi_in, second, second * rate + held, 0x80);
                if (at == 0)
                    first.push_back(run_first_period(*master, *midi_in));
                else if (starting)
                    starts.push_back(run_starting_period(*master, *midi_in, second));
                else
                    others.push_back(run_ordinary_period(*master));
            }
        }
        finished.store(true);
    }

    std::vector<period_cost> first;
    std::vector<period_cost> starts;
    std::vector<period_cost> others;
    std::atomic<bool> finished{false};
};

using w1_app = test::device_app<w1_driver>;

int64_t median_ns(std::vector<period_cost> costs) {
    if (costs.empty()) return 0;
    const auto mid = costs.begin() + static_cast<std::ptrdiff_t>(costs.size() / 2);
    std::nth_element(costs.begin(), mid, costs.end(),
                     [](const period_cost& a, const period_cost& b) { return a.ns < b.ns; });
    return mid->ns;
}

double faults_per_period(const std::vector<period_cost>& costs) {
    long faults = 0;
    for (const period_cost& c : costs) faults += c.faults;
    return costs.empty() ? 0.0 : static_cast<double>(faults) / static_cast<double>(costs.size());
}

void BM_W1VoiceStarts(benchmark::State& state) {
    bench::program_services services;
    const std::string recording =
        (std::filesystem::temp_directory_path() / "kv_voice_start_bench.wav").string();
    std::vector<period_cost> first;
    std::vector<period_cost> starts;
    std::vector<period_cost> others;
    for (auto _ : state) {
        CKorvantisDocBase document;
        if (!document.OnNewDocument() ||
            !test::build_w1(*document.GetMainContainer(), voices, seconds, recording, "voice_start_bench")) {
            state.SkipWithError("W1's document could not be built");
            return;
        }
        w1_app app;
        document_graph_builder builder(*document.GetMainContainer());
        app.builder = &builder;
        app.StartEngine(&builder);
        while (!app.device.finished.load() &&
               app.GetEngineState() != CKorvantisAppBase::engine_state::ended &&
               app.GetEngineState() != CKorvantisAppBase::engine_state::none) {
            app.PumpEngineMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        app.StopEngine();
        if (app.device.starts.empty()) {
            state.SkipWithError("the engine did not play W1");
            return;
        }
        first.insert(first.end(), app.device.first.begin(), app.device.first.end());
        starts.insert(starts.end(), app.device.starts.begin(), app.device.starts.end());
        others.insert(others.end(), app.device.others.begin(), app.device.others.end());
    }
    std::error_code ignored;
    std::filesystem::remove(recording, ignored);
    const int64_t start_ns = median_ns(starts);
    const int64_t other_ns = median_ns(others);
    state.counters["first_period_ns"] = static_cast<double>(median_ns(first));
    state.counters["start_period_ns"] = static_cast<double>(start_ns);
    state.counters["other_period_ns"] = static_cast<double>(other_ns);
    state.counters["start_ns_per_voice"] = static_cast<double>(start_ns - other_ns) / voices;
    state.counters["first_period_faults"] = faults_per_period(first);
    state.counters["start_period_faults"] = faults_per_period(starts);
    state.counters["other_period_faults"] = faults_per_period(others);
}
BENCHMARK(BM_W1VoiceStarts)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
} // namespace kv

BENCHMARK_MAIN();
