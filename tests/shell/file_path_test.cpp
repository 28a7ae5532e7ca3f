// The one rule that completes a file name from a document, a setting or a dialog.

#include "common/file_path.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(CompleteFilePath, NamesOfEveryShape) {
    struct row {
        const char* path;
        const char* kind;
        const char* folder;
        const char* expected;
    };
    const row rows[] = {
        {"MyPatch", "kv1", "/p/prefabs", "/p/prefabs/MyPatch.kv1"},
        {"MyPatch.KV1", "kv1", "/p/prefabs/", "/p/prefabs/MyPatch.KV1"},
        {"sub\\file.wav", "wav", "/p/audio", "/p/audio/sub/file.wav"},
        {"sub/file", "wav", "/p/audio", "/p/audio/sub/file.wav"},
        {"\\lead.wav", "wav", "/p/audio", "/p/audio/lead.wav"},
        {"/abs/x.wav", "wav", "/p/audio", "/abs/x.wav"},
        {"/abs/x", "wav", "/p/audio", "/abs/x.wav"},
        // Drives and network names mean nothing here: the file name in the kind's folder.
        {"C:\\Music\\x.wav", "wav", "/p/audio", "/p/audio/x.wav"},
        {"C:MyPatch.kv1", "kv1", "/p/prefabs", "/p/prefabs/MyPatch.kv1"},
        {"\\\\server\\share\\x.mid", "mid", "/p/midi", "/p/midi/x.mid"},
        // A dot that starts the name, or one in a folder name, is no extension.
        {".hidden", "kv1", "/p/prefabs", "/p/prefabs/.hidden.kv1"},
        {"dir.v2/name", "wav", "/p/audio", "/p/audio/dir.v2/name.wav"},
        // "*" and no kind add no extension.
        {"notes", "*", "/p", "/p/notes"},
        {"notes", "", "/p", "/p/notes"},
        // Without a folder the name stays relative to the working folder.
        {"x", "wav", "", "x.wav"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.path);
        EXPECT_EQ(complete_file_path(r.path, r.kind, r.folder), r.expected);
    }
}

// A name written with other capitals finds the file on a disk that tells them apart; an exact
// match always wins, and a name that matches nothing keeps its own spelling.
TEST(CompleteFilePath, LooksUpANameIgnoringCase) {
    test::TempDir dir;
    dir.write("audio/Drums/Kick.WAV", "x");
    dir.write("audio/drums/kick.wav", "y");
    dir.write("audio/Loops/Bass Line.wav", "z");
    const std::string audio = dir / "audio";
    EXPECT_EQ(complete_file_path("drums\\kick.wav", "wav", audio), audio + "/drums/kick.wav");
    EXPECT_EQ(complete_file_path("LOOPS\\bass line", "wav", audio), audio + "/Loops/Bass Line.wav");
    EXPECT_EQ(complete_file_path("C:\\old\\BASS LINE.wav", "wav", audio + "/Loops"),
              audio + "/Loops/Bass Line.wav");
    EXPECT_EQ(complete_file_path("loops/missing", "wav", audio), audio + "/loops/missing.wav");
}

} // namespace
} // namespace kv
