#include <gtest/gtest.h>

#include "editors/module_families.h"
#include "model/catalogue/builtin_records.h"
#include "model/catalogue/module_factory.h"
#include "model/catalogue/module_info.h"
#include "model/document/container.h"
#include "model/document/document.h"
#include "model/document/objects/plug.h"
#include "platform/framework/archive.h"
#include "platform/framework/file.h"
#include "tests/tools/document_probe.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace kv::test {
namespace {

class BuiltinCatalogueTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { register_all_modules(); }
    ModuleFactory& catalogue = ModuleFactory::Instance();
};

// The type and plug names of every module of a container, in child order, nested containers
// inside braces.
std::string describe_modules(CContainer& container) {
    std::string out;
    for (CDocOb* child : container.GetChildren()) {
        auto* module = dynamic_cast<CUG*>(child);
        if (module == nullptr) continue;
        out += module->GetRecord()->GetId() + "(";
        for (CPlug2* plug : module->GetPlugs()) out += plug->get_name() + ",";
        out += ")";
        if (auto* inner = dynamic_cast<CContainer*>(module)) out += "{" + describe_modules(*inner) + "}";
        out += "\n";
    }
    return out;
}

TEST_F(BuiltinCatalogueTest, HoldsTheWholeBuiltInSetOnce) {
    // Every row of the table is in the catalogue, once: no id twice, and no legacy number that
    // documents store (0 and up) naming two types. Start-up registers nothing beside the table.
    std::set<std::string> table_ids;
    std::map<int32_t, std::string> numbers;
    for (const builtin_static_record& r : builtin_records()) {
        SCOPED_TRACE(r.id);
        EXPECT_TRUE(table_ids.insert(r.id).second) << "a second row of the id";
        if (r.legacy_number >= 0) {
            const auto [named, fresh] = numbers.emplace(r.legacy_number, r.id);
            EXPECT_TRUE(fresh) << "legacy number " << r.legacy_number << " also names " << named->second;
        }
        const Module_Info* record = catalogue.FindModule(r.id);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->GetId(), r.id);
    }
    std::set<std::string> catalogue_ids;
    for (const auto& [id, record] : catalogue.GetRecords()) catalogue_ids.insert(id);
    EXPECT_EQ(catalogue_ids, table_ids);

    const struct {
        int32_t legacy;
        const char* id;
    } legacy_cases[] = {{1, "Audio Out"},  {44, "Step Sequencer"},
                        {45, "obs1"},      {125, "Step Counter2"},
                        {0, "Oscillator"}, {10, ""},
                        {66, ""},          {119, ""}};
    for (const auto& c : legacy_cases) EXPECT_EQ(catalogue.FindIdByLegacyNumber(c.legacy), c.id) << c.legacy;

    // Flags that only a few records may carry: the container, its I/O module, the custom visual.
    std::map<int32_t, std::vector<std::string>> holders;
    for (const auto& [id, record] : catalogue.GetRecords())
        for (int32_t bit : {0x1, 0x2, 0x4, 0x2000})
            if ((record->GetFlags() & bit) != 0) holders[bit].push_back(id);
    EXPECT_EQ(holders[0x1], std::vector<std::string>{"Container"});
    EXPECT_EQ(holders[0x2], (std::vector<std::string>{"Container", "IO Mod"}));
    EXPECT_EQ(holders[0x4], std::vector<std::string>{"IO Mod"});
    EXPECT_EQ(holders[0x2000], std::vector<std::string>{"FloatToBool2"});

    // Types that documents may hold but no insert menu offers.
    for (const char* id : {"obs1", "Float Adder", "MIDI Adder2", "MIDI Automator Output", "VST Input",
                           "VST Output", "MIDI Adder(obsolete)", "Notesource"}) {
        const Module_Info* record = catalogue.FindModule(id);
        ASSERT_NE(record, nullptr) << id;
        EXPECT_NE(record->GetFlags() & MI_OBSOLETE, 0) << id;
        EXPECT_EQ(record->GetFlags() & (MI_PANEL_VIEW | MI_STRUCTURE_VIEW), 0) << id;
    }
}

// A family left out of the one list leaves its types with neither class: every record is given an
// engine or an editor factory by some family, but for the few that only the default document module
// serves (the window program gives the two panel records their pictures).
TEST_F(BuiltinCatalogueTest, EveryFamilyInTheListRegistersItsTypes) {
    const std::span<const module_registration> families = module_families();
    const std::set<module_registration> distinct(families.begin(), families.end());
    EXPECT_EQ(distinct.size(), families.size()) << "a family listed twice";
    EXPECT_EQ(distinct.count(nullptr), 0u);

    const std::set<std::string> default_only = {"Group", "Line", "Image2", "FloatToBool2"};
    std::set<std::string> unregistered;
    for (const auto& [id, record] : catalogue.GetRecords())
        if (record->GetRegisteredEditorFactory() == nullptr && record->GetEngineFactory() == nullptr)
            unregistered.insert(id);
    EXPECT_EQ(unregistered, default_only);
}

TEST_F(BuiltinCatalogueTest, EngineModulesCarryTheIdOfTheRecordThatMadeThem) {
    int made = 0;
    for (const auto& [id, record] : catalogue.GetRecords()) {
        const std::unique_ptr<engine_module> engine = record->CreateDspObject();
        if (engine == nullptr) continue;
        EXPECT_EQ(engine->catalogue_id(), id);
        ++made;
    }
    EXPECT_GT(made, 100);
}

TEST_F(BuiltinCatalogueTest, StaticRecordsCarryTheirMenuTextsFlagsAndLegacyNumbers) {
    for (const builtin_static_record& r : builtin_records()) {
        SCOPED_TRACE(r.id);
        const Module_Info* record = catalogue.FindModule(r.id);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->GetNameStringId(), r.name_string_id);
        EXPECT_EQ(record->GetGroupStringId(), r.group_string_id);
        // Only records whose plugs an engine object lists follow a later engine factory.
        const bool listed = r.plugs_from == plug_source::engine_object;
        EXPECT_EQ(record->GetFlags(), r.flags | (listed ? MI_ENGINE_PLUG_LIST : 0));
        EXPECT_EQ(record->GetLegacyNumber(), r.legacy_number);
        EXPECT_EQ(dynamic_cast<const Module_Info2*>(record) != nullptr,
                  r.plugs_from == plug_source::panel_table);
        if (!listed) {
            const auto* panel = dynamic_cast<const Module_Info2*>(record);
            EXPECT_EQ((panel != nullptr ? panel->GetGuiPlugs() : record->GetPlugs()).size(), r.plugs.size());
        }
    }
}

TEST_F(BuiltinCatalogueTest, DescriptorRecordsKeepTheirFlagsAndPlugTables) {
    const struct {
        const char* id;
        int32_t flags;
        std::vector<std::string> plugs; // GUI plugs first
    } cases[] = {
        {"FloatToVolts", 0x100, {"Smoothing", "Float In", "Volts Out"}},
        {"PatchMemFloatOutB", 0x100, {"Name", "Value Out", "P", "Value In", "V"}},
        {"UiFloatScaler", 0x100, {"Value In", "Multiply by", "Add", "Value Out"}},
        {"Image2", 0x180, {"Animation Position", "Filename", "Mouse Down", "Frame Count"}},
        {"FloatToBool2", 0x2180, {"In", "Out"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const Module_Info* record = catalogue.FindModule(c.id);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->GetFlags(), c.flags);
        std::unique_ptr<CUG> module(catalogue.CreateModule(c.id));
        ASSERT_NE(module, nullptr);
        std::vector<std::string> names;
        for (CPlug2* plug : module->GetPlugs()) names.push_back(plug->get_name());
        EXPECT_EQ(names, c.plugs);
    }
    const InterfaceObjectArray& volts = catalogue.FindModule("VoltsToFloat")->GetPlugs();
    ASSERT_EQ(volts.size(), 4u);
    EXPECT_EQ(volts[2].get_metadata(), "1 Hz=1,5 Hz=5,10 Hz=10,20 Hz=20,40 Hz=40");
    EXPECT_EQ(volts[2].get_default(), "10");
    EXPECT_EQ(volts[0].get_flags(), IO_NO_POLYPHONY);
}

TEST_F(BuiltinCatalogueTest, EveryRecordMakesAModuleThatADocumentStoresAndReadsBack) {
    CKorvantisDocBase document;
    ASSERT_TRUE(document.OnNewDocument());
    CContainer* main = document.GetMainContainer();
    // The I/O module lives only inside a container: the inner container makes its own.
    auto* inner = static_cast<CContainer*>(main->AddChild(CDocOb::CreateModuleByName("Container")));
    inner->Initialise(false);
    int made = 0;
    // Obsolete types are read back as the modules that replaced them (the old patch parameters
    // are never written at all).
    const std::set<std::string> replaced = {"Button",
                                            "Switch",
                                            "Switch2",
                                            "Sample Player obsolete",
                                            "Patch Parameter - List",
                                            "Patch Parameter - Voltage",
                                            "Patch Parameter - Level Out"};
    for (const auto& [id, record] : catalogue.GetRecords()) {
        if ((record->GetFlags() & MI_CONTAINER_IO) != 0 || replaced.count(id) != 0) continue;
        std::unique_ptr<CUG> module(catalogue.CreateModule(id));
        ASSERT_NE(module, nullptr) << id;
        module->Initialise(false);
        main->AddChild(std::move(module));
        ++made;
    }
    EXPECT_EQ(made, static_cast<int>(catalogue.GetModuleCount() - replaced.size()) - 1)
        << "only the I/O module and the replaced types are left out";
    const std::vector<uint8_t> saved = stream_of(document);

    platform::MemFile file(saved);
    platform::Archive ar(file, platform::Archive::Mode::load);
    std::unique_ptr<CContainer> reread;
    CKorvantisDocBase copy;
    ASSERT_TRUE(copy.LoadFromArchive(ar, reread, false));
    ASSERT_NE(reread, nullptr);
    EXPECT_EQ(describe_modules(*reread), describe_modules(*main));
    EXPECT_TRUE(CDocOb::TakeMissingTypeIds().empty());
}

} // namespace
} // namespace kv::test
