// The voice benchmark's document and song, written by kv_make_bench and played by the render
// tool, sound as the workload says: each second's keys and no others, one 16-bit recording.

#include "support/temp_dir.h"
#include "tools/reference_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kv {
namespace {

std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

// A short render plays each second's keys into the recording; with far more voices than a fixed
// event pool held, every note still arrives (no event is lost, the render tool's report says so),
// every key of every second sounds, and no voice is left stuck.
TEST(VoiceBench, EverySecondsKeysSoundAndNoEventIsLost) {
    struct row {
        int voices;
        int seconds;
    };
    for (const row r : {row{4, 2}, row{256, 3}}) {
        SCOPED_TRACE(std::to_string(r.voices) + " voices");
        test::TempDir dir;
        const std::string document = dir / "w1.kv1";
        const std::string song = dir / "w1.mid";
        const std::string recording = dir / "w1.wav";
        const test::judge_result made =
            test::run_judge(quoted(KV_MAKE_BENCH_PATH) + " voices " + std::to_string(r.voices) + " " +
                            std::to_string(r.seconds) + " " + quoted(document) + " " + quoted(song) + " " +
                            quoted(recording));
        ASSERT_EQ(made.exit_code, 0) << made.output;
        const test::judge_result rendered =
            test::run_judge(quoted(KV_RENDER_PATH) + " --midi " + quoted(song) + " " + quoted(document) +
                            " " + quoted(dir / "out.wav") + " " + std::to_string(r.seconds) + " 48000 64");
        ASSERT_EQ(rendered.exit_code, 0) << rendered.output;
        EXPECT_NE(rendered.output.find("events lost 0 "), std::string::npos) << rendered.output;
        EXPECT_EQ(test::run_judge("soxi -V1 -s " + quoted(recording)).output,
                  std::to_string(48000 * r.seconds) + "\n");
        const test::judge_result judged =
            test::run_python("voice_bench_reference.py", quoted(recording) + " " + std::to_string(r.voices));
        EXPECT_EQ(judged.exit_code, 0) << judged.output;
    }
}

TEST(VoiceBench, BadUseWritesNothing) {
    test::TempDir dir;
    const std::string document = dir / "doc.kv1";
    const std::vector<std::string> bad_uses = {"voices 0 2 " + quoted(document) + " a.mid a.wav",
                                               "voices 4 x " + quoted(document) + " a.mid a.wav", "chain 10",
                                               "chain -1 " + quoted(document), "drums 4 " + quoted(document)};
    for (const std::string& arguments : bad_uses) {
        SCOPED_TRACE(arguments);
        const test::judge_result r = test::run_judge(quoted(KV_MAKE_BENCH_PATH) + " " + arguments);
        EXPECT_EQ(r.exit_code, 1) << r.output;
        EXPECT_FALSE(std::filesystem::exists(document));
    }
}

} // namespace
} // namespace kv
