// The small document modules: a control moved on a patch with a MIDI automator is heard as its
// controller at the automator's MIDI out (played through the engine host, a MIDI monitor the
// judge), where an automator works and where it warns, the user plugs of "Control Plugs" with the
// values the engine pushes back into them, and a "Patch Select" keeping container and twin in step.

#include "editors/small_modules.h"

#include "editors/control.h"
#include "editors/displays.h"
#include "editors/module_families.h"
#include "engine/bridge/graph_builder.h"
#include "engine/ug_container.h"
#include "model/base/control.h"
#include "model/base/ui_msg_target.h"
#include "model/base/variable.h"
#include "model/catalogue/module_factory.h"
#include "model/catalogue/module_info.h"
#include "model/document/container.h"
#include "model/document/document.h"
#include "model/document/objects/plug.h"
#include "model/document/objects/plug_kinds.h"
#include "modules/control/keyboard_modules.h"
#include "modules/control/midi_automator.h"
#include "modules/control/monitors.h"
#include "modules/control/value_conversions.h"
#include "platform/framework/archive.h"
#include "platform/framework/file.h"
#include "platform/framework/user_services.h"
#include "protocol/codec.h"
#include "protocol/lock_free_fifo.h"
#include "protocol/message_stream.h"
#include "support/wait.h"
#include "tools/document_player.h"
#include "tools/engine_harness.h"
#include "tools/module_rig.h"
#include "tools/patch_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace kv {
namespace {

using platform::Archive;
using platform::MemFile;

// Each test gets a fresh fixture. The registrations are shared by the whole suite, while the
// recorded message boxes start empty for each test.
class SmallModulesTest : public ::testing::Test {
  protected:
    // Runs once, before the suite's first test. The tests create modules by name and read them
    // back by stored class, so both kinds of registration must be in place before that.
    static void SetUpTestSuite() {
        test::register_catalogue();
        register_all_modules();
        register_document_classes();
    }
    SmallModulesTest() { platform::set_user_services(&ui); }
    // The services pointer refers to the member "ui". A destructor's body runs before its members
    // are destroyed, so the pointer is gone before its target is.
    ~SmallModulesTest() override { platform::set_user_services(nullptr); }

    // Texts come in the order the boxes were raised. Comparing the whole list therefore catches a
    // second box as well as a wrong one.
    std::vector<std::string> boxes() const {
        std::vector<std::string> texts;
        for (const auto& b : ui.message_boxes) texts.push_back(b.text);
        return texts;
    }

    platform::RecordingUserServices ui;
    test::quiet_host host;
};

// The monitor's line for a controller message, as it prints it.
std::string controller_line(int32_t controller, int32_t value) {
    char text[64];
    // The message is packed with the status in the low byte, the controller from bit 8 and the
    // value from bit 16. Controller 7 with value 63 gives 0x3F07B0. The shifts bind tighter than
    // the ors, so no brackets are needed.
    const size_t n = format_midi_monitor_line(0xB0 | controller << 8 | value << 16, text, sizeof text);
    std::string line(text, n);
    // The lines compared with this one are held without a line break, so the formatter's own must
    // go or no comparison would match.
    std::erase(line, '\n');
    return line;
}

TEST_F(SmallModulesTest, AMovedControlIsHeardAsItsControllerAtTheAutomatorsMidiOut) {
    CKorvantisDocBase document;
    ASSERT_TRUE(document.OnNewDocument());
    test::patch_builder build{*document.GetMainContainer()};
    auto* automator = dynamic_cast<CMidiAutomator*>(build.add("MIDI Automator", "Automation", 10, 10));
    auto* slider = dynamic_cast<Ctl_Slider*>(build.add("Slider", "Volume", 10, 120));
    auto* tty = dynamic_cast<Ctl_tty*>(build.add("MIDI Monitor", "Watch", 200, 10));
    ASSERT_TRUE(automator != nullptr && slider != nullptr && tty != nullptr);
    build.wire(automator, "MIDI Out", tty, "MIDI In");
    ASSERT_TRUE(build.ok);
    // The controller and the range are set before the engine is built. With a range of 0 to 10,
    // the later move to 5 is exactly half way.
    slider->FindPlug("MIDI Controller ID")->SetValueText("7");
    slider->FindPlug("Lo Value")->SetValueText("0");
    slider->FindPlug("Hi Value")->SetValueText("10");
    // Counts exact matches instead of just looking for one, so a controller message sent twice
    // makes the test fail.
    const auto lines_with = [&](const std::string& line) {
        return std::ranges::count(tty->GetShownLines(), line);
    };
    // Half way: 8128 of 16256, sent as the coarse controller 7 and its fine partner 39.
    const std::string coarse = controller_line(7, 8128 >> 7);
    // 8128 is 63 * 128 + 64, so the shift gives 63 for the coarse controller and the mask gives 64
    // for the fine one.
    const std::string fine = controller_line(39, 8128 & 0x7F);
    {
        // Playing lasts only as long as this block. The lines are copied and their order checked
        // after it, when no engine can add to them.
        test::played_document played(*document.GetMainContainer());
        ASSERT_TRUE(played.running());
        ASSERT_NE(automator->GetOutputObject(), nullptr);
        // Waiting for the first line proves that the monitor is already printing. Without it, the
        // zero count below would also hold for an engine that had not started.
        ASSERT_TRUE(played.pump_until([&] { return !tty->GetShownLines().empty(); }))
            << "the monitor's first line";
        EXPECT_EQ(lines_with(coarse), 0) << "nothing is sent before the control moves";
        slider->SetPatchValueDouble(-1, 5.0);
        // The fine message comes second, so waiting for it means the coarse one must be there too
        // and can be checked without another wait.
        ASSERT_TRUE(played.pump_until([&] { return lines_with(fine) == 1; })) << "the controller's lines";
        EXPECT_EQ(lines_with(coarse), 1);
    }
    // Copied into a vector so that the neighbour of a found line can be reached with "at + 1".
    const std::vector<std::string> shown(tty->GetShownLines().begin(), tty->GetShownLines().end());
    const auto at = std::ranges::find(shown, coarse);
    ASSERT_NE(at, shown.end());
    // The coarse line could be the last one shown. This check must come before the neighbour is
    // read.
    ASSERT_NE(at + 1, shown.end());
    EXPECT_EQ(*(at + 1), fine) << "the fine partner follows the coarse controller";
    EXPECT_TRUE(boxes().empty());
}

// The same automator is built in three places. Where it works, the engine container must point at
// both of its halves; where it does not, it must leave one warning and no engine object.
TEST_F(SmallModulesTest, AnAutomatorWorksOnlyWhereItsContainerOwnsItsPatches) {
    const struct {
        const char* where;
        bool nested;
        bool patch_select;
        bool works;
    } cases[] = {
        {"the main container", false, false, true},
        {"a container without Patch Select", true, false, false},
        {"a container with Patch Select", true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        // The recorder belongs to the fixture and outlives each case. Without the clearing, the
        // warning of the second case would be counted against the third.
        ui.message_boxes.clear();
        CKorvantisDocBase document;
        ASSERT_TRUE(document.OnNewDocument());
        CContainer* main = document.GetMainContainer();
        // The container that receives the automator: the main one, or the nested one made below.
        CContainer* home = main;
        if (c.nested) {
            test::patch_builder outer{*main};
            home = dynamic_cast<CContainer*>(outer.add("Container", "Synth", 10, 10));
            ASSERT_NE(home, nullptr);
        }
        test::patch_builder build{*home};
        // This is the only difference between the second and third cases, so the selector alone
        // decides whether a nested automator works.
        if (c.patch_select) build.add("Patch Select", "Patches", 10, 200);
        auto* automator = dynamic_cast<CMidiAutomator*>(build.add("MIDI Automator", "Automation", 10, 10));
        ASSERT_NE(automator, nullptr);
        test::engine_harness h;
        // The graph is built from the main container even in the nested cases, so the inner
        // container is reached the way it is in a whole document. No audio is run.
        document_graph_builder builder(*main);
        ug_base* root = builder.build(h.master);
        ASSERT_NE(root, nullptr);
        // The container gets its engine twin even when the automator inside it is refused, so this
        // must hold in all three cases.
        auto* engine_home = dynamic_cast<ug_container*>(home->GetDspObject());
        ASSERT_NE(engine_home, nullptr);
        if (c.works) {
            EXPECT_TRUE(boxes().empty());
            ASSERT_NE(automator->GetDspObject(), nullptr);
            ASSERT_NE(automator->GetOutputObject(), nullptr);
            // The two halves are different objects: controllers leave through the output object
            // and enter through the automator's own twin. Swapping them would break these two
            // checks.
            EXPECT_EQ(engine_home->automation_out, automator->GetOutputObject());
            EXPECT_EQ(engine_home->automation_in, dynamic_cast<ug_base*>(automator->GetDspObject()));
            // Wires from the automator's "MIDI Out" start at the output object.
            UPlug* out = dynamic_cast<ug_base*>(automator->GetDspObject())->get_plug_by_name("MIDI Out");
            EXPECT_EQ(out->end_of_proxy_chain(), automator->GetOutputObject()->get_plug_by_name("MIDI Out"));
        } else {
            EXPECT_EQ(boxes(), std::vector<std::string>{midi_automator_warning});
            EXPECT_EQ(automator->GetDspObject(), nullptr) << "it joins no graph";
            EXPECT_EQ(engine_home->automation_out, nullptr);
        }
        // Comes last because "engine_home", "out" and the automator's objects point into the
        // graph. The document and the harness are still alive here.
        builder.delete_engine_graph();
    }
}

// --- Control Plugs -------------------------------------------------------------------------------

std::vector<uint8_t> control_plugs_bytes(CDocOb& object) {
    // Takes any document object, not only a "Control Plugs" module; the later tests store other
    // classes with it too.
    MemFile out;
    {
        // The archive is closed and leaves its scope before the bytes are taken, so nothing it
        // still holds can be missing from them.
        Archive ar(out, Archive::Mode::store);
        ar.WriteObject(&object);
        ar.Close();
    }
    return out.bytes();
}

// Returns null, after recording a failure, when the name yields another class. "made" still owns
// the object then and deletes it; otherwise ownership passes to the returned pointer.
std::unique_ptr<CControlPlugs> make_control_plugs() {
    std::unique_ptr<CUG> made(CDocOb::CreateModuleByName("Control Plugs"));
    auto* typed = dynamic_cast<CControlPlugs*>(made.get());
    EXPECT_NE(typed, nullptr);
    if (typed == nullptr) return nullptr;
    (void)made.release();
    return std::unique_ptr<CControlPlugs>(typed);
}

// "pair" and "kind" are indexes into the module's own tables. A DT_FSAMPLE plug is paired with a
// DT_FLOAT feature plug, while enum and text plugs keep their type on both sides.
TEST_F(SmallModulesTest, AddingAUserPlugMakesAControlledPlugAndItsFeaturePlug) {
    const struct {
        int pair;
        int kind;
        const char* extra;
        const char* name;
        int direction, datatype;
        const char* value;
        int feature_direction, feature_datatype;
    } cases[] = {
        {2, 0, "", "Output", DR_OUT, DT_FSAMPLE, "0", DR_IN, DT_FLOAT},
        {0, 2, "Saw,Square,Sine", "Input", DR_IN, DT_ENUM, "", DR_IN, DT_ENUM},
        {1, 1, "wav", "Input", DR_IN, DT_TEXT, "", DR_OUT, DT_TEXT},
        {3, 0, "", "Parameter", DR_PARAMETER, DT_FSAMPLE, "0", DR_IN, DT_FLOAT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(CControlPlugs::pairs[c.pair].label) + " " +
                     CControlPlugs::kinds[c.kind].label);
        auto module = make_control_plugs();
        ASSERT_NE(module, nullptr);
        // The count is taken first because a new module may have plugs of its own; only the growth
        // by two matters.
        const size_t before = module->GetPlugCount();
        const auto& pair = CControlPlugs::pairs[c.pair];
        module->AddUserPlug(pair.direction, pair.feature_direction, CControlPlugs::kinds[c.kind].datatype,
                            c.extra);
        ASSERT_EQ(module->GetPlugCount(), before + 2);
        CPlugControled* user = nullptr;
        CPlugFeature* feature = nullptr;
        // The module is fresh and one user plug was added, so each search has a single plug to
        // find. The order of the two in the list does not matter.
        for (CPlug2* p : module->GetPlugs()) {
            if (auto* u = dynamic_cast<CPlugControled*>(p)) user = u;
            if (auto* f = dynamic_cast<CPlugFeature*>(p)) feature = f;
        }
        ASSERT_TRUE(user != nullptr && feature != nullptr);
        EXPECT_EQ(user->get_name(), c.name);
        EXPECT_EQ(user->GetDirection(), c.direction);
        EXPECT_EQ(user->GetDatatype(), c.datatype);
        EXPECT_EQ(user->GetStoredValueText(), c.value);
        EXPECT_EQ(user->GetExtraText(), c.extra);
        EXPECT_EQ(feature->get_name(), c.name);
        EXPECT_EQ(feature->GetFeatureIndex(), 0);
        EXPECT_EQ(feature->GetDirection(), c.feature_direction);
        EXPECT_EQ(feature->GetDatatype(), c.feature_datatype);
        // The extra text stays with the user plug. For "Saw,Square,Sine" the user plug returns the
        // list and the feature plug's metadata is still empty.
        EXPECT_EQ(feature->GetMetadata(), "");
        feature_info info;
        ASSERT_TRUE(module->GetFeature(0, info));
        EXPECT_EQ(info.name, c.name);
        // The feature hands out the very variable the user plug is bound to, not a copy, so a
        // value set on one side is the value of the other.
        EXPECT_EQ(info.variable, user->GetBoundVariable());
        EXPECT_FALSE(module->GetFeature(1, info)) << "one feature per user plug";
    }
}

// The three plugs cover input and parameter directions and the sample, enum and text types.
// Comparing bytes also catches a field that is written but not read back.
TEST_F(SmallModulesTest, AControlPlugsModuleReadsBackByteForByte) {
    auto module = make_control_plugs();
    ASSERT_NE(module, nullptr);
    module->AddUserPlug(DR_IN, DR_OUT, DT_FSAMPLE, "");
    module->AddUserPlug(DR_IN, DR_IN, DT_ENUM, "a,b,c");
    module->AddUserPlug(DR_PARAMETER, DR_IN, DT_TEXT, "wav");
    module->SetTitle("Mine");
    const std::vector<uint8_t> first = control_plugs_bytes(*module);
    MemFile in(first);
    Archive ar(in, Archive::Mode::load);
    std::unique_ptr<CControlPlugs> read = ar.ReadOwned<CControlPlugs>();
    ASSERT_NE(read, nullptr);
    // The reader must stop exactly at the end; a field read too short or too long would shift
    // whatever follows the module in a real file.
    EXPECT_EQ(in.GetPosition(), first.size());
    // Run before the comparison, so it must neither add nor drop a plug on a module whose plugs
    // came from the archive.
    read->Initialise(true);
    EXPECT_EQ(read->GetPlugCount(), module->GetPlugCount());
    EXPECT_EQ(control_plugs_bytes(*read), first);
}

// Revision 94940 is the last whose values are changed, and 94941 the first that keeps them. Only a
// leading "default\" goes, so "default\a\b.wav" keeps its inner folder and becomes "a\b.wav".
TEST_F(SmallModulesTest, OldFilesLoseTheDefaultFolderOfTheirPlugValues) {
    const struct {
        int revision;
        const char* stored;
        const char* kept;
    } cases[] = {
        {94940, "default\\drums.wav", "drums.wav"},
        {20, "default\\a\\b.wav", "a\\b.wav"},
        {94941, "default\\drums.wav", "default\\drums.wav"},
        {94940, "other\\drums.wav", "other\\drums.wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.revision) + " " + c.stored);
        auto module = make_control_plugs();
        module->AddUserPlug(DR_IN, DR_IN, DT_TEXT, "wav");
        CPlug2* user = nullptr;
        for (CPlug2* p : module->GetPlugs())
            if (dynamic_cast<CPlugControled*>(p) != nullptr) user = p;
        ASSERT_NE(user, nullptr);
        user->SetValueText(c.stored);
        // Called directly with the revision in place of loading a file of that age; the value must
        // be set before it.
        module->UpgradeAfterLoad(c.revision);
        EXPECT_EQ(user->GetStoredValueText(), c.kept);
    }
}

// The user plug at the position (a controlled plug); null when there is none.
CPlugControled* user_plug_at(CControlPlugs& module, int position) {
    // The cast also gives null for a plug of another class, so callers can walk the whole list
    // with it.
    return dynamic_cast<CPlugControled*>(module.GetPlug(static_cast<size_t>(position)));
}

// Positions of the module's user plugs of a datatype, in plug-list order.
std::vector<int> user_plugs_of_type(CControlPlugs& module, int datatype) {
    // Positions are collected, not pointers, because messages and probes name a plug by its index.
    // Callers take the first with at(0), which throws if the list is empty.
    std::vector<int> found;
    for (size_t i = 0; i < module.GetPlugCount(); ++i)
        if (auto* user = user_plug_at(module, static_cast<int>(i));
            user != nullptr && user->GetDatatype() == datatype)
            found.push_back(static_cast<int>(i));
    return found;
}

TEST_F(SmallModulesTest, TextsFromTheEngineReachOnlyTextPlugs) {
    // An input's holder hands its value to what is attached to it (a panel item's value), which
    // outlives the module here.
    variable<std::string, MetaData_filename> shown_text;
    variable<float, MetaData_float> shown_number;
    auto module = make_control_plugs();
    module->AddUserPlug(DR_IN, DR_IN, DT_TEXT, "");
    module->AddUserPlug(DR_IN, DR_IN, DT_FSAMPLE, "");
    const int text_index = user_plugs_of_type(*module, DT_TEXT).at(0);
    const int number_index = user_plugs_of_type(*module, DT_FSAMPLE).at(0);
    // The holder's type follows the plug's datatype: a string relay for text, a float relay for
    // samples. A wrong pairing shows up here as null.
    auto* text = dynamic_cast<control_relay<std::string, MetaData_filename>*>(
        user_plug_at(*module, text_index)->GetBoundVariable());
    auto* number = dynamic_cast<control_relay<float, MetaData_float>*>(
        user_plug_at(*module, number_index)->GetBoundVariable());
    ASSERT_TRUE(text != nullptr && number != nullptr);
    ASSERT_TRUE(text->attach_to(&shown_text));
    ASSERT_TRUE(number->attach_to(&shown_number));
    // Plays the engine's part: an update addressed to the module's handle, holding the plug index
    // and then the text. The queue is drained on the same thread, so the module has dealt with the
    // message when this returns.
    const auto send = [&](int32_t index, const std::string& words) {
        dsp_to_ui_que queue;
        my_msg_que_output_stream out(queue, module->get_handle(), msg_updt);
        write_plug_text(out, index, words);
        out.send();
        drain_dsp_to_ui(queue, [&](int32_t handle) -> ui_msg_target* {
            return handle == module->get_handle() ? module.get() : nullptr;
        });
    };
    send(text_index, "hello");
    EXPECT_EQ(shown_text.get_value(), "hello");
    // A known value goes in first. Had the text "7" been parsed as a number, 2.5 would be gone.
    shown_number.set_value(2.5f);
    send(number_index, "7");
    EXPECT_EQ(shown_number.get_value(), 2.5f) << "a number plug holds no text";
    // One index lies past the end of the plug list and one before its start, so both bounds are
    // tried.
    send(99, "lost");
    send(-1, "lost");
    EXPECT_EQ(shown_text.get_value(), "hello") << "an index without a plug is ignored";
}

TEST_F(SmallModulesTest, MeasuredNumbersReachTheFloatPlugsOnRefresh) {
    variable<float, MetaData_float> shown; // what the input's holder is attached to
    auto module = make_control_plugs();
    module->AddUserPlug(DR_IN, DR_IN, DT_FSAMPLE, "");
    module->AddUserPlug(DR_IN, DR_IN, DT_TEXT, "");
    const int number_index = user_plugs_of_type(*module, DT_FSAMPLE).at(0);
    auto* number = dynamic_cast<control_relay<float, MetaData_float>*>(
        user_plug_at(*module, number_index)->GetBoundVariable());
    ASSERT_NE(number, nullptr);
    ASSERT_TRUE(number->attach_to(&shown));
    test::module_rig rig(44100.0f, 64);
    // The twin is made by the module itself and run in a rig, without a document or a graph
    // builder, so the test can write to its probes directly.
    auto* twin = dynamic_cast<ug_control_plugs*>(rig.adopt(module->CreateDspObject()));
    ASSERT_NE(twin, nullptr);
    rig.run(64); // the twin lists its probes when it opens
    // Of the two user plugs only the number has a probe; the text plug is not measured.
    ASSERT_EQ(twin->probes().size(), 1u);
    auto& probe = *twin->probes().front();
    ASSERT_EQ(probe.plug_index, number_index);
    // The value is written before the mark that announces it, because a reader that finds the mark
    // takes the value.
    probe.average = 0.75f;
    probe.changed = true;
    module->Refresh();
    EXPECT_EQ(shown.get_value(), 0.75f);
    EXPECT_FALSE(probe.changed.load()) << "the mark is cleared";
    // Changed without a mark: the refresh must go by the mark and not compare values, so 0.75
    // stays shown.
    probe.average = 0.25f;
    module->Refresh();
    EXPECT_EQ(shown.get_value(), 0.75f) << "an unmarked entry is left alone";
    // The rig is declared after the module and so is destroyed first. The module has to let go of
    // the twin before that.
    module->ClearDspObject();
}

// --- Patch Select and Switch ---------------------------------------------------------------------

TEST_F(SmallModulesTest, PatchSelectKeepsContainerAndTwinInStep) {
    CKorvantisDocBase document;
    ASSERT_TRUE(document.OnNewDocument());
    CContainer* main = document.GetMainContainer();
    test::patch_builder build{*main};
    auto* selector = dynamic_cast<Ctl_PatchSel*>(build.add("Patch Select", "Patches", 10, 10));
    ASSERT_NE(selector, nullptr);
    // Chosen before the twin is made, so that the twin's starting program can only have come from
    // the container.
    main->SelectPatch(3);
    test::module_rig rig(44100.0f, 64);
    auto* twin = dynamic_cast<ug_patch_sel*>(rig.adopt(selector->CreateDspObject()));
    ASSERT_NE(twin, nullptr);
    EXPECT_EQ(twin->current_program(), 3) << "the twin starts on the container's patch";
    selector->OnProgramChange(9);
    // The new program reaches the twin when the engine runs, hence one block between the change
    // and the check.
    rig.run(64);
    EXPECT_EQ(twin->current_program(), 9);
    // The rows share one container, so their order counts: -1 expects 127 because the container
    // stays on the patch the rows before it left.
    const struct {
        int16_t reported;
        int expected;
    } cases[] = {{5, 5}, {127, 127}, {200, 127}, {-1, 127}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reported);
        // Here the direction is reversed: the program is set on the twin, and the refresh carries
        // it to the container.
        twin->start_at_program(c.reported);
        selector->Refresh();
        EXPECT_EQ(main->GetCurrentPatch(), c.expected);
    }
    selector->ClearDspObject();
}

// Writes what an old file holds for a "Patch Select": the module as a control, before revision
// 37's module layout. Stored under a name of the same length that the test then renames.
class Xtl_PatchSel final : public CUG {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    // Selects the layout of the value in Serialize, so it must equal the revision under which the
    // bytes are read back.
    int revision = 18;
    int32_t value = 0;
    void Serialize(platform::Archive& ar) override {
        // The fields follow each other without marks between them. Their order and widths must
        // match what the reader expects, or every later field is read from the wrong place.
        ar.WriteInt32(15);       // the module's legacy number
        ar.WriteObject(nullptr); // the old parent
        ar.WriteRect({10, 20, 90, 60});
        ar.WriteCount(0); // no plugs
        ar.WriteText("Old Patches");
        ar.WriteInt16(0); // not muted
        // Before revision 19 the value is a text in a counted list of one; from then on it is a
        // binary number after another number.
        if (revision < 19) {
            ar.WriteCount(1);
            ar.WriteText(std::to_string(value));
        } else {
            ar.WriteInt32(1);
            ar.WriteInt32(value);
        }
        ar.WriteRect({0, 0, 10, 10});
    }
};
KV_IMPLEMENT_SERIAL(Xtl_PatchSel, CUG, 1);

// Stored numbers count from 1 in the later revisions, so 9 becomes patch 8. A stored 0 stays at
// patch 0 instead of falling to -1. Revision 18 counts from 0, so 3 stays 3.
TEST_F(SmallModulesTest, AnOldPatchSelectStoredAsAControlPutsTheContainerOnItsPatch) {
    const struct {
        int revision;
        int32_t stored;
        int patch;
    } cases[] = {
        {18, 3, 3}, // counted from 0 then: raised by one, then less one
        {30, 3, 2}, {30, 1, 0}, {30, 0, 0}, {36, 9, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.revision) + " " + std::to_string(c.stored));
        Xtl_PatchSel old;
        old.revision = c.revision;
        old.value = c.stored;
        std::vector<uint8_t> bytes = control_plugs_bytes(old);
        // Both names have twelve characters, so changing the first letter turns one into the other
        // while any stored length and all later positions remain right.
        const std::string stand_in = "Xtl_PatchSel";
        const auto at = std::search(bytes.begin(), bytes.end(), stand_in.begin(), stand_in.end());
        ASSERT_NE(at, bytes.end());
        *at = 'C';
        CKorvantisDocBase document;
        ASSERT_TRUE(document.OnNewDocument());
        CContainer* main = document.GetMainContainer();
        std::unique_ptr<CUG> read;
        {
            // The bytes do not carry their revision, so the scope supplies it for the read. It
            // ends with this block, before the fresh document is worked on.
            const file_version_scope old_file(c.revision);
            MemFile in(bytes);
            Archive ar(in, Archive::Mode::load);
            read = ar.ReadOwned<CUG>();
            EXPECT_EQ(in.GetPosition(), bytes.size()) << "the whole control block is read";
        }
        auto* selector = dynamic_cast<Ctl_PatchSel*>(read.get());
        ASSERT_NE(selector, nullptr);
        ASSERT_NE(selector->GetRecord(), nullptr);
        // No module id was written, only the class name and the legacy number, so the record must
        // have been found from those.
        EXPECT_EQ(selector->GetRecord()->GetId(), "Patch Select");
        // The container takes ownership and "selector" still points at the same object. This must
        // precede the upgrade, which needs a container whose patch it can set.
        main->AddChild(std::move(read));
        selector->UpgradeAfterLoad(c.revision);
        EXPECT_EQ(main->GetCurrentPatch(), c.patch);
        EXPECT_EQ(selector->GetTitle(), "Old Patches");
        EXPECT_EQ(selector->GetPlugCount(), selector->GetRecord()->GetPlugs().size())
            << "plugs from the record";
        // Two rectangles were stored. The structure view takes the one after the parent, not the
        // last one.
        EXPECT_EQ(selector->GetViewRect(VIEW_STRUCTURE), (DocRect{10, 20, 90, 60}));
    }
}

// Both switch modules share the class "CSwitch", so the class name alone cannot tell them apart;
// the byte comparison shows that the rest of what is stored survives too.
TEST_F(SmallModulesTest, EachModuleIsStoredAsItsOwnClassAndReadsBackByteForByte) {
    const struct {
        const char* id;
        const char* stored_class;
    } cases[] = {
        {"Switch (1->Many)", "CSwitch"},    {"Switch (Many->1)", "CSwitch"},
        {"Patch Select", "Ctl_PatchSel"},   {"MIDI Automator", "CMidiAutomator"},
        {"Control Plugs", "CControlPlugs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        std::unique_ptr<CUG> made(CDocOb::CreateModuleByName(c.id));
        ASSERT_NE(made, nullptr);
        EXPECT_STREQ(made->GetRuntimeClass()->name, c.stored_class);
        // A title of its own for each case, so that the check after the read cannot pass on a
        // default title.
        made->SetTitle(std::string(c.id) + " here");
        const std::vector<uint8_t> first = control_plugs_bytes(*made);
        MemFile in(first);
        Archive ar(in, Archive::Mode::load);
        std::unique_ptr<CUG> read = ar.ReadOwned<CUG>();
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(in.GetPosition(), first.size());
        EXPECT_STREQ(read->GetRuntimeClass()->name, c.stored_class);
        EXPECT_EQ(read->GetTitle(), std::string(c.id) + " here");
        // Written again straight after the read, with no Initialise between, so the read alone
        // must restore all that is stored.
        EXPECT_EQ(control_plugs_bytes(*read), first);
    }
}

} // namespace
} // namespace kv
