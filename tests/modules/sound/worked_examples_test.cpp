// The shipped examples are what their maker writes (so a change to a module's defaults cannot leave
// an example behind), and the polyphonic synth's release slider does what its label says over its
// whole travel, judged by numpy on what the render tool played.

#include "support/temp_dir.h"
#include "tools/reference_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace kv {
namespace {

namespace fs = std::filesystem;

std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::set<std::string> documents_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".kv1") names.insert(entry.path().filename().string());
    return names;
}

std::string maker(const std::string& arguments) {
    return std::string("'") + KV_MAKE_EXAMPLES_PATH + "' " + arguments;
}

// The maker also refuses a document whose boxes overlap, so equal files have their boxes apart.
TEST(Examples, TheShippedDocumentsAreWhatTheMakerWrites) {
    test::TempDir dir;
    const test::judge_result made = test::run_judge(maker("'" + dir.path() + "'"));
    ASSERT_EQ(made.exit_code, 0) << made.output;
    const fs::path shipped = fs::path(KV_SOURCE_DIR) / "examples";
    const std::set<std::string> names = documents_in(shipped);
    EXPECT_EQ(names, documents_in(fs::path(dir.path())));
    for (const std::string& name : names)
        EXPECT_TRUE(file_bytes(shipped / name) == file_bytes(fs::path(dir.path()) / name))
            << "examples/" << name << " differs from what kv_make_examples writes: run it again";
}

TEST(Examples, TheMakerRefusesAReleaseOutsideTheSlidersTravel) {
    test::TempDir dir;
    for (const char* bad : {"-0.5", "1.5", "x", "nan"}) {
        const test::judge_result r = test::run_judge(maker("'" + dir.path() + "' " + bad));
        EXPECT_EQ(r.exit_code, 1) << bad << ": " << r.output;
        EXPECT_NE(r.output.find("RELEASE"), std::string::npos) << r.output;
    }
    EXPECT_TRUE(documents_in(fs::path(dir.path())).empty());
}

// A chord held for half a second; the slider at 0, 25, 50 and 100 % of its travel: each tail is
// longer than the one before.
TEST(Examples, ThePolySynthsReleaseSliderLengthensTheTailOverItsWholeTravel) {
    test::TempDir dir;
    const std::string song = dir / "chord.mid";
    const test::judge_result made =
        test::run_python("synth_reference.py", "song '" + song + "' 0.1 0.6 60 64 67");
    ASSERT_EQ(made.exit_code, 0) << made.output;
    std::string recordings;
    for (const char* part : {"0", "0.25", "0.5", "1"}) {
        const fs::path folder = dir / (std::string("at_") + part);
        fs::create_directories(folder);
        const test::judge_result written = test::run_judge(maker("'" + folder.string() + "' " + part));
        ASSERT_EQ(written.exit_code, 0) << written.output;
        const std::string out = (folder / "synth.wav").string();
        const test::judge_result played =
            test::run_judge(std::string("'") + KV_RENDER_PATH + "' --midi '" + song + "' '" +
                            (folder / "poly_synth.kv1").string() + "' '" + out + "' 2 48000 64");
        ASSERT_EQ(played.exit_code, 0) << played.output;
        recordings += " '" + out + "'";
    }
    const test::judge_result judged = test::run_python("release_reference.py", "tails 0.6" + recordings);
    EXPECT_EQ(judged.exit_code, 0) << judged.output;
    std::printf("    %s", judged.output.c_str());
}

} // namespace
} // namespace kv
