/*
 * Exercises the patch manager: its patch names, its table of parameters keyed by id, the record it
 * stores and loads, and the frames it sends to the engine. PatchManagerTest works on the fixture's
 * container, where one "T Knobs" module brings seven parameters; ManagerRecordTest feeds
 * hand-written records to a fresh manager; DocumentContainerTest reaches the manager through a
 * real CContainer. A typical check sets a value for one patch, then copies, stores, moves or sends
 * it, and afterwards compares the parameter, its plug and the lookups by plug and by id.
 */
#include "model/patches/patch_manager.h"

#include "model/base/model_services.h"
#include "model/document/container.h"
#include "model/document/container_registration.h"

#include "patch_test_fixture.h"
#include "platform/framework/archive.h"
#include "platform/framework/file.h"
#include "platform/framework/random.h"
#include "support/owned_as.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

namespace kv::test {
namespace {

using PatchManagerTest = PatchDomain;

// A patch without a stored name gets one built from index + 1, padded to three places: index 0
// gives "Patch" and a right-aligned 1, index 127 gives "Patch 128". Index -1 stands for the
// current patch in both the getter and the setter.
TEST_F(PatchManagerTest, PatchNames) {
    struct Case {
        int index;
        const char* expected;
    };
    for (const Case& c : {Case{0, "Patch   1"}, Case{9, "Patch  10"}, Case{127, "Patch 128"}})
        EXPECT_EQ(manager().GetPatchName(c.index), c.expected);

    // Names are kept in full, whatever their characters.
    const std::string name = "Klänge – 音色 🎹";
    manager().SetPatchName(name, 5);
    EXPECT_EQ(manager().GetPatchName(5), name);
    manager().SetCurrentPatch(5);
    EXPECT_EQ(manager().GetPatchName(-1), name);
    manager().SetPatchName("Lead", -1);
    EXPECT_EQ(manager().GetPatchName(5), "Lead");
    // Index 128 is one past the last patch, so the name is dropped. The table holds just the names
    // that were set, hence one entry: slot 5, written twice.
    manager().SetPatchName("lost", 128);
    EXPECT_EQ(manager().GetPatchNames().size(), 1u);
}

// A new parameter starts with id 0. The table is empty for the first, so 0 is free and stays; the
// second also arrives with 0 and gets another id, and a negative id is replaced in the same way. A
// clash in AddParameter therefore never loses a parameter, unlike a clash met while loading.
TEST_F(PatchManagerTest, IdsAreUniqueAndTheFirstParameterKeepsZero) {
    CPatchManager empty;
    auto first = std::make_unique<PatchParameterInt>(1);
    EXPECT_EQ(empty.AddParameter(std::move(first))->GetParameterId(), 0);
    auto clash = std::make_unique<PatchParameterInt>(2);
    PatchParameter_base* second = empty.AddParameter(std::move(clash));
    EXPECT_NE(second->GetParameterId(), 0);
    auto negative = std::make_unique<PatchParameterInt>(3);
    negative->SetParameterId(-1);
    PatchParameter_base* third = empty.AddParameter(std::move(negative));
    EXPECT_GE(third->GetParameterId(), 0);
    EXPECT_EQ(empty.GetParameterCount(), 3u);
    EXPECT_EQ(third->GetManager(), &empty);

    std::set<int32_t> ids;
    for (const auto& [id, p] : manager().GetParameters()) {
        // The table's key and the id inside the parameter must agree, because lookups use the key
        // while records store the parameter's own id.
        EXPECT_EQ(id, p->GetParameterId());
        ids.insert(id);
        EXPECT_LE(id, 0xFFFF);
    }
    EXPECT_EQ(ids.size(), manager().GetParameterCount());
}

// Copying the current patch makes every parameter equal across the range, without messages.
TEST_F(PatchManagerTest, CopyCurrentPatch) {
    StartEngine();
    plug_variable<int, MetaData_none>("Steps").set_value(11);
    // Discards the frame caused by the edit above, so that the emptiness check after the copy sees
    // the copy alone.
    take_frames(engine.queue);
    // The range is clamped to 0..127 and not refused: -10 becomes 0 and 400 becomes 127, so all
    // 128 slots take the 11 of patch 0.
    manager().CopyCurrentPatchTo(-10, 400);
    EXPECT_TRUE(take_frames(engine.queue).empty());
    auto& steps = parameter<PatchParameterInt>("Steps");
    for (int patch = 0; patch < 128; ++patch) EXPECT_EQ(steps.GetPatchValue(patch), 11);

    // A range whose end lies before its start copies nothing. Patch 9 gets a value different from
    // the current patch's 11, so swapped bounds would show up as 11 here.
    steps.SetPatchValue(9, 1);
    manager().CopyCurrentPatchTo(9, 8);
    EXPECT_EQ(steps.GetPatchValue(9), 1);
}

// The container's record holds the current patch, the names and every parameter; read back,
// each parameter finds its plug again and the plug shows the current patch's value.
TEST_F(PatchManagerTest, RecordRoundTrip) {
    manager().SetPatchName("Bass ♭", 3);
    parameter<PatchParameterInt>("Steps").SetPatchValue(3, 33);
    parameter<PatchParameterEnum>("Mode").SetPatchValue(3, 2);
    parameter<PatchParameterEnum>("Mode").GetMidiControllerVariable().set_value(0x2000001);
    manager().SetCurrentPatch(3);
    // Remembers the kind of each parameter by id, so that the loaded table can be compared entry
    // by entry without relying on the order of modules.
    std::map<int32_t, int> kinds;
    for (const auto& [id, p] : manager().GetParameters()) kinds[id] = p->GetTypeId();

    std::unique_ptr<FakeContainer> loaded = round_trip(*container);
    auto* read = dynamic_cast<PatchContainer*>(loaded.get());
    ASSERT_NE(read, nullptr);
    ASSERT_NE(read->manager, nullptr);
    CPatchManager& m = *read->manager;
    EXPECT_EQ(m.GetCurrentPatch(), 3);
    EXPECT_EQ(m.GetPatchName(3), "Bass ♭");
    // Patch 4 was never named, so after loading it must still get the generated name, which counts
    // from 1.
    EXPECT_EQ(m.GetPatchName(4), "Patch   5");
    ASSERT_EQ(m.GetParameterCount(), kinds.size());
    for (const auto& [id, p] : m.GetParameters()) {
        EXPECT_EQ(p->GetTypeId(), kinds[id]);
        EXPECT_EQ(p->GetManager(), &m);
        ASSERT_NE(p->GetPlug(), nullptr);
        // Ties the plug to the loaded tree: its module's parent has to be the container just read,
        // not the one that was stored.
        EXPECT_EQ(p->GetPlug()->GetOwner()->GetParent(), read);
    }
    CUG* module = nullptr;
    for (CUG* m2 : read->Modules())
        if (m2->FindPlug("Steps") != nullptr) module = m2;
    ASSERT_NE(module, nullptr);
    auto* steps = dynamic_cast<PatchParameterInt*>(m.FindParameterByPlug(module->FindPlug("Steps")));
    ASSERT_NE(steps, nullptr);
    EXPECT_EQ(steps->GetPatchValue(3), 33);
    // Patch 2 was not touched and keeps 7, the value the plug gave to each slot when the parameter
    // was made. Patch 3 holds 33, and as the current patch it is also what the plug shows.
    EXPECT_EQ(steps->GetPatchValue(2), 7);
    auto* variable =
        dynamic_cast<variable_base<int, MetaData_none>*>(module->FindPlug("Steps")->GetFeatureVariable());
    ASSERT_NE(variable, nullptr);
    EXPECT_EQ(variable->get_value(), 33);
    EXPECT_EQ(m.FindParameterByPlug(module->FindPlug("Mode"))->GetMidiController(), 0x2000001);
}

// Hand-built manager records for the reading rules.
class ManagerRecordTest : public PatchDomain {
  protected:
    // Stores with whatever `write` emits, then loads it into a new manager as if the document had
    // the given revision. The revision applies to the load alone: `write` runs before the scope
    // exists, so a parameter that serializes itself there uses the current layout. An exception
    // from Serialize leaves through this method and takes the half-read manager with it.
    std::unique_ptr<CPatchManager> Read(const std::function<void(platform::Archive&)>& write, int revision) {
        platform::MemFile file;
        {
            // The block ends the storing archive before the file is rewound and a second archive
            // is opened on it.
            platform::Archive ar(file, platform::Archive::Mode::store);
            write(ar);
            ar.Close();
        }
        file.Seek(0, platform::File::SeekFrom::begin);
        file_version_scope version(revision);
        platform::Archive ar(file, platform::Archive::Mode::load);
        auto m = std::make_unique<CPatchManager>();
        m->Serialize(ar);
        return m;
    }
    // The start common to the hand-written records: current patch 7, then a count of two names,
    // each as index and text.
    static void Head(platform::Archive& ar) {
        ar.WriteInt32(7);
        ar.WriteInt32(2);
        ar.WriteInt32(1);
        ar.WriteText("One");
        ar.WriteInt32(1); // the same index again: the first name stays
        ar.WriteText("Again");
    }
    // The type id stands before the parameter's own record, since the manager has to know which
    // class to create before that object can read the rest. The layout is the current one, so
    // these records fit loads at current_file_version.
    static void Parameter(platform::Archive& ar, int32_t id, int32_t value) {
        PatchParameterInt p(value);
        p.SetParameterId(id);
        ar.WriteInt32(PP_TYPE_INT);
        p.Serialize(ar);
    }
    // A record of revision 95311..95390: id and plug only before the type id and values.
    static void OldParameter(platform::Archive& ar, int32_t id, int32_t value) {
        // The type id appears twice: first for the manager, which picks the class by it, and again
        // inside the parameter's record, where it precedes the count of values (1) and the single
        // value.
        ar.WriteInt32(PP_TYPE_INT);
        ar.WriteInt32(id);
        ar.WriteObject(nullptr);
        ar.WriteInt32(PP_TYPE_INT);
        ar.WriteInt32(1);
        ar.WriteInt32(value);
    }
};

// Three layouts are covered. At 95310 the record ends after the names; at 95315 a count precedes
// the parameters; the current layout has no count and closes the list with a negative type id.
TEST_F(ManagerRecordTest, OldRevisionsHoldLess) {
    auto names_only = Read([](platform::Archive& ar) { Head(ar); }, 95310);
    EXPECT_EQ(names_only->GetCurrentPatch(), 7);
    EXPECT_EQ(names_only->GetPatchName(1), "One");
    EXPECT_EQ(names_only->GetParameterCount(), 0u);

    // A count of 0 ends the list although no -1 follows.
    auto counted = Read(
        [](platform::Archive& ar) {
            Head(ar);
            ar.WriteInt32(0);
        },
        95315);
    EXPECT_EQ(counted->GetParameterCount(), 0u);

    auto two = Read(
        [](platform::Archive& ar) {
            Head(ar);
            ar.WriteInt32(2);
            OldParameter(ar, 4, 40);
            OldParameter(ar, 5, 50);
            // If the reader looked for a terminator instead of trusting the count of 2, it would
            // take 123 for a type id and the load would fail.
            ar.WriteInt32(123); // past the count: not read
        },
        95315);
    EXPECT_EQ(two->GetParameterCount(), 2u);
    // The "handle" in this lookup is the parameter id stored in the record, not the value
    // get_handle() returns for messages.
    EXPECT_EQ(static_cast<PatchParameterInt*>(two->FindParameterByHandle(5))->GetPatchValue(0), 50);
}

// Here the second parameter is dropped, where AddParameter would give it a new id. Its record
// still has to be read to the end, otherwise the -1 that closes the list would not be found. Of
// the values 40 and 99 under id 4, the 40 survives.
TEST_F(ManagerRecordTest, ADuplicateIdKeepsTheFirstParameter) {
    auto m = Read(
        [](platform::Archive& ar) {
            Head(ar);
            Parameter(ar, 4, 40);
            Parameter(ar, 4, 99);
            ar.WriteInt32(-1);
        },
        CDocOb::current_file_version);
    ASSERT_EQ(m->GetParameterCount(), 1u);
    EXPECT_EQ(static_cast<PatchParameterInt*>(m->FindParameterByHandle(4))->GetPatchValue(0), 40);
    EXPECT_EQ(m->FindParameterByHandle(4)->GetManager(), m.get());
}

// The record of an unknown kind cannot be passed over: the load fails with the archive's
// bad-class error.
TEST_F(ManagerRecordTest, AnUnregisteredTypeIdFailsTheLoad) {
    for (int type_id : {3, 21, 99}) {
        SCOPED_TRACE(type_id);
        try {
            Read(
                [type_id](platform::Archive& ar) {
                    Head(ar);
                    ar.WriteInt32(type_id);
                    ar.WriteInt32(0);
                },
                CDocOb::current_file_version);
            ADD_FAILURE() << "no error";
        } catch (const platform::ArchiveException& e) {
            // The cause is compared because the same exception class also reports other broken
            // records, such as a negative name count.
            EXPECT_EQ(e.cause(), platform::ArchiveException::Cause::bad_class);
        }
    }
}

// A negative number is an error as a name count, although the same -1 in the place of a type id
// ends the parameter list normally.
TEST_F(ManagerRecordTest, ANegativeNameCountIsRefused) {
    EXPECT_THROW(Read(
                     [](platform::Archive& ar) {
                         ar.WriteInt32(0);
                         ar.WriteInt32(-1);
                     },
                     CDocOb::current_file_version),
                 platform::ArchiveException);
}

// While a selection is copied only the parameters of selected modules are written.
TEST_F(PatchManagerTest, ACopiedSelectionHoldsOnlyItsParameters) {
    CUG* other = container->Add("T Knobs");
    other->SetSelected(true, false);
    platform::MemFile file;
    {
        // The selection container is static state that Serialize consults while storing. It has to
        // be set back to null afterwards, or later stores would be filtered as well.
        CDocOb::SetSelectionContainer(container.get());
        platform::Archive ar(file, platform::Archive::Mode::store);
        manager().Serialize(ar);
        ar.Close();
        CDocOb::SetSelectionContainer(nullptr);
    }
    // Collects the ids through the lookup by plug, which gives null for plugs without a parameter,
    // such as "Signal".
    std::set<int32_t> expected;
    for (CPlug2* p : other->GetPlugs())
        if (PatchParameter_base* parameter = manager().FindParameterByPlug(p))
            expected.insert(parameter->GetParameterId());
    file.Seek(0, platform::File::SeekFrom::begin);
    platform::Archive ar(file, platform::Archive::Mode::load);
    ar.ReadInt32();               // current patch
    EXPECT_EQ(ar.ReadInt32(), 0); // names
    std::set<int32_t> written_ids;
    int written = 0;
    // Reads the list by hand the way the manager does: the loop consumes the type id, the object
    // made from it consumes its own record, and a negative type id ends the loop. Making the
    // object must come first, as only its class knows how long the record is.
    for (int32_t type = ar.ReadInt32(); type >= 0; type = ar.ReadInt32()) {
        auto made = PersistanceRegister_base::create_as<PatchParameter_base>(type);
        ASSERT_NE(made, nullptr);
        made->Serialize(ar);
        written_ids.insert(made->GetParameterId());
        ++written;
    }
    EXPECT_EQ(written_ids, expected);
    // The set of ids would hide a parameter written twice; the count of 7 shows that each was
    // written once.
    EXPECT_EQ(written, 7);
    EXPECT_EQ(ar.BytesLeft(), 0u);
}

// Values an older module kept itself reach its new parameter.
TEST_F(PatchManagerTest, PendingValuesAreApplied) {
    auto values = std::make_unique<pending_patch_values>();
    values->parameter_id = 4321;
    values->data_type = DT_ENUM;
    // 0x10002 is 65538; an enumeration keeps the low 16 bits, so each slot but the second ends up
    // as 2. Slot 1 is set to 0 to show that values land in their own patch and are not spread from
    // one.
    values->int_values.assign(128, 0x10002); // low 16 bits: 2
    values->int_values[1] = 0;
    values->controller_number = 101;
    values->parameter_number = 5;
    values->ignore_program_change = false;
    values->name = "Old Mode";

    auto module = CDocOb::CreateModuleByName("T Knobs");
    // The record is filed under the module's address before the module joins the container.
    // AddChild takes over the same object, so the address is still valid as the key when the
    // parameter comes to claim its values.
    CPatchManager::pending_patch_values_add(module.get(), std::move(values));
    CPatchManager::pending_patch_values_add(module.get(),
                                            std::make_unique<pending_patch_values>()); // ignored
    auto* added = static_cast<CUG*>(container->AddChild(std::move(module)));
    added->Initialise(false);

    // The first patch-parameter plug made takes the record.
    auto* mode = dynamic_cast<PatchParameterEnum*>(manager().FindParameterByPlug(added->FindPlug("Mode")));
    ASSERT_NE(mode, nullptr);
    // The stored id replaces the one the new parameter would have been given, and the lookup by id
    // has to follow it.
    EXPECT_EQ(mode->GetParameterId(), 4321);
    EXPECT_EQ(manager().FindParameterByHandle(4321), mode);
    EXPECT_EQ(mode->GetMidiController(), 0x3000005);
    EXPECT_EQ(mode->GetName(), "Old Mode");
    EXPECT_EQ(mode->GetPatchValue(0), 2);
    EXPECT_EQ(mode->GetPatchValue(1), 0);
    EXPECT_EQ((plug_variable<short, MetaData_enum>("Mode").get_value()), 1); // the other module's plug
    auto* variable =
        dynamic_cast<variable_base<short, MetaData_enum>*>(added->FindPlug("Mode")->GetFeatureVariable());
    EXPECT_EQ(variable->get_value(), 2);
    // Applying the record used it up, and the second, ignored one was not queued behind it, so
    // nothing is left to take.
    EXPECT_EQ(CPatchManager::pending_patch_values_take(added), nullptr);
}

TEST_F(PatchManagerTest, PendingControllerCodes) {
    struct Case {
        int32_t controller;
        int32_t number;
        int32_t code;
    };
    // The code carries a kind in its upper part and a number below it. Controller 101 with number
    // 5 gives 0x3000000 + 5; 99 with 300 gives 0x4000000 + 0x12C; an ordinary controller is its
    // own number, so 7 gives 0x2000000 + 7; -1 stays -1 for none.
    for (const Case& c :
         {Case{101, 5, 0x3000005}, Case{99, 300, 0x400012C}, Case{-1, 0, -1}, Case{7, 0, 0x2000007}}) {
        PatchParameterFloat p(0.0f);
        pending_patch_values values;
        values.data_type = DT_FLOAT;
        values.double_values = {1.5, 2.5};
        values.controller_number = c.controller;
        values.parameter_number = c.number;
        values.parameter_id = p.GetParameterId();
        manager().ApplyPendingValues(p, values);
        EXPECT_EQ(p.GetMidiController(), c.code);
        EXPECT_EQ(p.GetPatchValue(1), 2.5f);
        // The record is passed by reference and its values are consumed, so one record cannot
        // serve two parameters.
        EXPECT_TRUE(values.double_values.empty());
    }
}

// Removal is checked at three levels: one plug's parameter, which leaves the module's other six;
// deleting the module, which takes those six; and the sweep for parameters whose plug no longer
// qualifies.
TEST_F(PatchManagerTest, ParametersGoWithTheirPlugs) {
    const size_t before = manager().GetParameterCount();
    CUG* other = container->Add("T Knobs");
    EXPECT_EQ(manager().GetParameterCount(), before + 7);
    manager().RemoveParameterOfPlug(*other->FindPlug("Mode"));
    EXPECT_EQ(manager().FindParameterByPlug(other->FindPlug("Mode")), nullptr);
    EXPECT_EQ(manager().GetParameterCount(), before + 6);
    other->Delete();
    EXPECT_EQ(manager().GetParameterCount(), before);

    // A parameter whose plug is no longer a patch-parameter plug goes at the container's start.
    auto stray = std::make_unique<PatchParameterFloat>(0.0f);
    // "Signal" is a plain plug without a parameter. AddParameter accepts the binding, and the
    // sweep has to remove this entry and leave the seven of `knobs` alone.
    stray->SetPlug(plug(knobs, "Signal"));
    manager().AddParameter(std::move(stray));
    manager().RemoveStaleParameters();
    EXPECT_EQ(manager().GetParameterCount(), before);
}

// A listed parameter bound to another plug is found through that plug only, under the id it had,
// and a removal through that plug takes it out of the table.
TEST_F(PatchManagerTest, AParameterBoundToAnotherPlugIsFoundAndRemovedThroughIt) {
    CUG* other = container->Add("T Knobs");
    CPlug2* from = other->FindPlug("Mode");
    CPlug2* to = plug(knobs, "Signal"); // a plug without a parameter of its own
    ASSERT_EQ(manager().FindParameterByPlug(to), nullptr);
    PatchParameter_base* moved = manager().FindParameterByPlug(from);
    ASSERT_NE(moved, nullptr);
    const int32_t id = moved->GetParameterId();
    const size_t before = manager().GetParameterCount();

    // The change is made on the parameter, not through the manager, so the lookup by plug must
    // follow the parameter's present plug and not the one it was listed with.
    moved->SetPlug(to);
    EXPECT_EQ(manager().FindParameterByPlug(from), nullptr);
    EXPECT_EQ(manager().FindParameterByPlug(to), moved);
    EXPECT_EQ(manager().FindParameterByHandle(id), moved);

    manager().RemoveParameterOfPlug(*to);
    EXPECT_EQ(manager().FindParameterByPlug(to), nullptr);
    EXPECT_EQ(manager().FindParameterByHandle(id), nullptr);
    EXPECT_EQ(manager().GetParameterCount(), before - 1);
}

// A module that now sits in a container with its own manager hands its parameters over: under
// their ids when free there, else under new ones; they show the new manager's current patch.
TEST_F(PatchManagerTest, ReassignMovesParametersToTheManagerInCharge) {
    auto inner_owned = std::make_unique<PatchContainer>(record("T Container"));
    // AddChild takes ownership, so a plain pointer is kept for the later checks.
    PatchContainer* inner = inner_owned.get();
    container->AddChild(std::move(inner_owned));
    auto clash = std::make_unique<PatchParameterInt>(0);
    const int32_t taken_id = manager().FindParameterByPlug(plug(knobs, "Steps"))->GetParameterId();
    clash->SetParameterId(taken_id);
    // This parameter has no plug and exists just to occupy the id of "Steps" in the inner manager.
    // "Mode" finds its id free there and keeps it.
    inner->manager->AddParameter(std::move(clash));
    inner->manager->SetCurrentPatch(6);
    // The outer manager stays at patch 0, so 66 is stored but not shown. It appears at the plug
    // once the inner manager, whose current patch is 6, takes over.
    parameter<PatchParameterInt>("Steps").SetPatchValue(6, 66);

    std::map<std::string, int32_t> ids;
    for (const char* name : {"Mode", "Steps"})
        ids[name] = manager().FindParameterByPlug(plug(knobs, name))->GetParameterId();

    // Move the module: take it out of the outer container and into the inner one.
    container->RemoveChild(knobs);
    // RemoveChild detaches the module without destroying it, so ownership has to be picked up
    // again here.
    inner->AddChild(std::unique_ptr<CDocOb>(knobs));
    manager().ReassignParameters();

    EXPECT_EQ(manager().GetParameterCount(), 0u);
    // Seven parameters came over with the module, and the clashing one was already there.
    EXPECT_EQ(inner->manager->GetParameterCount(), 8u);
    PatchParameter_base* mode = inner->manager->FindParameterByPlug(plug(knobs, "Mode"));
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->GetParameterId(), ids["Mode"]);
    EXPECT_EQ(mode->GetManager(), inner->manager.get());
    PatchParameter_base* steps = inner->manager->FindParameterByPlug(plug(knobs, "Steps"));
    ASSERT_NE(steps, nullptr);
    EXPECT_NE(steps->GetParameterId(), taken_id);
    EXPECT_EQ((plug_variable<int, MetaData_none>("Steps").get_value()), 66);
}

// Building the engine graph makes the engine-side manager under this manager's handle and sends
// one "init" per parameter, in ascending id order.
TEST_F(PatchManagerTest, CreateDspObjectSendsOneInitPerParameter) {
    // The recording link never looks at the engine container.
    alignas(16) unsigned char storage[16] = {};
    manager().CreateDspObject(*reinterpret_cast<ug_container*>(storage));
    ASSERT_EQ(engine.dsp_managers, std::vector<int32_t>{manager().get_handle()});
    const std::vector<frame> frames = take_frames(engine.queue);
    // The assertion also protects the loop below, which advances an iterator over the parameter
    // table once per frame.
    ASSERT_EQ(frames.size(), manager().GetParameterCount());
    auto it = manager().GetParameters().begin();
    for (const frame& f : frames) {
        EXPECT_EQ(f.handle, manager().get_handle());
        EXPECT_EQ(f.id, msg_init);
        ASSERT_GE(f.payload.size(), 8u);
        // The class id is written as four bytes with the lowest first, so for these small ids the
        // first byte is enough. The parameter's handle fills the next four, hence the minimum of
        // 8.
        EXPECT_EQ(f.payload[0], it->second->GetDspTypeId());
        ++it;
    }
    // The frame of a parameter: its handle follows the class id.
    auto frame_of = [&](PatchParameter_base& p) {
        const std::vector<uint8_t> handle = bytes().i32(p.get_handle()).data;
        return std::find_if(frames.begin(), frames.end(), [&](const frame& f) {
            return f.payload.size() >= 8 && std::equal(handle.begin(), handle.end(), f.payload.begin() + 4);
        });
    };
    auto& mode = parameter<PatchParameterEnum>("Mode");
    auto found = frame_of(mode);
    ASSERT_NE(found, frames.end());
    // After the class id and the parameter's handle come the module's handle and the plug's index
    // among its patch parameters, by which the engine can find the plug. The frame ends with the
    // value in the kind's width, here 16 bits holding 1 for "Low", and the list text.
    EXPECT_EQ(found->payload, bytes()
                                  .i32(DSP_PP_TYPE_ENUM)
                                  .i32(mode.get_handle())
                                  .i32(knobs->get_handle())
                                  .i32(knobs->GetPatchParameterIndex(plug(knobs, "Mode")))
                                  .i32(-1)
                                  .i16(1)
                                  .text("Off,Low,High")
                                  .data);
    auto& level = parameter<PatchParameterFloat>("Level");
    auto level_frame = frame_of(level);
    ASSERT_NE(level_frame, frames.end());
    // A float's frame closes with three 4-byte numbers: value, minimum and maximum. Comparing the
    // last 12 bytes leaves out the fields already checked for "Mode".
    EXPECT_EQ(std::vector<uint8_t>(level_frame->payload.end() - 12, level_frame->payload.end()),
              bytes().f32(2.5f).f32(0.0f).f32(10.0f).data);
}

} // namespace
} // namespace kv::test

namespace kv::test {
namespace {

// The document container with the real patch manager: made by the maker, stored before the
// children in the container's record, and the program chunk built from the parameter block.
class DocumentContainerTest : public ::testing::Test {
  protected:
    // The types have to be registered before CreateModuleByName, which looks them up by name.
    DocumentContainerTest() {
        register_type<wall_plugs>("IO Mod", MI_CONTAINER_LIKE | MI_CONTAINER_IO | MI_STRUCTURE_VIEW);
        register_type<knob_plugs>("T Knobs", MI_STRUCTURE_VIEW);
        register_container_module(ModuleFactory::Instance());
        register_patch_manager_classes();
        main = test::owned_as<CContainer>(CDocOb::CreateModuleByName("Container"));
        main->Initialise(false);
        knobs = static_cast<CUG*>(main->AddChild(CDocOb::CreateModuleByName("T Knobs")));
        knobs->Initialise(false);
    }
    ~DocumentContainerTest() override {
        // The container is destroyed by hand, because as a member it would otherwise outlive this
        // body and go after the service pointer has been cleared. Clearing the pointer keeps it
        // from leaking into the next test.
        main.reset();
        program_model_services().patch_managers = nullptr;
    }
    CPatchManager& Manager() { return *main->GetPatchManager(); }
    // The module must have a "Steps" plug whose parameter is listed with this container's manager;
    // the result is dereferenced without a check.
    PatchParameterInt& Steps(CContainer& container, CUG* module) {
        return *dynamic_cast<PatchParameterInt*>(
            container.GetPatchManager()->FindParameterByPlug(module->FindPlug("Steps")));
    }

    // Declared before `main`, so it is built first and destroyed last, after the container that
    // uses the types.
    TypesRegistered types;
    std::unique_ptr<CContainer> main;
    CUG* knobs = nullptr;
};

TEST_F(DocumentContainerTest, TheContainerRecordKeepsTheParameters) {
    ASSERT_NE(main->GetPatchManager(), nullptr);
    EXPECT_EQ(Manager().GetParameterCount(), 7u);
    Steps(*main, knobs).SetPatchValue(4, 44);
    main->SetPatchName(4, "Four");
    main->SelectPatch(4);

    platform::RegisterRuntimeClass(CContainer::runtime_class);
    platform::MemFile file;
    {
        platform::Archive ar(file, platform::Archive::Mode::store);
        ar.WriteObject(main.get());
        ar.Close();
    }
    file.Seek(0, platform::File::SeekFrom::begin);
    std::unique_ptr<CContainer> loaded;
    {
        platform::Archive ar(file, platform::Archive::Mode::load);
        loaded = ar.ReadOwned<CContainer>();
        // Parameters are read before the modules, so their plugs wait in the archive until a
        // module claims them. One left unclaimed would end with the archive and leave its
        // parameter without a plug.
        EXPECT_TRUE(ar.TakeUnclaimed().empty());
    }
    // The upgrade runs before Initialise, whose argument is true for a loaded container and false
    // for a newly made one.
    loaded->UpgradeAfterLoad(CDocOb::current_file_version);
    loaded->Initialise(true);

    CPatchManager* m = loaded->GetPatchManager();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->GetCurrentPatch(), 4);
    EXPECT_EQ(m->GetPatchName(4), "Four");
    EXPECT_EQ(m->GetParameterCount(), 7u);
    CUG* module = nullptr;
    for (CDocOb* child : loaded->GetChildren())
        if (auto* ug = dynamic_cast<CUG*>(child); ug != nullptr && ug->FindPlug("Steps") != nullptr)
            module = ug;
    ASSERT_NE(module, nullptr);
    for (const auto& [id, p] : m->GetParameters()) EXPECT_EQ(p->GetPlug()->GetOwner(), module);
    EXPECT_EQ(Steps(*loaded, module).GetPatchValue(4), 44);
    auto* variable =
        dynamic_cast<variable_base<int, MetaData_none>*>(module->FindPlug("Steps")->GetFeatureVariable());
    ASSERT_NE(variable, nullptr);
    EXPECT_EQ(variable->get_value(), 44);
}

// Patch n holds the value n, so a slot restored from the wrong place would show. The flag false
// asks for the whole bank, true for a single program.
TEST_F(DocumentContainerTest, ChunksCarryTheParameterBlock) {
    for (int patch = 0; patch < 128; ++patch) Steps(*main, knobs).SetPatchValue(patch, patch);
    main->SetPatchName(3, "Three");
    void* data = nullptr;
    const int32_t size = main->GetChunk(&data, false);
    ASSERT_GT(size, 0);
    // The bytes are copied out at once; the buffer belongs to the container, and the test never
    // frees it.
    const std::vector<uint8_t> bank(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    // Overwrites values and name, so that the checks after SetChunk can pass only if the block
    // really restored them.
    for (int patch = 0; patch < 128; ++patch) Steps(*main, knobs).SetPatchValue(patch, -1);
    main->SetPatchName(3, "x");

    std::vector<uint8_t> copy = bank;
    EXPECT_EQ(main->SetChunk(copy.data(), size, false), 0);
    EXPECT_EQ(Steps(*main, knobs).GetPatchValue(127), 127);
    EXPECT_EQ(main->GetPatchName(3), "Three");

    // Not a block, or a bank handed in as a program: refused.
    std::vector<uint8_t> wrong(bank.begin(), bank.end());
    // Flipping the bits of the first byte is enough for the block to be no longer recognised.
    // SetChunk answers -1 for a refusal and 0 for success.
    wrong[0] ^= 0xFF;
    EXPECT_EQ(main->SetChunk(wrong.data(), size, true), -1);
    copy = bank;
    EXPECT_EQ(main->SetChunk(copy.data(), size, true), -1);
}

} // namespace
} // namespace kv::test
