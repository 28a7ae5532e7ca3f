// The patch-memory modules: positions shown for values between Min and Max (with the limits each
// applies and 0 for an empty range), the list taken over from the plug fed, the Name plug
// editing the patch parameter's name, and the file-dialog button.

#include "editors/ui_patch_memory.h"

#include "model/patches/patch_manager.h"
#include "model/patches/patch_parameter.h"
#include "tests/editors/ui_fixture.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kv {
namespace {

using test::bool_in;
using test::float_in;
using test::float_widget;
using test::list_in;
using test::plug_named;
using test::text_in;
using test::ui_document;

TEST(UiPatchMemory, FloatInShowsItsValueAsAPositionAndTakesPositionsOnceTheDocumentIsReady) {
    const struct {
        float min, max;
        const char* set; // "value" or "position"
        float given;
        float value, position;
    } cases[] = {
        {0, 10, "position", 0.25f, 2.5f, 0.25f},
        {0, 10, "value", 12, 12, 1.2f},
        {0, 10, "value", -3, -3, 0},
        {10, 0, "value", 2, 2, 0.8f},
        {10, 0, "value", -5, -5, 1},
        {4, 4, "value", 7, 7, 0},
    };
    for (const auto& c : cases) {
        ui_document doc;
        CUG* m = doc.add("PatchMemFloatIn");
        // The limits go in before the given number, because the conversion depends on them: with
        // 0..10 in place, position 0.25 becomes the value 2.5.
        float_in(m, "Min Value")->set_value(c.min);
        float_in(m, "Max Value")->set_value(c.max);
        float_in(m, std::string(c.set) == "value" ? "Value" : "Animation Position")->set_value(c.given);
        EXPECT_FLOAT_EQ(float_in(m, "Value")->get_value(), c.value) << c.min << ".." << c.max << " " << c.set;
        EXPECT_FLOAT_EQ(float_in(m, "Animation Position")->get_value(), c.position)
            << c.min << ".." << c.max << " " << c.set;
    }
}

TEST(UiPatchMemory, FloatInKeepsItsValueWhileTheDocumentIsBuilt) {
    ui_document doc;
    CUG* m = doc.add("PatchMemFloatIn");
    float_in(m, "Value")->set_value(4.0f);
    doc.document.SetReady(false);
    // While the document is not ready this write must leave Value alone; taken as usual it would
    // replace the 4.
    float_in(m, "Animation Position")->set_value(0.9f);
    EXPECT_FLOAT_EQ(float_in(m, "Value")->get_value(), 4.0f);
    doc.document.SetReady(true);
    // A new Max keeps the value and recomputes the position from it: 4 / 20 = 0.2, with no trace
    // of the 0.9 written before.
    float_in(m, "Max Value")->set_value(20.0f);
    EXPECT_FLOAT_EQ(float_in(m, "Animation Position")->get_value(), 0.2f);
    auto* value = float_in(m, "Value");
    auto* range = dynamic_cast<MetaData_float*>(value->get_metadata());
    ASSERT_NE(range, nullptr);
    EXPECT_FLOAT_EQ(range->get_top(), 20.0f) << "the value's range follows Max";
}

// The finished position is compared with the Min number itself, which is a floor when Min is below
// Max and a ceiling when it is above. In 2..10 the value 4 gives 2 / 8 = 0.25, raised to 2; in
// 1..0 the value -5 gives 6, lowered to 1; in 10..2 the value 20 gives -1.25, which is under the
// ceiling of 10 and stays. An empty range shows 0.
TEST(UiPatchMemory, FloatOutLimitsItsPositionAtMin) {
    const struct {
        float min, max, value, position;
    } cases[] = {{2, 10, 4, 2}, {0, 10, 5, 0.5f},    {0, 10, -1, 0}, {10, 2, 4, 0.75f},
                 {1, 0, -5, 1}, {10, 2, 20, -1.25f}, {3, 3, 9, 0}};
    for (const auto& c : cases) {
        ui_document doc;
        CUG* m = doc.add("PatchMemFloatOut");
        float_in(m, "Min Value")->set_value(c.min);
        float_in(m, "Max Value")->set_value(c.max);
        float_in(m, "Value")->set_value(c.value);
        EXPECT_FLOAT_EQ(float_in(m, "Animation Position")->get_value(), c.position)
            << c.min << ".." << c.max << " value " << c.value;
    }
}

TEST(UiPatchMemory, FloatOutBPassesItsValueOn) {
    ui_document doc;
    CUG* m = doc.add("PatchMemFloatOutB");
    float_widget out;
    // Linked before V changes, so the 6.5 has to arrive as an update and not as a starting value.
    ASSERT_TRUE(out.link(m, "Value Out"));
    float_in(m, "V")->set_value(6.5f);
    EXPECT_FLOAT_EQ(out.get_value(), 6.5f);
}

TEST(UiPatchMemory, ListIn2TakesTheListAndTheChoiceOfThePlugItFeeds) {
    ui_document doc;
    CUG* m = doc.add("PatchMemListIn2");
    CUG* osc = doc.add("Oscillator");
    CPlug2* waveform = plug_named(osc, "Waveform");
    // Chosen before the wire exists, so that connecting alone has to carry the choice back to the
    // module, against the direction of the wire.
    waveform->SetValueText("3");
    ASSERT_NE(doc.main->AddWire(plug_named(m, "List Out"), waveform), nullptr);
    auto* value = list_in(m, "Value");
    EXPECT_EQ(value->get_value(), 3);
    EXPECT_EQ(value->get_metadata()->get_text(), waveform->get_metadata_text());
    // Two empty lists would also pass the comparison above; this rules that out.
    EXPECT_FALSE(value->get_metadata()->get_text().empty());
}

// The selection of whatever "List Out" is linked to is kept per patch on the editor side: a
// choice is stored in the current patch, and a patch change writes the stored choice back.
TEST(UiPatchMemory, ListInBKeepsTheLinkedSelectionPerPatch) {
    ui_document doc;
    auto* m = dynamic_cast<ui_patch_memory*>(doc.add("PatchMemListIn_B"));
    ASSERT_NE(m, nullptr);
    // Plays the part of the linked control; it brings its own list and is the side where the user
    // chooses.
    test::list_widget choice;
    choice.get_metadata()->set_text("A,B,C");
    ASSERT_TRUE(choice.link(m, "List Out"));
    auto* parameter = dynamic_cast<PatchParameter<short, MetaData_enum>*>(m->GetValueParameter());
    ASSERT_NE(parameter, nullptr);
    CPatchManager* patches = m->GetPatchManager();
    ASSERT_NE(patches, nullptr);
    patches->SetCurrentPatch(0);
    choice.set_value(2);
    EXPECT_EQ(parameter->GetPatchValue(0), 2);
    EXPECT_EQ(list_in(m, "Value")->get_value(), 2);
    // Written straight into patch 1 while patch 0 is current, so the 1 can reach the control only
    // through the patch change below.
    parameter->SetPatchValue(1, 1);
    patches->SetCurrentPatch(1);
    EXPECT_EQ(choice.get_value(), 1);
    // Going back also shows that writing 1 into the control for patch 1 did not overwrite the 2
    // stored for patch 0.
    patches->SetCurrentPatch(0);
    EXPECT_EQ(choice.get_value(), 2);
}

TEST(UiPatchMemory, TheNamePlugNamesThePatchParameter) {
    ui_document doc;
    for (const char* type : {"PatchMemFloatIn", "PatchMemListIn2", "PatchMemFloatOut", "PatchMemFloatOutB",
                             "Patch Mem - Text in", "PatchMemListIn_B"}) {
        auto* m = dynamic_cast<ui_patch_memory*>(doc.add(type));
        ASSERT_NE(m, nullptr) << type;
        PatchParameter_base* parameter = m->GetValueParameter();
        ASSERT_NE(parameter, nullptr) << type;
        // The name has to travel both ways: from the plug to the parameter here, and from the
        // parameter's own variable back to the plug below.
        text_in(m, "Name")->set_value(std::string("Cutoff of ") + type);
        EXPECT_EQ(parameter->GetName(), std::string("Cutoff of ") + type);
        parameter->GetNameVariable().set_value("Renamed");
        EXPECT_EQ(text_in(m, "Name")->get_value(), "Renamed") << type;
    }
}

TEST(UiPatchMemory, TheFileDialogOpensOncePerPressAndRelease) {
    ui_document doc;
    CUG* m = doc.add("Patch Mem - Text in");
    auto* button = bool_in(m, "File Dialog");
    auto* value = text_in(m, "Value");
    value->set_value("old.wav");
    button->set_value(false);
    EXPECT_TRUE(doc.ui.file_dialogs.empty()) << "a release without a press";
    // Answers are queued before the release that opens the dialog; an empty optional stands for a
    // cancelled dialog, which must leave the value as it was.
    doc.ui.file_dialog_answers.push_back(std::nullopt);
    button->set_value(true);
    EXPECT_TRUE(doc.ui.file_dialogs.empty()) << "pressed only";
    button->set_value(false);
    EXPECT_EQ(doc.ui.file_dialogs.size(), 1u);
    EXPECT_EQ(value->get_value(), "old.wav") << "cancelled";
    doc.ui.file_dialog_answers.push_back(std::string("/elsewhere/new.wav"));
    button->set_value(true);
    button->set_value(false);
    EXPECT_EQ(doc.ui.file_dialogs.size(), 2u);
    EXPECT_EQ(value->get_value(), "/elsewhere/new.wav");
}

} // namespace
} // namespace kv
