// The engine's start on long chains: an Oscillator, N VCAs in series and the Audio Out, built in
// memory through the document model as a user would wire them, started by the program's engine host
// on a driver of this benchmark that runs one 64-frame period and returns.
//
// - BM_ChainEngineStart: from the start command to the end of the engine's first period (the graph
//   built from the document, its modules sorted for the run list, voices made, every module opened,
//   one period run), then the stop, untimed. Chains of 2,500 to 20,000 VCAs.
// Baseline: the "per_module" counter (seconds per module of the chain) stays level from the shortest
// chain to the longest; a start that grew with the square of the chain would multiply it by eight.
// Target: a chain of 20,000 starts within 0.5 s.

#include "bench/periods_app.h"
#include "editors/module_families.h"
#include "engine/bridge/engine_host.h"
#include "engine/bridge/graph_builder.h"
#include "engine/scheduler.h"
#include "model/base/model_services.h"
#include "model/document/document.h"
#include "platform/framework/user_services.h"
#include "tests/tools/patch_builder.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace kv {
namespace {

constexpr int32_t rate = 48000;
constexpr int32_t period = 64;

// Runs the engine's first period and returns: the engine thread then ends on its own.
class one_period_driver final : public bench::periods_driver {
  public:
    one_period_driver() : periods_driver(rate, period) {}

    void run() override {
        get_master()->process_span(period);
        ran.store(true);
    }

    std::atomic<bool> ran{false};
};

using chain_app = test::device_app<one_period_driver>;

// Oscillator -> VCA x count -> Audio Out (both channels), the VCAs in rows of 40 as a user lays
// out a long chain.
bool build_chain(CContainer& main, int count) {
    test::patch_builder b{main, "engine_start_bench"};
    CUG* previous = b.add("Oscillator", "Oscillator", 0, 0);
    std::string output = "Audio Out";
    for (int i = 0; i < count && b.ok; ++i) {
        CUG* vca = b.add("VCA", "VCA", 140 * (1 + i % 40), 100 * (i / 40));
        b.wire(previous, output, vca, "Signal");
        previous = vca;
        output = "Output";
    }
    CUG* speakers = b.add("Audio Out", "Audio Out", 0, 200);
    b.wire(previous, output, speakers, "Left (Mono)");
    b.wire(previous, output, speakers, "Right");
    return b.ok;
}

void BM_ChainEngineStart(benchmark::State& state) {
    bench::program_services services;
    const int count = static_cast<int>(state.range(0));
    CKorvantisDocBase document;
    if (!document.OnNewDocument() || !build_chain(*document.GetMainContainer(), count)) {
        state.SkipWithError("the chain could not be built");
        return;
    }
    for (auto _ : state) {
        chain_app app;
        document_graph_builder builder(*document.GetMainContainer());
        app.builder = &builder;
        app.StartEngine(&builder);
        // The driver's one period ends the engine's thread; a refused graph ends the start at once.
        while (!app.device.ran.load() && app.GetEngineState() != CKorvantisAppBase::engine_state::ended &&
               app.GetEngineState() != CKorvantisAppBase::engine_state::none)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        state.PauseTiming();
        const bool ran = app.device.ran.load();
        app.StopEngine();
        state.ResumeTiming();
        if (!ran) {
            state.SkipWithError("the engine did not run its first period");
            return;
        }
    }
    state.counters["modules"] = count + 2;
    state.counters["per_module"] = benchmark::Counter(
        count + 2, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ChainEngineStart)
    ->Arg(2500)
    ->Arg(5000)
    ->Arg(10000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
} // namespace kv

BENCHMARK_MAIN();
