// The envelope editor shown by the panels: its module's box gets a size grip, so that the picture
// takes the box's size, and its picture through a real window matches tests/data/gui/envelope_editor.png
// (KV_UPDATE_GOLDEN=1 rewrites it; look at it before committing), with the pixels that carry the meaning
// worked out here.

#include "editors/envelope_editor.h"
#include "editors/module_families.h"
#include "model/base/model_services.h"
#include "panels/drawn_editor_visuals.h"
#include "panels/group.h"
#include "panels/owner_drawn.h"
#include "platform/gui/gui_thread.h"
#include "platform/gui/image/png.h"

#include "tests/panels/panel_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kv::test {
namespace {

using platform::rgb;

// Module boxes are plain groups here; the shell's carry a caption as well.
class envelope_box_factory final : public visual_factory {
  public:
    CVisualOb* CreateModuleVisual(CUG&, int) override { return new GroupLoose; }
};

class EnvelopePictureTest : public PanelTest {
  protected:
    EnvelopePictureTest() {
        register_all_modules();
        program_model_services().owner_drawn_hosts = &hosts;
        program_model_services().owner_drawn_visuals = &visuals;
        program_model_services().object_visuals = &boxes;
    }
    ~EnvelopePictureTest() override {
        program_model_services().object_visuals = nullptr;
        program_model_services().owner_drawn_visuals = nullptr;
        program_model_services().owner_drawn_hosts = nullptr;
    }
    static std::unique_ptr<Ctl_Env_Edit> make_envelope() {
        std::unique_ptr<CUG> module{CDocOb::CreateModuleByName("Multistage Env")};
        std::unique_ptr<Ctl_Env_Edit> env{dynamic_cast<Ctl_Env_Edit*>(module.get())};
        if (env) (void)module.release();
        return env;
    }
    static std::vector<CVisualOb*> ChildrenOf(CVisualOb& frame) {
        std::vector<CVisualOb*> children;
        auto it = frame.CreateChildIterator();
        for (it->First(); !it->IsDone(); it->Next()) children.push_back(it->CurrentItem());
        return children;
    }

    owner_drawn_hosts hosts;
    drawn_editor_visuals visuals;
    envelope_box_factory boxes;
};

TEST_F(EnvelopePictureTest, TheEnvelopeMatchesTheCommittedPictureThroughARealWindow) {
    test_view root;
    root.SetRect({0, 0, 220, 110});
    root.CreateWnd(nullptr);
    root.Open();
    std::unique_ptr<Ctl_Env_Edit> env = make_envelope();
    ASSERT_NE(env, nullptr);
    CVisualOb* frame = env->CreateVisual(VIEW_PANEL);
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->IsFlagSet(VF_RESIZABLE)) << "the picture may be sized";
    frame->SetRect({10, 5, 210, 105});
    root.AddOwnedChild(frame, true);
    env->BuildVisual(frame);
    frame->Open();
    // The picture, then the row of edit boxes, which a module box lays out under it.
    ASSERT_EQ(ChildrenOf(*frame).size(), 2u);
    // The user has sized the box: the picture fills it (the row goes below the window, out of
    // the committed picture).
    ChildrenOf(*frame)[0]->SetRect({0, 0, 200, 100});
    ChildrenOf(*frame)[1]->SetRect({0, 200, 200, 220});
    root.GetWnd()->ShowWindow(true);
    platform::process_gui_events();

    const platform::Surface rendered = root.GetWnd()->RenderOffscreen();
    expect_golden(rendered, "envelope_editor.png");
    // 200 x 100 pixels for 3 s: the default points at (6, 0), (26, 10) and (66, 50); the first is
    // selected, the second sustains.
    auto at = [&](int x, int y) { return rendered.at(10 + x, 5 + y); };
    const auto axis = platform::to_pixel(rgb(0, 100, 0));
    const auto curve = platform::to_pixel(rgb(0, 255, 0));
    const auto selected = platform::to_pixel(rgb(255, 255, 255));
    const auto black = platform::to_pixel(rgb(0, 0, 0));
    EXPECT_EQ(at(150, 50), axis) << "the time axis";
    EXPECT_EQ(at(100, 85), axis) << "the level axis";
    EXPECT_EQ(at(150, 49), black);
    EXPECT_EQ(at(63, 47), curve) << "the last point's square";
    EXPECT_EQ(at(3, 1), selected) << "the selected point's square";
    EXPECT_EQ(at(23, 0), curve) << "the sustain mark above the second point";
    EXPECT_EQ(at(46, 30), curve) << "on the line from (26, 10) to (66, 50)";
    EXPECT_EQ(at(176, 4), platform::to_pixel(rgb(200, 200, 200))) << "the magnifiers";
}

} // namespace
} // namespace kv::test
