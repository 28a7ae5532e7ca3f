// The program given a document on its command line: it plays it with the device of the user's
// settings until the document's writers reach their time limits or Ctrl+C arrives, and refuses
// bad use and bad documents with one line and a non-zero exit.

#include "hosting/builtin_registrations.h"
#include "model/container.h"
#include "model/document.h"
#include "model/imbedded_file.h"
#include "model/plug.h"
#include "model/ug.h"
#include "platform/framework/user_services.h"
#include "support/temp_dir.h"
#include "tools/reference_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kv {
namespace {

// Settings that play to no device (paced like a sound card), in a folder of the test's own.
std::string program(const test::TempDir& dir, const std::string& arguments) {
    dir.write("config/KORVANTIS.ini", "[KORVANTIS]\nAudio Out GUID=<none>\nSRATE=22050\n");
    return "env KORVANTIS_CONFIG_DIR='" + (dir / "config") + "' KORVANTIS_HOME='" + (dir / "home") + "' '" +
           KORVANTIS_PATH + "' " + arguments;
}

// One line on standard error, ending the output.
bool one_line(const std::string& output) {
    return !output.empty() && output.find('\n') == output.size() - 1;
}

TEST(CommandLine, HelpVersionAndBadUse) {
    test::TempDir dir;
    struct row {
        std::string arguments;
        int exit_code;
        std::string starts_with;
        bool single_line;
    };
    const std::string sine = std::string(KV_SOURCE_DIR) + "/examples/sine.kv1";
    const std::string damaged = dir.write("damaged.kv1", "KV1 is not what this holds");
    const row rows[] = {
        {"--help", 0, "usage: korvantis", false},
        {"--version", 0, "korvantis 0.1\n", true},
        {"--self-test '" + sine + "'", 1, "korvantis: --self-test takes no document", true},
        {"--loud '" + sine + "'", 1, "korvantis: unknown option '--loud'", true},
        {"'" + sine + "' '" + sine + "'", 1, "korvantis: one document at a time", true},
        {"--play '" + (dir / "missing.kv1") + "'", 2, "korvantis: " + (dir / "missing.kv1") + ": ", true},
        {"--play '" + damaged + "'", 2, "korvantis: " + damaged + ": ", true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.arguments);
        const test::judge_result result = test::run_judge(program(dir, r.arguments));
        EXPECT_EQ(result.exit_code, r.exit_code) << result.output;
        EXPECT_EQ(result.output.rfind(r.starts_with, 0), 0u) << result.output;
        if (r.single_line) {
            EXPECT_TRUE(one_line(result.output)) << result.output;
        }
    }
}

// Without a display the window program says so in one line and fails; --play needs none.
TEST(CommandLine, WithoutADisplayTheWindowProgramSaysSo) {
    test::TempDir dir;
    const std::string sine = std::string(KV_SOURCE_DIR) + "/examples/sine.kv1";
    for (const std::string& arguments : {std::string(), "'" + sine + "'"}) {
        SCOPED_TRACE(arguments);
        const test::judge_result result = test::run_judge(
            "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb " + program(dir, arguments));
        EXPECT_EQ(result.exit_code, 1) << result.output;
        EXPECT_EQ(result.output.rfind("korvantis: no display", 0), 0u) << result.output;
        EXPECT_TRUE(one_line(result.output)) << result.output;
    }
}

// The self test leaves its log in the temporary folder and answers with its exit code.
TEST(CommandLine, SelfTestWritesItsLogToTheTemporaryFolder) {
    test::TempDir dir;
    std::filesystem::create_directories(dir / "tmp");
    const test::judge_result result =
        test::run_judge("env TMPDIR='" + (dir / "tmp") + "' " + program(dir, "--self-test"));
    EXPECT_EQ(result.exit_code, 0) << result.output;
    const std::string log = dir / "tmp/korvantis_self_test.txt";
    EXPECT_NE(result.output.find(log), std::string::npos) << result.output;
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "Log file opened.\n"
                          "Signal pass though : OK\n"
                          "Status pass though : OK\n"
                          "Log file closed.\n");
    // A log that cannot be written (a folder holds its name) is a failure, reported on one line.
    std::filesystem::create_directories(dir / "blocked/korvantis_self_test.txt");
    const test::judge_result nowhere =
        test::run_judge("env TMPDIR='" + (dir / "blocked") + "' " + program(dir, "--self-test"));
    EXPECT_NE(nowhere.exit_code, 0);
    EXPECT_TRUE(one_line(nowhere.output)) << nowhere.output;
}

class quiet_host final : public document_host {
  public:
    void ExtractEmbeddedFiles(std::vector<std::unique_ptr<imbedded_file>>) override {}
};

// A document whose recorder has a time limit plays until the limit and then ends by itself.
TEST(CommandLine, PlaysUntilTheWritersTimeLimit) {
    register_all_builtin_modules();
    platform::RecordingUserServices ui;
    platform::set_user_services(&ui);
    quiet_host host;
    set_document_host(&host);
    test::TempDir dir;
    const std::string recording = dir / "recording.wav";
    {
        CKorvantisDocBase document;
        ASSERT_TRUE(document.OnNewDocument());
        CContainer& main = *document.GetMainContainer();
        auto add = [&](const std::string& type) {
            auto* m =
                static_cast<CUG*>(main.AddChild(std::unique_ptr<CDocOb>(CDocOb::CreateModuleByName(type))));
            m->Initialise(false);
            return m;
        };
        CUG* osc = add("Oscillator");
        CUG* recorder = add("Wave Recorder");
        main.AddWire(osc->FindPlug("Audio Out"), recorder->FindPlug("Left (Mono)"));
        recorder->FindPlug("File Name")->SetValueText(recording);
        recorder->FindPlug("Time Limit")->SetValueText("0.5");
        ASSERT_TRUE(document.OnSaveDocument(dir / "limited.kv1"));
    }
    platform::set_user_services(nullptr);
    const test::judge_result result =
        test::run_judge("timeout 20 " + program(dir, "--play '" + (dir / "limited.kv1") + "'"));
    EXPECT_EQ(result.exit_code, 0) << result.output;
    ASSERT_TRUE(std::filesystem::exists(recording)) << result.output;
    EXPECT_EQ(test::run_judge("soxi -V1 -s '" + recording + "'").output, "11025\n");
}

// Ctrl+C stops the engine cleanly and the program ends normally.
TEST(CommandLine, InterruptStopsThePlayingEngine) {
    test::TempDir dir;
    const std::string sine = std::string(KV_SOURCE_DIR) + "/examples/sine.kv1";
    const std::string log = dir / "log";
    // The interrupt goes once the program says it plays (start-up may be slow on a loaded
    // machine); a program that does not stop within 30 s fails instead of hanging the suite.
    const test::judge_result result = test::run_judge(
        "(timeout -s KILL 30 " + program(dir, "--play '" + sine + "'") + " 2>'" + log + "' & pid=$!; " +
        "for i in $(seq 300); do grep -q 'korvantis: playing' '" + log + "' && break; sleep 0.1; done; " +
        "kill -INT $pid; wait $pid; status=$?; cat '" + log + "' >&2; exit $status)");
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_NE(result.output.find("korvantis: playing"), std::string::npos) << result.output;
}

} // namespace
} // namespace kv
