#include "model/patches/patch_parameter.h"

#include "model/base/model_services.h"
#include "patch_test_fixture.h"
#include "platform/framework/archive.h"
#include "platform/framework/file.h"
#include "protocol/editor_queue.h"
#include "protocol/value_snapshot.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace kv::test {
namespace {

using PatchParameterTest = PatchDomain;

// Each plug kind gets its parameter kind, the plug's value in every patch and the module's title.
TEST_F(PatchParameterTest, EachKindKeepsThePlugValueForEveryPatch) {
    struct Case {
        const char* plug;
        int type_id;
        int dsp_type_id;
        std::string value_text;
    };
    const Case cases[] = {
        {"Mode", PP_TYPE_ENUM, DSP_PP_TYPE_ENUM, "Low"}, {"File", PP_TYPE_TEXT, DSP_PP_TYPE_TEXT, "a.wav"},
        {"On", PP_TYPE_BOOL, DSP_PP_TYPE_BOOL, "true"},  {"Level", PP_TYPE_FLOAT, DSP_PP_TYPE_FLOAT, "2.50"},
        {"Steps", PP_TYPE_INT, DSP_PP_TYPE_INT, "7"},
    };
    EXPECT_EQ(manager().GetParameterCount(), 7u); // the plain input has none
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plug);
        PatchParameter_base* p = manager().FindParameterByPlug(plug(knobs, c.plug));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->GetTypeId(), c.type_id);
        EXPECT_EQ(p->GetDspTypeId(), c.dsp_type_id);
        EXPECT_EQ(p->GetValueText(), c.value_text);
        EXPECT_EQ(p->GetName(), knobs->GetTitle());
        EXPECT_EQ(p->GetMidiController(), -1);
        EXPECT_FALSE(p->GetIgnoreProgramChange());
        EXPECT_FALSE(p->IsPrivate());
    }
    auto& level = parameter<PatchParameterFloat>("Level");
    for (int patch : {0, 64, 127}) EXPECT_EQ(level.GetPatchValue(patch), 2.5f);
    EXPECT_EQ((plug_variable<float, MetaData_float>("Level").get_value()), 2.5f);
    // The option flags of a new plug.
    EXPECT_TRUE(parameter<PatchParameterFloat>("Shared").GetIgnoreProgramChange());
    EXPECT_TRUE(parameter<PatchParameterInt>("Hidden").IsPrivate());
}

// An edit at the plug is stored in the current patch only and reaches the engine as exactly one
// "ppc" frame: the parameter's handle, the id, flag 0, the value in the kind's width.
TEST_F(PatchParameterTest, AnEditSendsOnePpcFrame) {
    StartEngine();
    manager().SetCurrentPatch(2);
    take_frames(engine.queue);

    struct Case {
        const char* plug;
        std::function<void()> edit;
        bytes payload;
    };
    const Case cases[] = {
        {"Mode", [&] { plug_variable<short, MetaData_enum>("Mode").set_value(2); }, bytes().u8(0).i16(2)},
        {"File", [&] { plug_variable<std::string, MetaData_filename>("File").set_value("b.wav"); },
         bytes().u8(0).text("b.wav")},
        {"On", [&] { plug_variable<bool, MetaData_none>("On").set_value(false); }, bytes().u8(0).u8(0)},
        {"Level", [&] { plug_variable<float, MetaData_float>("Level").set_value(4.0f); },
         bytes().u8(0).f32(4.0f)},
        {"Steps", [&] { plug_variable<int, MetaData_none>("Steps").set_value(-9); }, bytes().u8(0).i32(-9)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plug);
        c.edit();
        const std::vector<frame> frames = take_frames(engine.queue);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].handle, manager().FindParameterByPlug(plug(knobs, c.plug))->get_handle());
        EXPECT_EQ(frames[0].id, msg_ppc);
        EXPECT_EQ(frames[0].payload, c.payload.data);
        // The same value again sends nothing.
        c.edit();
        EXPECT_TRUE(take_frames(engine.queue).empty());
    }
    auto& level = parameter<PatchParameterFloat>("Level");
    EXPECT_EQ(level.GetPatchValue(2), 4.0f);
    EXPECT_EQ(level.GetPatchValue(1), 2.5f);
    EXPECT_EQ((static_cast<variable_base<float, MetaData_float>*>(level.GetVariable())->get_value()), 4.0f);
}

TEST_F(PatchParameterTest, NothingIsSentWithoutAnEngineTwin) {
    plug_variable<float, MetaData_float>("Level").set_value(4.0f);
    manager().SetCurrentPatch(1);
    EXPECT_TRUE(take_frames(engine.queue).empty());
    EXPECT_EQ(parameter<PatchParameterFloat>("Level").GetPatchValue(0), 4.0f);
}

// A patch change pushes each parameter's value of the new patch to its plug and sends all of
// them, in ascending id order, with flag 1; "Ignore PC" keeps slot 0's value.
TEST_F(PatchParameterTest, APatchSwitchSendsEveryParameterInIdOrder) {
    auto& level = parameter<PatchParameterFloat>("Level");
    auto& shared = parameter<PatchParameterFloat>("Shared");
    level.SetPatchValue(3, 8.0f);
    shared.SetPatchValue(3, 9.0f); // not the current patch: stored quietly in slot 3, never shown
    StartEngine();
    take_frames(engine.queue);

    manager().SetCurrentPatch(3);
    const std::vector<frame> frames = take_frames(engine.queue);
    ASSERT_EQ(frames.size(), manager().GetParameterCount());
    auto it = manager().GetParameters().begin();
    for (const frame& f : frames) {
        EXPECT_EQ(f.handle, it->second->get_handle());
        EXPECT_EQ(f.id, msg_ppc);
        ASSERT_FALSE(f.payload.empty());
        EXPECT_EQ(f.payload[0], 1);
        ++it;
    }
    EXPECT_EQ((plug_variable<float, MetaData_float>("Level").get_value()), 8.0f);
    EXPECT_EQ((plug_variable<float, MetaData_float>("Shared").get_value()), 1.0f);

    manager().SetCurrentPatch(3);
    EXPECT_TRUE(take_frames(engine.queue).empty());
}

// "ppc" from the engine is stored in the current patch and shown, and goes back nowhere.
TEST_F(PatchParameterTest, AValueFromTheEngineIsStoredAndNotEchoed) {
    StartEngine();
    manager().SetCurrentPatch(4);
    take_frames(engine.queue);
    auto& level = parameter<PatchParameterFloat>("Level");
    bytes_in message(bytes().u8(0).f32(6.5f).data);
    level.on_message(msg_ppc, message);
    EXPECT_EQ(level.GetPatchValue(4), 6.5f);
    EXPECT_EQ(level.GetPatchValue(3), 2.5f);
    EXPECT_EQ((plug_variable<float, MetaData_float>("Level").get_value()), 6.5f);
    EXPECT_TRUE(take_frames(engine.queue).empty());

    // A frame too short for its value changes nothing.
    bytes_in short_message(bytes().u8(0).u8(1).data);
    level.on_message(msg_ppc, short_message);
    EXPECT_EQ(level.GetPatchValue(4), 6.5f);
}

// Learning: the editor asks with -2; the engine answers "lern"; exactly one "CCID" carries the
// learned code back.
TEST_F(PatchParameterTest, LearnSendsExactlyOneControllerBack) {
    StartEngine();
    take_frames(engine.queue);
    auto& mode = parameter<PatchParameterEnum>("Mode");
    mode.GetMidiControllerVariable().set_value(-2);
    std::vector<frame> frames = take_frames(engine.queue);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].id, msg_ccid);
    EXPECT_EQ(frames[0].payload, bytes().i32(-2).data);

    bytes_in learned(bytes().i32(0x2000007).data);
    mode.on_message(msg_lern, learned);
    EXPECT_EQ(mode.GetMidiController(), 0x2000007);
    frames = take_frames(engine.queue);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].handle, mode.get_handle());
    EXPECT_EQ(frames[0].id, msg_ccid);
    EXPECT_EQ(frames[0].payload, bytes().i32(0x2000007).data);
}

// A change of the plug's list or range reaches the engine as "meta".
TEST_F(PatchParameterTest, MetadataChangesSendMeta) {
    StartEngine();
    take_frames(engine.queue);
    plug_variable<short, MetaData_enum>("Mode").get_metadata()->set_text("A,B");
    std::vector<frame> frames = take_frames(engine.queue);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].id, msg_meta);
    EXPECT_EQ(frames[0].payload, bytes().text("A,B").data);

    plug_variable<float, MetaData_float>("Level").get_metadata()->set_range(5.0f, -5.0f);
    frames = take_frames(engine.queue);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].id, msg_meta);
    EXPECT_EQ(frames[0].payload, bytes().f32(-5.0f).f32(5.0f).data);
}

// An engine whose queue keeps a snapshot store takes texts and lists as snapshots built here, so
// that it never allocates for them; the other kinds still go as "ppc" and "meta".
TEST_F(PatchParameterTest, TextsAndListsGoAsSnapshotsToAQueueWithAStore) {
    struct snapshot_engine final : patch_engine_link {
        lock_free_fifo* GetUiToDspQueue(int32_t /*handle*/) override { return &queue; }
        void CreateDspPatchManager(int32_t /*handle*/, ug_container& /*container*/) override {}
        ui_to_dsp_que queue{nullptr};
    } snapshots;
    struct relink {
        RecordingPatchEngine& back;
        ~relink() { program_model_services().patch_engines = &back; }
    } restore{engine};
    program_model_services().patch_engines = &snapshots;
    StartEngine();
    take_frames(snapshots.queue);
    snapshot_store& store = *snapshots.queue.snapshots();
    auto& file = parameter<PatchParameterText>("File");
    store.set_room(file.get_handle(), 3);

    auto address_in = [](const frame& f, size_t at) {
        uintptr_t v = 0;
        for (size_t k = 0; k < sizeof v; ++k) v |= uintptr_t{f.payload.at(at + k)} << (8 * k);
        return reinterpret_cast<value_snapshot*>(v);
    };
    const std::string long_name(5000, 'x');
    plug_variable<std::string, MetaData_filename>("File").set_value(long_name);
    std::vector<frame> frames = take_frames(snapshots.queue);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].handle, file.get_handle());
    EXPECT_EQ(frames[0].id, msg_ptxt);
    ASSERT_EQ(frames[0].payload.size(), 1 + sizeof(void*));
    EXPECT_EQ(frames[0].payload[0], 0) << "an edit";
    value_snapshot* text = address_in(frames[0], 1);
    EXPECT_EQ(text->text(), long_name);
    EXPECT_EQ(text->spare_count(), 3) << "one spare for each storage the engine said it has";

    plug_variable<short, MetaData_enum>("Mode").get_metadata()->set_text("A,B=5");
    frames = take_frames(snapshots.queue);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].id, msg_plst);
    ASSERT_EQ(frames[0].payload.size(), sizeof(void*));
    value_snapshot* list = address_in(frames[0], 0);
    EXPECT_EQ(list->text(), "A,B=5");
    EXPECT_EQ(list->list().normalised_to_value(1.0f), 5) << "parsed on this side";

    plug_variable<float, MetaData_float>("Level").set_value(4.0f);
    frames = take_frames(snapshots.queue);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].id, msg_ppc);

    // Both wait in the store until the engine returns them (or the engine, and the store, end).
    EXPECT_EQ(store.outstanding(), 2u);
    EXPECT_TRUE(store.release(reinterpret_cast<intptr_t>(text), text->serial()));
    EXPECT_EQ(store.outstanding(), 1u);
}

// A stored enumeration value missing from the list presents the first item, and the stored
// value stays until the next edit.
TEST_F(PatchParameterTest, AnEnumerationValueOutsideItsListPresentsTheFirstItem) {
    auto& mode = parameter<PatchParameterEnum>("Mode");
    plug_variable<short, MetaData_enum>("Mode").get_metadata()->set_text("Soft=4,Hard=5");
    EXPECT_EQ(mode.GetValueText(), "Soft");
    EXPECT_EQ(mode.GetCurrentValue(), 4);
    EXPECT_EQ(mode.GetPatchValue(0), 1);
    EXPECT_EQ(mode.GetNormalised(), 0.0f);
}

TEST_F(PatchParameterTest, NormalisedValues) {
    auto& level = parameter<PatchParameterFloat>("Level");
    plug_variable<float, MetaData_float>("Level").get_metadata()->set_range(10.0f, 0.0f);
    EXPECT_FLOAT_EQ(level.GetNormalised(), 0.25f);
    level.SetNormalised(0.5f);
    EXPECT_FLOAT_EQ((plug_variable<float, MetaData_float>("Level").get_value()), 5.0f);
    EXPECT_FLOAT_EQ(level.GetPatchValue(0), 5.0f);

    auto& mode = parameter<PatchParameterEnum>("Mode");
    EXPECT_FLOAT_EQ(mode.GetNormalised(), 0.5f);
    mode.SetNormalised(1.0f);
    EXPECT_EQ(mode.GetPatchValue(0), 2);

    auto& on = parameter<PatchParameterBool>("On");
    on.SetNormalised(0.4f);
    EXPECT_FALSE(on.GetPatchValue(0));
    EXPECT_EQ(on.GetNormalised(), 0.0f);

    auto& steps = parameter<PatchParameterInt>("Steps");
    steps.SetNormalised(1.0f);
    EXPECT_EQ(steps.GetPatchValue(0), 7);
    EXPECT_EQ(steps.GetNormalised(), 0.0f);
}

TEST_F(PatchParameterTest, CopyPatchClampsTheRange) {
    auto& steps = parameter<PatchParameterInt>("Steps");
    steps.SetPatchValue(10, 3);
    steps.CopyPatch(10, 120, 400);
    for (int patch : {120, 127}) EXPECT_EQ(steps.GetPatchValue(patch), 3);
    EXPECT_EQ(steps.GetPatchValue(119), 7);
    steps.CopyPatch(10, 5, 4); // last < first
    EXPECT_EQ(steps.GetPatchValue(5), 7);
    steps.CopyPatch(200, 0, 127); // no such source
    EXPECT_EQ(steps.GetPatchValue(0), 7);
}

// The stored record, and what older revisions hold of it.
TEST_F(PatchParameterTest, RecordRoundTripAndRevisionGates) {
    auto& source = parameter<PatchParameterText>("File");
    source.SetPatchValue(1, "Klänge ♪.wav");
    source.GetNameVariable().set_value("Sample");
    source.GetMidiControllerVariable().set_value(0x3000005);
    source.GetPrivateVariable().set_value(true);
    source.GetIgnoreProgramChangeVariable().set_value(true);

    platform::MemFile file;
    {
        platform::Archive ar(file, platform::Archive::Mode::store);
        source.Serialize(ar);
        ar.Close();
    }
    {
        file.Seek(0, platform::File::SeekFrom::begin);
        PatchParameterText read;
        {
            platform::Archive ar(file, platform::Archive::Mode::load);
            read.Serialize(ar);
            ASSERT_NE(read.GetPlug(), nullptr);
            EXPECT_EQ(read.GetPlug()->GetIndex(), plug(knobs, "File")->GetIndex());
        }
        // Nobody claimed the plug: it ended with the archive, and the parameter let it go.
        EXPECT_EQ(read.GetPlug(), nullptr);
        EXPECT_EQ(read.GetParameterId(), source.GetParameterId());
        EXPECT_EQ(read.GetName(), "Sample");
        EXPECT_TRUE(read.GetIgnoreProgramChange());
        EXPECT_TRUE(read.IsPrivate());
        EXPECT_EQ(read.GetMidiController(), 0x3000005);
        for (int patch = 0; patch < 128; ++patch)
            EXPECT_EQ(read.GetPatchValue(patch), source.GetPatchValue(patch));
    }
    struct Case {
        int revision;
        bool has_name;
        bool has_flags;
        bool has_private;
    };
    for (const Case& c : {Case{95700, true, true, true}, Case{95500, true, true, false},
                          Case{95395, true, false, false}, Case{95350, false, false, false}}) {
        SCOPED_TRACE(c.revision);
        // Older revisions hold fewer fields: write what each holds, the way that revision did.
        platform::MemFile old;
        {
            platform::Archive ar(old, platform::Archive::Mode::store);
            ar.WriteInt32(42);
            ar.WriteObject(nullptr);
            if (c.has_name) ar.WriteText("Sample");
            if (c.has_flags) {
                ar.WriteByte(1);
                ar.WriteInt32(0x3000005);
            }
            if (c.has_private) ar.WriteByte(1);
            ar.WriteInt32(PP_TYPE_TEXT);
            ar.WriteInt32(130); // beyond 128: read and dropped
            for (int i = 0; i < 130; ++i) ar.WriteText(i == 1 ? "Klänge ♪.wav" : "x");
            ar.Close();
        }
        old.Seek(0, platform::File::SeekFrom::begin);
        file_version_scope version(c.revision);
        platform::Archive ar(old, platform::Archive::Mode::load);
        PatchParameterText read;
        read.Serialize(ar);
        EXPECT_EQ(read.GetParameterId(), 42);
        EXPECT_EQ(read.GetPatchValue(1), "Klänge ♪.wav");
        EXPECT_EQ(read.GetPatchValue(127), "x");
        EXPECT_EQ(read.GetName(), c.has_name ? "Sample" : "");
        EXPECT_EQ(read.GetIgnoreProgramChange(), c.has_flags);
        EXPECT_EQ(read.GetMidiController(), c.has_flags ? 0x3000005 : -1);
        EXPECT_EQ(read.IsPrivate(), c.has_private);
        EXPECT_EQ(ar.BytesLeft(), 0u);
    }
}

// Reading a range with "Ignore PC" goes into slot 0 and refreshes the plug even when the current
// patch lies outside the range; a count beyond 128 is read and dropped.
TEST_F(PatchParameterTest, RangeReadsIntoSlotZeroWithIgnorePc) {
    auto& shared = parameter<PatchParameterFloat>("Shared");
    manager().SetCurrentPatch(50);
    platform::MemFile file;
    {
        platform::Archive ar(file, platform::Archive::Mode::store);
        ar.WriteInt32(2);
        ar.WriteFloat(7.0f);
        ar.WriteFloat(8.0f);
        ar.Close();
    }
    file.Seek(0, platform::File::SeekFrom::begin);
    platform::Archive ar(file, platform::Archive::Mode::load);
    shared.SerializeRange(ar, 10, 12);
    EXPECT_EQ(shared.GetPatchValue(0), 7.0f);
    EXPECT_EQ(shared.GetPatchValue(1), 8.0f);
    EXPECT_EQ((plug_variable<float, MetaData_float>("Shared").get_value()), 7.0f);
}

TEST_F(PatchParameterTest, ANegativeStoredCountIsRefused) {
    platform::MemFile file;
    {
        platform::Archive ar(file, platform::Archive::Mode::store);
        ar.WriteInt32(-3);
        ar.Close();
    }
    file.Seek(0, platform::File::SeekFrom::begin);
    platform::Archive ar(file, platform::Archive::Mode::load);
    auto& steps = parameter<PatchParameterInt>("Steps");
    EXPECT_THROW(steps.SerializeRange(ar, 0, 127), platform::ArchiveException);
    EXPECT_EQ(steps.GetPatchValue(0), 7);
}

// A list that counts the reads of its value: every read through a chain of relays ends here.
struct CountedList final : variable<short, MetaData_enum> {
    mutable size_t reads = 0;
    short get_value() const override {
        ++reads;
        return variable::get_value();
    }
};

// List parameters on the relays of a chain of list memories, each mirroring the next, linked
// first to last as a document is read. Joining the chain to a list, a change of the list's items
// and an edit at the first parameter each read the list a few times per parameter (before, a
// parameter n levels up read it n times), and every parameter takes the value.
TEST(PatchParameterChain, AListChangeReachesEveryParameterOfAChainReadingOncePerLevel) {
    constexpr size_t n = 256;
    std::vector<std::unique_ptr<control_relay<short, MetaData_enum>>> relays;
    std::vector<std::unique_ptr<PatchParameterEnum>> parameters;
    for (size_t i = 0; i < n; ++i) relays.push_back(std::make_unique<control_relay<short, MetaData_enum>>());
    for (size_t i = 0; i < n; ++i) {
        parameters.push_back(std::make_unique<PatchParameterEnum>(short{1}));
        ASSERT_TRUE(parameters.back()->AttachTo(relays[i].get()));
        if (i + 1 < n) relays[i]->attach_to(relays[i + 1].get());
    }
    // The first parameter whose current patch does not hold the value; n when all do.
    const auto first_other = [&](short value) {
        for (size_t i = 0; i < n; ++i)
            if (parameters[i]->GetPatchValue(0) != value || parameters[i]->GetCurrentValue() != value)
                return i;
        return n;
    };

    CountedList list;
    list.set_text("a,b,c");
    list.set_value(2);
    const std::function<void()> changes[] = {
        [&] { ASSERT_TRUE(relays.back()->attach_to(&list)); },
        [&] { list.set_text("a=0,b=1,c=2,d=3"); },
        [&] { parameters.front()->SetPatchValue(0, 3); },
        [&] { list.set_value(0); },
    };
    const short expected[] = {2, 2, 3, 0};
    for (size_t c = 0; c < std::size(changes); ++c) {
        SCOPED_TRACE(c);
        list.reads = 0;
        changes[c]();
        EXPECT_LE(list.reads, 4 * n);
        EXPECT_EQ(list.get_value(), expected[c]);
        EXPECT_EQ(first_other(expected[c]), n);
    }
}

} // namespace
} // namespace kv::test
