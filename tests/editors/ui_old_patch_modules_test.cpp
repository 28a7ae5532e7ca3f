// The older patch modules: the level readout's scales and positions, and older documents whose
// "Patch Parameter - Voltage" and "Patch Parameter - List" are replaced on load by the newer
// modules, wired as before and holding the stored per-patch values. The older documents are
// written here by a writer that stores those modules' blocks as older versions did.

#include "editors/ui_old_patch_modules.h"

#include "editors/ui_patch_memory.h"
#include "model/catalogue/module_factory.h"
#include "model/document/objects/line.h"
#include "model/document/objects/plug_kinds.h"
#include "model/patches/patch_manager.h"
#include "model/patches/patch_parameter.h"
#include "platform/framework/archive.h"
#include "support/temp_dir.h"
#include "tests/editors/ui_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kv {
namespace {

using test::float_in;
using test::list_in;
using test::plug_named;
using test::text_in;
using test::ui_document;

// Tests the level readout directly, through its variables and ShowLevel, and the replacement of
// two older modules by way of files. For the latter, a document is filled through add_legacy,
// whose modules write the older block, then wired, saved and destroyed. A second document opens
// the file, and the test searches its main container for the new modules and follows their wires
// and stored patch values. The first document has to be gone by then, because the fixture's
// destructor clears program-wide services that the second one needs.
ui_param_float_out* add_level_out(ui_document& doc) {
    auto* m = dynamic_cast<ui_param_float_out*>(doc.add("Patch Parameter - Level Out"));
    EXPECT_NE(m, nullptr);
    return m;
}

TEST(UiOldPatchModules, LevelOutShowsLevelsInVoltsOrDecibels) {
    // Scale 0 shows level * 10, so 0.5 gives 5. Scale 1 fits 20 * log10(level) + 10: level 1 gives
    // 10 and 0.1 gives -20 + 10 = -10. Level 0 has no logarithm and shows -150. At level 1 both
    // formulas give 10, as does scale 2.
    const struct {
        short scale;
        float level;
        float shown;
    } cases[] = {{1, 1.0f, 10.0f}, {1, 0.0f, -150.0f}, {1, 0.1f, -10.0f}, {0, 0.5f, 5.0f}, {2, 1.0f, 10.0f}};
    for (const auto& c : cases) {
        ui_document doc;
        ui_param_float_out* m = add_level_out(doc);
        ASSERT_NE(m, nullptr);
        list_in(m, "Scale")->set_value(c.scale);
        m->ShowLevel(c.level);
        EXPECT_NEAR(float_in(m, "Scaled Value")->get_value(), c.shown, 1e-4) << c.scale << " " << c.level;
        EXPECT_NEAR(m->GetPatchValueDouble(0), c.shown, 1e-4) << "the stored readout";
    }
}

TEST(UiOldPatchModules, LevelOutPositionsItsValueInTheChosenScale) {
    // Scales 0 and 1 use (shown - lo) / (hi - lo): 5 in 0..10 gives 0.5, and a reversed range
    // works too, (2.5 - 10) / (0 - 10) = 0.75. Results below 0 become 0, but 12 gives 1.2, so
    // there is no upper limit. An empty range such as 4..4 gives 0 instead of dividing by zero.
    // Scale 2 follows a decibel curve: 6 gives 0.7 + 6 / 10 = 1.3 and -8.75 gives 0.55 - 8.75 / 20
    // = 0.1125.
    const struct {
        short scale;
        float lo, hi, shown, position;
    } cases[] = {
        {2, 0, 10, 3, 1.0f},         {2, 0, 10, 6, 1.3f}, {2, 0, 10, -25, 0.0f},
        {2, 0, 10, -8.75f, 0.1125f}, {0, 0, 10, 5, 0.5f}, {0, 0, 10, -2, 0.0f},
        {1, 0, 10, 12, 1.2f},        {0, 4, 4, 9, 0.0f},  {0, 10, 0, 2.5f, 0.75f},
    };
    for (const auto& c : cases) {
        ui_document doc;
        ui_param_float_out* m = add_level_out(doc);
        ASSERT_NE(m, nullptr);
        float_in(m, "Lo Value")->set_value(c.lo);
        float_in(m, "Hi Value")->set_value(c.hi);
        list_in(m, "Scale")->set_value(c.scale);
        // Written last, when the range and scale that the position depends on are in place.
        float_in(m, "Scaled Value")->set_value(c.shown);
        EXPECT_NEAR(float_in(m, "Unscaled Value")->get_value(), c.position, 1e-6)
            << "scale " << c.scale << " " << c.lo << ".." << c.hi << " shown " << c.shown;
    }
}

TEST(UiOldPatchModules, LevelOutTakesAPositionBackOnceTheDocumentIsReady) {
    ui_document doc;
    ui_param_float_out* m = add_level_out(doc);
    ASSERT_NE(m, nullptr);
    // Neither limit is set here, so the module's own range applies: 0.25 gives 2.5, as 0..10
    // would.
    float_in(m, "Unscaled Value")->set_value(0.25f);
    EXPECT_FLOAT_EQ(float_in(m, "Scaled Value")->get_value(), 2.5f);
    EXPECT_FLOAT_EQ(m->get_normalised(), 0.25f);
    // While the document is not ready, a written position must not reach the shown value;
    // otherwise 0.75 would turn 2.5 into 7.5.
    doc.document.SetReady(false);
    float_in(m, "Unscaled Value")->set_value(0.75f);
    EXPECT_FLOAT_EQ(float_in(m, "Scaled Value")->get_value(), 2.5f);
}

// Writes the control block of the older modules after the module's own part, as the versions
// that stored them did: parameter id, patch count, the values, panel rectangle, hint, MIDI
// controller and NRPN. The stored class stays the module's own.
template <class Old>
class legacy_writer final : public Old {
  public:
    using Old::Old;
    // One entry for each patch, starting at patch 0. Only one of the two vectors is stored: this
    // one when it has entries, otherwise ints, so a test fills just the one that fits its module.
    std::vector<double> doubles;
    std::vector<int32_t> ints;

    void Serialize(platform::Archive& ar) override {
        // Only storing is special; loading goes through the module's own code.
        if (!ar.IsStoring()) {
            Old::Serialize(ar);
            return;
        }
        // The older block follows the module part directly; the control part is not written.
        this->CUG::Serialize(ar); // NOLINT(bugprone-parent-virtual-call)
        ar.WriteInt32(0x4242);
        if (!doubles.empty()) {
            ar.WriteInt32(static_cast<int32_t>(doubles.size()));
            for (double v : doubles) ar.WriteDouble(v);
        } else {
            ar.WriteInt32(static_cast<int32_t>(ints.size()));
            for (int32_t v : ints) ar.WriteInt32(v);
        }
        ar.WriteRect(platform::Rect{});
        ar.WriteText("");
        ar.WriteInt32(-1);
        ar.WriteInt32(0);
    }
};

// Builds the writer class directly, because the catalogue would make the plain module, which does
// not write the older block. It gets that type's catalogue record, so the document has to be made
// first, as its constructor registers the modules. The container owns the module; the returned
// pointer is only borrowed.
template <class Old>
legacy_writer<Old>* add_legacy(ui_document& doc, const char* type) {
    auto made = std::make_unique<legacy_writer<Old>>(ModuleFactory::Instance().FindModule(type));
    auto* module = static_cast<legacy_writer<Old>*>(doc.main->AddChild(std::move(made)));
    module->Initialise(false);
    return module;
}

// The first audio input of a module.
CPlug2* audio_input(CUG* module) {
    // Direction and datatype both have to match, so control inputs standing before the audio one
    // are passed over.
    for (CPlug2* plug : module->GetPlugs())
        if (plug->GetDirection() == DR_IN && plug->GetDatatype() == DT_FSAMPLE) return plug;
    // Marks the test as failed but does not stop it, so a caller can still receive null.
    ADD_FAILURE() << "no audio input";
    return nullptr;
}

// Looks at direct children only, in the container's order, and also finds classes derived from T.
// The container keeps ownership of what is returned.
template <class T>
std::vector<T*> children_of(CContainer* container) {
    std::vector<T*> found;
    for (CDocOb* child : container->GetChildren())
        if (auto* typed = dynamic_cast<T*>(child)) found.push_back(typed);
    return found;
}

TEST(UiOldPatchModules, AnOldVoltageModuleBecomesAPatchMemoryAndAConverterWiredAsBefore) {
    // The replacement's record name, and with it its title, is expected to be this text further
    // down.
    platform::register_string(140, "Patch Mem - Float");
    test::TempDir dir;
    const std::string path = dir / "old.kv1";
    {
        ui_document doc;
        auto* old = add_legacy<ui_param_float_in>(doc, "Patch Parameter - Voltage");
        old->doubles = {2.5, 7.0};
        old->SetTitle("Cutoff");
        // This 120 wide rectangle goes to the patch memory unchanged. The converter is expected
        // directly to its right at the same size, from 220 to 340.
        old->SetViewRect(VIEW_STRUCTURE, {100, 50, 220, 130});
        CUG* filter = doc.add("1 Pole LP");
        ASSERT_NE(doc.main->AddWire(plug_named(old, "Signal Out"), audio_input(filter)), nullptr);
        ASSERT_TRUE(doc.document.OnSaveDocument(path));
    }
    ui_document doc;
    ASSERT_TRUE(doc.document.OnOpenDocument(path)) << "the older document opens";
    CContainer* main = doc.document.GetMainContainer();
    EXPECT_TRUE(children_of<ui_param_float_in>(main).empty()) << "the old module is gone";
    const std::vector<ui_param_float_in2*> memories = children_of<ui_param_float_in2>(main);
    ASSERT_EQ(memories.size(), 1u);
    ui_param_float_in2* memory = memories.front();
    // The old title "Cutoff" is not carried over; the replacement has the name of its own record.
    EXPECT_EQ(memory->GetTitle(), memory->GetRecord()->GetName());
    EXPECT_EQ(memory->GetTitle(), "Patch Mem - Float");
    EXPECT_EQ(memory->GetViewRect(VIEW_STRUCTURE), (DocRect{100, 50, 220, 130}));
    CUG* to_volts = nullptr;
    CUG* filter = nullptr;
    for (CDocOb* child : main->GetChildren()) {
        auto* module = dynamic_cast<CUG*>(child);
        // Children that are not modules, or that have no record to compare, are skipped.
        if (module == nullptr || module->GetRecord() == nullptr) continue;
        if (module->GetRecord()->GetId() == "FloatToVolts") to_volts = module;
        if (module->GetRecord()->GetId() == "1 Pole LP") filter = module;
    }
    ASSERT_NE(to_volts, nullptr);
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(to_volts->GetViewRect(VIEW_STRUCTURE), (DocRect{220, 50, 340, 130}));
    // One wire from the old module has become a path of two: Value Out to Float In, then Volts Out
    // to the filter.
    EXPECT_EQ(plug_named(memory, "Value Out")->GetFirstPartner(), plug_named(to_volts, "Float In"));
    CPlug2* input = audio_input(filter);
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->GetFirstPartner(), plug_named(to_volts, "Volts Out"));
    // Exactly one wire: the old one must not remain beside the new one.
    EXPECT_EQ(input->GetWireCount(), 1u);

    auto* parameter = dynamic_cast<PatchParameterFloat*>(memory->GetValueParameter());
    ASSERT_NE(parameter, nullptr);
    // The two stored doubles come back as floats, in the same patch order.
    EXPECT_FLOAT_EQ(parameter->GetPatchValue(0), 2.5f);
    EXPECT_FLOAT_EQ(parameter->GetPatchValue(1), 7.0f);
}

TEST(UiOldPatchModules, AnOldListModuleKeepsItsWiresAndNameOnItsReplacement) {
    test::TempDir dir;
    const std::string path = dir / "old_list.kv1";
    {
        ui_document doc;
        auto* old = add_legacy<ui_param_enum_in>(doc, "Patch Parameter - List");
        old->ints = {2, 1};
        old->SetTitle("Shape");
        // Feature 1 has no description: the stored name plug is made as older versions had it.
        auto name = std::make_unique<CPlugFeature>(old, 2, -1, "Shape", "Short Name", DR_IN, DT_TEXT, "",
                                                   IO_UI_COMMUNICATION);
        // This plug is called "Short Name" and holds "Shape"; the replacement is expected to have
        // that text in its plug called "Name".
        old->AddPlug(std::move(name));
        CUG* osc = doc.add("Oscillator");
        ASSERT_NE(doc.main->AddWire(plug_named(old, "List Out"), plug_named(osc, "Waveform")), nullptr);
        ASSERT_TRUE(doc.document.OnSaveDocument(path));
    }
    ui_document doc;
    ASSERT_TRUE(doc.document.OnOpenDocument(path));
    CContainer* main = doc.document.GetMainContainer();
    EXPECT_TRUE(children_of<ui_param_enum_in>(main).empty());
    const std::vector<ui_param_enum_in2*> lists = children_of<ui_param_enum_in2>(main);
    ASSERT_EQ(lists.size(), 1u);
    ui_param_enum_in2* list = lists.front();
    CPlug2* out = plug_named(list, "List Out");
    // The replacement takes over the wire itself, with no converter in between, so the partner is
    // the oscillator's own plug.
    ASSERT_EQ(out->GetWireCount(), 1u);
    EXPECT_EQ(out->GetFirstPartner()->get_name(), "Waveform");
    EXPECT_EQ(text_in(list, "Name")->get_value(), "Shape");
    auto* parameter = dynamic_cast<PatchParameter<short, MetaData_enum>*>(list->GetValueParameter());
    // The cast gives null for a parameter of another value type, and the test stops here before
    // using it.
    ASSERT_NE(parameter, nullptr);
    EXPECT_EQ(parameter->GetPatchValue(0), 2);
    EXPECT_EQ(parameter->GetPatchValue(1), 1);
}

TEST(UiOldPatchModules, StoringAReplacedModuleTypeIsRefused) {
    ui_document doc;
    // Made by the catalogue, so this is the plain module with its own Serialize and not the legacy
    // writer above.
    auto* old = doc.add("Patch Parameter - Voltage");
    ASSERT_NE(old, nullptr);
    platform::MemFile file;
    platform::Archive ar(file, platform::Archive::Mode::store);
    // The module refuses to be stored by throwing. The legacy writer gets past this because it
    // calls the CUG part directly and never the module's own storing code.
    EXPECT_THROW(old->Serialize(ar), platform::ArchiveException);
}

} // namespace
} // namespace kv
