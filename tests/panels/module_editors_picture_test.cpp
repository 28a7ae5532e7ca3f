// The wave-shaper, genetic-programmer and SoundFont displays shown by the panels: each through a
// real window, matched against tests/data/gui/wave_shaper_display.png, genprog_display.png and
// soundfont_display.png (KV_UPDATE_GOLDEN=1 rewrites them; look at them before committing), with
// a few pixels worked out by hand; and the formula shaper's read-out of its formula.

#include "editors/genetic_programmer.h"
#include "editors/module_families.h"
#include "editors/soundfont_editor.h"
#include "editors/wave_shape_editor.h"
#include "model/document/objects/plug.h"
#include "modules/sound/sf2_builder.h"
#include "modules/sound/soundfont_bank.h"
#include "panels/drawn_editor_visuals.h"
#include "panels/group.h"
#include "panels/owner_drawn.h"
#include "panels/skin.h"
#include "panels/text_labels2.h"
#include "platform/gui/gui_thread.h"
#include "support/temp_dir.h"
#include "tools/fake_drawn_host.h"

#include "tests/panels/drawn_picture_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace kv::test {
namespace {

using platform::rgb;

// A frame that shows its children with a skin of the test's own.
class skinned_frame : public GroupLoose {
  public:
    SkinInfo* GetSkin() override { return skin; }
    SkinInfo* skin = nullptr;
};

class ModuleEditorsPictureTest : public DrawnPictureTest {
  protected:
    template <class T>
    std::unique_ptr<T> make_editor(const std::string& id) {
        return make_module<T>(id, true);
    }
};

TEST_F(ModuleEditorsPictureTest, PointAndFormulaShapersMatchTheCommittedPicture) {
    auto points = make_editor<Ctl_WaveShape>("WaveShaper");
    auto formula = make_editor<Ctl_WaveShape2>("WaveShaper2");
    ASSERT_NE(points, nullptr);
    ASSERT_NE(formula, nullptr);
    points->SetShapeText("(-5.0,-2.0)(-4.0,-2.0)(-3.0,-2.0)(-2.0,-2.0)(-1.0,-1.5)(0.0,0.0)(1.0,1.5)(2.0,2.0)"
                         "(3.0,2.0)(4.0,2.0)(5.0,2.0)");
    open_root(220, 110);
    GroupLoose* frame = place(*points, {5, 5, 105, 105});
    place(*formula, {115, 5, 215, 105});
    EXPECT_TRUE(frame->IsFlagSet(VF_RESIZABLE)) << "a shaper's picture may be sized";
    const platform::Surface rendered = shown();
    expect_golden(rendered, "wave_shaper_display.png");

    const auto curve = platform::to_pixel(rgb(0, 255, 0));
    const auto grid = platform::to_pixel(rgb(0, 100, 0));
    auto at = [&](int left, int x, int y) { return rendered.at(left + x, 5 + y); };
    EXPECT_EQ(at(5, 50, 50), curve) << "the point at 0 V";
    EXPECT_EQ(at(5, 50, 20), grid) << "the vertical axis";
    EXPECT_EQ(at(5, 95, 30), curve) << "the flat top at 2 V (row 30)";
    // The formula's curve at column 80, where x = 30 x 10 / 95 V.
    const int row80 = static_cast<int>(50 - 5 * std::sin(30.0 * 10 / 95 / std::numbers::pi) * 9.5 + 0.5);
    EXPECT_EQ(at(115, 80, row80), curve);
}

// The formula shaper's visual holds, under its picture, a read-out label that follows the formula
// both ways: a new formula shows in it, and a text put into it becomes the formula.
TEST_F(ModuleEditorsPictureTest, TheFormulaShapersReadoutShowsAndTakesItsFormula) {
    auto formula = make_editor<Ctl_WaveShape2>("WaveShaper2");
    auto points = make_editor<Ctl_WaveShape>("WaveShaper");
    ASSERT_NE(formula, nullptr);
    ASSERT_NE(points, nullptr);
    // Black text, so that the read-out shows on the window's white.
    folder.write("skins/default/global.txt",
                 "FONT_CATEGORY normal\nfont-family \"DejaVu Sans\"\nfont-size 12\nfont-color #000000\n");
    SkinList skins(folder.path() + "/skins/");
    open_root(220, 140);
    auto* frame = new skinned_frame;
    frame->skin = skins.FindSkin("default");
    ASSERT_NE(frame->skin, nullptr);
    frame->SetRect({5, 5, 105, 135});
    root.AddOwnedChild(frame, true);
    formula->BuildVisual(frame);
    frame->Open();
    GroupLoose* plain = place(*points, {115, 5, 215, 105});
    auto children = [](CVisualOb& parent) {
        std::vector<CVisualOb*> found;
        auto it = parent.CreateChildIterator();
        for (it->First(); !it->IsDone(); it->Next()) found.push_back(it->CurrentItem());
        return found;
    };
    CMyTextLabel3* readout = nullptr;
    CVisualOb* picture = nullptr;
    for (CVisualOb* child : children(*frame)) {
        if (auto* label = dynamic_cast<CMyTextLabel3*>(child))
            readout = label;
        else
            picture = child;
    }
    ASSERT_NE(readout, nullptr) << "the formula shaper shows its formula";
    ASSERT_NE(picture, nullptr);
    for (CVisualOb* child : children(*plain))
        EXPECT_EQ(dynamic_cast<CMyTextLabel2*>(child), nullptr) << "the point shaper shows no text";
    EXPECT_EQ(readout->GetRect().top, picture->GetRect().bottom) << "under the picture";
    EXPECT_EQ(readout->GetRect().left, picture->GetRect().left);
    ASSERT_TRUE(readout->TextControl().is_attached());
    EXPECT_EQ(readout->TextControl().get_attached()->get_value(), wave_shape_text::default_formula);

    // The label's area as drawn: dark text on white, changing with the formula.
    auto label_pixels = [&] {
        const platform::Surface rendered = shown();
        const VisualRect r = readout->GetRectInWindow();
        std::vector<uint32_t> pixels;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) pixels.push_back(rendered.at(x, y));
        return pixels;
    };
    const auto white = platform::to_pixel(rgb(255, 255, 255));
    const std::vector<uint32_t> before = label_pixels();
    ASSERT_FALSE(before.empty());
    EXPECT_GT(std::count_if(before.begin(), before.end(), [&](uint32_t p) { return p != white; }), 20)
        << "text is drawn";
    formula->SetShapeText("x / 2");
    EXPECT_EQ(readout->TextControl().get_attached()->get_value(), "x / 2");
    EXPECT_NE(label_pixels(), before);

    // What the user commits in the label is the formula of the current patch.
    readout->TextControl().get_attached()->set_value("-x");
    EXPECT_EQ(formula->GetShapeText(), "-x");
}

TEST_F(ModuleEditorsPictureTest, TheProgrammersPopulationAndSpectrogramMatchTheCommittedPicture) {
    auto population = make_editor<Ctl_GenProg>("GenProg");
    auto spectrogram = make_editor<Ctl_GenProg>("GenProg");
    ASSERT_NE(population, nullptr);
    ASSERT_NE(spectrogram, nullptr);
    population->Start(nullptr);
    // Population: the next-button turns the display from "Current test" round to "Progress".
    fake_drawn_host pressed({128, 100});
    for (int i = 0; i < 3; ++i) population->OnOwnerDrawnLButtonDown(pressed, 0, 100, 20);
    ASSERT_EQ(population->GetDisplayMode(), Ctl_GenProg::show_population);
    for (int k = 0; k < Ctl_GenProg::frames; ++k)
        for (int b = 0; b < Ctl_GenProg::bins; ++b)
            spectrogram->CurrentBuffer()[static_cast<size_t>(k * Ctl_GenProg::bins + b)] =
                static_cast<float>(std::max(0.0, 1.0 - std::fabs(b - 2.0 * k - 30.0) / 20.0));
    open_root(276, 110);
    place(*population, {5, 5, 133, 105});
    place(*spectrogram, {143, 5, 271, 105});
    const platform::Surface rendered = shown();
    expect_golden(rendered, "genprog_display.png");
    EXPECT_EQ(rendered.at(5 + 10, 5 + 10), platform::to_pixel(rgb(9, 90, 255))) << "the member under test";
    EXPECT_EQ(rendered.at(5 + 14, 5 + 10), platform::to_pixel(rgb(176, 2, 29))) << "an untested member";
    // Frame 0's ridge peaks at bin 30, row 30 x 100 / 256 = 11: full red, no green, full blue.
    EXPECT_EQ(rendered.at(143 + 1, 5 + 11), platform::to_pixel(rgb(255, 0, 255)));
}

TEST_F(ModuleEditorsPictureTest, TheSoundFontPlayersDisplayMatchesTheCommittedPicture) {
    sf2_builder b;
    for (int i = 0; i < 1000; ++i) b.data.push_back(static_cast<int16_t>(i * 16));
    b.data.resize(b.data.size() + 46, 0);
    b.samples = {{"ramp", 0, 1000, 100, 900, 44100, 60}};
    b.instruments = {{"ramp", {{{sf_gen::sample_id, 0}}}}};
    b.presets = {{"Grand Piano", 0, 0, {{{sf_gen::instrument, 0}}}}};
    const std::vector<uint8_t> bytes = b.bytes();
    const std::string bank =
        folder.write("piano.sf2", std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));

    auto loaded = make_editor<Ctl_SamplePlay2>("Soundfont Player");
    auto empty = make_editor<Ctl_SamplePlay2>("Soundfont Player");
    ASSERT_NE(loaded, nullptr);
    ASSERT_NE(empty, nullptr);
    loaded->SetPatchValueText(-1, bank);
    ASSERT_NE(loaded->GetBank(), nullptr);
    open_root(220, 66);
    GroupLoose* frame = place(*loaded, {5, 5, 105, 61});
    place(*empty, {115, 5, 215, 61});
    EXPECT_FALSE(frame->IsFlagSet(VF_RESIZABLE));
    const platform::Surface rendered = shown();
    expect_golden(rendered, "soundfont_display.png");
    const auto black = platform::to_pixel(rgb(0, 0, 0));
    int arrow = 0;
    for (int x = 92; x <= 100; ++x) arrow += rendered.at(5 + x, 5 + 3) != black;
    EXPECT_GE(arrow, 8) << "the channel arrow's top edge";
}

} // namespace
} // namespace kv::test
