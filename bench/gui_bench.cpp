// Fill and blit throughput of the 128 x 128 painting tile: every window paints through such a
// tile, one fill of the background and one blit to the window per tile, so these two bound how
// fast panels can repaint. Baseline: a plain memcpy of the tile's 64 KiB.
// Target: an opaque 128 x 128 blit under 10 us.
//
// The document window: opening a document of 1,000 modules up to the first paint of its structure
// view (target at most 300 ms), and a full repaint of a 1600 x 1000 structure view showing 200
// modules (target at most 8 ms). Baseline of the repaint: filling the same area with one colour.
//
// Wiring: while a wire is dragged in that view (200 modules, 198 wires), one mouse move up to the
// repainted window (the area the move invalidates, painted as a paint event would), the median over
// all moves (target at most 4 ms).
//
// A front panel of 64 knobs (sliders shown as skinned knobs with their titles and readouts, in the
// default skin): a full repaint of the panel view (target at most 4 ms). Baseline: filling the
// same area with one colour.
//
// A knob dragged on a panel while the engine plays: from the mouse move to the end of the engine
// block that first plays the new value, in engine blocks and turns of the GUI's engine pump
// (target at most one turn plus one block). The engine runs on its own thread, paced by the clock
// as a sound card paces it, and the sound output's last sample tells which block played what.

#include "bench/bench_views.h"
#include "editors/control.h"
#include "editors/module_families.h"
#include "engine/audio_driver.h"
#include "engine/bridge/engine_host.h"
#include "engine/bridge/graph_builder.h"
#include "engine/scheduler.h"
#include "model/base/model_services.h"
#include "model/document/container.h"
#include "model/document/document.h"
#include "model/document/objects/plug.h"
#include "model/document/objects/ug.h"
#include "panels/bmp_ctrl.h"
#include "panels/control_widgets.h"
#include "panels/module_box.h"
#include "panels/my_view_base.h"
#include "panels/plug_wnd.h"
#include "panels/scroll_decorator.h"
#include "panels/skin_default.h"
#include "platform/framework/clock.h"
#include "platform/framework/user_services.h"
#include "platform/gui/device_context.h"
#include "platform/gui/gui_application.h"
#include "platform/gui/gui_thread.h"
#include "platform/gui/mdi_frame.h"
#include "shell/my_view.h"
#include "shell/views.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kv::platform;
constexpr int tile = 128;

void BM_TileMemcpyBaseline(benchmark::State& state) {
    Surface from(tile, tile, 0x123456), to(tile, tile);
    for (auto _ : state) {
        std::memcpy(to.pixels(), from.pixels(), sizeof(uint32_t) * tile * tile);
        benchmark::DoNotOptimize(to.pixels());
    }
    state.SetItemsProcessed(state.iterations() * tile * tile);
}
BENCHMARK(BM_TileMemcpyBaseline);

void BM_TileBlit(benchmark::State& state) {
    Surface from(tile, tile, 0x123456), window(3 * tile, 2 * tile);
    DeviceContext dc(window);
    int x = 0;
    for (auto _ : state) {
        // Lands on a different window position each time, as the tiles of one paint do.
        dc.BitBlt(x, tile / 2, tile, tile, from, 0, 0);
        x = (x + 4) % (2 * tile);
        benchmark::DoNotOptimize(window.pixels());
    }
    state.SetItemsProcessed(state.iterations() * tile * tile);
}
BENCHMARK(BM_TileBlit);

void BM_TileFill(benchmark::State& state) {
    Surface surface(tile, tile);
    DeviceContext dc(surface);
    ColorRef colour = 0;
    for (auto _ : state) {
        dc.FillSolidRect({0, 0, tile, tile}, colour++);
        benchmark::DoNotOptimize(surface.pixels());
    }
    state.SetItemsProcessed(state.iterations() * tile * tile);
}
BENCHMARK(BM_TileFill);

void BM_TileXorPatternFill(benchmark::State& state) {
    Surface surface(tile, tile, 0x808080);
    DeviceContext dc(surface);
    dc.SelectBrush(Brush::pattern8x8({0x11, 0x44, 0x11, 0x44, 0x11, 0x44, 0x11, 0x44}));
    for (auto _ : state) {
        dc.PatBlt(0, 0, tile, tile, BlitOp::pat_invert);
        benchmark::DoNotOptimize(surface.pixels());
    }
    state.SetItemsProcessed(state.iterations() * tile * tile);
}
BENCHMARK(BM_TileXorPatternFill);

// --- The document window --------------------------------------------------------------------------

using kv::bench::bench_views;

using kv::bench::make_document;

// Modules in rows of 20, 80 pixels apart, 100 pixels between rows.
void fill(kv::CContainer& main, int count) {
    for (int i = 0; i < count; ++i) {
        auto* module = static_cast<kv::CUG*>(main.AddChild(kv::CDocOb::CreateModuleByName("ADSR")));
        const int x = 10 + (i % 20) * 80, y = 10 + (i / 20) * 100;
        module->SetViewRect(kv::VIEW_STRUCTURE, {x, y, x + 60, y + 20});
    }
}

std::string thousand_module_file() {
    static const std::string path = [] {
        std::string file = std::filesystem::temp_directory_path() / "kv_gui_bench_1000.kv1";
        kv::CKorvantisDocBase document;
        document.OnNewDocument();
        fill(*document.GetMainContainer(), 1000);
        document.OnSaveDocument(file);
        return file;
    }();
    return path;
}

size_t boxes_of(kv::CKorvantisView& view) {
    auto* frame = dynamic_cast<kv::ScrollDecorator*>(view.GetHosted());
    auto* shown = frame != nullptr ? dynamic_cast<kv::CMyView_base*>(frame->GetRoot()) : nullptr;
    return shown != nullptr ? shown->GetChildren().size() : 0;
}

void BM_OpenThousandModulesToFirstPaint(benchmark::State& state) {
    const std::string path = thousand_module_file();
    bench_views host;
    host.frame.MoveWindow({0, 0, 1280, 900});
    host.frame.ShowWindow(true);
    for (auto _ : state) {
        auto document = make_document(host);
        document->OnOpenDocument(path);
        kv::CKorvantisView& view = host.views.empty()
                                       ? host.Open(*document->GetMainContainer(), kv::VIEW_STRUCTURE)
                                       : *host.views.front();
        const Surface first = view.RenderOffscreen();
        benchmark::DoNotOptimize(first.pixels());
        state.PauseTiming();
        state.counters["boxes"] = static_cast<double>(boxes_of(view));
        state.counters["width"] = first.width();
        state.counters["height"] = first.height();
        document.reset();
        host.Clear();
        kv::platform::process_gui_events();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenThousandModulesToFirstPaint)->Unit(benchmark::kMillisecond);

struct repaint_fixture {
    bench_views host;
    std::unique_ptr<kv::CKorvantisDocBase> document = make_document(host);
    kv::ScrollDecorator* frame = nullptr;
    Surface surface{1600, 1000};

    repaint_fixture() {
        host.frame.MoveWindow({0, 0, 1800, 1200});
        host.frame.ShowWindow(true);
        document->OnNewDocument();
        fill(*document->GetMainContainer(), 200);
        kv::CKorvantisView& view = host.Open(*document->GetMainContainer(), kv::VIEW_STRUCTURE);
        frame = dynamic_cast<kv::ScrollDecorator*>(view.GetHosted());
        frame->SetRect({0, 0, 1600, 1000});
    }
    ~repaint_fixture() {
        document.reset();
        host.Clear();
    }
};

void BM_RepaintStructure1600x1000With200Modules(benchmark::State& state) {
    repaint_fixture f;
    state.counters["boxes"] = static_cast<double>(boxes_of(*f.host.views.front()));
    for (auto _ : state) {
        DeviceContext dc(f.surface);
        f.frame->PaintTiled(dc);
        benchmark::DoNotOptimize(f.surface.pixels());
    }
    state.SetItemsProcessed(state.iterations() * 1600 * 1000);
}
BENCHMARK(BM_RepaintStructure1600x1000With200Modules)->Unit(benchmark::kMillisecond);

// The plug view of the module's first plug of the direction, or null.
kv::CPlugWnd* plug_view_of(kv::CMyView& shown, kv::CUG* module, int direction) {
    auto* box = dynamic_cast<kv::Ctl_Wnd*>(shown.FindVisualOf(module));
    if (box == nullptr || box->GetInnerGroup() == nullptr) return nullptr;
    for (const kv::CGroup::group_item& item : box->GetInnerGroup()->GetItems())
        if (auto* plug_view = dynamic_cast<kv::CPlugWnd*>(item.visual);
            plug_view != nullptr && plug_view->GetPlug() != nullptr &&
            plug_view->GetPlug()->GetDirection() == direction &&
            plug_view->GetPlug()->GetDatatype() == kv::DT_FSAMPLE)
            return plug_view;
    return nullptr;
}

// The middle of the plug view where the mouse reaches it: in the frame's client coordinates, the
// view's own moved by the scroll position.
kv::platform::Point middle_of(kv::ScrollDecorator& frame, kv::CMyView& shown, kv::CPlugWnd* plug_view) {
    const kv::VisualRect r = plug_view->GetRect();
    const kv::platform::Point p = plug_view->MapPointTo(&shown, {r.width() / 2, r.height() / 2});
    return {p.x - frame.GetScrollOffset().x, p.y - frame.GetScrollOffset().y};
}

void BM_WireDragMoveToRepaintedFrame200Modules(benchmark::State& state) {
    repaint_fixture f;
    auto* shown = dynamic_cast<kv::CMyView*>(f.frame->GetRoot());
    std::vector<kv::CUG*> modules;
    for (kv::CDocOb* child : f.document->GetMainContainer()->GetChildren())
        if (auto* module = dynamic_cast<kv::CUG*>(child)) modules.push_back(module);
    if (shown == nullptr || modules.size() < 4) {
        state.SkipWithError("no structure view of the modules");
        return;
    }
    // A chain of wires through the view, as a patch has.
    for (size_t i = 1; i + 1 < modules.size(); ++i) {
        kv::CPlugWnd* out = plug_view_of(*shown, modules[i], kv::DR_OUT);
        kv::CPlugWnd* in = plug_view_of(*shown, modules[i + 1], kv::DR_IN);
        if (out != nullptr && in != nullptr) out->GetPlug()->Connect(in->GetPlug());
    }
    kv::platform::process_gui_events();
    state.counters["boxes"] = static_cast<double>(boxes_of(*f.host.views.front()));
    // The view opens wherever it was last scrolled to: it shows its top-left corner here, and the
    // drag runs from the first module placed (the children list holds the newest first) to the
    // 28th, both well inside the frame.
    f.frame->SetScrollPosition(0, 0);
    kv::CPlugWnd* from = plug_view_of(*shown, modules.back(), kv::DR_OUT);
    kv::CPlugWnd* target = plug_view_of(*shown, modules[modules.size() - 28], kv::DR_IN);
    if (from == nullptr || target == nullptr) {
        state.SkipWithError("no plug views to drag between");
        return;
    }
    const kv::platform::Point start = middle_of(*f.frame, *shown, from);
    const kv::platform::Point over = middle_of(*f.frame, *shown, target);
    const kv::platform::Point empty{over.x, over.y + 60};
    f.frame->OnLButtonDownRoute(kv::platform::mk_lbutton, start.x, start.y);
    if (!shown->IsWiring()) {
        state.SkipWithError("the press started no wire");
        return;
    }
    // The window repaints what a move invalidates: the old and the new rubber line and the plug
    // views that light up or go dark (the target's, beside the line's end), as a paint event
    // with that area as its clip.
    const kv::platform::Point anchor{shown->GetDragAnchor().x - f.frame->GetScrollOffset().x,
                                     shown->GetDragAnchor().y - f.frame->GetScrollOffset().y};
    const auto line_area = [&](kv::platform::Point end) {
        return kv::VisualRect{std::min(anchor.x, end.x), std::min(anchor.y, end.y), std::max(anchor.x, end.x),
                              std::max(anchor.y, end.y)}
            .inflate(2, 2);
    };
    const kv::VisualRect target_area = target->GetRectInWindow();
    std::vector<double> times;
    bool on_plug = false;
    for (auto _ : state) {
        // In turn over a plug the wire may join (it lights up) and over the empty view.
        on_plug = !on_plug;
        const kv::platform::Point p = on_plug ? over : empty;
        const kv::VisualRect dirty = line_area(over).unite(line_area(empty)).unite(target_area);
        const auto begin = std::chrono::steady_clock::now();
        f.frame->OnMouseMoveRoute(kv::platform::mk_lbutton, p.x, p.y);
        DeviceContext dc(f.surface);
        dc.PushClip(dirty);
        f.frame->PaintTiled(dc);
        benchmark::DoNotOptimize(f.surface.pixels());
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
    }
    f.frame->OnLButtonUpRoute(0, empty.x, empty.y);
    std::sort(times.begin(), times.end());
    if (!times.empty()) state.counters["median_ms"] = times[times.size() / 2];
}
BENCHMARK(BM_WireDragMoveToRepaintedFrame200Modules)->Unit(benchmark::kMillisecond);

void BM_RepaintPanelOf64Knobs(benchmark::State& state) {
    bench_views host;
    host.frame.MoveWindow({0, 0, 1000, 800});
    host.frame.ShowWindow(true);
    auto document = make_document(host);
    document->OnNewDocument();
    kv::CContainer& main = *document->GetMainContainer();
    for (int i = 0; i < 64; ++i) {
        auto* module = static_cast<kv::CUG*>(main.AddChild(kv::CDocOb::CreateModuleByName("Slider")));
        module->Initialise(false);
        module->FindPlug("Appearance")->SetValueText("3"); // a knob
        auto* knob = dynamic_cast<kv::CControl*>(module);
        if (knob != nullptr) knob->SetPatchValueDouble(-1, (i % 11) * 1.0);
        const int x = 10 + (i % 8) * 80, y = 10 + (i / 8) * 90;
        module->SetViewRect(kv::VIEW_PANEL, {x, y, x + 10, y + 10});
    }
    kv::CKorvantisView& view = host.Open(main, kv::VIEW_PANEL);
    auto* frame = dynamic_cast<kv::ScrollDecorator*>(view.GetHosted());
    if (frame == nullptr) {
        state.SkipWithError("no panel view");
        return;
    }
    frame->SetRect({0, 0, 660, 740});
    kv::platform::process_gui_events();
    state.counters["boxes"] = static_cast<double>(boxes_of(view));
    // Knobs whose image the skin gave them (a missing one would draw nothing and time nothing).
    int shown_knobs = 0;
    const std::function<void(kv::CVisualOb*)> count = [&](kv::CVisualOb* v) {
        if (auto* knob = dynamic_cast<kv::CMyBmpCtrl*>(v); knob != nullptr && knob->IsOpen()) ++shown_knobs;
        auto it = v->CreateChildIterator();
        for (it->First(); !it->IsDone(); it->Next()) count(it->CurrentItem());
    };
    count(frame);
    state.counters["knobs"] = shown_knobs;
    Surface surface(660, 740);
    for (auto _ : state) {
        DeviceContext dc(surface);
        frame->PaintTiled(dc);
        benchmark::DoNotOptimize(surface.pixels());
    }
    state.SetItemsProcessed(state.iterations() * 660 * 740);
    document.reset();
    host.Clear();
}
BENCHMARK(BM_RepaintPanelOf64Knobs)->Unit(benchmark::kMillisecond);

void BM_RepaintBaselineFill660x740(benchmark::State& state) {
    Surface surface(660, 740);
    DeviceContext dc(surface);
    ColorRef colour = 0;
    for (auto _ : state) {
        dc.FillSolidRect({0, 0, 660, 740}, colour++);
        benchmark::DoNotOptimize(surface.pixels());
    }
    state.SetItemsProcessed(state.iterations() * 660 * 740);
}
BENCHMARK(BM_RepaintBaselineFill660x740)->Unit(benchmark::kMillisecond);

void BM_RepaintBaselineFill1600x1000(benchmark::State& state) {
    Surface surface(1600, 1000);
    DeviceContext dc(surface);
    ColorRef colour = 0;
    for (auto _ : state) {
        dc.FillSolidRect({0, 0, 1600, 1000}, colour++);
        benchmark::DoNotOptimize(surface.pixels());
    }
    state.SetItemsProcessed(state.iterations() * 1600 * 1000);
}
BENCHMARK(BM_RepaintBaselineFill1600x1000)->Unit(benchmark::kMillisecond);

// --- A knob to the engine ---------------------------------------------------------------------------

// The engine's device: blocks at the pace of the clock, as a sound card plays them (the engine
// places an edit at the sample time of its moment, so audio time must follow the clock); the
// count of blocks played and the sound output's last sample of the latest one are kept.
class clocked_driver final : public kv::IO_base {
  public:
    bool open(const std::string&, bool, bool) override { return true; }
    void enumerate() override {
        if (is_enumerated()) return;
        add_device("<none>", "<none>");
        set_enumerated();
    }
    int32_t get_sample_rate() override { return requested_sample_rate(); }
    int32_t get_block_size() override { return kv::KvAudioMaster::engine_base_block(); }
    int32_t get_latency() override { return 0; }
    bool is_real_time() override { return true; }
    bool start() override {
        start_ms_ = kv::platform::now_ms();
        return true;
    }
    void run() override {
        kv::KvAudioMaster* master = get_master();
        const int64_t rate = get_sample_rate();
        if (master == nullptr || rate < 1) return;
        while (!master->stop_requested.load()) {
            master->process_span(get_block_size());
            blocks_.fetch_add(1, std::memory_order_release);
            const int64_t wait = master->clock * 1000 / rate - (kv::platform::now_ms() - start_ms_);
            if (wait > 0) kv::platform::sleep_ms(wait);
        }
    }
    void write_outputs(int32_t count, const float* const* channels) noexcept override {
        if (count > 0 && channels != nullptr && channels[0] != nullptr)
            last_.store(channels[0][count - 1], std::memory_order_relaxed);
    }
    int64_t blocks() const noexcept { return blocks_.load(std::memory_order_acquire); }
    float last() const noexcept { return last_.load(std::memory_order_relaxed); }

  private:
    int64_t start_ms_ = 0;
    std::atomic<int64_t> blocks_{0};
    std::atomic<float> last_{0.0f};
};

class clocked_app final : public kv::CKorvantisAppBase {
  public:
    kv::engine_graph_builder* GetFirstDocumentContainer() override { return document; }
    bool OpenAudioIo() override { return open_audio(&driver, "<none>", false, true); }

    kv::engine_graph_builder* document = nullptr;
    clocked_driver driver;
};

struct knob_to_engine {
    std::vector<int> blocks; // blocks begun after the move up to the first that played the value
    std::vector<double> ms;  // the time from the move to the end of that block
    std::vector<int> pumps;  // turns of the GUI's engine pump on the way
    double block_ms = 0.0;
};

// Waits until the engine has played `more` further blocks; false after a second.
bool blocks_pass(const clocked_driver& driver, int64_t more) {
    const int64_t until = driver.blocks() + more;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (driver.blocks() < until)
        if (std::chrono::steady_clock::now() > deadline) return false;
    return true;
}

// Plays main's engine and drags the knob once per iteration. The GUI's engine pump does not turn
// unless the new value has not been played a block after the move; then it turns once a block.
// False when it could not measure (the state says why).
bool knob_drag_to_engine(benchmark::State& state, kv::CContainer& main, kv::ScrollDecorator& frame,
                         kv::CMyBmpCtrl& knob, knob_to_engine& seen) {
    kv::document_graph_builder builder(main);
    clocked_app app;
    app.document = &builder;
    app.StartEngine(&builder);
    if (!app.IsAudioRunning()) {
        state.SkipWithError("the engine did not start");
        return false;
    }
    seen.block_ms = 1000.0 * app.driver.get_block_size() / std::max(1, app.driver.get_sample_rate());
    // A press in the knob's middle; each move then drags it 4 pixels up or back down.
    const kv::VisualRect r = knob.GetRectInWindow();
    const int x = (r.left + r.right) / 2;
    const int y = (r.top + r.bottom) / 2;
    frame.OnLButtonDownRoute(kv::platform::mk_lbutton, x, y);
    bool up = false;
    const char* error = nullptr;
    for (auto _ : state) {
        // The engine settled on the value before the move.
        if (!blocks_pass(app.driver, 3)) {
            error = "the engine stopped playing blocks";
            break;
        }
        const float before = app.driver.last();
        const int64_t first = app.driver.blocks();
        up = !up;
        const auto moved = std::chrono::steady_clock::now();
        frame.OnMouseMoveRoute(kv::platform::mk_lbutton, x, up ? y - 4 : y);
        int pumps = 0;
        int64_t pumped_at = first + 1;
        while (app.driver.last() == before) {
            const auto now = std::chrono::steady_clock::now();
            if (now - moved > std::chrono::seconds(1)) {
                error = "the engine did not play the new value within a second";
                break;
            }
            if (app.driver.blocks() > pumped_at) {
                app.PumpEngineMessages();
                ++pumps;
                pumped_at = app.driver.blocks();
            }
        }
        if (error != nullptr) break;
        seen.ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - moved).count());
        seen.blocks.push_back(static_cast<int>(app.driver.blocks() - first));
        seen.pumps.push_back(pumps);
    }
    if (error != nullptr) state.SkipWithError(error);
    frame.OnLButtonUpRoute(0, x, up ? y - 4 : y);
    app.StopEngine();
    app.PumpEngineMessages();
    return error == nullptr && !seen.ms.empty();
}

void BM_KnobDragMoveToEngineBlock(benchmark::State& state) {
    bench_views host;
    host.frame.MoveWindow({0, 0, 400, 300});
    host.frame.ShowWindow(true);
    auto document = make_document(host);
    document->OnNewDocument();
    kv::CContainer& main = *document->GetMainContainer();
    auto* slider = static_cast<kv::CUG*>(main.AddChild(kv::CDocOb::CreateModuleByName("Slider")));
    slider->Initialise(false);
    slider->FindPlug("Appearance")->SetValueText("3"); // a knob
    slider->SetViewRect(kv::VIEW_PANEL, {20, 20, 30, 30});
    auto* out = static_cast<kv::CUG*>(main.AddChild(kv::CDocOb::CreateModuleByName("Audio Out")));
    out->Initialise(false);
    if (main.AddWire(slider->FindPlug("Signal Out"), out->FindPlug("Left (Mono)")) == nullptr) {
        state.SkipWithError("no wire from the knob to the sound output");
        return;
    }
    kv::CKorvantisView& view = host.Open(main, kv::VIEW_PANEL);
    auto* frame = dynamic_cast<kv::ScrollDecorator*>(view.GetHosted());
    kv::CMyBmpCtrl* knob = nullptr;
    const std::function<void(kv::CVisualOb*)> find = [&](kv::CVisualOb* v) {
        if (auto* k = dynamic_cast<kv::CMyBmpCtrl*>(v); k != nullptr && k->IsOpen()) knob = k;
        auto it = v->CreateChildIterator();
        for (it->First(); !it->IsDone(); it->Next()) find(it->CurrentItem());
    };
    if (frame != nullptr) {
        frame->SetRect({0, 0, 300, 200});
        kv::platform::process_gui_events();
        find(frame);
    }
    if (knob == nullptr) {
        state.SkipWithError("no knob on the panel");
        return;
    }
    knob_to_engine seen;
    const bool played = knob_drag_to_engine(state, main, *frame, *knob, seen);
    document.reset();
    host.Clear();
    if (!played) return;
    std::sort(seen.ms.begin(), seen.ms.end());
    std::sort(seen.blocks.begin(), seen.blocks.end());
    state.counters["median_ms"] = seen.ms[seen.ms.size() / 2];
    state.counters["max_ms"] = seen.ms.back();
    state.counters["median_blocks"] = seen.blocks[seen.blocks.size() / 2];
    state.counters["max_blocks"] = seen.blocks.back();
    state.counters["max_pumps"] = *std::max_element(seen.pumps.begin(), seen.pumps.end());
    state.counters["block_ms"] = seen.block_ms;
}
BENCHMARK(BM_KnobDragMoveToEngineBlock)->Iterations(100)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // Offscreen, with a settings folder and program folder of its own.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::string home = std::filesystem::temp_directory_path() / "kv_gui_bench";
    std::filesystem::create_directories(home);
    setenv("KORVANTIS_HOME", home.c_str(), 1);
    setenv("KORVANTIS_CONFIG_DIR", home.c_str(), 1);
    kv::platform::GuiApplication gui(argc, argv);
    kv::platform::RecordingUserServices ui; // answers any question quietly
    kv::platform::set_user_services(&ui);
    kv::document_core_link link;
    kv::program_model_services().document_links = &link;
    kv::shell_visual_factory visuals;
    kv::program_model_services().object_visuals = &visuals;
    kv::register_all_modules();
    // The panels' skinned widgets, in the program's own default skin.
    kv::write_default_skin(home + "/skins/default");
    kv::install_control_widgets();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    kv::program_model_services().object_visuals = nullptr;
    kv::program_model_services().document_links = nullptr;
    kv::platform::set_user_services(nullptr);
    return 0;
}
