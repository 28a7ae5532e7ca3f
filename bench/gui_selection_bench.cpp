// Selection in a large structure view: Select All (the edit command), a click on empty space that
// deselects everything, a rubber band over every box, a click that selects one module, Delete of every
// module and Paste of a copy of every module, each up to the repainted window, in documents of 1,000 and
// 8,000 envelopes, each gating the next, in a window as large as the screen allows. Target: under 100 ms each
// at 8,000 modules, and time in proportion to the modules whose selection changes. Baseline: the same window
// repainted whole with no selection change.

#include "bench/bench_views.h"
#include "editors/module_families.h"
#include "model/base/model_services.h"
#include "model/document/container.h"
#include "model/document/document.h"
#include "model/document/objects/plug.h"
#include "model/document/objects/ug.h"
#include "panels/my_view_base.h"
#include "panels/scroll_decorator.h"
#include "platform/framework/user_services.h"
#include "platform/gui/gui_application.h"
#include "platform/gui/gui_thread.h"
#include "platform/gui/mdi_frame.h"
#include "shell/commands.h"
#include "shell/my_view.h"
#include "shell/views.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace kv::platform;

using kv::bench::bench_views;

// Where the boxes stand: rows of `columns` modules, `dx` pixels apart, `dy` between rows; stacked
// layouts are chains of multipliers in a view tiled over a screen-sized frame.
struct layout {
    int columns;
    int dx;
    int dy;
    bool stacked;
};
// Rows of 40 envelopes apart from each other, in the view's own window size.
constexpr layout apart{40, 80, 40, false};
// Rows of 100 boxes that overlap their neighbours, so that one band over the screen covers every
// box: the window benchmark's rubber band, where one screen holds thousands of boxes, their
// captions, plug labels and wires on top of each other, and the whole screen is repainted.
constexpr layout overlapping{100, 14, 10, true};

// A structure view of `count` modules laid out as `where` says, each gating (or feeding) the next,
// shown and painted once.
struct selection_fixture {
    bench_views host;
    std::unique_ptr<kv::CKorvantisDocBase> document = kv::bench::make_document(host);
    kv::CContainer* main = nullptr;
    kv::CUG* first = nullptr;
    kv::CUG* previous = nullptr;
    kv::CKorvantisView* view = nullptr;
    kv::CMyView* shown = nullptr;
    layout where;
    int count;

    explicit selection_fixture(int modules, layout at = apart) : where(at), count(modules) {
        const bool dense = where.stacked;
        if (dense)
            host.frame.MoveWindow({0, 0, 1900, 1180});
        else // a frame that could show every box; the view keeps its own size
            host.frame.MoveWindow({0, 0, 3300, 10 + (count / 40 + 1) * 40 + 100});
        host.frame.ShowWindow(true);
        document->OnNewDocument();
        main = document->GetMainContainer();
        const char* type = dense ? "Multiply" : "ADSR";
        const char* output = dense ? "Output" : "Signal Out";
        const char* input = dense ? "Input 1" : "Gate";
        for (int i = 0; i < count; ++i) {
            auto* module = static_cast<kv::CUG*>(main->AddChild(kv::CDocOb::CreateModuleByName(type)));
            const int x = 10 + (i % where.columns) * where.dx, y = 10 + (i / where.columns) * where.dy;
            module->SetViewRect(kv::VIEW_STRUCTURE, {x, y, x + 60, y + 20});
            if (first == nullptr) first = module;
            // Each module feeds the next, so that every box has a wire to repaint.
            if (previous != nullptr) main->AddWire(previous->FindPlug(output), module->FindPlug(input));
            previous = module;
        }
        view = &host.Open(*main, kv::VIEW_STRUCTURE);
        // As the window benchmark has it: the one view tiled over the whole document area.
        if (dense) host.frame.Tile();
        auto* frame = dynamic_cast<kv::ScrollDecorator*>(view->GetHosted());
        shown = frame != nullptr ? dynamic_cast<kv::CMyView*>(frame->GetRoot()) : nullptr;
        process_gui_events();
    }
    // A rubber band drawn from empty space at the top left over every box.
    void band_over_everything() {
        if (shown == nullptr) return;
        const int right = 10 + where.columns * where.dx + 200,
                  bottom = 10 + (count / where.columns + 1) * where.dy + 400; // boxes grow to their plugs
        shown->DoLButtonDown(0, 2, 2);
        shown->DoMouseMove(0, right, bottom);
        shown->DoLButtonUp(0, right, bottom);
    }
    // A press and release of the left button on empty space in edit mode.
    void click_empty_space() {
        if (shown == nullptr) return;
        shown->DoLButtonDown(0, 5, 5);
        shown->DoLButtonUp(0, 5, 5);
    }
    ~selection_fixture() {
        document.reset();
        host.views.clear();
        host.closed.clear();
        process_gui_events();
    }
};

// What a view does after a selection change: the window repaints what was invalidated.
void repaint() {
    process_gui_events();
}

void BM_SelectAll(benchmark::State& state) {
    selection_fixture f(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        f.view->OnViewCommand(kv::ID_EDIT_SELECT_ALL);
        repaint();
        state.PauseTiming();
        f.main->SelectAllExcept(false, nullptr);
        repaint();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SelectAll)->Arg(1000)->Arg(8000)->Unit(benchmark::kMillisecond);

// A click on empty space with everything selected.
void BM_DeselectAll(benchmark::State& state) {
    selection_fixture f(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        f.main->SelectAllExcept(true, nullptr);
        repaint();
        state.ResumeTiming();
        f.click_empty_space();
        repaint();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DeselectAll)->Arg(1000)->Arg(8000)->Unit(benchmark::kMillisecond);

// A rubber band over every box with nothing selected before: boxes apart (overlapping:0) or
// stacked on one screen (overlapping:1).
void BM_RubberBand(benchmark::State& state) {
    selection_fixture f(static_cast<int>(state.range(0)), state.range(1) != 0 ? overlapping : apart);
    for (auto _ : state) {
        f.band_over_everything();
        repaint();
        state.PauseTiming();
        int selected = 0;
        for (kv::CDocOb* child : f.main->GetChildren())
            if (dynamic_cast<kv::CUG*>(child) != nullptr && child->IsSelected()) ++selected;
        state.counters["selected"] = selected;
        f.main->SelectAllExcept(false, nullptr);
        repaint();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RubberBand)
    ->ArgNames({"modules", "overlapping"})
    ->ArgsProduct({{1000, 8000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// A plain click on one module while another is selected: it alone is selected.
void BM_SelectOne(benchmark::State& state) {
    selection_fixture f(static_cast<int>(state.range(0)));
    kv::CDocOb* last = f.main->GetChildren().back();
    bool flip = false;
    for (auto _ : state) {
        (flip ? f.first : last)->SetSelected(true, true);
        repaint();
        flip = !flip;
    }
}
BENCHMARK(BM_SelectOne)->Arg(1000)->Arg(8000)->Unit(benchmark::kMillisecond);

// Delete with every module selected, up to the repainted window: the view lets go of each box.
void BM_DeleteAll(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto f = std::make_unique<selection_fixture>(static_cast<int>(state.range(0)));
        f->main->SelectAllExcept(true, nullptr);
        repaint();
        state.ResumeTiming();
        f->main->DeleteSelection();
        repaint();
        state.PauseTiming();
        f.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DeleteAll)->Arg(1000)->Arg(8000)->Iterations(1)->Unit(benchmark::kMillisecond);

// Paste of a copy of every module beside them, up to the repainted window: the view makes a box
// for each pasted module and wire and brings each to the front.
void BM_PasteAll(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto f = std::make_unique<selection_fixture>(static_cast<int>(state.range(0)));
        f->main->SelectAllExcept(true, nullptr);
        if (!f->main->CopySelection()) state.SkipWithError("copy failed");
        repaint();
        state.ResumeTiming();
        f->main->Paste(-1, -1, kv::VIEW_STRUCTURE);
        repaint();
        state.PauseTiming();
        f.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PasteAll)->Arg(1000)->Arg(8000)->Iterations(1)->Unit(benchmark::kMillisecond);

// Baseline: the whole window repainted with nothing changed.
void BM_RepaintWholeView(benchmark::State& state) {
    selection_fixture f(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        for (auto& view : f.host.views)
            if (auto* frame = dynamic_cast<kv::ScrollDecorator*>(view->GetHosted())) frame->Invalidate(false);
        repaint();
    }
}
BENCHMARK(BM_RepaintWholeView)->Arg(1000)->Arg(8000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::string home = std::filesystem::temp_directory_path() / "kv_gui_selection_bench";
    std::filesystem::create_directories(home);
    setenv("KORVANTIS_HOME", home.c_str(), 1);
    setenv("KORVANTIS_CONFIG_DIR", home.c_str(), 1);
    kv::platform::GuiApplication gui(argc, argv);
    kv::platform::RecordingUserServices ui;
    kv::platform::set_user_services(&ui);
    kv::document_core_link link;
    kv::program_model_services().document_links = &link;
    kv::shell_visual_factory visuals;
    kv::program_model_services().object_visuals = &visuals;
    kv::register_all_modules();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
