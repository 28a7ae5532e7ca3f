// The string table: every catalogue record has its menu name and group, texts are kept whole,
// and language files replace them only when they fit this version.

#include "model/catalogue/module_factory.h"
#include "shell/string_table.h"
#include "shell_fixture.h"

namespace kv {
namespace {

using test::ShellTest;

TEST_F(ShellTest, EveryCatalogueRecordHasItsMenuNameAndGroup) {
    register_program_strings();
    const ModuleFactory& catalogue = ModuleFactory::Instance();
    ASSERT_GT(catalogue.GetModuleCount(), 140u);
    for (const auto& [id, record] : catalogue.GetRecords()) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(record->GetName().empty());
        if (record->GetGroupStringId() > 0) {
            EXPECT_FALSE(record->GetGroupName().empty());
        }
    }
    // The "Debug" group keeps its records out of the insert menus; names differ from ids where
    // the table says so.
    EXPECT_EQ(catalogue.FindModule("Parametric EQ")->GetGroupName(), "Debug");
    EXPECT_EQ(catalogue.FindModule("Feedback Delay")->GetName(), "Feedback (delayed)");
    EXPECT_EQ(catalogue.FindModule("ADSR")->GetGroupName(), "Waveform");
}

TEST(StringTable, TextsAreKeptWhole) {
    const std::string long_text(300, 'x');
    platform::register_string(64000, long_text);
    EXPECT_EQ(load_resource_string(64000), long_text);
    EXPECT_EQ(load_resource_string(64001), "");
}

TEST_F(ShellTest, LanguageFilesReplaceTheTextsOnlyWhenTheyFit) {
    EXPECT_EQ(language_file_name(0x407), "res407.lang");
    EXPECT_EQ(language_file_name(7), "res7.lang");
    EXPECT_EQ(language_file_name(0x1407), "res407.lang");
    settings("");
    dir.write("home/res407.lang",
              "# Deutsch\n32807=101500\n32821=Hüllkurve\n32780=Ton anhalten\\nStopp\nbroken line\n");
    dir.write("home/res40C.lang", "32807=100000\n32821=Enveloppe\n");
    test::test_app app;
    register_program_strings();

    struct row {
        int id;
        bool accepted;
        std::string adsr;
        std::string stored_id;
        size_t boxes;
    };
    const row rows[] = {
        {0x407, true, "Hüllkurve", "1031", 0},
        {0x40C, false, "Hüllkurve", "1031", 1}, // another version: refused, the texts stay
        {0x410, false, "Hüllkurve", "1031", 1}, // no file: nothing changes, nothing shown
        {0x409, true, "ADSR", "1033", 1},       // English needs no file
        {9, true, "ADSR", "9", 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.id);
        EXPECT_EQ(app.LoadLanguage(r.id), r.accepted);
        EXPECT_EQ(load_resource_string(32821), r.adsr);
        EXPECT_EQ(setting("LanguageID"), r.stored_id);
        EXPECT_EQ(ui.message_boxes.size(), r.boxes);
    }
    ASSERT_FALSE(ui.message_boxes.empty());
    EXPECT_EQ(ui.message_boxes[0].text.rfind("Can't load language extension.", 0), 0u);
    app.LoadLanguage(0x407);
    EXPECT_EQ(load_resource_string(32780), "Ton anhalten\nStopp");
    EXPECT_EQ(load_resource_string(32775), "Reset modules & Generate Sound\nPlay"); // not in the file
    app.LoadLanguage(9);
}

} // namespace
} // namespace kv
