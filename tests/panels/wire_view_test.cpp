// Plug views and wire pictures of a structure view: how a wire is routed from its plugs'
// connection points, where it is hit, its colours, widths and arrow heads, and what a plug view
// shows, stores and starts.

#include "model/catalogue/builtin_records.h"
#include "model/document/objects/line.h"
#include "model/document/objects/plug.h"
#include "panel_fixture.h"
#include "panels/group.h"
#include "panels/multi_line.h"
#include "panels/plug_wnd.h"
#include "platform/gui/input.h"

#include <cmath>

namespace kv::test {

namespace {

constexpr platform::ColorRef wv_white = 0xFFFFFF;

// Stands in for the structure visual: white, holds the pictures, logs the wire drags it is asked
// to start (by plug name).
class wire_host : public CPaintObject, public wire_drag_host {
  public:
    ~wire_host() override { CPaintObject::Close(); }
    std::unique_ptr<it_visual_ob> CreateChildIterator() override {
        return std::make_unique<it_visual_ob_list>(children);
    }
    void Draw(platform::DeviceContext& dc) override { dc.FillSolidRect(GetClientRect(), wv_white); }
    void BeginWireDrag(CPlugWnd& plug_view) override { drags.push_back(plug_view.GetPlug()->get_name()); }

    VisualList children;
    std::vector<std::string> drags;
};

// A plug with a hint of the test's choosing (the module's first input otherwise).
class hinted_plug : public CPlug2 {
  public:
    hinted_plug(CUG* owner, std::string hint) : CPlug2(owner, 0, ""), hint_(std::move(hint)) {}
    std::string GetHintText() override { return hint_; }

  private:
    std::string hint_;
};

// Plugs of every datatype both ways, a GUI pair and a point on a container wall.
const plug_table_entry wv_ports[] = {
    {"In0", DR_IN, 0, "", "", 0},
    {"Out0", DR_OUT, 0, "", "", 0},
    {"In1", DR_IN, 1, "", "", 0},
    {"Out1", DR_OUT, 1, "", "", 0},
    {"In2", DR_IN, 2, "", "", 0},
    {"Out2", DR_OUT, 2, "", "", 0},
    {"In3", DR_IN, 3, "", "", 0},
    {"Out3", DR_OUT, 3, "", "", 0},
    {"In4", DR_IN, 4, "", "", 0},
    {"Out4", DR_OUT, 4, "", "", 0},
    {"In5", DR_IN, 5, "", "", 0},
    {"Out5", DR_OUT, 5, "", "", 0},
    {"In6", DR_IN, 6, "", "", 0},
    {"Out6", DR_OUT, 6, "", "", 0},
    {"In7", DR_IN, 7, "", "", 0},
    {"Out7", DR_OUT, 7, "", "", 0},
    {"In8", DR_IN, 8, "", "", 0},
    {"Out8", DR_OUT, 8, "", "", 0},
    {"Gui In", DR_IN, DT_FLOAT, "", "", IO_UI_COMMUNICATION},
    {"Gui Out", DR_OUT, DT_FLOAT, "", "", IO_UI_COMMUNICATION},
    {"Wall", DR_CONTAINER_IO, DT_FSAMPLE, "", "", 0},
};

class WireViewTest : public PanelTest {
  protected:
    WireViewTest() {
        static const bool registered = [] {
            ModuleFactory::Instance().RegisterModule(std::make_unique<Module_Info>(module_descriptor{
                "WireTest Ports", 0, 0, editor_factory<CUG>(), nullptr, MI_STRUCTURE_VIEW, wv_ports}));
            return true;
        }();
        (void)registered;
        host = new wire_host();
        host->SetFlags(VF_OWNED, true);
        host->SetRect({0, 0, 400, 300});
        view.AddOwnedChild(host, true);
        host->Open();
        a = Ports();
        b = Ports();
        program_services().high_quality_graphics = true;
    }
    ~WireViewTest() override {
        CPlugWnd::SetHighlighted(nullptr);
        program_services().high_quality_graphics = true;
    }

    CUG* Ports() {
        return static_cast<CUG*>(
            document.GetMainContainer()->AddChild(CDocOb::CreateModuleByName("WireTest Ports")));
    }
    static CPlug2* Plug(CUG* module, const std::string& name) {
        CPlug2* plug = module->FindPlug(name);
        EXPECT_NE(plug, nullptr) << name;
        return plug;
    }
    // A wire from a's output to b's input, its ends placed at the given points of the host.
    CLine2* Join(CPlug2* out, VisualPoint from, CPlug2* in, VisualPoint to) {
        out->SetViewPoint(from.x, from.y);
        in->SetViewPoint(to.x, to.y);
        return document.GetMainContainer()->AddWire(out, in);
    }
    CLineWnd* Show(CLine2* wire) {
        auto* picture = new CLineWnd(wire);
        host->AddChild(picture, false);
        picture->Open();
        return picture;
    }
    CPlugWnd* ShowPlug(CPlug2* plug, const VisualRect& rect, CVisualOb* parent = nullptr) {
        auto* plug_view = new CPlugWnd(plug);
        plug_view->SetRect(rect);
        (parent != nullptr ? parent : host)->AddChild(plug_view, true);
        plug_view->Open();
        return plug_view;
    }
    // The picture's points in the host's coordinates.
    static std::vector<VisualPoint> Points(CLineWnd* picture) {
        const VisualRect r = picture->GetRect();
        std::vector<VisualPoint> points;
        for (const VisualPoint& p : picture->GetPoints()) points.push_back({p.x + r.left, p.y + r.top});
        return points;
    }
    platform::Surface Render() {
        platform::Surface surface(400, 300);
        platform::DeviceContext dc(surface);
        host->Paint(dc);
        return surface;
    }

    wire_host* host = nullptr;
    CUG* a = nullptr;
    CUG* b = nullptr;
};

std::string wv_text(const std::vector<VisualPoint>& points) {
    std::string text;
    for (const VisualPoint& p : points) text += "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")";
    return text;
}

// How much paint of a colour with no green lies in the column from top to bottom, in pixels of
// full cover: on white, a pixel covered by the fraction c at the alpha a keeps 255 (1 - a c) of
// its green.
double wv_ink(const platform::Surface& s, int x, int top, int bottom) {
    double ink = 0;
    for (int y = top; y < bottom; ++y) ink += (255.0 - static_cast<double>((s.at(x, y) >> 8) & 0xFF)) / 255.0;
    return ink;
}

TEST_F(WireViewTest, RoutesStraightOrWithStubsFromOutputToInput) {
    struct Case {
        const char* what;
        VisualPoint out, in;
        std::vector<VisualPoint> expected;
    };
    const Case cases[] = {
        {"25 pixels to the right", {100, 50}, {125, 60}, {{100, 50}, {125, 60}}},
        {"20 pixels to the right", {100, 50}, {120, 60}, {{100, 50}, {120, 60}}},
        {"19 pixels to the right", {100, 50}, {119, 60}, {{100, 50}, {110, 50}, {109, 60}, {119, 60}}},
        {"left of the output", {100, 50}, {40, 80}, {{100, 50}, {110, 50}, {30, 80}, {40, 80}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CLine2* wire = Join(Plug(a, "Out5"), c.out, Plug(b, "In5"), c.in);
        CLineWnd* picture = Show(wire);
        EXPECT_EQ(wv_text(Points(picture)), wv_text(c.expected));
        wire->Delete();
    }
    // The rectangle is the points' bounds with room for the pen and an arrow head.
    CLineWnd* picture = Show(Join(Plug(a, "Out5"), {100, 50}, Plug(b, "In5"), {125, 60}));
    EXPECT_EQ(picture->GetRect(), (VisualRect{97, 43, 128, 67}));
    // Its ends follow the plugs.
    Plug(b, "In5")->SetViewPoint(300, 200);
    EXPECT_EQ(wv_text(Points(picture)), "(100,50)(300,200)");
}

TEST_F(WireViewTest, ASharedInputGivesEveryWireItsStubUntilOnlyOneIsLeft) {
    CUG* c = Ports();
    CLineWnd* first = Show(Join(Plug(a, "Out5"), {100, 50}, Plug(b, "In5"), {200, 60}));
    EXPECT_EQ(wv_text(Points(first)), "(100,50)(200,60)");
    CLine2* second_wire = Join(Plug(c, "Out5"), {100, 90}, Plug(b, "In5"), {200, 60});
    CLineWnd* second = Show(second_wire);
    EXPECT_EQ(wv_text(Points(first)), "(100,50)(190,60)(200,60)");
    EXPECT_EQ(wv_text(Points(second)), "(100,90)(190,60)(200,60)");
    second_wire->Delete();
    EXPECT_EQ(host->children.size(), 1u) << "the deleted wire's picture went with it";
    EXPECT_EQ(wv_text(Points(first)), "(100,50)(200,60)");
}

TEST_F(WireViewTest, IsHitWithinTwoPixelsOfASegment) {
    CLineWnd* picture = Show(Join(Plug(a, "Out5"), {100, 50}, Plug(b, "In5"), {160, 50}));
    const VisualRect r = picture->GetRect();
    struct Case {
        int x, y;
        bool hit;
    };
    const Case cases[] = {
        {130, 50, true}, {130, 52, true},  {130, 53, false}, {130, 48, true}, {130, 47, false},
        {162, 50, true}, {163, 50, false}, {98, 50, true},   {97, 50, false}, {100, 50, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(picture->HitTest({c.x - r.left, c.y - r.top}), c.hit) << c.x << "," << c.y;
}

TEST_F(WireViewTest, TakesTheSendersDatatypeColourBrightWhileAnEndsModuleIsSelected) {
    struct Case {
        int datatype;
        platform::ColorRef normal, bright;
    };
    const Case cases[] = {
        {DT_ENUM, platform::rgb(0, 100, 0), platform::rgb(0, 200, 0)},
        {DT_TEXT, platform::rgb(100, 0, 0), platform::rgb(200, 0, 0)},
        {DT_MIDI, platform::rgb(100, 100, 0), platform::rgb(200, 200, 0)},
        {DT_DOUBLE, platform::rgb(0, 100, 100), platform::rgb(0, 200, 200)},
        // No colour of their own: black.
        {DT_BOOL, 0, 0},
        {7, 0, 0},
        {DT_FSAMPLE, platform::rgb(50, 0, 150), platform::rgb(0, 50, 255)},
        // Their bright forms are black.
        {DT_FLOAT, platform::rgb(0, 80, 140), 0},
        {DT_INT, platform::rgb(100, 100, 10), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.datatype);
        const std::string n = std::to_string(c.datatype);
        CLine2* wire = Join(Plug(a, "Out" + n), {100, 50}, Plug(b, "In" + n), {200, 60});
        CLineWnd* picture = Show(wire);
        EXPECT_EQ(picture->GetWireColour(), c.normal);
        b->SetSelected(true, false);
        EXPECT_EQ(picture->GetWireColour(), c.bright) << "the input's module selected";
        b->SetSelected(false, false);
        a->SetSelected(true, false);
        EXPECT_EQ(picture->GetWireColour(), c.bright) << "the output's module selected";
        // A wire on a refused feedback path is red, whatever is selected.
        wire->Highlight();
        EXPECT_EQ(picture->GetWireColour(), 0x0000FFu);
        a->SetSelected(false, false);
        wire->Delete();
    }
}

// Widths and alphas are measured as the paint across the wire: on white, the green a pixel loses
// is its cover times the alpha, so a column across a straight wire holds width x alpha / 255.
TEST_F(WireViewTest, SelectedWiresAreWiderAndOpaqueAndArrowsNeedAntiAliasing) {
    CLine2* wire = Join(Plug(a, "Out5"), {60, 40}, Plug(b, "In5"), {260, 40});
    Show(wire);
    struct Case {
        bool high_quality, selected;
        double width_times_alpha;
        bool arrow;
    };
    const Case cases[] = {
        {true, false, 2 * 143 / 255.0, true},
        {true, true, 3.0, true},
        {false, false, 2.0, false},
        {false, true, 4.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.high_quality ? "anti-aliased" : "plain") +
                     (c.selected ? ", selected" : ""));
        program_services().high_quality_graphics = c.high_quality;
        wire->SetSelected(c.selected, false);
        const platform::Surface shot = Render();
        const double middle = wv_ink(shot, 160, 20, 60);
        EXPECT_NEAR(middle, c.width_times_alpha, 0.1);
        // Two pen widths before the input the arrow head spreads wider than the line.
        const double near_input = wv_ink(shot, 260 - 2 * (c.selected && c.high_quality ? 3 : 2), 20, 60);
        if (c.arrow)
            EXPECT_GT(near_input, middle + 0.5);
        else
            EXPECT_NEAR(near_input, middle, 0.01);
        // The output end has none.
        EXPECT_NEAR(wv_ink(shot, 64, 20, 60), middle, 0.01);
    }
}

TEST_F(WireViewTest, AWireFromAGuiPlugHasArrowsAtBothEnds) {
    Show(Join(Plug(a, "Gui Out"), {60, 40}, Plug(b, "Gui In"), {260, 40}));
    const platform::Surface shot = Render();
    const double middle = wv_ink(shot, 160, 20, 60);
    EXPECT_GT(wv_ink(shot, 64, 20, 60), middle + 0.5);
    EXPECT_GT(wv_ink(shot, 256, 20, 60), middle + 0.5);
}

TEST_F(WireViewTest, PlugViewsReadTowardsTheirWiresAndStoreWhereWiresEnd) {
    // The views sit in a group that lies 10, 5 into the host: connection points are the host's.
    auto* group = new GroupLoose();
    group->SetFlags(VF_OWNED, true);
    group->SetRect({10, 5, 310, 205});
    host->AddChild(group, true);
    group->Open();
    struct Case {
        const char* plug;
        const char* text;
        bool right_aligned;
        VisualPoint connection;
    };
    const Case cases[] = {
        {"In5", "-In5", false, {10 + 30 - 1, 5 + 20 + 7}},
        {"Out5", "Out5-", true, {10 + 90 + 1, 5 + 20 + 7}},
        {"Wall", "Wall", false, {10 + 30 - 1, 5 + 20 + 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plug);
        CPlug2* plug = Plug(a, c.plug);
        CPlugWnd* plug_view = ShowPlug(plug, {30, 20, 90, 34}, group);
        EXPECT_EQ(plug_view->GetText(), c.text);
        EXPECT_EQ((plug_view->GetLabelFlags() & CMyTextLabel::right_aligned) != 0, c.right_aligned);
        EXPECT_EQ(plug_view->GetFontStyle(), "plug");
        EXPECT_EQ(plug_view->GetTextColor(), platform::rgb(50, 0, 150)) << "the audio colour";
        EXPECT_EQ(plug->GetViewX(), c.connection.x);
        EXPECT_EQ(plug->GetViewY(), c.connection.y);
        group->DestroyChild(plug_view);
    }
    // A moved plug view takes its wires' ends along.
    CPlugWnd* out = ShowPlug(Plug(a, "Out5"), {30, 20, 90, 34}, group);
    Plug(b, "In5")->SetViewPoint(300, 100);
    CLineWnd* picture = Show(document.GetMainContainer()->AddWire(Plug(a, "Out5"), Plug(b, "In5")));
    EXPECT_EQ(wv_text(Points(picture)), "(101,32)(300,100)");
    out->SetRect({30, 60, 120, 74});
    EXPECT_EQ(wv_text(Points(picture)), "(131,72)(300,100)");
}

TEST_F(WireViewTest, ToolTipsEndBeforeTheHintsFirstFullStop) {
    struct Case {
        const char* hint;
        const char* tip;
    };
    const Case cases[] = {
        {"Gain in dB. Range 0 to 10", "Gain in dB"},
        {".5 V", ".5 V"},
        {"No full stop", "No full stop"},
        {"Ends here.", "Ends here"},
        {"", ""},
    };
    for (const Case& c : cases) {
        CPlug2* plug = a->AddPlug(std::make_unique<hinted_plug>(a, c.hint));
        CPlugWnd* plug_view = ShowPlug(plug, {30, 20, 90, 34});
        EXPECT_TRUE(plug_view->IsFlagSet(VF_TOOL_TIP));
        EXPECT_EQ(plug_view->GetToolTipText(), c.tip) << c.hint;
        host->DestroyChild(plug_view);
    }
}

TEST_F(WireViewTest, AHighlightedPlugTurnsYellowAndReturnsToItsOwnGround) {
    struct Case {
        const char* plug;
        platform::ColorRef ground;
    };
    const Case cases[] = {{"Gui In", CPlugWnd::gui_plug_ground}, {"In5", wv_white}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plug);
        CPlugWnd* plug_view = ShowPlug(Plug(a, c.plug), {20, 20, 200, 34});
        // Right of the short text the label shows its ground.
        const auto ground_at = [&] { return platform::from_pixel(Render().at(190, 27)); };
        EXPECT_EQ(ground_at(), c.ground);
        CPlugWnd::SetHighlighted(plug_view);
        EXPECT_EQ(ground_at(), CPlugWnd::highlight_ground);
        CPlugWnd::SetHighlighted(nullptr);
        EXPECT_EQ(ground_at(), c.ground);
        host->DestroyChild(plug_view);
    }
}

TEST_F(WireViewTest, NoHighlightOutlivesItsPlugOrItsView) {
    CPlugWnd* plug_view = ShowPlug(Plug(a, "In5"), {20, 20, 200, 34});
    CPlugWnd::SetHighlighted(plug_view);
    a->Delete();
    EXPECT_EQ(CPlugWnd::GetHighlighted(), nullptr) << "the plug went: its view is no longer highlighted";
    EXPECT_EQ(plug_view->GetPlug(), nullptr);
    EXPECT_EQ(plug_view->GetToolTipText(), "");
    host->DestroyChild(plug_view);

    plug_view = ShowPlug(Plug(b, "In5"), {20, 20, 200, 34});
    CPlugWnd::SetHighlighted(plug_view);
    host->DestroyChild(plug_view);
    EXPECT_EQ(CPlugWnd::GetHighlighted(), nullptr) << "the view went";
}

TEST_F(WireViewTest, APressStartsAWireDragOnlyInEditMode) {
    ShowPlug(Plug(a, "Out5"), {20, 20, 200, 34});
    for (bool edit : {false, true}) {
        view.edit = edit;
        view.OnLButtonDownRoute(platform::mk_lbutton, 100, 27);
        view.OnLButtonUpRoute(0, 100, 27);
        clock.advance_ms(2000);
    }
    EXPECT_EQ(host->drags, (std::vector<std::string>{"Out5"}));
}

// A wire across a large document is stroked in bands of rows over the columns it reaches: it comes
// out as the line stroked whole on one surface of its rectangle, arrow heads, stubs and the selected
// width included, each pixel within a few 255ths (the toolkit rounds the cut pieces' ends its own way).
TEST_F(WireViewTest, AWireAcrossALargeDocumentLooksAsStrokedWhole) {
    struct Case {
        const char* what;
        VisualPoint out, in;
        bool selected;
    };
    const Case cases[] = {
        {"down to the right", {60, 40}, {1700, 1600}, false},
        {"back to the left with stubs, selected", {1700, 30}, {50, 1650}, true},
        {"shallow", {20, 200}, {1780, 1000}, false},
        {"steep", {100, 10}, {700, 1790}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CUG* from = Ports();
        CUG* to = Ports();
        CLine2* wire = Join(Plug(from, "Out5"), c.out, Plug(to, "In5"), c.in);
        CLineWnd* picture = Show(wire);
        wire->SetSelected(c.selected, false);
        const VisualRect r = picture->GetRect();
        ASSERT_GT(int64_t{r.width()} * r.height(), int64_t{1} << 20) << "the case must be large";

        platform::Surface shot(r.width(), r.height());
        platform::DeviceContext dc(shot);
        dc.FillSolidRect({0, 0, r.width(), r.height()}, wv_white);
        picture->Paint(dc);

        // The same path stroked whole, blended as the picture blends its cover.
        std::vector<platform::PointF> path;
        const std::vector<VisualPoint>& points = picture->GetPoints();
        for (auto p = points.rbegin(); p != points.rend(); ++p)
            path.push_back({static_cast<float>(p->x), static_cast<float>(p->y)});
        platform::Surface scratch(r.width(), r.height(), 0xFFFFFF);
        platform::DeviceContext sdc(scratch);
        sdc.DrawPath(path, false,
                     {0, 255, c.selected ? 3.0f : 2.0f, platform::LineJoin::round, platform::LineCap::arrow,
                      platform::LineCap::flat});
        coverage_spans whole;
        whole.TakeFrom(scratch);
        platform::Surface expected(r.width(), r.height());
        platform::DeviceContext edc(expected);
        edc.FillSolidRect({0, 0, r.width(), r.height()}, wv_white);
        whole.Blend(edc, {0, 0}, picture->GetWireColour(), c.selected ? 255 : 143);

        int worst = 0;
        double ink = 0, expected_ink = 0;
        for (int y = 0; y < r.height(); ++y)
            for (int x = 0; x < r.width(); ++x)
                for (int shift : {0, 8, 16}) {
                    const int got = static_cast<int>(shot.at(x, y) >> shift & 0xFF);
                    const int want = static_cast<int>(expected.at(x, y) >> shift & 0xFF);
                    worst = std::max(worst, std::abs(got - want));
                    ink += 255 - got;
                    expected_ink += 255 - want;
                }
        EXPECT_LE(worst, 12);
        EXPECT_GT(expected_ink, 1000 * 255.0);
        EXPECT_NEAR(ink, expected_ink, expected_ink * 0.02);
    }
}

TEST_F(WireViewTest, WiresAndPlugsLookAsDrawnBefore) {
    ShowPlug(Plug(a, "Out5"), {20, 20, 80, 34});
    ShowPlug(Plug(b, "In5"), {200, 60, 260, 74});
    ShowPlug(Plug(b, "Gui In"), {200, 80, 260, 94});
    CPlugWnd* highlighted = ShowPlug(Plug(b, "In3"), {200, 100, 260, 114});
    ShowPlug(Plug(a, "Gui Out"), {20, 40, 80, 54});
    Show(document.GetMainContainer()->AddWire(Plug(a, "Out5"), Plug(b, "In5")));
    Show(document.GetMainContainer()->AddWire(Plug(a, "Gui Out"), Plug(b, "Gui In")));
    CLine2* selected = Join(Plug(a, "Out3"), {120, 140}, Plug(b, "In3"), {199, 107});
    Show(selected);
    selected->SetSelected(true, false);
    CLine2* looped = Join(Plug(b, "Out2"), {280, 180}, Plug(a, "In2"), {40, 200});
    Show(looped);
    looped->Highlight();
    CPlugWnd::SetHighlighted(highlighted);
    expect_golden(Render(), "wires_and_plugs.png");
}

} // namespace
} // namespace kv::test
