// Opening, saving and closing a whole document on disk: modules of 20 plugs each, two wires per
// module; and opening and closing documents of patch-parameter modules, 1,000 and 32,000. Target: at 1,000
// modules (20,000 plugs, 2,000 wires) each step under 100 ms, and each growing in proportion to the document,
// which the two sizes show: the "per_plug" counter must stay level from 1,000 modules to 8,000 (a step that
// grew with the square of a module's or a container's children would make it eight times as large).
// - BM_Edit/<edit>[/Undo|/Redo]/<modules>: Delete, Cut, Paste (of a copy of everything) and
//   Containerise with every module of such a document selected, and the undo and redo of each;
//   ContaineriseAlternate with every other module selected, so that every wire crosses the wall.
//   Target: at 8,000 modules each at most 0.3 s; at 32,000 at most four times that.

#include "editors/module_families.h"
#include "model/catalogue/module_factory.h"
#include "model/catalogue/module_info.h"
#include "model/document/container.h"
#include "model/document/document.h"
#include "model/document/objects/doc_ob.h"
#include "model/document/objects/plug.h"
#include "model/document/objects/ug.h"
#include "model/undo/command_mgr.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using kv::CContainer;
using kv::CKorvantisDocBase;

constexpr int plugs_per_module = 20;
constexpr int wires_per_module = 2;

// Ten inputs and ten outputs.
constexpr kv::plug_table_entry bench_plugs[plugs_per_module] = {
    {"In 0", kv::DR_IN, kv::DT_FSAMPLE, "0", "", 0},  {"In 1", kv::DR_IN, kv::DT_FSAMPLE, "0", "", 0},
    {"In 2", kv::DR_IN, kv::DT_FSAMPLE, "0", "", 0},  {"In 3", kv::DR_IN, kv::DT_FSAMPLE, "0", "", 0},
    {"In 4", kv::DR_IN, kv::DT_FSAMPLE, "0", "", 0},  {"In 5", kv::DR_IN, kv::DT_FLOAT, "1", "", 0},
    {"In 6", kv::DR_IN, kv::DT_FLOAT, "1", "", 0},    {"In 7", kv::DR_IN, kv::DT_FLOAT, "1", "", 0},
    {"In 8", kv::DR_IN, kv::DT_TEXT, "", "", 0},      {"In 9", kv::DR_IN, kv::DT_ENUM, "0", "A,B,C", 0},
    {"Out 0", kv::DR_OUT, kv::DT_FSAMPLE, "", "", 0}, {"Out 1", kv::DR_OUT, kv::DT_FSAMPLE, "", "", 0},
    {"Out 2", kv::DR_OUT, kv::DT_FSAMPLE, "", "", 0}, {"Out 3", kv::DR_OUT, kv::DT_FSAMPLE, "", "", 0},
    {"Out 4", kv::DR_OUT, kv::DT_FSAMPLE, "", "", 0}, {"Out 5", kv::DR_OUT, kv::DT_FLOAT, "0", "", 0},
    {"Out 6", kv::DR_OUT, kv::DT_FLOAT, "0", "", 0},  {"Out 7", kv::DR_OUT, kv::DT_FLOAT, "0", "", 0},
    {"Out 8", kv::DR_OUT, kv::DT_TEXT, "", "", 0},    {"Out 9", kv::DR_OUT, kv::DT_ENUM, "0", "", 0},
};
constexpr const char* bench_type = "Bench Twenty";

// One input that multiplies: each wire to its spare adds a plug.
constexpr kv::plug_table_entry spare_plugs[] = {
    {"Input", kv::DR_IN, kv::DT_FSAMPLE, "", "", kv::IO_AUTODUPLICATE | kv::IO_RENAME},
};
constexpr const char* spares_type = "Bench Spares";

// A folder of the run's own for the documents and the settings a save writes.
const std::string& work_folder() {
    static const std::string folder = [] {
        std::string path = (std::filesystem::temp_directory_path() / "kvbench-XXXXXX").string();
        if (::mkdtemp(path.data()) == nullptr) std::abort();
        ::setenv("KORVANTIS_CONFIG_DIR", (path + "/config").c_str(), 1);
        return path;
    }();
    return folder;
}

// A saved document of the given number of modules; module i feeds module i + 1 twice.
std::string saved_document(int modules) {
    const std::string path = work_folder() + "/doc" + std::to_string(modules) + ".kv1";
    if (std::filesystem::exists(path)) return path;
    CKorvantisDocBase document;
    if (!document.OnNewDocument()) std::abort();
    CContainer& main = *document.GetMainContainer();
    std::vector<kv::CUG*> added;
    for (int i = 0; i < modules; ++i) {
        auto* module = static_cast<kv::CUG*>(main.AddChild(kv::CDocOb::CreateModuleByName(bench_type)));
        module->Initialise(false);
        module->SetTitle("M" + std::to_string(i));
        added.push_back(module);
    }
    for (int i = 0; i + 1 < modules; ++i) {
        for (int w = 0; w < wires_per_module; ++w)
            (void)added[i]->GetPlug(10 + w)->Connect(added[i + 1]->GetPlug(w));
    }
    if (!document.OnSaveDocument(path)) std::abort();
    return path;
}

// A saved document of patch-parameter modules ("PatchMemFloatIn"): each gives the main
// container's patch manager a parameter, which every feature plug asks for while the document
// opens and closes.
constexpr const char* patch_type = "PatchMemFloatIn";
int patch_plugs_per_module = 0; // learned from the first module made

std::string saved_patch_document(int modules) {
    const std::string path = work_folder() + "/patch" + std::to_string(modules) + ".kv1";
    if (std::filesystem::exists(path)) return path;
    CKorvantisDocBase document;
    if (!document.OnNewDocument()) std::abort();
    CContainer& main = *document.GetMainContainer();
    for (int i = 0; i < modules; ++i) {
        auto* module = static_cast<kv::CUG*>(main.AddChild(kv::CDocOb::CreateModuleByName(patch_type)));
        module->Initialise(false);
        module->SetTitle("P" + std::to_string(i));
        patch_plugs_per_module = static_cast<int>(module->GetPlugCount());
    }
    if (!document.OnSaveDocument(path)) std::abort();
    return path;
}

void set_counters(benchmark::State& state, int modules, int plugs_per = plugs_per_module) {
    state.counters["plugs"] = modules * plugs_per;
    state.counters["per_plug"] =
        benchmark::Counter(static_cast<double>(modules) * plugs_per,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_DocumentOpen(benchmark::State& state) {
    const int modules = static_cast<int>(state.range(0));
    const std::string path = saved_document(modules);
    for (auto _ : state) {
        auto document = std::make_unique<CKorvantisDocBase>();
        if (!document->OnOpenDocument(path)) state.SkipWithError("open failed");
        state.PauseTiming();
        document.reset();
        state.ResumeTiming();
    }
    set_counters(state, modules);
}

void BM_DocumentSave(benchmark::State& state) {
    const int modules = static_cast<int>(state.range(0));
    CKorvantisDocBase document;
    if (!document.OnOpenDocument(saved_document(modules))) state.SkipWithError("open failed");
    const std::string path = work_folder() + "/saved" + std::to_string(modules) + ".kv1";
    for (auto _ : state) {
        if (!document.OnSaveDocument(path)) state.SkipWithError("save failed");
    }
    set_counters(state, modules);
}

void BM_DocumentClose(benchmark::State& state) {
    const int modules = static_cast<int>(state.range(0));
    const std::string path = saved_document(modules);
    for (auto _ : state) {
        state.PauseTiming();
        auto document = std::make_unique<CKorvantisDocBase>();
        if (!document->OnOpenDocument(path)) state.SkipWithError("open failed");
        state.ResumeTiming();
        document.reset();
    }
    set_counters(state, modules);
}

// Opening and closing documents of patch-parameter modules: both were quadratic in the modules
// (every feature plug walked the manager's whole parameter list).
void BM_PatchDocumentOpen(benchmark::State& state) {
    const int modules = static_cast<int>(state.range(0));
    const std::string path = saved_patch_document(modules);
    for (auto _ : state) {
        auto document = std::make_unique<CKorvantisDocBase>();
        if (!document->OnOpenDocument(path)) state.SkipWithError("open failed");
        state.PauseTiming();
        document.reset();
        state.ResumeTiming();
    }
    set_counters(state, modules, patch_plugs_per_module);
}

void BM_PatchDocumentClose(benchmark::State& state) {
    const int modules = static_cast<int>(state.range(0));
    const std::string path = saved_patch_document(modules);
    for (auto _ : state) {
        state.PauseTiming();
        auto document = std::make_unique<CKorvantisDocBase>();
        if (!document->OnOpenDocument(path)) state.SkipWithError("open failed");
        state.ResumeTiming();
        document.reset();
    }
    set_counters(state, modules, patch_plugs_per_module);
}

// Closing a document whose one module has thousands of plugs (each with a wire). The target is
// the same: per_plug level from the smaller size to the larger.
void BM_CloseModuleWithManyPlugs(benchmark::State& state) {
    const int plugs = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto document = std::make_unique<CKorvantisDocBase>();
        if (!document->OnNewDocument()) state.SkipWithError("new failed");
        CContainer& main = *document->GetMainContainer();
        const auto add = [&](const char* type) {
            auto* module = static_cast<kv::CUG*>(main.AddChild(kv::CDocOb::CreateModuleByName(type)));
            module->Initialise(false);
            return module;
        };
        kv::CUG* source = add(bench_type);
        kv::CUG* sink = add(spares_type);
        for (int i = 0; i < plugs; ++i)
            (void)source->GetPlug(10)->Connect(sink->GetPlug(sink->GetPlugCount() - 1));
        if (static_cast<int>(sink->GetPlugCount()) < plugs)
            state.SkipWithError("the spares did not multiply");
        state.ResumeTiming();
        document.reset();
    }
    state.counters["per_plug"] = benchmark::Counter(plugs, benchmark::Counter::kIsIterationInvariantRate |
                                                               benchmark::Counter::kInvert);
}
BENCHMARK(BM_CloseModuleWithManyPlugs)->Arg(3000)->Arg(6000)->Unit(benchmark::kMillisecond)->Iterations(3);

// Edits of a selection of every module of the document, then their undo and redo: each must cost
// in proportion to what it moves. Target: at 8,000 modules each at most 0.3 s, at 32,000 at most
// four times that.
enum class edit { delete_, cut, paste, containerise, containerise_alternate };
enum class phase { edit, undo, redo };

void run_edit(edit what, CContainer& main) {
    switch (what) {
    case edit::delete_:
        main.DeleteSelection();
        break;
    case edit::cut:
        if (main.CopySelection()) main.DeleteSelection();
        break;
    case edit::paste:
        main.Paste(-1, -1, kv::VIEW_STRUCTURE);
        break;
    case edit::containerise:
    case edit::containerise_alternate:
        (void)main.Containerize();
        break;
    }
}

void BM_EditSelection(benchmark::State& state, edit what, phase when) {
    const int modules = static_cast<int>(state.range(0));
    const std::string path = saved_document(modules);
    for (auto _ : state) {
        auto document = std::make_unique<CKorvantisDocBase>();
        auto history = std::make_unique<kv::CommandMgr>(*document);
        kv::CommandMgr& undo = *history;
        document->SetUndoHistory(std::move(history));
        if (!document->OnOpenDocument(path)) state.SkipWithError("open failed");
        CContainer& main = *document->GetMainContainer();
        main.SelectAllExcept(true, nullptr);
        if (what == edit::containerise_alternate) {
            // Every wire of the chain then crosses the new container's wall.
            bool keep = true;
            for (kv::CDocOb* child : main.GetChildren()) {
                if (dynamic_cast<kv::CUG*>(child) == nullptr) continue;
                child->SetSelected(keep, false);
                keep = !keep;
            }
        }
        if (what == edit::paste && !main.CopySelection()) state.SkipWithError("copy failed");
        const auto timed = [](auto&& step) {
            const auto begin = std::chrono::steady_clock::now();
            step();
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        };
        double seconds = timed([&] { run_edit(what, main); });
        undo.TakeCheckpoint("edit");
        if (when != phase::edit) {
            const double undone = timed([&] { undo.Undo(); });
            seconds = when == phase::undo ? undone : timed([&] { undo.Redo(); });
        }
        state.SetIterationTime(seconds);
        document.reset();
    }
    state.counters["modules"] = modules;
    state.counters["per_module"] = benchmark::Counter(modules, benchmark::Counter::kIsIterationInvariantRate |
                                                                   benchmark::Counter::kInvert);
}

void register_edit_benchmarks() {
    const std::vector<int> full = {1000, 8000, 32000};
    // Every wire crosses the wall; 32,000 would keep the test command's short run of every
    // benchmark busy too long.
    const std::vector<int> short_run = {1000, 4000, 8000};
    const struct {
        const char* name;
        edit what;
        const std::vector<int>& sizes;
    } edits[] = {{"Delete", edit::delete_, full},
                 {"Cut", edit::cut, full},
                 {"Paste", edit::paste, full},
                 {"Containerise", edit::containerise, full},
                 {"ContaineriseAlternate", edit::containerise_alternate, short_run}};
    const struct {
        const char* name;
        phase when;
    } phases[] = {{"", phase::edit}, {"/Undo", phase::undo}, {"/Redo", phase::redo}};
    for (const auto& e : edits) {
        for (const auto& p : phases) {
            auto* registered =
                benchmark::RegisterBenchmark((std::string("BM_Edit/") + e.name + p.name).c_str(),
                                             [what = e.what, when = p.when](benchmark::State& state) {
                                                 BM_EditSelection(state, what, when);
                                             });
            for (const int modules : e.sizes) registered->Arg(modules);
            registered->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
        }
    }
}

// Each closing needs an opening first, untimed: a fixed count keeps the run short.
BENCHMARK(BM_DocumentOpen)->Arg(1000)->Arg(8000)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_DocumentSave)->Arg(1000)->Arg(8000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocumentClose)->Arg(1000)->Arg(8000)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_PatchDocumentOpen)->Arg(1000)->Arg(32000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PatchDocumentClose)->Arg(1000)->Arg(32000)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    kv::register_all_modules();
    kv::ModuleFactory::Instance().RegisterModule(std::make_unique<kv::Module_Info>(
        kv::module_descriptor{bench_type, 0, 0, nullptr, nullptr, kv::MI_STRUCTURE_VIEW, bench_plugs}));
    kv::ModuleFactory::Instance().RegisterModule(std::make_unique<kv::Module_Info>(
        kv::module_descriptor{spares_type, 0, 0, nullptr, nullptr, kv::MI_STRUCTURE_VIEW, spare_plugs}));
    register_edit_benchmarks();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(work_folder());
    return 0;
}
