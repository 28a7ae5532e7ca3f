// Every module type a user can insert, many of one type in one document, through each step of a
// document's life: open, engine start, a short render, save and close.
//
// - BM_Sweep/<type>/<step>/<count>: the document is built once per type and count through the
//   document model as a user would wire it: each module's first output into the first input of
//   the same kind of the next one (a chain), and where the type has no such input, into one
//   Level Adj that mixes them all (sliders into a mixer). Patch parameters, MIDI modules and
//   containers are types of the catalogue like any other; "Container" boxes each hold a Level Adj.
//   - open: reading the saved document; save: writing it again; close: destroying it.
//   - start: from the start command to the end of the engine's first period (built, sorted,
//     voices made, opened, one period run).
//   - render: 32 periods of 64 frames once the engine runs.
// Sizes: 20 and 80 of each type by default, so that a run "for a moment" ends within a minute;
// --sweep_full measures 1,000, 4,000 and 16,000; one pass of each step at each size.
// --sweep_types=A,B limits the types.
// --sweep_cold writes through a buffer larger than the last-level cache before each timed step (the
// render's after the first period, which the start times):
// otherwise a document of 1,000 is still in the cache from its open when it is saved or closed and
// one of 16,000 is not, and the growth measured is partly the cache's size.
// Baseline: the "per_item" counter (seconds per module) of each type and step; after the run a
// table gives each type's growth of per_item from the smallest size to the largest, worst first;
// with --benchmark_repetitions=N each size's quickest of its N passes, which run one after
// another; with --sweep_rounds=N the same, the N passes taken over all sizes in turn.
// Target: no type grows more than 1.3 times per item from 1,000 to 16,000.
// On a busy machine the wall time moves by half between runs: bench/sweep_instructions.py counts
// each step's instructions per module under callgrind instead, and the cache misses with --cache.

#include "bench/periods_app.h"
#include "engine/bridge/engine_host.h"
#include "engine/bridge/graph_builder.h"
#include "engine/scheduler.h"
#include "model/catalogue/module_factory.h"
#include "model/catalogue/module_info.h"
#include "model/document/objects/plug.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kv {
namespace {

constexpr int32_t rate = 48000;
constexpr int32_t period = 64;
constexpr int render_periods = 32;

const std::string& work_folder();

void remove_work_folder() {
    std::error_code ignored;
    std::filesystem::remove_all(work_folder(), ignored);
}

// A folder of the run's own for the documents and the settings a save writes. A full sweep leaves
// about 100 MB in it; it goes at any exit, the library's own (--help, a wrong flag) included.
const std::string& work_folder() {
    static const std::string folder = [] {
        std::string path = (std::filesystem::temp_directory_path() / "kvsweep-XXXXXX").string();
        if (::mkdtemp(path.data()) == nullptr) std::abort();
        ::setenv("KORVANTIS_CONFIG_DIR", (path + "/config").c_str(), 1);
        return path;
    }();
    static const bool removal_registered = std::atexit(remove_work_folder) == 0;
    (void)removal_registered;
    return folder;
}

// Set by --sweep_cold.
bool cold_steps = false;

// Pushes the document out of the caches, so that every size starts its step from memory.
void evict_caches() {
    if (!cold_steps) return;
    static std::vector<unsigned char> sweep(std::size_t{128} << 20);
    for (std::size_t i = 0; i < sweep.size(); i += 64) ++sweep[i];
    benchmark::DoNotOptimize(sweep.data());
}

// Runs the first period, then `extra` more timed, and returns: the engine thread then ends.
class counted_driver final : public bench::periods_driver {
  public:
    counted_driver() : periods_driver(rate, period) {}

    void run() override {
        get_master()->process_span(period);
        // The first period has just reached every module: without this a render of 1,000 would run
        // from the cache and one of 16,000 from memory.
        if (extra > 0) evict_caches();
        const auto begin = std::chrono::steady_clock::now();
        for (int i = 0; i < extra; ++i) get_master()->process_span(period);
        extra_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        ran.store(true);
    }

    int extra = 0;
    double extra_seconds = 0.0;
    std::atomic<bool> ran{false};
};

using sweep_app = test::device_app<counted_driver>;

CPlug2* first_plug(CUG& module, int direction, int datatype) {
    for (CPlug2* p : module.GetPlugs())
        if (p->GetDirection() == direction && (datatype < 0 || p->GetDatatype() == datatype)) return p;
    return nullptr;
}

// `count` modules of the type in rows of 40, wired as the header says; false when the type cannot
// be placed.
bool build(CContainer& main, const std::string& type, int count) {
    test::patch_builder b{main, "sweep_bench"};
    CUG* mixer = nullptr;
    CUG* previous = nullptr;
    for (int i = 0; i < count && b.ok; ++i) {
        CUG* module = b.add(type, type, 140 * (i % 40), 100 * (i / 40));
        if (module == nullptr) return false;
        if (auto* box = dynamic_cast<CContainer*>(module); box != nullptr)
            test::patch_builder{*box, "sweep_bench"}.add("Level Adj", "Level Adj", 0, 0);
        CPlug2* out = previous ? first_plug(*previous, DR_OUT, -1) : nullptr;
        if (out != nullptr) {
            CPlug2* in = first_plug(*module, DR_IN, out->GetDatatype());
            if (in != nullptr) {
                main.AddWire(out, in);
            } else if (out->GetDatatype() == DT_FSAMPLE) {
                if (mixer == nullptr) mixer = b.add("Level Adj", "Mixer", 0, 100 * (count / 40 + 1));
                if (CPlug2* sum = mixer ? first_plug(*mixer, DR_IN, DT_FSAMPLE) : nullptr)
                    main.AddWire(out, sum);
            }
        }
        previous = module;
    }
    return b.ok;
}

// The saved document of `count` modules of the type, made at its first use; empty when it cannot.
const std::string& document_for(const std::string& type, int count) {
    static std::map<std::pair<std::string, int>, std::string> made;
    const auto key = std::make_pair(type, count);
    if (auto it = made.find(key); it != made.end()) return it->second;
    std::string path = work_folder() + "/" + std::to_string(made.size()) + ".kv1";
    CKorvantisDocBase document;
    if (!document.OnNewDocument() || !build(*document.GetMainContainer(), type, count) ||
        !document.OnSaveDocument(path))
        path.clear();
    return made[key] = path;
}

enum class step { open, start, render, save, close };
constexpr const char* step_names[] = {"open", "start", "render", "save", "close"};

// Starts the engine on the document; the seconds of the start, or of the render when asked.
double run_engine(CKorvantisDocBase& document, int extra, bool& ok) {
    sweep_app app;
    app.device.extra = extra;
    document_graph_builder builder(*document.GetMainContainer());
    app.builder = &builder;
    const auto begin = std::chrono::steady_clock::now();
    app.StartEngine(&builder);
    while (!app.device.ran.load() && app.GetEngineState() != CKorvantisAppBase::engine_state::ended &&
           app.GetEngineState() != CKorvantisAppBase::engine_state::none)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    ok = app.device.ran.load();
    app.StopEngine();
    return extra > 0 ? app.device.extra_seconds : seconds;
}

void BM_Sweep(benchmark::State& state, const std::string& type, step what) {
    const int count = static_cast<int>(state.range(0));
    const std::string& path = document_for(type, count);
    if (path.empty()) {
        state.SkipWithError("the document could not be built");
        return;
    }
    const std::string copy = path + ".saved.kv1";
    for (auto _ : state) {
        auto document = std::make_unique<CKorvantisDocBase>();
        double seconds = 0.0;
        bool ok = true;
        if (what == step::open) evict_caches();
        const auto begin = std::chrono::steady_clock::now();
        ok = document->OnOpenDocument(path);
        if (what == step::open)
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        if (ok && (what == step::start || what == step::render)) {
            evict_caches();
            seconds = run_engine(*document, what == step::render ? render_periods : 0, ok);
        }
        if (ok && what == step::save) {
            evict_caches();
            const auto saving = std::chrono::steady_clock::now();
            ok = document->OnSaveDocument(copy);
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - saving).count();
        }
        if (what == step::close) evict_caches();
        const auto closing = std::chrono::steady_clock::now();
        document.reset();
        if (what == step::close)
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - closing).count();
        if (!ok) {
            state.SkipWithError("the step failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["items"] = count;
    state.counters["per_item"] = benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate |
                                                               benchmark::Counter::kInvert);
}

// Every type the insert menus offer for a structure view.
std::vector<std::string> insertable_types() {
    std::vector<std::string> types;
    for (const auto& [id, record] : ModuleFactory::Instance().GetRecords()) {
        if ((record->GetFlags() & (MI_OBSOLETE | MI_CONTAINER_IO)) != 0 ||
            (record->GetFlags() & MI_STRUCTURE_VIEW) == 0 || record->GetGroupName() == "Debug" ||
            record->GetEditorFactory() == nullptr)
            continue;
        types.push_back(id);
    }
    return types;
}

// Collects per_item of each run and prints, after the usual report, each type's and step's
// growth per item from the smallest size to the largest.
class growth_reporter final : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type == Run::RT_Aggregate) continue;
            const auto per_item = run.counters.find("per_item");
            const auto items = run.counters.find("items");
            if (per_item == run.counters.end() || items == run.counters.end()) continue;
            // The function name leaves out the size and whatever the run's settings append to the
            // full name (a fixed count of passes, manual time), so all sizes of a step share a row.
            // Of repeated passes (--benchmark_repetitions) the quickest: the one least disturbed by
            // other work on the machine.
            auto [at, added] = table_[run.run_name.function_name].try_emplace(
                static_cast<int>(items->second.value), per_item->second.value);
            if (!added) at->second = std::min(at->second, per_item->second.value);
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::vector<std::pair<double, std::string>> growth;
        for (auto& [row, sizes] : table_) {
            if (sizes.size() < 2 || sizes.begin()->second <= 0.0) continue;
            growth.emplace_back(sizes.rbegin()->second / sizes.begin()->second, row);
        }
        std::sort(growth.rbegin(), growth.rend());
        std::printf("\nper-item growth, largest size against smallest (worst first):\n");
        for (const auto& [ratio, row] : growth) {
            std::printf("%-48s %6.2f  (", row.c_str(), ratio);
            const char* separator = "";
            for (const auto& [items, per_item] : table_[row]) {
                std::printf("%s%d: %.2f us", separator, items, per_item * 1e6);
                separator = ", ";
            }
            std::printf(")\n");
        }
    }

  private:
    // Per row, the seconds per item at each size.
    std::map<std::string, std::map<int, double>> table_;
};

// Takes the sweep's own flags out of argv.
struct sweep_options {
    bool full = false;
    bool cold = false;
    int rounds = 1;
    std::vector<std::string> types;
};

sweep_options take_options(int& argc, char** argv) {
    sweep_options options;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--sweep_full") {
            options.full = true;
        } else if (arg == "--sweep_cold") {
            options.cold = true;
        } else if (arg.rfind("--sweep_rounds=", 0) == 0) {
            options.rounds = std::max(1, std::atoi(arg.c_str() + std::strlen("--sweep_rounds=")));
        } else if (arg.rfind("--sweep_types=", 0) == 0) {
            std::string list = arg.substr(std::strlen("--sweep_types="));
            for (size_t at = 0; at <= list.size();) {
                const size_t comma = std::min(list.find(',', at), list.size());
                if (comma > at) options.types.push_back(list.substr(at, comma - at));
                at = comma + 1;
            }
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    return options;
}

} // namespace
} // namespace kv

int main(int argc, char** argv) {
    const kv::sweep_options options = kv::take_options(argc, argv);
    kv::work_folder();
    kv::cold_steps = options.cold;
    kv::bench::program_services services;
    const std::vector<std::string> types = options.types.empty() ? kv::insertable_types() : options.types;
    const std::vector<int64_t> sizes =
        options.full ? std::vector<int64_t>{1000, 4000, 16000} : std::vector<int64_t>{20, 80};
    // Rounds go over every size in turn, where the library's repetitions repeat one size before
    // the next: a shared machine's slow phases last minutes, and the quickest pass of each size (the
    // growth table's) then comes from the same phases for every size instead of from whichever
    // phase met that size's passes.
    for (int round = 0; round < options.rounds; ++round) {
        for (const std::string& type : types) {
            for (int s = 0; s < 5; ++s) {
                const auto what = static_cast<kv::step>(s);
                auto* b = benchmark::RegisterBenchmark(
                    ("BM_Sweep/" + type + "/" + kv::step_names[s]).c_str(),
                    [type, what](benchmark::State& state) { kv::BM_Sweep(state, type, what); });
                for (const int64_t size : sizes) b->Arg(size);
                b->UseManualTime()->Unit(benchmark::kMillisecond);
                // One pass of each. A pass opens, starts and closes the whole document whatever step
                // it times: repeated until the timed parts added up to the library's least time, a
                // step of microseconds (the render of 1,000 gates) ran thousands of whole passes and
                // a full sweep never ended.
                b->Iterations(1);
            }
        }
    }
    benchmark::Initialize(&argc, argv);
    kv::growth_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
