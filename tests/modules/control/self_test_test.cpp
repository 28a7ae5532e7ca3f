// The self test's tester modules and the run that writes the log.

#include "modules/control/self_test.h"
#include "tests/tools/module_rig.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace kv {
namespace {

TEST(SelfTest, PassingRunWritesTheOkLinesToTheTemporaryFolder) {
    test::register_catalogue();
    std::string path;
    EXPECT_TRUE(run_self_test(path));
    EXPECT_EQ(path, self_test_log_path());
    EXPECT_NE(path.find("korvantis_self_test.txt"), std::string::npos);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "Log file opened.\n"
                          "Signal pass though : OK\n"
                          "Status pass though : OK\n"
                          "Log file closed.\n");
}

// A sink alone (and a source feeding it where the case says so), run for two seconds.
TEST(SelfTest, SinksJudgeWhatReachesThem) {
    struct row {
        const char* name;
        const char* test_id;
        bool wired;
        const char* verdict;
    };
    const row rows[] = {
        {"sine through a wire", "0", true, "Signal pass though : OK\n"},
        {"sine with nothing wired", "0", false, "Signal pass though : ERROR\n"},
        {"states through a wire", "1", true, "Status pass though : OK\n"},
        {"no state ever arrives", "1", false, "Status pass though : ERROR\n"},
        {"unsupported test", "7", true,
         "Unsupported test : ERROR : unsupported test number.ERROR : unsupported test number.ERROR\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string verdict;
        {
            test::module_rig rig(44100.0f, 64);
            ug_base* source = rig.add("Tester");
            ug_base* sink = rig.add("Tester");
            ASSERT_NE(sink, nullptr);
            rig.set(source, "is_source", "1");
            rig.set(source, "Test ID", r.test_id);
            rig.set(sink, "Test ID", r.test_id);
            if (r.wired) rig.connect(source, "out1", sink, "in1");
            rig.run(2 * 44100);
            EXPECT_TRUE(rig.master().stop_requested.load()); // one second in, each tester asks to stop
            rig.container().close();
            verdict = std::string(dynamic_cast<ug_tester*>(sink)->log_text());
            EXPECT_TRUE(dynamic_cast<ug_tester*>(source)->log_text().empty()); // sources write nothing
        }
        EXPECT_EQ(verdict, r.verdict);
    }
}

} // namespace
} // namespace kv
