/*
 * Exercises the plugs of a patch document through small patches built from fake module types, then
 * the two compact containers, for value text and for wires, that plugs store their data in. The
 * fixture lays out two sources and two sinks; tests join their plugs, either by the full Connect
 * path with its refusals, message boxes and engine restart, or by AddWire on the patch. From there
 * they check what reaches the other end: names, directions, flags, values and wire counts. Where
 * engine traffic matters, a recording engine is scoped in before the first action so its call log
 * can be compared. The storage tests need no patch and replay step lists against expected contents
 * or a plain vector.
 */
#include <gtest/gtest.h>

#include "model/base/control.h"
#include "model/base/variable.h"
#include "model/document/objects/plug_storage.h"
#include "platform/framework/user_services.h"
#include "tests/model/patch_fixture.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace kv::test {
namespace {

// Each test starts from the same four modules, two of "T Osc" and two of "T Sink". Having pairs
// lets a test offer a second sender or receiver of the same type without building more.
class PlugTest : public ::testing::Test {
  protected:
    // Also called by hand from the connection table's loop, so it must work on a patch emptied of
    // its modules and not only on a new fixture. The titles must differ, because Find looks
    // modules up by title and both members of a pair have the same type.
    void SetUp() override {
        osc = patch.Add("T Osc");
        osc2 = patch.Add("T Osc");
        sink = patch.Add("T Sink");
        sink2 = patch.Add("T Sink");
        osc->SetTitle("Osc");
        osc2->SetTitle("Osc2");
        sink->SetTitle("Sink");
        sink2->SetTitle("Sink2");
    }

    // The title "Wall" stands for the spare wall point of the patch itself: plug_name is then
    // ignored, and the IO module is created first if there is none. Other titles must match one
    // given in SetUp; an unknown one records a failure with the title and gives null instead of
    // ending the test.
    CPlug2* Find(const std::string& module_title, const std::string& plug_name) {
        if (module_title == "Wall") return patch.FindOrCreateIoModule()->FindContainerIoPlug();
        CUG* module = patch.FindModule(module_title);
        EXPECT_NE(module, nullptr) << module_title;
        return module != nullptr ? plug(module, plug_name) : nullptr;
    }

    // Must stay ahead of patch. Members are built in declaration order, and patch's initializer
    // already calls record("T Container"); they are destroyed in reverse, so the patch goes while
    // this still exists.
    TypesRegistered types;
    FakeContainer patch{record("T Container")};
    // These four only point at modules added to patch. Deleting a module leaves its pointer stale
    // until SetUp assigns a new one.
    CUG* osc = nullptr;
    CUG* osc2 = nullptr;
    CUG* sink = nullptr;
    CUG* sink2 = nullptr;
};

// One row of the connection table. The drag is given in the order of the gesture, so its first
// plug may well be an input, and message is compared whole, with an empty text expected when the
// join is allowed.
struct ConnectCase {
    const char* what;
    std::vector<std::array<const char*, 4>> before; // wires made first: module, plug, module, plug
    std::array<const char*, 4> drag;                // from module, plug, to module, plug
    bool allowed;
    const char* message;
};

// The dragged join is judged with CanConnect and never made; only the wires in before become real.
// A row therefore tests the rules against a known state, and adding a row takes no code.
TEST_F(PlugTest, ConnectionRulesRefuseWithTheirMessage) {
    const char* const directions =
        "Can't connect. An output must go to an input (plugs on the left = Inputs, right = Outputs";
    // Expected when a list output that already drives "List In" is offered to "List In2",
    // whichever end the drag starts from. The same output may still go to another module's "List
    // In" or to "List Free".
    const char* const lists = "These plug's lists are not compatible";
    // For a plug that is already full, the wording depends on the end the drag began at. With
    // Osc's Float Out on Sink's Float In, a drag starting at that input is told "only one output",
    // while a drag ending there is told "only one input". GUI plugs turn the limit round: the
    // output holds one wire and the input takes several.
    const ConnectCase cases[] = {
        {"a plug to itself", {}, {"Osc", "Audio Out", "Osc", "Audio Out"}, false, ""},
        {"output to output", {}, {"Osc", "Audio Out", "Osc2", "Audio Out"}, false, directions},
        {"input to input", {}, {"Sink", "Audio In", "Sink2", "Audio In"}, false, directions},
        {"voltage to float",
         {},
         {"Osc", "Audio Out", "Sink", "Float In"},
         false,
         "Can't connect different plug types (eg you can't connect a voltage p_to a filename)"},
        {"GUI to plain",
         {},
         {"Osc", "Gui Out", "Sink", "Float In"},
         false,
         "Can't connect different plug types"},
        {"second wire, dragged from the input",
         {{"Osc", "Float Out", "Sink", "Float In"}},
         {"Sink", "Float In", "Osc2", "Float Out"},
         false,
         "This type of plug accepts only one output"},
        {"second wire, dragged to the input",
         {{"Osc", "Float Out", "Sink", "Float In"}},
         {"Osc2", "Float Out", "Sink", "Float In"},
         false,
         "This type of plug accepts only one input"},
        {"second text wire",
         {{"Osc", "Text Out", "Sink", "Text In"}},
         {"Osc2", "Text Out", "Sink", "Text In"},
         false,
         "This type of plug accepts only one input"},
        {"second audio wire",
         {{"Osc", "Audio Out", "Sink", "Audio In"}},
         {"Osc2", "Audio Out", "Sink", "Audio In"},
         true,
         ""},
        {"second MIDI wire",
         {{"Osc", "Midi Out", "Sink", "Midi In"}},
         {"Osc2", "Midi Out", "Sink", "Midi In"},
         true,
         ""},
        {"GUI output takes one wire",
         {{"Osc", "Gui Out", "Sink", "Gui In"}},
         {"Osc", "Gui Out", "Sink2", "Gui In"},
         false,
         "This type of plug accepts only one output"},
        {"GUI input takes many",
         {{"Osc", "Gui Out", "Sink", "Gui In"}},
         {"Osc2", "Gui Out", "Sink", "Gui In"},
         true,
         ""},
        {"list input to a list output driving another list",
         {{"Osc", "List Out", "Sink", "List In"}},
         {"Sink2", "List In2", "Osc", "List Out"},
         false,
         lists},
        {"list input that ignores lists",
         {{"Osc", "List Out", "Sink", "List In"}},
         {"Sink2", "List Free", "Osc", "List Out"},
         true,
         ""},
        {"list output driving a list, to another list",
         {{"Osc", "List Out", "Sink", "List In"}},
         {"Osc", "List Out", "Sink2", "List In2"},
         false,
         lists},
        {"list output to a list input that ignores lists",
         {{"Osc", "List Out", "Sink", "List In"}},
         {"Osc", "List Out", "Sink2", "List Free"},
         true,
         ""},
        {"list output to the same list",
         {{"Osc", "List Out", "Sink", "List In"}},
         {"Osc", "List Out", "Sink2", "List In"},
         true,
         ""},
        {"the same pair twice",
         {{"Osc", "Audio Out", "Sink", "Audio In"}},
         {"Osc", "Audio Out", "Sink", "Audio In"},
         false,
         "These two plugs are already connected"},
        {"a wall point takes any datatype", {}, {"Osc", "Float Out", "Wall", ""}, true, ""},
    };
    for (const ConnectCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh set of modules per case; the wires of the last case go with its modules.
        for (CUG* module : patch.Modules()) module->Delete();
        // Points osc, sink and the others at new modules and gives them their titles again, which
        // the Find calls below depend on.
        SetUp();
        // A setup wire that is refused ends the test here, since the verdict on the drag would
        // mean nothing without it.
        for (const auto& w : c.before) ASSERT_NE(Find(w[0], w[1])->Connect(Find(w[2], w[3])), nullptr);
        // Starts with a text no row expects, so rows expecting an empty message also prove that
        // CanConnect clears what the caller passed in.
        std::string message = "stale";
        CPlug2* from = Find(c.drag[0], c.drag[1]);
        CPlug2* to = Find(c.drag[2], c.drag[3]);
        EXPECT_EQ(from->CanConnect(to, message), c.allowed);
        EXPECT_EQ(message, c.message);
    }
}

// Two containers that differ from the fixture's in their second constructor argument, one naming
// another IO type and one empty, must both refuse the join with the same message.
TEST_F(PlugTest, WallPointWithoutASpareAcrossIsRefused) {
    FakeContainer bare(record("T Container"), "T Wall-less IO");
    CUG* source = bare.Add("T Osc");
    std::string message;
    EXPECT_FALSE(plug(source, "Float Out")->CanConnect(bare.FindContainerIoPlug(), message));
    EXPECT_EQ(message, "Can't connect. No free container plug.");
    FakeContainer no_io(record("T Container"), "");
    source = no_io.Add("T Osc");
    EXPECT_FALSE(plug(source, "Float Out")->CanConnect(no_io.FindContainerIoPlug(), message));
    EXPECT_EQ(message, "Can't connect. No free container plug.");
}

TEST_F(PlugTest, ConnectShowsTheRefusalAndRestartsARunningEngine) {
    platform::RecordingUserServices user;
    // The installed pointer refers to a local of this test, so it is reset to null at the end
    // before that local goes away.
    platform::set_user_services(&user);
    RecordingEngine engine;
    EngineScope scope(engine);

    EXPECT_EQ(plug(osc, "Audio Out")->Connect(plug(osc2, "Audio Out")), nullptr);
    ASSERT_EQ(user.message_boxes.size(), 1u);
    // Sixteen characters are just enough to tell this refusal from the one about a missing
    // container plug: both begin "Can't connect. " and differ at the next letter, A against N.
    EXPECT_EQ(user.message_boxes[0].text.substr(0, 16), "Can't connect. A");
    EXPECT_EQ(plug(osc, "Audio Out")->Connect(plug(osc, "Audio Out")), nullptr);
    EXPECT_EQ(user.message_boxes.size(), 1u); // joining a plug to itself fails silently
    // Both refusals must leave the engine alone; the log is checked before running is switched on,
    // so what is logged later belongs to the successful join.
    EXPECT_TRUE(engine.calls.empty());

    engine.running = true;
    // Dragged backwards on purpose, from the input to the output. The wire must still report the
    // output as its from plug.
    CLine2* wire = plug(sink, "Audio In")->Connect(plug(osc, "Audio Out"));
    ASSERT_NE(wire, nullptr);
    EXPECT_EQ(wire->GetFromPlug(), plug(osc, "Audio Out"));
    EXPECT_EQ(wire->GetParent(), &patch);
    // The comparison is with the whole log, so a second restart or a play before the stop would
    // fail too.
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"stop", "play"}));
    platform::set_user_services(nullptr);
}

// A spare plug is an unused input that leaves a fresh copy behind when it is wired. The counts
// follow this: 3 plugs at first, 4 and then 5 as two wires arrive, and 4 again when the first wire
// is deleted.
TEST_F(PlugTest, SparePlugsMultiplyAndGoAwayWithTheirLastWire) {
    CUG* mixer = patch.Add("T Mixer");
    // With nothing but the unwired spare there is no name to list, and the marker expands to a
    // placeholder instead of an empty text.
    EXPECT_EQ(mixer->ExpandAutoList("{AUTO}"), "<none>");
    ASSERT_EQ(mixer->GetPlugCount(), 3u);
    // The spare sits at index 1. Once it is wired its copy appears at index 2, which is why the
    // second wire goes there.
    CLine2* first = patch.AddWire(plug(osc, "Audio Out"), mixer->GetPlug(1));
    EXPECT_EQ(mixer->GetPlugCount(), 4u);
    EXPECT_EQ(mixer->GetPlug(1)->get_name(), "Audio Out"); // nameable spares take the sender's name
    EXPECT_EQ(mixer->GetPlug(2)->get_name(), "Input");     // the fresh copy keeps the descriptor name
    patch.AddWire(plug(osc2, "Audio Out"), mixer->GetPlug(2));
    EXPECT_EQ(mixer->GetPlugCount(), 5u);
    // Both senders' plugs are called "Audio Out", so the name appears twice: entries are per wired
    // plug and are not merged. A list text without the marker, as in the next check, comes back
    // unchanged.
    EXPECT_EQ(mixer->ExpandAutoList("{AUTO}"), "Audio Out,Audio Out");
    EXPECT_EQ(mixer->ExpandAutoList("A,B"), "A,B");

    // Deleting the wire also removes the plug it ended at, as that was its last wire. The sender
    // keeps its plug and merely loses the wire.
    first->Delete();
    EXPECT_EQ(mixer->GetPlugCount(), 4u);
    EXPECT_EQ(plug(osc, "Audio Out")->GetWireCount(), 0u);
    EXPECT_EQ(patch.Wires().size(), 1u);
}

// A container's wall point has a twin on the IO module inside it. The test wires the outer side
// first, then the inner, and checks after each step what the pair has taken on from its
// neighbours.
TEST_F(PlugTest, WallPlugsPairAcrossTheWallAndTraceToTheInnerPlug) {
    FakeContainer outer(record("T Container"));
    CUG* source = outer.Add("T Osc");
    source->SetTitle("Source");
    auto* box = outer.AddModule(std::make_unique<FakeContainer>(record("T Container")));
    CPlug2* wall = box->FindContainerIoPlug();
    ASSERT_NE(wall, nullptr);
    EXPECT_EQ(wall->GetFlags(), 0x404C); // an unwired chain never enforces lists

    // This one join settles the pair: the spare outer point takes datatype and name from the
    // sender, and its partner inside gets the same.
    ASSERT_NE(plug(source, "Float Out")->Connect(wall), nullptr);
    CUG* io = box->FindOrCreateIoModule();
    CPlug2* inside = wall->GetPartner();
    ASSERT_NE(inside, nullptr);
    EXPECT_EQ(inside->GetOwner(), io);
    EXPECT_EQ(inside->GetPartner(), wall);
    // The two sides face opposite ways. A signal entering the container arrives at an input on the
    // outer side and leaves from an output on the inner side.
    EXPECT_EQ(wall->GetDirection(), DR_IN);
    EXPECT_EQ(inside->GetDirection(), DR_OUT);
    EXPECT_EQ(wall->GetDatatype(), DT_FLOAT);
    EXPECT_EQ(inside->GetDatatype(), DT_FLOAT);
    EXPECT_EQ(wall->get_name(), "Float Out");
    EXPECT_EQ(inside->get_name(), "Float Out");
    // A new spare pair waits on both sides.
    ASSERT_EQ(box->GetPlugCount(), 2u);
    EXPECT_EQ(box->GetPlug(1)->GetDirection(), DR_CONTAINER_IO);
    ASSERT_EQ(io->GetPlugCount(), 2u);
    EXPECT_EQ(io->GetPlug(1)->GetDirection(), DR_CONTAINER_IO);

    CUG* target = box->Add("T Sink");
    ASSERT_NE(inside->Connect(plug(target, "Float In")), nullptr);
    // With the inner side wired, the outer point stands for the plug at the end of the chain: its
    // parameter, and its flags apart from the added 0x4C, are those of the sink's input.
    EXPECT_EQ(wall->GetParameter(), plug(target, "Float In"));
    EXPECT_EQ(CPlug2::TraceThroughContainers(wall, DR_IN), plug(target, "Float In"));
    EXPECT_EQ(wall->GetFlags(), plug(target, "Float In")->GetFlags() | 0x4C);

    // The name belongs to the pair, so setting it on one side must show on the other.
    wall->SetName("Cutoff");
    EXPECT_EQ(inside->get_name(), "Cutoff");

    // Removing the outer point takes the inner one along.
    box->RemovePlug(wall);
    // An index of -1 means the IO module no longer lists the inner point. The wire from it to the
    // sink has to go as well, which the next check sees from the sink's side.
    EXPECT_EQ(io->GetPlugIndex(inside), -1);
    EXPECT_EQ(plug(target, "Float In")->GetWireCount(), 0u);
}

// The reverse of the previous test: the far end is an input, so the outer point becomes an output
// and its partner inside an input.
TEST_F(PlugTest, WallPlugWiredToAnInputTakesItsValueInside) {
    auto* box = patch.AddModule(std::make_unique<FakeContainer>(record("T Container")));
    // Set before the join, because the value is taken over from the sink's plug when the wire is
    // made.
    plug(sink, "Float In")->SetValueText("7.5");
    ASSERT_NE(box->FindContainerIoPlug()->Connect(plug(sink, "Float In")), nullptr);
    CPlug2* wall = box->GetPlug(0);
    EXPECT_EQ(wall->GetDirection(), DR_OUT);
    EXPECT_EQ(wall->GetPartner()->GetDirection(), DR_IN);
    EXPECT_EQ(wall->GetPartner()->GetValueText(), "7.5");
}

// A changed value is sent to the engine unless a wire from an unmuted module already supplies it.
// The test goes through unwired, wired, wired from a muted module, and finally an output that may
// be set.
TEST_F(PlugTest, ValuesReachTheEngineOnlyWhereTheDocumentDrivesThem) {
    RecordingEngine engine;
    EngineScope scope(engine);
    // The engine-side objects are held in locals here, and the modules are told to forget them
    // with ClearDspObject at the end, before those locals are destroyed.
    std::unique_ptr<engine_module> twin = sink->CreateDspObject();
    ASSERT_NE(twin, nullptr);
    std::unique_ptr<engine_module> osc_twin = osc->CreateDspObject();

    CPlug2* level = plug(sink, "Float In");
    level->SetValueText("1"); // unchanged text: nothing happens
    EXPECT_TRUE(engine.calls.empty());
    level->SetValueText("2");
    ASSERT_EQ(engine.calls.size(), 1u);
    // The log names the plug by its engine index, obtained from GetDspPlugIndex, not by its index
    // in the document.
    EXPECT_EQ(engine.calls[0], "value " + std::to_string(sink->GetDspPlugIndex(level)) + " 2");

    patch.AddWire(plug(osc, "Float Out"), level);
    // Drops whatever making the wire logged, so the next checks count calls from SetValueText
    // alone.
    engine.calls.clear();
    level->SetValueText("3"); // a wire from a playing module drives it
    EXPECT_TRUE(engine.calls.empty());
    osc->ToggleMute();
    level->SetValueText("4"); // driven only by muted modules
    // Exactly one call since the log was cleared: "3" sent nothing while osc was playing, and "4"
    // went out once osc was muted.
    EXPECT_EQ(engine.calls.size(), 1u);
    osc->ToggleMute();

    engine.calls.clear();
    plug(osc, "Set Out")->SetValueText("9"); // a settable output always sends
    EXPECT_EQ(engine.calls.size(), 1u);
    sink->ClearDspObject();
    osc->ClearDspObject();
}

// A value beyond a plug's range is held at the range where the property pane or automation sets
// it (set_value_text) and where a plug read from a file meets its module (SetOwner).
TEST_F(PlugTest, ValuesBeyondTheRangeAreHeldWhereTheyAreSetAndRead) {
    // Each given text takes both routes and must end up the same. "250" becomes 199, the top of
    // Program's range; "1e39" is beyond the largest float and is held at that limit. "1e400" is
    // too large even for a double and must still land on the float limit, not on infinity.
    const struct {
        const char* plug;
        const char* given;
        const char* held;
    } cases[] = {
        {"Program", "250", "199"},
        {"Program", "-4", "0"},
        {"Program", "17", "17"},
        {"Program", "none", "none"}, // not a number: left to the list's own check
        {"Float In", "1e39", "3.4028234663852886e+38"},
        {"Float In", "-1e99", "-3.4028234663852886e+38"},
        {"Float In", "2.5", "2.5"},
        {"Audio In", "1e400", "3.4028234663852886e+38"},
        {"Audio In", "-7", "-7"},
        {"List In", "9", "9"}, // a list without a range: its own check
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.plug) + " = " + c.given);
        CPlug2* p = plug(sink, c.plug);
        // The plug still holds the previous row's result, which is harmless because each row
        // stores a new text before reading.
        p->set_value_text(c.given);
        EXPECT_EQ(p->GetValueText(), c.held);
        // As the document reader makes it: the stored text first, the module after it.
        CPlug2 read(nullptr, p->GetIndex(), c.given);
        // Attaching the module is what brings the range into play: until then the plug has an
        // index and a text but nothing to check the text against.
        read.SetOwner(sink);
        EXPECT_EQ(read.GetValueText(), c.held);
        // Detached before the local plug is destroyed, so it does not end its life still attached
        // to the sink.
        read.SetOwner(nullptr);
    }
}

// The output side owns a control and the input side a variable. A wire attaches the control to
// that variable, so both ends work on one object and no value has to be copied between them.
TEST_F(PlugTest, GuiPlugsShareOneValueWhileWired) {
    CPlug2* out = plug(osc, "Gui Out");
    CPlug2* in = plug(sink, "Gui In");
    ASSERT_NE(out->GetFeatureControl(), nullptr);
    ASSERT_NE(in->GetFeatureVariable(), nullptr);
    EXPECT_FALSE(out->GetFeatureControl()->is_attached());

    in->set_value_text("0.25"); // unwired: the text goes into the input's value holder
    EXPECT_EQ(in->get_value_text(), "0.25");

    CLine2* wire = patch.AddWire(out, in);
    EXPECT_TRUE(out->GetFeatureControl()->is_attached());
    // Compares the pointers, not the values: the control must hold the input's own variable.
    EXPECT_EQ(out->GetFeatureControl()->get_variable(), in->GetFeatureVariable());

    // Deleting the wire must detach the control again, returning it to the state checked before
    // wiring.
    wire->Delete();
    EXPECT_FALSE(out->GetFeatureControl()->is_attached());
}

TEST_F(PlugTest, FeaturePlugKinds) {
    CPlugFeature feature(osc, 0, -1, "1", "Level", DR_IN, DT_FLOAT, "");
    // A clone of a feature plug is a spare, not a duplicate: it is named "Spare", and both its
    // plug index and its feature index are -1, although the original was made with feature index
    // 0.
    std::unique_ptr<CPlug2> spare = feature.Clone();
    EXPECT_EQ(spare->get_name(), "Spare");
    EXPECT_EQ(static_cast<CPlugFeature*>(spare.get())->GetFeatureIndex(), -1);
    EXPECT_EQ(spare->GetIndex(), -1);
    EXPECT_EQ(spare->GetFlags() & IO_UI_COMMUNICATION, IO_UI_COMMUNICATION);

    // The two plugs differ in their datatype and in the flag before the last argument. The boolean
    // one with the flag set has no bound variable; the enum one without it gets a variable of its
    // own, carrying the list text as metadata.
    CPlugFeature3 bool_relay(osc, 0, "0", "Lit", DR_IN, DT_BOOL, true, "");
    EXPECT_EQ(bool_relay.GetBoundVariable(), nullptr);
    CPlugFeature3 list_plain(osc, 0, "0", "Mode", DR_IN, DT_ENUM, false, "A,B");
    auto* list = dynamic_cast<variable_base<short, MetaData_enum>*>(list_plain.GetBoundVariable());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->get_metadata()->get_text(), "A,B");

    // The module's own feature 0 is its title.
    CPlugFeature title(osc, 0, -1, "0", "Short Name", DR_IN, DT_TEXT, "");
    // Reading and writing both go through to the module: the plug was made with an empty last
    // argument, yet it answers "Osc", and setting it renames osc itself.
    EXPECT_EQ(title.get_value_text(), "Osc");
    title.set_value_text("Renamed");
    EXPECT_EQ(osc->GetTitle(), "Renamed");
}

// The plug keeps a text and, once CreateVariable has run, a typed holder bound to it. Changes must
// pass in both directions, from text to holder and from holder to text.
TEST_F(PlugTest, UserPlugsKeepTheirValueInABoundHolder) {
    CPlugControled out(osc, -1, "0", "Gain", DR_OUT, DT_FSAMPLE, "");
    out.CreateVariable();
    EXPECT_EQ(out.GetFlags() & IO_SETABLE_OUTPUT, IO_SETABLE_OUTPUT);
    out.SetValueText("2.5");
    // "2.5" reads back as "2.500" since the answer is formatted by way of the bound holder. The
    // stored text checked further down has no such padding: 4.0 is kept as "4".
    EXPECT_EQ(out.GetValueText(), "2.500");
    auto* value = dynamic_cast<variable_base<float, MetaData_float>*>(out.GetBoundVariable());
    ASSERT_NE(value, nullptr);
    value->set_value(4.0f); // a widget moves it: the plug's text follows in volts
    EXPECT_EQ(out.GetStoredValueText(), "4");

    // A text plug given an extension, here "wav", becomes a file name plug: it gains the flag,
    // reports the extension, and is bound to a relay with file name metadata.
    CPlugControled file(osc, -1, "", "File", DR_IN, DT_TEXT, "wav");
    file.CreateVariable();
    EXPECT_EQ(file.GetFlags() & IO_FILENAME, IO_FILENAME);
    EXPECT_EQ(file.get_file_extension(), "wav");
    using text_relay = control_relay<std::string, MetaData_filename>;
    EXPECT_NE(dynamic_cast<text_relay*>(file.GetBoundVariable()), nullptr);
}

TEST_F(PlugTest, DeletingAPlugDeletesItsWires) {
    patch.AddWire(plug(osc, "Audio Out"), plug(sink, "Audio In"));
    patch.AddWire(plug(osc, "Audio Out"), plug(sink2, "Audio In"));
    // One output with two wires, so removing the plug has to work through its whole wire list
    // while that list shrinks. The sinks keep their plugs but must not keep the wires.
    osc->RemovePlug(plug(osc, "Audio Out"));
    EXPECT_TRUE(patch.Wires().empty());
    EXPECT_EQ(plug(sink, "Audio In")->GetWireCount(), 0u);
    EXPECT_EQ(plug(sink2, "Audio In")->GetWireCount(), 0u);
}

// A plug's value text moves between the word and a string of its own as its length crosses seven
// bytes; each step must read back exactly what was stored (the ASan build sees a lost string).
TEST(PlugStorageTest, ValueTextsOfEveryLengthReadBackAsStored) {
    // The order matters more than the texts: lengths run 0, 1, 7, 8, 3000, 3, 3, 9, 7, 10, 0,
    // crossing the limit between seven and eight bytes repeatedly in both directions. The "a\0b"
    // entry passes its length explicitly, since a plain literal would end at the zero byte, and so
    // checks that length is stored, not searched for.
    const std::string steps[] = {
        "",
        "0",
        "1234567",
        "12345678",
        std::string(3000, 'x'),
        "0.5",
        std::string("a\0b", 3),
        "-12.5 dB!",
        "another",
        "longer one",
        "",
    };
    // A single object goes through all the steps. A new one per step would test storing but not
    // the replacement of an earlier text.
    plug_text text;
    EXPECT_EQ(text.view(), "");
    for (const std::string& step : steps) {
        text.assign(step);
        EXPECT_EQ(text.view(), step) << "after storing a text of " << step.size() << " bytes";
        EXPECT_TRUE(text == step);
    }
}

// The wire list keeps one wire in the word and two or more on the heap; every step keeps the
// wires in the order they came and finds each of them.
TEST(PlugStorageTest, WireListsKeepTheirOrderAsTheyGrowAndShrink) {
    // Eight-byte alignment leaves the low three bits of each address clear, and static storage
    // gives four distinct addresses without building any wires.
    alignas(8) static uint64_t slots[4] = {};
    CLine2* const a = reinterpret_cast<CLine2*>(&slots[0]); // never read: only the addresses count
    CLine2* const b = reinterpret_cast<CLine2*>(&slots[1]);
    CLine2* const c = reinterpret_cast<CLine2*>(&slots[2]);
    CLine2* const absent = reinterpret_cast<CLine2*>(&slots[3]);
    // after is the complete expected content in order, and found is what erase should return; for
    // a push it is not looked at.
    struct step {
        const char* what;
        char op; // '+' push, '-' erase
        CLine2* wire;
        bool found;
        std::vector<CLine2*> after;
    };
    const step steps[] = {
        {"first wire", '+', a, true, {a}},
        {"second wire", '+', b, true, {a, b}},
        {"third wire", '+', c, true, {a, b, c}},
        {"middle one out", '-', b, true, {a, c}},
        {"a wire never listed", '-', absent, false, {a, c}},
        {"back to one", '-', a, true, {c}},
        {"the one missed", '-', b, false, {c}},
        {"two again", '+', a, true, {c, a}},
        {"first one out", '-', c, true, {a}},
        {"last one out", '-', a, true, {}},
        {"from an empty list", '-', a, false, {}},
        // Taken from the front, the rest stay where they are until half the list is gone.
        {"three again", '+', a, true, {a}},
        {"three again", '+', b, true, {a, b}},
        {"three again", '+', c, true, {a, b, c}},
        {"front one out of three", '-', a, true, {b, c}},
        {"front one missed", '-', a, false, {b, c}},
        {"back one out, one left", '-', c, true, {b}},
        {"the last one out", '-', b, true, {}},
        {"one after the last", '+', c, true, {c}},
    };
    plug_wire_list list;
    for (const step& s : steps) {
        if (s.op == '+') {
            list.push_back(s.wire);
        } else {
            EXPECT_EQ(list.erase(s.wire), s.found) << s.what;
        }
        // Copied into a vector of its own, so the comparison does not depend on the list's
        // internal form, be it the word or the heap.
        const std::vector<CLine2*> held = list.view();
        EXPECT_EQ(held, s.after) << s.what;
        EXPECT_EQ(list.size(), s.after.size()) << s.what;
        EXPECT_EQ(list.empty(), s.after.empty()) << s.what;
        // front is asked only when something is listed, as an empty list has no first wire to
        // give.
        if (!s.after.empty()) {
            EXPECT_EQ(list.front(), s.after.front()) << s.what;
        }
        // Asks for all three wires after each step, so one that has been erased must be reported
        // as gone, not just be missing from the view.
        for (CLine2* wire : {a, b, c})
            EXPECT_EQ(list.contains(wire), std::find(s.after.begin(), s.after.end(), wire) != s.after.end())
                << s.what;
    }
}

// A plug many wires end at answers from an index past a few of them: through growth past that
// point and back, with a wire listed twice (a damaged file's), it answers as the plain list would.
TEST(PlugStorageTest, LongWireListsAnswerAsTheListThroughGrowthAndShrinking) {
    alignas(8) static uint64_t slots[48] = {};
    std::vector<CLine2*> wires;
    for (uint64_t& slot : slots) wires.push_back(reinterpret_cast<CLine2*>(&slot)); // never read
    // The fixed seed makes each run draw the same sequence, so a step number in a failure message
    // can be reached again.
    std::mt19937 random(11);
    plug_wire_list list;
    std::vector<CLine2*> reference;
    // Eight phases of 500 steps, alternately growing and shrinking. Three joins to one leave gains
    // about half a wire per step, so a growing phase can reach some 250 entries; with 48 distinct
    // wires, many are then listed several times.
    for (int step = 0; step < 4000; ++step) {
        CLine2* const wire = wires[random() % wires.size()];
        // More joins than leaves in the first half, more leaves in the second: the list passes
        // the index's threshold both ways, several times.
        const bool join = (step / 500) % 2 == 0 ? random() % 4 != 0 : random() % 4 == 0;
        if (join) {
            list.push_back(wire);
            reference.push_back(wire);
        } else {
            // Takes out the first occurrence, which fixes what erase must do with repeats: from a,
            // b, a, erasing a has to leave b, a. Removing the later one would show as a different
            // order in the comparison below.
            const auto it = std::find(reference.begin(), reference.end(), wire);
            const bool listed = it != reference.end();
            if (listed) reference.erase(it);
            // The wire is drawn at random and may not be listed, so misses are tested as well as
            // hits.
            ASSERT_EQ(list.erase(wire), listed) << "step " << step;
        }
        ASSERT_EQ(static_cast<std::vector<CLine2*>>(list.view()), reference) << "step " << step;
        ASSERT_EQ(list.empty(), reference.empty()) << "step " << step;
        // After one of several equal entries is erased, contains must still say yes, and it may
        // turn to no only when the last of them has gone.
        for (CLine2* each : wires)
            ASSERT_EQ(list.contains(each),
                      std::find(reference.begin(), reference.end(), each) != reference.end())
                << "step " << step;
    }
}

} // namespace
} // namespace kv::test
