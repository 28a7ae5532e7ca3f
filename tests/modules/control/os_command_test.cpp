// "OS Command": when the trigger starts a program, how the GUI side asks, splits the line, starts
// it without a shell and collects it.

#include "common/app_services.h"
#include "hosting/program_launcher.h"
#include "modules/control/os_command.h"
#include "platform/framework/user_services.h"
#include "platform/process/process.h"
#include "protocol/codec.h"
#include "protocol/message_stream.h"
#include "tests/tools/module_rig.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace kv {
namespace {

namespace fs = std::filesystem;

// The command lines of every waiting "exec" frame.
std::vector<std::string> take_requests(lock_free_fifo& queue) {
    // Empties the queue, so a second call returns only requests made in between. Frames of other
    // kinds and requests that cannot be read are dropped without a failure, which is why callers
    // check the number of lines.
    std::vector<std::string> lines;
    int32_t handle = 0;
    while (detail::open_message(queue, handle)) {
        int32_t id = 0;
        if (!detail::read_message_id(queue, handle, id)) continue;
        if (id == msg_exec) {
            my_msg_que_input_stream s(queue);
            std::string line;
            if (read_command_request(s, line)) lines.push_back(line);
        }
        // Reached for frames of other kinds too, whose contents were not read here; each opened
        // frame has to be finished before the next one is looked at.
        queue.end_frame();
    }
    return lines;
}

// A start needs a rise past the upper threshold, and the next one needs the trigger to fall below
// a lower threshold first. A level of 0.1 is 1 V: in the second row 5 V starts the program, 2.5 V
// does not re-arm it, and the second 5 V is ignored, giving one start. A trigger that is high from
// the first sample counts as a rise.
TEST(OsCommand, StartsOncePerRiseThroughTheHysteresis) {
    struct row {
        const char* name;
        std::vector<float> trigger; // sample units, one value per 100 samples, then held
        const char* command;
        size_t starts;
    };
    const std::vector<row> rows = {
        {"low, high, low, high", {0.0f, 0.5f, 0.0f, 0.5f}, "prog a", 2},
        {"2.5 V is not low enough to re-arm", {0.0f, 0.5f, 0.25f, 0.5f}, "prog a", 1},
        {"3 V is not high enough", {0.0f, 0.3f}, "prog a", 0},
        {"high from the start", {0.5f}, "prog a", 1},
        {"no command", {0.0f, 0.5f, 0.0f, 0.5f}, "", 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        test::module_rig rig(44100.0f, 64);
        ug_base* m = rig.add("OS Command");
        ASSERT_NE(m, nullptr);
        rig.set(m, "Command", r.command);
        std::vector<float> samples;
        // Four values make 400 samples, and the remaining 600 of the run hold the last one. The
        // steps at 100, 200 and 300 are not multiples of the block size of 64, so they lie inside
        // blocks.
        for (const float v : r.trigger) samples.insert(samples.end(), 100, v);
        // The source begins at the row's first value, so no extra edge appears before the samples
        // are played.
        test::rig_source* trigger = rig.source(m, "Trigger in", r.trigger.front());
        rig.at(0, [trigger, samples] { trigger->play(samples); });
        rig.run(1000);
        const std::vector<std::string> requests = take_requests(rig.host().queue);
        EXPECT_EQ(requests.size(), r.starts);
        for (const std::string& line : requests) EXPECT_EQ(line, r.command);
    }
}

TEST(OsCommand, FindsEveryRiseInsideOneBlock) {
    test::module_rig rig(44100.0f, 256);
    ug_base* m = rig.add("OS Command");
    rig.set(m, "Command", "prog");
    test::rig_source* trigger = rig.source(m, "Trigger in");
    // The trigger is low for samples 0 to 15 and high for 16 to 31, then repeats. The block of 256
    // samples holds 256 / 32 = 8 rises, and checking the trigger only once per block would miss
    // most of them.
    trigger->stream([](sample_time t) { return (t / 16) % 2 == 1 ? 0.5f : 0.0f; }); // a rise every 32
    rig.run(256);
    EXPECT_EQ(take_requests(rig.host().queue).size(), 8u);
}

TEST(OsCommand, SplitsWordsAtBlanksWithQuotesGroupingAndNothingElse) {
    struct row {
        const char* line;
        std::vector<std::string> words;
    };
    // Double quotes join text into the word they touch, so x"y z" becomes xy z. An empty pair
    // still makes a word, and an unclosed quote runs to the end of the line. Single quotes, dollar
    // signs, pipes and the like are ordinary characters: 'q r' splits at its blank into two words
    // that keep their quote marks.
    const std::vector<row> rows = {
        {"", {}},
        {"   ", {}},
        {"prog", {"prog"}},
        {"  prog  a\tb ", {"prog", "a", "b"}},
        {"prog \"two words\" x\"y z\"", {"prog", "two words", "xy z"}},
        {"prog \"\"", {"prog", ""}},
        {"prog $HOME; rm -rf * | x > y `z` 'q r'",
         {"prog", "$HOME;", "rm", "-rf", "*", "|", "x", ">", "y", "`z`", "'q", "r'"}},
        {"prog \"open", {"prog", "open"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        EXPECT_EQ(split_command_words(r.line), r.words);
    }
}

// A program folder of its own, and recording user services, for each test.
class OsCommandRunner : public ::testing::Test {
  protected:
    class folder_app final : public app_services {
      public:
        std::string get_program_folder() override { return folder; }
        std::string folder;
    };

    void SetUp() override {
        // The process id keeps test programs that run at the same time out of each other's folder.
        // Within one process the tests share the path, so it is cleared before it is created.
        dir = fs::temp_directory_path() / ("kv_os_command_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        app.folder = dir.string() + "/";
        // Both global services now point at members of this fixture, and TearDown has to clear
        // them before those members are destroyed.
        program_services().application = &app;
        platform::set_user_services(&ui);
    }
    void TearDown() override {
        platform::set_user_services(nullptr);
        program_services().application = nullptr;
        fs::remove_all(dir);
    }

    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        return names;
    }
    // Waits (a few seconds at most) until every started program has ended and been collected.
    void wait_for_children(os_command_runner& runner) {
        // The deadline turns a program that does not end into a failed check in the caller instead
        // of a test that hangs. The loop has to call poll() itself, as that is what collects ended
        // programs and brings running() down to 0.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (runner.running() > 0 && std::chrono::steady_clock::now() < until) {
            runner.poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    fs::path dir;
    process_launcher launcher;
    folder_app app;
    platform::RecordingUserServices ui;
};

// Each start makes one new file in the working folder. The template holds a shell's command
// separator, so a shell would have run a second command instead of naming the file.
constexpr const char* marker_command = "mktemp -p . \"marker;touch shell_ran;.XXXXXX\"";

TEST_F(OsCommandRunner, StartsEachRequestAfterConsentWithoutAShellAndLeavesNoZombie) {
    // Only one answer is queued for three requests; the runner asks at the first and uses the same
    // consent for the other two.
    ui.message_box_answers.push_back(platform::MessageBoxResult::yes);
    size_t started = 0;
    {
        os_command_runner runner("song.kv1", launcher);
        for (int i = 0; i < 3; ++i) started += runner.on_request(marker_command) ? 1 : 0;
        wait_for_children(runner);
        EXPECT_EQ(runner.running(), 0u);
    }
    EXPECT_EQ(started, 3u);
    ASSERT_EQ(ui.message_boxes.size(), 1u); // asked once for the document
    EXPECT_NE(ui.message_boxes[0].text.find("song.kv1"), std::string::npos);
    EXPECT_EQ(ui.message_boxes[0].style & platform::mb_buttons_mask, platform::mb_yes_no);
    // The command creates its files in ".", so finding them here also shows that the programs were
    // started with the program folder as their working folder. Each name begins with the whole
    // quoted text, which proves that it arrived as a single argument.
    const std::vector<std::string> names = files();
    EXPECT_EQ(names.size(), 3u);
    for (const std::string& n : names) EXPECT_EQ(n.rfind("marker;touch shell_ran;.", 0), 0u) << n;
    EXPECT_FALSE(fs::exists(dir / "shell_ran"));
    // Every child was collected: none is left for this process to wait for.
    int status = 0;
    // Cleared first so that the value checked below comes from this waitpid call. With WNOHANG the
    // call returns 0 while a child is still running and the child's id if one has ended
    // uncollected; -1 with ECHILD means that no child is left at all.
    errno = 0;
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(OsCommandRunner, WithoutConsentNothingStartsAndTheAnswerHolds) {
    ui.message_box_answers.push_back(platform::MessageBoxResult::no);
    os_command_runner runner("song.kv1", launcher);
    // The refusal is remembered: the second and third request fail without another message box.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(runner.on_request(marker_command));
    EXPECT_EQ(runner.answer(), os_command_runner::consent::refused);
    EXPECT_EQ(ui.message_boxes.size(), 1u);
    EXPECT_TRUE(files().empty());
}

TEST_F(OsCommandRunner, AQuestionNobodyCouldSeeIsAskedAgain) {
    {
        // While this object exists, message boxes are held back, so the request gets no answer.
        // The runner must then stay at unasked rather than take the silence as a refusal, which
        // would hold for later requests.
        const platform::DeferMessageBoxes painting;
        os_command_runner runner("song.kv1", launcher);
        EXPECT_FALSE(runner.on_request(marker_command));
        EXPECT_EQ(runner.answer(), os_command_runner::consent::unasked);
    }
    EXPECT_TRUE(files().empty());
}

TEST_F(OsCommandRunner, AProgramThatCannotStartIsIgnored) {
    // Consent is given, so the failures come from the start itself. The first line names a program
    // that does not exist; the second splits into one empty word, which names no program. Neither
    // may be counted as running.
    ui.message_box_answers.push_back(platform::MessageBoxResult::yes);
    os_command_runner runner("song.kv1", launcher);
    EXPECT_FALSE(runner.on_request("kv-no-such-program-anywhere x"));
    EXPECT_FALSE(runner.on_request("\"\""));
    EXPECT_EQ(runner.running(), 0u);
}

} // namespace
} // namespace kv
