// The wave-shaper editors on the document side: the default texts, points read from the "shape"
// text, drags within their neighbours and the picture, the text every drag writes, the picture's
// grid and curve, a document that keeps the curve across a save byte for byte, and a twin in a
// running engine that shapes a sine through the drawn curve as numpy says it should.

#include "editors/wave_shape_editor.h"
#include "model/base/model_services.h"

#include "engine/bridge/graph_builder.h"
#include "engine/scheduler.h"
#include "engine/ug_base.h"
#include "model/catalogue/module_factory.h"
#include "model/document/container.h"
#include "model/document/container_registration.h"
#include "model/document/document.h"
#include "model/document/objects/plug.h"
#include "model/patches/patch_manager.h"
#include "model/patches/patch_parameter.h"
#include "modules/control/voice_monitor.h"
#include "modules/sound/wave_shaper.h"
#include "platform/framework/archive.h"
#include "platform/framework/file.h"
#include "platform/framework/user_services.h"
#include "support/command.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "tools/document_player.h"
#include "tools/fake_drawn_host.h"
#include "tools/module_rig.h"
#include "tools/patch_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

namespace kv {
namespace {

// What the editors ask of the engine: the notifications, and where a running rig takes them.
class shaper_engine final : public engine_link {
  public:
    void SendNotify(engine_module& twin, int code, int value, bool clones) override {
        sent.push_back(code);
        EXPECT_TRUE(clones) << "voice copies share the curve and hear of it too";
        if (rig != nullptr) rig->master().send_notify(dynamic_cast<ug_base*>(&twin), code, value);
    }
    std::vector<int> sent;
    test::module_rig* rig = nullptr;
};

// Logs the lines, outlines and texts of a picture.
class shaper_recorder final : public owner_drawn_surface {
  public:
    struct line {
        std::vector<platform::Point> points;
        owner_drawn_colour colour;
    };
    explicit shaper_recorder(platform::Size size) : size_(size) {}
    platform::Size GetSize() override { return size_; }
    platform::Rect GetClipBox() override { return {0, 0, size_.cx, size_.cy}; }
    void PushClip(const platform::Rect&) override {}
    void PopClip() override {}
    void FillRect(const platform::Rect&, owner_drawn_colour) override {}
    void FrameRect(const platform::Rect& r, owner_drawn_colour) override { frames.push_back(r); }
    void Polyline(std::span<const platform::Point> points, owner_drawn_colour colour, int) override {
        lines.push_back({{points.begin(), points.end()}, colour});
    }
    void DrawSmoothPath(std::span<const point_f>, bool, owner_drawn_colour, uint8_t, float) override {}
    void SetPixel(int, int, owner_drawn_colour) override {}
    void DrawPixels(int, int, int, int, const uint32_t*, int) override {}
    void SelectTextStyle(std::string_view) override {}
    void SetTextColour(owner_drawn_colour) override {}
    void DrawText(int x, int y, std::string_view s, align) override {
        texts.push_back({x, y, std::string(s)});
    }
    platform::Size GetTextExtent(std::string_view s) override { return {5 * static_cast<int>(s.size()), 8}; }

    struct text {
        int x;
        int y;
        std::string s;
    };
    std::vector<line> lines;
    std::vector<platform::Rect> frames;
    std::vector<text> texts;

  private:
    platform::Size size_;
};

constexpr owner_drawn_colour shaper_curve_green = 0x00FF00;
constexpr owner_drawn_colour shaper_grid_green = 0x006400;

// Runs numpy and returns the numbers it prints, one per line.
std::vector<double> numpy_numbers(const std::string& program) {
    const test::judge_result r = test::run_judge("/usr/bin/python3 -c " + test::shell_quoted(program));
    std::vector<double> numbers;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) numbers.push_back(std::strtod(line.c_str(), nullptr));
    return numbers;
}

class WaveShapeEditorTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        test::register_catalogue();
        register_container_module(ModuleFactory::Instance());
        register_wave_shape_editors(ModuleFactory::Instance());
        register_document_classes();
    }
    WaveShapeEditorTest() { program_model_services().engine_twins = &engine; }
    ~WaveShapeEditorTest() override {
        if (shaper) shaper->ClearDspObject();
        program_model_services().engine_twins = &installed_engine;
    }
    template <class T = Ctl_WaveShape>
    T& make(const std::string& id = "WaveShaper") {
        std::unique_ptr<CUG> m{ModuleFactory::Instance().CreateModule(id)};
        auto* typed = dynamic_cast<T*>(m.get());
        EXPECT_NE(typed, nullptr) << id;
        if (typed != nullptr) (void)m.release();
        shaper.reset(typed);
        typed->Initialise(false);
        return *typed;
    }

    engine_link& installed_engine = get_engine_link();
    shaper_engine engine;
    std::unique_ptr<Ctl_WaveShape> shaper;
};

// The identity points on a picture of 100 x 100: point i lies at (10 i, 100 - 10 i).

TEST_F(WaveShapeEditorTest, NewShapersTakeTheirDefaultTexts) {
    Ctl_WaveShape& points = make();
    EXPECT_EQ(points.GetShapeText(), wave_shape_text::default_points);
    for (int i = 0; i < Ctl_WaveShape::point_count; ++i) {
        EXPECT_EQ(points.GetPoints()[static_cast<size_t>(i)].x, 10.0f * i) << i;
        EXPECT_EQ(points.GetPoints()[static_cast<size_t>(i)].y, 100.0f - 10.0f * i) << i;
    }
    points.SetShapeText("");
    EXPECT_EQ(points.GetShapeText(), wave_shape_text::default_points) << "an emptied text comes back";

    std::unique_ptr<CUG> m{ModuleFactory::Instance().CreateModule("WaveShaper2")};
    auto* formula = dynamic_cast<Ctl_WaveShape2*>(m.get());
    ASSERT_NE(formula, nullptr);
    formula->Initialise(false);
    EXPECT_EQ(formula->GetShapeText(), "5 * sin(x/PI)");
    formula->SetShapeText("");
    EXPECT_EQ(formula->GetShapeText(), "5 * sin(x/PI)");
    for (const auto& p : formula->GetPoints())
        EXPECT_EQ(p.x + p.y, 0.0f) << "a formula is never read as points";
}

TEST_F(WaveShapeEditorTest, TextsSetElevenPointsAtMostAndKeepTheRestPastABadItem) {
    Ctl_WaveShape& s = make();
    // Twelve items: the twelfth is ignored.
    s.SetShapeText("(-5,5)(-4,4)(-3,3)(-2,2)(-1,1)(0,0)(1,-1)(2,-2)(3,-3)(4,-4)(5,-5)(9,9)");
    EXPECT_EQ(s.GetPoints()[0].y, 0.0f);
    EXPECT_EQ(s.GetPoints()[10].x, 100.0f);
    EXPECT_EQ(s.GetPoints()[10].y, 100.0f);
    // Two items and then no closing bracket: the other nine keep their values.
    s.SetShapeText("(-5,0)(-4,1)(-3");
    EXPECT_EQ(s.GetPoints()[0].y, 50.0f);
    EXPECT_EQ(s.GetPoints()[1].y, 40.0f);
    EXPECT_EQ(s.GetPoints()[2].y, 20.0f) << "kept from the text before";
    EXPECT_EQ(s.GetPoints()[10].y, 100.0f);
}

TEST_F(WaveShapeEditorTest, DraggedPointsStayBetweenTheirNeighboursAndWithinThePicture) {
    struct drag_case {
        const char* what;
        int point;
        int dx, dy;       // pixels
        float x, y;       // the point after the drag (grid)
        const char* item; // the point's item in the text
    };
    const drag_case cases[] = {
        {"the first point keeps x 0", 0, 30, 0, 0.0f, 100.0f, "(-5.0,-5.0)"},
        {"the last point keeps x 100", 10, -30, 0, 100.0f, 0.0f, "(5.0,5.0)"},
        {"a point stops one unit before the next", 5, 40, 0, 59.0f, 50.0f, "(0.9,0.0)"},
        {"and one unit after the one before", 5, -40, 0, 41.0f, 50.0f, "(-0.9,0.0)"},
        {"half speed: 10 pixels down is 5 units", 5, 0, 10, 50.0f, 55.0f, "(0.0,-0.5)"},
        {"no lower than the bottom edge", 5, 0, 200, 50.0f, 100.0f, "(0.0,-5.0)"},
        {"no higher than the top edge", 5, 0, -200, 50.0f, 0.0f, "(0.0,5.0)"},
        // One pixel is half a unit, 0.05 V, which the one-decimal text rounds up to 0.1 V.
        {"one pixel is rounded by the text", 5, 1, 0, 51.0f, 50.0f, "(0.1,0.0)"},
    };
    for (const drag_case& c : cases) {
        SCOPED_TRACE(c.what);
        Ctl_WaveShape& s = make();
        test::fake_drawn_host host({100, 100});
        const int px = 10 * c.point;
        const int py = 100 - 10 * c.point;
        s.OnOwnerDrawnLButtonDown(host, 0, px + 1, py - 2);
        ASSERT_EQ(s.GetDraggedPoint(), c.point);
        EXPECT_TRUE(host.captured);
        s.OnOwnerDrawnMouseMove(host, 0, px + 1 + c.dx, py - 2 + c.dy);
        EXPECT_EQ(s.GetPoints()[static_cast<size_t>(c.point)].x, c.x);
        EXPECT_EQ(s.GetPoints()[static_cast<size_t>(c.point)].y, c.y);
        const std::string text = s.GetShapeText();
        std::vector<std::string> items;
        for (size_t from = 0, to;
             (to = std::string(wave_shape_text::default_points).find(')', from)) != std::string::npos;
             from = to + 1)
            items.push_back(std::string(wave_shape_text::default_points).substr(from, to + 1 - from));
        items.at(static_cast<size_t>(c.point)) = c.item;
        std::string expected;
        for (const std::string& item : items) expected += item;
        EXPECT_EQ(text, expected) << "only this point's item changes";
        s.OnOwnerDrawnLButtonUp(host, 0, 0, 0);
        EXPECT_EQ(s.GetDraggedPoint(), -1);
        EXPECT_FALSE(host.captured);
    }
}

TEST_F(WaveShapeEditorTest, APressTakesThePointWithinItsBoxAndTheLastDrawnFirst) {
    Ctl_WaveShape& s = make();
    test::fake_drawn_host host({100, 100});
    // Point 5 at (50, 50): its box runs from 47 to 52 both ways.
    struct press_case {
        int x, y, hit;
    };
    for (const press_case& c : {press_case{47, 47, 5}, press_case{52, 52, 5}, press_case{46, 50, -1},
                                press_case{53, 50, -1}, press_case{50, 53, -1}, press_case{30, 20, -1}}) {
        host.selected = false;
        s.OnOwnerDrawnLButtonDown(host, 0, c.x, c.y);
        EXPECT_EQ(s.GetDraggedPoint(), c.hit) << c.x << "," << c.y;
        EXPECT_TRUE(host.selected) << "a press selects the picture, hit or miss";
        s.OnOwnerDrawnLButtonUp(host, 0, c.x, c.y);
    }
    // A miss drags nothing.
    const std::string before = s.GetShapeText();
    s.OnOwnerDrawnLButtonDown(host, 0, 30, 20);
    s.OnOwnerDrawnMouseMove(host, 0, 60, 60);
    EXPECT_EQ(s.GetShapeText(), before);
    EXPECT_FALSE(host.captured);
    // Two points on one spot: the later one is on top.
    s.SetShapeText("(-5.0,0.0)(-5.0,0.0)(-3,3)(-2,2)(-1,1)(0,0)(1,-1)(2,-2)(3,-3)(4,-4)(5,-5)");
    s.OnOwnerDrawnLButtonDown(host, 0, 0, 50);
    EXPECT_EQ(s.GetDraggedPoint(), 1);
}

TEST_F(WaveShapeEditorTest, TheFormulaShaperTakesNoDragAndDrawsItsFormula) {
    auto& s = make<Ctl_WaveShape2>("WaveShaper2");
    test::fake_drawn_host host({100, 100});
    s.OnOwnerDrawnLButtonDown(host, 0, 0, 0);
    s.OnOwnerDrawnMouseMove(host, 0, 40, 40);
    s.OnOwnerDrawnLButtonUp(host, 0, 40, 40);
    EXPECT_EQ(s.GetShapeText(), "5 * sin(x/PI)");
    EXPECT_FALSE(host.captured);

    // Column i shows x = (i - 50) x 10 / 95 V; its row is 50 - y x 9.5 rounded.
    const std::vector<double> rows = numpy_numbers(
        "import numpy as np\n"
        "x = (np.arange(100) - 50) * 10 / 95.0\n"
        "for r in np.trunc(50 - 5 * np.sin(x / np.pi) * 100 * 0.475 * 0.2 + 0.5): print(int(r))\n");
    const std::vector<platform::Point> curve = formula_curve_points("5 * sin(x/PI)", 100, 100);
    ASSERT_EQ(rows.size(), 100u);
    ASSERT_EQ(curve.size(), 100u);
    for (size_t i = 0; i < 100; ++i) {
        EXPECT_EQ(curve[i].x, static_cast<int>(i));
        EXPECT_NEAR(curve[i].y, rows[i], 1.0) << "column " << i; // a half-way row may round either way
    }
    // A formula that cannot be evaluated draws the value the evaluator leaves: none read yet, 0 V.
    for (const platform::Point& p : formula_curve_points("#", 40, 60)) EXPECT_EQ(p.y, 30);

    shaper_recorder picture({100, 100});
    s.OnOwnerDrawnPaint(host, picture);
    ASSERT_FALSE(picture.lines.empty());
    EXPECT_EQ(picture.lines.back().points, curve);
    EXPECT_TRUE(picture.frames.empty()) << "no points are drawn";
}

TEST_F(WaveShapeEditorTest, ThePictureShowsTheGridTheCurveThroughThePointsAndTheDraggedValue) {
    Ctl_WaveShape& s = make();
    test::fake_drawn_host host({100, 100});
    shaper_recorder picture({100, 100});
    s.OnOwnerDrawnPaint(host, picture);
    // The three axes come first.
    ASSERT_GE(picture.lines.size(), 3u);
    EXPECT_EQ(picture.lines[0].points, (std::vector<platform::Point>{{0, 50}, {100, 50}}));
    EXPECT_EQ(picture.lines[1].points, (std::vector<platform::Point>{{50, 0}, {50, 100}}));
    EXPECT_EQ(picture.lines[2].points, (std::vector<platform::Point>{{0, 100}, {100, 0}}));
    // Ticks of 4 pixels either side at -10, 0 and 10 (every 50 pixels), 2 elsewhere.
    int long_ticks = 0;
    int grid_lines = 0;
    for (const auto& l : picture.lines) {
        if (l.colour != shaper_grid_green) continue;
        ++grid_lines;
        if (l.points.size() == 2 && l.points[0].y == l.points[1].y && l.points[1].x - l.points[0].x == 8)
            ++long_ticks;
    }
    EXPECT_EQ(grid_lines, 3 + 2 * 11);
    EXPECT_EQ(long_ticks, 3) << "at -10, 0 and 10 V on the vertical axis";
    // The curve from the last point to the first, and a box round each point.
    const auto& curve = picture.lines.back();
    ASSERT_EQ(curve.colour, shaper_curve_green);
    ASSERT_EQ(curve.points.size(), 11u);
    EXPECT_EQ(curve.points.front(), (platform::Point{100, 0}));
    EXPECT_EQ(curve.points.back(), (platform::Point{0, 100}));
    ASSERT_EQ(picture.frames.size(), 11u);
    EXPECT_EQ(picture.frames[5], (platform::Rect{47, 47, 53, 53}));
    // Ten volt labels: five up the vertical axis, five along the across axis.
    EXPECT_EQ(picture.texts.size(), 10u);

    s.OnOwnerDrawnLButtonDown(host, 0, 80, 20);
    s.OnOwnerDrawnMouseMove(host, 0, 80, 30);
    shaper_recorder dragging({100, 100});
    s.OnOwnerDrawnPaint(host, dragging);
    ASSERT_EQ(dragging.texts.size(), 11u);
    EXPECT_EQ(dragging.texts.back().s, "3.0,2.5");
    EXPECT_EQ(dragging.texts.back().x, 0);
    EXPECT_EQ(dragging.texts.back().y, 0);
}

// A sine of 4.5 V through the identity, then through a curve drawn while the engine runs: the
// twin follows each drag, and what comes out is numpy's interpolation through the drawn points.
TEST_F(WaveShapeEditorTest, ASineThroughADrawnCurveIsShapedAsNumpyInterpolatesIt) {
    test::module_rig rig(44100.0f, 64);
    Ctl_WaveShape& s = make();
    auto* twin = dynamic_cast<ug_wave_shaper*>(rig.adopt(s.CreateDspObject()));
    ASSERT_NE(twin, nullptr);
    EXPECT_EQ(s.GetCurvesSent(), 1) << "the twin starts with the editor's curve";
    engine.rig = &rig;
    // The graph build gives the engine plug the document's text too.
    rig.set(twin, "shape", s.GetShapeText());
    test::rig_source* in = rig.source(twin, "Signal In");
    constexpr double amplitude = 0.45; // 4.5 V
    in->stream([](sample_time t) {
        return static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * 220.0 * t / 44100.0));
    });
    test::rig_capture* out = rig.capture(twin, "Signal Out");
    rig.run(2048);

    // Points 7 and 8 (2 V and 3 V) are pulled down 20 and 30 pixels on a 100 x 100 picture: 1 V
    // and 1.5 V lower.
    test::fake_drawn_host host({100, 100});
    engine.sent.clear();
    for (const auto& [point, down] : {std::pair{7, 20}, std::pair{8, 30}}) {
        s.OnOwnerDrawnLButtonDown(host, 0, 10 * point, 100 - 10 * point);
        ASSERT_EQ(s.GetDraggedPoint(), point);
        s.OnOwnerDrawnMouseMove(host, 0, 10 * point, 100 - 10 * point + down);
        s.OnOwnerDrawnLButtonUp(host, 0, 0, 0);
    }
    EXPECT_EQ(engine.sent,
              (std::vector<int>{ug_wave_shaper::notify_curve_changed, ug_wave_shaper::notify_curve_changed}));
    const sample_time drawn_at = rig.now();
    rig.run(4096);

    std::string inputs;
    for (sample_time t = 0; t < rig.now(); ++t)
        inputs +=
            std::to_string(10.0 * amplitude * std::sin(2.0 * std::numbers::pi * 220.0 * t / 44100.0)) + "\n";
    test::TempDir dir;
    const std::string path = dir.write("in.txt", inputs);
    const std::vector<double> judged =
        numpy_numbers("import numpy as np\n"
                      "x = np.loadtxt('" +
                      path +
                      "')\n"
                      "xs = np.arange(-5, 6)\n"
                      "n = " +
                      std::to_string(drawn_at) +
                      "\n"
                      "before = np.interp(x[:n], xs, xs)\n"
                      "after = np.interp(x[n:], xs, [-5, -4, -3, -2, -1, 0, 1, 1, 1.5, 4, 5])\n"
                      "for v in np.concatenate([before, after]): print(repr(float(v)))\n");
    ASSERT_EQ(judged.size(), out->samples.size());
    // Entries are 10/512 V apart and a segment may stretch by one of them: at slope 2.5 (3 V to
    // 4 V after the drag) that is under 0.05 V.
    double worst = 0.0;
    for (size_t k = 0; k < judged.size(); ++k)
        worst = std::max(worst, std::fabs(out->samples[k] * 10.0 - judged[k]));
    EXPECT_LT(worst, 0.05) << "volts apart at worst";
    // The peaks after the drag: 4.5 V comes out as 4.5 - 0.5 x 1.0 ... through (4, 4) and (5, 5).
    float peak = 0.0f;
    for (size_t k = static_cast<size_t>(drawn_at); k < out->samples.size(); ++k)
        peak = std::max(peak, out->samples[k]);
    EXPECT_NEAR(peak * 10.0, 4.5, 0.05);
    s.ClearDspObject();
    engine.rig = nullptr;
}

TEST_F(WaveShapeEditorTest, AHeldInputIsShapedAgainWhenTheCurveChanges) {
    test::module_rig rig(44100.0f, 64);
    Ctl_WaveShape& s = make();
    auto* twin = dynamic_cast<ug_wave_shaper*>(rig.adopt(s.CreateDspObject()));
    ASSERT_NE(twin, nullptr);
    engine.rig = &rig;
    rig.set(twin, "shape", s.GetShapeText());
    rig.source(twin, "Signal In", 0.25f); // 2.5 V, held
    test::rig_capture* out = rig.capture(twin, "Signal Out");
    rig.run(512);
    ASSERT_NEAR(out->samples.back(), 0.25f, 0.002f);
    // Points 7 and 8 down by 2 V each: 2.5 V lies half-way between them, at 0.5 V.
    s.SetShapeText("(-5,-5)(-4,-4)(-3,-3)(-2,-2)(-1,-1)(0,0)(1,1)(2,0)(3,1)(4,4)(5,5)");
    rig.run(512);
    EXPECT_NEAR(out->samples.back(), 0.05f, 0.002f);
    s.ClearDspObject();
    engine.rig = nullptr;
}

// The program's own engine, playing a document at the pace of its clock: the shaper's input is
// unwired (0 V, held), a volt meter reads its output. A point dragged while the engine plays gives
// a curve the editor hands to the running twin, and the meter follows.
TEST_F(WaveShapeEditorTest, APlayingDocumentFollowsAPointDraggedInItsEditor) {
    program_model_services().engine_twins = &installed_engine;
    test::TempDir dir;
    setenv("KORVANTIS_CONFIG_DIR", (dir / "config").c_str(), 1);
    platform::RecordingUserServices ui;
    platform::set_user_services(&ui);
    test::quiet_host host;
    program_model_services().documents = &host;
    {
        CKorvantisDocBase document;
        ASSERT_TRUE(document.OnNewDocument());
        test::patch_builder build{*document.GetMainContainer()};
        auto* s = dynamic_cast<Ctl_WaveShape*>(build.add("WaveShaper", "Shaper", 10, 10));
        CUG* meter = build.add("Volt Meter", "Meter", 200, 10);
        ASSERT_NE(s, nullptr);
        build.set(meter, "Update Rate", "5");
        build.wire(s, "Signal Out", meter, "Signal in");
        ASSERT_TRUE(build.ok);

        document_graph_builder graph(*document.GetMainContainer());
        test::playing_app app;
        app.document = &graph;
        app.driver.paced = true;
        app.StartEngine(&graph);
        ASSERT_TRUE(app.IsAudioRunning());
        auto reading = [&] {
            app.PumpEngineMessages();
            auto* twin = dynamic_cast<ug_volt_meter*>(meter->GetDspObject());
            return twin != nullptr ? twin->published() : -1.0f;
        };
        EXPECT_TRUE(test::wait_until([&] { return std::fabs(reading()) < 0.002f; }))
            << "0 V through the identity";

        // The middle point (0 V in) pulled up 40 pixels on a 100 x 100 picture: 2 V out.
        test::fake_drawn_host picture({100, 100});
        s->OnOwnerDrawnLButtonDown(picture, 0, 50, 50);
        ASSERT_EQ(s->GetDraggedPoint(), 5);
        s->OnOwnerDrawnMouseMove(picture, 0, 50, 10);
        s->OnOwnerDrawnLButtonUp(picture, 0, 50, 10);
        EXPECT_TRUE(test::wait_until([&] { return std::fabs(reading() - 0.2f) < 0.002f; }))
            << "the meter reading 2 V, at " << reading() * 10 << " V";
        app.StopEngine();
        app.PumpEngineMessages();
    }
    EXPECT_TRUE(ui.message_boxes.empty());
    program_model_services().documents = nullptr;
    platform::set_user_services(nullptr);
    unsetenv("KORVANTIS_CONFIG_DIR");
}

// Each patch keeps its own curve: switching patches shows the patch's text, and a twin is handed
// the curve of each patch switched to, without the patch's text being written anywhere else.
TEST_F(WaveShapeEditorTest, SwitchingPatchesShowsAndHandsOverEachPatchsCurve) {
    test::quiet_host host;
    program_model_services().documents = &host;
    {
        CKorvantisDocBase document;
        ASSERT_TRUE(document.OnNewDocument());
        CContainer* main = document.GetMainContainer();
        test::patch_builder build{*main};
        auto* s = dynamic_cast<Ctl_WaveShape*>(build.add("WaveShaper", "Shaper", 10, 10));
        auto* f = dynamic_cast<Ctl_WaveShape2*>(build.add("WaveShaper2", "Formula", 200, 10));
        ASSERT_TRUE(s != nullptr && f != nullptr);
        test::module_rig rig(44100.0f, 64);
        ASSERT_NE(rig.adopt(s->CreateDspObject()), nullptr);
        const std::string flat = "(-5,0)(-4,0)(-3,0)(-2,0)(-1,0)(0,0)(1,0)(2,0)(3,0)(4,0)(5,0)";
        s->SetShapeText(flat);
        f->SetShapeText("x");
        main->SelectPatch(1);
        EXPECT_EQ(s->GetShapeText(), wave_shape_text::default_points) << "patch 1 was never drawn";
        EXPECT_EQ(s->GetPoints()[0].y, 100.0f);
        EXPECT_EQ(f->GetShapeText(), wave_shape_text::default_formula);
        const int sent = s->GetCurvesSent();
        main->SelectPatch(0);
        EXPECT_EQ(s->GetShapeText(), flat);
        EXPECT_EQ(s->GetPoints()[0].y, 50.0f) << "the picture shows patch 0 again";
        EXPECT_EQ(s->GetCurvesSent(), sent + 1) << "once per switch";
        EXPECT_EQ(f->GetShapeText(), "x");
        s->ClearDspObject();
    }
    program_model_services().documents = nullptr;
}

TEST_F(WaveShapeEditorTest, ADocumentKeepsTheDrawnCurveAndReadsBackToTheSameBytes) {
    test::TempDir dir;
    setenv("KORVANTIS_CONFIG_DIR", (dir / "config").c_str(), 1);
    platform::RecordingUserServices ui;
    platform::set_user_services(&ui);
    test::quiet_host host;
    program_model_services().documents = &host;
    const std::string clip = "(-5.0,-2.0)(-4.0,-2.0)(-3.0,-2.0)(-2.0,-2.0)(-1.0,-1.5)(0.0,0.0)(1.0,1.5)"
                             "(2.0,2.0)(3.0,2.0)(4.0,2.0)(5.0,2.0)";
    const std::string first = dir / "shapers.kv1";
    const std::string second = dir / "again.kv1";
    {
        CKorvantisDocBase document;
        ASSERT_TRUE(document.OnNewDocument());
        test::patch_builder build{*document.GetMainContainer()};
        auto* points = dynamic_cast<Ctl_WaveShape*>(build.add("WaveShaper", "Points", 10, 10));
        auto* formula = dynamic_cast<Ctl_WaveShape2*>(build.add("WaveShaper2", "Formula", 200, 10));
        ASSERT_TRUE(points != nullptr && formula != nullptr);
        points->SetShapeText(clip);
        formula->SetShapeText("max(min(x, 2), -2)");
        points->SetViewRect(VIEW_PANEL, {5, 6, 205, 106});
        ASSERT_TRUE(document.OnSaveDocument(first));
    }
    {
        CKorvantisDocBase document;
        ASSERT_TRUE(document.OnOpenDocument(first));
        Ctl_WaveShape* points = nullptr;
        Ctl_WaveShape2* formula = nullptr;
        for (CDocOb* child : document.GetMainContainer()->GetChildren()) {
            if (auto* f = dynamic_cast<Ctl_WaveShape2*>(child))
                formula = f;
            else if (auto* p = dynamic_cast<Ctl_WaveShape*>(child))
                points = p;
        }
        ASSERT_TRUE(points != nullptr && formula != nullptr);
        EXPECT_EQ(points->GetShapeText(), clip);
        EXPECT_EQ(points->GetPoints()[0].y, 70.0f) << "the read text is shown";
        EXPECT_EQ(formula->GetShapeText(), "max(min(x, 2), -2)");
        EXPECT_EQ(points->GetViewRect(VIEW_PANEL), (DocRect{5, 6, 205, 106}));
        ASSERT_TRUE(document.OnSaveDocument(second));
    }
    auto bytes = [](const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    };
    EXPECT_EQ(bytes(first), bytes(second));
    EXPECT_TRUE(ui.message_boxes.empty());
    program_model_services().documents = nullptr;
    platform::set_user_services(nullptr);
    unsetenv("KORVANTIS_CONFIG_DIR");
}

// Writes a point shaper as older files hold it. Before revision 95271: the module's block (its type
// by name from revision 79, by number before, with the old parent before 59), then an old panel
// control's block (its id after revision 83, the patch count, the per-patch texts, the panel
// rectangle and, after revision 60, the hint). From 95271 on: the module's block with the plug
// given, the panel rectangle, then (up to 95320) a text patch parameter with the per-patch texts.
// The class name is put right after writing.
class Xtl_WaveShape : public CUG {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    int revision = 0;
    CPlug2* shape_plug = nullptr;
    void Serialize(platform::Archive& ar) override {
        if (revision >= 79) {
            ar.WriteText("WaveShaper");
        } else {
            ar.WriteInt32(47);
            if (revision < 59) ar.WriteObject(nullptr);
        }
        if (revision >= 95271) {
            ar.WriteCount(shape_plug != nullptr ? 1 : 0);
            if (shape_plug != nullptr) ar.WriteObject(shape_plug);
        } else {
            ar.WriteCount(0);
        }
        ar.WriteText("Old Shaper");
        ar.WriteInt16(0);
        ar.WriteRect({10, 20, 110, 120});
        if (revision >= 95271) {
            ar.WriteRect({3, 4, 203, 104});
            if (revision > 95320) return;
            ar.WriteInt32(PP_TYPE_TEXT);
            ar.WriteInt32(77); // the parameter's id
            if (revision > 95310) ar.WriteObject(nullptr);
            ar.WriteInt32(PP_TYPE_TEXT);
            ar.WriteInt32(2);
            ar.WriteText("(-5.0,-5.0)(5.0,5.0)");
            ar.WriteText("(-5.0,5.0)(5.0,-5.0)");
            return;
        }
        if (revision > 83) ar.WriteInt32(5);
        ar.WriteInt32(2);
        ar.WriteCount(2);
        ar.WriteText("(-5.0,-5.0)(5.0,5.0)");
        ar.WriteText("(-5.0,5.0)(5.0,-5.0)");
        ar.WriteRect({3, 4, 203, 104});
        if (revision > 60) ar.WriteText("old hint");
    }
};
KV_IMPLEMENT_SERIAL(Xtl_WaveShape, CUG, 1);

// The bytes of a stand-in shaper as a file of the revision holds them, named as the real editor.
std::vector<uint8_t> old_shaper_bytes(Xtl_WaveShape& old) {
    platform::MemFile out;
    {
        platform::Archive ar(out, platform::Archive::Mode::store);
        ar.WriteObject(&old);
        ar.Close();
    }
    std::vector<uint8_t> bytes = out.bytes();
    const std::string stand_in = "Xtl_WaveShape";
    const auto at = std::search(bytes.begin(), bytes.end(), stand_in.begin(), stand_in.end());
    EXPECT_NE(at, bytes.end());
    if (at != bytes.end()) *at = 'C';
    return bytes;
}

TEST_F(WaveShapeEditorTest, AnOldShaperHandsItsPatchTextsToThePatchMemory) {
    for (int revision : {50, 70, 95000, 95270}) {
        SCOPED_TRACE(revision);
        Xtl_WaveShape old;
        old.revision = revision;
        const std::vector<uint8_t> bytes = old_shaper_bytes(old);
        std::unique_ptr<CUG> read;
        {
            const file_version_scope old_file(revision);
            platform::MemFile in(bytes);
            platform::Archive ar(in, platform::Archive::Mode::load);
            read = ar.ReadOwned<CUG>();
            EXPECT_EQ(in.GetPosition(), bytes.size()) << "the whole block is read";
        }
        auto* shaper = dynamic_cast<Ctl_WaveShape*>(read.get());
        ASSERT_NE(shaper, nullptr);
        EXPECT_EQ(shaper->GetTitle(), "Old Shaper");
        EXPECT_EQ(shaper->GetViewRect(VIEW_STRUCTURE), (DocRect{10, 20, 110, 120}));
        EXPECT_EQ(shaper->GetViewRect(VIEW_PANEL), (DocRect{3, 4, 203, 104}));
        std::unique_ptr<pending_patch_values> kept = CPatchManager::pending_patch_values_take(shaper);
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(kept->texts, (std::vector<std::string>{"(-5.0,-5.0)(5.0,5.0)", "(-5.0,5.0)(5.0,-5.0)"}));
        EXPECT_EQ(kept->name, "Old Shaper");
    }
}

// A file holds the "shape" plug with the text of the patch that was current when it was saved (the
// plug shows that patch), and the container comes back on that patch. Whichever patch it was, both
// patches keep their own texts. Up to 95309 the plug the file holds is of a retired kind and is
// made anew, empty: it must take the current patch's text, not the first patch's.
TEST_F(WaveShapeEditorTest, ShapersOfRevisionsWithATrailingParameterHandItToThePatchMemory) {
    test::TempDir dir;
    setenv("KORVANTIS_CONFIG_DIR", (dir / "config").c_str(), 1);
    platform::RecordingUserServices ui;
    platform::set_user_services(&ui);
    test::quiet_host host;
    program_model_services().documents = &host;
    const std::string texts[] = {"(-5.0,-5.0)(5.0,5.0)", "(-5.0,5.0)(5.0,-5.0)"}; // as Xtl_WaveShape writes
    // The plug is made anew up to 95309 and kept from 95310.
    for (const int revision : {95271, 95300, 95309, 95310, 95315, 95320}) {
        for (const int saved_on : {0, 1}) {
            SCOPED_TRACE(testing::Message() << revision << ", saved on patch " << saved_on);
            Ctl_WaveShape& writer = make();
            writer.SetShapeText(texts[saved_on]);
            CPlug2* written_plug = writer.FindPlug("shape");
            ASSERT_NE(written_plug, nullptr);
            Xtl_WaveShape old;
            old.revision = revision;
            old.shape_plug = written_plug;
            const std::vector<uint8_t> bytes = old_shaper_bytes(old);
            auto read_shaper = [&]() -> std::unique_ptr<CUG> {
                const file_version_scope old_file(revision);
                platform::MemFile in(bytes);
                platform::Archive ar(in, platform::Archive::Mode::load);
                std::unique_ptr<CUG> read = ar.ReadOwned<CUG>();
                EXPECT_EQ(in.GetPosition(), bytes.size()) << "the whole block is read";
                return read;
            };

            if (saved_on == 0) {
                // Alone, with no patch memory to take the parameter.
                std::unique_ptr<CUG> read = read_shaper();
                auto* alone = dynamic_cast<Ctl_WaveShape*>(read.get());
                ASSERT_NE(alone, nullptr);
                EXPECT_EQ(alone->GetViewRect(VIEW_PANEL), (DocRect{3, 4, 203, 104}));
                alone->UpgradeAfterLoad(revision);
                alone->Initialise(true);
                EXPECT_NE(alone->FindPlug("shape"), nullptr) << "the plug is there after the upgrade";
            }

            CKorvantisDocBase document;
            ASSERT_TRUE(document.OnNewDocument());
            CContainer* main = document.GetMainContainer();
            ASSERT_NE(main, nullptr);
            CPatchManager* manager = main->GetPatchManager();
            ASSERT_NE(manager, nullptr);
            manager->SetCurrentPatch(saved_on);
            auto* shaper = dynamic_cast<Ctl_WaveShape*>(read_shaper().release());
            ASSERT_NE(shaper, nullptr);
            main->AddChild(std::unique_ptr<CDocOb>(shaper));
            shaper->UpgradeAfterLoad(revision);
            shaper->Initialise(true);
            CPlug2* plug = shaper->FindPlug("shape");
            ASSERT_NE(plug, nullptr);
            PatchParameter_base* parameter = manager->FindParameterByPlug(plug);
            ASSERT_NE(parameter, nullptr) << "the file's parameter serves the plug";
            EXPECT_EQ(parameter->GetParameterId(), 77);
            EXPECT_EQ(shaper->GetShapeText(), texts[saved_on]) << "the plug shows the current patch";
            EXPECT_EQ(shaper->GetPoints()[0].y, saved_on == 0 ? 100.0f : 0.0f) << "and so does the picture";
            for (const int patch : {1 - saved_on, saved_on}) {
                main->SelectPatch(patch);
                EXPECT_EQ(parameter->GetValueText(), texts[patch]) << "patch " << patch;
                EXPECT_EQ(shaper->GetShapeText(), texts[patch]) << "patch " << patch;
            }
        }
    }
    EXPECT_TRUE(ui.message_boxes.empty());
    program_model_services().documents = nullptr;
    platform::set_user_services(nullptr);
    unsetenv("KORVANTIS_CONFIG_DIR");
}

} // namespace
} // namespace kv
