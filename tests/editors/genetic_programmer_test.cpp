// The genetic programmer on the document side: gene arrays and their crossover, a new population
// of a clone's parameters, the window that walks the grid, ranking and progress, the colours of
// the population picture, presses, what is drawn in each display mode, the twin made only for a
// wired clone, a seeded search that brings a clone's sound closer to the original's, and the whole
// loop with a twin in a running engine: each capture scored and the next candidate tested.

#include "editors/genetic_programmer.h"

#include "engine/engine_interfaces.h"
#include "engine/scheduler.h"
#include "model/base/model_services.h"
#include "model/catalogue/module_factory.h"
#include "model/document/container.h"
#include "model/document/container_registration.h"
#include "model/document/document.h"
#include "model/document/objects/plug.h"
#include "model/parameters/generic_parameter.h"
#include "modules/sound/genprog.h"
#include "platform/framework/audio_thread.h"
#include "platform/framework/random.h"
#include "platform/framework/user_services.h"
#include "support/temp_dir.h"
#include "tools/fake_drawn_host.h"
#include "tools/host_harness.h"
#include "tools/module_rig.h"
#include "tools/patch_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace kv {
namespace {

// A parameter of a clone: its datatype, whether it follows programs, and the texts it was given.
class gene_parameter final : public generic_parameter {
  public:
    gene_parameter(std::string name, int datatype, bool follows)
        : name_(std::move(name)), type_(datatype), follows_(follows) {}
    std::string get_units_text() override { return {}; }
    bool follows_programs() override { return follows_; }
    bool is_renamable() override { return false; }
    bool is_editable() override { return true; }
    // Reads back the text set last, and "0" before anything was set, so an untouched parameter
    // agrees with value(), which then gives 0.0.
    std::string get_value_text() override { return texts.empty() ? "0" : texts.back(); }
    // Appends instead of overwriting, so a test can check how often a parameter was written as
    // well as the last value, and an empty list proves it was never touched.
    void set_value_text(const std::string& text) override { texts.push_back(text); }
    std::string get_name() override { return name_; }
    void set_name(const std::string&) override {}
    int get_datatype() override { return type_; }
    // Only datatype 0, the list kind, reports a range. The tests use 1 for a text and 3 for a
    // double, and both of those report no metadata.
    std::string get_metadata_text() override { return type_ == 0 ? "range 0,9" : ""; }
    std::string get_hint() override { return {}; }
    std::string get_file_extension() override { return {}; }
    bool wants_browse_button() override { return false; }

    // Parses the latest text, so the result carries the rounding of that text: a gene written with
    // six decimals comes back rounded to a millionth, and comparisons with the gene itself must
    // round it the same way.
    double value() const { return texts.empty() ? 0.0 : std::strtod(texts.back().c_str(), nullptr); }
    std::vector<std::string> texts;

  private:
    std::string name_;
    int type_;
    bool follows_;
};

// A synth whose settings are bred: its own parameters are the ones given.
class bred_synth final : public CUG {
  public:
    explicit bred_synth(std::vector<gene_parameter*>& made,
                        const std::vector<std::tuple<std::string, int, bool>>& parameters) {
        for (const auto& [name, type, follows] : parameters) {
            auto p = std::make_unique<gene_parameter>(name, type, follows);
            // The raw pointer is taken before the move on the next line empties p. From then on
            // the synth owns the parameter, and the pointer in made is good only while that synth
            // lives.
            made.push_back(p.get());
            AddOwnParameter(std::move(p));
        }
    }
};

// Logs what the programmer draws.
class genprog_recorder final : public owner_drawn_surface {
  public:
    platform::Size GetSize() override { return {128, 100}; }
    platform::Rect GetClipBox() override { return {0, 0, 128, 100}; }
    void PushClip(const platform::Rect&) override {}
    void PopClip() override {}
    void FillRect(const platform::Rect& r, owner_drawn_colour c) override { fills.emplace_back(r, c); }
    void FrameRect(const platform::Rect&, owner_drawn_colour) override {}
    void Polyline(std::span<const platform::Point> points, owner_drawn_colour, int) override {
        lines.emplace_back(points.begin(), points.end());
    }
    void DrawSmoothPath(std::span<const point_f>, bool, owner_drawn_colour, uint8_t, float) override {}
    // The store is 129 columns wide, one more than the width GetSize reports, because the
    // population's progress bar paints at x = 128. Points outside it are dropped, and a later
    // write to the same pixel replaces the earlier one.
    void SetPixel(int x, int y, owner_drawn_colour c) override {
        if (x >= 0 && x < 129 && y >= 0 && y < 100) pixels[static_cast<size_t>(y * 129 + x)] = c;
    }
    void DrawPixels(int, int, int, int, const uint32_t*, int) override {}
    void SelectTextStyle(std::string_view) override {}
    void SetTextColour(owner_drawn_colour) override {}
    void DrawText(int x, int y, std::string_view s, align) override {
        texts.push_back({x, y, std::string(s)});
    }
    // A fixed five pixels a character, so that any layout based on text width does not depend on a
    // real font.
    platform::Size GetTextExtent(std::string_view s) override { return {5 * static_cast<int>(s.size()), 8}; }

    // The top byte is set, which rgb() leaves clear for components of 0 to 255, so a pixel painted
    // black can still be told from one that was not painted.
    static constexpr owner_drawn_colour unset = 0xFF000000;
    // Unlike SetPixel this does not check its range: x must lie in 0 to 128 and y in 0 to 99.
    owner_drawn_colour pixel(int x, int y) const { return pixels[static_cast<size_t>(y * 129 + x)]; }
    struct text {
        int x, y;
        std::string s;
        bool operator==(const text&) const = default;
    };
    std::vector<std::pair<platform::Rect, owner_drawn_colour>> fills;
    std::vector<std::vector<platform::Point>> lines;
    std::vector<owner_drawn_colour> pixels = std::vector<owner_drawn_colour>(129 * 100, unset);
    std::vector<text> texts;
};

// Red goes in the low byte, then green, then blue: rgb(176, 2, 29) is 0x1D02B0. The parts are not
// masked, so each must already lie in 0 to 255 or it spills into the next colour.
constexpr owner_drawn_colour rgb(int r, int g, int b) {
    return static_cast<owner_drawn_colour>(r | g << 8 | b << 16);
}

// What the programmer asks of the engine: the notifications, and where a running rig takes them.
class genprog_engine final : public engine_link {
  public:
    // Logs the code first, whether or not a rig is attached, so tests without an engine can still
    // count the requests. With a rig the notification is passed on to the twin, which must then be
    // a ug_base for the cast to find it.
    void SendNotify(engine_module& twin, int code, int value, bool) override {
        sent.push_back(code);
        if (rig != nullptr) rig->notify(dynamic_cast<ug_base*>(&twin), code, value);
    }
    std::vector<int> sent;
    // Borrowed, and null unless a test sets it. This object belongs to the fixture and outlives a
    // rig made inside a test, so the test must set this back to null before its rig goes.
    test::module_rig* rig = nullptr;
};

class GeneticProgrammerTest : public ::testing::Test {
  protected:
    // Runs once for the whole suite. make() looks the programmer up in the factory by name, and
    // the document tests need the container and the document classes, so all of it has to be
    // registered before the first test.
    static void SetUpTestSuite() {
        test::register_catalogue();
        register_container_module(ModuleFactory::Instance());
        register_genetic_programmer(ModuleFactory::Instance());
        register_document_classes();
    }
    GeneticProgrammerTest() {
        // Puts the recording link and the recording user services in place before any module is
        // made, and seeds the generator so that each test starts from the same random sequence
        // whichever tests ran before it.
        program_model_services().engine_twins = &engine;
        platform::set_user_services(&ui);
        platform::rand_seed(2027);
    }
    ~GeneticProgrammerTest() override {
        // The programmer drops its twin while the recording link and user services are still
        // installed; only then are the global pointers moved away from members that are about to
        // be destroyed.
        if (gp) gp->ClearDspObject();
        platform::set_user_services(nullptr);
        program_model_services().engine_twins = &installed_engine;
    }
    Ctl_GenProg& make() {
        // The factory's result is held by a unique_ptr until the cast has succeeded, so a module
        // of another class is deleted here and not leaked. Each call also destroys the programmer
        // made before it, so a reference from an earlier call must not be used again.
        std::unique_ptr<CUG> m{ModuleFactory::Instance().CreateModule("GenProg")};
        gp.reset(dynamic_cast<Ctl_GenProg*>(m.get()));
        EXPECT_NE(gp, nullptr);
        if (gp) (void)m.release();
        return *gp;
    }
    // A synth of these parameters, kept here.
    bred_synth& synth(const std::vector<std::tuple<std::string, int, bool>>& parameters) {
        // The pointers in params run on from synth to synth: after a synth with four parameters,
        // the first parameter of the next one is params[4]. Keeping every synth in this list keeps
        // all those pointers valid until the test ends.
        synths.push_back(std::make_unique<bred_synth>(params, parameters));
        return *synths.back();
    }

    // Bound during member initialisation, before the constructor body installs the recording link,
    // so that the destructor has the earlier link to put back.
    engine_link& installed_engine = get_engine_link();
    genprog_engine engine;
    platform::RecordingUserServices ui;
    std::unique_ptr<Ctl_GenProg> gp;
    std::vector<gene_parameter*> params;
    std::vector<std::unique_ptr<bred_synth>> synths;
};

// --- Genes -------------------------------------------------------------------------------------------

TEST_F(GeneticProgrammerTest, CrossoverTakesEachGeneFromAParentAndMovesDoublesByAQuarterThousandthAtMost) {
    gene_parameter d("d", 3, true);
    gene_parameter l("l", 0, true);
    gene_parameter t("t", 1, true);
    // Four members each, with valid indices 0 to 3. Members 0 and 1 serve as parents and member 2
    // as the child, so the parents stay unchanged through all the crossovers.
    gene_array doubles(d, 4, 3);
    gene_array lists(l, 4, 0);
    gene_array texts(t, 4, 1);
    doubles.set_double(0, 2.0);
    doubles.set_double(1, 7.0);
    lists.SetInt(0, 3);
    lists.SetInt(1, 8);
    int from_first = 0;
    for (int i = 0; i < 400; ++i) {
        doubles.Crossover(2, 0, 1);
        const double c = doubles.GetDouble(2);
        // The parents lie far apart compared with the permitted move, so the nearer one is the
        // parent the gene came from: a child at 2.002 counts as 2.0, one at 6.999 as 7.0.
        const double nearest = std::fabs(c - 2.0) < std::fabs(c - 7.0) ? 2.0 : 7.0;
        // A quarter thousandth of the 0 to 10 range is 10 x 0.00025 = 0.0025; the tiny extra
        // allows for rounding in the subtraction.
        ASSERT_LE(std::fabs(c - nearest), 0.0025 + 1e-12) << c;
        from_first += nearest == 2.0;
        lists.Crossover(2, 0, 1);
        ASSERT_TRUE(lists.GetInt(2) == 3 || lists.GetInt(2) == 8);
    }
    // With even odds 400 crossovers give about 200 from the first parent with a standard deviation
    // of 10, so the limits of 150 and 250 lie five deviations out.
    EXPECT_GT(from_first, 150) << "either parent, about half the time";
    EXPECT_LT(from_first, 250);
    // A list crossover draws two numbers, a double's two, a text's none.
    platform::rand_seed(5);
    lists.Crossover(2, 0, 1);
    // The number of draws is measured by its effect on the generator: if the crossover used two
    // numbers, the next one here equals the third number after the same seed.
    const int after_list = platform::rand15();
    platform::rand_seed(5);
    (void)platform::rand15();
    (void)platform::rand15();
    EXPECT_EQ(platform::rand15(), after_list);
    platform::rand_seed(5);
    texts.Crossover(2, 0, 1);
    // If nothing was drawn, this is still the first number after the seed.
    const int after_text = platform::rand15();
    platform::rand_seed(5);
    EXPECT_EQ(platform::rand15(), after_text);

    // Applying: lists as integers, doubles with six decimals, other kinds nothing; members out of
    // range do nothing.
    lists.Apply(1);
    doubles.Apply(1);
    texts.Apply(1);
    // Member 4 is one past the end. The exact comparison with a single text below shows that this
    // call wrote nothing to the parameter.
    doubles.Apply(4);
    doubles.set_double(-1, 3.0);
    EXPECT_EQ(l.texts, std::vector<std::string>{"8"});
    EXPECT_EQ(d.texts, std::vector<std::string>{"7.000000"});
    EXPECT_TRUE(t.texts.empty());
}

TEST_F(GeneticProgrammerTest, StartBreedsEveryParameterThatFollowsProgramsFromARandomPopulation) {
    Ctl_GenProg& g = make();
    bred_synth& s = synth({{"Pitch", 3, true}, {"Wave", 0, true}, {"Fixed", 3, false}, {"Tone", 3, true}});
    platform::rand_seed(77);
    std::vector<double> expected;
    // Start's random draws are foretold by replaying its seed. Two doubles times 100 members take
    // 200 numbers: Pitch the first hundred, Tone the second, and Wave none in between. The largest
    // draw, 32767, maps to exactly 10.
    for (int i = 0; i < 200; ++i) expected.push_back(platform::rand15() / 32767.0 * 10.0);
    platform::rand_seed(77);
    g.Start(&s);
    ASSERT_EQ(g.GetParameters().size(), 3u) << "Pitch, Wave and Tone, in the synth's order";
    EXPECT_EQ(g.GetParameters()[0], params[0]);
    EXPECT_EQ(g.GetParameters()[1], params[1]);
    EXPECT_EQ(g.GetParameters()[2], params[3]);
    ASSERT_EQ(g.GetGenes().size(), 3u);
    for (int m = 0; m < 100; ++m) {
        EXPECT_EQ(g.GetGenes()[0]->GetDouble(m), expected[static_cast<size_t>(m)]) << m;
        EXPECT_EQ(g.GetGenes()[1]->GetInt(m), 0) << "only doubles are randomised";
        EXPECT_EQ(g.GetGenes()[2]->GetDouble(m), expected[static_cast<size_t>(100 + m)]) << m;
    }
    // The starting score lies far below what the captures in these tests produce, so members not
    // yet tested are the first to be picked as a window's worst.
    EXPECT_EQ(g.GetScores(), std::vector<float>(100, -10000.0f));
    std::vector<int> identity(100);
    std::iota(identity.begin(), identity.end(), 0);
    EXPECT_EQ(g.GetOrder(), identity);
    EXPECT_EQ(g.GetCurrentMember(), 0);
    EXPECT_EQ(g.GetTestsDone(), 0);
    // Member 0 is put in place.
    EXPECT_EQ(params[0]->value(), std::round(expected[0] * 1e6) / 1e6);
    EXPECT_EQ(params[1]->texts, std::vector<std::string>{"0"});
    // params[2] is "Fixed", which does not follow programs and so must not be written even when a
    // member is put in place.
    EXPECT_TRUE(params[2]->texts.empty());

    // A synth with nothing to breed still gets a population of scores; stepping changes nothing.
    bred_synth& fixed = synth({{"Fixed", 3, false}});
    g.Start(&fixed);
    EXPECT_TRUE(g.GetGenes().empty());
    EXPECT_EQ(g.GetScores().size(), 100u);
    g.Step();
    EXPECT_TRUE(params.back()->texts.empty());
}

TEST_F(GeneticProgrammerTest, TheWindowWalksTheGridInThreesAndWrapsRowsPastTheEdge) {
    Ctl_GenProg& g = make();
    // A null clone leaves no genes to breed, which isolates the movement of the window. Each step
    // moves first and then works on the new window, so the starting window at (0, 0) is reached
    // again only on the sixteenth step.
    g.Start(nullptr);
    const std::pair<int, int> walk[] = {{3, 0}, {6, 0}, {9, 0}, {0, 3}, {3, 3}, {6, 3}, {9, 3}, {0, 6},
                                        {3, 6}, {6, 6}, {9, 6}, {0, 9}, {3, 9}, {6, 9}, {9, 9}, {0, 0}};
    for (const auto& [column, row] : walk) {
        g.Step();
        EXPECT_EQ(g.GetWindowColumn(), column);
        EXPECT_EQ(g.GetWindowRow(), row);
    }
    EXPECT_EQ(g.GetTestsDone(), 16);
    EXPECT_TRUE(engine.sent.empty()) << "no twin to ask for the next test";
}

TEST_F(GeneticProgrammerTest, EachStepScoresTheTestAndBreedsTheWindowsWorstFromItsBest) {
    Ctl_GenProg& g = make();
    bred_synth& s = synth({{"Pitch", 3, true}});
    g.Start(&s);
    // The reference is all 0.5: a test's score is minus its mean distance from that.
    std::ranges::fill(g.ReferenceBuffer(), 0.5f);
    // The distance is |0.25 - 0.5| at every point, so the mean is 0.25 and the score -0.25. A
    // perfect match would score 0, and larger is better.
    std::ranges::fill(g.CurrentBuffer(), 0.25f);
    EXPECT_FLOAT_EQ(g.Score(), -0.25f);
    int winners_tested = 0;
    for (int step = 0; step < 300; ++step) {
        const int tested = g.GetCurrentMember();
        // The sound of a member: the further its pitch from 5, the further from the reference.
        const float distance = static_cast<float>(std::fabs(g.GetGenes()[0]->GetDouble(tested) - 5.0) / 20.0);
        // A pitch of 9 lies 4 from the ideal, so the buffer is filled with 0.5 + 4 / 20 = 0.7 and
        // the score must be -0.2. Genes of 0 to 10 keep the distance at 0.25 or less.
        std::ranges::fill(g.CurrentBuffer(), 0.5f + distance);
        // A copy, because Step overwrites the tested member's score in place.
        const std::vector<float> before = g.GetScores();
        // The window Step is about to move to, worked out beforehand. From column 6 it goes to 9;
        // from 9 the sum 12 is past 10, so it returns to 0, and only then does the row move on by
        // three.
        const int column = (g.GetWindowColumn() + 3) > 10 ? 0 : g.GetWindowColumn() + 3;
        const int row = (g.GetWindowColumn() + 3) > 10
                            ? (g.GetWindowRow() + 3 > 10 ? 0 : g.GetWindowRow() + 3)
                            : g.GetWindowRow();
        g.Step();
        ASSERT_NEAR(g.GetScores()[static_cast<size_t>(tested)], -distance, 1e-6);
        // The window's worst and best, as they stood after this test's score.
        std::vector<float> now = before;
        // The tested member may lie in the new window as well, so its fresh score has to count in
        // the choice of worst and best.
        now[static_cast<size_t>(tested)] = -distance;
        int worst = -1, best = -1;
        for (int c = 0; c < 3; ++c)
            for (int r = 0; r < 3; ++r) {
                // Members are numbered along the rows, ten to a row, and the window wraps on both
                // axes: at (9, 9) it covers columns 9, 0, 1 and rows 9, 0, 1, which are members
                // 99, 9, 19, 90, 0, 10, 91, 1 and 11.
                const int m = (column + c) % 10 + 10 * ((row + r) % 10);
                // The strict comparisons let the first member met win a tie. Ties are common while
                // many scores still hold the starting value, so the order of these two loops
                // matters: swapping them could name another member than Step does.
                if (worst < 0 || now[static_cast<size_t>(m)] < now[static_cast<size_t>(worst)]) worst = m;
                if (best < 0 || now[static_cast<size_t>(m)] > now[static_cast<size_t>(best)]) best = m;
            }
        const int next = g.GetCurrentMember();
        ASSERT_TRUE(next == worst || next == best) << "step " << step;
        // When all nine scores are equal, worst and best are the same member, and that must not
        // count as a retest of the winner.
        winners_tested += next == best && best != worst;
        EXPECT_EQ(params[0]->value(), std::round(g.GetGenes()[0]->GetDouble(next) * 1e6) / 1e6);
    }
    // At one in 32, about 9 retests are expected in 300 steps, so both limits leave ample room.
    EXPECT_GT(winners_tested, 0) << "now and then the best is tested again";
    EXPECT_LT(winners_tested, 30) << "about one time in 32";
}

TEST_F(GeneticProgrammerTest, RankOrdersByFallingScoreAndProgressComparesTheBestWithTheEightiethPercentile) {
    Ctl_GenProg& g = make();
    bred_synth& s = synth({{"Pitch", 3, true}});
    g.Start(&s);
    std::ranges::fill(g.ReferenceBuffer(), 0.0f);
    for (int step = 0; step < 400; ++step) {
        // With a reference of zero the score is minus a tenth of the pitch: pitch 5 scores -0.5
        // and the lowest pitches are the best.
        std::ranges::fill(g.CurrentBuffer(),
                          static_cast<float>(g.GetGenes()[0]->GetDouble(g.GetCurrentMember()) / 10.0));
        g.Step();
        g.Rank();
    }
    const std::vector<int>& order = g.GetOrder();
    const std::vector<float>& scores = g.GetScores();
    for (size_t i = 1; i < order.size(); ++i)
        ASSERT_GE(scores[static_cast<size_t>(order[i - 1])], scores[static_cast<size_t>(order[i])]);
    // Sorting a copy shows that the order is a permutation, so no member is lost or listed twice
    // by the repeated ranking.
    std::vector<int> sorted = order;
    std::ranges::sort(sorted);
    std::vector<int> identity(100);
    std::iota(identity.begin(), identity.end(), 0);
    EXPECT_EQ(sorted, identity) << "every member once";
    // Both scores are negative, so their ratio is positive: a best of -0.1 against -0.4 at rank 80
    // gives 1 - 0.25 = 0.75. A population whose scores are all equal gives 0.
    EXPECT_FLOAT_EQ(g.GetProgress(),
                    1.0f - scores[static_cast<size_t>(order[0])] / scores[static_cast<size_t>(order[80])]);
}

// A synth whose spectrogram is a ridge at the bin its pitch (0 .. 10) puts it on, as bright as its
// tone (0 .. 10) makes it: the original plays pitch 6.3, tone 2.7. Breeding the clone's two genes
// against it from a seeded generator brings the population's sound closer to the original's.
void sound_of(double pitch, double tone, std::span<float, Ctl_GenProg::buffer_size> out) {
    for (int frame = 0; frame < Ctl_GenProg::frames; ++frame)
        for (int bin = 0; bin < Ctl_GenProg::bins; ++bin) {
            // Pitch 6.3 puts the peak at 25.6 x 6.3 = 161.28, and the ridge falls to nothing 30
            // bins to either side. Two ridges stop overlapping once their pitches differ by about
            // 2.3. Tone 2.7 gives a peak brightness of 0.3 + 0.189 = 0.489. Every frame is the
            // same.
            const double ridge = std::max(0.0, 1.0 - std::fabs(bin - 25.6 * pitch) / 30.0);
            out[static_cast<size_t>(frame * Ctl_GenProg::bins + bin)] =
                static_cast<float>(ridge * (0.3 + 0.07 * tone));
        }
}

TEST_F(GeneticProgrammerTest, ASeededSearchBringsTheClonesSoundCloserToTheOriginal) {
    Ctl_GenProg& g = make();
    bred_synth& s = synth({{"Pitch", 3, true}, {"Tone", 3, true}});
    platform::rand_seed(11);
    g.Start(&s);
    sound_of(6.3, 2.7, g.ReferenceBuffer());
    auto population_mean = [&] {
        const std::vector<float>& scores = g.GetScores();
        return std::accumulate(scores.begin(), scores.end(), 0.0) / static_cast<double>(scores.size());
    };
    // Every member is tested once before the search has anything to go on: a random population.
    double first_mean = 0.0;
    // Only a placeholder: it is replaced at the 300th test, before anything compares it.
    float first_best = -1.0f;
    for (int test = 0; test < 3000; ++test) {
        // The sound is made from the texts in the clone's parameters, not from the genes, so the
        // candidate must really have been put in place by Start or by the previous Step for its
        // score to be right.
        sound_of(params[0]->value(), params[1]->value(), g.CurrentBuffer());
        g.Step();
        g.Rank();
        // The baseline is taken after 300 tests, three times the size of the population, when the
        // starting scores should no longer swamp the mean.
        if (test == 299) {
            first_mean = population_mean();
            first_best = g.GetScores()[static_cast<size_t>(g.GetOrder()[0])];
        }
    }
    const double last_mean = population_mean();
    const float last_best = g.GetScores()[static_cast<size_t>(g.GetOrder()[0])];
    // Scores are negative, so twice as close means half the size: from a mean of -0.1 the
    // population must come above -0.05.
    EXPECT_GT(last_mean, first_mean * 0.5) << "the population as a whole is at least twice as close";
    EXPECT_GE(last_best, first_best);
    // The best member's genes lie near the original's settings.
    const int best = g.GetOrder()[0];
    // Pitch moves the whole ridge and weighs heavily on the score, so it gets the tighter limit.
    // Tone only changes the brightness, where an error of 1.0 is worth 0.07 at the peak.
    EXPECT_NEAR(g.GetGenes()[0]->GetDouble(best), 6.3, 0.3);
    EXPECT_NEAR(g.GetGenes()[1]->GetDouble(best), 2.7, 1.0);
    EXPECT_GT(g.GetProgress(), 0.0f);
}

// Twenty generations (a generation: as many tests as the population has members) against the
// test synth above, whose reference is rendered at pitch 6.3 and tone 2.7: the best score is never
// worse from one generation to the next, and the best member at the end sounds closer to the
// reference, with genes nearer its settings, than the best of the first generation.
TEST_F(GeneticProgrammerTest, TwentyGenerationsNeverLoseTheBestAndEndCloserToTheReference) {
    Ctl_GenProg& g = make();
    bred_synth& s = synth({{"Pitch", 3, true}, {"Tone", 3, true}});
    platform::rand_seed(7);
    g.Start(&s);
    sound_of(6.3, 2.7, g.ReferenceBuffer());
    const int population = static_cast<int>(g.GetScores().size());
    ASSERT_EQ(population, 100);
    // Reads the first place of the ranking, so it is current only when Rank has run since the last
    // Step.
    auto best_score = [&] { return g.GetScores()[static_cast<size_t>(g.GetOrder()[0])]; };
    auto best_pitch_error = [&] { return std::fabs(g.GetGenes()[0]->GetDouble(g.GetOrder()[0]) - 6.3); };
    std::vector<float> best;
    std::vector<double> pitch_error;
    for (int generation = 0; generation < 20; ++generation) {
        for (int test = 0; test < population; ++test) {
            sound_of(params[0]->value(), params[1]->value(), g.CurrentBuffer());
            g.Step();
            g.Rank();
        }
        // Samples are taken at the end of each hundred tests, which gives 20 entries; index 0 is
        // the first generation, hence the k + 1 in the failure message.
        best.push_back(best_score());
        pitch_error.push_back(best_pitch_error());
    }
    for (size_t k = 1; k < best.size(); ++k) EXPECT_GE(best[k], best[k - 1]) << "generation " << k + 1;
    EXPECT_GT(best.back(), best.front());
    EXPECT_LT(pitch_error.back(), pitch_error.front());
    // For the reader of the log only; no check depends on it.
    std::printf("best score after generation 1: %.4f, after 20: %.4f; pitch error %.3f -> %.3f\n",
                static_cast<double>(best.front()), static_cast<double>(best.back()), pitch_error.front(),
                pitch_error.back());
}

// --- Picture -----------------------------------------------------------------------------------------

TEST_F(GeneticProgrammerTest, ScoresMapToTheTwoColourTables) {
    struct colour_case {
        float score;
        owner_drawn_colour colour;
    };
    // The third entry spells out the second table at offset 49: red is 14503 / 50 = 290, which
    // wraps to 34, green is 12729 / 50 = 254 and blue 3948 / 50 = 78.
    const colour_case cases[] = {
        {-10000.0f, rgb(176, 2, 29)}, // index 0: -500 raised to 0
        {-0.1f, rgb(176, 2, 29)},     // index 0
        {-0.01f, rgb((12200 + 47 * 49) / 50 % 256, (11700 + 21 * 49) / 50, (1400 + 52 * 49) / 50)}, // 99
        {0.0f, Ctl_GenProg::TableColour(99)},
        {1.0f, rgb(176, 2, 29)},
    };
    for (const colour_case& c : cases) EXPECT_EQ(Ctl_GenProg::ScoreColour(c.score), c.colour) << c.score;
    // These four sit on the two edges of the tables: 49 ends the first and 50 begins the second,
    // while 62 and 63 lie either side of the red overflow. At 62 red is (12200 + 47 x 12) / 50 =
    // 255, at 63 it is 256, which wraps to 0.
    EXPECT_EQ(Ctl_GenProg::TableColour(49), rgb(242, 229, 28));
    EXPECT_EQ(Ctl_GenProg::TableColour(50), rgb(244, 234, 28));
    EXPECT_EQ(Ctl_GenProg::TableColour(62), rgb(255, 239, 40));
    EXPECT_EQ(Ctl_GenProg::TableColour(63), rgb(0, 239, 41)) << "red passes 255 and starts again";
}

TEST_F(GeneticProgrammerTest, PressesChooseTheBinTheDisplayOrStop) {
    struct press_case {
        int x, y;
        int bin, mode;
        bool stop;
    };
    // A press at x = 90 still picks a bin, y x 256 / 100 with the fraction cut: 99 gives 253. At x
    // = 91 it is a button: y = 90 still changes the display, y = 95 stops the search. Whatever a
    // press does not choose keeps its start value, bin 128 and mode 1.
    const press_case cases[] = {
        {0, 0, 0, 1, false},     {90, 50, 128, 1, false}, {10, 99, 253, 1, false},
        {91, 10, 128, 2, false}, {95, 90, 128, 2, false}, {95, 95, 128, 1, true},
    };
    for (const press_case& c : cases) {
        // A fresh programmer for each case, so that no press builds on the one before.
        Ctl_GenProg& g = make();
        test::fake_drawn_host host({128, 100});
        g.OnOwnerDrawnLButtonDown(host, 0, c.x, c.y);
        EXPECT_EQ(g.GetSelectedBin(), c.bin) << c.x << "," << c.y;
        EXPECT_EQ(g.GetDisplayMode(), c.mode) << c.x << "," << c.y;
        EXPECT_EQ(g.IsStopRequested(), c.stop) << c.x << "," << c.y;
    }
    Ctl_GenProg& g = make();
    test::fake_drawn_host host({128, 100});
    // Four presses from the starting mode 1 go through every mode and come back to it.
    for (int mode : {2, 3, 0, 1}) {
        g.OnOwnerDrawnLButtonDown(host, 0, 100, 20);
        EXPECT_EQ(g.GetDisplayMode(), mode);
    }
}

TEST_F(GeneticProgrammerTest, EachDisplayModeDrawsItsPictureTraceAndLabels) {
    Ctl_GenProg& g = make();
    bred_synth& s = synth({{"Pitch", 3, true}});
    g.Start(&s);
    test::fake_drawn_host host({128, 100});
    // Current: frame k, bin b holds (k + b) / 400; reference: 0.2 everywhere.
    for (int k = 0; k < 100; ++k)
        for (int b = 0; b < 256; ++b) g.CurrentBuffer()[static_cast<size_t>(k * 256 + b)] = (k + b) / 400.0f;
    std::ranges::fill(g.ReferenceBuffer(), 0.2f);
    const std::vector<genprog_recorder::text> buttons = {{90, 90, "<STOP>"}, {90, 10, "<NEXT>"}};

    // Current test: column 1 + k, row b x 100 / 256 (the last bin of a row wins: bins 0 to 2 share
    // row 0, bins 128 to 130 row 50).
    genprog_recorder current;
    g.OnOwnerDrawnPaint(host, current);
    auto spectro = [](float v) {
        // The value is limited to 0 to 1 before scaling, so the integer colour sums stay in range.
        // For 0.2, f is 51 and the colour is rgb(51, 40, 10).
        const int f = static_cast<int>(std::clamp(v * 255.0f, 0.0f, 255.0f));
        return rgb(f, (255 - f) * f / 255, f * f / 255);
    };
    EXPECT_EQ(current.pixel(1, 0), spectro(2 / 400.0f));
    EXPECT_EQ(current.pixel(51, 50), spectro((50 + 130) / 400.0f));
    ASSERT_EQ(current.lines.size(), 1u);
    // One starting point and one for each of the 100 frames, so frame k is at index k + 1: frame
    // 10 is point 11, at x = 12. Its height is 100 - 34.5 = 65.5, cut to 65.
    ASSERT_EQ(current.lines[0].size(), 101u);
    EXPECT_EQ(current.lines[0][0], (platform::Point{0, 100}));
    // The selected bin 128 of frame 10: 138 / 400 x 100 = 34.5 below the top.
    EXPECT_EQ(current.lines[0][11], (platform::Point{12, 65}));
    EXPECT_EQ(current.texts.front(), (genprog_recorder::text{50, 2, "Current test"}));

    g.OnOwnerDrawnLButtonDown(host, 0, 100, 20);
    genprog_recorder original;
    g.OnOwnerDrawnPaint(host, original);
    EXPECT_EQ(original.pixel(40, 20), spectro(0.2f));
    EXPECT_EQ(original.texts.front().s, "Original");

    // Error: |current - 0.2| x 255 in red and green; frame k at 1.28 k.
    g.OnOwnerDrawnLButtonDown(host, 0, 100, 20);
    genprog_recorder error;
    g.OnOwnerDrawnPaint(host, error);
    // Frame 10 falls on column 12, since 12.8 is cut, and bin 130 is the last to land on row 50.
    // The difference 0.35 - 0.2 = 0.15 gives a colour value of 38.
    const int e = static_cast<int>(std::fabs((10 + 130) / 400.0f - 0.2f) * 255.0f);
    EXPECT_EQ(error.pixel(12, 50), rgb(e, e, 0));
    EXPECT_EQ(error.texts.front().s, "Error");
    // Everything after the title must be exactly the two buttons, in this order.
    EXPECT_EQ(std::vector(error.texts.begin() + 1, error.texts.end()), buttons);

    // Population: squares of 4, ten to a row from (10, 10); the tested member blue; the progress
    // bar at row 2.
    g.OnOwnerDrawnLButtonDown(host, 0, 100, 20);
    genprog_recorder population;
    g.OnOwnerDrawnPaint(host, population);
    // One square a member, in member order. Member 13 is column 3 of row 1, so its corner is at 10
    // + 3 x 4 = 22 and 10 + 4 = 14; being untested it has the colour of index 0.
    ASSERT_EQ(population.fills.size(), 100u);
    EXPECT_EQ(population.fills[0], (std::pair{platform::Rect{10, 10, 14, 14}, rgb(9, 90, 255)}));
    EXPECT_EQ(population.fills[13], (std::pair{platform::Rect{22, 14, 26, 18}, rgb(176, 2, 29)}));
    EXPECT_EQ(population.fills[99].first, (platform::Rect{46, 46, 50, 50}));
    EXPECT_EQ(population.pixel(128, 2), rgb(0, 0, 155)) << "no progress yet: only x = 128";
    EXPECT_EQ(population.pixel(127, 2), rgb(100, 100, 255));
    EXPECT_EQ(population.pixel(120, 2), genprog_recorder::unset) << "every tenth pixel left out";
    EXPECT_EQ(population.texts.front().s, "Progress");
}

// --- With a twin ---------------------------------------------------------------------------------------

TEST_F(GeneticProgrammerTest, OnlyAWiredCloneGetsATwinAndOnlyProgramModeAPopulation) {
    test::TempDir dir;
    // Points the configuration at a temporary directory before a document exists, so the test does
    // not depend on the settings of the machine it runs on.
    setenv("KORVANTIS_CONFIG_DIR", (dir / "config").c_str(), 1);
    test::quiet_host host;
    // Borrowed from this function's stack. The inner block destroys the document while the host is
    // still installed, and the pointer is cleared after that, before the host itself goes.
    program_model_services().documents = &host;
    {
        CKorvantisDocBase document;
        ASSERT_TRUE(document.OnNewDocument());
        test::patch_builder build{*document.GetMainContainer()};
        auto* lonely = dynamic_cast<Ctl_GenProg*>(build.add("GenProg", "Lonely", 10, 10));
        ASSERT_NE(lonely, nullptr);
        EXPECT_EQ(lonely->CreateDspObject(), nullptr);
        ASSERT_EQ(ui.message_boxes.size(), 1u);
        // The recording user services keep the message instead of showing it, so the test can
        // check that the refusal was reported once.
        EXPECT_EQ(ui.message_boxes[0].text, "GenProg needs a synth connected to 'Clone' input");

        for (const char* mode : {"0", "1"}) {
            SCOPED_TRACE(mode);
            CUG* osc = build.add("Oscillator", "Synth", 10, 200);
            auto* wired = dynamic_cast<Ctl_GenProg*>(build.add("GenProg", "Wired", 200, 200));
            ASSERT_NE(wired, nullptr);
            build.set(wired, "Mode", mode);
            build.wire(osc, "Audio Out", wired, "Clone");
            ASSERT_TRUE(build.ok);
            std::unique_ptr<engine_module> twin = wired->CreateDspObject();
            EXPECT_NE(dynamic_cast<ug_genprog*>(twin.get()), nullptr);
            EXPECT_EQ(wired->GetClone(), osc);
            EXPECT_TRUE(wired->GetGenes().empty()) << "an oscillator's plugs follow no programs";
            EXPECT_EQ(wired->GetScores().size(), std::string(mode) == "0" ? 100u : 0u);
            // The programmer forgets its twin here, before the unique_ptr destroys it at the end
            // of the round.
            wired->ClearDspObject();
        }
        // Still the single message from the unwired programmer: neither wired one complained.
        EXPECT_EQ(ui.message_boxes.size(), 1u);
    }
    program_model_services().documents = nullptr;
    unsetenv("KORVANTIS_CONFIG_DIR");
}

TEST_F(GeneticProgrammerTest, NothingOfTheSearchIsStoredAndADocumentReadsBackToTheSameBytes) {
    test::TempDir dir;
    setenv("KORVANTIS_CONFIG_DIR", (dir / "config").c_str(), 1);
    test::quiet_host host;
    program_model_services().documents = &host;
    const std::string first = dir / "breeder.kv1";
    const std::string second = dir / "again.kv1";
    {
        CKorvantisDocBase document;
        ASSERT_TRUE(document.OnNewDocument());
        test::patch_builder build{*document.GetMainContainer()};
        CUG* osc = build.add("Oscillator", "Synth", 10, 10);
        auto* g = dynamic_cast<Ctl_GenProg*>(build.add("GenProg", "Breeder", 200, 10));
        ASSERT_NE(g, nullptr);
        build.set(g, "Mode", "1");
        build.wire(osc, "Audio Out", g, "Clone");
        bred_synth& s = synth({{"Pitch", 3, true}});
        // Start is called directly, on a synth that is not part of the document, to fill the
        // programmer with search state. The five steps and the changed display mode that follow
        // are what must be absent after reading back.
        g->Start(&s);
        for (int i = 0; i < 5; ++i) g->Step();
        test::fake_drawn_host picture({128, 100});
        g->OnOwnerDrawnLButtonDown(picture, 0, 100, 20);
        ASSERT_TRUE(document.OnSaveDocument(first));
    }
    {
        CKorvantisDocBase document;
        ASSERT_TRUE(document.OnOpenDocument(first));
        Ctl_GenProg* g = nullptr;
        for (CDocOb* child : document.GetMainContainer()->GetChildren())
            if (auto* found = dynamic_cast<Ctl_GenProg*>(child)) g = found;
        ASSERT_NE(g, nullptr);
        EXPECT_TRUE(g->GetScores().empty()) << "a read programmer starts without a population";
        EXPECT_EQ(g->GetTestsDone(), 0);
        EXPECT_EQ(g->GetDisplayMode(), Ctl_GenProg::show_current);
        // The plug's setting, in contrast to the search, has to survive.
        EXPECT_EQ(g->FindPlug("Mode")->GetValueText(), "1");
        ASSERT_TRUE(document.OnSaveDocument(second));
    }
    // Binary mode keeps the comparison exact, with no translation of line ends.
    auto bytes = [](const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    };
    EXPECT_EQ(bytes(first), bytes(second));
    program_model_services().documents = nullptr;
    unsetenv("KORVANTIS_CONFIG_DIR");
}

// Stands for the document module on the engine's side of the rig: its "refr" reaches the editor.
class genprog_editor_link final : public editor_twin {
  public:
    explicit genprog_editor_link(Ctl_GenProg& editor) : editor_(editor) {}
    int32_t get_handle() const noexcept override { return editor_.get_handle(); }
    const std::string& get_title() const noexcept override { return title_; }
    // Hands out the editor's own flag, so the engine's side and the editor agree on whether a
    // refresh is already waiting.
    std::atomic<bool>& refresh_pending() noexcept override { return editor_.RefreshPending(); }

  private:
    Ctl_GenProg& editor_;
    std::string title_ = "GenProg";
};

// Records the MIDI words it receives, with their times.
class ug_note_watch : public ug_base {
  public:
    // Nothing to compute between events: the module works only through handle_event.
    ug_note_watch() { set_sub_process(&ug_base::sub_process_idle); }
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<ug_note_watch>(); }
    void list_plugs(InterfaceObjectArray& plugs) override {
        plugs.emplace_back(&in, "MIDI In", DR_IN, DT_MIDI, "", "", IO_NO_POLYPHONY, "", nullptr);
    }
    void handle_event(ug_event* e) noexcept override {
        const platform::audio_thread_exemption recording;
        // The low byte holds the MIDI status, and masking off the channel leaves the kind: 0x93
        // becomes 0x90, a note-on, and sets the flag; 0x83 becomes 0x80, a note-off, and clears
        // it. Every other kind of message clears it too.
        if (e->kind == UET_MIDI) sounding = (e->a & 0xF0) == 0x90;
        ug_base::handle_event(e);
    }
    midi_input in;
    bool sounding = false;
};

// The whole loop: the original sings at 440 Hz, the clone at 100 x 2^(pitch / 2) Hz while its test
// note is held. Each finished capture reaches the editor as a refresh, is scored, and the next
// candidate is put in place and tested.
TEST_F(GeneticProgrammerTest, ARunningTwinsCapturesAreScoredAndEachBringsTheNextCandidate) {
    test::TempDir dir;
    setenv("KORVANTIS_CONFIG_DIR", (dir / "config").c_str(), 1);
    test::quiet_host host;
    program_model_services().documents = &host;
    {
        CKorvantisDocBase document;
        ASSERT_TRUE(document.OnNewDocument());
        test::patch_builder build{*document.GetMainContainer()};
        CUG* osc = build.add("Oscillator", "Synth", 10, 10);
        auto* g = dynamic_cast<Ctl_GenProg*>(build.add("GenProg", "Breeder", 200, 10));
        ASSERT_NE(g, nullptr);
        build.wire(osc, "Audio Out", g, "Clone");

        test::module_rig rig(44100.0f, 64);
        // From here a notification the editor sends for its twin reaches the running module, which
        // closes the loop from score to next test.
        engine.rig = &rig;
        // The rig takes ownership of the twin; this pointer and the one the editor holds are
        // borrowed.
        auto* twin = dynamic_cast<ug_genprog*>(rig.adopt(g->CreateDspObject()));
        ASSERT_NE(twin, nullptr);
        genprog_editor_link link(*g);
        twin->set_editor_module(&link);
        bred_synth& s = synth({{"Pitch", 3, true}});
        g->Start(&s);
        engine.sent.clear(); // what a new panel control's twin is told

        ug_base* trigger = rig.add("GenProg Trigger");
        auto watch_owned = std::make_unique<ug_note_watch>();
        ug_note_watch* watch = watch_owned.get();
        // The plugs must exist before the connection to "MIDI In" is made below.
        test::make_plugs(*watch, rig.master());
        rig.container().add_module(std::move(watch_owned));
        rig.connect(trigger, "MIDI Out(Clone)", watch, "MIDI In");
        rig.source(twin, "Original")->stream([](sample_time t) {
            return 0.3f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * static_cast<double>(t) / 44100.0));
        });
        // Added up sample by sample so that a change of pitch between candidates bends the
        // frequency without a jump in the wave. The source refers to this variable, so it must
        // outlive the last run of the rig. Pitch 4 sounds at 400 Hz, and 440 Hz needs 2 x
        // log2(4.4) = 4.28.
        double phase = 0.0;
        rig.source(twin, "Clone")->stream([&](sample_time) {
            if (!watch->sounding) return 0.0f;
            phase += 100.0 * std::exp2(params[0]->value() / 2.0) / 44100.0;
            return 0.3f * static_cast<float>(std::sin(2.0 * M_PI * phase));
        });

        std::vector<double> pitches_tested;
        std::vector<float> scores;
        // 614400 samples, nearly 14 seconds of sound: it ends the loop if captures stop arriving,
        // and the check on the number of tests then reports the failure.
        const sample_time deadline = 12 * 51200;
        while (g->GetTestsDone() < 5 && rig.now() < deadline) {
            // Member and pitch are read before the rig runs, because handling the refresh scores
            // this candidate and at once puts the next one in place.
            const int member = g->GetCurrentMember();
            const double pitch = params[0]->value();
            rig.run(512);
            for (const auto& [handle, id] : rig.host().take_messages())
                if (handle == twin->handle && id == msg_refr) g->OnRefreshMessage();
            // A refresh need not bring a new score, so an entry is made only when the count of
            // tests has grown.
            if (g->GetTestsDone() > static_cast<int>(scores.size())) {
                pitches_tested.push_back(pitch);
                scores.push_back(g->GetScores()[static_cast<size_t>(member)]);
            }
        }
        for (const auto& box : test::take_message_boxes(rig.host().queue)) ADD_FAILURE() << box;
        ASSERT_EQ(g->GetTestsDone(), 5) << "five tests of the clone before the deadline, at " << rig.now();
        // One request with code 3 for each scored test, and no other notification since the log
        // was cleared.
        EXPECT_EQ(engine.sent, std::vector<int>(5, 3));
        // A clone nearer 440 Hz (pitch 4.28) scores better.
        for (size_t i = 0; i < scores.size(); ++i) {
            EXPECT_LT(scores[i], 0.0f);
            for (size_t j = 0; j < scores.size(); ++j) {
                // The margin of 0.5 leaves out pairs too close to call. Pitch 4 against pitch 9 is
                // compared, since 0.28 + 0.5 is less than 4.72, and pitch 4 must score higher.
                if (std::fabs(pitches_tested[i] - 4.28) + 0.5 < std::fabs(pitches_tested[j] - 4.28)) {
                    EXPECT_GT(scores[i], scores[j]) << pitches_tested[i] << " against " << pitches_tested[j];
                }
            }
        }

        // "<STOP>": the test under way is still taken and shown, but nothing more is bred.
        test::fake_drawn_host picture({128, 100});
        g->OnOwnerDrawnLButtonDown(picture, 0, 95, 95);
        // Another 153600 samples, about three and a half seconds, so a search that had not stopped
        // would have time to show itself in the two counts below.
        for (int i = 0; i < 300; ++i) {
            rig.run(512);
            for (const auto& [handle, id] : rig.host().take_messages())
                if (handle == twin->handle && id == msg_refr) g->OnRefreshMessage();
        }
        EXPECT_EQ(g->GetTestsDone(), 5);
        EXPECT_EQ(engine.sent.size(), 5u);
        // The editor lets go of the twin while the rig that owns it is still alive, and the link
        // then forgets the rig before the end of the block destroys it.
        g->ClearDspObject();
        engine.rig = nullptr;
    }
    program_model_services().documents = nullptr;
    unsetenv("KORVANTIS_CONFIG_DIR");
}

} // namespace
} // namespace kv
