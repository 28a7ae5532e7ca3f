/*
 * Checks a module (CUG) from its creation to its upgrade from old files: the plugs its record
 * gives it, title and rectangle edits, muting, menu commands, messages and plug order. The tests
 * share a fixture with a container called patch; they add modules to it by type id, drive them
 * through their public calls and read the result from plug values or from the codes an observer
 * was sent. Observers are locals of the test, so they are taken off before they go out of scope.
 * Old files are made in memory by old_module_bytes, read by Serialize under a chosen version, and
 * finished by UpgradeAfterLoad once the module sits in patch.
 */
#include <gtest/gtest.h>

#include <limits>
#include <typeinfo>

#include "common/helpers.h"
#include "model/base/variable.h"
#include "model/document/objects/doc_services.h"
#include "model/document/objects/ug_panel_rect.h"
#include "model/parameters/generic_parameter.h"
#include "platform/framework/user_services.h"
#include "tests/model/patch_fixture.h"

namespace kv::test {
namespace {

// Keeps the notifications in the order they arrive, as pairs of code and data. On NOTIFY_ENDING or
// NOTIFY_DETACH it removes itself from the subject while that call is still running, so the
// subject must tolerate its observer list changing under a notification.
class UgObserver : public Notifiable {
  public:
    int OnNotify(Notifier* subject, int code, intptr_t data) override {
        codes.push_back({code, data});
        if (code == NOTIFY_ENDING || code == NOTIFY_DETACH) subject->RemoveObserver(this);
        return 0;
    }
    std::vector<std::pair<int, intptr_t>> codes;
};

// The member order matters: members are constructed from top to bottom, so types exists before the
// initialiser of patch looks up "T Container", and it is destroyed after patch.
class ModuleTest : public ::testing::Test {
  protected:
    TypesRegistered types;
    FakeContainer patch{record("T Container")};
};

TEST_F(ModuleTest, AModuleFromItsRecordHasOnePlugOfTheRightKindPerDescriptor) {
    auto box = CDocOb::CreateModuleByName("Container");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->GetTitle(), "Container");
    ASSERT_EQ(box->GetPlugCount(), 4u);
    EXPECT_NE(dynamic_cast<CPlugIO2*>(box->GetPlug(0)), nullptr);
    EXPECT_EQ(box->GetPlug(0)->GetDirection(), DR_CONTAINER_IO);
    // An exact type comparison, since a dynamic_cast to CPlug2 would also accept a derived plug
    // such as the CPlugIO2 at position 0.
    EXPECT_EQ(typeid(*box->GetPlug(1)), typeid(CPlug2));
    EXPECT_EQ(box->GetPlug(1)->GetValueText(), "6");

    CUG* osc = patch.Add("T Osc");
    EXPECT_NE(dynamic_cast<CPlugFeature4*>(plug(osc, "Gui Out")), nullptr);
    CUG* mixer = patch.Add("T Mixer");
    EXPECT_NE(dynamic_cast<CPlugNameable*>(mixer->GetPlug(1)), nullptr);

    // Records with GUI plugs make panel items whose GUI plugs come first.
    CUG* item = patch.Add("T Panel Item");
    ASSERT_NE(dynamic_cast<CUG2*>(item), nullptr);
    ASSERT_EQ(item->GetPlugCount(), 2u);
    EXPECT_NE(dynamic_cast<CPlugGui*>(item->GetPlug(0)), nullptr);
    EXPECT_EQ(item->GetPlug(0)->get_name(), "Caption");
    EXPECT_EQ(item->GetPlug(0)->GetValueText(), "Hello");
    EXPECT_TRUE(item->GetPlug(0)->IsGuiPlug());
}

TEST_F(ModuleTest, TitleParameterAndShortNameFeatureEditOneTitle) {
    CUG* osc = patch.Add("T Osc");
    UgObserver parent_watch;
    patch.AddObserver(&parent_watch);
    generic_parameter* title = osc->FindParameter("Title", false);
    ASSERT_NE(title, nullptr);
    title->set_value_text("Lead");
    EXPECT_EQ(osc->GetTitle(), "Lead");
    // The same title is reachable by three ways: GetTitle, the "Title" parameter and the variable
    // behind feature 0. The test writes through two of them and reads through the others, so a
    // private copy in one of them would show up as a stale value.
    feature_info info;
    ASSERT_TRUE(osc->GetFeature(0, info));
    EXPECT_EQ(info.name, "Short Name");
    auto* variable = dynamic_cast<variable_base<std::string, MetaData_filename>*>(info.variable);
    ASSERT_NE(variable, nullptr);
    EXPECT_EQ(variable->get_value(), "Lead");
    variable->set_value("Bass");
    EXPECT_EQ(title->get_value_text(), "Bass");
    EXPECT_FALSE(osc->GetFeature(1, info));
    // One notification for set_value_text and one for set_value. The exact count also proves that
    // reading the title, or asking for a feature, sends nothing.
    ASSERT_EQ(parent_watch.codes.size(), 2u);
    EXPECT_EQ(parent_watch.codes[0].first, NOTIFY_CHILD_CHANGED);
    // patch outlives this local observer, so it has to come off before the test returns.
    patch.RemoveObserver(&parent_watch);

    // Plugs come before the module's own parameters.
    auto it = osc->GetParameterIterator();
    it->First();
    ASSERT_FALSE(it->IsDone());
    EXPECT_EQ(it->CurrentItem()->get_name(), "Title"); // an oscillator lists no plugs
    CUG* sink = patch.Add("T Sink");
    it = sink->GetParameterIterator();
    it->First();
    EXPECT_EQ(it->CurrentItem()->get_name(), "Audio In");
}

// Feature plugs are numbered from the file; the highest number there is must not wrap round
// when the module looks for features after it.
TEST_F(ModuleTest, FeaturePlugsAfterTheLargestIndexAddNothing) {
    CUG* osc = patch.Add("T Osc");
    const size_t plugs = osc->GetPlugCount();
    osc->AddPlug(std::make_unique<CPlugFeature>(osc, std::numeric_limits<int>::max(), -1, "0", "Far", DR_IN,
                                                DT_FLOAT, ""));
    osc->UpdateFeaturePlugs();
    // The one extra plug is the one added by hand. UpdateFeaturePlugs finds no feature beyond it
    // and must add none of its own.
    EXPECT_EQ(osc->GetPlugCount(), plugs + 1);
}

// A new plug stands before the first plug of a higher index, also when feature plugs renumbered
// to -1 have left the list out of index order (a search that takes the order for granted
// places it behind them).
TEST_F(ModuleTest, AnAddedPlugStandsBeforeTheFirstPlugOfAHigherIndex) {
    // The index 5 may find a higher plug to stand before, while 1000 tests an index far up the
    // range. Both are tried on a list with three renumbered plugs at its tail.
    const struct {
        const char* name;
        int renumbered; // feature plugs at the tail that drop to -1
        int index;      // of the plug added
    } cases[] = {{"in order", 0, 5}, {"out of order", 3, 5}, {"out of order, highest", 3, 1000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CUG* osc = patch.Add("T Osc");
        for (int i = 0; i < c.renumbered; ++i)
            osc->AddPlug(std::make_unique<CPlugFeature>(osc, 0, 100, "0", "Tail", DR_IN, DT_FLOAT, ""));
        if (c.renumbered > 0) osc->UpdateFeaturePlugs();
        // The indices are copied before the plug is added, because the expected position is a
        // position in the old list.
        std::vector<int> before;
        for (CPlug2* p : osc->GetPlugs()) before.push_back(p->GetIndex());
        ASSERT_FALSE(before.empty());
        // A plain walk from the front, which needs no ordering. Plugs of an equal index are passed
        // over, so the new one lands behind them: with indices 0, 5, 7, -1 and a new index of 5
        // the walk stops at the 7 and expects position 2. If nothing is higher, the expected place
        // is the end.
        size_t expected = 0;
        while (expected < before.size() && before[expected] <= c.index) ++expected;
        CPlug2* added = osc->AddPlug(std::make_unique<CPlug2>(osc, c.index, ""));
        EXPECT_EQ(osc->GetPlugIndex(added), static_cast<int>(expected));
    }
}

// While a batch edit holds the list refresh, the search for the spare wall point goes on from
// the last one found: plugs that come and go in front of it must not make it miss the first.
TEST_F(ModuleTest, AHeldSearchFindsTheFirstWallPointAfterPlugsBeforeItComeAndGo) {
    const struct {
        const char* name;
        bool add_wall_point; // else the plug in front of the found one is removed
    } cases[] = {{"plug in front removed", false}, {"wall point added in front", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto box = CDocOb::CreateModuleByName("Container");
        ASSERT_NE(box, nullptr);
        // The index -1 is lower than that of the container's own first plug, so this one goes to
        // position 0 and pushes the wall point to position 1.
        CPlug2* front = box->AddPlug(std::make_unique<CPlug2>(box.get(), -1, ""));
        ASSERT_EQ(box->GetPlugIndex(front), 0);
        // From here the search may start from what it last found. The hold is paired with the
        // ReleaseListRefresh at the end of the loop body.
        box->HoldListRefresh();
        CPlug2* wall = box->FindContainerIoPlug();
        ASSERT_NE(wall, nullptr);
        ASSERT_EQ(box->GetPlugIndex(wall), 1);
        CPlug2* expected = wall;
        // Either change makes the remembered position 1 wrong. Adding a wall point of index -2
        // puts it at 0, ahead of the -1 plug, and moves the old one to 2, so the answer must
        // change to the new plug. Removing the front plug moves the old wall point to 0, and a
        // search that went on from 1 would miss it.
        if (c.add_wall_point)
            expected = box->AddPlug(std::make_unique<CPlugIO2>(box.get(), -2, "", "New"));
        else
            box->RemovePlug(front);
        EXPECT_EQ(box->FindContainerIoPlug(), expected);
        box->ReleaseListRefresh();
    }
}

TEST_F(ModuleTest, RectanglesNotifyOnlyWhenTheyChange) {
    CUG* osc = patch.Add("T Osc");
    CUG* item = patch.Add("T Panel Item");
    // One observer on two modules, so the codes of both end up in a single list in call order. The
    // data value is the view whose rectangle changed.
    UgObserver watch;
    osc->AddObserver(&watch);
    item->AddObserver(&watch);
    osc->SetViewRect(VIEW_STRUCTURE, {0, 0, 20, 20}); // the rectangle a new module has
    osc->SetViewRect(VIEW_PANEL, {1, 2, 3, 4});       // a plain module has no panel rectangle
    EXPECT_TRUE(watch.codes.empty());
    EXPECT_EQ(osc->GetViewRect(VIEW_PANEL), DocRect{});
    // Moving keeps the size: 20 by 20 placed at 30, 40 ends at 50, 60.
    osc->MoveTo(30, 40, VIEW_STRUCTURE);
    EXPECT_EQ(osc->GetViewRect(VIEW_STRUCTURE), (DocRect{30, 40, 50, 60}));
    item->SetViewRect(VIEW_PANEL, {1, 2, 3, 4});
    // The second call passes an equal rectangle and must stay silent, which is why the list below
    // holds a single panel entry.
    item->SetViewRect(VIEW_PANEL, {1, 2, 3, 4});
    EXPECT_EQ(item->GetViewRect(VIEW_PANEL), (DocRect{1, 2, 3, 4}));
    EXPECT_EQ(watch.codes, (std::vector<std::pair<int, intptr_t>>{{NOTIFY_RECT_CHANGED, VIEW_STRUCTURE},
                                                                  {NOTIFY_RECT_CHANGED, VIEW_PANEL}}));
    osc->RemoveObserver(&watch);
    item->RemoveObserver(&watch);
}

TEST_F(ModuleTest, PanelItemsFeedTheirGuiValuesAndTellTheContainer) {
    auto* item = static_cast<CUG2*>(patch.Add("T Panel Item"));
    UgObserver parent_watch;
    patch.AddObserver(&parent_watch);
    item->GetPlug(1)->SetValueText("0");
    // The container hears of a changed value once, and the data is the address of the item itself,
    // not of the plug.
    EXPECT_EQ(parent_watch.codes, (std::vector<std::pair<int, intptr_t>>{
                                      {NOTIFY_PLUGS_CHANGED, reinterpret_cast<intptr_t>(item)}}));
    patch.RemoveObserver(&parent_watch);

    struct Visual : has_features {
        variable_text caption;
        // Starts as true so that the false read at the end can only come from the "0" written to
        // plug 1.
        variable_bool lit{true};
        generic_feature* FindFeatureB(int number) override {
            // Feature numbers match the positions of the GUI plugs: 0 takes "Hello", 1 takes "0".
            // Beyond them the answer is null. The cast gives both branches a common pointer type,
            // which variable_text and variable_bool lack between themselves.
            return number == 0 ? static_cast<generic_feature*>(&caption) : number == 1 ? &lit : nullptr;
        }
    } visual;
    item->FeedGuiPlugValues(visual);
    EXPECT_EQ(visual.caption.get_value(), "Hello");
    EXPECT_FALSE(visual.lit.get_value());
}

TEST_F(ModuleTest, MutedModulesMakeNoTwinAndNeedNoDevice) {
    CUG* sink = patch.Add("T Sink");
    std::unique_ptr<engine_module> twin = sink->CreateDspObject();
    EXPECT_NE(twin, nullptr);
    sink->ClearDspObject();
    sink->ToggleMute();
    EXPECT_EQ(sink->CreateDspObject(), nullptr);
    // Mute is a toggle, so the second call undoes the first.
    sink->ToggleMute();

    auto* box = patch.AddModule(std::make_unique<FakeContainer>(record("T Container")));
    CUG* inner = box->Add("T Sink");
    // Only the container is toggled. The module inside reports itself muted and makes no twin,
    // although its own mute was not touched.
    box->ToggleMute();
    EXPECT_TRUE(inner->IsMuted());
    EXPECT_EQ(inner->CreateDspObject(), nullptr);

    struct Case {
        const char* id;
        bool muted;
        int flags;
    };
    for (const Case& c : {Case{"MIDI In", false, IO_NEED_MIDI}, Case{"MIDI In", true, 0},
                          Case{"Audio Out", false, IO_NEED_FILE_OUT}}) {
        Module_Info* type = record(c.id);
        if (type == nullptr) continue; // not every id is a catalogue type yet
        CUG module(type);
        module.SetMuteByte(c.muted);
        // The needs are reported through a reference, so the 0 set here is what a muted "MIDI In"
        // has to leave behind.
        int flags = 0;
        module.CollectIoNeeds(flags);
        EXPECT_EQ(flags, c.flags) << c.id;
    }
}

TEST_F(ModuleTest, MenuCommandsSelectProgramsUpTo199) {
    CUG* sink = patch.Add("T Sink");
    // The command ids run from 34927 for program 0 to 35126 for program 199, as 35126 - 34927 =
    // 199. The id 35127 is one past the range and must leave the program at 199.
    sink->OnMenuCommand(VIEW_STRUCTURE, 35126);
    EXPECT_EQ(plug(sink, "Program")->GetValueText(), "199");
    sink->OnMenuCommand(VIEW_STRUCTURE, 35127);
    EXPECT_EQ(plug(sink, "Program")->GetValueText(), "199");
    sink->OnMenuCommand(VIEW_STRUCTURE, 34927);
    EXPECT_EQ(plug(sink, "Program")->GetValueText(), "0");
    sink->OnMenuCommand(VIEW_STRUCTURE, ID_UG_MUTE);
    EXPECT_TRUE(sink->GetMuteByte());

    PopupMenu menu;
    sink->AddContextMenuItems(menu, 0, 0, VIEW_STRUCTURE);
    // Guards the indexing below. Further entries may follow, so only a lower bound is asked for.
    ASSERT_GE(menu.size(), 3u);
    EXPECT_EQ(menu[0].text, "Connect...");
    EXPECT_EQ(menu[1].text, "Mute");
    // The mark reflects the mute set by the menu command above.
    EXPECT_TRUE(menu[1].checked);
}

TEST_F(ModuleTest, DebugDescribeShowsTheTwinsPlace) {
    RecordingEngine engine;
    EngineScope scope(engine);
    CUG* osc = patch.Add("T Osc");
    osc->SetTitle("Osc");
    std::unique_ptr<engine_module> twin = osc->CreateDspObject();
    std::string shown;
    struct Reader : Notifiable {
        std::string* out;
        int OnNotify(Notifier*, int code, intptr_t data) override {
            // The data of this code is the address of a string. The text is copied during the
            // call, because the pointer need not stay good after it.
            if (code == NOTIFY_NAME_CHANGED) *out = *reinterpret_cast<const std::string*>(data);
            return 0;
        }
    } reader;
    reader.out = &shown;
    osc->AddObserver(&reader);
    // The first two numbers appear in the shown text: 7 after the plus sign and 2 after the "v".
    // With both at -1 there is no place to show, and a question mark stands in front of the title
    // instead.
    engine.state = {2, 7, 0x4};
    osc->DebugDescribe();
    EXPECT_EQ(shown, "+7v2 Osc");
    engine.state = {-1, -1, 0};
    osc->DebugDescribe();
    EXPECT_EQ(shown, "?Osc");
    osc->ResetDspObject();
    osc->SendToDspClones(3, 4);
    // ResetDspObject arrives as a plain notify of 0 and 0, SendToDspClones as one marked for the
    // clones. Nothing that ran earlier in this test may leave an entry here.
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"notify 0 0", "notify 3 4 clones"}));
    osc->RemoveObserver(&reader);
    osc->ClearDspObject();
}

TEST_F(ModuleTest, RefreshMessageClearsThePendingFlagAndRedraws) {
    struct Redrawn : CUG {
        using CUG::CUG;
        void Refresh() override { ++redraws; }
        int redraws = 0;
    } module(record("T Osc"));
    // A read from this stream fails, so the test also shows that the "refr" message is handled
    // without any payload.
    struct NoPayload : my_input_stream {
        bool read(void*, int32_t) noexcept override { return false; }
    } stream;
    module.RefreshPending() = true;
    // A message with another id must leave the pending flag alone. Only "refr" clears it and calls
    // Refresh.
    module.on_message(make_four_cc("ppc"), stream);
    EXPECT_TRUE(module.RefreshPending());
    module.on_message(make_four_cc("refr"), stream);
    EXPECT_FALSE(module.RefreshPending());
    EXPECT_EQ(module.redraws, 1);
}

// Bytes of a module as files of an older revision store it (type as a legacy number, the old
// parent as a null object, plugs with wire lists, title, mute, rectangle).
std::vector<uint8_t> old_module_bytes(const std::string& id, int plug_count) {
    platform::MemFile file;
    platform::Archive ar(file, platform::Archive::Mode::store);
    // Stays -1 if no record has this id. The records are scanned because the file holds the
    // number, while the tests name types by id.
    int legacy = -1;
    for (const auto& [key, rec] : ModuleFactory::Instance().GetRecords())
        if (key == id) legacy = rec->GetLegacyNumber();
    // The order of the writes from here to the rectangle is the file layout, and Serialize reads
    // it back in the same order. A field moved or left out shifts all that follow.
    ar.WriteInt32(legacy);
    ar.WriteObject(nullptr);
    std::vector<std::unique_ptr<CPlug2>> plugs;
    for (int i = 0; i < plug_count; ++i)
        plugs.push_back(std::make_unique<CPlug2>(nullptr, i, "v" + std::to_string(i)));
    ar.WriteObjectList(plugs);
    ar.WriteText("Old");
    ar.WriteInt16(0);
    ar.WriteRect({1, 2, 3, 4});
    // The archive is closed before the file hands over its bytes, so that nothing is left to be
    // written after Detach.
    ar.Close();
    return file.Detach();
}

TEST_F(ModuleTest, RetiredPlugsOfOldFilesGoOnceTheModuleIsUpgraded) {
    struct Case {
        const char* id;
        int revision;
        std::vector<std::string> values; // plug values after the upgrade; stored ones are "v<index>"
    };
    // Each type is tried on both sides of the revision at which its plugs changed. For
    // "Container", 39 loses v2 and 40 keeps it; for "Patch Select", 50 loses v3 and v4 and 51
    // keeps them.
    const Case cases[] = {
        {"Container", 39, {"v0", "v1", "v3"}},
        {"Container", 40, {"v0", "v1", "v2", "v3"}},
        // Plugs past the last one kept come back from their descriptors, with default values.
        {"Patch Select", 50, {"v0", "v1", "v2", "0", "0"}},
        {"Patch Select", 51, {"v0", "v1", "v2", "v3", "v4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + std::to_string(c.revision));
        // One stored plug per descriptor of today's record, so the file starts out with the full
        // set and any loss comes from the upgrade.
        const int stored = static_cast<int>(record(c.id)->GetPlugs().size());
        platform::MemFile file(old_module_bytes(c.id, stored));
        auto module = std::make_unique<CUG>();
        {
            // The version applies only inside this block, while Serialize reads. The upgrade
            // further down gets the revision as an argument instead.
            file_version_scope version(c.revision);
            platform::Archive ar(file, platform::Archive::Mode::load);
            module->Serialize(ar);
        }
        // The legacy number in the bytes has led back to the right record. The later checks make
        // no sense without it, so the test stops here on a mismatch.
        ASSERT_EQ(module->GetRecord(), record(c.id));
        EXPECT_EQ(module->GetPlugCount(), static_cast<size_t>(stored)); // nothing removed while reading
        EXPECT_EQ(module->GetViewRect(VIEW_STRUCTURE), (DocRect{1, 2, 3, 4}));
        EXPECT_EQ(module->GetTitle(), "Old");
        // The patch takes ownership, so the unique_ptr is empty from here on and the module is
        // reached through in_patch.
        auto* in_patch = static_cast<CUG*>(patch.AddChild(std::move(module)));
        in_patch->UpgradeAfterLoad(c.revision);
        std::vector<std::string> values;
        for (CPlug2* p : in_patch->GetPlugs()) values.push_back(p->GetValueText());
        EXPECT_EQ(values, c.values);
        in_patch->Delete();
    }
}

TEST_F(ModuleTest, UpgradeAddsNewPlugsSortsOldOnesAndFixesOldVcas) {
    CUG* vca = patch.Add("VCA");
    vca->RemovePlug(vca->GetPlug(1)); // a file written before "Response Curve" existed
    vca->UpgradeAfterLoad(16);
    ASSERT_EQ(vca->GetPlugCount(), 2u);
    // The restored plug has to stand at its old position 1, not merely exist somewhere in the
    // list.
    EXPECT_EQ(vca->GetPlug(1)->get_name(), "Response Curve");
    // Revision 16 is the last that gets the value 1. The module upgraded from 17 below keeps the
    // default 0.
    EXPECT_EQ(vca->GetPlug(1)->GetValueText(), "1");

    CUG* newer = patch.Add("VCA");
    newer->UpgradeAfterLoad(17);
    EXPECT_EQ(newer->GetPlug(1)->GetValueText(), "0");
}

TEST_F(ModuleTest, OldSwitchesBecomeASwitchWithAListEntry) {
    CUG* a = patch.Add("T Osc");
    CUG* b = patch.Add("T Osc");
    CUG* old = patch.Add("Switch2");
    old->SetViewRect(VIEW_STRUCTURE, {100, 50, 140, 90});
    patch.AddWire(plug(a, "Audio Out"), plug(old, "In 1"));
    patch.AddWire(plug(b, "Audio Out"), plug(old, "In 2"));
    // The replacement depends on the type and not on the age of the file, so passing the current
    // version still triggers it.
    old->UpgradeAfterLoad(CDocOb::current_file_version);

    EXPECT_FALSE(patch.IsChild(old));
    CUG* replacement = nullptr;
    CUG* entry = nullptr;
    // UpgradeAfterLoad hands back no pointer to what it created, so the new modules are found by
    // their records.
    for (CUG* module : patch.Modules()) {
        if (module->GetRecord() == record("Switch (Many->1)")) replacement = module;
        if (module->GetRecord() == record("List Entry")) entry = module;
    }
    ASSERT_NE(replacement, nullptr);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(replacement->GetTitle(), "Switch2");
    // Each old input's wire went to the switch's spare chain, which grew by one each time.
    ASSERT_EQ(replacement->GetPlugCount(), 5u);
    // The first wire went to position 2, and the second to position 3, which the chain had grown
    // in the meantime. Position 4 is the spare that remains.
    EXPECT_TRUE(replacement->GetPlug(2)->IsConnectedTo(plug(a, "Audio Out")));
    EXPECT_TRUE(replacement->GetPlug(3)->IsConnectedTo(plug(b, "Audio Out")));
    EXPECT_TRUE(plug(entry, "Choice")->IsConnectedTo(plug(replacement, "Choice")));
    // The entry takes the top-left corner of the old switch but has a size of 20 by 20, not the
    // old 40 by 40.
    EXPECT_EQ(entry->GetViewRect(VIEW_STRUCTURE), (DocRect{100, 50, 120, 70}));
    EXPECT_EQ(plug(a, "Audio Out")->GetWireCount(), 1u); // the old module's wires went with it
}

TEST_F(ModuleTest, ReplacingWithAMissingTypeKeepsTheModule) {
    CUG* osc = patch.Add("T Osc");
    // A failed replacement returns null and leaves the module a child of the patch, so a caller
    // may go on using its pointer.
    EXPECT_EQ(osc->ReplaceWith("No Such Type"), nullptr);
    EXPECT_TRUE(patch.IsChild(osc));
}

TEST_F(ModuleTest, PatchParameterPlugsRegisterAndUnregister) {
    // Static because the table is passed as a template argument, which requires an object of
    // static storage duration.
    static constexpr plug_table_entry stored_plugs[] = {
        {"Stored", DR_IN, DT_FLOAT, "0", "", IO_UI_COMMUNICATION | IO_PATCH_STORE | IO_IGNORE_PATCH_CHANGE},
        {"Plain", DR_IN, DT_FLOAT, "0", "", 0},
    };
    register_type<stored_plugs>("T Stored", MI_STRUCTURE_VIEW);
    CUG* module = patch.Add("T Stored");
    ASSERT_EQ(patch.patch_parameters.size(), 1u);
    EXPECT_EQ(patch.patch_parameters[0].plug, plug(module, "Stored"));
    EXPECT_TRUE(patch.patch_parameters[0].new_plug);
    EXPECT_EQ(module->GetPatchParameterIndex(plug(module, "Stored")), 0);
    // "Plain" lacks the IO_PATCH_STORE flag and has no patch parameter, which is told by -1.
    EXPECT_EQ(module->GetPatchParameterIndex(plug(module, "Plain")), -1);
    EXPECT_EQ(module->GetDspPlugIndex(plug(module, "Stored")), 0);
    // The whole list in one walk gives the same positions.
    EXPECT_EQ(module->GetDspPlugIndices(), (std::vector<int>{0, 1}));
    CPlug2* stored = plug(module, "Stored");
    module->RemovePlug(stored);
    // The plug has already left its module, so the pointer is only compared here and must not be
    // followed.
    EXPECT_EQ(patch.removed_parameters, std::vector<CPlug2*>{stored});
}

} // namespace
} // namespace kv::test
