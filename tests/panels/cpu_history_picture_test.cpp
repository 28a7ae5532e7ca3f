// A module's CPU history as its window draws it: the line of the samples over the middle line, the
// average in the top right corner and a square per engine copy of the module in the colour of its
// state, worked out here from the figures the test feeds; the picture following each new sample;
// and the window made by the panel widgets following an engine that runs.

#include "engine/bridge/graph_builder.h"
#include "engine/scheduler.h"
#include "engine/ug_base.h"
#include "model/base/model_services.h"
#include "model/base/ui_msg_target.h"
#include "model/document/container.h"
#include "model/document/objects/cpu_history_parameter.h"
#include "model/document/parameter_adapters.h"
#include "panels/cpu_history_visual.h"
#include "panels/param_controls.h"
#include "panels/visual_ob.h"
#include "platform/framework/clock.h"

#include "tests/panels/drawn_picture_fixture.h"

#include "support/engine_run.h"
#include "support/owned_as.h"
#include "tools/engine_harness.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

namespace kv::test::cpu_history_picture_test {

// An engine that notes what the histories ask of modules with a twin; the test answers for it.
class scripted_engine final : public engine_link {
  public:
    bool AskCpuReport(CUG& module, int32_t serial) override {
        if (module.GetDspObject() == nullptr) return false;
        asked.push_back(serial);
        return true;
    }
    void AddCpuWatcher(cpu_load_watcher&) override { ++watchers; }
    void RemoveCpuWatcher(cpu_load_watcher&) override { --watchers; }

    std::vector<int32_t> asked;
    int watchers = 0;
};

// The twin's answer to the last ask: the ticks and the states of the copies, twin first.
cpu_report answer(const scripted_engine& engine, uint64_t ticks, std::initializer_list<uint8_t> states = {}) {
    cpu_report r;
    r.serial = engine.asked.empty() ? 0 : engine.asked.back();
    r.ticks = ticks;
    for (const uint8_t state : states) r.states[r.copies++] = state;
    return r;
}

parameter_cpu_history* cpu_history(CUG& module) {
    auto it = module.GetParameterIterator();
    for (it->First(); !it->IsDone(); it->Next())
        if (auto* h = dynamic_cast<parameter_cpu_history*>(it->CurrentItem())) return h;
    return nullptr;
}

constexpr uint32_t black = 0x000000;
constexpr uint32_t mid_green = 0x006400;
constexpr uint32_t bright_green = 0x00FF00;
// The copies' squares: RGB 0,255,55 running, 155,90,0 sleeping, 155,0,0 suspended.
constexpr uint32_t running_green = 0x00FF37;
constexpr uint32_t sleeping_orange = 0x9B5A00;
constexpr uint32_t suspended_red = 0x9B0000;
constexpr uint8_t running = cpu_report::running;
constexpr uint8_t sleeping = cpu_report::sleeping;
constexpr uint8_t suspended = cpu_report::suspended;

uint32_t square_colour(uint8_t state) {
    return state == suspended ? suspended_red : state == sleeping ? sleeping_orange : running_green;
}

// The squares' corner of a picture at (left, top): ten squares of 4 x 4 pixels, one every five
// pixels from the left edge, in the colours of the states given, then black; black between them
// and under them.
void expect_squares(const platform::Surface& s, int left, int top, const std::vector<uint8_t>& states) {
    for (int x = 0; x < 50; ++x)
        for (int y = 0; y < 5; ++y) {
            const auto copy = static_cast<size_t>(x / 5);
            const bool inside = x % 5 < 4 && y < 4 && copy < states.size();
            const uint32_t expected = inside ? square_colour(states[copy]) : black;
            ASSERT_EQ(s.at(left + x, top + y) & 0xFFFFFF, expected) << "x " << x << " y " << y;
        }
}

class CpuHistoryPicture : public DrawnPictureTest {
  protected:
    CpuHistoryPicture() {
        program_model_services().engine_twins = &engine;
        program_model_services().panel_widgets = &widgets;
    }
    ~CpuHistoryPicture() override {
        program_model_services().panel_widgets = nullptr;
        program_model_services().engine_twins = nullptr;
    }

    // The history's picture, opened 120 x 19 at (10, 20) in a root window; null on failure.
    static constexpr int left = 10;
    static constexpr int top = 20;
    CVisualOb* open_picture(parameter_cpu_history& history) {
        open_root(200, 60);
        CVisualOb* window = history.create_panel_control();
        if (window == nullptr) return nullptr;
        window->SetRect({left, top, left + 120, top + 19});
        root.AddOwnedChild(window, true);
        window->Open();
        return window;
    }
    // Feeds one window's figures: a scale of 0.01 makes ticks of 100 x percent.
    void feed(parameter_cpu_history& history, float percent) {
        history.add_sample(0.01f);
        history.TakeCpuReport(answer(engine, static_cast<uint64_t>(std::lround(percent * 100.0f))));
        fed.push_back(percent);
    }
    // The row the test expects a sample on, in a picture 19 high: 10 percent reach the top.
    static int row_of(float percent) { return static_cast<int>(19.0f - 19.0f * percent / 10.0f); }
    // The samples the picture shows: the oldest 99 of the last 100, oldest at x = 0.
    std::vector<float> shown_samples() const {
        std::vector<float> last(100, 0.0f);
        const size_t n = fed.size() < 100 ? fed.size() : 100;
        for (size_t i = 0; i < n; ++i) last[100 - n + i] = fed[fed.size() - n + i];
        return {last.begin(), last.begin() + 99};
    }
    // Where the samples lie flat, each column holds the sample's pixel, the middle line's and
    // black; where they step, at least the sample's pixel. Left of the average's text only.
    void expect_line(const platform::Surface& s, int left, int top) {
        const std::vector<float> samples = shown_samples();
        for (int x = 0; x < 60; ++x) {
            const size_t i = static_cast<size_t>(x);
            const int row = row_of(samples[i]);
            ASSERT_EQ(s.at(left + x, top + row) & 0xFFFFFF, bright_green) << "sample " << x;
            const bool flat = x > 0 && samples[i - 1] == samples[i] && samples[i + 1] == samples[i];
            if (!flat) continue;
            for (int y = 0; y < 19; ++y) {
                const uint32_t expected = y == row ? bright_green : (y == 9 ? mid_green : black);
                ASSERT_EQ(s.at(left + x, top + y) & 0xFFFFFF, expected) << "x " << x << " y " << y;
            }
        }
    }

    scripted_engine engine;
    param_widget_factory widgets;
    std::vector<float> fed;
};

TEST_F(CpuHistoryPicture, DrawsTheSamplesTheMiddleLineAndTheAverage) {
    std::unique_ptr<CUG> module{CDocOb::CreateModuleByName("Multistage Env")};
    ASSERT_NE(module, nullptr);
    std::unique_ptr<engine_module> twin = module->CreateDspObject();
    ASSERT_NE(twin, nullptr);
    parameter_cpu_history* history = cpu_history(*module);
    ASSERT_NE(history, nullptr);

    CVisualOb* window = open_picture(*history);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(engine.watchers, 1);
    EXPECT_EQ(window->GetPreferredSize().cx, 120);
    EXPECT_EQ(window->GetPreferredSize().cy, 19);

    // Runs of ten windows at 2 and at 8 percent, then one more window.
    for (int i = 0; i < 100; ++i) feed(*history, (i / 10) % 2 == 0 ? 2.0f : 8.0f);
    platform::Surface s = shown();
    expect_line(s, left, top);
    // The average, in its light blue, ends at the right edge of the top row; green has no red.
    int text_pixels = 0;
    int rightmost = -1;
    for (int y = top; y < top + 19; ++y)
        for (int x = left + 60; x < left + 120; ++x) {
            const uint32_t p = s.at(x, y) & 0xFFFFFF;
            if (((p >> 16) & 0xFF) > 120 && (p & 0xFF) > 150) {
                ++text_pixels;
                rightmost = std::max(rightmost, x - left);
            }
        }
    EXPECT_GT(text_pixels, 20);
    EXPECT_GE(rightmost, 110);
    // Nothing is drawn outside the window.
    EXPECT_EQ(s.at(left + 125, top + 5) & 0xFFFFFF, s.at(5, 5) & 0xFFFFFF);

    // Each new window's figure moves the picture one pixel to the left.
    feed(*history, 5.0f);
    s = shown();
    expect_line(s, left, top);

    // The window closes: the next figures stop the history listening.
    root.RemoveChild(window);
    delete window;
    feed(*history, 5.0f);
    EXPECT_EQ(engine.watchers, 0);
    EXPECT_FALSE(history->IsRegistered());
    module->ClearDspObject(); // the twin dies first
}

TEST_F(CpuHistoryPicture, LoadsOffThePictureStayAtItsEdges) {
    struct row {
        float percent;
        int expected;
    };
    const row rows[] = {{0.0f, 19}, {5.0f, 9}, {10.0f, 0}, {-3.0f, 20}, {25.0f, -1}, {1e30f, -1}, {NAN, 19}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.percent);
        EXPECT_EQ(cpu_history_face::RowOf(r.percent, 19), r.expected);
    }
}

// The states of the twin and its voice copies, as the twin answers each window's ask: a square
// each along the top edge, ten at most, gone with the twin.
TEST_F(CpuHistoryPicture, DrawsASquarePerEngineCopyInTheColourOfItsState) {
    std::unique_ptr<CUG> module{CDocOb::CreateModuleByName("Oscillator")};
    ASSERT_NE(module, nullptr);
    std::unique_ptr<engine_module> twin = module->CreateDspObject();
    ASSERT_NE(twin, nullptr);
    parameter_cpu_history* history = cpu_history(*module);
    ASSERT_NE(history, nullptr);
    CVisualOb* window = open_picture(*history);
    ASSERT_NE(window, nullptr);
    // Before any answer the twin's copies are not known.
    expect_squares(shown(), left, top, {});

    struct row {
        const char* what;
        std::vector<uint8_t> states;
    };
    const row rows[] = {
        {"the twin alone", {running}},
        {"a twin and three voice copies", {sleeping, suspended, running, suspended}},
        {"as many copies as are drawn",
         {suspended, suspended, sleeping, running, running, sleeping, suspended, running, sleeping, running}},
        {"fewer copies than before", {running, running}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        history->add_sample(0.01f);
        cpu_report report = answer(engine, 0);
        for (const uint8_t state : r.states) report.states[report.copies++] = state;
        history->TakeCpuReport(report);
        expect_squares(shown(), left, top, r.states);
    }

    // The engine has gone: the next window finds no twin, and no square is drawn.
    module->ClearDspObject();
    history->add_sample(0.01f);
    expect_squares(shown(), left, top, {});
    root.RemoveChild(window);
    delete window;
}

// What the copies spent before the panel opened is not a sample: the answer to the ask the panel
// made on opening brings only the states; the sample is the answer to the window's own ask, once.
TEST_F(CpuHistoryPicture, OnlyTheAnswerToTheWindowsAskBecomesASample) {
    std::unique_ptr<CUG> module{CDocOb::CreateModuleByName("Oscillator")};
    ASSERT_NE(module, nullptr);
    std::unique_ptr<engine_module> twin = module->CreateDspObject();
    parameter_cpu_history* history = cpu_history(*module);
    ASSERT_NE(history, nullptr);
    std::unique_ptr<CVisualOb> window{history->create_panel_control()};
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(engine.asked.size(), 1u);
    const cpu_report opening = answer(engine, 1000000, {running});

    history->add_sample(0.01f);
    ASSERT_EQ(engine.asked.size(), 2u);
    EXPECT_NE(engine.asked[1], engine.asked[0]);
    const cpu_report window_end = answer(engine, 300, {sleeping, running});
    history->TakeCpuReport(opening); // late: it was queued before the window's answer
    std::array<float, parameter_cpu_history::history_length> samples = history->GetHistory();
    EXPECT_EQ(samples.back(), 0.0f);
    EXPECT_EQ(history->GetAverage(), 0.0f);
    ASSERT_EQ(history->GetCopyStates().size(), 1u);
    EXPECT_EQ(history->GetCopyStates()[0], running);

    history->TakeCpuReport(window_end);
    samples = history->GetHistory();
    EXPECT_FLOAT_EQ(samples.back(), 3.0f);
    EXPECT_FLOAT_EQ(history->GetAverage(), 0.75f);
    ASSERT_EQ(history->GetCopyStates().size(), 2u);
    EXPECT_EQ(history->GetCopyStates()[0], sleeping);

    // The same answer again (the twin answers each ask once) adds no sample.
    history->TakeCpuReport(window_end);
    EXPECT_EQ(history->GetHistory(), samples);
    module->ClearDspObject();
}

// The parameter's own control, as a panel or the property pane makes it, in front of an engine
// stepped here: each metering window's figures redraw the line from the module's real share.
TEST_F(CpuHistoryPicture, ThePanelControlFollowsTheRunningEngine) {
    install_engine_graph_link();
    auto main = test::owned_as<CContainer>(CDocOb::CreateModuleByName("Container"));
    ASSERT_NE(main, nullptr);
    auto* osc = static_cast<CUG*>(main->AddChild(CDocOb::CreateModuleByName("Oscillator")));
    ASSERT_NE(osc, nullptr);
    engine_harness h;
    auto builder = std::make_unique<document_graph_builder>(*main);
    ug_base* graph = builder->build(h.master);
    ASSERT_NE(graph, nullptr);
    engine_run run(h.master, *graph);
    engine_graph_link& link = get_engine_graph_link();
    // Metering times the modules by the program's clock: the real one here, as in the program.
    platform::SystemClock real;
    platform::ScopedClock on_real(real);
    auto end_window = [&] {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (h.master.metering_state.load() != 1 && std::chrono::steady_clock::now() < give_up) h.step(96);
        return h.master.metering_state.load() == 1;
    };
    // The program's drain of the engine's messages: the twin's answers reach the module.
    auto deliver = [&] {
        drain_dsp_to_ui(h.host.queue, [](int32_t handle) -> ui_msg_target* {
            return handle == test::fake_engine_host::app_handle ? nullptr : ui_msg_target::find(handle);
        });
    };

    parameter_cpu_history* history = cpu_history(*osc);
    ASSERT_NE(history, nullptr);
    CVisualOb* window = open_picture(*history);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(history->IsRegistered());

    // Nothing measured yet: the line lies on the bottom edge, out of the picture, and the
    // average reads "0.000 %".
    auto bright_pixels = [&](const platform::Surface& s) {
        int count = 0;
        for (int x = 10; x < 10 + 120; ++x)
            for (int y = 20; y < 39; ++y) count += (s.at(x, y) & 0xFFFFFF) == bright_green ? 1 : 0;
        return count;
    };
    EXPECT_EQ(bright_pixels(shown()), 0);
    const std::string idle_text = history->GetAverageText();

    // Forty windows bring in what the oscillator cost, some share above nothing, reaching left
    // of the average's text. Each window's answer comes with the engine's next span.
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(end_window()) << "window " << i;
        deliver();
        link.OnCpuFigures();
    }
    h.step(96);
    deliver();
    const std::array<float, parameter_cpu_history::history_length> samples = history->GetHistory();
    const platform::Surface s = shown();
    int measured = 0, drawn = 0;
    for (int x = 0; x < cpu_history_face::drawn_samples; ++x) {
        if (samples[static_cast<size_t>(x)] > 0.0f) ++measured;
        const int row = cpu_history_face::RowOf(samples[static_cast<size_t>(x)], 19);
        if (row < 0 || row >= 19) continue;
        const uint32_t p = s.at(10 + x, 20 + row) & 0xFFFFFF;
        // The average's text is drawn last and may lie over the line: only it has red in it.
        if ((p >> 16) != 0) continue;
        ++drawn;
        ASSERT_EQ(p, bright_green) << "sample " << x;
    }
    EXPECT_GT(measured, 0) << "no window measured any time";
    // On a busy machine the one module can take more than the picture's top (10 percent) of every
    // window; then the line runs above the picture and only the text shows the load.
    if (drawn > 0) {
        EXPECT_GT(bright_pixels(s), 0);
    }
    EXPECT_NE(history->GetAverageText(), idle_text);
    // The oscillator has one engine copy, which runs; the oldest samples, nothing, lie under the
    // picture.
    expect_squares(s, 10, 20, {running});

    root.RemoveChild(window);
    delete window;
    run.stop();
    builder.reset();
}

} // namespace kv::test::cpu_history_picture_test
