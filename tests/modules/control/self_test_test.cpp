// The self test's tester modules and the run that writes the log.

#include "modules/control/self_test.h"
#include "tests/tools/module_rig.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace kv {
namespace {

// Both test patches pass a source tester's output through a many-to-one switch to the sink.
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

// A sink alone, or fed by a source straight or through a many-to-one switch as in the test
// patch (the source's list output steering it), run for two seconds.
TEST(SelfTest, SinksJudgeWhatReachesThem) {
    enum class feed { none, wire, chosen_switch_input, other_switch_input };
    struct row {
        const char* name;
        const char* test_id;
        feed path;
        const char* verdict;
    };
    const row rows[] = {
        {"sine through a wire", "0", feed::wire, "Signal pass though : OK\n"},
        {"sine with nothing wired", "0", feed::none, "Signal pass though : ERROR\n"},
        {"sine through the switch", "0", feed::chosen_switch_input, "Signal pass though : OK\n"},
        {"sine on an input the switch does not choose", "0", feed::other_switch_input,
         "Signal pass though : ERROR\n"},
        {"states through a wire", "1", feed::wire, "Status pass though : OK\n"},
        {"states through the switch", "1", feed::chosen_switch_input, "Status pass though : OK\n"},
        {"states on an input the switch does not choose", "1", feed::other_switch_input,
         "Status pass though : ERROR\n"},
        {"no state ever arrives", "1", feed::none, "Status pass though : ERROR\n"},
        {"unsupported test", "7", feed::wire,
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
            if (r.path == feed::wire) rig.connect(source, "out1", sink, "in1");
            if (r.path == feed::chosen_switch_input || r.path == feed::other_switch_input) {
                // Two wired inputs behind the fixed plugs, as a document's wires make them.
                ug_base* route = rig.add("Switch (Many->1)");
                ASSERT_NE(route, nullptr);
                for (int i = 0; i < 2; ++i)
                    route->add_plug(std::make_unique<UPlug>(route, DR_IN, DT_FSAMPLE));
                route->create_plug_buffers();
                route->count_audio_plugs();
                rig.connect(source, "Choice", route, "Choice");
                const size_t input = r.path == feed::chosen_switch_input ? 2 : 3;
                connect_plugs(source->get_plug_by_name("out1"), route->plugs[input].get());
                rig.connect(route, "Output", sink, "in1");
            }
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
