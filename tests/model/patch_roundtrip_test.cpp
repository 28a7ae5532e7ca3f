/*
 * Stores nested patches in a memory archive, reads them back, and compares the bytes and a text
 * description of the object tree. BuildPatch makes the sample patch, store turns it into bytes,
 * load reads them and finishes the container, and describe_patch flattens the result to text. The
 * patch managers come from a program-wide factory pointer, which the fixture sets and clears and
 * which a test must change before it builds its patch. Further tests cut the stream short, store a
 * manager under an unregistered class name, and read two older container layouts written by hand.
 */
#include <gtest/gtest.h>

#include "model/base/model_services.h"
#include "model/document/container.h"
#include "model/document/container_registration.h"
#include "platform/framework/file.h"
#include "tests/model/patch_fixture.h"
#include "tests/support/owned_as.h"
#include "tests/tools/document_probe.h"

#include <map>
#include <sstream>

namespace kv::test {
namespace {

// A patch manager that stores its current patch and names, enough to show that the container
// stores and reads the manager's record in its place.
template <bool Registered>
class StoredPatchManager : public platform::Object, public patch_manager_base {
  public:
    static const platform::RuntimeClass runtime_class;
    const platform::RuntimeClass* GetRuntimeClass() const override { return &runtime_class; }

    CPatchManager* AsPatchManager() override { return reinterpret_cast<CPatchManager*>(this); }
    void SetContainer(CContainer* c) override { container = c; }
    int GetCurrentPatch() override { return current; }
    void SetCurrentPatch(int patch) override { current = patch; }
    // A negative index means the current patch. The map's operator[] adds an empty name for a
    // missing index, so even a read can add an entry to what Serialize stores.
    std::string GetPatchName(int index) override { return names[index < 0 ? current : index]; }
    void SetPatchName(const std::string& name, int index) override {
        names[index < 0 ? current : index] = name;
    }
    // Parameters are not modelled: these stubs answer like a manager that holds none and has room
    // for more, so the record consists only of the current patch and the names.
    void CopyCurrentPatchTo(int, int) override {}
    void GetOrCreateParameterOfPlug(CPlug2&, bool) override {}
    void RemoveParameterOfPlug(CPlug2&) override {}
    void RemoveStaleParameters() override {}
    void ReassignParameters() override {}
    size_t CountParameters() const override { return 0; }
    bool HasRoomForMore(size_t) const override { return true; }
    void WriteParameterBlock(CContainer&, platform::Archive&, bool) override {}
    bool ReadParameterBlock(CContainer&, platform::Archive&, bool) override { return true; }
    // The record is the current patch, the number of names, then an index and a text for each
    // name. The map iterates in ascending index order, so equal contents give equal bytes whatever
    // order the names were set in. Reading adds to the names already there, so it relies on a
    // freshly created object.
    void Serialize(platform::Archive& ar) override {
        if (ar.IsStoring()) {
            ar.WriteInt32(current);
            ar.WriteInt32(static_cast<int32_t>(names.size()));
            for (const auto& [index, name] : names) {
                ar.WriteInt32(index);
                ar.WriteText(name);
            }
            return;
        }
        current = ar.ReadInt32();
        const int32_t count = ar.ReadInt32();
        for (int32_t i = 0; i < count; ++i) {
            const int32_t index = ar.ReadInt32();
            names[index] = ar.ReadText();
        }
    }

    CContainer* container = nullptr;
    int current = 0;
    std::map<int, std::string> names;
};

// Each specialisation has its own class name, and the fixture registers only this one. That
// difference lets one template serve both the readable and the unknown case.
template <>
constinit const platform::RuntimeClass StoredPatchManager<true>::runtime_class{
    "RoundTripPatchManager", 1, false, &platform::CreateObjectOf<StoredPatchManager<true>>,
    &platform::Object::runtime_class};
// Never registered: stands for a manager class the reader does not know.
template <>
constinit const platform::RuntimeClass StoredPatchManager<false>::runtime_class{
    "UnknownPatchManager", 1, false, &platform::CreateObjectOf<StoredPatchManager<false>>,
    &platform::Object::runtime_class};

// The container argument is not used: a new manager has a null container until SetContainer is
// called, which describe_patch makes visible as "served" or "stray".
template <bool Registered>
std::unique_ptr<patch_manager_base> make_manager(CContainer&) {
    return std::make_unique<StoredPatchManager<Registered>>();
}

std::vector<uint8_t> store(CContainer& patch) {
    platform::MemFile file;
    platform::Archive ar(file, platform::Archive::Mode::store);
    ar.WriteObject(&patch);
    ar.Close();
    return file.bytes();
}

// Reads a main container the way the document loader does: read, attach, upgrade, initialise.
std::unique_ptr<CContainer> load(const std::vector<uint8_t>& bytes,
                                 int revision = CDocOb::current_file_version) {
    platform::MemFile file(bytes);
    std::unique_ptr<CContainer> patch;
    {
        // The revision scope covers only the read and ends before the upgrade, so UpgradeAfterLoad
        // is handed the revision explicitly. The patch is declared outside the block to outlive
        // the archive.
        file_version_scope version(revision);
        platform::Archive ar(file, platform::Archive::Mode::load);
        patch = ar.ReadOwned<CContainer>();
        // Nothing read from the stream may be left over without an owner.
        EXPECT_TRUE(ar.TakeUnclaimed().empty());
    }
    // The main container has no parent, hence the null. Initialise gets true for a patch that was
    // read, whereas BuildPatch passes false for new modules.
    patch->Attach(nullptr);
    patch->UpgradeAfterLoad(revision);
    patch->Initialise(true);
    return patch;
}

std::string rect_text(const DocRect& r) {
    std::ostringstream out;
    out << "(" << r.left << "," << r.top << "," << r.right << "," << r.bottom << ")";
    return out.str();
}

// Everything a stored patch keeps, one line per fact, children in list order.
void describe_patch(CDocOb* object, const std::string& indent, std::ostringstream& out) {
    // Wires sit in the same child list as modules but are not CUG objects here, so they are
    // handled first and end the recursion with a single line.
    if (auto* wire = dynamic_cast<CLine2*>(object)) {
        out << indent << wire_text(*wire) << "\n";
        return;
    }
    auto* module = dynamic_cast<CUG*>(object);
    // ASSERT_NE compiles only in a function returning void, which is why the text goes out through
    // a stream and a second overload returns the string.
    ASSERT_NE(module, nullptr);
    out << indent << object->GetRuntimeClass()->name << " " << module->GetRecord()->GetId() << " '"
        << module->GetTitle() << "' muted " << module->GetMuteByte() << " "
        << rect_text(module->GetViewRect(VIEW_STRUCTURE)) << rect_text(module->GetViewRect(VIEW_PANEL))
        << "\n";
    for (CPlug2* plug : module->GetPlugs()) {
        out << indent << "  plug " << plug->GetRuntimeClass()->name << " " << plug->GetIndex() << " '"
            << plug->get_name() << "' dir " << plug->GetDirection() << " type " << plug->GetDatatype()
            << " value '" << plug->get_value_text() << "' hidden " << plug->IsHidden() << " partner "
            << plug_ref(plug->GetPartner()) << " wires";
        // Each wire is named by its source plug, in the plug's own wire order, so a reordered wire
        // list changes the text as much as a lost wire does.
        for (CLine2* wire : plug->GetWires()) out << " [" << plug_ref(wire->GetFromPlug()) << "]";
        out << "\n";
    }
    auto* container = dynamic_cast<CContainer*>(object);
    if (container == nullptr) return;
    const DocPoint panel = container->GetViewOrigin(VIEW_PANEL);
    const DocPoint structure = container->GetViewOrigin(VIEW_STRUCTURE);
    out << indent << "  windows " << rect_text(container->GetWindowRect(VIEW_PANEL))
        << rect_text(container->GetWindowRect(VIEW_STRUCTURE)) << " origins " << panel.x << "," << panel.y
        << " " << structure.x << "," << structure.y << " flags " << container->GetWindowFlags() << " skin '"
        << container->GetSkin() << "' locked " << container->IsLocked() << " features "
        << container->GetControlsOnParent() << container->GetControlsOnModule()
        << container->GetIgnoreProgramChange() << "\n";
    // Prints a line only for a container that owns a manager of the registered stub type. With no
    // manager the cast gives null and the line is left out.
    if (auto* manager = dynamic_cast<StoredPatchManager<true>*>(container->GetOwnPatchManager())) {
        out << indent << "  manager current " << manager->current;
        for (const auto& [index, name] : manager->names) out << " " << index << "=" << name;
        out << (manager->container == container ? " served" : " stray") << "\n";
    }
    // Children follow in list order with four more spaces of indent, so comparing two descriptions
    // also compares nesting and child order.
    for (CDocOb* child : container->GetChildren()) describe_patch(child, indent + "    ", out);
}

std::string describe_patch(CContainer& patch) {
    std::ostringstream out;
    describe_patch(&patch, "", out);
    return out.str();
}

class PatchRoundTripTest : public ::testing::Test {
  protected:
    // Constructed before the constructor body runs, so the registrations there come after it.
    TypesRegistered types;

    PatchRoundTripTest() {
        register_type<wall_plugs>("IO Mod", MI_CONTAINER_LIKE | MI_CONTAINER_IO | MI_STRUCTURE_VIEW);
        register_container_module(ModuleFactory::Instance());
        platform::RegisterRuntimeClass(StoredPatchManager<true>::runtime_class);
        program_model_services().patch_managers = &make_manager<true>;
    }
    // The factory pointer is shared by the whole program. Clearing it here keeps later tests from
    // using this factory, including when a test has replaced it with another.
    ~PatchRoundTripTest() override { program_model_services().patch_managers = nullptr; }

    template <class T = CUG>
    static T* Add(CContainer& parent, const std::string& type, const std::string& title) {
        // The cast is unchecked, so the caller must choose a T that fits the type name, as
        // CContainer does for "Container".
        auto* module = static_cast<T*>(parent.AddChild(CDocOb::CreateModuleByName(type)));
        module->Initialise(false);
        module->SetTitle(title);
        return module;
    }

    // Main: Osc and Mixer feeding container Voice through two wall points; Voice holds Filter
    // (a locked container with its own program domain) fed through its wall, and a sink; the
    // mixer's spare inputs multiplied as wires arrived.
    std::unique_ptr<CContainer> BuildPatch() {
        auto main = test::owned_as<CContainer>(CDocOb::CreateModuleByName("Container"));
        main->Initialise(false);
        main->SetTitle("Main");
        CUG* osc = Add(*main, "T Osc", "Osc");
        CUG* mixer = Add(*main, "T Mixer", "Mixer");
        auto* voice = Add<CContainer>(*main, "Container", "Voice");
        EXPECT_NE(plug(osc, "Audio Out")->Connect(plug(mixer, "Input")), nullptr);
        // Osc2 is added after the first wire, so modules and wires are created in mixed order.
        CUG* osc2 = Add(*main, "T Osc", "Osc2");
        EXPECT_NE(plug(osc2, "Audio Out")->Connect(plug(mixer, "Input")), nullptr);
        // A wire to Spare makes a wall point that is found below on the inner IO module under the
        // source plug's name: the mixer's Out as "Out", the oscillator's List Out as "List Out".
        EXPECT_NE(plug(mixer, "Out")->Connect(voice->FindPlug("Spare")), nullptr);
        EXPECT_NE(plug(osc, "List Out")->Connect(voice->FindPlug("Spare")), nullptr);
        osc->SetViewRect(VIEW_STRUCTURE, {10, 20, 60, 80});
        osc->ToggleMute();
        plug(mixer, "Choice")->SetValueText("1");

        CUG* io = voice->FindOrCreateIoModule();
        CUG* sink = Add(*voice, "T Sink", "Sink");
        auto* filter = Add<CContainer>(*voice, "Container", "Filter");
        Add(*filter, "Patch Select", "Select");
        EXPECT_NE(plug(io, "Out")->Connect(plug(sink, "Audio In")), nullptr);
        EXPECT_NE(plug(io, "List Out")->Connect(plug(sink, "List In")), nullptr);
        EXPECT_NE(plug(io, "Out")->Connect(filter->FindPlug("Spare")), nullptr);
        CUG* filter_io = filter->FindOrCreateIoModule();
        CUG* vca = Add(*filter, "VCA", "Amp");
        EXPECT_NE(plug(filter_io, "Out")->Connect(plug(vca, "Signal")), nullptr);
        filter->ToggleLocked();
        filter->SetIgnoreProgramChange(true);
        filter->SetSkin("Chrome");
        // The rectangles and the origin use different numbers throughout, so swapped fields or
        // swapped coordinates would show in the description.
        filter->SetViewRect(VIEW_PANEL, {1, 2, 3, 4});
        filter->SetWindowRect(VIEW_PANEL, 5, 6, 7, 8);
        filter->SetViewOrigin(VIEW_STRUCTURE, -3, 9);
        filter->AddWindowFlag(WINDOW_FLAG_STRUCTURE | WINDOW_FLAG_AUTOMATION);
        // Names patch 3 without selecting it, so this manager is described as "current 0
        // 3=Bright".
        filter->SetPatchName(3, "Bright");
        voice->SetControlsOnParent(true);
        // Makes the child order differ from the order of creation, so the round trip has to keep
        // the list order itself.
        voice->MoveToBack(sink);

        main->SetPatchName(0, "Init");
        // Selects patch 2 while only patch 0 has a name, which shows that the selection and the
        // names are stored independently: "current 2 0=Init".
        main->SelectPatch(2);
        main->SetViewOrigin(VIEW_PANEL, 11, 12);
        return main;
    }
};

TEST_F(PatchRoundTripTest, ANestedPatchReadsBackEqualAndStoresTheSameBytesAgain) {
    std::unique_ptr<CContainer> original = BuildPatch();
    const std::string before = describe_patch(*original);
    // Both manager lines must be present before any comparison. If they were missing from every
    // description, the equality check below would still pass.
    ASSERT_NE(before.find("manager current 2 0=Init"), std::string::npos) << before;
    ASSERT_NE(before.find("manager current 0 3=Bright"), std::string::npos) << before;
    const std::vector<uint8_t> first = store(*original);

    std::unique_ptr<CContainer> once = load(first);
    const std::vector<uint8_t> second = store(*once);
    std::unique_ptr<CContainer> twice = load(second);
    // The description is compared after two rounds, and the bytes after each of them, so a change
    // that appears only on the second pass is caught too.
    EXPECT_EQ(describe_patch(*twice), before);
    EXPECT_EQ(store(*twice), first);
    EXPECT_EQ(second, first);

    // One round keeps the modules and each container's wires in order.
    std::vector<std::string> wires_before, wires_once;
    // Only direct children of the main container are visited, and each wire is represented by its
    // target plug.
    for (CDocOb* child : original->GetChildren())
        if (auto* wire = dynamic_cast<CLine2*>(child)) wires_before.push_back(plug_ref(wire->GetToPlug()));
    for (CDocOb* child : once->GetChildren())
        if (auto* wire = dynamic_cast<CLine2*>(child)) wires_once.push_back(plug_ref(wire->GetToPlug()));
    EXPECT_EQ(wires_once, wires_before);
}

// Disabled while a plug that fails in the middle of its wire list leaves the wires read before
// the failure pointing at it: they are deleted after it and touch it (the plug reader has to list
// each wire as soon as it has read it).
TEST_F(PatchRoundTripTest, EveryTruncatedStreamFailsCleanly) {
    std::unique_ptr<CContainer> original = BuildPatch();
    const std::vector<uint8_t> bytes = store(*original);
    // Tries each proper prefix, from the empty stream to one byte short of the whole. The full
    // length is left out because it reads without an error.
    for (size_t length = 0; length < bytes.size(); ++length) {
        platform::MemFile file(
            std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(length)));
        file_version_scope version(CDocOb::current_file_version);
        platform::Archive ar(file, platform::Archive::Mode::load);
        EXPECT_THROW((void)ar.ReadOwned<CContainer>(), platform::ArchiveException) << "prefix " << length;
    }
}

TEST_F(PatchRoundTripTest, AStoredPatchManagerIsReadOnlyWhenItsClassIsKnown) {
    // Must be set before BuildPatch, because the managers are made while the patch is built. The
    // stream then names "UnknownPatchManager", which the fixture never registers.
    program_model_services().patch_managers = &make_manager<false>;
    std::unique_ptr<CContainer> unknown = BuildPatch();
    const std::vector<uint8_t> bytes = store(*unknown);
    platform::MemFile file(bytes);
    platform::Archive ar(file, platform::Archive::Mode::load);
    // A try block instead of EXPECT_THROW, because the cause carried by the exception is checked
    // as well.
    try {
        (void)ar.ReadOwned<CContainer>();
        ADD_FAILURE() << "read a patch manager of an unknown class";
    } catch (const platform::ArchiveException& e) {
        EXPECT_EQ(e.cause(), platform::ArchiveException::Cause::bad_class);
    }

    // Without a patch manager the container stores a null object and reads back without one.
    program_model_services().patch_managers = nullptr;
    // BuildPatch still names and selects patches here, so those calls also run with no manager
    // factory installed.
    std::unique_ptr<CContainer> bare = BuildPatch();
    std::unique_ptr<CContainer> read = load(store(*bare));
    EXPECT_EQ(read->GetOwnPatchManager(), nullptr);
    EXPECT_EQ(store(*read).size(), store(*bare).size());
}

// Writes the container layout of an older revision under the container's class name.
class OldContainerWriter : public CContainer {
  public:
    // The archive stores this class name, so the reader creates a plain CContainer and runs its
    // own reading code on the layout written below.
    const platform::RuntimeClass* GetRuntimeClass() const override { return &CContainer::runtime_class; }
    void Serialize(platform::Archive& ar) override {
        // Calls the module base directly and skips CContainer::Serialize, whose current layout
        // would otherwise be written as well.
        CUG::Serialize(ar);
        // Layouts above 95269 hold a patch manager object at this point, here null. Older ones
        // have no such slot and carry program names further down.
        if (revision > 95269) ar.WriteObject(nullptr);
        ar.WriteInt32(static_cast<int32_t>(stored_children.size()));
        for (const auto& child : stored_children) ar.WriteObject(child.get()); // no null object after them
        // The order matters: the test reads the first rectangle back as the panel view, the third
        // as the structure window, and the last two of the four integers, 9 and 10, as the
        // structure origin.
        ar.WriteRect({1, 1, 2, 2});
        ar.WriteRect({3, 3, 4, 4});
        ar.WriteRect({5, 5, 6, 6});
        for (int32_t v : {7, 8, 9, 10}) ar.WriteInt32(v);
        ar.WriteInt32(WINDOW_FLAG_PANEL);
        ar.WriteText("Old Skin");
        // Up to 95269 the program names and the current index follow the skin. Index 1 selects
        // "Second", which the reader must move into the patch manager.
        if (revision <= 95269) {
            ar.WriteTextArray(std::vector<std::string>{"First", "Second"});
            ar.WriteInt32(1);
        }
        // Read back as the locked state.
        ar.WriteByte(1);
    }

    // Set this before storing. Serialize does not write it, so load must be given the same number
    // to read the matching layout.
    int revision = 0;
    // Owned here and kept apart from the container's own child list, so the test decides exactly
    // which children are stored and in what order.
    std::vector<std::unique_ptr<CUG>> stored_children;
};

TEST_F(PatchRoundTripTest, OlderRevisionsReadACountedChildListAndTheirProgramNames) {
    // The two revisions lie on either side of 95269: 95320 writes the null manager object, 95000
    // writes the program names instead.
    for (int revision : {95320, 95000}) {
        SCOPED_TRACE(revision);
        OldContainerWriter old;
        // This writer is built directly and not through CreateModuleByName, so its type record has
        // to be set by hand.
        old.SetRecord(record("Container"));
        old.revision = revision;
        for (const char* title : {"Near", "Far"}) {
            old.stored_children.emplace_back(CDocOb::CreateModuleByName("VCA"));
            old.stored_children.back()->SetTitle(title);
        }
        platform::MemFile file;
        {
            platform::Archive ar(file, platform::Archive::Mode::store);
            ar.WriteObject(&old);
            ar.Close();
        }
        std::unique_ptr<CContainer> read = load(file.bytes(), revision);
        // An ASSERT, so that a wrong count ends the test before children are fetched by index.
        ASSERT_EQ(read->GetChildCount(), 2u);
        // Stored from the tail: the last one read stands at the head.
        EXPECT_EQ(read->GetChild(0)->GetTitle(), "Far");
        EXPECT_EQ(read->GetChild(0)->GetParent(), read.get());
        EXPECT_EQ(read->GetViewRect(VIEW_PANEL), (DocRect{1, 1, 2, 2}));
        EXPECT_EQ(read->GetWindowRect(VIEW_STRUCTURE), (DocRect{5, 5, 6, 6}));
        EXPECT_EQ(read->GetViewOrigin(VIEW_STRUCTURE), (DocPoint{9, 10}));
        EXPECT_EQ(read->GetWindowFlags(), WINDOW_FLAG_PANEL);
        EXPECT_EQ(read->GetSkin(), "Old Skin");
        EXPECT_TRUE(read->IsLocked());
        auto* manager = dynamic_cast<StoredPatchManager<true>*>(read->GetOwnPatchManager());
        // Required for both revisions: even the 95320 stream, which holds a null manager, must end
        // up with one after load.
        ASSERT_NE(manager, nullptr);
        if (revision <= 95269) {
            EXPECT_EQ(manager->current, 1);
            EXPECT_EQ(manager->names[1], "Second");
        }
    }
}

} // namespace
} // namespace kv::test
