#include "hosting/vst_wrapper.h"

#include <gtest/gtest.h>

#include "platform/dynlib/display_connections.h"
#include "platform/framework/user_services.h"
#include "support/temp_dir.h"
#include "vst_test_host.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace kv {
namespace platform {
void PrintTo(const display_connection& c, std::ostream* os) {
    *os << "descriptor " << c.fd << " (socket " << c.inode << ")";
}
} // namespace platform

namespace {

using test::call_host_as_plugin;
using test::fixture_log_of;
using test::fixture_opcodes;
using test::folder_of;

class VstWrapperTest : public ::testing::Test {
  protected:
    void SetUp() override { platform::set_user_services(&user); }
    void TearDown() override { platform::set_user_services(nullptr); }

    platform::RecordingUserServices user;
    test::recording_vst_host host;
};

TEST_F(VstWrapperTest, LoadingOpensThePluginAndCachesItsProgramNames) {
    VST_Wrapper wrapper(host);
    const size_t listed = VST_Wrapper_List::Instance().size();
    ASSERT_EQ(wrapper.Load(KV_VST_FIXTURE_PATH, folder_of(KV_VST_FIXTURE_PATH)), 0);
    ASSERT_TRUE(wrapper.IsLoaded());
    EXPECT_TRUE(user.message_boxes.empty());
    EXPECT_EQ(VST_Wrapper_List::Instance().size(), listed + 1);
    EXPECT_EQ(wrapper.GetPath(), KV_VST_FIXTURE_PATH);

    // The plug-in asked for the host's version from inside its entry point, before its record
    // was known, and was answered.
    test::vst_fixture_log* log = fixture_log_of(wrapper.GetEffect());
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->version_in_entry, 2200);

    // Open, the current program, the version, the names by index, the current program again.
    EXPECT_EQ(fixture_opcodes(wrapper.GetEffect()),
              (std::vector<int32_t>{vst2::effOpen, vst2::effGetProgram, vst2::effGetVstVersion,
                                    vst2::effGetProgramNameIndexed, vst2::effGetProgramNameIndexed,
                                    vst2::effGetProgramNameIndexed, vst2::effGetProgramNameIndexed,
                                    vst2::effSetProgram}));
    EXPECT_EQ(wrapper.GetProgramNames(), (std::vector<std::string>{"Init", "Bright", "Dark", "Wide"}));
    EXPECT_EQ(wrapper.GetProgramName(3), "Wide");
    EXPECT_EQ(wrapper.GetProgramName(4), "");
    EXPECT_EQ(wrapper.GetProgramName(-1), "");
    EXPECT_EQ(wrapper.GetEffectName(), "Kv Fixture");
    EXPECT_EQ(wrapper.GetNumInputs(), 2);
    EXPECT_EQ(wrapper.GetNumOutputs(), 2);
    EXPECT_EQ(wrapper.GetNumParams(), 3);
    EXPECT_TRUE(wrapper.CanReplacing());
    EXPECT_EQ(wrapper.GetUniqueId(), vst2::fourcc('K', 'v', 'F', 'x'));

    wrapper.Unload();
    EXPECT_FALSE(wrapper.IsLoaded());
    EXPECT_EQ(VST_Wrapper_List::Instance().size(), listed);
    EXPECT_EQ(host.stop_idle, 1);
    EXPECT_TRUE(wrapper.GetPath().empty());
}

// A plug-in that asks for idle calls while it is closed must not start them again: its module is
// on its way out, and the idle list would call a module that is gone.
TEST_F(VstWrapperTest, IdleAskedForWhileClosingIsNotStarted) {
    VST_Wrapper wrapper(host);
    ASSERT_EQ(wrapper.Load(KV_VST_FIXTURE_IDLE_ON_CLOSE_PATH, folder_of(KV_VST_FIXTURE_IDLE_ON_CLOSE_PATH)),
              0);
    wrapper.Unload();
    EXPECT_GE(host.stop_idle, 1);
    EXPECT_EQ(host.start_idle, 0);
    EXPECT_FALSE(wrapper.NeedsIdle());
}

TEST_F(VstWrapperTest, AnOldPluginNamesItsProgramsBySwitchingAndKeepsItsCurrentOne) {
    VST_Wrapper wrapper(host);
    // This one exports only the old entry name and says it speaks version 1.
    ASSERT_EQ(wrapper.Load(KV_VST_FIXTURE_OLD_PATH, folder_of(KV_VST_FIXTURE_OLD_PATH)), 0);
    wrapper.SetProgram(2);
    test::vst_fixture_log* log = fixture_log_of(wrapper.GetEffect());
    ASSERT_NE(log, nullptr);
    std::vector<std::pair<int32_t, intptr_t>> switches;
    for (int32_t i = 0; i < log->count; ++i)
        if (log->entries[i].opcode == vst2::effSetProgram)
            switches.emplace_back(log->entries[i].opcode, log->entries[i].value);
    // Programs 0 to 3 in turn, then back to 0 (the current one at load), then the test's 2.
    ASSERT_EQ(switches.size(), 6U);
    for (int p = 0; p < 4; ++p) EXPECT_EQ(switches[static_cast<size_t>(p)].second, p);
    EXPECT_EQ(switches[4].second, 0);
    EXPECT_EQ(wrapper.GetProgramNames(), (std::vector<std::string>{"Init", "Bright", "Dark", "Wide"}));
    // No effect name is asked of a version-1 plug-in: the file's name stands in.
    EXPECT_EQ(wrapper.GetEffectName(), "kv_vst_fixture_old");
    for (int32_t op : fixture_opcodes(wrapper.GetEffect())) EXPECT_NE(op, vst2::effGetEffectName);
}

TEST_F(VstWrapperTest, AFailedLoadTellsWhyAndLeavesNothingLoadedOrListed) {
    test::TempDir dir;
    const std::string text_file = dir.write("text.so", "not a library");
    struct Case {
        std::string path;
        std::string message;
    } cases[] = {
        {KV_VST_FIXTURE_NO_ENTRY_PATH,
         std::string("Can't open VST Plugin. (Plugin Entrypoint call failed). (") +
             KV_VST_FIXTURE_NO_ENTRY_PATH + ")."},
        {KV_VST_FIXTURE_BAD_MAGIC_PATH,
         std::string("Can't open VST Plugin. (not a vst plugin). (") + KV_VST_FIXTURE_BAD_MAGIC_PATH + ")."},
        {text_file, "Can't load VST Plugin("},
        {dir / "missing.so", "Can't load VST Plugin("},
        // Counts nothing real states, refused before anything is sized from them.
        {KV_VST_FIXTURE_HUGE_PARAMS_PATH,
         "Can't open VST Plugin kv_vst_fixture_huge_params. (it states 2147483647 parameters; at most 16384"},
        {KV_VST_FIXTURE_HUGE_PROGRAMS_PATH,
         "Can't open VST Plugin kv_vst_fixture_huge_programs. (it states 2147483647 programs; at most 16384"},
        {KV_VST_FIXTURE_HUGE_INPUTS_PATH,
         "Can't open VST Plugin kv_vst_fixture_huge_inputs. (it states 2147483647 inputs; at most 256"},
        {KV_VST_FIXTURE_HUGE_OUTPUTS_PATH,
         "Can't open VST Plugin kv_vst_fixture_huge_outputs. (it states 2147483647 outputs; at most 256"},
        // The same counts raised only by opening the plug-in, after its entry's were checked.
        {KV_VST_FIXTURE_OPEN_PARAMS_PATH,
         "Can't open VST Plugin kv_vst_fixture_open_params. (once opened, it "
         "states 20000000 parameters; at most 16384"},
        {KV_VST_FIXTURE_OPEN_PARAMS_MAX_PATH, "Can't open VST Plugin kv_vst_fixture_open_params_max. (once "
                                              "opened, it states 2147483647 parameters; at most 16384"},
        {KV_VST_FIXTURE_OPEN_INPUTS_PATH, "Can't open VST Plugin kv_vst_fixture_open_inputs. (once opened, "
                                          "it states 100000 inputs; at most 256"},
        {KV_VST_FIXTURE_OPEN_OUTPUTS_PATH, "Can't open VST Plugin kv_vst_fixture_open_outputs. (once opened, "
                                           "it states 100000 outputs; at most 256"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        user.message_boxes.clear();
        const size_t listed = VST_Wrapper_List::Instance().size();
        VST_Wrapper wrapper(host);
        EXPECT_EQ(wrapper.Load(c.path, folder_of(c.path)), 1);
        EXPECT_FALSE(wrapper.IsLoaded());
        EXPECT_TRUE(wrapper.GetPath().empty());
        EXPECT_EQ(VST_Wrapper_List::Instance().size(), listed);
        ASSERT_EQ(user.message_boxes.size(), 1U);
        EXPECT_EQ(user.message_boxes[0].text.rfind(c.message, 0), 0U) << user.message_boxes[0].text;
        // Calls on an unloaded wrapper answer nothing.
        EXPECT_EQ(wrapper.GetNumInputs(), 0);
        EXPECT_EQ(wrapper.GetParameterName(0), "");
        EXPECT_FALSE(wrapper.CanDo("sendVstMidiEvent"));
        const EditorRect rect = wrapper.GetEditorRect();
        EXPECT_EQ((std::vector<int>{rect.left, rect.top, rect.right, rect.bottom}),
                  (std::vector<int>{0, 0, 20, 20}));
    }
}

TEST_F(VstWrapperTest, ALibraryOthersCouldHaveChangedIsNotRun) {
    test::TempDir dir;
    const std::string folder = dir.make_folder("shared");
    const std::string copy = folder + "/plugin.so";
    std::filesystem::copy_file(KV_VST_FIXTURE_PATH, copy);
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    VST_Wrapper wrapper(host);
    EXPECT_EQ(wrapper.Load(copy, dir.path()), 1);
    EXPECT_FALSE(wrapper.IsLoaded());
    ASSERT_EQ(user.message_boxes.size(), 1U);
    EXPECT_NE(user.message_boxes[0].text.find(copy), std::string::npos) << user.message_boxes[0].text;

    // A library outside the folder it was looked for in is not run either.
    user.message_boxes.clear();
    EXPECT_EQ(wrapper.Load(KV_VST_FIXTURE_PATH, dir.path()), 1);
    EXPECT_FALSE(wrapper.IsLoaded());
    EXPECT_EQ(user.message_boxes.size(), 1U);
}

TEST_F(VstWrapperTest, TheHostAnswersThePluginsCalls) {
    VST_Wrapper wrapper(host);
    ASSERT_EQ(wrapper.Load(KV_VST_FIXTURE_PATH, folder_of(KV_VST_FIXTURE_PATH)), 0);
    vst2::AEffect* effect = wrapper.GetEffect();
    struct Case {
        int32_t opcode;
        intptr_t answer;
    } cases[] = {
        {vst2::audioMasterVersion, 2200},
        {vst2::audioMasterWantMidi, 1},
        {vst2::audioMasterTempoAt, 1200000},
        {vst2::audioMasterGetParameterQuantization, 1},
        {vst2::audioMasterGetSampleRate, 48000},
        {vst2::audioMasterGetBlockSize, 96},
        {vst2::audioMasterGetVendorVersion, 1},
        {vst2::audioMasterGetLanguage, 1},
        {vst2::audioMasterSetTime, 1},
        {2, 0},    // an opcode the host does not answer
        {9999, 0}, // nor one it never heard of
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opcode);
        EXPECT_EQ(call_host_as_plugin(effect, c.opcode), c.answer);
    }

    char text[64];
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(call_host_as_plugin(effect, vst2::audioMasterGetVendorString, 0, 0, text), 0);
    EXPECT_EQ(std::memcmp(text, "Wexmoor\0x", 9), 0);
    std::memset(text, 'x', sizeof text);
    call_host_as_plugin(effect, vst2::audioMasterGetProductString, 0, 0, text);
    EXPECT_EQ(std::memcmp(text, "Korvantis\0x", 11), 0);

    // The directory is the whole library path, not only its folder.
    const auto* directory =
        reinterpret_cast<const char*>(call_host_as_plugin(effect, vst2::audioMasterGetDirectory));
    ASSERT_NE(directory, nullptr);
    EXPECT_STREQ(directory, KV_VST_FIXTURE_PATH);

    const auto* time =
        reinterpret_cast<vst2::VstTimeInfo*>(call_host_as_plugin(effect, vst2::audioMasterGetTime, 0, 0x400));
    EXPECT_EQ(time, &host.time);
    EXPECT_EQ(host.last_filter, 0x400);

    EXPECT_EQ(call_host_as_plugin(effect, vst2::audioMasterAutomate, 2, 0, nullptr, 0.75f), 0);
    ASSERT_EQ(host.automated.size(), 1U);
    EXPECT_EQ(host.automated[0], std::make_pair(2, 0.75f));

    call_host_as_plugin(effect, vst2::audioMasterUpdateDisplay);
    EXPECT_EQ(host.display_updates, 1);

    host.chosen_file = "/home/someone/sample.wav";
    char chosen[200];
    call_host_as_plugin(effect, vst2::audioMasterOpenFileSelector, 0, 0, chosen);
    EXPECT_EQ(host.selector_kind, 1);
    EXPECT_STREQ(chosen, "/home/someone/sample.wav");

    // Idle: asked for by the plug-in, the host starts calling; effIdle goes out while it wants it.
    EXPECT_EQ(call_host_as_plugin(effect, vst2::audioMasterNeedIdle), 0);
    EXPECT_TRUE(wrapper.NeedsIdle());
    EXPECT_EQ(host.start_idle, 1);
    const int32_t before = fixture_log_of(effect)->count;
    EXPECT_TRUE(wrapper.Idle());
    EXPECT_EQ(fixture_opcodes(effect, before), std::vector<int32_t>{vst2::effIdle});
    EXPECT_TRUE(wrapper.NeedsIdle()); // the fixture answers 1: it still wants idle calls
}

TEST_F(VstWrapperTest, EachPluginsCallsReachItsOwnWrapper) {
    test::recording_vst_host other_host;
    VST_Wrapper first(host);
    VST_Wrapper second(other_host);
    ASSERT_EQ(first.Load(KV_VST_FIXTURE_PATH, folder_of(KV_VST_FIXTURE_PATH)), 0);
    ASSERT_EQ(second.Load(KV_VST_FIXTURE_RNBW_PATH, folder_of(KV_VST_FIXTURE_RNBW_PATH)), 0);
    call_host_as_plugin(second.GetEffect(), vst2::audioMasterAutomate, 1, 0, nullptr, 0.5f);
    EXPECT_TRUE(host.automated.empty());
    ASSERT_EQ(other_host.automated.size(), 1U);
    EXPECT_STREQ(
        reinterpret_cast<const char*>(call_host_as_plugin(second.GetEffect(), vst2::audioMasterGetDirectory)),
        KV_VST_FIXTURE_RNBW_PATH);

    // A call from an effect nobody hosts any more is answered 0.
    vst2::AEffect* gone = second.GetEffect();
    second.Unload();
    EXPECT_EQ(
        VST_Wrapper_List::Instance().DispatchHostCallback(gone, vst2::audioMasterVersion, 0, 0, nullptr, 0),
        0);
}

TEST_F(VstWrapperTest, ParameterAndProgramTextsAreCutToWhatTheProgramShows) {
    VST_Wrapper wrapper(host);
    ASSERT_EQ(wrapper.Load(KV_VST_FIXTURE_PATH, folder_of(KV_VST_FIXTURE_PATH)), 0);
    EXPECT_EQ(wrapper.GetParameterName(0), "Gain");
    // Cut at the first byte outside plain ASCII, and after 20 characters.
    EXPECT_EQ(wrapper.GetParameterName(1), "Cutoff");
    EXPECT_EQ(wrapper.GetParameterName(2), "A parameter name of ");
    EXPECT_EQ(wrapper.GetParameterLabel(0), "dB");
    EXPECT_EQ(wrapper.GetParameterDisplay(0), "0.50");
    EXPECT_TRUE(wrapper.CanBeAutomated(0));
    EXPECT_FALSE(wrapper.CanBeAutomated(1));

    // A new name goes to the plug-in and to the cache of the current program.
    wrapper.SetProgram(1);
    wrapper.SetProgramName("Brighter");
    EXPECT_EQ(wrapper.GetProgramName(1), "Brighter");
    EXPECT_EQ(wrapper.GetCurrentProgramName(), "Brighter");
    EXPECT_EQ(wrapper.GetProgramName(0), "Init");

    // The editor's rectangle, from the plug-in's top, left, bottom, right (signed).
    const EditorRect rect = wrapper.GetEditorRect();
    EXPECT_EQ((std::vector<int>{rect.left, rect.top, rect.right, rect.bottom}),
              (std::vector<int>{10, -2, 300, 200}));
}

TEST_F(VstWrapperTest, APluginKnownToSendMidiIsNotAsked) {
    struct Case {
        const char* path;
        bool asked;
    } cases[] = {{KV_VST_FIXTURE_PATH, true}, {KV_VST_FIXTURE_RNBW_PATH, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        VST_Wrapper wrapper(host);
        ASSERT_EQ(wrapper.Load(c.path, folder_of(c.path)), 0);
        const int32_t before = fixture_log_of(wrapper.GetEffect())->count;
        EXPECT_TRUE(wrapper.CanDo("sendVstMidiEvent"));
        EXPECT_EQ(fixture_opcodes(wrapper.GetEffect(), before).size(), c.asked ? 1U : 0U);
        EXPECT_FALSE(wrapper.CanDo("receiveVstTimeInfo"));
    }
}

TEST_F(VstWrapperTest, ChunksComeAndGoWhole) {
    VST_Wrapper wrapper(host);
    ASSERT_EQ(wrapper.Load(KV_VST_FIXTURE_CHUNKS_PATH, folder_of(KV_VST_FIXTURE_CHUNKS_PATH)), 0);
    EXPECT_NE(wrapper.GetFlags() & vst2::eff_flags_program_chunks, 0);
    wrapper.SetParameter(0, 0.125f);
    void* data = nullptr;
    const int32_t size = wrapper.GetChunk(&data, false);
    ASSERT_GT(size, 0);
    ASSERT_NE(data, nullptr);
    const std::vector<char> saved(static_cast<char*>(data), static_cast<char*>(data) + size);
    wrapper.SetParameter(0, 0.875f);
    std::vector<char> restored = saved;
    EXPECT_EQ(wrapper.SetChunk(restored.data(), size, false), 1);
    EXPECT_FLOAT_EQ(wrapper.GetParameter(0), 0.125f);
}

TEST_F(VstWrapperTest, WithAutoReloadTheOriginalFileIsNeverHeld) {
    test::TempDir dir;
    const std::string original = dir / "plugin.so";
    std::filesystem::copy_file(KV_VST_FIXTURE_PATH, original);
    host.auto_reload = true;
    VST_Wrapper wrapper(host);
    ASSERT_EQ(wrapper.Load(original, dir.path()), 0);
    // The plug-in is told the original's path, runs from a copy, and the original can go.
    EXPECT_STREQ(reinterpret_cast<const char*>(
                     call_host_as_plugin(wrapper.GetEffect(), vst2::audioMasterGetDirectory)),
                 original.c_str());
    std::filesystem::remove(original);
    EXPECT_EQ(wrapper.GetEffectName(), "Kv Fixture");
    // Two wrappers of one file run two copies: neither overwrites the other's.
    std::filesystem::copy_file(KV_VST_FIXTURE_PATH, original);
    test::recording_vst_host other_host;
    other_host.auto_reload = true;
    VST_Wrapper other(other_host);
    ASSERT_EQ(other.Load(original, dir.path()), 0);
    EXPECT_NE(wrapper.GetEffect(), other.GetEffect());
}

// What a hosted plug-in's editors leave of the display connections they open, once they closed:
// a plug-in that opens one for every editor and forgets it has them ended by the host, and a
// plug-in that keeps the one its first editor opened, to draw every later editor through, keeps
// it. Against a display server of the test's own (the fixture's editors only connect to it).

// The editors' parent window: the fixture's editors draw nothing and never look at it.
void* const any_parent = reinterpret_cast<void*>(uintptr_t{1}); // NOLINT(performance-no-int-to-ptr)

// A listening socket under an abstract name of an X server's kind; the connections it accepted
// are closed with it.
class display_server {
  public:
    display_server() {
        static int made = 0;
        name_ = "/tmp/.X11-unix/X971." + std::to_string(::getpid()) + "." + std::to_string(made++);
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        name_.copy(address.sun_path + 1, sizeof address.sun_path - 2);
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name_.size());
        EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&address), length), 0);
        EXPECT_EQ(::listen(fd_, 8), 0);
    }
    ~display_server() {
        for (const int fd : accepted_) ::close(fd);
        ::close(fd_);
    }
    display_server(const display_server&) = delete;
    display_server& operator=(const display_server&) = delete;

    const std::string& name() const { return name_; }

    // The server's end of the next connection made to it; -1 when none waits.
    int accept_next() {
        const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) accepted_.push_back(fd);
        return fd;
    }

    // Whether the client of a connection is gone: the server frees it and all it made.
    static bool ended(int server_end) {
        char byte = 0;
        return ::recv(server_end, &byte, 1, MSG_DONTWAIT) == 0;
    }

  private:
    int fd_ = -1;
    std::string name_;
    std::vector<int> accepted_;
};

class EditorConnectionsTest : public ::testing::Test {
  protected:
    void SetUp() override { platform::set_user_services(&user); }
    void TearDown() override { platform::set_user_services(nullptr); }

    // The plug-in as a file the host has not met yet, loaded, its editors connecting to server.
    std::unique_ptr<VST_Wrapper> load(const char* library) {
        const std::string copy = dir / "plugin.so";
        std::filesystem::copy_file(library, copy);
        auto wrapper = std::make_unique<VST_Wrapper>(host);
        EXPECT_EQ(wrapper->Load(copy, dir.path()), 0);
        vst2::AEffect* effect = wrapper->GetEffect();
        if (effect != nullptr)
            effect->dispatcher(effect, vst2::effVendorSpecific, vst2::fourcc('D', 'S', 'P', 'Y'), 0,
                               const_cast<char*>(server.name().c_str()), 0.0f);
        return wrapper;
    }

    // Opens the plug-in's editor: the server's end of the connection it made, -1 when it made none.
    int open_editor(VST_Wrapper& wrapper) {
        wrapper.OpenEditor(any_parent);
        return server.accept_next();
    }

    platform::RecordingUserServices user;
    test::recording_vst_host host;
    test::TempDir dir;
    display_server server;
};

TEST_F(EditorConnectionsTest, AConnectionEachEditorLeavesIsEndedOnceThePluginIsKnownToLeaveThem) {
    const std::vector<platform::display_connection> before = platform::display_connections();
    std::unique_ptr<VST_Wrapper> wrapper = load(KV_VST_FIXTURE_EDITOR_LEAVES_PATH);
    ASSERT_TRUE(wrapper->IsLoaded());

    const int first = open_editor(*wrapper);
    ASSERT_GE(first, 0);
    wrapper->CloseEditor();
    // The plug-in may still draw its next editor through it: nothing tells yet that it was left.
    EXPECT_FALSE(display_server::ended(first));

    const int second = open_editor(*wrapper);
    ASSERT_GE(second, 0);
    EXPECT_TRUE(display_server::ended(first)) << "a new connection while the first was open: it was left";
    wrapper->CloseEditor();
    EXPECT_TRUE(display_server::ended(second)) << "known to leave them: ended as its editor closes";

    // An editor still open when its plug-in goes ends with it.
    const int third = open_editor(*wrapper);
    ASSERT_GE(third, 0);
    wrapper->Unload();
    EXPECT_TRUE(display_server::ended(third));
    EXPECT_EQ(platform::display_connections(), before);
}

TEST_F(EditorConnectionsTest, AConnectionThePluginKeepsForItsNextEditorsIsNeverEnded) {
    std::unique_ptr<VST_Wrapper> wrapper = load(KV_VST_FIXTURE_EDITOR_KEEPS_PATH);
    ASSERT_TRUE(wrapper->IsLoaded());
    const int kept = open_editor(*wrapper);
    ASSERT_GE(kept, 0);
    wrapper->CloseEditor();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(open_editor(*wrapper), -1) << "every later editor draws through the first one's connection";
        wrapper->CloseEditor();
    }
    vst2::AEffect* effect = wrapper->GetEffect();
    EXPECT_EQ(effect->dispatcher(effect, vst2::effVendorSpecific, vst2::fourcc('E', 'N', 'D', 'D'), 0,
                                 nullptr, 0.0f),
              0)
        << "an editor found its connection ended, where a real toolkit ends the program";
    wrapper->Unload();
    EXPECT_FALSE(display_server::ended(kept));
}

} // namespace
} // namespace kv
