// Control ids and patch-parameter ids at the size of a full id space: every id found without a
// walk of the domain, ids past 32767 once the lower half is taken, the ids a patch stores kept
// when it is read again, and a domain with no free id left refusing the control or parameter
// that would need one, by a message naming the limit. Also the container's polyphony held to
// its range when a patch is read.

#include "model/base/model_services.h"
#include "model/document/container.h"
#include "model/document/container_registration.h"
#include "model/parameters/generic_parameter.h"
#include "model/patches/patch_manager.h"
#include "model/patches/patch_parameter.h"
#include "platform/framework/archive.h"
#include "platform/framework/file.h"
#include "platform/framework/user_services.h"
#include "tests/model/patch_fixture.h"
#include "tests/support/owned_as.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace kv::test {
namespace {

// A panel control as the panels make it: its id comes from the program domain whenever it
// joins a container, and the patch stores it.
class IdControl : public CUG, public generic_parameter {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    IdControl() : CUG(record("T Id Control")) {}
    explicit IdControl(int id) : IdControl() { id_ = id; }

    void SetParent(CDocOb* container) override {
        const bool changed = container != GetParent();
        CUG::SetParent(container);
        if (auto* c = dynamic_cast<CContainer*>(container); changed && c != nullptr)
            id_ = c->MakeUniqueParameterId(*this);
    }
    void Serialize(platform::Archive& ar) override {
        CUG::Serialize(ar);
        if (ar.IsStoring())
            ar.WriteInt32(id_);
        else
            id_ = ar.ReadInt32();
    }

    std::string get_units_text() override { return {}; }
    bool follows_programs() override { return true; }
    bool is_renamable() override { return false; }
    bool is_editable() override { return true; }
    std::string get_value_text() override { return {}; }
    void set_value_text(const std::string&) override {}
    std::string get_name() override { return "Slider"; }
    void set_name(const std::string&) override {}
    int get_datatype() override { return DT_FLOAT; }
    std::string get_metadata_text() override { return {}; }
    std::string get_hint() override { return {}; }
    std::string get_file_extension() override { return {}; }
    bool wants_browse_button() override { return false; }
    int get_id() override { return id_; }
    bool is_display_only() override { return false; }

  private:
    int id_ = 0;
};

inline constinit const platform::RuntimeClass IdControl::runtime_class{
    "IdControl", 1, false, &platform::CreateObjectOf<IdControl>, &CUG::runtime_class};

class ContainerIdsTest : public ::testing::Test {
  protected:
    ContainerIdsTest() {
        register_type<wall_plugs>("IO Mod", MI_CONTAINER_LIKE | MI_CONTAINER_IO | MI_STRUCTURE_VIEW);
        register_type<no_plugs>("T Id Control", MI_PANEL_VIEW | MI_STRUCTURE_VIEW);
        register_container_module(ModuleFactory::Instance());
        register_patch_manager_classes();
        platform::RegisterRuntimeClass(IdControl::runtime_class);
        platform::set_user_services(&ui);
        main = NewContainer();
    }
    ~ContainerIdsTest() override {
        main.reset();
        program_model_services().patch_managers = nullptr;
        platform::set_user_services(nullptr);
    }

    static std::unique_ptr<CContainer> NewContainer() {
        auto made = test::owned_as<CContainer>(CDocOb::CreateModuleByName("Container"));
        made->Initialise(false);
        return made;
    }
    // Adds n controls of the given id (each then takes a free one when it is taken).
    static void AddControls(CContainer& container, int n, int id = 0) {
        for (int i = 0; i < n; ++i) container.AddChild(std::make_unique<IdControl>(id));
    }
    static std::vector<int> Ids(const CContainer& container) {
        std::vector<int> ids;
        for (CDocOb* child : container.GetChildren())
            if (auto* control = dynamic_cast<IdControl*>(child)) ids.push_back(control->get_id());
        return ids;
    }
    // Every control's id, depth first, each container's children from the head.
    static std::vector<int> AllIds(const CContainer& container) {
        std::vector<int> ids;
        for (CDocOb* child : container.GetChildren()) {
            if (auto* control = dynamic_cast<IdControl*>(child)) ids.push_back(control->get_id());
            if (auto* box = dynamic_cast<CContainer*>(child)) {
                const std::vector<int> inner = AllIds(*box);
                ids.insert(ids.end(), inner.begin(), inner.end());
            }
        }
        return ids;
    }
    static platform::MemFile Stored(CContainer& container) {
        platform::MemFile file;
        platform::Archive ar(file, platform::Archive::Mode::store);
        ar.WriteObject(&container);
        ar.Close();
        file.Seek(0, platform::File::SeekFrom::begin);
        return file;
    }
    static std::unique_ptr<CContainer> Read(platform::MemFile& file) {
        platform::Archive ar(file, platform::Archive::Mode::load);
        std::unique_ptr<CContainer> loaded = ar.ReadOwned<CContainer>();
        loaded->UpgradeAfterLoad(CDocOb::current_file_version);
        loaded->Initialise(true);
        return loaded;
    }
    bool Told(const std::string& words) const {
        for (const auto& call : ui.message_boxes)
            if (call.text.find(words) != std::string::npos) return true;
        return false;
    }

    TypesRegistered types;
    platform::RecordingUserServices ui;
    std::unique_ptr<CContainer> main;
};

// 32,800 controls: more than the 32,768 ids that random draws reach, all distinct, and the
// patch read back keeps every one where it was.
TEST_F(ContainerIdsTest, ControlsPastHalfTheIdSpaceGetIdsOfTheirOwnAndKeepThemWhenRead) {
    constexpr int count = 32800;
    AddControls(*main, count);
    const std::vector<int> ids = Ids(*main);
    ASSERT_EQ(ids.size(), static_cast<size_t>(count));
    const std::set<int> distinct(ids.begin(), ids.end());
    EXPECT_EQ(distinct.size(), ids.size());
    EXPECT_GE(*distinct.begin(), 0);
    EXPECT_LT(*distinct.rbegin(), parameter_id_space);
    EXPECT_GE(*distinct.rbegin(), 32768);

    platform::MemFile file = Stored(*main);
    std::unique_ptr<CContainer> loaded = Read(file);
    EXPECT_EQ(Ids(*loaded), ids);
    // Stored and read again, still the same.
    platform::MemFile again = Stored(*loaded);
    EXPECT_EQ(Ids(*Read(again)), ids);
    EXPECT_TRUE(ui.message_boxes.empty());
}

// Ids of a domain reach across the containers that follow it, and leave with a control that
// goes; a container that ignores program changes is a domain of its own.
TEST_F(ContainerIdsTest, TheDomainCountsNestedControlsAndFreesTheIdsOfThoseThatLeave) {
    auto* inner = static_cast<CContainer*>(main->AddChild(std::unique_ptr<CDocOb>(NewContainer().release())));
    auto* own = static_cast<CContainer*>(main->AddChild(std::unique_ptr<CDocOb>(NewContainer().release())));
    own->SetIgnoreProgramChange(true);
    auto* outer = static_cast<IdControl*>(main->AddChild(std::make_unique<IdControl>(40000)));
    auto* nested = static_cast<IdControl*>(inner->AddChild(std::make_unique<IdControl>(40000)));
    auto* apart = static_cast<IdControl*>(own->AddChild(std::make_unique<IdControl>(40000)));
    EXPECT_EQ(outer->get_id(), 40000);
    EXPECT_NE(nested->get_id(), 40000);
    EXPECT_EQ(apart->get_id(), 40000);

    // The nested id is free again once its control has gone; the outer one stays taken.
    const int freed = nested->get_id();
    inner->RemoveChild(nested);
    delete nested;
    auto* back = static_cast<IdControl*>(inner->AddChild(std::make_unique<IdControl>(freed)));
    EXPECT_EQ(back->get_id(), freed);
    EXPECT_NE(static_cast<IdControl*>(main->AddChild(std::make_unique<IdControl>(40000)))->get_id(), 40000);

    // Moving a control in the list keeps its id held.
    main->MoveToBack(outer);
    EXPECT_EQ(outer->get_id(), 40000);
    EXPECT_NE(static_cast<IdControl*>(inner->AddChild(std::make_unique<IdControl>(40000)))->get_id(), 40000);

    // Read back, the nested containers' controls count in the domain again: nothing renumbered,
    // and a control added to the read patch finds the nested ids taken.
    platform::MemFile file = Stored(*main);
    std::unique_ptr<CContainer> loaded = Read(file);
    EXPECT_EQ(AllIds(*loaded), AllIds(*main));
    CContainer* loaded_inner = nullptr;
    for (CDocOb* child : loaded->GetChildren())
        if (auto* box = dynamic_cast<CContainer*>(child); box != nullptr && !box->GetIgnoreProgramChange())
            loaded_inner = box;
    ASSERT_NE(loaded_inner, nullptr);
    EXPECT_NE(static_cast<IdControl*>(loaded->AddChild(std::make_unique<IdControl>(freed)))->get_id(), freed);

    // "Own" joins the domain when it follows programs again: its control's id now clashes.
    own->SetIgnoreProgramChange(false);
    EXPECT_NE(main->MakeUniqueParameterId(*apart), 40000);
}

// With every id of the domain taken, a control that needs a new one is refused by name: an
// edit leaves the container as it was, a patch is not read.
TEST_F(ContainerIdsTest, AFullIdSpaceRefusesTheControlThatNeedsANewId) {
    for (int id = 0; id < parameter_id_space; ++id) main->AddChild(std::make_unique<IdControl>(id));
    ASSERT_TRUE(main->IsParameterIdSpaceFull());
    const size_t before = main->GetChildCount();

    // A control whose own id is free (outside the space) still fits.
    EXPECT_NE(main->AddChild(std::make_unique<IdControl>(parameter_id_space + 5)), nullptr);
    EXPECT_TRUE(ui.message_boxes.empty());
    EXPECT_EQ(main->AddChild(std::make_unique<IdControl>(7)), nullptr);
    EXPECT_EQ(main->GetChildCount(), before + 1);
    EXPECT_TRUE(Told("65536"));

    // A stored domain that holds a duplicate it cannot renumber: the read fails with the limit's
    // own error, which the document shows as it stands (not as a damaged file).
    CContainer& crowded = *main;
    platform::MemFile file;
    {
        // The duplicate goes in by the list, as a damaged or foreign file would hold it.
        crowded.InsertIntoChildList(std::make_unique<IdControl>(9));
        file = Stored(crowded);
    }
    try {
        (void)Read(file);
        ADD_FAILURE() << "a patch that needs more ids than there are was read";
    } catch (const document_limit_reached& e) {
        EXPECT_STREQ(e.what(), MSG_PARAMETER_IDS_FULL);
    }
}

// New patch parameters take ids in the order they are made, stepping over an id a file brought:
// the manager's map, and so a stored document and the memory it is read back into, follow the
// order of the modules (closing a large document met its parameters cold when ids were drawn).
TEST_F(ContainerIdsTest, NewPatchParametersTakeIdsInTheOrderTheyAreMade) {
    CPatchManager manager;
    auto from_file = std::make_unique<PatchParameterInt>(0);
    from_file->SetParameterId(2);
    ASSERT_NE(manager.AddParameter(std::move(from_file)), nullptr);
    std::vector<int32_t> made;
    for (int i = 0; i < 4; ++i) {
        PatchParameter_base* parameter = manager.AddParameter(std::make_unique<PatchParameterInt>(i));
        ASSERT_NE(parameter, nullptr);
        made.push_back(parameter->GetParameterId());
    }
    EXPECT_EQ(made, (std::vector<int32_t>{0, 1, 3, 4}));
}

// 48,000 patch parameters: distinct 16-bit ids past the space's half, kept through the
// manager's record; a full manager takes no more, and a plug that needs one more is refused by
// the limit's own error.
TEST_F(ContainerIdsTest, PatchParametersFillTheIdSpaceAndAFullManagerRefusesByName) {
    CPatchManager manager;
    constexpr int count = 48000;
    for (int i = 0; i < count; ++i)
        ASSERT_NE(manager.AddParameter(std::make_unique<PatchParameterInt>(i)), nullptr);
    std::set<int32_t> ids;
    for (const auto& [id, parameter] : manager.GetParameters()) {
        EXPECT_EQ(id, parameter->GetParameterId());
        ids.insert(id);
    }
    ASSERT_EQ(ids.size(), static_cast<size_t>(count));
    EXPECT_GE(*ids.begin(), 0);
    EXPECT_LT(*ids.rbegin(), CPatchManager::handle_space);

    platform::MemFile file;
    {
        platform::Archive ar(file, platform::Archive::Mode::store);
        manager.Serialize(ar);
        ar.Close();
    }
    file.Seek(0, platform::File::SeekFrom::begin);
    CPatchManager read;
    {
        platform::Archive ar(file, platform::Archive::Mode::load);
        ar.SetRevision(CDocOb::current_file_version);
        read.Serialize(ar);
    }
    ASSERT_EQ(read.GetParameterCount(), manager.GetParameterCount());
    for (const auto& [id, parameter] : manager.GetParameters()) {
        const auto* twin = dynamic_cast<PatchParameterInt*>(read.FindParameterByHandle(id));
        ASSERT_NE(twin, nullptr) << id;
        EXPECT_EQ(twin->GetPatchValue(0), dynamic_cast<PatchParameterInt&>(*parameter).GetPatchValue(0));
    }

    for (int i = count; i < CPatchManager::handle_space; ++i)
        ASSERT_NE(manager.AddParameter(std::make_unique<PatchParameterInt>(i)), nullptr);
    EXPECT_EQ(manager.NewHandle(), -1);
    EXPECT_EQ(manager.AddParameter(std::make_unique<PatchParameterInt>(1)), nullptr);
    EXPECT_EQ(manager.AddParameter(std::make_unique<PatchParameterInt>(2)), nullptr);
    EXPECT_EQ(manager.GetParameterCount(), static_cast<size_t>(CPatchManager::handle_space));
    EXPECT_FALSE(manager.HasRoomForMore(1));
    EXPECT_TRUE(ui.message_boxes.empty()) << "the refusal is told by whoever asked";
    // A parameter with an id of its own outside the space still fits.
    auto outside = std::make_unique<PatchParameterInt>(3);
    outside->SetParameterId(CPatchManager::handle_space + 1);
    EXPECT_NE(manager.AddParameter(std::move(outside)), nullptr);
}

// A "Polyphony" outside 1..128 is held to the nearer end of the range where it is set and where
// it is read.
TEST_F(ContainerIdsTest, PolyphonyIsHeldToItsRangeWhenRead) {
    struct Case {
        const char* stored;
        const char* read;
    };
    for (const Case& c : {Case{"1000000", "128"}, Case{"129", "128"}, Case{"0", "1"}, Case{"-5", "1"},
                          Case{"64", "64"}, Case{"99999999999", "128"}}) {
        SCOPED_TRACE(c.stored);
        std::unique_ptr<CContainer> box = NewContainer();
        ASSERT_NE(box->FindPlug("Polyphony"), nullptr);
        box->FindPlug("Polyphony")->SetValueText(c.stored);
        EXPECT_EQ(box->FindPlug("Polyphony")->GetValueText(), c.read);
        platform::MemFile file = Stored(*box);
        std::unique_ptr<CContainer> loaded = Read(file);
        EXPECT_EQ(loaded->FindPlug("Polyphony")->GetValueText(), c.read);
    }
}

} // namespace
} // namespace kv::test
