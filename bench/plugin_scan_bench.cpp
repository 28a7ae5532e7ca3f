// The first scan of a folder of hosted plug-ins: every library judged by a scan helper of its own,
// with no verdict kept from before (a settings folder of its own for each run). The folder is
// KV_BENCH_VST_FOLDER, else Debian's /usr/lib/vst (amsynth, DPF and LSP plug-ins, the LSP ones in
// a sub-folder). BM_FirstScan/0 runs as many helpers at once as a scan does by default, two for
// each processor the run may use (four when pinned to two cores); /2 runs two, one per core of a
// two-core machine. Run it pinned to two cores for the two-core figure:
//     taskset -c 0,1 build/plain/bench/plugin_scan_bench
// The helper is the one built beside the program (build/plain/app/korvantis-plugin-scan).

#include "hosting/plugin_scan.h"
#include "model/catalogue/file_kinds.h"
#include "model/catalogue/module_factory.h"
#include "platform/framework/folder.h"
#include "platform/framework/user_services.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace kv::bench {
namespace {

// The processor time of the children collected so far, in seconds.
double children_cpu_seconds() {
    rusage used{};
    getrusage(RUSAGE_CHILDREN, &used);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(used.ru_utime) + seconds(used.ru_stime);
}

std::string bench_folder() {
    const char* chosen = std::getenv("KV_BENCH_VST_FOLDER");
    return chosen != nullptr && *chosen != '\0' ? chosen : "/usr/lib/vst";
}

void BM_FirstScan(benchmark::State& state) {
    const std::string helper = platform::executable_folder() + "/../app/korvantis-plugin-scan";
    if (!std::filesystem::exists(helper)) {
        state.SkipWithError("no scan helper beside the program");
        return;
    }
    platform::RecordingUserServices ui;
    platform::set_user_services(&ui);
    set_plugin_scan_helper(helper);
    set_plugin_scan_parallel(static_cast<unsigned>(state.range(0)));
    set_plugin_folders(bench_folder(), "");
    const std::filesystem::path base = std::filesystem::temp_directory_path() / "kv_plugin_scan_bench";
    size_t judged = 0;
    int run = 0;
    double helper_cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string config =
            (base / (std::to_string(state.range(0)) + "-" + std::to_string(run++))).string();
        std::filesystem::remove_all(config);
        std::filesystem::create_directories(config);
        setenv("KORVANTIS_CONFIG_DIR", config.c_str(), 1);
        plugin_scan_feedback feedback;
        feedback.progress = [&judged](const plugin_scan_progress& progress) { judged = progress.done; };
        const double cpu_before = children_cpu_seconds();
        state.ResumeTiming();
        scan_files_of_kind(KIND_PLUGIN_LIBRARY, &feedback);
        helper_cpu += children_cpu_seconds() - cpu_before;
    }
    state.counters["libraries"] = static_cast<double>(judged);
    // What the helpers cost the machine, whatever ran beside them.
    state.counters["helper_cpu_s"] = helper_cpu;
    std::filesystem::remove_all(base);
    unsetenv("KORVANTIS_CONFIG_DIR");
    set_plugin_folders("", "");
    ModuleFactory::Instance().RemovePathsOfKind(KIND_PLUGIN_LIBRARY);
    platform::set_user_services(nullptr);
}
BENCHMARK(BM_FirstScan)->Arg(2)->Arg(0)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace
} // namespace kv::bench

BENCHMARK_MAIN();
