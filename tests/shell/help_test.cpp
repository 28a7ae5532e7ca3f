// The help pages of our own: Help Topics opens the contents, every module type's "Help..." opens
// a page the build ships for it, and every page the pages link to is there.

#include "common/enum_list.h"
#include "common/interface_object.h"
#include "model/catalogue/module_factory.h"
#include "model/catalogue/module_info.h"
#include "model/document/container.h"
#include "model/document/objects/doc_ob.h"
#include "model/document/objects/ug.h"
#include "platform/gui/desktop_services.h"
#include "shell/commands.h"
#include "shell/help_pages.h"
#include "shell/installed_files.h"
#include "shell_fixture.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace kv {
namespace {

using test::ShellTest;

// The help folder the build fills beside the program, found from this test program as the
// program finds its own.
std::filesystem::path shipped_help_folder_of_build() {
    return std::filesystem::path(installed_defaults_folder()) / "help";
}

std::string help_file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string as_html(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '"')
            out += "&quot;";
        else
            out += c;
    }
    return out;
}

TEST_F(ShellTest, HelpTopicsOpensTheContentsPage) {
    settings("");
    start();
    app->OnCommand(ID_HELP_TOPICS);
    EXPECT_EQ(ui.help_pages, (std::vector<std::string>{"index.htm"}));
}

// Each type's document module asks for its page by its display name; the build has written that
// page, naming every plug of the type in a row of its own.
TEST_F(ShellTest, EveryModuleTypesHelpOpensItsShippedPage) {
    settings("");
    start(); // the program's strings give the types their display names
    const std::filesystem::path folder = shipped_help_folder_of_build();
    int walked = 0;
    for (const auto& [id, record] : ModuleFactory::Instance().GetRecords()) {
        SCOPED_TRACE(id);
        std::unique_ptr<CUG> module(ModuleFactory::Instance().CreateModule(id));
        ASSERT_NE(module, nullptr);
        ui.help_pages.clear();
        module->OnMenuCommand(VIEW_STRUCTURE, ID_DOC_OB_HELP);
        ASSERT_EQ(ui.help_pages.size(), 1u);
        const std::filesystem::path page = folder / ui.help_pages[0];
        ASSERT_TRUE(std::filesystem::is_regular_file(page)) << page;
        const std::string text = help_file_text(page);
        EXPECT_NE(text.find("<h1>" + as_html(record->GetName()) + "</h1>"), std::string::npos);
        std::vector<InterfaceObject> plugs = record->GetPlugs();
        if (const auto* with_gui = dynamic_cast<const Module_Info2*>(record.get()))
            plugs.insert(plugs.begin(), with_gui->GetGuiPlugs().begin(), with_gui->GetGuiPlugs().end());
        for (const InterfaceObject& plug : plugs) {
            const std::string name = plug.get_name().empty() ? "(no name)" : as_html(plug.get_name());
            EXPECT_NE(text.find("<tr><td>" + name + "</td>"), std::string::npos)
                << page << " lacks plug " << plug.get_name();
        }
        ++walked;
    }
    EXPECT_GT(walked, 100);
}

// A plug's range reads "0 to 10" and a list its entries, never the catalogue's raw text: four
// comma-separated numbers or "range a,b".
TEST_F(ShellTest, HelpPagesSayRangesAndListsInWords) {
    settings("");
    start();
    // In a number's row (a list of numbers is a list).
    const std::regex raw_range(
        "<td>(voltage|number|number \\(double\\)|whole number)</td><td>\\s*-?[0-9.]+\\s*,\\s*-?"
        "[0-9.]+\\s*,\\s*-?[0-9.]+\\s*,\\s*-?[0-9.]+\\s*</td>");
    const std::regex raw_list("<td>range[ 0-9,-]+</td>");
    int ranges = 0;
    for (const auto& entry : std::filesystem::directory_iterator(shipped_help_folder_of_build())) {
        if (entry.path().filename().string().rfind("mdl_", 0) != 0) continue;
        const std::string text = help_file_text(entry.path());
        EXPECT_FALSE(std::regex_search(text, raw_range)) << entry.path();
        EXPECT_FALSE(std::regex_search(text, raw_list)) << entry.path();
        if (text.find(" to 10 V</td>") != std::string::npos) ++ranges;
    }
    EXPECT_GT(ranges, 10) << "voltage plugs show their ranges";
    const std::string vca = help_file_text(shipped_help_folder_of_build() / "mdl_VCA.htm");
    EXPECT_NE(vca.find("<td>Exponential, Linear, Decibel, Decibel (old)</td>"), std::string::npos) << vca;
}

// A list's default reads as its entry ("All", never the -1 stored for it), on every page.
TEST_F(ShellTest, HelpPagesSayListDefaultsByTheirEntry) {
    settings("");
    start();
    int lists = 0;
    for (const auto& [id, record] : ModuleFactory::Instance().GetRecords()) {
        const std::filesystem::path page = shipped_help_folder_of_build() / module_help_page_name(*record);
        std::string text;
        // Rows follow the plugs' order, and plugs may share a name: each is looked for after the last.
        size_t from = std::string::npos;
        for (const InterfaceObject& plug : record->GetPlugs()) {
            if (plug.get_datatype() != DT_ENUM || plug.get_metadata().empty() ||
                plug.get_metadata() == "{AUTO}")
                continue;
            EnumListWalker walker(plug.get_metadata());
            const std::string& stored = plug.get_default();
            // A range, or a stored value that names no entry: nothing to name.
            if (walker.IsRange() || stored.empty() ||
                stored.find_first_not_of("-0123456789") != std::string::npos ||
                !walker.SeekValue(std::stoi(stored)))
                continue;
            if (text.empty()) text = help_file_text(page);
            ++lists;
            const std::string row = "<td>" + as_html(plug.get_name()) + "</td><td>";
            // A page that several types share has a section for each.
            if (from == std::string::npos) {
                const size_t section = text.find("<h2>Type &quot;" + as_html(id) + "&quot;</h2>");
                from = section == std::string::npos ? 0 : section;
            }
            const size_t at = text.find(row, from);
            ASSERT_NE(at, std::string::npos) << page << " has no row for " << plug.get_name();
            const std::string cells = text.substr(at, text.find("</tr>", at) - at);
            from = at + 1;
            EXPECT_NE(cells.find("<td>" + as_html(walker.Current().text) + "</td>"), std::string::npos)
                << page.filename() << ": " << plug.get_name() << " stores " << stored << ", entry \""
                << walker.Current().text << "\"; the row reads " << cells;
        }
    }
    EXPECT_GT(lists, 10);
}

// A module's CPU history is the "CPU" row of its property pane: a page of the contents says so,
// so that a user finds it.
TEST_F(ShellTest, HelpTellsWhereAModulesCpuHistoryIs) {
    const std::filesystem::path folder = shipped_help_folder_of_build();
    const std::string contents = help_file_text(folder / "index.htm");
    const std::regex link("href=\"([^\"#]+)\"");
    bool told = false;
    for (std::sregex_iterator it(contents.begin(), contents.end(), link), end; it != end && !told; ++it) {
        const std::string page = help_file_text(folder / (*it)[1].str());
        told = page.find("<b>Properties...</b>") != std::string::npos &&
               page.find("<b>CPU</b> row") != std::string::npos;
    }
    EXPECT_TRUE(told) << "no page of the contents names the Properties pane's CPU row";
}

// The context command "Help..." of a module in the structure view reaches the help window with
// its type's page, and the window shows that file.
TEST_F(ShellTest, AModulesHelpCommandShowsItsTypesPage) {
    settings("");
    start();
    CUG* module =
        app->GetDocument()->GetMainContainer()->InsertModule(VIEW_STRUCTURE, "Switch (Many->1)", 10, 10);
    ASSERT_NE(module, nullptr);
    module->OnMenuCommand(VIEW_STRUCTURE, ID_DOC_OB_HELP);
    ASSERT_EQ(ui.help_pages, (std::vector<std::string>{"mdl_Switch_(Many-_1).htm"}));

    shipped_help_services help(shipped_help_folder_of_build().string());
    help.show_help(ui.help_pages[0]);
    const std::filesystem::path shown = platform::shown_help_page();
    EXPECT_EQ(shown, shipped_help_folder_of_build() / "mdl_Switch_(Many-_1).htm");
    const std::string text = help_file_text(shown);
    for (const char* expected : {"Switch (Many-&gt;1)", "Choice", "Output", "Spare Input", "Flow Control"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected;
    EXPECT_TRUE(ui.message_boxes.empty());
}

// A page the folder lacks (a type whose name a language file translates) is named in a message
// box, and the help window keeps what it showed; a topic's place after '#' still finds its file.
TEST_F(ShellTest, AHelpPageThatIsNotShippedIsNamedInsteadOfAnEmptyWindow) {
    settings("");
    start();
    shipped_help_services help(shipped_help_folder_of_build().string());
    help.show_help("getting_started.htm#q2");
    EXPECT_EQ(platform::shown_help_page(), shipped_help_folder_of_build() / "getting_started.htm");
    help.show_help("mdl_Oszillator.htm");
    ASSERT_EQ(ui.message_boxes.size(), 1u);
    EXPECT_NE(ui.message_boxes[0].text.find("\"mdl_Oszillator.htm\""), std::string::npos)
        << ui.message_boxes[0].text;
    EXPECT_EQ(platform::shown_help_page(), shipped_help_folder_of_build() / "getting_started.htm");
}

// The general pages of the source tree and every page the build ships beside them.
TEST(HelpPages, EveryLinkedPageIsThere) {
    const char* root = std::getenv("KV_TEST_DATA");
    const std::filesystem::path sources =
        std::filesystem::path(root ? root : "tests/data") / "../../resources/help";
    for (const std::filesystem::path& folder : {sources, shipped_help_folder_of_build()}) {
        SCOPED_TRACE(folder);
        ASSERT_TRUE(std::filesystem::exists(folder / "index.htm"));
        const std::regex link("href=\"([^\"#:]+)\"");
        int links = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const std::string page = help_file_text(entry.path());
            for (std::sregex_iterator it(page.begin(), page.end(), link), end; it != end; ++it, ++links)
                EXPECT_TRUE(std::filesystem::exists(folder / (*it)[1].str()))
                    << entry.path() << " links to " << (*it)[1];
        }
        EXPECT_GT(links, 3);
    }
}

} // namespace
} // namespace kv
