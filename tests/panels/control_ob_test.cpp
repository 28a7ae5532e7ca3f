// Free panel items as documents: one feature plug per widget feature (never duplicated, grown
// after reading), the widget bound to those plugs, their storage across revisions (the module
// part from 94940, the list of unused records ended by -1) and the "Control Group" members.

#include "editors/control_ob.h"
#include "editors/editor_services.h"
#include "editors/module_families.h"
#include "editors/tab_box.h"
#include "model/base/model_services.h"
#include "model/catalogue/module_factory.h"
#include "model/document/objects/plug_kinds.h"
#include "model/document/objects/ug_panel_rect.h"
#include "panel_fixture.h"
#include "panels/bmp_elements.h"
#include "panels/control_frame.h"
#include "panels/feature_elements.h"
#include "panels/my_view_base.h"
#include "panels/tab_box_wnd.h"
#include "platform/framework/archive.h"
#include "platform/framework/file.h"
#include "platform/gui/gui_thread.h"
#include "platform/gui/input.h"
#include "platform/gui/native_control.h"

#include <algorithm>

namespace kv::test {

namespace {

using platform::Archive;
using platform::MemFile;

// Stores the object through a pointer, so its class name goes in with its data. The archive is
// closed in its own scope before the bytes are taken, so nothing is left unwritten.
std::vector<uint8_t> item_bytes(CDocOb& object) {
    MemFile out;
    {
        Archive ar(out, Archive::Mode::store);
        ar.WriteObject(&object);
        ar.Close();
    }
    return out.bytes();
}

// Reads one module back as a file of that revision holds it; the whole input must be read.
std::unique_ptr<CUG> item_read_back(const std::vector<uint8_t>& bytes,
                                    int revision = CDocOb::current_file_version) {
    // Must exist before the read and live through it, since the reading code takes the file's
    // revision from it.
    const file_version_scope version(revision);
    MemFile in(bytes);
    Archive ar(in, Archive::Mode::load);
    std::unique_ptr<CUG> read = ar.ReadOwned<CUG>();
    // Catches a reader that stops early, which the returned object alone might not show.
    EXPECT_EQ(in.GetPosition(), bytes.size()) << "the whole item is read";
    return read;
}

// Keeps the item's own plug order, which tests rely on when they index the result. The pointers
// are borrowed from the item.
std::vector<CPlugFeature3*> item_feature_plugs(CUG& item) {
    std::vector<CPlugFeature3*> plugs;
    for (CPlug2* plug : item.GetPlugs())
        if (auto* p = dynamic_cast<CPlugFeature3*>(plug)) plugs.push_back(p);
    return plugs;
}

// The first visual of the kind anywhere below parent, front first.
template <class Kind>
Kind* find_below(CVisualOb& parent) {
    auto it = parent.CreateChildIterator();
    // Each child is tested before its own children, and its whole subtree before the next sibling.
    // The result is null when nothing matches.
    for (it->First(); !it->IsDone(); it->Next()) {
        if (auto* found = dynamic_cast<Kind*>(it->CurrentItem())) return found;
        if (Kind* found = find_below<Kind>(*it->CurrentItem())) return found;
    }
    return nullptr;
}

// Counts the page changes a tab box tells its observers of, while it lives.
class page_notices : public Notifiable {
  public:
    // A non-null box_ means that this object is still registered there. The registration holds its
    // address, which is why copying is ruled out.
    explicit page_notices(Notifier& box) : box_(&box) { box.AddObserver(this); }
    ~page_notices() override {
        if (box_ != nullptr) box_->RemoveObserver(this);
    }
    page_notices(const page_notices&) = delete;
    page_notices& operator=(const page_notices&) = delete;
    int OnNotify(Notifier* notifier, int code, intptr_t /*data*/) override {
        if (code == 52) ++count;
        // The box may end first. Letting go here and clearing box_ keeps the destructor from
        // calling into a box that is gone.
        if (code == NOTIFY_ENDING) {
            notifier->RemoveObserver(this);
            box_ = nullptr;
        }
        return 0;
    }
    int count = 0;

  private:
    Notifier* box_;
};

// Appends the low byte first, so -5 becomes FB FF FF FF. The cast to unsigned comes before the
// shift so that negative values shift in zeros.
void append_item_int32(std::vector<uint8_t>& bytes, int32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i)));
}

// How a file before revision 94940 stored a text item: the type part only, the reference, the
// rectangle and the end of the record list. Stored under a name of the same length, patched.
class xontrol_ob_text : public CDocOb {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    xontrol_ob_text() : CDocOb(ModuleFactory::Instance().FindModule("Text Entry2")) {}
    void Serialize(platform::Archive& ar) override {
        // Only ever used for storing. The order of the writes is the file layout: base part, null
        // reference, rectangle, then -1 as an empty record list.
        CDocOb::Serialize(ar);
        ar.WriteObject(nullptr);
        ar.WriteRect({5, 6, 85, 26});
        ar.WriteInt32(-1);
    }
};
KV_IMPLEMENT_SERIAL(xontrol_ob_text, CDocOb, 1);

const char* const panel_item_ids[] = {"Image", "Joystick Image", "Tinted Image", "List Entry2",
                                      "Text Entry2"};

// Before the panel fixture makes its document, as the program registers them at start-up.
struct control_obs_registered {
    // Runs for every test, but the static initialiser does the registering just once per process,
    // so no module is registered twice.
    control_obs_registered() {
        static const bool registered = [] {
            register_all_modules();
            register_control_obs(ModuleFactory::Instance());
            register_tab_box(ModuleFactory::Instance());
            platform::RegisterRuntimeClass(xontrol_ob_text::runtime_class);
            return true;
        }();
        (void)registered;
    }
};

// Base classes are constructed in the order listed, so the registration has to stand before
// PanelTest, whose constructor makes the document.
class ControlObTest : private control_obs_registered, public PanelTest {
  protected:
    // The service only borrows the address of this fixture's member, so the destructor has to take
    // it back.
    ControlObTest() {
        install_panel_elements();
        program_model_services().object_visuals = &visuals;
    }
    // The contents go first, while the visual services are still set. The pointers are cleared
    // next, because the member they refer to dies right after this body, before the PanelTest
    // base.
    ~ControlObTest() override {
        document.DeleteContents();
        program_editor_services().tab_box_visuals = nullptr;
        program_model_services().object_visuals = nullptr;
    }

    // A new item of the type in the main container, initialised as inserted.
    control_ob* Insert(const std::string& id) {
        // The container owns the new item, and the returned pointer is borrowed. A type that is
        // not a control_ob fails the test and gives null.
        auto* item =
            dynamic_cast<control_ob*>(document.GetMainContainer()->AddChild(CDocOb::CreateModuleByName(id)));
        EXPECT_NE(item, nullptr) << id;
        if (item != nullptr) item->Initialise(false);
        return item;
    }
    // Moves an item that was read back into the main container and returns a borrowed pointer to
    // it. The cast comes before the release, so an object of the wrong class is still deleted with
    // the unique_ptr.
    control_ob* Adopt(std::unique_ptr<CUG> read) {
        auto* item = dynamic_cast<control_ob*>(read.get());
        EXPECT_NE(item, nullptr);
        if (item == nullptr) return nullptr;
        document.GetMainContainer()->AddChild(std::unique_ptr<CDocOb>(read.release()));
        return item;
    }
    // The features the item's own widget describes, as "name/kind".
    std::vector<std::string> WidgetFeatures(control_ob& item) {
        std::vector<std::string> names;
        // Asks a fresh widget, not the item's plugs, so the list is an independent measure for
        // PlugFeatures. The widget dies on return, so names are copied out as text.
        std::unique_ptr<panel_item_widget> widget = item.CreateWidget();
        if (widget == nullptr || widget->GetFeatures() == nullptr) return names;
        feature_info info;
        // Counts up until GetFeature refuses an index. The info is reset on each step so that a
        // field one feature leaves unset does not keep the value of the one before.
        for (int i = 0; widget->GetFeatures()->GetFeature(i, info); ++i, info = feature_info{})
            names.push_back(info.name + "/" + std::to_string(info.kind));
        return names;
    }
    // Writes the same "name/kind" form as WidgetFeatures, so the two lists compare directly, order
    // included.
    static std::vector<std::string> PlugFeatures(control_ob& item) {
        std::vector<std::string> names;
        for (CPlugFeature3* plug : item_feature_plugs(item))
            names.push_back(plug->get_name() + "/" + std::to_string(plug->GetDatatype()));
        return names;
    }

    panel_item_visuals visuals;
};

// The class name matters because files store it: an item under another name could not be matched
// to its class when read.
TEST_F(ControlObTest, EachItemIsItsCataloguesClassWithItsDescription) {
    const struct {
        const char* id;
        const char* stored_class;
        const char* description;
        int widget;
    } cases[] = {
        {"Image", "control_ob_bitmap", "General pupose image", -1},
        {"Joystick Image", "control_ob_bitmap_joystick",
         "Joystick/Slider image, can be dragged horizontally and/or vertically", 3},
        {"Tinted Image", "control_ob_bitmap_tinted", "Greyscale image, can be tinted any colour", 2},
        {"List Entry2", "control_ob_list", "List Entry", 5},
        {"Text Entry2", "control_ob_text", "Text Entry Box", 4},
        {"Control Group", "control_group_ob", "", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        std::unique_ptr<CUG> made(CDocOb::CreateModuleByName(c.id));
        ASSERT_NE(made, nullptr);
        EXPECT_STREQ(made->GetRuntimeClass()->name, c.stored_class);
        EXPECT_EQ(made->GetRecord()->GetDescription(), c.description);
        EXPECT_TRUE(made->IsPanelItem());
        EXPECT_EQ(made->GetViewRect(VIEW_PANEL), (DocRect{0, 0, 20, 20}));
        // The widget number is compared only for a control_ob; for another class the row's number
        // is not looked at.
        if (auto* item = dynamic_cast<control_ob*>(made.get())) {
            EXPECT_EQ(item->GetWidgetType(), c.widget);
        }
    }
}

TEST_F(ControlObTest, InsertingAnItemGrowsOnePlugPerWidgetFeatureInTheWidgetsOrder) {
    for (const char* id : panel_item_ids) {
        SCOPED_TRACE(id);
        control_ob* item = Insert(id);
        ASSERT_NE(item, nullptr);
        const std::vector<std::string> features = WidgetFeatures(*item);
        EXPECT_FALSE(features.empty());
        EXPECT_EQ(PlugFeatures(*item), features);
        int expected_index = 0;
        // Indices run 0, 1, 2 without gaps, in plug order. The index is what ties a plug to its
        // widget feature.
        for (CPlugFeature3* plug : item_feature_plugs(*item))
            EXPECT_EQ(plug->GetFeatureIndex(), expected_index++);
        // Repeats the steps that follow a load on an item that already has its plugs. They must
        // find the existing ones by feature and add nothing.
        item->Initialise(true);
        item->UpgradeAfterLoad(CDocOb::current_file_version);
        EXPECT_EQ(PlugFeatures(*item), features) << "existing features get no second plug";
    }
    control_ob* text = Insert("Text Entry2");
    EXPECT_EQ(PlugFeatures(*text), (std::vector<std::string>{"Text/1", "Style/0", "Mode/0", "Multiline/4"}));
    // The order was checked just above, so 0 is Text and 1 is Style.
    const std::vector<CPlugFeature3*> plugs = item_feature_plugs(*text);
    EXPECT_TRUE(plugs[0]->IsRelay()) << "the text the user types is relayed";
    EXPECT_FALSE(plugs[1]->IsRelay());
    EXPECT_EQ(plugs[0]->GetDirection(), DR_OUT) << "the widget's controls drive the plugs";
}

TEST_F(ControlObTest, TheItemDescribesItsPlugsAsFeatures) {
    // This item has two feature plugs, so 1 is the last valid index; 2 and -1 are the nearest ones
    // outside on either side.
    control_ob* list = Insert("List Entry2");
    feature_info info;
    ASSERT_TRUE(list->GetFeature(1, info));
    EXPECT_EQ(info.name, "Style");
    EXPECT_EQ(info.kind, DT_ENUM);
    EXPECT_FALSE(info.text.empty()) << "the style names";
    // The control handed out is the plug's own variable seen through another base, so a change
    // made through it is a change of the plug.
    EXPECT_EQ(info.control, dynamic_cast<generic_control*>(item_feature_plugs(*list)[1]->GetBoundVariable()));
    EXPECT_FALSE(list->GetFeature(2, info)) << "one past the last plug";
    EXPECT_FALSE(list->GetFeature(-1, info));
}

TEST_F(ControlObTest, AWiredListEntryShowsAndSetsTheListOfThePlugItDrives) {
    control_ob* list = Insert("List Entry2");
    auto* tabs = dynamic_cast<CTabBox*>(
        document.GetMainContainer()->AddChild(CDocOb::CreateModuleByName("Paged Group")));
    ASSERT_NE(tabs, nullptr);
    tabs->Initialise(false);
    // Gives page 0 the name Controls and page 1 the name Knobs, before the wire exists, so the
    // list is there to be passed on.
    tabs->FindPlug("Page Names")->set_value_text("Controls,Knobs");
    ASSERT_NE(document.GetMainContainer()->AddWire(list->FindPlug("List"), tabs->FindPlug("Page")), nullptr);
    // A list plug keeps its choice as a short with enum metadata; the cast gives null if the plug
    // holds another kind.
    auto* holder =
        dynamic_cast<variable_base<short, MetaData_enum>*>(item_feature_plugs(*list)[0]->GetBoundVariable());
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->get_metadata()->get_text(), "Controls,Knobs") << "the entry offers the pages";
    // Sets the plug's variable directly, with no widget involved, so what moves the page is the
    // wire alone.
    holder->set_value(1);
    EXPECT_EQ(tabs->GetPage(), 1) << "the chosen item reaches the page";
}

// A list entry on the first page of a tab box, wired to the box's page: choosing the second page
// from the entry's list takes the entry, and the temporary list over it, off the panel while the
// list is still handling the choice. Under AddressSanitizer any use of them afterwards fails.
TEST_F(ControlObTest, AListEntryThatTurnsItsOwnTabBoxPageAwayIsChosenOnceAndSafely) {
    install_tab_box_visuals();
    view.kind = VIEW_PANEL;
    auto* tabs = dynamic_cast<CTabBox*>(
        document.GetMainContainer()->AddChild(CDocOb::CreateModuleByName("Paged Group")));
    ASSERT_NE(tabs, nullptr);
    tabs->Initialise(false);
    control_ob* list = Insert("List Entry2");
    ASSERT_NE(list, nullptr);
    tabs->SetViewRect(VIEW_PANEL, {20, 20, 300, 200});
    list->SetViewRect(VIEW_PANEL, {40, 60, 200, 84});
    tabs->FindPlug("Page Names")->set_value_text("Controls,Knobs");
    ASSERT_NE(document.GetMainContainer()->AddWire(list->FindPlug("List"), tabs->FindPlug("Page")), nullptr);
    // Puts the entry on page 0 only. Turning to page 1 is then what removes its visual.
    ASSERT_TRUE(tabs->AddEntry(list, 0));
    // Starts counting after the setup, so changes made while building the box are not included.
    page_notices pages(*tabs);

    auto* shown = new CMyView_base(document.GetMainContainer());
    shown->SetFlags(VF_OWNED, true);
    shown->SetRect({0, 0, 400, 300});
    // The view owns the panel from here on, and the raw pointer is only borrowed until
    // DestroyChild at the end.
    view.AddOwnedChild(shown, true);
    shown->Open();
    auto* entry = find_below<CMyListEntry>(*shown);
    ASSERT_NE(entry, nullptr) << "the entry shows on the box's first page";
    // Press and release at the same point make one click. The list appears only after the pending
    // events have run.
    entry->OnLButtonDown(platform::mk_lbutton, 5, 5);
    entry->OnLButtonUp(0, 5, 5);
    platform::process_gui_events();
    auto* combo = find_below<CMyComboBox2>(view);
    ASSERT_NE(combo, nullptr) << "a click puts a list over the entry";
    platform::NativeControl* control = combo->GetControl();
    ASSERT_NE(control, nullptr);
    ASSERT_EQ(find_below<CMyComboBox2>(view), combo) << "the list dropping down ended the box";
    ASSERT_TRUE(control->GetDroppedState()) << "the click on the entry drops the list down";
    // Picks Knobs, index 1. From here entry, combo and control may already be destroyed, so the
    // checks below search the tree again and do not use those pointers.
    control->UserClickItem(1);
    platform::process_gui_events();

    EXPECT_EQ(tabs->GetPage(), 1);
    EXPECT_EQ(pages.count, 1) << "one choice, one page change";
    EXPECT_EQ(find_below<CMyComboBox2>(view), nullptr) << "the page change took the list along";
    EXPECT_EQ(find_below<CMyListEntry>(view), nullptr) << "the entry lies on the first page only";
    view.DestroyChild(shown);
}

TEST_F(ControlObTest, ShownOnAPanelTheWidgetIsBoundToTheFeaturePlugs) {
    view.kind = VIEW_PANEL;
    view.edit = true;
    auto* shown = new CMyView_base(document.GetMainContainer());
    shown->SetFlags(VF_OWNED, true);
    shown->SetRect({0, 0, 400, 300});
    view.AddOwnedChild(shown, true);
    shown->Open();
    for (const char* id : panel_item_ids) {
        SCOPED_TRACE(id);
        control_ob* item = Insert(id);
        // Index 40 is beyond what these widgets describe, so GetFeature refuses it and the loop
        // below passes over it.
        ASSERT_NE(item, nullptr);
        // A plug from a newer widget than this one is left alone.
        item->AddPlugNotify(
            std::make_unique<CPlugFeature3>(item, 40, "", "Later", DR_OUT, DT_INT, false, ""));
        // The panel was opened before the item was inserted, so the frame found here was added by
        // the open panel in answer to the insertion.
        auto* frame = dynamic_cast<control_frame2*>(shown->FindVisualOf(item));
        ASSERT_NE(frame, nullptr);
        ASSERT_NE(frame->GetWidget(), nullptr);
        auto* features = dynamic_cast<has_features*>(frame->GetWidget());
        ASSERT_NE(features, nullptr);
        int bound = 0;
        for (CPlugFeature3* plug : item_feature_plugs(*item)) {
            feature_info info;
            if (!features->GetFeature(plug->GetFeatureIndex(), info)) continue;
            if (info.control == nullptr || plug->GetBoundVariable() == nullptr) continue;
            // Compares addresses, not values: widget and plug must share one variable. Equal
            // values in two variables would pass a weaker check and then drift apart.
            EXPECT_EQ(info.control->get_variable(), plug->GetBoundVariable()) << plug->get_name();
            ++bound;
        }
        // The loop skips features without a control or a variable, so without this count an item
        // with nothing bound would pass.
        EXPECT_GT(bound, 0);
    }
    // The style the plug holds is the style the widget shows.
    control_ob* text = Insert("Text Entry2");
    auto* holder =
        dynamic_cast<variable_base<short, MetaData_enum>*>(item_feature_plugs(*text)[1]->GetBoundVariable());
    ASSERT_NE(holder, nullptr);
    // Changes the plug's side and then reads through the widget's own control, so the value has to
    // arrive by the binding.
    holder->set_value(2);
    auto* label =
        dynamic_cast<CMyTextLabel2*>(dynamic_cast<control_frame2*>(shown->FindVisualOf(text))->GetWidget());
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->StyleControl().get_attached()->get_value(), 2);
    view.DestroyChild(shown);
}

TEST_F(ControlObTest, ReadingBackKeepsRectangleAndPlugsAndWritesTheSameBytes) {
    for (const char* id : panel_item_ids) {
        SCOPED_TRACE(id);
        control_ob* item = Insert(id);
        ASSERT_NE(item, nullptr);
        // The negative left edge shows that coordinates are stored with their sign.
        item->SetViewRect(VIEW_PANEL, {-4, 7, 120, 57});
        const std::vector<uint8_t> first = item_bytes(*item);
        ASSERT_GE(first.size(), 4u);
        // As a 32-bit number -1 is four FF bytes, and it is the last thing an item writes.
        EXPECT_TRUE(std::all_of(first.end() - 4, first.end(), [](uint8_t b) { return b == 0xFF; }))
            << "the record list is -1 alone";
        control_ob* read = Adopt(item_read_back(first));
        ASSERT_NE(read, nullptr);
        // Follows the steps after a load. The plugs came with the module part of the file, so
        // these calls must recognise them and not grow a second set.
        read->Initialise(true);
        read->UpgradeAfterLoad(CDocOb::current_file_version);
        EXPECT_EQ(read->GetViewRect(VIEW_PANEL), (DocRect{-4, 7, 120, 57}));
        EXPECT_EQ(PlugFeatures(*read), PlugFeatures(*item)) << "no plug twice";
        // Storing what was read gives the same bytes, so nothing was lost, added or reordered on
        // the way.
        EXPECT_EQ(item_bytes(*read), first);
    }
}

TEST_F(ControlObTest, RecordsBeforeTheEndOfTheListAreReadAndIgnored) {
    control_ob* item = Insert("List Entry2");
    item->SetViewRect(VIEW_PANEL, {10, 10, 90, 30});
    std::vector<uint8_t> bytes = item_bytes(*item);
    // Takes off the closing -1, four bytes long, so that records can be put in front of a new one.
    bytes.resize(bytes.size() - 4);
    const std::vector<uint8_t> without_end = bytes;
    // Only -1 ends the list here; the -5 and the 0 are read past like the other numbers.
    // item_read_back also checks that the closing -1 was consumed.
    for (int32_t v : {7, 1, 2, 3, -5, 0}) append_item_int32(bytes, v);
    append_item_int32(bytes, -1);
    control_ob* read = Adopt(item_read_back(bytes));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->GetViewRect(VIEW_PANEL), (DocRect{10, 10, 90, 30}));
    EXPECT_EQ(PlugFeatures(*read), PlugFeatures(*item));

    // A list that never ends is a damaged file, not an endless read.
    std::vector<uint8_t> cut = without_end;
    // With no -1 the reader runs into the end of the input, and the archive's exception is what
    // stops it.
    for (int32_t v : {7, 1, 2, 8}) append_item_int32(cut, v);
    MemFile in(cut);
    Archive ar(in, Archive::Mode::load);
    EXPECT_THROW(ar.ReadOwned<CUG>(), platform::ArchiveException);
}

TEST_F(ControlObTest, AFileBeforeRevision94940HasNoModulePartAndGetsItsPlugsAfterReading) {
    xontrol_ob_text old;
    std::vector<uint8_t> bytes = item_bytes(old);
    const std::string stand_in = "xontrol_ob_text";
    const auto at = std::search(bytes.begin(), bytes.end(), stand_in.begin(), stand_in.end());
    ASSERT_NE(at, bytes.end());
    *at = 'c';
    // Reads as the last revision before the module part was added. As a current file the same
    // bytes fail, which the end of this test shows.
    control_ob* read = Adopt(item_read_back(bytes, control_ob_base::full_module_revision - 1));
    ASSERT_NE(read, nullptr);
    EXPECT_STREQ(read->GetRuntimeClass()->name, "control_ob_text");
    EXPECT_EQ(read->GetViewRect(VIEW_PANEL), (DocRect{5, 6, 85, 26}));
    // The old form held no plugs, so none exist straight after reading; the two calls below grow
    // them from the widget's features.
    EXPECT_TRUE(item_feature_plugs(*read).empty());
    // The order is the reverse of the one in the read-back test; in both cases each feature ends
    // up with one plug.
    read->UpgradeAfterLoad(control_ob_base::full_module_revision - 1);
    read->Initialise(true);
    EXPECT_EQ(PlugFeatures(*read), (std::vector<std::string>{"Text/1", "Style/0", "Mode/0", "Multiline/4"}));

    // The same bytes read as a current file miss the module part.
    MemFile in(bytes);
    // No file_version_scope is set here, so the current revision applies and the reader looks for
    // a module part that these bytes do not have.
    Archive ar(in, Archive::Mode::load);
    EXPECT_THROW(ar.ReadOwned<CUG>(), platform::ArchiveException);
}

TEST_F(ControlObTest, AControlGroupKeepsItsMembersInOrderAndEndsThemWithANullReference) {
    auto* group = dynamic_cast<control_group_ob*>(
        document.GetMainContainer()->AddChild(CDocOb::CreateModuleByName("Control Group")));
    ASSERT_NE(group, nullptr);
    const char* const members[] = {"Text Entry2", "Image", "List Entry2"};
    int n = 0;
    for (const char* id : members) {
        std::unique_ptr<CUG> member(CDocOb::CreateModuleByName(id));
        // Gives every member a different rectangle, such as {1, 1, 31, 21} for the second, so that
        // swapped members would show up after reading.
        member->SetViewRect(VIEW_PANEL, {n, n, n + 30, n + 20});
        ++n;
        // Ownership passes to the group, so members are reached through GetMembers from here on.
        group->AddMember(std::move(member));
    }
    EXPECT_EQ(group->GetMembers()[1]->GetParent(), document.GetMainContainer()) << "members share its parent";
    const std::vector<uint8_t> first = item_bytes(*group);
    // A null reference is stored as two zero bytes, so with these as the last two nothing follows
    // the members.
    EXPECT_EQ(first[first.size() - 1], 0);
    EXPECT_EQ(first[first.size() - 2], 0) << "a null reference ends the members";
    std::unique_ptr<CUG> read = item_read_back(first);
    auto* copy = dynamic_cast<control_group_ob*>(read.get());
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(copy->GetMembers().size(), 3u);
    const char* const classes[] = {"control_ob_text", "control_ob_bitmap", "control_ob_list"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_STREQ(copy->GetMembers()[i]->GetRuntimeClass()->name, classes[i]);
        const int k = static_cast<int>(i);
        EXPECT_EQ(copy->GetMembers()[i]->GetViewRect(VIEW_PANEL), (DocRect{k, k, k + 30, k + 20}));
    }
    EXPECT_EQ(item_bytes(*copy), first);
    // The copy was read without a container. Once it is added its members must have that container
    // as parent too. The copy pointer stays valid, because the container now owns the same object.
    document.GetMainContainer()->AddChild(std::unique_ptr<CDocOb>(read.release()));
    EXPECT_EQ(copy->GetMembers()[2]->GetParent(), document.GetMainContainer());

    // Its panel frame holds nothing.
    auto* frame = dynamic_cast<control_frame2*>(copy->CreateVisual(VIEW_PANEL));
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->GetPreferredSize(), (VisualSize{20, 20}));
    EXPECT_EQ(frame->GetWidget(), nullptr);
    delete frame;
}

TEST_F(ControlObTest, AModuleWithARecordVisualShowsItInItsFrameWithItsPlugValues) {
    view.kind = VIEW_PANEL;
    auto* shown = new CMyView_base(document.GetMainContainer());
    shown->SetFlags(VF_OWNED, true);
    shown->SetRect({0, 0, 400, 300});
    view.AddOwnedChild(shown, true);
    shown->Open();
    auto* image =
        dynamic_cast<CUG2*>(document.GetMainContainer()->AddChild(CDocOb::CreateModuleByName("Image2")));
    ASSERT_NE(image, nullptr);
    CPlug2* mouse_down = image->FindPlug("Mouse Down");
    ASSERT_NE(mouse_down, nullptr);
    // Set as text on the plug; the widget's boolean variable must then read true, so the value
    // passes from plug to widget with a change of type.
    mouse_down->SetValueText("1");
    auto* frame = dynamic_cast<control_frame2*>(shown->FindVisualOf(image));
    ASSERT_NE(frame, nullptr);
    auto* widget = dynamic_cast<CMyBmpCtrl3*>(frame->GetWidget());
    ASSERT_NE(widget, nullptr);
    EXPECT_TRUE(widget->MouseDownVariable().get_value());
    view.DestroyChild(shown);
}

TEST_F(ControlObTest, WithoutTheWindowLayerAnItemGrowsNothingAndShowsNothing) {
    // Without this service no widget can be made, so there are no features to grow plugs from.
    // Inserting must still succeed.
    program_model_services().object_visuals = nullptr;
    control_ob* item = Insert("Text Entry2");
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item_feature_plugs(*item).empty());
    EXPECT_EQ(item->CreateVisual(VIEW_PANEL), nullptr);
    program_model_services().object_visuals = &visuals;
    // The item has no plugs yet, so this later call grows all four: Text, Style, Mode and
    // Multiline.
    item->UpgradeAfterLoad(CDocOb::current_file_version);
    EXPECT_EQ(item_feature_plugs(*item).size(), 4u) << "grown once the widgets are there";
}

} // namespace

} // namespace kv::test
