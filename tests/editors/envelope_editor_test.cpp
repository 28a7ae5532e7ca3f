// The envelope editor on the document side: its points as patch text and as the engine's segment
// table, hit testing, drags within their limits, the magnifiers and panning, the sustain point,
// keys, the context menu and its commands, what reaches the patch text (only points that moved)
// and what reaches the engine (a table and code 7 per edit), and a twin in a running engine that
// heads for the points as they are dragged.

#include "editors/envelope_editor.h"

#include "engine/scheduler.h"
#include "engine/ug_base.h"
#include "model/base/model_services.h"
#include "model/catalogue/module_factory.h"
#include "model/document/container.h"
#include "model/document/container_registration.h"
#include "model/document/document.h"
#include "modules/sound/multistage_envelope.h"
#include "platform/framework/archive.h"
#include "platform/framework/file.h"
#include "platform/framework/user_services.h"
#include "platform/gui/input.h"
#include "support/temp_dir.h"
#include "tools/fake_drawn_host.h"
#include "tools/module_rig.h"
#include "tools/patch_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace kv {
namespace {

using platform::kf_repeat;
using platform::mk_shift;

// What the editor asks of the engine: the notifications, and where a running rig takes them.
class envelope_engine final : public engine_link {
  public:
    void SendNotify(engine_module& twin, int code, int value, bool clones) override {
        sent.push_back(code);
        EXPECT_TRUE(clones) << "every voice copy takes the new table";
        // With no rig set, notifications are just recorded. With one, they also go to the running
        // engine, where a twin is addressed as a ug_base, hence the cast.
        if (rig != nullptr) rig->master().send_notify(dynamic_cast<ug_base*>(&twin), code, value);
    }
    std::vector<int> sent;
    // Not owned. The test that sets it points it at a local rig and has to reset it, because this
    // object belongs to the fixture and outlives that rig.
    test::module_rig* rig = nullptr;
};

// A picture of 100 x 50 pixels unless a case says otherwise.
using envelope_host = test::fake_drawn_host;

// One editor and one twin are held for a test and replaced by each call of make. The engine link
// is swapped in the constructor and restored in the destructor, with the editor's link to its twin
// cut before that.
class EnvelopeEditorTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        test::register_catalogue();
        register_container_module(ModuleFactory::Instance());
        register_envelope_editor(ModuleFactory::Instance());
        register_document_classes();
    }
    EnvelopeEditorTest() { program_model_services().engine_twins = &engine; }
    ~EnvelopeEditorTest() override {
        if (env) env->ClearDspObject(); // the twin dies first
        program_model_services().engine_twins = &installed_engine;
    }
    // A new editor with a twin (kept here) so that edits reach an engine.
    Ctl_Env_Edit& make(bool with_twin = true) {
        std::unique_ptr<CUG> m{ModuleFactory::Instance().CreateModule("Multistage Env")};
        // Destroys the editor of an earlier call, so a reference returned by that call is dead
        // from here on. The earlier twin still exists at this moment; it goes when the next one is
        // assigned.
        env.reset(dynamic_cast<Ctl_Env_Edit*>(m.get()));
        EXPECT_NE(env, nullptr);
        if (env) (void)m.release();
        if (with_twin) twin = env->CreateDspObject();
        // Drops what creating the twin may have sent, so engine.sent lists edits alone. The
        // editor's own counter is not reset: GetTablesSent() starts at 1 with the table given to
        // the twin.
        engine.sent.clear();
        return *env;
    }
    // Index -1 addresses the text of the patch the editor is showing, while other indexes name one
    // patch.
    std::string text() { return env->GetPatchValueText(-1); }

    engine_link& installed_engine = get_engine_link();
    envelope_engine engine;
    // Declared before env and so destroyed after it. The test owns the twin; the editor merely
    // refers to it.
    std::unique_ptr<engine_module> twin;
    std::unique_ptr<Ctl_Env_Edit> env;
};

std::vector<ms_point> table_of(const std::vector<env_seg>& points, int sustain) {
    return make_segment_table(points, sustain)->points;
}

// The comparison is exact, not approximate, so an expected rate must be the very float the table
// computes. A size mismatch returns from this helper alone, and the calling test goes on.
void expect_points(const std::vector<ms_point>& got, const std::vector<ms_point>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].level, want[i].level);
        EXPECT_EQ(got[i].rate, want[i].rate);
        EXPECT_EQ(got[i].kind, want[i].kind);
    }
}

constexpr auto ordinary = ms_point_kind::ordinary;
constexpr auto sustain_kind = ms_point_kind::sustain;
constexpr auto end_kind = ms_point_kind::end;

// The default points, on a picture of 100 x 50 with a span of 3 s: (0.1 s, 1.0) drawn at (3, 0),
// (0.4 s, 0.8) at (13, 5), (1.0 s, 0.0) at (33, 25).

// --- Text and table ------------------------------------------------------------------------------

TEST_F(EnvelopeEditorTest, ANewEditorHoldsTheDefaultPointsAndTheirFourEntryTable) {
    Ctl_Env_Edit& e = make();
    EXPECT_EQ(text(), "(0.1,1.0)S(0.4,0.8)(1.0,0.0)");
    ASSERT_EQ(e.GetPoints().size(), 3u);
    EXPECT_EQ(e.GetSustain(), 1);
    EXPECT_EQ(e.GetSpan(), 3.0f);
    EXPECT_EQ(e.GetOffset(), 0.0f);
    // A rate is the level difference divided by the time since the point before, starting from
    // level 0 at time 0: 1.0 / 0.1 = 10, then 0.2 / 0.3 = 0.667, then 0.8 / 0.6 = 1.333. The
    // fourth entry belongs to no point; it closes the table at level 0 with rate 10.
    expect_points(table_of(e.GetPoints(), e.GetSustain()), {{1.0f, 10.0f, ordinary},
                                                            {0.8f, 0.6666666f, sustain_kind},
                                                            {0.0f, 1.3333334f, end_kind},
                                                            {0.0f, 10.0f, end_kind}});
    EXPECT_EQ(e.GetTablesSent(), 1) << "the twin starts with the points shown";
}

TEST_F(EnvelopeEditorTest, SegmentTablesRateEachPointFromTheOneBefore) {
    // Time differences below 0.0001 s would divide by zero or nearly so, and 0.0001 is used in
    // their place: 0.5 / 0.0001 = 5000. Falls give positive rates as well. A rate that overflows
    // is held at the largest float, so no infinity reaches the engine. The last point is of kind
    // end even when the sustain index names it.
    const struct {
        const char* what;
        std::vector<env_seg> points;
        int sustain;
        std::vector<ms_point> table;
    } cases[] = {
        {"two points at one time use 0.0001 s",
         {{0.5f, 0.2f}, {1.0f, 0.2f}},
         -1,
         {{0.5f, 2.5f, ordinary}, {1.0f, 5000.0f, end_kind}, {0.0f, 10.0f, end_kind}}},
        {"a point at time 0 rises from level 0 in 0.0001 s",
         {{-0.5f, 0.0f}, {0.0f, 1.0f}},
         0,
         {{-0.5f, 5000.0f, sustain_kind}, {0.0f, 0.5f, end_kind}, {0.0f, 10.0f, end_kind}}},
        {"a sustain on the last point ends the envelope",
         {{1.0f, 0.5f}, {0.0f, 1.0f}},
         1,
         {{1.0f, 2.0f, ordinary}, {0.0f, 2.0f, end_kind}, {0.0f, 10.0f, end_kind}}},
        {"no points: only the closing entry", {}, -1, {{0.0f, 10.0f, end_kind}}},
        {"a rise beyond a float's range is the largest rate",
         {{3.0e38f, 0.0f}, {-3.0e38f, 0.0f}},
         -1,
         {{3.0e38f, 3.4028235e38f, ordinary}, {-3.0e38f, 3.4028235e38f, end_kind}, {0.0f, 10.0f, end_kind}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expect_points(table_of(c.points, c.sustain), c.table);
    }
}

TEST_F(EnvelopeEditorTest, PatchTextsParseIntoPointsAndTheSustainPoint) {
    // The text gives time first and level second, while env_seg holds level first, so "(0.1,0.5)"
    // becomes {0.5, 0.1}. An S marks the item that follows it, and a later S replaces an earlier
    // one. Unreadable or out of range numbers turn into 0 without losing their point; a missing
    // bracket ends the list there.
    const struct {
        const char* what;
        std::string text;
        std::vector<env_seg> points; // level, time
        int sustain;
    } cases[] = {
        {"no S: no sustain point", "(0.1,0.5)(0.2,0.0)", {{0.5f, 0.1f}, {0.0f, 0.2f}}, -1},
        {"the later of two S", "S(0.1,0.5)S(0.2,0.3)(0.4,0)", {{0.5f, 0.1f}, {0.3f, 0.2f}, {0.0f, 0.4f}}, 1},
        {"as written back", "(0.100000,1.000000)S(0.400000,-0.800000)", {{1.0f, 0.1f}, {-0.8f, 0.4f}}, 1},
        {"spaces and signs", "( 0.5 , -1 )", {{-1.0f, 0.5f}}, -1},
        {"an unreadable number is 0", "(x,0.5)(0.3,y)", {{0.5f, 0.0f}, {0.0f, 0.3f}}, -1},
        {"numbers beyond a float, inf and nan are 0",
         "(1e39,nan)(inf,0.25)",
         {{0.0f, 0.0f}, {0.25f, 0.0f}},
         -1},
        {"an unclosed item ends the points", "(0.1,0.5)(0.2,0.7", {{0.5f, 0.1f}}, -1},
        {"a text starting with ) has none", ")(0.1,0.5)", {}, -1},
        {"nothing to read", "garbage", {}, -1},
        {"empty", "", {}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both outputs are filled with leftovers beforehand. Texts with no points must give an
        // empty list and sustain -1, which shows that parse clears them rather than adding to
        // them.
        std::vector<env_seg> points{{9.0f, 9.0f}};
        int sustain = 7;
        envelope_text::parse(c.text, points, sustain, ms_point_table::max_points);
        ASSERT_EQ(points.size(), c.points.size());
        for (size_t i = 0; i < points.size(); ++i) {
            EXPECT_EQ(points[i].level, c.points[i].level) << i;
            EXPECT_EQ(points[i].time, c.points[i].time) << i;
        }
        EXPECT_EQ(sustain, c.sustain);
    }
    // More points than the engine plays are cut where its table ends.
    std::string many;
    // Three hundred items exceed the limit handed to parse. The surplus is dropped and the points
    // before it are kept, so a long text does not fail as a whole.
    for (int i = 0; i < 300; ++i) many += "(" + std::to_string(i) + ",0.5)";
    std::vector<env_seg> points;
    int sustain = -1;
    envelope_text::parse(many, points, sustain, ms_point_table::max_points);
    EXPECT_EQ(points.size(), ms_point_table::max_points);
    // Numbers are written with six decimals. The default text has one, so a text that was written
    // back can be told from an untouched one even where the values agree.
    EXPECT_EQ(envelope_text::format({{1.0f, 0.1f}, {0.8f, 0.4f}, {0.0f, 1.0f}}, 1),
              "(0.100000,1.000000)S(0.400000,0.800000)(1.000000,0.000000)");
}

// --- The mouse -----------------------------------------------------------------------------------

TEST_F(EnvelopeEditorTest, APointIsHitWithinThreePixelsOfWhereItIsDrawn) {
    Ctl_Env_Edit& e = make(false);
    // The distance counts on each axis by itself, which makes the target a square: (6, 3) is three
    // pixels off both ways from (3, 0) and hits, while (7, 0) is four off on one axis and misses.
    // Pixels outside the picture, such as (0, -3), count too.
    const struct {
        int x, y, point;
    } cases[] = {{3, 0, 0},  {0, -3, 0},  {6, 3, 0},   {7, 0, -1},  {13, 5, 1},  {10, 2, 1},   {16, 8, 1},
                 {9, 5, -1}, {16, 9, -1}, {33, 25, 2}, {30, 22, 2}, {36, 28, 2}, {37, 25, -1}, {50, 40, -1}};
    for (const auto& c : cases) EXPECT_EQ(e.HitTest(c.x, c.y, {100, 50}), c.point) << c.x << "," << c.y;
    // Panned 0.3 s (10 pixels) to the right, the points are hit where they are drawn then.
    envelope_host host;
    // A press where no point lies starts panning. Ten pixels of a 3 s span over 100 pixels are 0.3
    // s, and the first point then answers at x 13, no longer at x 3.
    e.OnOwnerDrawnLButtonDown(host, 0, 60, 45);
    e.OnOwnerDrawnMouseMove(host, 0, 70, 45);
    e.OnOwnerDrawnLButtonUp(host, 0, 70, 45);
    ASSERT_FLOAT_EQ(e.GetOffset(), 0.3f);
    EXPECT_EQ(e.HitTest(13, 0, {100, 50}), 0);
    EXPECT_EQ(e.HitTest(3, 0, {100, 50}), -1);
}

// One press on a point, moves, then the release; the point's place afterwards.
TEST_F(EnvelopeEditorTest, DraggedPointsStayBetweenTheirNeighboursAndWithinTheLevels) {
    // On 100 by 50 pixels one pixel is 0.03 s across and 0.04 in level. Moving to (20, 15) gives
    // 20 * 0.03 = 0.6 s and ten pixels below 0.8, which is 0.4. The time is taken from the mouse
    // position and not from the distance moved: staying at x 3 puts the first point at 0.09 s
    // although it began at 0.1.
    const struct {
        const char* what;
        int press_x, press_y;
        std::vector<platform::Point> moves;
        int point;
        float time, level;
    } cases[] = {
        {"to the time and level under the mouse", 13, 5, {{20, 15}}, 1, 0.6f, 0.4f},
        {"past the next point stops at its time", 13, 5, {{80, 5}}, 1, 1.0f, 0.8f},
        {"before the previous point stops at its time", 13, 5, {{1, 5}}, 1, 0.1f, 0.8f},
        {"the first point stops at time 0", 3, 0, {{-20, 0}}, 0, 0.0f, 1.0f},
        {"levels stop at -1", 3, 0, {{3, 100}}, 0, 0.09f, -1.0f},
        {"levels stop at 1", 13, 5, {{13, -40}}, 1, 0.39f, 1.0f},
        {"the last point keeps level 0", 33, 25, {{40, 45}, {50, 0}}, 2, 1.5f, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Ctl_Env_Edit& e = make();
        envelope_host host;
        e.OnOwnerDrawnLButtonDown(host, 0, c.press_x, c.press_y);
        EXPECT_EQ(e.GetSelected(), c.point);
        for (const platform::Point& m : c.moves)
            e.OnOwnerDrawnMouseMove(host, platform::mk_lbutton, m.x, m.y);
        // Released far away from the point on purpose. The release writes the text but does not
        // move the point to (0, 0).
        e.OnOwnerDrawnLButtonUp(host, 0, 0, 0);
        // Fetched after the release, because writing the text reads the points anew and a
        // reference taken before could refer to replaced elements.
        const env_seg& p = e.GetPoints().at(static_cast<size_t>(c.point));
        EXPECT_NEAR(p.time, c.time, 1e-6f);
        EXPECT_NEAR(p.level, c.level, 1e-6f);
        EXPECT_EQ(e.GetTablesSent(), 1 + static_cast<int>(c.moves.size()) + 1)
            << "one table at the start, one per move, one when the text is written";
        std::vector<env_seg> points;
        int sustain = -1;
        envelope_text::parse(text(), points, sustain, ms_point_table::max_points);
        ASSERT_EQ(points.size(), 3u) << text();
        // Exact equality: the editor's points have gone through the same six-decimal text, so what
        // is shown and what is stored cannot drift apart.
        EXPECT_EQ(points[static_cast<size_t>(c.point)].time, p.time);
        EXPECT_EQ(points[static_cast<size_t>(c.point)].level, p.level);
        EXPECT_EQ(sustain, 1);
        EXPECT_EQ(e.GetSelected(), c.point) << "the selection outlives the text's new parse";
    }
}

TEST_F(EnvelopeEditorTest, OnlyAReleaseAfterAPointMovedWritesThePatchText) {
    // Its single decimals make an unwanted write visible, since writing back would produce six
    // decimals even for unchanged points.
    const std::string untouched = "(0.1,1.0)S(0.4,0.8)(1.0,0.0)";
    const struct {
        const char* what;
        int press_x, press_y;
        std::vector<platform::Point> moves;
        bool written;
    } cases[] = {
        {"a click on a point", 13, 5, {}, false},
        {"a point moved", 13, 5, {{20, 15}}, true},
        {"panning", 60, 40, {{40, 40}}, false},
        {"a magnifier", 90, 5, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Ctl_Env_Edit& e = make();
        envelope_host host;
        e.OnOwnerDrawnLButtonDown(host, 0, c.press_x, c.press_y);
        // The mouse is taken for each kind of press, also for those that write nothing, and has to
        // be given back by the release.
        EXPECT_TRUE(host.captured);
        for (const platform::Point& m : c.moves)
            e.OnOwnerDrawnMouseMove(host, platform::mk_lbutton, m.x, m.y);
        e.OnOwnerDrawnLButtonUp(host, 0, 0, 0);
        EXPECT_FALSE(host.captured);
        if (c.written)
            EXPECT_EQ(text(), envelope_text::format(e.GetPoints(), e.GetSustain()));
        else
            EXPECT_EQ(text(), untouched);
    }
    // Nudged away and back, a point is where it was read: nothing is written.
    Ctl_Env_Edit& back = make();
    envelope_host host;
    back.SetCurSegment(1);
    // One pixel left makes 0.4 s into 0.37 and one right brings it back. The following click
    // compares the points with those last read, not a mark that something was touched, and so
    // finds nothing to write.
    back.OnOwnerDrawnKeyDown(host, platform::vk_left, 1, 0);
    back.OnOwnerDrawnKeyDown(host, platform::vk_right, 1, 0);
    back.OnOwnerDrawnLButtonDown(host, 0, 13, 5);
    back.OnOwnerDrawnLButtonUp(host, 0, 13, 5);
    EXPECT_EQ(text(), untouched);

    // Arrow keys and menu commands change the points only; the next click on a point writes them.
    Ctl_Env_Edit& e = make();
    e.SetCurSegment(0);
    // Moves the first point by 0.03 s to 0.13. The command after it takes the sustain mark to the
    // same point. Neither writes the text, which still reads as before.
    e.OnOwnerDrawnKeyDown(host, platform::vk_right, 1, 0);
    e.OnMenuCommand(VIEW_PANEL, Ctl_Env_Edit::ID_TOGGLE_SUSTAIN);
    EXPECT_EQ(text(), untouched);
    // The click is on the second point, which did not move itself. The write covers the whole
    // list, so the nudge of the first point and the new place of the S are stored along with it.
    e.OnOwnerDrawnLButtonDown(host, 0, 13, 5);
    e.OnOwnerDrawnLButtonUp(host, 0, 13, 5);
    EXPECT_EQ(text(), "S(0.130000,1.000000)(0.400000,0.800000)(1.000000,0.000000)");
}

TEST_F(EnvelopeEditorTest, TheMagnifiersZoomPerIdleCallUntilTheRelease) {
    // The two factors are 1 / 1.1 and 1.1, so a step in undoes a step out. With the press and five
    // idle calls there are six steps: widening goes from 3 s to about 5.31 s.
    const struct {
        const char* what;
        int x;
        int mode;
        float factor;
    } cases[] = {{"+ narrows the span", 80, Ctl_Env_Edit::zoom_in, 0.9090909f},
                 {"- widens it", 90, Ctl_Env_Edit::zoom_out, 1.1f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Ctl_Env_Edit& e = make();
        envelope_host host;
        e.OnOwnerDrawnLButtonDown(host, 0, c.x, 5);
        EXPECT_EQ(e.GetRepeatMode(), c.mode);
        float span = 3.0f * c.factor;
        EXPECT_FLOAT_EQ(e.GetSpan(), span) << "at once";
        for (int i = 0; i < 5; ++i) {
            // True asks the idle pass to call again. After the release the answer is false and the
            // span stays where the last step left it.
            EXPECT_TRUE(e.OnIdle());
            span *= c.factor;
            EXPECT_FLOAT_EQ(e.GetSpan(), span);
        }
        e.OnOwnerDrawnLButtonUp(host, 0, c.x, 5);
        EXPECT_FALSE(e.OnIdle());
        EXPECT_FLOAT_EQ(e.GetSpan(), span);
        EXPECT_EQ(e.GetTablesSent(), 1) << "zooming sends nothing";
    }
    // Below the magnifiers, or left of them, a press does nothing.
    Ctl_Env_Edit& e = make();
    envelope_host host;
    // The first place is on the "+" column but below it, the second just left of it. Both are
    // empty parts of the picture where a press without a move changes nothing.
    for (const platform::Point p : {platform::Point{80, 12}, platform::Point{76, 5}}) {
        e.OnOwnerDrawnLButtonDown(host, 0, p.x, p.y);
        e.OnOwnerDrawnLButtonUp(host, 0, p.x, p.y);
    }
    EXPECT_EQ(e.GetSpan(), 3.0f);
}

TEST_F(EnvelopeEditorTest, PanningRightStopsWithTimeZeroTenPixelsFromTheLeftEdge) {
    Ctl_Env_Edit& e = make();
    envelope_host host;
    e.OnOwnerDrawnLButtonDown(host, 0, 50, 40);
    e.OnOwnerDrawnMouseMove(host, 0, 55, 40);
    EXPECT_FLOAT_EQ(e.GetOffset(), 0.15f);
    // Forty more pixels would bring the offset to 1.35 s. It is held at 0.3, so time zero stays
    // within ten pixels of the left edge and cannot be pushed out of sight to the right.
    e.OnOwnerDrawnMouseMove(host, 0, 95, 40);
    EXPECT_FLOAT_EQ(e.GetOffset(), 0.3f) << "ten pixels of a 3 s span over 100";
    // Movement is measured from the previous mouse position, not from the press: 95 to 5 is 90
    // pixels or 2.7 s, and 0.3 - 2.7 = -2.4. The position advances even in a move that the limit
    // cut short.
    e.OnOwnerDrawnMouseMove(host, 0, 5, 40);
    EXPECT_FLOAT_EQ(e.GetOffset(), -2.4f) << "leftwards there is no limit";
    e.OnOwnerDrawnLButtonUp(host, 0, 5, 40);
    // Moves after the release pan nothing.
    e.OnOwnerDrawnMouseMove(host, 0, 50, 40);
    // The offset has to be the one from before the release; otherwise a passing mouse would keep
    // dragging the view.
    EXPECT_FLOAT_EQ(e.GetOffset(), -2.4f);
}

TEST_F(EnvelopeEditorTest, APointDraggedToAnEdgeCreepsWithTheViewUntilItsNeighbour) {
    Ctl_Env_Edit& e = make();
    envelope_host host;
    // Creep step: five pixels of the span, 0.15 s.
    e.OnOwnerDrawnLButtonDown(host, 0, 33, 25);
    // Pixel 95 stands for 2.85 s and is close enough to the right edge to start the repeated
    // creeping. The last point has no later neighbour, so its time is free to grow.
    e.OnOwnerDrawnMouseMove(host, 0, 95, 25);
    ASSERT_EQ(e.GetRepeatMode(), Ctl_Env_Edit::creep_later);
    EXPECT_FLOAT_EQ(e.GetPoints()[2].time, 2.85f);
    // Kept to show that an idle step changes the point without sending a table. The engine hears
    // the new time with the next mouse move.
    const int sent = e.GetTablesSent();
    EXPECT_TRUE(e.OnIdle());
    EXPECT_FLOAT_EQ(e.GetPoints()[2].time, 3.0f);
    EXPECT_NEAR(e.GetOffset(), -0.15f, 1e-6f) << "the view scrolls with the point";
    EXPECT_EQ(e.GetTablesSent(), sent) << "the next move sends";
    // Back inside the picture the repetition ends although the button is still down, and OnIdle
    // then answers false.
    e.OnOwnerDrawnMouseMove(host, 0, 50, 25);
    EXPECT_EQ(e.GetRepeatMode(), Ctl_Env_Edit::repeat_none);
    EXPECT_FALSE(e.OnIdle());
    e.OnOwnerDrawnLButtonUp(host, 0, 50, 25);

    // Earlier: the middle point, dragged to 0.24 s, reaches the first one's time and creeps no
    // further.
    Ctl_Env_Edit& f = make();
    f.OnOwnerDrawnLButtonDown(host, 0, 13, 5);
    ASSERT_EQ(f.GetSelected(), 1);
    f.OnOwnerDrawnMouseMove(host, 0, 8, 5);
    ASSERT_EQ(f.GetRepeatMode(), Ctl_Env_Edit::creep_earlier);
    EXPECT_FLOAT_EQ(f.GetPoints()[1].time, 0.24f);
    // A full step would take 0.24 s to 0.09, before the first point, so the time stops at 0.1. The
    // view scrolls by the 0.14 s really moved, not by 0.15, which keeps the point under the mouse.
    EXPECT_TRUE(f.OnIdle());
    EXPECT_FLOAT_EQ(f.GetPoints()[1].time, 0.1f);
    EXPECT_NEAR(f.GetOffset(), 0.14f, 1e-6f);
    // At the limit a further step moves neither point nor view. OnIdle still returns true, because
    // the mouse remains at the edge and the action ends with the release.
    EXPECT_TRUE(f.OnIdle());
    EXPECT_FLOAT_EQ(f.GetPoints()[1].time, 0.1f);
    EXPECT_NEAR(f.GetOffset(), 0.14f, 1e-6f);
    f.OnOwnerDrawnLButtonUp(host, 0, 8, 5);
    EXPECT_FALSE(f.OnIdle());
}

// --- Keys, menu and parameters -------------------------------------------------------------------

TEST_F(EnvelopeEditorTest, KeysSelectAndNudgeThePointByOnePixel) {
    // A nudge is one pixel of the picture: 3 s / 100 = 0.03 s sideways and 1 / 25 = 0.04 in level.
    // The flags carry both modifier keys and the repeat mark. For the Tab cases the expected time
    // and level belong to the point left behind, which must not have changed.
    const struct {
        const char* what;
        int selected;
        unsigned key, flags;
        int selected_after;
        float time, level; // of the point selected before
    } cases[] = {
        {"Tab selects the next point", 0, platform::vk_tab, 0, 1, 0.1f, 1.0f},
        {"Shift-Tab the one before", 1, platform::vk_tab, mk_shift, 0, 0.4f, 0.8f},
        {"Ctrl-Tab too", 1, platform::vk_tab, platform::mk_control, 0, 0.4f, 0.8f},
        {"Tab at the end stays", 2, platform::vk_tab, 0, 2, 1.0f, 0.0f},
        {"Left is one pixel earlier", 1, platform::vk_left, 0, 1, 0.37f, 0.8f},
        {"Right one pixel later", 1, platform::vk_right, 0, 1, 0.43f, 0.8f},
        {"Up one pixel higher", 1, platform::vk_up, 0, 1, 0.4f, 0.84f},
        {"Down one pixel lower", 1, platform::vk_down, 0, 1, 0.4f, 0.76f},
        {"Up on the last point keeps level 0", 2, platform::vk_up, 0, 2, 1.0f, 0.0f},
        {"a repeating key does nothing", 1, platform::vk_left, kf_repeat, 1, 0.4f, 0.8f},
        {"other keys do nothing", 1, 'A', 0, 1, 0.4f, 0.8f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Ctl_Env_Edit& e = make();
        envelope_host host;
        e.SetCurSegment(c.selected);
        e.OnOwnerDrawnKeyDown(host, c.key, 1, c.flags);
        EXPECT_EQ(e.GetSelected(), c.selected_after);
        EXPECT_FLOAT_EQ(e.GetPoints()[static_cast<size_t>(c.selected)].time, c.time);
        EXPECT_FLOAT_EQ(e.GetPoints()[static_cast<size_t>(c.selected)].level, c.level);
        // The count of 1 is the table from the start. A nudge changes the points in the editor and
        // the engine does not hear it yet.
        EXPECT_EQ(e.GetTablesSent(), 1) << "keys send no table";
    }
    // Without a selection (a deleted point leaves none) keys change nothing.
    Ctl_Env_Edit& e = make();
    envelope_host host;
    // A new editor has its first point selected, so this deletes it and leaves two points and no
    // selection.
    e.OnMenuCommand(VIEW_PANEL, Ctl_Env_Edit::ID_DELETE_POINT);
    ASSERT_EQ(e.GetSelected(), -1);
    // A copy, not a reference, since it has to keep the state from before the keys for the
    // comparison below.
    const std::vector<env_seg> points = e.GetPoints();
    for (const unsigned key : {platform::vk_tab, platform::vk_up, platform::vk_right})
        e.OnOwnerDrawnKeyDown(host, key, 1, 0);
    EXPECT_EQ(e.GetSelected(), -1);
    ASSERT_EQ(e.GetPoints().size(), points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        EXPECT_EQ(e.GetPoints()[i].time, points[i].time);
        EXPECT_EQ(e.GetPoints()[i].level, points[i].level);
    }
}

// Folds the check mark into the sign, so a single list of numbers compares order, choice and check
// at once. This works as long as no id is 0.
std::vector<int> ids_of(const std::vector<platform::PopupMenuItem>& menu) {
    std::vector<int> ids;
    for (const auto& item : menu) ids.push_back(item.checked ? -item.id : item.id);
    return ids;
}

TEST_F(EnvelopeEditorTest, TheContextMenuOffersNoDeleteOnTheLastPoint) {
    constexpr int del = Ctl_Env_Edit::ID_DELETE_POINT;
    constexpr int ins = Ctl_Env_Edit::ID_INSERT_POINT;
    constexpr int sus = Ctl_Env_Edit::ID_TOGGLE_SUSTAIN;
    // Opening the menu on a point also selects it, which is how the commands later know their
    // target. Where no point is hit the menu stays empty and the earlier selection, the first
    // point, is kept.
    const struct {
        const char* what;
        int x, y;
        std::vector<int> ids; // negative: checked
        int selected;
    } cases[] = {
        {"the first point", 3, 0, {del, ins, sus}, 0},
        {"the sustain point shows its check", 13, 5, {del, ins, -sus}, 1},
        {"the last point", 33, 25, {ins, sus}, 2},
        {"no point: nothing", 60, 40, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Ctl_Env_Edit& e = make();
        envelope_host host;
        std::vector<platform::PopupMenuItem> menu;
        e.OnOwnerDrawnContextMenu(host, menu, c.x, c.y);
        EXPECT_EQ(ids_of(menu), c.ids);
        EXPECT_EQ(e.GetSelected(), c.selected);
    }
}

TEST_F(EnvelopeEditorTest, MenuCommandsEditThePointsAndAreHeardAtOnce) {
    // An inserted point takes the middle of time and level: between (0.4 s, 0.8) and (1.0 s, 0.0)
    // that is (0.7 s, 0.4), and before the first point the start (0, 0) serves as neighbour,
    // giving (0.05 s, 0.5). Indexes behind the change shift with their points: the selection goes
    // from 2 to 3, and the sustain from 1 to 2, or to 0 after a deletion before it.
    const struct {
        const char* what;
        int selected;
        int command;
        std::vector<env_seg> points;
        int sustain;
        int selected_after;
        bool sent;
    } cases[] = {
        {"deleting the sustain point leaves none",
         1,
         Ctl_Env_Edit::ID_DELETE_POINT,
         {{1.0f, 0.1f}, {0.0f, 1.0f}},
         -1,
         -1,
         true},
        {"deleting before the sustain point keeps it",
         0,
         Ctl_Env_Edit::ID_DELETE_POINT,
         {{0.8f, 0.4f}, {0.0f, 1.0f}},
         0,
         -1,
         true},
        {"the last point is never deleted",
         2,
         Ctl_Env_Edit::ID_DELETE_POINT,
         {{1.0f, 0.1f}, {0.8f, 0.4f}, {0.0f, 1.0f}},
         1,
         2,
         false},
        {"inserting halfway to the previous point",
         2,
         Ctl_Env_Edit::ID_INSERT_POINT,
         {{1.0f, 0.1f}, {0.8f, 0.4f}, {0.4f, 0.7f}, {0.0f, 1.0f}},
         1,
         3,
         true},
        {"inserting before the first point starts from 0",
         0,
         Ctl_Env_Edit::ID_INSERT_POINT,
         {{0.5f, 0.05f}, {1.0f, 0.1f}, {0.8f, 0.4f}, {0.0f, 1.0f}},
         2,
         1,
         true},
        {"sustain moves to the selected point",
         0,
         Ctl_Env_Edit::ID_TOGGLE_SUSTAIN,
         {{1.0f, 0.1f}, {0.8f, 0.4f}, {0.0f, 1.0f}},
         0,
         0,
         true},
        {"sustain on the sustain point goes",
         1,
         Ctl_Env_Edit::ID_TOGGLE_SUSTAIN,
         {{1.0f, 0.1f}, {0.8f, 0.4f}, {0.0f, 1.0f}},
         -1,
         1,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Ctl_Env_Edit& e = make();
        e.SetCurSegment(c.selected);
        e.OnMenuCommand(VIEW_PANEL, c.command);
        ASSERT_EQ(e.GetPoints().size(), c.points.size());
        for (size_t i = 0; i < c.points.size(); ++i) {
            EXPECT_FLOAT_EQ(e.GetPoints()[i].level, c.points[i].level) << i;
            EXPECT_FLOAT_EQ(e.GetPoints()[i].time, c.points[i].time) << i;
        }
        EXPECT_EQ(e.GetSustain(), c.sustain);
        EXPECT_EQ(e.GetSelected(), c.selected_after);
        // A successful command sends one reload, and the refused deletion sends none, so the
        // engine is not disturbed by a command without effect.
        EXPECT_EQ(engine.sent, c.sent ? std::vector<int>{ug_envelope_ms::reload_code} : std::vector<int>{});
        EXPECT_EQ(text(), "(0.1,1.0)S(0.4,0.8)(1.0,0.0)") << "the patch text waits for a click";
    }
}

TEST_F(EnvelopeEditorTest, TheThreeParametersShowAndSetTheSelectedPoint) {
    Ctl_Env_Edit& e = make();
    EXPECT_EQ(e.GetCurSegment(), 0);
    // Despite its name this value is a duration, the seconds since the point before: 0.1 for the
    // first point and 0.4 - 0.1 = 0.3 for the second. The level is shown ten times as large as it
    // is kept, so 0.8 reads 8.
    EXPECT_FLOAT_EQ(e.GetSegmentRate(), 0.1f);
    EXPECT_FLOAT_EQ(e.GetSegmentLevel(), 10.0f);
    e.SetCurSegment(1);
    EXPECT_FLOAT_EQ(e.GetSegmentRate(), 0.3f);
    EXPECT_FLOAT_EQ(e.GetSegmentLevel(), 8.0f);
    // With three points the highest index is 2. A value beyond it is ignored, not cut to the last
    // point.
    e.SetCurSegment(3);
    EXPECT_EQ(e.GetCurSegment(), 1) << "past the end nothing changes";
    e.SetSegmentLevel(-4.0f);
    EXPECT_FLOAT_EQ(e.GetPoints()[1].level, -0.4f);
    // Setting adds to the time of the previous point: 0.1 + 0.2 = 0.3 s. The next call would give
    // 5.1 s and is stopped at the following point's 1.0 s, as a drag would be.
    e.SetSegmentRate(0.2f);
    EXPECT_FLOAT_EQ(e.GetPoints()[1].time, 0.3f);
    e.SetSegmentRate(5.0f);
    EXPECT_FLOAT_EQ(e.GetPoints()[1].time, 1.0f) << "not past the next point";
    // Three values were set since make, and selecting a point in between added nothing to the log.
    EXPECT_EQ(engine.sent.size(), 3u) << "each typed value is heard";
    e.SetCurSegment(2);
    e.SetSegmentLevel(5.0f);
    EXPECT_FLOAT_EQ(e.GetPoints()[2].level, 0.0f) << "the last point keeps level 0";
    std::vector<platform::PopupMenuItem> menu;
    envelope_host host;
    // Used here to select the first point, which the edits above left at (3, 0); deleting it then
    // leaves no selection.
    e.OnOwnerDrawnContextMenu(host, menu, 3, 0);
    e.OnMenuCommand(VIEW_PANEL, Ctl_Env_Edit::ID_DELETE_POINT);
    // A reading of 0 is therefore ambiguous: it stands for the first point as well as for none.
    // GetSelected() tells them apart with -1.
    EXPECT_EQ(e.GetCurSegment(), 0) << "nothing selected reads 0";
    EXPECT_EQ(e.GetSegmentRate(), 0.0f);
    EXPECT_EQ(e.GetSegmentLevel(), 0.0f);
}

// The visuals' side of the row under the picture, as the editor asks for it.
class row_recorder final : public owner_drawn_visual_services {
  public:
    void AddEditRow(CVisualOb&, CVisualOb*, std::span<const edit_row_cell> cells) override {
        ++rows;
        // Copied because a span does not own its cells, and the test looks at them after the
        // editor's call has returned.
        this->cells.assign(cells.begin(), cells.end());
    }
    int rows = 0;
    std::vector<edit_row_cell> cells;
};

TEST_F(EnvelopeEditorTest, ItsVisualGetsARowOfTheThreeParametersWithLabelsBetween) {
    Ctl_Env_Edit& e = make(false);
    row_recorder visuals;
    program_model_services().owner_drawn_visuals = &visuals;
    CVisualOb* const no_visual = nullptr;
    e.BuildVisual(no_visual);
    EXPECT_EQ(visuals.rows, 0) << "nothing to add it to";
    // Any object stands for the module's visual: the record only passes it on.
    auto* visual = reinterpret_cast<CVisualOb*>(&visuals);
    e.BuildVisual(visual);
    // Taken out as soon as the call is done, since the recorder is a local and the services
    // outlive it.
    program_model_services().owner_drawn_visuals = nullptr;
    ASSERT_EQ(visuals.rows, 1);
    ASSERT_EQ(visuals.cells.size(), 5u);
    // A cell holds either a parameter or a label: where a name is expected the label is empty, and
    // label cells have a null parameter. The loop reads that null as an empty name.
    const std::vector<std::string> names = {"Cur Segment", "", "Segment Rate", "", "Segment Level"};
    const std::vector<std::string> labels = {"", "T", "", "L", ""};
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const auto& cell = visuals.cells[i];
        EXPECT_EQ(cell.parameter != nullptr ? cell.parameter->get_name() : std::string(), names[i]);
        EXPECT_EQ(cell.label, labels[i]);
    }
    EXPECT_EQ(visuals.cells[0].width, 2);
    EXPECT_EQ(visuals.cells[2].width, 0);
    // What a box writes reaches the point; the box of the selection hears every change of it.
    visuals.cells[0].parameter->set_value_text("1");
    // The first box writes the selection, so the later write to the fifth box acts on the second
    // point. Its text -2.5 becomes level -0.25, the same tenfold scale as in the getters.
    EXPECT_EQ(e.GetSelected(), 1);
    visuals.cells[4].parameter->set_value_text("-2.5");
    EXPECT_FLOAT_EQ(e.GetPoints()[1].level, -0.25f);
    EXPECT_EQ(visuals.cells[4].parameter->get_value_text(), "-2.5");
}

// --- Stored and heard ----------------------------------------------------------------------------

TEST_F(EnvelopeEditorTest, AReadEditorShowsItsStoredPoints) {
    Ctl_Env_Edit& e = make(false);
    // Its points, sustain place and number of decimals differ from the default text, so a reader
    // that fell back to the default would be noticed.
    e.SetPatchValueText(-1, "(0.2,0.5)(0.6,-0.5)S(0.9,0.0)");
    platform::MemFile out;
    {
        platform::Archive ar(out, platform::Archive::Mode::store);
        ar.WriteObject(&e);
        ar.Close();
    }
    platform::MemFile in(out.bytes());
    platform::Archive ar(in, platform::Archive::Mode::load);
    std::unique_ptr<Ctl_Env_Edit> read = ar.ReadOwned<Ctl_Env_Edit>();
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(read->GetPoints().size(), 3u);
    EXPECT_EQ(read->GetPoints()[1].level, -0.5f);
    EXPECT_EQ(read->GetSustain(), 2);
    // The text comes back with its single decimals. Reading fills the points from it but does not
    // write it again in the six-decimal form.
    EXPECT_EQ(read->GetPatchValueText(-1), "(0.2,0.5)(0.6,-0.5)S(0.9,0.0)");
}

// A new document for the scope, with its services quiet.
struct envelope_document {
    envelope_document() {
        setenv("KORVANTIS_CONFIG_DIR", (dir / "config").c_str(), 1);
        platform::set_user_services(&ui);
        program_model_services().documents = &host;
        // The document object already exists here, as members are built before this body. It is
        // started only now, with the user services and document host in place.
        EXPECT_TRUE(document->OnNewDocument());
    }
    ~envelope_document() {
        // The document goes first, while the services it may call are still installed. Left to the
        // member order, it would be destroyed after they had been taken away.
        document.reset();
        program_model_services().documents = nullptr;
        platform::set_user_services(nullptr);
        unsetenv("KORVANTIS_CONFIG_DIR");
    }
    // The program's services hold pointers to ui and host inside this object, so a copy would
    // leave two objects both undoing the same installation.
    envelope_document(const envelope_document&) = delete;
    envelope_document& operator=(const envelope_document&) = delete;
    CContainer& main() { return *document->GetMainContainer(); }
    // The container takes the new module. The pointer returned is borrowed and is null if the
    // catalogue made another class.
    Ctl_Env_Edit* add_envelope() {
        return dynamic_cast<Ctl_Env_Edit*>(
            main().AddChild(ModuleFactory::Instance().CreateModule("Multistage Env")));
    }

    test::TempDir dir;
    platform::RecordingUserServices ui;
    test::quiet_host host;
    std::unique_ptr<CKorvantisDocBase> document = std::make_unique<CKorvantisDocBase>();
};

// The twin reads no patch texts: a program change shows and sends the new patch's points, and an
// empty patch takes the default ones.
TEST_F(EnvelopeEditorTest, AProgramChangeShowsAndPlaysThatPatchsPoints) {
    envelope_document doc;
    {
        CContainer& main = doc.main();
        Ctl_Env_Edit* e = doc.add_envelope();
        ASSERT_NE(e, nullptr);
        const std::unique_ptr<engine_module> played = e->CreateDspObject();
        engine.sent.clear();
        // Patch 3 is not the one shown, so its text is stored while the three default points stay
        // and nothing goes to the engine.
        e->SetPatchValueText(3, "(0.2,0.5)(0.4,0.0)");
        EXPECT_EQ(e->GetPoints().size(), 3u) << "another patch's text changes nothing shown";
        EXPECT_TRUE(engine.sent.empty());

        main.SelectPatch(3);
        ASSERT_EQ(e->GetPoints().size(), 2u);
        EXPECT_EQ(e->GetPoints()[0].level, 0.5f);
        EXPECT_EQ(e->GetSustain(), -1);
        // The change of patch sends exactly one reload. Since the twin does not read the text
        // itself, without it the old envelope would go on sounding.
        EXPECT_EQ(engine.sent, std::vector<int>{ug_envelope_ms::reload_code});

        main.SelectPatch(5);
        // Patch 5 had no text, and selecting it stores the default one there. The text of patch 3
        // is checked afterwards to show that the switch did not overwrite it.
        EXPECT_EQ(e->GetPatchValueText(5), envelope_text::default_text);
        EXPECT_EQ(e->GetPoints().size(), 3u);
        EXPECT_EQ(e->GetPatchValueText(3), "(0.2,0.5)(0.4,0.0)");
        // The twin is owned by this block and dies at its end, whereas the editor lives on in the
        // document, so the link has to be cut first.
        e->ClearDspObject();
    }
}

// Opened and saved without an edit, a document holding envelopes is the bytes it was: where
// the patch keeps one envelope text (no "Patch Select" above it) and where it keeps one per
// patch, another patch's text edited.
TEST_F(EnvelopeEditorTest, ADocumentWithEnvelopesIsTheSameBytesFromItsFirstSave) {
    envelope_document doc;
    CContainer& main = doc.main();
    test::patch_builder build{main};
    CUG* box = build.add("Container", "Programs", 200, 10);
    auto* inner = dynamic_cast<CContainer*>(box);
    ASSERT_NE(inner, nullptr);
    test::patch_builder{*inner}.add("Patch Select", "Select", 10, 10);
    auto* one = dynamic_cast<Ctl_Env_Edit*>(build.add("Multistage Env", "One text", 10, 10));
    auto* each =
        dynamic_cast<Ctl_Env_Edit*>(test::patch_builder{*inner}.add("Multistage Env", "Per patch", 10, 90));
    ASSERT_TRUE(build.ok);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(each, nullptr);
    // Checks the setup: the envelope inside the container keeps a text per patch only because of
    // the "Patch Select" beside it. Without that both envelopes would test the same case.
    ASSERT_TRUE(inner->IsUnderPatchSelect());
    one->SetPatchValueText(-1, "(0.2,0.5)(0.6,-0.5)S(0.9,0.0)");
    each->SetPatchValueText(3, "(0.2,0.5)(0.4,0.0)");

    const std::string first = doc.dir / "first.kv1";
    ASSERT_TRUE(doc.document->OnSaveDocument(first));
    std::string previous = doc.dir.read("first.kv1");
    // Both rounds open the first file with a new document. The first compares the save with that
    // file, the second with the save of the round before, so a result that varies from run to run
    // would show as well.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        CKorvantisDocBase read;
        ASSERT_TRUE(read.OnOpenDocument(doc.dir / "first.kv1"));
        ASSERT_TRUE(read.OnSaveDocument(doc.dir / "again.kv1"));
        const std::string again = doc.dir.read("again.kv1");
        EXPECT_EQ(again.size(), previous.size());
        EXPECT_TRUE(again == previous) << "the save changed the file";
        // What it holds came through: the per-patch text stays where it was put.
        std::vector<Ctl_Env_Edit*> envelopes;
        // Goes one level down and collects envelopes inside containers. The one directly in the
        // main container is not a container and is passed over, so exactly one is expected.
        for (CDocOb* child : read.GetMainContainer()->GetChildren())
            if (auto* c = dynamic_cast<CContainer*>(child))
                for (CDocOb* grandchild : c->GetChildren())
                    if (auto* e = dynamic_cast<Ctl_Env_Edit*>(grandchild)) envelopes.push_back(e);
        ASSERT_EQ(envelopes.size(), 1u);
        EXPECT_EQ(envelopes[0]->GetPatchValueText(3), "(0.2,0.5)(0.4,0.0)");
        previous = again;
    }
    EXPECT_TRUE(doc.ui.message_boxes.empty());
}

// The idle pass calls the editor only while a magnifier is held or a dragged point sits at an
// edge; a module that dies meanwhile leaves the list.
TEST_F(EnvelopeEditorTest, TheEditorIsOnTheIdleListOnlyWhileAnActionRepeats) {
    envelope_document doc;
    RecordingDocServices services;
    RecordingDocServices::Installed installed(services);
    Ctl_Env_Edit* e = doc.add_envelope();
    ASSERT_NE(e, nullptr);
    // Returns the idle calls since the last look and empties the record, so each check sees one
    // action. A call about another object is marked in the text and would fail the comparison.
    auto log = [&] {
        std::vector<std::string> calls;
        for (const auto& c : services.calls)
            if (c.what.starts_with("idle"))
                calls.push_back(c.what + (c.subject == e ? "" : " (another object)"));
        services.calls.clear();
        return calls;
    };
    envelope_host host;
    e->OnOwnerDrawnLButtonDown(host, 0, 90, 5);
    EXPECT_EQ(log(), std::vector<std::string>{"idle+"});
    e->OnOwnerDrawnLButtonUp(host, 0, 90, 5);
    EXPECT_EQ(log(), std::vector<std::string>{"idle-"});
    e->OnOwnerDrawnLButtonDown(host, 0, 13, 5);
    // The mouse at x 40 asks for 1.2 s and the point stops at its neighbour's 1.0 s. Being held by
    // a neighbour is not the same as being at an edge, so no repetition starts.
    e->OnOwnerDrawnMouseMove(host, platform::mk_lbutton, 40, 5);
    EXPECT_TRUE(log().empty()) << "a drag inside the picture repeats nothing";
    e->OnOwnerDrawnMouseMove(host, platform::mk_lbutton, 5, 5);
    EXPECT_EQ(log(), std::vector<std::string>{"idle+"});
    // Creeping is already under way, and a second entry in the list would need a second removal.
    // The record therefore has to stay empty.
    e->OnOwnerDrawnMouseMove(host, platform::mk_lbutton, 3, 5);
    EXPECT_TRUE(log().empty()) << "staying at the edge";
    e->Delete();
    // The button is still down and the point still creeping when the module goes, so it has to
    // take itself off the list or the idle pass would call a deleted object. The pointer is merely
    // compared here, not followed.
    EXPECT_EQ(log(), std::vector<std::string>{"idle-"});
}

// The twin in a running engine: a held note sits at the sustain level; dragging the sustain point
// down takes the sound there, gliding at the point's rate from where it stands.
TEST_F(EnvelopeEditorTest, AHeldNoteFollowsTheDraggedSustainPoint) {
    test::module_rig rig(44100.0f, 64);
    // Made without a twin because the rig is to own it: the twin is created below and handed to
    // adopt(), which leaves the fixture's own pointer empty.
    Ctl_Env_Edit& e = make(false);
    e.SetPatchValueText(-1, "(0.01,1.0)S(0.02,0.5)(0.1,0.0)");
    auto* played = dynamic_cast<ug_envelope_ms*>(rig.adopt(e.CreateDspObject()));
    ASSERT_NE(played, nullptr);
    // From here on a table sent by the editor is passed to the running twin as well as recorded.
    engine.rig = &rig;
    test::rig_source* gate = rig.source(played, "Gate", 0.5f);
    rig.source(played, "Overall Level", 1.0f);
    test::rig_capture* out = rig.capture(played, "Signal Out");
    // At 44100 samples a second this is 0.1 s, well past the sustain point at 0.02 s, so the note
    // has settled there before the drag begins.
    rig.run(4410);
    ASSERT_FLOAT_EQ(out->samples.back(), 0.5f) << "at the sustain level";

    // The sustain point (0.02 s, 0.5) is drawn at (0, 12) on a picture of 150 x 50 with a span of
    // 3 s; pulled down 10 pixels, its level becomes 0.1, 0.9 below the first point 0.01 s earlier:
    // 90 a second.
    envelope_host host({150, 50});
    // On 150 pixels x 1 stands for 3 / 150 = 0.02 s, exactly the point's own time, so the drag
    // changes its level and not its time. The first point is drawn twelve rows higher and is out
    // of reach of this press.
    e.OnOwnerDrawnLButtonDown(host, 0, 1, 12);
    ASSERT_EQ(e.GetSelected(), 1);
    e.OnOwnerDrawnMouseMove(host, platform::mk_lbutton, 1, 22);
    ASSERT_FLOAT_EQ(e.GetPoints()[1].level, 0.1f);
    rig.run(4410);
    e.OnOwnerDrawnLButtonUp(host, 0, 1, 22);
    const std::vector<float>& s = out->samples;
    EXPECT_FLOAT_EQ(s.back(), 0.1f);
    // 0.4 at 90 a second takes 196 samples.
    size_t arrived = 0;
    // Searches from sample 4410, where the drag took effect, for the first value at the new level.
    // Should none come, arrived keeps 0 and the check below fails. The expected count is 0.4 / 90
    // * 44100 = 196.
    for (size_t i = 4410; i < s.size(); ++i)
        if (std::fabs(s[i] - 0.1f) < 1e-6f) {
            arrived = i - 4410;
            break;
        }
    EXPECT_NEAR(static_cast<double>(arrived), 196.0, 20.0);

    // The release after the drag writes the text and sends the same points again; letting the
    // gate go then ends the note at level 0.
    gate->hold(0.0f);
    rig.run(4410);
    // With the gate closed the envelope leaves the sustain point and runs to its last point, whose
    // level is 0. The 0.1 s run leaves time for that.
    EXPECT_NEAR(out->samples.back(), 0.0f, 1e-6f);
    // The twin belongs to the rig, a local of this test, while the editor belongs to the fixture
    // and lives longer. Both ties to the rig are cut before it goes.
    e.ClearDspObject();
    engine.rig = nullptr;
}

} // namespace
} // namespace kv
