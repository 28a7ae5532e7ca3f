// The help pages of our own: Help Topics opens the contents, and every page the pages link to
// is there.

#include "shell/commands.h"
#include "shell_fixture.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace kv {
namespace {

using test::ShellTest;

TEST_F(ShellTest, HelpTopicsOpensTheContentsPage) {
    settings("");
    start();
    app->OnCommand(ID_HELP_TOPICS);
    EXPECT_EQ(ui.help_pages, (std::vector<std::string>{"index.htm"}));
}

TEST(HelpPages, EveryLinkedPageIsThere) {
    const char* root = std::getenv("KV_TEST_DATA");
    const std::filesystem::path folder =
        std::filesystem::path(root ? root : "tests/data") / "../../resources/help";
    ASSERT_TRUE(std::filesystem::exists(folder / "index.htm"));
    const std::regex link("href=\"([^\"#:]+)\"");
    int links = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        const std::string page = text.str();
        for (std::sregex_iterator it(page.begin(), page.end(), link), end; it != end; ++it, ++links)
            EXPECT_TRUE(std::filesystem::exists(folder / (*it)[1].str()))
                << entry.path() << " links to " << (*it)[1];
    }
    EXPECT_GT(links, 3);
}

} // namespace
} // namespace kv
