/*
 * Exercises how files embedded in a document are loaded from a stream, stored to one and written
 * to disk. carried() encodes a one-element object list and loads it back, so a test can give an
 * imbedded_file any path it likes. ExtractTo() writes a single file and answers with its full
 * path, or with an empty string on refusal; embedded_file_extractor handles a batch, can ask
 * before writing executable plug-ins and reports failures. The fixture supplies a temporary folder
 * and recording user services, so questions and messages are checked as data.
 */
#include <gtest/gtest.h>

#include "model/document/document.h"
#include "model/document/storage/imbedded_file.h"
#include "platform/framework/archive.h"
#include "platform/framework/disk_file.h"
#include "platform/framework/file.h"
#include "platform/framework/user_services.h"
#include "support/temp_dir.h"
#include "tests/model/document_encoder.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <utility>

namespace kv::test {
namespace {

namespace fs = std::filesystem;

// An embedded file as a stream carries it: path, length, bytes.
std::unique_ptr<imbedded_file> carried(const std::string& path, const std::string& content) {
    doc_encoder e;
    e.count(1);
    e.new_object("imbedded_file", 1);
    e.text(path);
    e.i32(static_cast<uint32_t>(content.size()));
    e.raw(content);
    platform::MemFile file(e.bytes);
    platform::Archive ar(file, platform::Archive::Mode::load);
    std::vector<std::unique_ptr<imbedded_file>> list = ar.ReadOwnedList<imbedded_file>();
    // The file moves out of the list and outlives the stream and the archive, so it must hold its
    // own copy of the bytes.
    return std::move(list.at(0));
}

class ImbeddedFileTest : public ::testing::Test {
  protected:
    TempDir dir;
    platform::RecordingUserServices ui;

    ImbeddedFileTest() {
        // Streams name the classes of their objects, so these are registered before any test loads
        // one.
        register_document_classes();
        platform::set_user_services(&ui);
    }
    // Detaches ui before the member is destroyed, because the global pointer would otherwise
    // dangle.
    ~ImbeddedFileTest() override { platform::set_user_services(nullptr); }

    // Every entry of the temporary folder, recursively, as relative paths.
    std::vector<std::string> entries() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
            out.push_back(fs::relative(entry.path(), dir.path()).string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(ImbeddedFileTest, UnsafeNamesAreRefusedAndWriteNothing) {
    // Two levels deep, so that a path climbing one or two folders would still land inside dir,
    // where entries() would show it. A ".." part is refused even in "a/../x", which would stay
    // inside the target. INT64_MAX as the reference makes any existing file count as older, so age
    // cannot be what prevents a write.
    const std::string target = dir.make_folder("plugins/inner");
    for (const char* path : {"..\\x", "../x", "/etc/x", "\\\\server\\x", "", ".", "..", "a/../x",
                             "a\\..\\..\\x", "dir/", "dir\\", "a/.", "bad\nname", "tab\tname", "del\x7F"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(carried(path, "evil")->ExtractTo(target, INT64_MAX), "");
    }
    EXPECT_EQ(entries(), (std::vector<std::string>{"plugins", "plugins/inner"}));

    // Only the name part of an allowed path is used, split on both separators.
    const struct {
        const char* path;
        const char* name;
    } allowed[] = {{"C:\\Plugins\\Synth.so", "Synth.so"},
                   {"sub/dir/b.dat", "b.dat"},
                   {"mixed\\x/c.wav", "c.wav"},
                   {"plain.kvp", "plain.kvp"}};
    for (const auto& a : allowed) {
        SCOPED_TRACE(a.path);
        EXPECT_EQ(carried(a.path, "data")->ExtractTo(target, INT64_MAX), target + "/" + a.name);
        EXPECT_EQ(dir.read(std::string("plugins/inner/") + a.name), "data");
    }
}

TEST_F(ImbeddedFileTest, AFileAtLeastAsNewAsTheReferenceIsLeftAlone) {
    const std::string target = dir.make_folder("plugins");
    const std::string existing = dir / "plugins/lib.so";
    // The file on disk is replaced only if its time is earlier than the reference: a reference
    // equal to the stamp or 1 below it keeps "mine", 1 above it writes "new". The path is returned
    // either way, so a caller cannot tell from the result whether anything was written.
    for (int64_t delta : {0, -1, 1}) {
        SCOPED_TRACE(delta);
        dir.write("plugins/lib.so", "mine");
        // Read after the write in each pass, because writing sets a new time.
        const int64_t stamp = platform::DiskFile::last_write_time(existing);
        EXPECT_EQ(carried("lib.so", "new")->ExtractTo(target, stamp + delta), existing);
        EXPECT_EQ(dir.read("plugins/lib.so"), delta > 0 ? "new" : "mine");
    }
    // A missing file is written whatever the reference.
    EXPECT_EQ(carried("fresh.so", "new")->ExtractTo(target, 0), dir / "plugins/fresh.so");
    EXPECT_EQ(dir.read("plugins/fresh.so"), "new");
}

TEST_F(ImbeddedFileTest, ASymbolicLinkIsNeverFollowed) {
    const std::string target = dir.make_folder("plugins");
    const std::string outside = dir.write("outside.so", "precious");
    // One link has a target that must keep its content, the other points to a name that does not
    // exist. Opening the second for writing would create nowhere.so, which is why its absence is
    // checked as well.
    fs::create_symlink(outside, dir / "plugins/link.so");
    fs::create_symlink(dir / "nowhere.so", dir / "plugins/dangling.so");
    for (const char* name : {"link.so", "dangling.so"})
        EXPECT_EQ(carried(name, "evil")->ExtractTo(target, INT64_MAX), "");
    EXPECT_EQ(dir.read("outside.so"), "precious");
    EXPECT_TRUE(fs::is_symlink(dir / "plugins/link.so"));
    EXPECT_FALSE(fs::exists(dir / "nowhere.so"));
}

TEST_F(ImbeddedFileTest, StoresThePathAsGivenAndRefusesLengthsBeyondTheBytes) {
    const std::string source = dir.write("lib/Module.kvm", "0123456789");
    imbedded_file file(source);
    ASSERT_EQ(file.GetLength(), 10);
    platform::MemFile memory;
    {
        platform::Archive ar(memory, platform::Archive::Mode::store);
        ar.WriteObject(&file);
        ar.Close();
    }
    doc_encoder expected;
    expected.new_object("imbedded_file", 1);
    expected.text(source); // extraction takes the name part (see above)
    expected.i32(10);
    expected.raw("0123456789");
    EXPECT_EQ(memory.bytes(), expected.bytes);

    // Ten bytes follow the length field. 11 is one too many, -1 is stored as 0xFFFFFFFF and
    // 0x7FFFFFFF claims about 2 GB, so a length has to be checked against the bytes left and not
    // merely against zero.
    for (int32_t length : {-1, 11, 0x7FFFFFFF}) {
        SCOPED_TRACE(length);
        doc_encoder e;
        e.new_object("imbedded_file", 1);
        e.text("x");
        e.i32(static_cast<uint32_t>(length));
        e.raw("0123456789");
        platform::MemFile bad(e.bytes);
        platform::Archive ar(bad, platform::Archive::Mode::load);
        EXPECT_THROW((void)ar.ReadOwned<imbedded_file>(), platform::ArchiveException);
    }

    // A source that cannot be opened gives an empty file and a single message box rather than an
    // exception.
    imbedded_file missing(dir / "no-such-file");
    EXPECT_EQ(missing.GetLength(), 0);
    ASSERT_EQ(ui.message_boxes.size(), 1u);
    EXPECT_EQ(ui.message_boxes[0].text, "Can't find/open imbeded file: " + (dir / "no-such-file"));
}

TEST_F(ImbeddedFileTest, TheExtractorAsksOnceBeforeWritingExecutablePlugins) {
    const struct {
        platform::MessageBoxResult answer;
        // Listed in sorted order, like the names read back from disk. "No" withholds just the
        // executable kinds; the .wav is written either way, and "b.KVP" shows that the extension's
        // case does not matter.
        std::vector<std::string> written;
    } cases[] = {
        {platform::MessageBoxResult::yes, {"a.so", "b.KVP", "c.wav", "d.kvm"}},
        {platform::MessageBoxResult::no, {"c.wav"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.answer));
        // A fresh folder per answer keeps files written after "yes" from showing up in the "no"
        // pass.
        TempDir target;
        ui.message_boxes.clear();
        ui.message_box_answers = {c.answer};
        embedded_file_extractor extractor({target.path(), INT64_MAX, true});
        std::vector<std::unique_ptr<imbedded_file>> files;
        for (const char* name : {"a.so", "b.KVP", "c.wav", "d.kvm"}) files.push_back(carried(name, name));
        extractor.ExtractEmbeddedFiles(std::move(files));
        ASSERT_GE(ui.message_boxes.size(), 1u);
        EXPECT_EQ(ui.message_boxes[0].style & platform::mb_buttons_mask, platform::mb_yes_no);
        for (const char* name : {"a.so", "b.KVP", "d.kvm"})
            EXPECT_NE(ui.message_boxes[0].text.find(name), std::string::npos);
        EXPECT_EQ(ui.message_boxes[0].text.find("c.wav"), std::string::npos);
        std::vector<std::string> written;
        for (const auto& entry : fs::directory_iterator(target.path()))
            written.push_back(entry.path().filename().string());
        std::sort(written.begin(), written.end());
        EXPECT_EQ(written, c.written);
        EXPECT_FALSE(extractor.HasPending());
    }

    // An exported plug-in's runtime writes its own files without asking; no executable, no
    // question either.
    TempDir target;
    ui.message_boxes.clear();
    embedded_file_extractor runtime({target.path(), INT64_MAX, false});
    std::vector<std::unique_ptr<imbedded_file>> files;
    files.push_back(carried("e.so", "e"));
    runtime.ExtractEmbeddedFiles(std::move(files));
    EXPECT_TRUE(ui.message_boxes.empty());
    EXPECT_TRUE(fs::exists(target / "e.so"));
}

// While the confirmation box of one extraction is open, a document read meanwhile (the box runs
// the event loop) brings files that are dropped, not written.
TEST_F(ImbeddedFileTest, FilesArrivingDuringAPendingExtractionAreDropped) {
    TempDir target;
    embedded_file_extractor extractor({target.path(), INT64_MAX, true});
    class nested_services : public platform::RecordingUserServices {
      public:
        platform::MessageBoxResult MessageBox(std::string_view text, std::string_view caption,
                                              unsigned style) override {
            if (inner != nullptr) {
                std::vector<std::unique_ptr<imbedded_file>> late;
                late.push_back(carried("late.wav", "late"));
                // inner is cleared before the nested call starts, so a second box opened from
                // within it could not start another round.
                std::exchange(inner, nullptr)->ExtractEmbeddedFiles(std::move(late));
            }
            RecordingUserServices::MessageBox(text, caption, style);
            return platform::MessageBoxResult::yes;
        }
        embedded_file_extractor* inner = nullptr;
    } services;
    services.inner = &extractor;
    platform::set_user_services(&services);
    std::vector<std::unique_ptr<imbedded_file>> files;
    // The .so is what makes the extractor ask; without the question the nested call would not run.
    files.push_back(carried("first.so", "x"));
    files.push_back(carried("second.wav", "y"));
    extractor.ExtractEmbeddedFiles(std::move(files));
    // Restored here because services is a local object and ends with the test.
    platform::set_user_services(&ui);
    EXPECT_TRUE(fs::exists(target / "first.so"));
    EXPECT_TRUE(fs::exists(target / "second.wav"));
    EXPECT_FALSE(fs::exists(target / "late.wav"));
}

TEST_F(ImbeddedFileTest, FilesThatCannotBeWrittenAreNamedInOneMessage) {
    TempDir target;
    embedded_file_extractor extractor({target.path(), INT64_MAX, false});
    std::vector<std::unique_ptr<imbedded_file>> files;
    // The refused paths surround a good one to show that a refusal does not stop the files after
    // it. The message quotes the paths as carried, not just their name parts.
    files.push_back(carried("../escape.wav", "x"));
    files.push_back(carried("good.wav", "y"));
    files.push_back(carried("/etc/passwd", "z"));
    extractor.ExtractEmbeddedFiles(std::move(files));
    ASSERT_EQ(ui.message_boxes.size(), 1u);
    EXPECT_NE(ui.message_boxes[0].text.find("../escape.wav"), std::string::npos);
    EXPECT_NE(ui.message_boxes[0].text.find("/etc/passwd"), std::string::npos);
    EXPECT_EQ(ui.message_boxes[0].text.find("good.wav"), std::string::npos);
    EXPECT_TRUE(fs::exists(target / "good.wav"));
}

} // namespace
} // namespace kv::test
