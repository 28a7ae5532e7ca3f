// The analyser and monitor displays on the document side: where the spectrum's grid, labels and
// curve go at the common sample rates, the terminal's line handling, and both fed by a running
// engine (a tone analysed, a key played into a MIDI monitor). Pictures are recorded through a
// surface that logs its calls; the pixels themselves are the panels' goldens.

#include "editors/control.h"
#include "editors/displays.h"
#include "editors/keyboard.h"
#include "engine/bridge/graph_builder.h"
#include "model/base/model_services.h"
#include "model/catalogue/module_factory.h"
#include "model/document/container.h"
#include "model/document/container_registration.h"
#include "model/document/document.h"
#include "model/document/objects/plug.h"
#include "modules/control/monitors.h"
#include "platform/framework/user_services.h"
#include "protocol/lock_free_fifo.h"
#include "protocol/message_stream.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "tools/document_player.h"
#include "tools/fake_drawn_host.h"
#include "tools/module_rig.h"
#include "tools/patch_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace kv {
namespace {

using spectrum_layout::frequency_label;
using spectrum_layout::frequency_ticks;
using spectrum_layout::level_row;

// Logs what a display draws. Every character is 5 pixels wide and 8 high.
class display_recorder final : public owner_drawn_surface {
  public:
    // One Polyline call. The span only borrows the caller's points, so they are copied; the pen
    // width is not kept.
    struct line {
        std::vector<platform::Point> points;
        owner_drawn_colour colour;
    };
    struct text {
        int x;
        int y;
        std::string s;
        align alignment;
    };

    // The size is what both GetSize and GetClipBox report, so a display that asks for either sees
    // the whole picture as needing paint.
    explicit display_recorder(platform::Size size) : size_(size) {}
    platform::Size GetSize() override { return size_; }
    platform::Rect GetClipBox() override { return {0, 0, size_.cx, size_.cy}; }
    // Clips are ignored, so points outside the picture stay in the log; the tests rely on this to
    // find an empty spectrum's curve at row 70 of a picture 50 high.
    void PushClip(const platform::Rect&) override {}
    void PopClip() override {}
    void FillRect(const platform::Rect&, owner_drawn_colour) override {}
    void FrameRect(const platform::Rect&, owner_drawn_colour) override {}
    // Lines are logged in drawing order, which lets a test address axes[0] and axes[1] by
    // position.
    void Polyline(std::span<const platform::Point> points, owner_drawn_colour colour, int) override {
        lines.push_back({{points.begin(), points.end()}, colour});
    }
    void DrawSmoothPath(std::span<const point_f>, bool, owner_drawn_colour, uint8_t, float) override {}
    void SetPixel(int, int, owner_drawn_colour) override {}
    void DrawPixels(int, int, int, int, const uint32_t*, int) override {}
    // Each selection is logged even if the style is already selected, so a test can count
    // selections as well as read their names.
    void SelectTextStyle(std::string_view name) override { styles.emplace_back(name); }
    void SetTextColour(owner_drawn_colour) override {}
    void DrawText(int x, int y, std::string_view s, align alignment) override {
        texts.push_back({x, y, std::string(s), alignment});
    }
    // A fixed extent makes the label layout independent of any installed font: "20k" is 15 pixels
    // wide, "8k" is 10.
    platform::Size GetTextExtent(std::string_view s) override { return {5 * static_cast<int>(s.size()), 8}; }

    // The frequency labels, right to left, with where they are centred.
    std::vector<std::pair<std::string, int>> centred_labels() const {
        // The order is the drawing order, and only the alignment tells these labels from the
        // others: the level labels at x = 5 must not be centred or they would appear here too.
        std::vector<std::pair<std::string, int>> found;
        for (const text& t : texts)
            if (t.alignment == align::centre) found.emplace_back(t.s, t.x);
        return found;
    }
    // Lines of two points in the colour.
    std::vector<line> strokes(owner_drawn_colour colour, size_t points) const {
        // The exact point count separates shapes that may share a colour: 2 finds grid lines and
        // axes, 513 or 529 finds a spectrum curve, 100 a response curve. A curve with one point
        // more or less is not found at all.
        std::vector<line> found;
        for (const line& l : lines)
            if (l.colour == colour && l.points.size() == points) found.push_back(l);
        return found;
    }

    std::vector<line> lines;
    std::vector<text> texts;
    std::vector<std::string> styles;

  private:
    platform::Size size_;
};

using display_test_host = test::fake_drawn_host;

// Counts repaint requests (code 28).
class repaint_counter final : public Notifiable {
  public:
    // Other codes are passed over, so a count compared for equality is not upset by unrelated
    // notifications.
    int OnNotify(Notifier*, int code, intptr_t) override {
        if (code == NOTIFY_PROGRAMS_CHANGED) ++repaints;
        return 0;
    }
    int repaints = 0;
};

// strokes compares colours for equality, so these three must be exactly the values the displays
// draw with; a changed shade makes the tests find no lines.
constexpr owner_drawn_colour trace_green = 0x00FF00;
constexpr owner_drawn_colour grid_green = 0x005000;
constexpr owner_drawn_colour axis_green = 0x006400;

// Gives each test its own configuration folder, recorded user services and document host. The last
// two are installed as process-wide pointers to members of the fixture, so a second live fixture
// would take them over.
class DisplaysTest : public ::testing::Test {
  protected:
    // Runs once before the first test of the suite, because the module factory is shared by the
    // whole process. make_display and the document tests look modules up there by id.
    static void SetUpTestSuite() {
        test::register_catalogue();
        register_container_module(ModuleFactory::Instance());
        register_editor_modules(ModuleFactory::Instance());
        register_drawn_editor_modules(ModuleFactory::Instance());
        register_display_modules(ModuleFactory::Instance());
        register_document_classes();
    }
    DisplaysTest() {
        // Members are constructed before this body runs, so dir already exists. The 1 replaces a
        // value inherited from the environment, keeping the tests away from a user's own settings.
        setenv("KORVANTIS_CONFIG_DIR", (dir / "config").c_str(), 1);
        platform::set_user_services(&ui);
        program_model_services().documents = &host;
    }
    // The body runs before the members are destroyed, so the global pointers are cleared while ui
    // and host still exist and never dangle between tests.
    ~DisplaysTest() override {
        program_model_services().documents = nullptr;
        platform::set_user_services(nullptr);
        unsetenv("KORVANTIS_CONFIG_DIR");
    }
    // The rate the program asks its devices for, as the settings hold it.
    void set_requested_rate(int rate) const {
        // The path has to match the config folder exported by the constructor. The method can be
        // const because only the file on disk changes.
        dir.write("config/KORVANTIS.ini", "[KORVANTIS]\nSRATE=" + std::to_string(rate) + "\n");
    }
    template <class T>
    std::unique_ptr<T> make_display(const std::string& id) {
        // Makes a module outside any document and hands it over under its concrete type. The base
        // pointer keeps ownership until the cast has succeeded; on a wrong type m deletes the
        // module and the caller gets null, which it must check because the expectation here only
        // records the failure.
        std::unique_ptr<CUG> m{CDocOb::CreateModuleByName(id)};
        auto* typed = dynamic_cast<T*>(m.get());
        EXPECT_NE(typed, nullptr) << id;
        if (typed == nullptr) return nullptr;
        (void)m.release();
        return std::unique_ptr<T>(typed);
    }
    // One "prnt" frame through the queue to the display, as the GUI drains it.
    static void print_to(Ctl_tty& tty, const std::string& text) {
        // The text takes the same path as one from the engine, but on one thread: it is written to
        // a local queue under the terminal's handle, sent, then drained before the method returns.
        // Callers can therefore check the terminal straight away. A handle other than the
        // terminal's resolves to null.
        dsp_to_ui_que queue;
        my_msg_que_output_stream out(queue, tty.get_handle(), msg_prnt);
        out.write_string(text);
        out.send();
        drain_dsp_to_ui(queue, [&](int32_t handle) -> ui_msg_target* {
            return handle == tty.get_handle() ? &tty : nullptr;
        });
    }

    // Declared first and so destroyed last of the three: the folder outlives the services and the
    // host.
    test::TempDir dir;
    platform::RecordingUserServices ui;
    test::quiet_host host;
};

// --- The spectrum's grid -------------------------------------------------------------------------

TEST_F(DisplaysTest, GridTicksStartBelowHalfTheRateOrAt20kAndStepDownTheScale) {
    // Linear positions are frequency x width / half the rate, cut to whole pixels: 20000 x 128 /
    // 22050 = 116.1 gives 116, and 20000 x 128 / 24000 = 106.7 gives 106. Logarithmic ones are
    // width x log2(f / 10) / 11, rounded: 20 Hz gives 11.6 and so 12, 20 kHz gives 127.6 and so
    // 128. The 37 logarithmic ticks are 20 from 20 kHz to 1 kHz, 9 from 900 to 100 Hz and 8 from
    // 90 to 20 Hz.
    const struct {
        bool linear;
        float rate;
        int first, first_x, second, last, last_x;
        size_t count;
    } cases[] = {
        // Half the rate brought down to a multiple of 5 kHz, then every kilohertz down to 1 kHz.
        {true, 44100.0f, 20000, 116, 19000, 1000, 5, 20},
        {true, 48000.0f, 20000, 106, 19000, 1000, 5, 20},
        {true, 96000.0f, 45000, 120, 44000, 1000, 2, 45},
        // 11 octaves from 10 Hz whatever the rate: 20 kHz lands on the right edge.
        {false, 48000.0f, 20000, 128, 19000, 20, 12, 37},
        {false, 96000.0f, 20000, 128, 19000, 20, 12, 37},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.linear ? "linear " : "log ") + std::to_string(c.rate));
        const auto ticks = frequency_ticks(c.linear, c.rate, 128);
        // A wrong count ends the test here, so front, back and ticks[1] below never read a list
        // that is too short.
        ASSERT_EQ(ticks.size(), c.count);
        EXPECT_EQ(ticks.front().frequency, c.first);
        EXPECT_EQ(ticks.front().x, c.first_x);
        EXPECT_EQ(ticks[1].frequency, c.second);
        EXPECT_EQ(ticks.back().frequency, c.last);
        EXPECT_EQ(ticks.back().x, c.last_x);
    }
    // The logarithmic steps change at 1 kHz and at 100 Hz.
    std::vector<int> log_frequencies;
    for (const auto& t : frequency_ticks(false, 44100.0f, 300)) log_frequencies.push_back(t.frequency);
    for (const int f : {2000, 1000, 900, 200, 100, 90, 20})
        EXPECT_NE(std::ranges::count(log_frequencies, f), 0) << f;
    // Each of these would appear if a finer step began too early: 1100 and 950 around the change
    // at 1 kHz, 110 and 95 around the one at 100 Hz. 10 Hz is the left edge itself and gets no
    // tick.
    for (const int f : {1100, 950, 110, 95, 10}) EXPECT_EQ(std::ranges::count(log_frequencies, f), 0) << f;
    EXPECT_TRUE(frequency_ticks(true, 0.0f, 128).empty()) << "no rate, no linear axis";
}

TEST_F(DisplaysTest, LabelsReadInKilohertzAboveAndHertzBelow1k) {
    // 1000 is the first value written in kilohertz and 999 the last in hertz. A fraction shows
    // only when there is one: 1500 reads "1.5k", 20000 reads "20k" and not "20.0k".
    const struct {
        int frequency;
        const char* label;
    } cases[] = {{20000, "20k"}, {45000, "45k"}, {1500, "1.5k"}, {1000, "1k"},
                 {999, "999"},   {900, "900"},   {20, "20"}};
    for (const auto& c : cases) EXPECT_EQ(frequency_label(c.frequency), c.label) << c.frequency;
}

TEST_F(DisplaysTest, LevelsMapFrom5DbAtTheTopOver75DbAndStopFarOutside) {
    // The row is (5 - dB) x height / 75: -65 dB at height 50 gives 70 x 50 / 75 = 46.7, so 47, and
    // -100 dB gives 70. Levels above the range stop at row 0 and far ones below at 1000, which
    // keeps the value within what an int can hold. NaN compares false with everything, so it has a
    // case of its own and goes to the top.
    const struct {
        float db;
        int height, row;
    } cases[] = {
        {5.0f, 50, 0},       // the top edge
        {0.0f, 75, 5},       // 0 dB at a fifteenth of the height
        {-65.0f, 50, 47},    // rounded to the nearest row
        {-100.0f, 50, 70},   // silence: 1.4 x the height, below the picture
        {-1.0e9f, 50, 1000}, // far below
        {200.0f, 50, 0},     // far above
        {std::nanf(""), 50, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(level_row(c.db, c.height), c.row) << c.db << " dB, height " << c.height;
}

// --- The spectrum painted ------------------------------------------------------------------------

TEST_F(DisplaysTest, AnEmptySpectrumDrawsItsGridAndLabelsWhereThereIsRoomAndItsCurveBelowThePicture) {
    // Labels go from the right; one is written only left of the last label by one and a half of
    // that label's width (worked out for 5-pixel characters).
    using labels = std::vector<std::pair<std::string, int>>;
    // At 44.1 kHz and width 128, "20k" stands at 116 and is 15 wide, so the next label needs about
    // 22 pixels: 17k at 98 is too near, 16k at 92 is written. After "8k" at 46, only 10 wide, 15
    // pixels are enough: 6k at 34 is too near, 5k at 29 fits.
    const struct {
        int rate;
        bool linear;
        int width;
        labels expected;
        // The ticks of the scale less the labelled ones: 20 - 6 = 14 at 44.1 kHz, 45 - 6 = 39 at
        // 96 kHz, 37 - 6 = 31 on the logarithmic scale.
        size_t unlabelled;
    } cases[] = {
        {44100, true, 128, {{"20k", 116}, {"16k", 92}, {"12k", 69}, {"8k", 46}, {"5k", 29}, {"2k", 11}}, 14},
        {48000, true, 128, {{"20k", 106}, {"15k", 80}, {"10k", 53}, {"5k", 26}, {"2k", 10}}, 15},
        {96000, true, 128, {{"45k", 120}, {"36k", 96}, {"27k", 72}, {"18k", 48}, {"9k", 24}, {"3k", 8}}, 39},
        {48000, false, 128, {{"20k", 128}, {"5k", 104}, {"1k", 77}, {"300", 57}, {"70", 33}, {"20", 12}}, 31},
        {48000,
         true,
         300,
         {{"20k", 250},
          {"18k", 225},
          {"16k", 200},
          {"14k", 175},
          {"12k", 150},
          {"10k", 125},
          {"8k", 100},
          {"6k", 75},
          {"4k", 50},
          {"2k", 25}},
         10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + (c.linear ? " linear, width " : " log, width ") +
                     std::to_string(c.width));
        // No engine runs in this test, so the linear axis follows the requested rate: that is why
        // 20k stands at 116 for 44100 and at 106 for 48000.
        set_requested_rate(c.rate);
        auto display = make_display<Ctl_FreqAn>("Freq Analyser");
        ASSERT_NE(display, nullptr);
        // The plug takes the choice as text, "0" for linear and "1" for logarithmic. The assertion
        // after it stops a case from being checked against the other scale's numbers.
        display->FindPlug("Frequency Scale")->SetValueText(c.linear ? "0" : "1");
        ASSERT_EQ(display->IsLinearScale(), c.linear);
        const int h = 50;
        display_recorder picture({c.width, h});
        display_test_host host_of({c.width, h});
        display->OnOwnerDrawnPaint(host_of, picture);

        ASSERT_FALSE(picture.styles.empty());
        EXPECT_EQ(picture.styles.front(), "tty");
        EXPECT_EQ(picture.centred_labels(), c.expected);
        // Labelled ticks run from the label's foot to the bottom, the others 8 pixels up.
        for (const auto& [label, x] : c.expected) {
            const auto tall = picture.strokes(grid_green, 2);
            EXPECT_NE(
                std::ranges::count_if(
                    tall,
                    [&](const display_recorder::line& l) {
                        // Ticks are stroked from the bottom edge upwards, and the comparison
                        // depends on that order of points. Row 8 is the height of a label. On the
                        // logarithmic scale the 20k tick stands at x = 128, one past the last
                        // column, and is still in the log.
                        return l.points[0] == platform::Point{x, h} && l.points[1] == platform::Point{x, 8};
                    }),
                0)
                << label;
        }
        EXPECT_EQ(std::ranges::count_if(picture.strokes(grid_green, 2),
                                        [&](const display_recorder::line& l) {
                                            // Only the short ticks fit this: they run from row 50
                                            // to row 42, while the level lines lie at rows 3, 16,
                                            // 30 and 43.
                                            return l.points[0].y == h && l.points[1].y == h - 8;
                                        }),
                  static_cast<std::ptrdiff_t>(c.unlabelled));
        // The level grid: 0, -20, -40 and -60 dB from x = 15 across, labelled at x = 5.
        for (int k = 0; k < 4; ++k) {
            // Whole-number division gives rows 3, 16, 30 and 43 at height 50. It cuts 16.7 down to
            // 16, so a rounding calculation such as the curve's would not give the same rows.
            const int y = (5 * h + 20 * k * h) / 75;
            EXPECT_EQ(std::ranges::count_if(picture.strokes(grid_green, 2),
                                            [&](const display_recorder::line& l) {
                                                return l.points[0] == platform::Point{15, y} &&
                                                       l.points[1] == platform::Point{c.width, y};
                                            }),
                      1)
                << k;
            EXPECT_NE(std::ranges::count_if(picture.texts,
                                            [&](const display_recorder::text& t) {
                                                // The text starts 5 pixels above its line, so the
                                                // "0" begins at row 3 - 5 = -2, partly above the
                                                // picture.
                                                return t.x == 5 && t.y == y - 5 &&
                                                       t.s == std::to_string(-20 * k);
                                            }),
                      0)
                << k;
        }
        // Nothing analysed yet: the whole curve lies at -100 dB, below the picture.
        const auto curves = picture.strokes(trace_green, c.linear ? 513 : 529);
        // The curve has one lead-in point followed by one point per value: 1 + 512 bins on the
        // linear scale, 1 + 528 bands on the logarithmic one.
        ASSERT_EQ(curves.size(), 1u);
        const auto& curve = curves[0].points;
        // The lead-in point lies left of the picture on the bottom edge, so the stroke that joins
        // it to the first value stays out of sight on the left.
        EXPECT_EQ(curve.front(), (platform::Point{c.linear ? -1 : -100, h}));
        // The last value stops just short of the right edge: at width 128 bin 511 gives 1022 x 128
        // / 1024 = 127, and band 527 gives 527 x 128 / 528 = 127.
        EXPECT_EQ(curve.back().x, c.linear ? 511 * 2 * c.width / 1024 : 527 * c.width / 528);
        // The lead-in point is skipped because it lies at row 50. The rest follow from (5 + 100) x
        // 50 / 75 = 70.
        EXPECT_TRUE(std::all_of(curve.begin() + 1, curve.end(), [&](const auto& p) { return p.y == 70; }));
    }
}

// --- The response and text displays --------------------------------------------------------------

TEST_F(DisplaysTest, TheResponseDisplayDrawsItsAxesAndTenFlatCurvesFromItsEmptyTable) {
    auto display = make_display<Ctl_FreqResp>("Freq Response Test");
    ASSERT_NE(display, nullptr);
    // This is the size the display asks for; the painting below is done at another size, so it has
    // to take its measures from the host or the surface.
    EXPECT_EQ(display->GetOwnerDrawnSize(), (platform::Size{100, 100}));
    // A host wider than the table: the curves keep one pixel per point from the left edge.
    display_recorder picture({150, 80});
    display_test_host host_of({150, 80});
    display->OnOwnerDrawnPaint(host_of, picture);
    const auto axes = picture.strokes(axis_green, 2);
    // The axes cross in the middle of the picture, at 150 / 2 = 75 and 80 / 2 = 40, so they follow
    // the real size and not the 100 x 100 asked for.
    ASSERT_EQ(axes.size(), 2u);
    EXPECT_EQ(axes[0].points, (std::vector<platform::Point>{{0, 40}, {150, 40}}));
    EXPECT_EQ(axes[1].points, (std::vector<platform::Point>{{75, 0}, {75, 80}}));
    const auto curves = picture.strokes(trace_green, 100);
    ASSERT_EQ(curves.size(), 10u);
    // An empty table puts each point at row 80, the bottom edge. The x is the point's index, so
    // the curves end at 99 and leave the right third of the picture bare.
    for (const auto& curve : curves)
        for (int j = 0; j < 100; ++j)
            EXPECT_EQ(curve.points[static_cast<size_t>(j)], (platform::Point{j, 80}));
}

TEST_F(DisplaysTest, TheTerminalShowsTheLastSevenLinesAndObeysCommands) {
    // A text that starts with "<" is taken as a command and never shown, even when it is unknown
    // or has something after it; only the exact "<CLS>" clears. A "<" later in the text makes it
    // an ordinary line.
    const struct {
        const char* name;
        std::vector<std::string> printed;
        std::vector<std::string> shown;
    } cases[] = {
        {"line feeds are taken out", {"A\nB"}, {"AB"}},
        {"a lone line feed is an empty line", {"x", "\n"}, {"x", ""}},
        {"eight lines keep the last seven",
         {"1", "2", "3", "4", "5", "6", "7", "8"},
         {"2", "3", "4", "5", "6", "7", "8"}},
        {"<CLS> empties the terminal", {"1", "2", "3", "4", "5", "6", "7", "8", "<CLS>"}, {}},
        {"lines go on after a clear", {"a", "<CLS>", "b"}, {"b"}},
        {"other commands show nothing and change nothing", {"a", "<BELL>", "<CLS>x", "<"}, {"a"}},
        {"a command is a whole line", {"a", "x<CLS>"}, {"a", "x<CLS>"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a new terminal, so lines from the case before cannot make up its seven.
        auto tty = make_display<Ctl_tty>("MIDI Monitor");
        ASSERT_NE(tty, nullptr);
        // The counter is destroyed before the terminal, so it has to be removed as an observer
        // first. Only expectations that carry on stand between adding and removing it, so no early
        // return can skip the removal.
        repaint_counter repaints;
        tty->AddObserver(&repaints);
        for (const std::string& text : c.printed) {
            // The engine marks a refresh pending when it asks for one; a text is its own refresh.
            tty->RefreshPending() = true;
            print_to(*tty, text);
            EXPECT_FALSE(tty->RefreshPending().load());
        }
        EXPECT_EQ(std::vector<std::string>(tty->GetShownLines().begin(), tty->GetShownLines().end()),
                  c.shown);
        // Texts that show nothing count as well: "a", "<BELL>", "<CLS>x" and "<" leave one line
        // but ask for four repaints.
        EXPECT_EQ(repaints.repaints, static_cast<int>(c.printed.size())) << "one repaint per text";
        tty->RemoveObserver(&repaints);

        display_recorder picture({200, 100});
        display_test_host host_of({200, 100});
        tty->OnOwnerDrawnPaint(host_of, picture);
        // An exact count also shows that no blank rows are drawn for a terminal with fewer than
        // seven lines, and it guards the indexing below.
        ASSERT_EQ(picture.texts.size(), c.shown.size());
        for (size_t i = 0; i < c.shown.size(); ++i) {
            EXPECT_EQ(picture.texts[i].s, c.shown[i]);
            EXPECT_EQ(picture.texts[i].x, 0);
            EXPECT_EQ(picture.texts[i].y, static_cast<int>(12 * i)) << "12 pixels a line, whatever the font";
        }
        // The style is selected exactly once per paint, even when the terminal is empty and no
        // text follows.
        EXPECT_EQ(picture.styles, std::vector<std::string>{"tty"});
    }
}

TEST_F(DisplaysTest, EachDisplayIsItsModulesDocumentTwinAndKeepsItAcrossASave) {
    // Two ids share the class Ctl_tty, so the class name alone cannot show that a module came back
    // as itself.
    const struct {
        const char* id;
        const char* runtime_class;
        platform::Size size;
    } cases[] = {{"Freq Analyser", "Ctl_FreqAn", {128, 50}},
                 {"Freq Response Test", "Ctl_FreqResp", {100, 100}},
                 {"MIDI Monitor", "Ctl_tty", {200, 100}},
                 {"Monitor", "Ctl_tty", {200, 100}}};
    const std::string path = dir / "displays.kv1";
    {
        // This document lives only in the inner block. The one opened later is a separate object,
        // so what it holds can only have come from the file.
        CKorvantisDocBase document;
        ASSERT_TRUE(document.OnNewDocument());
        test::patch_builder build{*document.GetMainContainer()};
        int x = 10;
        for (const auto& c : cases) {
            // The id serves as the title too, which is how the module is found again after
            // loading.
            CUG* module = build.add(c.id, c.id, x, 20);
            x += 250;
            ASSERT_TRUE(build.ok) << c.id;
            auto* control = dynamic_cast<CControl*>(module);
            ASSERT_NE(control, nullptr) << c.id;
            EXPECT_EQ(control->GetValueDatatype(), CControl::dt_int) << c.id;
            EXPECT_STREQ(module->GetRuntimeClass()->name, c.runtime_class) << c.id;
            EXPECT_EQ(dynamic_cast<hasOwnerDrawn*>(module)->GetOwnerDrawnSize(), c.size) << c.id;
        }
        ASSERT_TRUE(document.OnSaveDocument(path));
    }
    CKorvantisDocBase document;
    ASSERT_TRUE(document.OnOpenDocument(path));
    // The recorder is not cleared anywhere in this test, so this covers building and saving as
    // well as opening.
    EXPECT_TRUE(ui.message_boxes.empty());
    for (const auto& c : cases) {
        // Starts as null for each case, so a module lost in the file fails the assertion and is
        // not mistaken for the previous one.
        CUG* module = nullptr;
        for (CDocOb* child : document.GetMainContainer()->GetChildren())
            if (auto* m = dynamic_cast<CUG*>(child); m != nullptr && m->GetTitle() == c.id) module = m;
        ASSERT_NE(module, nullptr) << c.id;
        EXPECT_STREQ(module->GetRuntimeClass()->name, c.runtime_class) << c.id;
        // The record's id is what tells "Monitor" from "MIDI Monitor" after loading.
        EXPECT_EQ(module->GetRecord()->GetId(), c.id);
    }
}

// --- Fed by a running engine ---------------------------------------------------------------------

TEST_F(DisplaysTest, AToneAnalysedByTheEngineShowsItsPeakAt1kOnBothScales) {
    // The program would ask for another rate; the engine here runs at 44.1 kHz, and the spectra
    // are that engine's.
    set_requested_rate(48000);
    CKorvantisDocBase document;
    ASSERT_TRUE(document.OnNewDocument());
    test::patch_builder build{*document.GetMainContainer()};
    CUG* tone = build.add("1 KHz Tone", "Tone", 10, 10);
    auto* display = dynamic_cast<Ctl_FreqAn*>(build.add("Freq Analyser", "Spectrum", 200, 10));
    build.wire(tone, "Signal Out", display, "Signal in");
    ASSERT_TRUE(build.ok);
    ASSERT_NE(display, nullptr);
    repaint_counter repaints;
    display->AddObserver(&repaints);
    {
        // The played document exists only inside this block; the spectra are read after it has
        // gone, from what the display has kept.
        test::played_document played(*document.GetMainContainer());
        ASSERT_TRUE(played.running()) << ::testing::PrintToString(ui.message_boxes.size());
        // The linear spectrum is averaged from frame to frame (a quarter of each new one), so the
        // tone rises out of the silence over a few frames; each frame waits for the display.
        ASSERT_TRUE(played.pump_until([&] { return std::ranges::max(display->GetLinearLevels()) > -40.0f; }))
            << "the analyser's spectra, a few frames of them";
    }
    // The counter is declared after the document and so destroyed before it, which makes this
    // removal necessary before the test ends.
    display->RemoveObserver(&repaints);
    EXPECT_GE(repaints.repaints, 1);
    EXPECT_EQ(display->GetSpectrumSampleRate(), 44100.0f) << "the rate the engine ran at";

    // 1 kHz lies at band 528 x log2(1000 / 10) / 11 and at bin 1000 x 1024 / 44100 of the linear
    // spectrum.
    const auto& bands = display->GetBandLevels();
    const auto peak_band = std::ranges::max_element(bands) - bands.begin();
    // 528 x 6.644 / 11 is about band 318.9; two bands either way are allowed because the tone
    // falls between bands.
    EXPECT_NEAR(static_cast<double>(peak_band), 528.0 * std::log2(100.0) / 11.0, 2.0);
    const auto& linear = display->GetLinearLevels();
    const auto peak_bin = std::ranges::max_element(linear) - linear.begin();
    // Bins are 44100 / 1024, about 43 Hz, apart, which puts the tone at 23.2. At the requested
    // 48000 it would be 21.3, outside the tolerance.
    EXPECT_NEAR(static_cast<double>(peak_bin), 1000.0 * 1024.0 / 44100.0, 1.0);

    // The curve's highest point (smallest row) is drawn there on either scale.
    for (const bool linear_scale : {false, true}) {
        SCOPED_TRACE(linear_scale ? "linear" : "log");
        display->FindPlug("Frequency Scale")->SetValueText(linear_scale ? "0" : "1");
        // One pixel per band, so on the logarithmic scale the peak's x is its band number, about
        // 319. On the linear scale it is 1000 x 1056 / 44100, about 24. The height of 75 makes
        // each row one decibel.
        const int w = 528;
        display_recorder picture({w, 75});
        display_test_host host_of({w, 75});
        display->OnOwnerDrawnPaint(host_of, picture);
        const auto curves = picture.strokes(trace_green, linear_scale ? 513 : 529);
        ASSERT_EQ(curves.size(), 1u);
        const auto& curve = curves[0].points;
        // Rows grow downwards, so the loudest point has the smallest y. The lead-in point at row
        // 75 could only win if the tone lay below the picture, which the last check rules out.
        const auto top = std::ranges::min_element(curve, {}, &platform::Point::y);
        const double expected_x = linear_scale ? 1000.0 * 2 * w / 44100.0 : w * std::log2(100.0) / 11.0;
        EXPECT_NEAR(top->x, expected_x, 3.0);
        EXPECT_LT(top->y, 75) << "the tone shows inside the picture";
    }
}

TEST_F(DisplaysTest, AKeyPlayedIntoAMidiMonitorIsShownAsItsLine) {
    CKorvantisDocBase document;
    ASSERT_TRUE(document.OnNewDocument());
    test::patch_builder build{*document.GetMainContainer()};
    auto* keys = dynamic_cast<Ctl_Keyboard2*>(build.add("KeyBoard", "Keys", 10, 10));
    auto* tty = dynamic_cast<Ctl_tty*>(build.add("MIDI Monitor", "Watch", 200, 10));
    build.wire(keys, "MIDI Out", tty, "MIDI In");
    ASSERT_TRUE(build.ok);
    ASSERT_NE(keys, nullptr);
    ASSERT_NE(tty, nullptr);
    char expected[64];
    // The MIDI message is packed with its status in the low byte: 0x90 is a note-on on the first
    // channel, then note 60, then velocity 90. The shifts bind tighter than the ors, giving
    // 0x5A3C90. The click below therefore has to produce velocity 90 as well as the right note.
    const size_t n = format_midi_monitor_line(0x90 | 60 << 8 | 90 << 16, expected, sizeof expected);
    std::string note_on(expected, n);
    // The terminal takes line feeds out of what it shows, so they have to go from the expected
    // text too.
    std::erase(note_on, '\n');
    ASSERT_FALSE(note_on.empty());
    {
        test::played_document played(*document.GetMainContainer());
        ASSERT_TRUE(played.running());
        // The monitor writes a line of its own before any key is played. Waiting for it fixes the
        // order, so the note's line is sure to be the second.
        ASSERT_TRUE(played.pump_until([&] { return tty->GetShownLines().size() == 1; }))
            << "the monitor's first line";
        // Middle C, low on the keyboard's default 120 x 19 picture.
        display_test_host picture({120, 19});
        // Checks the click's position against the layout first, so a moved key fails here and not
        // as a timeout in the wait for the note. The size has to be that of the host given to the
        // click.
        ASSERT_EQ(keyboard_layout::note_at(86, 15, 120, 19), 60);
        // The button is not released in this test, so no line for a note-off is expected.
        keys->OnOwnerDrawnLButtonDown(picture, 0, 86, 15);
        ASSERT_TRUE(played.pump_until([&] { return tty->GetShownLines().size() >= 2; })) << "the note's line";
    }
    // The wait accepts two lines or more, but the comparison wants exactly these two, so a note
    // reported twice would fail.
    const std::vector<std::string> shown(tty->GetShownLines().begin(), tty->GetShownLines().end());
    EXPECT_EQ(shown, (std::vector<std::string>{"Sound ON", note_on}));
}

} // namespace
} // namespace kv
