// The render tool plays a document through the program's engine host into a WAV file, judged by
// sox and the Python pitch measurement; a bad document or bad use writes nothing.

#include "support/temp_dir.h"
#include "tools/reference_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace kv {
namespace {

std::string render_command(const std::string& arguments) {
    return std::string("'") + KV_RENDER_PATH + "' " + arguments;
}

std::string example(const std::string& name) {
    return std::string(KV_SOURCE_DIR) + "/examples/" + name;
}

TEST(RenderTool, TheSineExamplePlaysFourFortyHertzForTheGivenLengthAndRate) {
    test::TempDir dir;
    const std::string out = dir / "sine.wav";
    const test::judge_result r =
        test::run_judge(render_command("'" + example("sine.kv1") + "' '" + out + "' 1.5 48000 64"));
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(test::run_judge("soxi -V1 -r '" + out + "'").output, "48000\n");
    EXPECT_EQ(test::run_judge("soxi -V1 -c '" + out + "'").output, "2\n");
    EXPECT_EQ(test::run_judge("soxi -V1 -s '" + out + "'").output, "72000\n");
    const test::judge_result pitch = test::run_python("osc_reference.py", "pitch '" + out + "' 48000 440");
    EXPECT_EQ(pitch.exit_code, 0) << pitch.output;
}

// The phase-distortion example sounds: sox finds a full second of a loud signal in both channels.
TEST(RenderTool, ThePhaseDistortionExampleSounds) {
    test::TempDir dir;
    const std::string out = dir / "pd.wav";
    const test::judge_result r =
        test::run_judge(render_command("'" + example("phase_dist.kv1") + "' '" + out + "' 1 44100"));
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(test::run_judge("soxi -V1 -s '" + out + "'").output, "44100\n");
    const test::judge_result rms =
        test::run_judge("sox -V1 '" + out + "' -n remix 1 stat 2>&1 | grep 'RMS     amplitude'");
    ASSERT_EQ(rms.exit_code, 0) << rms.output;
    const double level = std::stod(rms.output.substr(rms.output.find(':') + 1));
    EXPECT_GT(level, 0.1) << rms.output;
    EXPECT_LT(level, 0.6) << rms.output;
}

TEST(RenderTool, MissingDamagedOrMisnamedDocumentsGiveOneLineAndNoFile) {
    test::TempDir dir;
    const std::string damaged = dir.write("damaged.kv1", std::string("KV1\x07 not a document at all", 27));
    const std::string truncated_source =
        test::run_judge("head -c 200 '" + example("sine.kv1") + "' > '" + (dir / "cut.kv1") + "' && echo ok")
            .output;
    ASSERT_EQ(truncated_source, "ok\n");
    const std::string misnamed = dir.write("patch.txt", "whatever");
    struct row {
        std::string arguments;
        int exit_code;
    };
    const std::string out = dir / "out.wav";
    const row rows[] = {
        {"'" + (dir / "missing.kv1") + "' '" + out + "' 1", 2},
        {"'" + damaged + "' '" + out + "' 1", 2},
        {"'" + (dir / "cut.kv1") + "' '" + out + "' 1", 2},
        {"'" + misnamed + "' '" + out + "' 1", 2},
        {"'" + example("sine.kv1") + "' '" + out + "' -1", 1},
        {"'" + example("sine.kv1") + "' '" + out + "' 1 12", 1},
        {"'" + example("sine.kv1") + "'", 1},
        {"'" + example("sine.kv1") + "' '" + (dir / "no/such/folder/out.wav") + "' 0.1", 4},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.arguments);
        const test::judge_result result = test::run_judge(render_command(r.arguments));
        EXPECT_EQ(result.exit_code, r.exit_code) << result.output;
        ASSERT_FALSE(result.output.empty());
        EXPECT_EQ(result.output.find('\n'), result.output.size() - 1) << result.output;
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

} // namespace
} // namespace kv
