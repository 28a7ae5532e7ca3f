// What the editor-side value modules share: each catalogue id makes its own class, a document
// holding one of each (with links between them) is saved again byte for byte, and a document
// saved before a module had all its plugs gains them, named as the module names them now.

#include "editors/ui_converters.h"
#include "editors/ui_groups.h"
#include "editors/ui_old_patch_modules.h"
#include "editors/ui_patch_memory.h"
#include "editors/ui_steps.h"

#include "model/catalogue/module_factory.h"
#include "model/catalogue/module_info.h"
#include "support/temp_dir.h"
#include "tests/editors/ui_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace kv {
namespace {

using test::bool_in;
using test::float_in;
using test::list_in;
using test::plug_named;
using test::text_in;
using test::ui_document;

// Makes the editor modules through the catalogue and checks their class, their flags and what
// survives storing. The round trip fills a document with linked modules, saves it, opens that file
// in a fresh document, saves again and compares the two files as bytes. The older-document test
// removes and renames plugs before saving, so that opening has to restore them. The fixture sets
// program-wide services when it is made and clears them when it goes, so a saving document lives
// in its own block and is gone before the next one is made.
template <class T>
bool is(CUG* module) {
    return dynamic_cast<T*>(module) != nullptr;
}

TEST(UiModuleBase, EachCatalogueIdMakesItsOwnModuleClass) {
    // The fixture's constructor registers the modules, so it has to exist before the catalogue is
    // searched below.
    ui_document doc;
    const struct {
        const char* id;
        // Each row carries the instance of the cast helper for its own class, which lets one loop
        // test unrelated types.
        std::function<bool(CUG*)> made_right;
        int32_t flags; // besides the structure-view flag
    } rows[] = {
        {"UiAnimationScaleDb", is<ui_animation_scaler_db>, 0},
        {"Image to Frame", is<ui_bitmap_frame>, 0},
        {"Bool Splitter", is<ui_bool_splitter>, 0},
        {"Bools to List", is<ui_bools_to_enum>, 0},
        {"List To Bools", is<ui_enum_to_bools>, 0},
        {"UiFloatScaler", is<ui_float_scaler>, 0},
        {"Float To Bool", is<ui_float_to_bool>, 0},
        {"Floats to Enum", is<ui_floats_to_enum>, 0},
        {"Increment", is<ui_incrementor>, 0},
        {"Increment2", is<ui_incrementor2>, 0},
        {"Int to List", is<ui_int_to_list>, 0},
        {"Spring", is<ui_spring>, 0},
        {"System Command2", is<ui_system_command>, 0},
        {"Text To Float", is<ui_text_to_float>, 0},
        {"PatchMemListIn2", is<ui_param_enum_in2>, 0},
        {"PatchMemListIn_B", is<ui_param_enum_in_B>, 0},
        {"PatchMemFloatIn", is<ui_param_float_in2>, 0},
        {"PatchMemFloatOut", is<ui_param_float_out2>, 0},
        {"PatchMemFloatOutB", is<ui_param_float_out_b>, 0},
        {"Patch Mem - Text in", is<ui_param_text_in>, 0},
        {"Patch Parameter - List", is<ui_param_enum_in>, MI_OBSOLETE},
        {"Patch Parameter - Voltage", is<ui_param_float_in>, 0},
        {"Patch Parameter - Level Out", is<ui_param_float_out>, 0},
    };
    for (const auto& row : rows) {
        Module_Info* record = ModuleFactory::Instance().FindModule(row.id);
        ASSERT_NE(record, nullptr) << row.id;
        // The mask leaves only two flags to compare: a row with 0 needs the obsolete flag to be
        // clear, not just the structure-view flag to be set. Other flags are not looked at.
        EXPECT_EQ(record->GetFlags() & (MI_STRUCTURE_VIEW | MI_OBSOLETE), MI_STRUCTURE_VIEW | row.flags)
            << row.id;
        CUG* module = doc.add(row.id);
        ASSERT_NE(module, nullptr) << row.id;
        EXPECT_TRUE(row.made_right(module)) << row.id;
        for (CPlug2* plug : module->GetPlugs()) {
            // The engine twins' own plugs are the only ones that are not editor-side values.
            if (plug->GetIndex() < 0) {
                EXPECT_TRUE(plug->IsGuiPlug()) << row.id << " " << plug->get_name();
            }
        }
    }
    EXPECT_EQ(ModuleFactory::Instance().FindModule("Float To Bool")->GetDescription(),
              "Used to convert an Image Module to a Bool signal");
}

// One of each module that documents store, linked the way a user would link them.
void place_one_of_each(ui_document& doc) {
    // Patch Parameter - Voltage and Patch Parameter - List are left out: documents get newer
    // modules in their place on load, and storing the Voltage one throws.
    const char* ids[] = {"UiAnimationScaleDb", "Image to Frame",      "Bool Splitter",
                         "Bools to List",      "List To Bools",       "UiFloatScaler",
                         "Float To Bool",      "Floats to Enum",      "Increment",
                         "Increment2",         "Int to List",         "Spring",
                         "System Command2",    "Text To Float",       "PatchMemListIn2",
                         "PatchMemListIn_B",   "PatchMemFloatIn",     "PatchMemFloatOut",
                         "PatchMemFloatOutB",  "Patch Mem - Text in", "Patch Parameter - Level Out"};
    std::vector<CUG*> made;
    int x = 10;
    for (const char* id : ids) {
        CUG* module = doc.add(id);
        ASSERT_NE(module, nullptr) << id;
        // Rectangles are 100 wide and start 110 apart (10 to 110, then 120 to 220), so no two
        // modules share one.
        module->SetViewRect(VIEW_STRUCTURE, {x, 10, x + 100, 60});
        x += 110;
        made.push_back(module);
    }
    auto find = [&](const char* id) {
        for (CUG* m : made)
            if (m->GetRecord()->GetId() == id) return m;
        // The cast gives both returns the type CUG*, which the lambda needs to have a single
        // return type.
        return static_cast<CUG*>(nullptr);
    };
    CUG* splitter = find("Bool Splitter");
    CUG* increment = find("Increment2");
    // Plug 1 is the splitter's spare, which takes the name Wrap from this wire.
    ASSERT_NE(doc.main->AddWire(splitter->GetPlug(1), plug_named(increment, "Wrap")), nullptr);
    CUG* list_2 = find("PatchMemListIn2");
    CUG* osc = doc.add("Oscillator");
    ASSERT_NE(doc.main->AddWire(plug_named(list_2, "List Out"), plug_named(osc, "Waveform")), nullptr);
    ASSERT_NE(doc.main->AddWire(plug_named(find("Increment"), "Value"), plug_named(list_2, "Value")),
              nullptr);
    ASSERT_NE(doc.main->AddWire(plug_named(find("Bools to List"), "Value"), plug_named(list_2, "Value")),
              nullptr);
    ASSERT_NE(doc.main->AddWire(plug_named(find("UiFloatScaler"), "Value Out"),
                                plug_named(find("Float To Bool"), "In")),
              nullptr);
    // Goes over the wire as 30 * 0.1 = 3, which is above zero and so switches the wired bool
    // converter on.
    float_in(find("UiFloatScaler"), "Value In")->set_value(30.0f);
    text_in(find("PatchMemFloatIn"), "Name")->set_value("Cutoff");
    float_in(find("PatchMemFloatIn"), "Value")->set_value(6.0f);
    list_in(find("System Command2"), "Command")->set_value(4);
    text_in(find("System Command2"), "Filename")->set_value("help/index.htm");
    list_in(find("Text To Float"), "Decimal Places")->set_value(3);
    CUG* bools = find("Bools to List");
    // Bools to List has entry plugs only once a list has reached it over the wires above. Plug 3
    // is the third of them and has to exist before the next line uses its name.
    ASSERT_GT(bools->GetPlugCount(), 3u);
    bool_in(bools, bools->GetPlug(3)->get_name())->set_value(true);
}

TEST(UiModuleBase, ADocumentWithOneOfEachModuleIsSavedAgainByteForByte) {
    test::TempDir dir;
    const std::string first = dir / "first.kv1";
    const std::string second = dir / "second.kv1";
    {
        ui_document doc;
        place_one_of_each(doc);
        // A failed ASSERT inside the helper only leaves the helper, so the test has to stop itself
        // here instead of saving a half-built document.
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(doc.document.OnSaveDocument(first));
    }
    {
        // A new document, so that nothing but the file carries over from the first one.
        ui_document doc;
        ASSERT_TRUE(doc.document.OnOpenDocument(first));
        ASSERT_TRUE(doc.document.OnSaveDocument(second));
    }
    const std::string a = dir.read("first.kv1");
    const std::string b = dir.read("second.kv1");
    // Two empty files would also be equal, so the comparison means something only after this
    // check.
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a.size(), b.size());
    // Compared as a plain bool, so that a difference does not print both binary files; the size
    // check above still gives numbers.
    EXPECT_TRUE(a == b) << "the re-saved document differs";
}

TEST(UiModuleBase, AnOlderDocumentGainsTheMissingFeaturePlugsUnderTheirCurrentNames) {
    test::TempDir dir;
    const std::string path = dir / "older.kv1";
    {
        ui_document doc;
        CUG* text = doc.add("Text To Float");
        CUG* steps = doc.add("Increment2");
        // These edits imitate an older document: Text To Float loses its third plug and has its
        // second under another name, and Increment2 keeps only Value and Increment.
        text->RemovePlug(plug_named(text, "Decimal Places"));
        plug_named(text, "Text")->SetName("Old Text");
        steps->RemovePlug(plug_named(steps, "Wrap"));
        steps->RemovePlug(plug_named(steps, "Decrement"));
        ASSERT_TRUE(doc.document.OnSaveDocument(path));
    }
    ui_document doc;
    ASSERT_TRUE(doc.document.OnOpenDocument(path));
    std::vector<std::vector<std::string>> names; // in the order of the modules' types
    for (CDocOb* child : doc.document.GetMainContainer()->GetChildren()) {
        // The container's children need not all be editor modules; the cast skips the others.
        auto* module = dynamic_cast<CUG_ui*>(child);
        if (module == nullptr) continue;
        names.emplace_back();
        for (CPlug2* plug : module->GetPlugs()) names.back().push_back(plug->get_name());
    }
    // Sorting makes the result independent of the order of the children. Both lists begin with
    // Value, so the second name decides, and Increment comes before Text.
    std::sort(names.begin(), names.end());
    // The regained plugs also have to stand in their proper places, Decrement before Wrap, and
    // "Old Text" has to be Text again.
    EXPECT_EQ(names, (std::vector<std::vector<std::string>>{{"Value", "Increment", "Decrement", "Wrap"},
                                                            {"Value", "Text", "Decimal Places"}}));
}

} // namespace
} // namespace kv
