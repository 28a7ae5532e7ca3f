// Documents and engines at the size of their id spaces and voice limits:
// - BM_SliderDocument{Open,Save,Close}: one container of 1,000 to 32,800 sliders (each takes a
//   control id of the container's program domain when it joins, and asks whether the container
//   holds a "Patch Select" module when it is saved); every open checks that no two sliders share
//   an id, past the 32,768 ids that random draws reach too.
// - BM_PatchParameterDocument{Open,Save,Close}: patch-parameter modules giving the main
//   container's patch manager 1,000 to 48,000 parameters (past 32,768, ids come from above the
//   half that random draws reach).
// - BM_EngineStart: a polyphonic container of 128 voices whose voices hold 1,000 to 10,000
//   module copies in all: voices made, every copy opened into the run list.
// Baseline: each step must grow in proportion to its size; the "per_item" counter (ns per
// control, parameter or module copy) stays level from the smallest size to the largest, where a
// step that grew with the square of the size would multiply it by the ratio of the sizes.
// Targets: 8,000 sliders and 32,000 patch parameters open in under a second each.

#include "common/interface_object.h"
#include "editors/control.h"
#include "editors/module_families.h"
#include "engine/scheduler.h"
#include "engine/ug_container.h"
#include "engine/ug_generic_1_1.h"
#include "model/document/container.h"
#include "model/document/document.h"
#include "model/document/objects/doc_ob.h"
#include "model/document/objects/ug.h"
#include "model/patches/patch_manager.h"
#include "modules/control/midi_to_cv.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <unordered_set>

namespace {

using kv::CContainer;
using kv::CKorvantisDocBase;

// A folder of the run's own for the documents and the settings a save writes.
const std::string& work_folder() {
    static const std::string folder = [] {
        std::string path = (std::filesystem::temp_directory_path() / "kvscale-XXXXXX").string();
        if (::mkdtemp(path.data()) == nullptr) std::abort();
        ::setenv("KORVANTIS_CONFIG_DIR", (path + "/config").c_str(), 1);
        return path;
    }();
    return folder;
}

// A saved document of `count` modules of the type; `enough` says when the document is full.
template <class Enough>
std::string saved_document(const std::string& type, const std::string& name, Enough enough) {
    const std::string path = work_folder() + "/" + name + ".kv1";
    if (std::filesystem::exists(path)) return path;
    CKorvantisDocBase document;
    if (!document.OnNewDocument()) std::abort();
    CContainer& main = *document.GetMainContainer();
    for (int i = 0; !enough(main, i); ++i) {
        auto* module = static_cast<kv::CUG*>(main.AddChild(kv::CDocOb::CreateModuleByName(type)));
        if (module == nullptr) std::abort();
        module->Initialise(false);
    }
    if (!document.OnSaveDocument(path)) std::abort();
    return path;
}

std::string slider_document(int sliders) {
    return saved_document("Slider", "sliders" + std::to_string(sliders),
                          [sliders](CContainer&, int made) { return made >= sliders; });
}

std::string patch_parameter_document(int parameters) {
    return saved_document(
        "PatchMemFloatIn", "parameters" + std::to_string(parameters), [parameters](CContainer& main, int) {
            return static_cast<int>(main.GetPatchManager()->GetParameterCount()) >= parameters;
        });
}

void per_item(benchmark::State& state, int items) {
    state.counters["items"] = items;
    state.counters["per_item"] = benchmark::Counter(items, benchmark::Counter::kIsIterationInvariantRate |
                                                               benchmark::Counter::kInvert);
}

// The panel controls of the main container must each hold an id of their own (the ids past
// 32,767 included): a run that finds two alike stops.
void check_slider_ids(CContainer& main) {
    std::unordered_set<int32_t> ids;
    for (kv::CDocOb* child : main.GetChildren()) {
        if (auto* slider = dynamic_cast<kv::CControl*>(child); slider != nullptr)
            if (!ids.insert(slider->GetParameterId()).second) std::abort();
    }
}

void open_document(benchmark::State& state, const std::string& path, int items) {
    for (auto _ : state) {
        auto document = std::make_unique<CKorvantisDocBase>();
        if (!document->OnOpenDocument(path)) state.SkipWithError("open failed");
        state.PauseTiming();
        check_slider_ids(*document->GetMainContainer());
        document.reset();
        state.ResumeTiming();
    }
    per_item(state, items);
}

void save_document(benchmark::State& state, const std::string& path, int items) {
    CKorvantisDocBase document;
    if (!document.OnOpenDocument(path)) state.SkipWithError("open failed");
    const std::string copy = path + ".saved.kv1";
    for (auto _ : state) {
        if (!document.OnSaveDocument(copy)) state.SkipWithError("save failed");
    }
    per_item(state, items);
}

void close_document(benchmark::State& state, const std::string& path, int items) {
    for (auto _ : state) {
        state.PauseTiming();
        auto document = std::make_unique<CKorvantisDocBase>();
        if (!document->OnOpenDocument(path)) state.SkipWithError("open failed");
        state.ResumeTiming();
        document.reset();
    }
    per_item(state, items);
}

void BM_SliderDocumentOpen(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    open_document(state, slider_document(n), n);
}
void BM_SliderDocumentSave(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    save_document(state, slider_document(n), n);
}
void BM_SliderDocumentClose(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    close_document(state, slider_document(n), n);
}
void BM_PatchParameterDocumentOpen(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    open_document(state, patch_parameter_document(n), n);
}
void BM_PatchParameterDocumentSave(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    save_document(state, patch_parameter_document(n), n);
}
void BM_PatchParameterDocumentClose(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    close_document(state, patch_parameter_document(n), n);
}

// --- engine start ---------------------------------------------------------------------------------

class pass_through final : public kv::ug_module<pass_through, kv::ug_generic_1_1> {
  public:
    void process(int32_t pos, int32_t count) noexcept override {
        for (int32_t i = pos; i < pos + count; ++i) out_ptr[i] = in_ptr[i];
    }
};

constexpr int voices = 128;

// A note source feeding a chain of pass-through modules in a container of 128 voices: every
// module lies on the voice's path, so each voice holds a copy of all of them.
struct voiced_graph {
    explicit voiced_graph(int modules_per_voice) {
        master.choose_block_size(64);
        top.master = &master;
        top.polyphony = voices;
        auto* notes = static_cast<kv::ug_midi_to_cv*>(add(std::make_unique<kv::ug_midi_to_cv>()));
        kv::UPlug* from = notes->plugs[kv::ug_midi_to_cv::plug_gate].get();
        for (int i = 1; i < modules_per_voice; ++i) {
            kv::ug_base* m = add(std::make_unique<pass_through>());
            kv::connect_plugs(from, m->plugs[0].get());
            from = m->plugs[1].get();
        }
    }
    kv::ug_base* add(std::unique_ptr<kv::ug_base> m) {
        m->master = &master;
        m->create_plugs_from_descriptions();
        m->create_plug_buffers();
        m->count_audio_plugs();
        return top.add_module(std::move(m));
    }
    // What an engine start does once the graph is built.
    void start() {
        top.bypass_io_plugs();
        top.sort_modules();
        top.create_voices();
        master.attach_container(&top);
    }

    kv::KvAudioMaster master{nullptr};
    kv::ug_container top;
};

void BM_EngineStart(benchmark::State& state) {
    const int copies = static_cast<int>(state.range(0));
    const int per_voice = copies / voices;
    for (auto _ : state) {
        state.PauseTiming();
        auto graph = std::make_unique<voiced_graph>(per_voice);
        state.ResumeTiming();
        graph->start();
        state.PauseTiming();
        int linked = 0;
        for (kv::ug_base* m = graph->master.get_run_list_head(); m != nullptr; m = m->run_next) ++linked;
        if (linked < per_voice * voices) state.SkipWithError("voices were not made");
        graph.reset();
        state.ResumeTiming();
    }
    per_item(state, per_voice * voices);
}

BENCHMARK(BM_SliderDocumentOpen)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Arg(8000)
    ->Arg(16000)
    ->Arg(32800)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SliderDocumentSave)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Arg(8000)
    ->Arg(16000)
    ->Arg(32800)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SliderDocumentClose)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Arg(8000)
    ->Arg(16000)
    ->Arg(32800)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PatchParameterDocumentOpen)
    ->Arg(1000)
    ->Arg(8000)
    ->Arg(32000)
    ->Arg(48000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PatchParameterDocumentSave)
    ->Arg(1000)
    ->Arg(8000)
    ->Arg(32000)
    ->Arg(48000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PatchParameterDocumentClose)
    ->Arg(1000)
    ->Arg(8000)
    ->Arg(32000)
    ->Arg(48000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineStart)->Arg(1024)->Arg(2048)->Arg(4096)->Arg(10240)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    kv::register_all_modules();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(work_folder());
    return 0;
}
