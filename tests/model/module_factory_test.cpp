#include "model/catalogue/module_factory.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "model/base/model_services.h"
#include "model/document/objects/ug.h"
#include "platform/framework/user_services.h"
#include "support/message_texts.h"

namespace kv {
namespace {

// An engine module that counts its instances and lists two plugs: an audio input and a float
// parameter bound to its own member.
class counting_module : public engine_module {
  public:
    counting_module() { ++alive; }
    ~counting_module() override { --alive; }
    void list_plugs(InterfaceObjectArray& plugs) override {
        plugs.emplace_back(nullptr, "Signal", DR_IN, DT_FSAMPLE, "0", "", 0, "audio in", &buffer);
        plugs.emplace_back(&level, "Level", DR_PARAMETER, DT_FLOAT, "5", "10,0,10,0", 0, "", nullptr);
    }
    static inline int alive = 0;
    static inline int made = 0;
    float* buffer = nullptr;
    float level = 0;
};

std::unique_ptr<engine_module> make_counting_module() {
    ++counting_module::made;
    return std::make_unique<counting_module>();
}

// Editor factories that make a plain document module and remember the record they were given
// and the module they made, so a test can tell which factory made what the catalogue returned.
struct editor_call_log {
    Module_Info* record = nullptr;
    const CUG* made = nullptr;
    int calls = 0;
};
editor_call_log g_editor_a, g_editor_b;
std::unique_ptr<CUG> make_logged(editor_call_log& log, Module_Info* record) {
    auto made = std::make_unique<CUG>(record);
    log.record = record, log.made = made.get(), ++log.calls;
    return made;
}
std::unique_ptr<CUG> editor_a(Module_Info* record) {
    return make_logged(g_editor_a, record);
}
std::unique_ptr<CUG> editor_b(Module_Info* record) {
    return make_logged(g_editor_b, record);
}

class recording_visual : public visual_object {
  public:
    void SetFlags(int32_t bits, bool on) override { flags = on ? (flags | bits) : (flags & ~bits); }
    int32_t flags = 0;
};
recording_visual g_visual;
Module_Info2* g_visual_record = nullptr;
visual_object* make_visual(Module_Info2* record) {
    g_visual_record = record;
    return &g_visual;
}

class ModuleFactoryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::set_user_services(&ui);
        counting_module::alive = counting_module::made = 0;
        g_editor_a = g_editor_b = {};
    }
    void TearDown() override {
        platform::set_user_services(nullptr);
        program_model_services().plain_editors = nullptr;
        program_model_services().panel_editors = nullptr;
    }
    std::vector<std::string> messages() const { return test::message_texts(ui); }

    platform::RecordingUserServices ui;
    ModuleFactory catalogue;
};

TEST_F(ModuleFactoryTest, BuiltInTableRowsAreKnownByLegacyNumber) {
    // A new catalogue holds the oldest block and nothing else: legacy numbers 1 to 44, 10 retired.
    EXPECT_EQ(catalogue.GetModuleCount(), oldest_builtin_records().size());
    for (const builtin_static_record& r : oldest_builtin_records()) {
        EXPECT_NE(catalogue.FindModule(r.id), nullptr) << r.id;
        EXPECT_TRUE(r.legacy_number >= 1 && r.legacy_number <= 44 && r.legacy_number != 10) << r.id;
    }
    EXPECT_TRUE(messages().empty());

    const struct {
        int32_t number;
        const char* id;
    } cases[] = {
        {1, "Audio Out"},       {2, "ADSR"}, {3, "Container"}, {9, "Midi to CV"}, {10, ""}, {11, "Level Adj"},
        {44, "Step Sequencer"}, {45, ""},    {-1, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(catalogue.FindIdByLegacyNumber(c.number), c.id) << c.number;
}

TEST_F(ModuleFactoryTest, BuiltInRecordsCarryTheirFlagsAndGroups) {
    const struct {
        const char* id;
        int32_t flags;
        const char* group;
    } cases[] = {
        {"Container", 0x1103, ""},
        {"IO Mod", 0x1106, ""},
        {"Audio Out", 0x1108, "Input/Output"},
        {"MIDI Adder(obsolete)", 0x1008, "Debug"},
        {"Sample Player obsolete", 0x1168, "Obsolete"},
        {"Panel Group", 0x1080, "Controls"},
        {"Button", 0x1188, "Controls"},
        {"Step Sequencer", 0x1180, "MIDI"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const Module_Info* record = catalogue.FindModule(c.id);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->GetFlags(), c.flags);
        EXPECT_EQ(record->GetGroupName(), c.group);
        EXPECT_EQ(record->GetName(), c.id); // name string id 0: the id is the name
    }
    // Bits that find one module type each.
    for (const auto& [bit, only] : {std::pair{0x1, "Container"}, {0x4, "IO Mod"}})
        for (const auto& [key, record] : catalogue.GetRecords())
            EXPECT_EQ((record->GetFlags() & bit) != 0, key == only) << key << " bit " << bit;
}

TEST_F(ModuleFactoryTest, NamesOfStringTableRecordsComeFromTheStringTable) {
    platform::register_string(32821, "Envelope ADSR");
    platform::register_string(32820, "Shapes");
    const Module_Info* adsr = catalogue.FindModule("ADSR");
    ASSERT_NE(adsr, nullptr);
    EXPECT_EQ(adsr->GetName(), "Envelope ADSR");
    EXPECT_EQ(adsr->GetGroupName(), "Shapes");
    platform::register_string(32821, "ADSR");
    platform::register_string(32820, "Waveform");
}

TEST_F(ModuleFactoryTest, LegacyIdsFindTheRecordOfTheirNumber) {
    // The oldest documents name module types "BI" and a number; the number 0 belongs to a record
    // that a start-up registration adds.
    catalogue.RegisterModule(
        std::make_unique<Module_Info>("Oscillator", "", 0, 0, nullptr, nullptr, 0x100, "", 0));
    const struct {
        const char* id;
        const char* found; // nullptr: nothing
    } cases[] = {
        {"BI2", "ADSR"},         {"BI44", "Step Sequencer"}, {"BI10", nullptr}, {"BI999", nullptr},
        {"BIxyz", "Oscillator"}, {"BI", "Oscillator"},       {"bi2", nullptr},  {"Bi2", nullptr},
        {"ADSR", "ADSR"},        {"adsr", nullptr},          {"", nullptr},     {"Nonexistent", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const Module_Info* record = catalogue.FindModule(c.id);
        if (c.found == nullptr)
            EXPECT_EQ(record, nullptr);
        else
            EXPECT_EQ(record, catalogue.FindModule(c.found));
    }
}

TEST_F(ModuleFactoryTest, ASecondRegistrationOfAnIdKeepsTheFirstAndSaysSo) {
    const size_t count = catalogue.GetModuleCount();
    const Module_Info* first = catalogue.FindModule("ADSR");
    EXPECT_TRUE(catalogue.RegisterModule(
        std::make_unique<Module_Info>("ADSR", "Other", 0, 0, nullptr, &make_counting_module, 0, "", 7)));
    EXPECT_EQ(catalogue.FindModule("ADSR"), first);
    EXPECT_EQ(first->GetLegacyNumber(), 2);
    EXPECT_EQ(messages(), std::vector<std::string>{"RegisterModule Error. Module found twice. ADSR"});
    EXPECT_EQ(counting_module::alive, 0); // the refused record and its temporary object are gone

    // An empty id is refused without a word.
    EXPECT_FALSE(catalogue.RegisterModule(std::make_unique<Module_Info>("")));
    EXPECT_FALSE(catalogue.RegisterModule(nullptr));
    EXPECT_EQ(ui.message_boxes.size(), 1u);
    EXPECT_EQ(catalogue.GetModuleCount(), count);
}

TEST_F(ModuleFactoryTest, FullConstructorListsThePlugsOfATemporaryEngineObject) {
    ASSERT_TRUE(catalogue.RegisterModule(std::make_unique<Module_Info>(
        "Test Gain", "Modifiers", 0, 0, nullptr, &make_counting_module, 0x100, "Scales a signal.", -1)));
    Module_Info* record = catalogue.FindModule("Test Gain");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(counting_module::made, 1);
    EXPECT_EQ(counting_module::alive, 0);
    EXPECT_EQ(record->GetFlags(), 0x1100);
    EXPECT_EQ(record->GetDescription(), "Scales a signal.");
    ASSERT_EQ(record->GetPlugs().size(), 2u);
    EXPECT_EQ(record->GetPlugs()[0].get_name(), "Signal");
    EXPECT_EQ(record->GetPlugs()[0].get_flags(), IO_AUDIO_INPUT);
    EXPECT_EQ(record->GetPlugs()[1].get_name(), "Level");

    // Each engine module of the record is a new object.
    std::unique_ptr<engine_module> dsp = record->CreateDspObject();
    EXPECT_NE(dsp, nullptr);
    EXPECT_EQ(counting_module::alive, 1);
    dsp.reset();

    // A table row without an engine module yet has no plugs and makes no engine object.
    Module_Info* vca = catalogue.FindModule("VCA");
    ASSERT_NE(vca, nullptr);
    EXPECT_TRUE(vca->GetPlugs().empty());
    EXPECT_EQ(vca->CreateDspObject(), nullptr);
    // Its subsystem hands over the factories later; the plugs follow.
    EXPECT_TRUE(catalogue.SetFactories("VCA", &editor_a, &make_counting_module));
    EXPECT_EQ(vca->GetPlugs().size(), 2u);
    EXPECT_EQ(vca->GetEditorFactory(), &editor_a);
    EXPECT_EQ(counting_module::alive, 0);
    EXPECT_FALSE(catalogue.SetFactories("No Such Module", &editor_a, nullptr));
}

TEST_F(ModuleFactoryTest, CreateModuleUsesTheRecordsEditorFactoryOrTheDefault) {
    catalogue.RegisterModule(
        std::make_unique<Module_Info>("Own Editor", "", 0, 0, &editor_b, nullptr, 0x100, "", -1));

    // Unknown ids and records whose document class has not registered make nothing.
    EXPECT_EQ(catalogue.CreateModule("Nonexistent"), nullptr);
    EXPECT_EQ(catalogue.CreateModule(""), nullptr);
    EXPECT_EQ(catalogue.CreateModule("VCA"), nullptr);

    program_model_services().plain_editors = &editor_a;
    const std::unique_ptr<CUG> vca = catalogue.CreateModule("VCA");
    ASSERT_NE(vca, nullptr);
    EXPECT_EQ(vca.get(), g_editor_a.made);
    EXPECT_EQ(g_editor_a.record, catalogue.FindModule("VCA"));
    const std::unique_ptr<CUG> by_number = catalogue.CreateModule("BI13"); // "VCA" by number
    ASSERT_NE(by_number, nullptr);
    EXPECT_EQ(by_number.get(), g_editor_a.made);
    EXPECT_EQ(g_editor_a.record, catalogue.FindModule("VCA"));

    const std::unique_ptr<CUG> own = catalogue.CreateModule("Own Editor");
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own.get(), g_editor_b.made);
    EXPECT_EQ(g_editor_b.record, catalogue.FindModule("Own Editor"));
    EXPECT_EQ(g_editor_a.calls, 2);
    EXPECT_EQ(g_editor_b.calls, 1);
}

constexpr plug_table_entry k_converter_plugs[] = {
    {"Smoothing", DR_IN, DT_ENUM, "2", "None,Fast (4 samp),Smooth (30ms)", 0},
    {"Float In", DR_IN, DT_FLOAT, "", "", 0},
    {"Volts In", DR_IN, DT_FSAMPLE, "", "", 0},
};

TEST_F(ModuleFactoryTest, DescriptorRecordsTakeTheirPlugsFromTheTable) {
    const module_descriptor descriptor{"Test Converter", 141, 299, nullptr, &make_counting_module, 0x100,
                                       k_converter_plugs};
    EXPECT_TRUE(catalogue.RegisterModule(std::make_unique<Module_Info>(descriptor)));
    const Module_Info* record = catalogue.FindModule("Test Converter");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(counting_module::made, 0); // no engine object is made for a descriptor
    EXPECT_EQ(record->GetFlags(), 0x100);
    EXPECT_EQ(record->GetLegacyNumber(), -1);
    EXPECT_EQ(record->GetNameStringId(), 141);
    EXPECT_EQ(record->GetGroupStringId(), 299);
    EXPECT_EQ(record->GetEngineFactory(), &make_counting_module);
    ASSERT_EQ(record->GetPlugs().size(), 3u);
    EXPECT_EQ(record->GetPlugs()[0].get_default(), "2");
    EXPECT_EQ(record->GetPlugs()[0].get_metadata(), "None,Fast (4 samp),Smooth (30ms)");
    EXPECT_EQ(record->GetPlugs()[2].get_flags(), IO_AUDIO_INPUT);
    EXPECT_EQ(record->GetPlugs()[1].get_value_address(), nullptr);

    // The same descriptor again is a duplicate like any other.
    EXPECT_TRUE(catalogue.RegisterModule(std::make_unique<Module_Info>(descriptor)));
    EXPECT_EQ(messages(),
              std::vector<std::string>{"RegisterModule Error. Module found twice. Test Converter"});
}

constexpr plug_table_entry k_image_plugs[] = {
    {"Animation Position", DR_OUT, DT_FLOAT, "", "", 0},
    {"Filename", DR_IN, DT_TEXT, "", "bmp", IO_FILENAME},
};

TEST_F(ModuleFactoryTest, PanelRecordsTakeTheirGuiPlugsFromTheTable) {
    EXPECT_TRUE(catalogue.RegisterModule(std::make_unique<Module_Info2>(
        module_descriptor2{"Test Image", 144, 32829, nullptr, 0x2180, k_image_plugs})));

    auto* record = dynamic_cast<Module_Info2*>(catalogue.FindModule("Test Image"));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->GetFlags(), 0x2180);
    EXPECT_EQ(record->GetNameStringId(), 144);
    EXPECT_EQ(record->GetGroupStringId(), 32829);
    EXPECT_EQ(record->GetLegacyNumber(), -1);
    ASSERT_EQ(record->GetGuiPlugs().size(), 2u);
    EXPECT_EQ(record->GetGuiPlugs()[1].get_flags(), IO_FILENAME);
    EXPECT_EQ(record->GetGuiPlugs()[1].get_metadata(), "bmp");
    EXPECT_TRUE(record->GetPlugs().empty());
    EXPECT_EQ(record->CreateVisual(), nullptr);
    EXPECT_EQ(record->CreateDspObject(), nullptr);

    // Its editor factory is that of modules with a panel rectangle.
    EXPECT_EQ(record->GetEditorFactory(), nullptr);
    program_model_services().panel_editors = &editor_b;
    const std::unique_ptr<CUG> image = catalogue.CreateModule("Test Image");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image.get(), g_editor_b.made);
    EXPECT_EQ(g_editor_b.record, record);
    EXPECT_TRUE(messages().empty());
}

// The panels register only the pictures of their types: a row's visual factory reaches the record
// (made from the built-in table when the catalogue has none yet), which keeps everything else.
TEST_F(ModuleFactoryTest, VisualRowsGivePanelRecordsTheirVisualsOwnedByTheirParent) {
    const module_row rows[] = {{"Image2", nullptr, nullptr, &make_visual}};
    register_module_rows(catalogue, rows);
    auto* record = dynamic_cast<Module_Info2*>(catalogue.FindModule("Image2"));
    ASSERT_NE(record, nullptr);
    const builtin_static_record* row = find_builtin_record("Image2");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(record->GetFlags(), row->flags);
    EXPECT_EQ(record->GetGuiPlugs().size(), row->plugs.size());
    EXPECT_EQ(record->GetRegisteredEditorFactory(), nullptr);
    EXPECT_EQ(record->GetEngineFactory(), nullptr);

    g_visual.flags = 0x20;
    EXPECT_EQ(record->CreateVisual(), &g_visual);
    EXPECT_EQ(g_visual_record, record);
    EXPECT_EQ(g_visual.flags, 0x120);
    // Other records make no visual.
    EXPECT_EQ(catalogue.FindModule("ADSR")->CreateVisual(), nullptr);

    // A record without GUI plugs has no picture to give: a mistake in the program's rows, and the
    // record stays as it was.
    Module_Info* adsr = catalogue.FindModule("ADSR");
    const module_row wrong[] = {{"ADSR", nullptr, nullptr, &make_visual}};
    try {
        register_module_rows(catalogue, wrong);
        ADD_FAILURE() << "no error for a visual of a record without GUI plugs";
    } catch (const std::logic_error& e) {
        EXPECT_NE(std::string(e.what()).find("ADSR"), std::string::npos);
    }
    EXPECT_EQ(catalogue.FindModule("ADSR"), adsr);
    EXPECT_EQ(adsr->GetFlags(), 0x1100);
    EXPECT_EQ(adsr->CreateVisual(), nullptr);
    EXPECT_TRUE(messages().empty());
}

// The subsystem that builds a type's engine twin and the one that builds its document twin
// register it separately and in either order; a type not yet in the catalogue takes its record,
// legacy number included, from the built-in table.
TEST_F(ModuleFactoryTest, RegistrationRowsAddFactoriesWhateverTheirOrder) {
    program_model_services().plain_editors = &editor_b;
    const module_row editor_first[] = {{"VCA", nullptr, &editor_a}, {"Monostable", nullptr, &editor_a}};
    const module_row engine_later[] = {{"VCA", &make_counting_module}, {"Monostable", &make_counting_module}};
    register_module_rows(catalogue, editor_first);
    register_module_rows(catalogue, engine_later);
    for (const char* id : {"VCA", "Monostable"}) {
        SCOPED_TRACE(id);
        const Module_Info* record = catalogue.FindModule(id);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->GetRegisteredEditorFactory(), &editor_a);
        EXPECT_EQ(record->GetEngineFactory(), &make_counting_module);
        EXPECT_EQ(record->GetPlugs().size(), 2u);
    }
    const Module_Info* monostable = catalogue.FindModule("Monostable");
    EXPECT_EQ(monostable->GetLegacyNumber(), 89);
    EXPECT_EQ(monostable->GetNameStringId(), 489);
    EXPECT_EQ(monostable->GetDescription(), "When triggered, produces a fixed length pulse");

    // A row that leaves the editor to the default does not pin the default of this moment.
    const module_row engine_only[] = {{"ADSR", &make_counting_module}};
    register_module_rows(catalogue, engine_only);
    EXPECT_EQ(catalogue.FindModule("ADSR")->GetRegisteredEditorFactory(), nullptr);

    // An id that neither the catalogue nor the table knows is a mistake in the program's rows.
    const module_row unknown[] = {{"No Such Module", &make_counting_module}};
    try {
        register_module_rows(catalogue, unknown);
        ADD_FAILURE() << "no error for an unknown id";
    } catch (const std::logic_error& e) {
        EXPECT_NE(std::string(e.what()).find("No Such Module"), std::string::npos);
    }
    EXPECT_TRUE(messages().empty());
}

void register_test_modules(ModuleFactory& catalogue) {
    catalogue.RegisterModule(
        std::make_unique<Module_Info>("Start-up Test", "", 0, 0, nullptr, nullptr, 0, "", -1));
}

TEST_F(ModuleFactoryTest, StartUpRegistrationFillsTheProgramWideCatalogue) {
    const module_registration registrations[] = {&register_test_modules, nullptr};
    register_builtin_modules(registrations);
    ModuleFactory& program = ModuleFactory::Instance();
    EXPECT_NE(program.FindModule("Start-up Test"), nullptr);
    EXPECT_NE(program.FindModule("Audio Out"), nullptr);
    EXPECT_EQ(catalogue.FindModule("Start-up Test"), nullptr);
}

} // namespace
} // namespace kv
