// The file dialog for one file kind: where it opens, what it offers, and what comes back.

#include "model/catalogue/module_factory.h"
#include "shell_fixture.h"

namespace kv {
namespace {

using test::ShellTest;

// Calls BrowseForFile once per row with a scripted dialog answer and compares the name offered,
// the filter and the path handed back. The path is both input and output: a relative one is
// offered under the kind's folder, and an answer below that folder comes back relative to it,
// while one from elsewhere stays whole.
TEST_F(ShellTest, BrowseForFileStartsInTheKindsFolderAndReturnsPathsBelowIt) {
    settings("AudioPath=" + (dir / "audio") + "\nVstPath=" + (dir / "vst") + "\n");
    test::test_app app;
    ModuleFactory::Instance().BuildFileTypes();
    const std::string audio = dir / "audio";
    const std::string home = dir / "home";
    struct row {
        std::string kind;
        std::string path;
        std::optional<std::string> answer;
        std::string offered; // the name the dialog starts with
        std::string filter;
        bool confirmed;
        std::string result;
    };
    // An empty filter means it is not compared. The "x.wav" row shows that the result keeps the
    // answer's case, "X.WAV", and the second row that a backslash is offered as a slash.
    const row rows[] = {
        {"wav", "sub/file.wav", audio + "/sub/other.wav", audio + "/sub/file.wav",
         "Wave Files (*.wav)|*.wav|All Files (*.*)|*|", true, "sub/other.wav"},
        {"wav", "sub\\file.wav", "/elsewhere/x.wav", audio + "/sub/file.wav", "", true, "/elsewhere/x.wav"},
        {"wav", "/abs/dir/x.wav", std::nullopt, "/abs/dir/x.wav", "", false, "/abs/dir/x.wav"},
        {"wav", "x.wav", audio + "/X.WAV", audio + "/x.wav", "", true, "X.WAV"},
        {"bmp", "knob.bmp", home + "/skins/default/knob.png", home + "/skins/default/knob.bmp",
         "Image Files (*.bmp,*.png)|*.bmp;*.png|All Files (*.*)|*|", true, "knob.png"},
        {"", "a.txt", home + "/a.txt", home + "/a.txt", "All Files (*.*)|*|", true, "a.txt"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.kind + " " + r.path);
        ui.file_dialogs.clear();
        // One answer for the one dialog expected; nullopt is a cancel, which must leave the path
        // as it was.
        ui.file_dialog_answers = {r.answer};
        std::string path = r.path;
        EXPECT_EQ(app.BrowseForFile(true, r.kind, path), r.confirmed);
        EXPECT_EQ(path, r.result);
        ASSERT_EQ(ui.file_dialogs.size(), 1u);
        EXPECT_EQ(ui.file_dialogs[0].default_name, r.offered);
        EXPECT_FALSE(ui.file_dialogs[0].save);
        if (!r.filter.empty()) {
            EXPECT_EQ(ui.file_dialogs[0].filter, r.filter);
        }
    }
}

} // namespace
} // namespace kv
