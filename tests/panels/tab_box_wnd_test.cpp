// The tab box on a panel: which items it shows, dropping items into it and dragging them out,
// giving them back when it goes, refusing a tab box inside a tab box, and its edit-mode outline
// and caption.

#include "common/app_services.h"
#include "editors/control_ob.h"
#include "editors/editor_services.h"
#include "editors/module_families.h"
#include "editors/tab_box.h"
#include "model/base/model_services.h"
#include "model/document/objects/plug.h"
#include "model/document/objects/ug_panel_rect.h"
#include "panel_fixture.h"
#include "panels/control_frame.h"
#include "panels/multi_line.h"
#include "panels/my_view_base.h"
#include "panels/tab_box_wnd.h"
#include "platform/gui/input.h"
#include "platform/gui/system.h"

#include <algorithm>
#include <memory>

namespace kv::test {

namespace {

// A panel item whose panel visual is a plain box that can be selected and moved.
class tab_test_item : public CUG2 {
  public:
    using CUG2::CUG2;
    CVisualOb* CreateVisual(int view_kind) override {
        if (view_kind != VIEW_PANEL) return nullptr;
        auto* shown = new box(this, platform::rgb(200, 0, 0));
        shown->SetFlags(VF_MOVABLE | VF_SELECTABLE_BOX, true);
        return shown;
    }
};

std::unique_ptr<CUG> tab_test_item_create(Module_Info* record) {
    return std::make_unique<tab_test_item>(record);
}

// What a panel shows a panel item in: a frame that follows the item's panel rectangle and holds
// the widget the item adds to it, made when the frame opens and before it counts as open.
class test_frame : public CPaintObject {
  public:
    explicit test_frame(CUG* item) : CPaintObject(item) { SetFlags(VF_MOVABLE | VF_OWNED, true); }
    ~test_frame() override { CPaintObject::Close(); }
    std::unique_ptr<it_visual_ob> CreateChildIterator() override {
        return std::make_unique<it_visual_ob_single>(widget_);
    }
    void Open() override {
        if (widget_ == nullptr) GetDocObject()->AddControlsToVisual(this);
        FitWidget();
        CPaintObject::Open();
    }
    void SetRect(const VisualRect& rect) override {
        CPaintObject::SetRect(rect);
        FitWidget();
    }
    void AcceptDrop(CVisualOb* source) override {
        if (widget_ != nullptr) widget_->AcceptDrop(source);
    }
    void Draw(platform::DeviceContext&) override {}
    CVisualOb* GetWidget() const noexcept { return widget_; }

  private:
    void FitWidget() {
        const VisualRect r = GetRect();
        if (widget_ != nullptr) widget_->SetRect({0, 0, r.width(), r.height()});
    }
    CVisualOb* widget_ = nullptr;
};

class frame_factory final : public visual_factory {
  public:
    CVisualOb* CreateModuleVisual(CUG& module, int view_kind) override {
        return view_kind == VIEW_PANEL && module.IsPanelItem() ? new test_frame(&module) : nullptr;
    }
    CVisualOb* CreatePanelFrame(CUG& item) override { return new test_frame(&item); }
};

// Titles of the objects shown by a visual's children, front first.
std::vector<std::string> shown_titles(CVisualOb& parent) {
    std::vector<std::string> titles;
    auto it = parent.CreateChildIterator();
    for (it->First(); !it->IsDone(); it->Next())
        if (CUG* shown = it->CurrentItem()->GetDocObject()) titles.push_back(shown->GetTitle());
    return titles;
}

class TabBoxWndTest : public PanelTest {
  protected:
    TabBoxWndTest() {
        static const bool registered = [] {
            register_all_modules();
            ModuleFactory::Instance().RegisterModule(
                std::make_unique<Module_Info>("TabTest Item", "Test", -1, -1, &tab_test_item_create, nullptr,
                                              MI_STRUCTURE_VIEW | MI_PANEL_VIEW, "", -1));
            return true;
        }();
        (void)registered;
        program_model_services().object_visuals = &frames;
        install_tab_box_visuals();
        view.kind = VIEW_PANEL;
        view.edit = true;
    }
    ~TabBoxWndTest() override {
        if (panel != nullptr) view.DestroyChild(panel);
        program_editor_services().tab_box_visuals = nullptr;
        program_model_services().object_visuals = nullptr;
    }

    CUG* add(const std::string& type, const std::string& title, const VisualRect& rect) {
        auto* module =
            static_cast<CUG*>(document.GetMainContainer()->AddChild(CDocOb::CreateModuleByName(type)));
        module->Initialise(false);
        module->SetTitle(title);
        module->SetViewRect(VIEW_PANEL, rect);
        return module;
    }
    CUG* item(const std::string& title, const VisualRect& rect) { return add("TabTest Item", title, rect); }
    CTabBox* tab_box(const std::string& title, const VisualRect& rect) {
        return dynamic_cast<CTabBox*>(add("Paged Group", title, rect));
    }
    // The container's panel, opened in the view.
    void open_panel() {
        panel = new CMyView_base(document.GetMainContainer());
        panel->SetFlags(VF_OWNED, true);
        panel->SetRect({0, 0, 400, 300});
        view.AddOwnedChild(panel, true);
        panel->Open();
    }
    CTabBoxWnd* picture_of(CTabBox* box) {
        auto* frame = dynamic_cast<test_frame*>(panel->FindVisualOf(box));
        return frame != nullptr ? dynamic_cast<CTabBoxWnd*>(frame->GetWidget()) : nullptr;
    }
    CVisualOb* visual_of(CVisualOb& parent, CUG* object) {
        auto it = parent.CreateChildIterator();
        for (it->First(); !it->IsDone(); it->Next())
            if (it->CurrentItem()->GetDocObject() == object) return it->CurrentItem();
        return nullptr;
    }
    // Presses at (x, y) of the window, drags by (dx, dy) and releases there.
    void drag(int x, int y, int dx, int dy) {
        view.OnLButtonDownRoute(platform::mk_lbutton, x, y);
        view.OnMouseMoveRoute(platform::mk_lbutton, x + dx, y + dy);
        view.OnLButtonUpRoute(0, x + dx, y + dy);
        clock.advance_ms(2000);
    }
    static std::vector<std::string> entries(CTabBox& box) {
        std::vector<std::string> out;
        for (const CTabBox::entry& e : box.GetEntries())
            out.push_back(e.object->GetTitle() + "@" + std::to_string(e.page));
        return out;
    }
    platform::Surface paint() {
        platform::Surface surface(400, 300);
        platform::DeviceContext dc(surface);
        view.PaintChildren(dc);
        return surface;
    }

    frame_factory frames;
    CMyView_base* panel = nullptr;
};

bool is_green(uint32_t pixel) {
    return pixel == platform::to_pixel(platform::rgb(0, 255, 0));
}

TEST_F(TabBoxWndTest, ThePanelShowsTheBoxsItemsOnlyInsideItAndOnlyThoseOfTheCurrentPage) {
    // Items older and newer than the box: the panel makes their visuals before and after the
    // box's.
    CUG* older = item("older", {10, 10, 30, 30});
    CTabBox* box = tab_box("tabs", {100, 100, 300, 200});
    CUG* second = item("second", {40, 10, 60, 30});
    CUG* newer = item("newer", {70, 10, 90, 30});
    item("free", {10, 250, 30, 270});
    ASSERT_NE(box, nullptr);
    box->AddEntry(older, 0);
    box->AddEntry(second, 1);
    box->AddEntry(newer, 0);
    open_panel();
    EXPECT_EQ(shown_titles(*panel), (std::vector<std::string>{"free", "tabs"}));
    CTabBoxWnd* picture = picture_of(box);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->GetRect(), (VisualRect{0, 0, 200, 100}));
    EXPECT_EQ(shown_titles(*picture), (std::vector<std::string>{"older", "newer"}));

    const struct {
        const char* page;
        std::vector<std::string> shown;
    } pages[] = {{"1", {"second"}}, {"5", {}}, {"0", {"older", "newer"}}};
    for (const auto& p : pages) {
        box->FindPlug("Page")->set_value_text(p.page);
        EXPECT_EQ(shown_titles(*picture), p.shown) << p.page;
    }
    // One page left: the box is rebuilt and shows every item.
    box->FindPlug("Page Names")->set_value_text("Solo");
    picture = picture_of(box);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(shown_titles(*picture), (std::vector<std::string>{"older", "second", "newer"}));
    std::vector<std::string> on_panel = shown_titles(*panel);
    std::sort(on_panel.begin(), on_panel.end());
    EXPECT_EQ(on_panel, (std::vector<std::string>{"free", "tabs"}));
}

TEST_F(TabBoxWndTest, DroppedItemsLyingWhollyInsideGoOntoTheCurrentPage) {
    CTabBox* box = tab_box("tabs", {100, 100, 300, 200});
    CUG* a = item("a", {10, 10, 30, 30});
    CUG* b = item("b", {40, 10, 60, 30});
    CUG* c = item("c", {190, 10, 210, 30});
    ASSERT_NE(box, nullptr);
    box->FindPlug("Page")->set_value_text("1");
    open_panel();
    for (CUG* m : {a, b, c}) m->SetSelected(true, false);
    // Dragged by (110, 110): a and b land inside, c only partly.
    drag(15, 15, 110, 110);
    EXPECT_EQ(entries(*box), (std::vector<std::string>{"b@1", "a@1"}));
    EXPECT_EQ(a->GetViewRect(VIEW_PANEL), (VisualRect{20, 20, 40, 40}));
    EXPECT_EQ(b->GetViewRect(VIEW_PANEL), (VisualRect{50, 20, 70, 40}));
    EXPECT_EQ(c->GetViewRect(VIEW_PANEL), (VisualRect{300, 120, 320, 140}));
    CTabBoxWnd* picture = picture_of(box);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(shown_titles(*picture), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(shown_titles(*panel), (std::vector<std::string>{"c", "tabs"}));
    // The moved visuals show at their new places.
    CVisualOb* moved = visual_of(*picture, a);
    ASSERT_NE(moved, nullptr);
    EXPECT_TRUE(moved->IsOpen());
    EXPECT_EQ(moved->GetRect(), (VisualRect{20, 20, 40, 40}));
}

TEST_F(TabBoxWndTest, ReleasedInsideTheBoxAnItemStaysReleasedOutsideItGoesBackToThePanel) {
    CTabBox* box = tab_box("tabs", {100, 100, 300, 200});
    CUG* a = item("a", {20, 20, 40, 40});
    ASSERT_NE(box, nullptr);
    box->AddEntry(a, 0);
    open_panel();
    CTabBoxWnd* picture = picture_of(box);
    ASSERT_NE(picture, nullptr);
    const struct {
        int x, y, dx, dy;
        bool in_box;
        VisualRect rect;
    } steps[] = {
        {125, 125, 30, 10, true, {50, 30, 70, 50}},
        // (250, 80) inside the box: (350, 180) on the panel, where it was on screen.
        {155, 135, 200, 50, false, {350, 180, 370, 200}},
    };
    for (const auto& s : steps) {
        drag(s.x, s.y, s.dx, s.dy);
        EXPECT_EQ(box->FindEntry(a) != nullptr, s.in_box);
        EXPECT_EQ(visual_of(*picture, a) != nullptr, s.in_box);
        EXPECT_EQ(visual_of(*panel, a) != nullptr, !s.in_box);
        EXPECT_EQ(a->GetViewRect(VIEW_PANEL), s.rect);
    }
    // Back on the panel it is an ordinary item: the box's pages never show it again.
    box->FindPlug("Page")->set_value_text("1");
    box->FindPlug("Page")->set_value_text("0");
    EXPECT_EQ(visual_of(*picture, a), nullptr);
}

TEST_F(TabBoxWndTest, DeletingTheBoxLeavesItsItemsOnThePanelAtTheirPlaces) {
    CTabBox* box = tab_box("tabs", {100, 50, 300, 150});
    CUG* a = item("a", {10, 20, 30, 40});
    CUG* b = item("b", {50, 5, 90, 25});
    ASSERT_NE(box, nullptr);
    box->AddEntry(a, 0);
    box->AddEntry(b, 1);
    open_panel();
    box->Delete();
    const struct {
        CUG* object;
        VisualRect rect;
    } expected[] = {{a, {110, 70, 130, 90}}, {b, {150, 55, 190, 75}}};
    for (const auto& e : expected) {
        CVisualOb* shown = visual_of(*panel, e.object);
        ASSERT_NE(shown, nullptr) << e.object->GetTitle();
        EXPECT_TRUE(shown->IsOpen());
        EXPECT_EQ(shown->GetRect(), e.rect);
    }
    EXPECT_EQ(shown_titles(*panel).size(), 2u);
}

TEST_F(TabBoxWndTest, ATabBoxDroppedOntoAnotherIsRefusedAfterTheItemsBeforeIt) {
    CTabBox* outer = tab_box("outer", {150, 50, 390, 290});
    CTabBox* inner = tab_box("inner", {20, 20, 120, 80});
    CUG* x = item("x", {20, 100, 40, 120});
    ASSERT_TRUE(outer != nullptr && inner != nullptr);
    open_panel();
    x->SetSelected(true, false);
    inner->SetSelected(true, false);
    drag(25, 105, 150, 40);
    ASSERT_EQ(ui.message_boxes.size(), 1u);
    EXPECT_EQ(ui.message_boxes[0].text, "Paged Panel can't be nested (Directly)");
    EXPECT_EQ(ui.message_boxes[0].style & platform::mb_icon_error, platform::mb_icon_error);
    EXPECT_EQ(entries(*outer), std::vector<std::string>{"x@0"});
    EXPECT_EQ(shown_titles(*panel), (std::vector<std::string>{"inner", "outer"}));
    EXPECT_EQ(inner->GetViewRect(VIEW_PANEL), (VisualRect{170, 60, 270, 120}));
}

TEST_F(TabBoxWndTest, AnItemRenamedInsideTheBoxStaysInsideIt) {
    CTabBox* box = tab_box("tabs", {100, 100, 300, 200});
    CUG* a = item("a", {20, 20, 40, 40});
    ASSERT_NE(box, nullptr);
    box->AddEntry(a, 0);
    open_panel();
    a->SetTitle("renamed");
    EXPECT_EQ(shown_titles(*panel), std::vector<std::string>{"tabs"});
    CTabBoxWnd* picture = picture_of(box);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(shown_titles(*picture), std::vector<std::string>{"renamed"});
    // Another module's rename leaves the box alone.
    CUG* other = item("other", {10, 250, 30, 270});
    other->SetTitle("still outside");
    EXPECT_EQ(shown_titles(*picture), std::vector<std::string>{"renamed"});
}

TEST_F(TabBoxWndTest, InEditModeTheBoxDrawsItsOutlineAndCaption) {
    CTabBox* box = tab_box("T", {100, 100, 300, 200});
    ASSERT_NE(box, nullptr);
    open_panel();
    const uint32_t ground = platform::to_pixel(platform::sys_color(platform::SysColor::window));
    const bool quality = high_quality_graphics();

    // Plain graphics: a one-pixel green outline inside the box, no caption.
    program_services().high_quality_graphics = false;
    platform::Surface plain = paint();
    for (const VisualPoint p : {VisualPoint{100, 100}, VisualPoint{299, 100}, VisualPoint{299, 199},
                                VisualPoint{100, 199}, VisualPoint{200, 100}})
        EXPECT_TRUE(is_green(plain.at(p.x, p.y))) << p.x << "," << p.y;
    EXPECT_EQ(plain.at(300, 150), ground);
    EXPECT_EQ(plain.at(150, 105), ground) << "no caption";

    // High quality: the caption "T:Page 1"; a page beyond the names leaves "T:".
    program_services().high_quality_graphics = true;
    const auto caption_pixels = [&] {
        const platform::Surface s = paint();
        int n = 0;
        for (int y = 102; y < 115; ++y)
            for (int x = 102; x < 200; ++x) {
                const uint32_t p = s.at(x, y);
                if (p != ground) {
                    ++n;
                    // Translucent green over the ground: green stays, red and blue fall.
                    EXPECT_EQ(p >> 8 & 0xFF, ground >> 8 & 0xFF);
                    EXPECT_LT(p >> 16 & 0xFF, ground >> 16 & 0xFF);
                }
            }
        return n;
    };
    const int named = caption_pixels();
    box->FindPlug("Page")->set_value_text("7");
    const int unnamed = caption_pixels();
    EXPECT_GT(unnamed, 0);
    EXPECT_GT(named, unnamed);

    // Outside edit mode the box draws nothing of its own.
    view.edit = false;
    EXPECT_EQ(count_not(paint(), ground), 0);
    program_services().high_quality_graphics = quality;
}

TEST_F(TabBoxWndTest, APageChangedThroughThePagePlugRepaintsTheCaption) {
    // As a wired list entry sets it: through the plug. Only what the change asked to repaint is
    // painted again over the earlier picture, as the window does; it must then look as a fresh
    // picture of the new page. The item on the first page also checks the page's own area.
    CTabBox* box = tab_box("T", {100, 100, 300, 200});
    ASSERT_NE(box, nullptr);
    box->AddEntry(item("first", {150, 40, 190, 80}), 0);
    const bool quality = high_quality_graphics();
    program_services().high_quality_graphics = true;
    open_panel();
    platform::Surface shown = paint();
    view.repaints.clear();
    box->FindPlug("Page")->set_value_text("1");
    ASSERT_EQ(box->GetPage(), 1);
    {
        platform::DeviceContext dc(shown);
        for (const VisualRect& r : view.repaints) {
            dc.PushClip(r);
            view.PaintChildren(dc);
            dc.PopClip();
        }
    }
    const platform::Surface fresh = paint();
    int stale = 0;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x) stale += shown.at(x, y) != fresh.at(x, y) ? 1 : 0;
    EXPECT_EQ(stale, 0) << "points left from the first page's picture";
    program_services().high_quality_graphics = quality;
}

// A panel item of fixed size whose widget is a plain box.
class framed_item : public control_ob_base {
  public:
    framed_item() : control_ob_base(ModuleFactory::Instance().FindModule("Image")) {}
    void AddControlsToVisual(CVisualOb* visual) override {
        visual->AddOwnedChild(new box(nullptr, platform::rgb(0, 128, 255), {40, 20}), false);
    }
};

// The tab box and its items on a panel as the program shows them: each in its frame, with the
// frame's grab in front of it in edit mode.
class TabBoxOnPanelTest : public PanelTest {
  protected:
    TabBoxOnPanelTest() {
        static const bool registered = [] {
            register_all_modules();
            return true;
        }();
        (void)registered;
        program_model_services().object_visuals = &visuals;
        install_tab_box_visuals();
        view.kind = VIEW_PANEL;
        view.edit = true;
    }
    ~TabBoxOnPanelTest() override {
        if (panel != nullptr) view.DestroyChild(panel);
        document.DeleteContents();
        program_editor_services().tab_box_visuals = nullptr;
        program_model_services().object_visuals = nullptr;
    }

    CContainer* container() { return document.GetMainContainer(); }
    framed_item* item(const std::string& title, const VisualRect& rect) {
        auto* made = new framed_item;
        container()->AddChild(std::unique_ptr<CDocOb>(made));
        made->SetTitle(title);
        made->SetViewRect(VIEW_PANEL, rect);
        return made;
    }
    CTabBox* tab_box(const std::string& title, const VisualRect& rect) {
        auto* box = dynamic_cast<CTabBox*>(container()->AddChild(CDocOb::CreateModuleByName("Paged Group")));
        if (box == nullptr) return nullptr;
        box->Initialise(false);
        box->SetTitle(title);
        box->SetViewRect(VIEW_PANEL, rect);
        return box;
    }
    void open_panel() {
        panel = new CMyView_base(container());
        panel->SetFlags(VF_OWNED, true);
        panel->SetRect({0, 0, 400, 300});
        view.AddOwnedChild(panel, true);
        panel->Open();
    }
    static control_frame2* frame_of(CMyView_base& parent, CUG* object) {
        return dynamic_cast<control_frame2*>(parent.FindVisualOf(object));
    }
    CTabBoxWnd* picture_of(CTabBox* box) {
        control_frame2* frame = frame_of(*panel, box);
        return frame != nullptr ? dynamic_cast<CTabBoxWnd*>(frame->GetWidget()) : nullptr;
    }
    // What shows the object among the parent's children: "frame", "grab" or "?", front first.
    static std::vector<std::string> shown_by(CMyView_base& parent, CUG* object) {
        std::vector<std::string> kinds;
        for (CVisualOb* child : parent.GetChildren()) {
            if (child->GetDocObject() != object) continue;
            kinds.push_back(dynamic_cast<control_frame_grab*>(child) != nullptr ? "grab"
                            : dynamic_cast<control_frame2*>(child) != nullptr   ? "frame"
                                                                                : "?");
        }
        return kinds;
    }
    // Presses at (x, y) of the window, drags by (dx, dy) in two steps and releases there.
    void drag(int x, int y, int dx, int dy) {
        view.OnLButtonDownRoute(platform::mk_lbutton, x, y);
        view.OnMouseMoveRoute(platform::mk_lbutton, x + dx / 2, y + dy / 2);
        view.OnMouseMoveRoute(platform::mk_lbutton, x + dx, y + dy);
        view.OnLButtonUpRoute(0, x + dx, y + dy);
        clock.advance_ms(2000);
    }

    panel_item_visuals visuals;
    CMyView_base* panel = nullptr;
};

TEST_F(TabBoxOnPanelTest, TheBoxShowsInItsFrameAndItemsGoInAndOutThroughTheirGrabs) {
    CTabBox* box = tab_box("tabs", {100, 100, 300, 200});
    framed_item* a = item("a", {20, 20, 60, 40});
    ASSERT_NE(box, nullptr);
    open_panel();
    control_frame2* frame = frame_of(*panel, box);
    ASSERT_NE(frame, nullptr);
    CTabBoxWnd* picture = picture_of(box);
    ASSERT_NE(picture, nullptr) << "the picture is the frame's widget";
    EXPECT_EQ(frame->GetRect(), (VisualRect{100, 100, 300, 200}));
    EXPECT_EQ(picture->GetRect(), (VisualRect{0, 0, 200, 100}));
    ASSERT_NE(frame->GetGrab(), nullptr);
    EXPECT_EQ(frame->GetGrab()->GetParent(), panel) << "the box's grab lies on the panel";
    EXPECT_EQ(shown_by(*panel, a), (std::vector<std::string>{"grab", "frame"}));

    // Pressed on the left band of its grab and dragged wholly inside the box: onto page 0,
    // relative to the box, its frame and grab inside the picture and nothing of it on the panel.
    a->SetSelected(true, true);
    drag(16, 30, 110, 100);
    ASSERT_EQ(box->GetEntries().size(), 1u);
    EXPECT_EQ(box->GetEntries()[0].object, a);
    EXPECT_EQ(box->GetEntries()[0].page, 0);
    EXPECT_EQ(a->GetViewRect(VIEW_PANEL), (VisualRect{30, 20, 70, 40}));
    EXPECT_TRUE(shown_by(*panel, a).empty());
    EXPECT_EQ(shown_by(*picture, a), (std::vector<std::string>{"grab", "frame"}));
    control_frame2* inside = frame_of(*picture, a);
    ASSERT_NE(inside, nullptr);
    ASSERT_NE(inside->GetGrab(), nullptr);
    EXPECT_TRUE(inside->IsOpen());
    EXPECT_EQ(inside->GetGrab()->GetRect(), (VisualRect{22, 12, 78, 48}));

    // Dragged by its grab a little inside the box: it stays on the page.
    drag(126, 130, 20, 10);
    EXPECT_EQ(box->GetEntries().size(), 1u);
    EXPECT_EQ(a->GetViewRect(VIEW_PANEL), (VisualRect{50, 30, 90, 50}));

    // Released outside the box: back on the panel where it was on screen.
    drag(146, 140, 200, 0);
    EXPECT_TRUE(box->GetEntries().empty());
    EXPECT_EQ(a->GetViewRect(VIEW_PANEL), (VisualRect{350, 130, 390, 150}));
    EXPECT_TRUE(shown_by(*picture, a).empty());
    EXPECT_EQ(shown_by(*panel, a), (std::vector<std::string>{"grab", "frame"}));
    control_frame2* back = frame_of(*panel, a);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->IsOpen());
    EXPECT_EQ(back->GetRect(), (VisualRect{350, 130, 390, 150}));
}

TEST_F(TabBoxOnPanelTest, ASkinChangeAndClosingRebuildFramesThatStandBeforeTheirGrabs) {
    framed_item* a = item("a", {20, 20, 60, 40});
    CTabBox* box = tab_box("tabs", {100, 100, 300, 200});
    framed_item* b = item("b", {10, 10, 50, 30});
    ASSERT_NE(box, nullptr);
    box->AddEntry(b, 0);
    open_panel();
    // A plug change rebuilds the item's frame and brings it to the front: its new grab now
    // stands behind it, and closing the frame destroys a visual later in the list.
    container()->Notify(NOTIFY_PLUGS_CHANGED, reinterpret_cast<intptr_t>(a));
    EXPECT_EQ(shown_by(*panel, a), (std::vector<std::string>{"frame", "grab"}));

    container()->Notify(NOTIFY_SKIN_CHANGED, 0);
    control_frame2* frame = frame_of(*panel, a);
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->IsOpen());
    ASSERT_NE(frame->GetGrab(), nullptr);
    EXPECT_EQ(std::count(panel->GetChildren().begin(), panel->GetChildren().end(), frame->GetGrab()), 1);
    EXPECT_EQ(shown_by(*panel, a).size(), 2u) << "one frame, one grab";
    CTabBoxWnd* picture = picture_of(box);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(shown_by(*picture, b), (std::vector<std::string>{"grab", "frame"}));

    view.DestroyChild(panel);
    panel = nullptr;
}

} // namespace
} // namespace kv::test
