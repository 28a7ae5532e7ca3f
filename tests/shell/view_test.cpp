// The document window: opening a document shows Main's structure view with a box per module.

#include "model/container.h"
#include "model/ug.h"
#include "panels/module_box.h"
#include "panels/scroll_decorator.h"
#include "platform/gui/image/png.h"
#include "shell/my_view.h"
#include "shell_fixture.h"

#include <gtest/gtest.h>

namespace kv::test {

namespace {

class ViewTest : public ShellTest {};

} // namespace

TEST_F(ViewTest, OpeningADocumentShowsMainsStructureWithABoxPerModule) {
    test_app& a = start(example("poly_synth.kv1"));
    ASSERT_NE(a.GetDocument(), nullptr);
    const std::vector<CKorvantisView*> views = a.GetViews();
    ASSERT_EQ(views.size(), 1u);
    CKorvantisView& view = *views.front();
    EXPECT_EQ(view.GetShown(), a.GetDocument()->GetMainContainer());
    EXPECT_EQ(view.GetViewKind(), VIEW_STRUCTURE);
    auto* frame = dynamic_cast<ScrollDecorator*>(view.GetHosted());
    ASSERT_NE(frame, nullptr);
    auto* shown = dynamic_cast<CMyView*>(frame->GetRoot());
    ASSERT_NE(shown, nullptr);
    size_t boxes = 0;
    auto it = shown->CreateChildIterator();
    for (it->First(); !it->IsDone(); it->Next()) {
        boxes += dynamic_cast<Ctl_Wnd*>(it->CurrentItem()) ? 1 : 0;
        const VisualRect r = it->CurrentItem()->GetRect();
        printf("box %d %d %d %d open %d\n", r.left, r.top, r.right, r.bottom, it->CurrentItem()->IsOpen());
    }
    printf("open %d children %zu kind %d\n", shown->IsOpen(),
           a.GetDocument()->GetMainContainer()->GetChildren().size(), shown->GetViewType());
    if (!a.GetDocument()->GetMainContainer()->GetChildren().empty())
        printf("cv %p\n",
               (void*)a.GetDocument()->GetMainContainer()->GetChildren().front()->CreateVisual(256));
    printf("frame %d %d %d %d\n", frame->GetRect().left, frame->GetRect().top, frame->GetRect().right,
           frame->GetRect().bottom);
    size_t modules = 0;
    for (CDocOb* child : a.GetDocument()->GetMainContainer()->GetChildren())
        modules += dynamic_cast<CUG*>(child) != nullptr ? 1 : 0;
    EXPECT_EQ(boxes, modules);
    platform::save_surface_png(view.RenderOffscreen(), "/tmp/kv_view.png");
}

} // namespace kv::test
