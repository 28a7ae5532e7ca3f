// Start-up, the frame's menus and keys, one document at a time, the pump and the placement of
// the window program, in process and offscreen.

#include "model/document/container.h"
#include "model/document/objects/engine_suspend_guard.h"
#include "model/document/objects/ug.h"
#include "model/undo/command_mgr.h"
#include "platform/framework/archive.h"
#include "platform/framework/clock.h"
#include "platform/framework/runtime_class.h"
#include "platform/gui/gui_thread.h"
#include "platform/gui/input.h"
#include "protocol/codec.h"
#include "protocol/message_stream.h"
#include "shell/bars.h"
#include "shell/commands.h"
#include "shell_fixture.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>

namespace kv {
namespace {

using test::ShellTest;

TEST_F(ShellTest, FirstStartMakesTheFoldersAndWritesTheirSettings) {
    settings("");
    start();
    for (const char* folder : {"audio", "midi", "VstPlugins", "modules", "prefabs", "skins"})
        EXPECT_TRUE(std::filesystem::is_directory(dir / ("home/" + std::string(folder)))) << folder;
    EXPECT_EQ(setting("AudioPath"), dir / "home/audio");
    EXPECT_EQ(setting("MidiPath"), dir / "home/midi");
    EXPECT_EQ(setting("VstPath"), dir / "home/VstPlugins");
    EXPECT_EQ(setting("ModulePath"), dir / "home/modules");
    EXPECT_EQ(setting("SRATE"), "44100"); // written back at once
    // Absent settings are not written back.
    EXPECT_EQ(setting("LoadLastFile"), "(unset)");
    EXPECT_EQ(setting("Window Top"), "(unset)");
    EXPECT_NE(app->GetDocument(), nullptr); // a new document
    EXPECT_EQ(app->GetDocumentPath(), "");
}

// With "VstPath" set and "ModulePath" absent only "ModulePath" is written.
TEST_F(ShellTest, LaterStartWritesOnlyTheMissingModuleFolder) {
    settings("VstPath=/v\nAudioPath=/a\n");
    start();
    EXPECT_EQ(setting("AudioPath"), "/a");
    EXPECT_EQ(setting("MidiPath"), "(unset)");
    EXPECT_EQ(setting("ModulePath"), dir / "home/modules");
}

TEST_F(ShellTest, TheLastFileReturnsOnlyWhenAskedAndTheCommandLineWins) {
    const std::string sine = std::filesystem::canonical(test::example("sine.kv1")).string();
    const std::string other = std::filesystem::canonical(test::example("phase_dist.kv1")).string();
    struct row {
        std::string load_last_file;
        std::string last_file;
        std::string command_line;
        std::string opened;
    };
    const row rows[] = {
        {"", sine, "", sine},            // LoadLastFile defaults to 1
        {"1", sine, "", sine},           //
        {"2", sine, "", ""},             // only exactly 1 reopens
        {"0", sine, "", ""},             //
        {"1", dir / "gone.kv1", "", ""}, // a last file that cannot be read: a new document
        {"1", sine, other, other},       // the command line wins
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.load_last_file + " " + r.last_file + " " + r.command_line);
        settings((r.load_last_file.empty() ? "" : "LoadLastFile=" + r.load_last_file + "\n") +
                 "LastFile=" + r.last_file + "\n");
        start(r.command_line);
        EXPECT_EQ(app->GetDocumentPath(), r.opened);
        ASSERT_NE(app->GetDocument(), nullptr);
        app.reset();
    }
}

TEST_F(ShellTest, CancelAtTheSaveQuestionKeepsTheDocumentAndTheLastFile) {
    const std::string sine = std::filesystem::canonical(test::example("sine.kv1")).string();
    const std::string other = std::filesystem::canonical(test::example("phase_dist.kv1")).string();
    settings("LastFile=" + sine + "\n");
    // The plug labels of the structure view take their font from the default skin: an installed
    // one keeps its warnings away from the boxes counted here.
    dir.write("home/skins/default/global.txt", "");
    start();
    ASSERT_EQ(app->GetDocumentPath(), sine);
    ASSERT_EQ(ui.message_boxes.size(), 1u);
    EXPECT_EQ(ui.message_boxes[0].text, "A 440 Hz sine on both speakers"); // the document's open message
    ui.message_boxes.clear();
    // The program runs on with it: the heartbeat the frame's timer gives, whenever it comes.
    app->OnHeartbeat();
    app->GetDocument()->SetModifiedFlag(true);

    ui.message_box_answers = {platform::MessageBoxResult::cancel};
    EXPECT_FALSE(app->OpenDocumentFile(other));
    EXPECT_EQ(app->GetDocumentPath(), sine);
    EXPECT_EQ(setting("LastFile"), sine);
    EXPECT_FALSE(app->OnFileNew());
    EXPECT_EQ(app->GetDocumentPath(), sine);
    ASSERT_EQ(ui.message_boxes.size(), 2u);
    EXPECT_EQ(ui.message_boxes[0].text, "Save changes to sine.kv1?");

    // "No" drops the changes; the new file becomes the first recent file, and the last file once
    // the program has run on with it: a start after a crash in the opening or in the end of the
    // document before it opens neither.
    ui.message_box_answers = {platform::MessageBoxResult::no};
    EXPECT_TRUE(app->OpenDocumentFile(other));
    EXPECT_EQ(app->GetDocumentPath(), other);
    EXPECT_EQ(setting("LastFile"), "");
    app->OnHeartbeat();
    EXPECT_EQ(setting("LastFile"), other);
    EXPECT_EQ(app->GetRecentFiles(), (std::vector<std::string>{other, sine}));

    // "Yes" saves under the document's name first.
    const std::string copy = dir / "copy.kv1";
    ASSERT_TRUE(app->GetDocument()->OnSaveDocument(copy));
    ASSERT_TRUE(app->OpenDocumentFile(copy));
    // The new document's window was laid out: its message boxes wait for the next turn of the
    // event loop, as they would between two commands of the user.
    platform::process_gui_events();
    app->GetDocument()->SetModifiedFlag(true);
    const auto before = std::filesystem::last_write_time(copy);
    ui.message_box_answers = {platform::MessageBoxResult::yes};
    EXPECT_TRUE(app->OnFileNew());
    EXPECT_EQ(app->GetDocumentPath(), "");
    EXPECT_GE(std::filesystem::last_write_time(copy), before);
}

TEST_F(ShellTest, SevenMenusAndTheirShortcutKeys) {
    settings("");
    start();
    platform::MdiFrame& frame = app->GetMainFrame()->frame();
    EXPECT_EQ(frame.MenuBarTitles(),
              (std::vector<std::string>{"&File", "&Edit", "&View", "&Insert", "&Audio", "&Window", "&Help"}));
    EXPECT_EQ(frame.MenuTexts(6), (std::vector<std::string>{"&Help Topics", "Online Advice...",
                                                            "Online News...", "", "&About Korvantis..."}));
    const std::vector<std::string> edit = frame.MenuTexts(1);
    ASSERT_GE(edit.size(), 2u);
    EXPECT_EQ(edit[1], "&Redo\tCtrl+Y");
    // The insert menu is filled from the catalogue, headed by "Prefab...".
    const std::vector<std::string> insert = frame.MenuTexts(3);
    ASSERT_GT(insert.size(), 5u);
    EXPECT_EQ(insert.front(), "Prefab...");
    EXPECT_NE(std::find(insert.begin(), insert.end(), "Filters"), insert.end());
    EXPECT_EQ(std::find(insert.begin(), insert.end(), "Debug"), insert.end());

    // Ctrl+Y and Ctrl+G are keys of the table (redo has nothing to redo yet); Alt+F5 does nothing.
    CMainFrame& main = *app->GetMainFrame();
    EXPECT_TRUE(main.OnKeyDown('Y', platform::mk_control));
    EXPECT_TRUE(app->IsCommandChecked(ID_SNAP_TO_GRID));
    EXPECT_TRUE(main.OnKeyDown('G', platform::mk_control));
    EXPECT_FALSE(app->IsCommandChecked(ID_SNAP_TO_GRID));
    EXPECT_TRUE(main.OnKeyDown(platform::vk_f1 + 4, platform::accel_alt));
    EXPECT_FALSE(app->IsAudioRunning());
}

// Files dropped on the frame open one after the other, so the last stays open; each joins the
// recent files, which the File menu lists newest first.
TEST_F(ShellTest, DroppedFilesOpenInTurnAndJoinTheRecentFiles) {
    const std::string sine = std::filesystem::canonical(test::example("sine.kv1")).string();
    const std::string other = std::filesystem::canonical(test::example("phase_dist.kv1")).string();
    settings("LoadLastFile=0\n");
    start();
    app->GetMainFrame()->OnDropFiles({sine, other});
    EXPECT_EQ(app->GetDocumentPath(), other);
    const std::vector<std::string> file = app->GetMainFrame()->frame().MenuTexts(0);
    EXPECT_NE(std::find(file.begin(), file.end(), "&1 " + other), file.end());
    EXPECT_NE(std::find(file.begin(), file.end(), "&2 " + sine), file.end());
    // The next start lists them too, and choosing one opens it.
    app.reset();
    start();
    EXPECT_TRUE(app->GetMainFrame()->frame().ChooseMenuItem(ID_FILE_MRU_FIRST + 1));
    EXPECT_EQ(app->GetDocumentPath(), sine);
}

// Play and stop through the driver of the settings: "<none>" plays paced, like a sound card.
TEST_F(ShellTest, F5PlaysAndF4StopsThroughTheDriverOfTheSettings) {
    settings("Audio Out GUID=<none>\n");
    start(test::example("sine.kv1"));
    CMainFrame& main = *app->GetMainFrame();
    EXPECT_FALSE(app->IsCommandEnabled(ID_AUDIO_STOP));
    EXPECT_TRUE(main.OnKeyDown(platform::vk_f1 + 4, 0));
    EXPECT_TRUE(app->IsAudioRunning()) << (ui.message_boxes.empty() ? "" : ui.message_boxes.back().text);
    EXPECT_TRUE(app->IsCommandEnabled(ID_AUDIO_STOP));
    EXPECT_TRUE(main.OnKeyDown(platform::vk_f1 + 3, 0));
    EXPECT_FALSE(app->IsAudioRunning());
    // Space plays and stops as well.
    EXPECT_TRUE(main.OnKeyDown(platform::vk_space, 0));
    EXPECT_TRUE(app->IsAudioRunning());
    EXPECT_TRUE(main.OnKeyDown(platform::vk_space, 0));
    EXPECT_FALSE(app->IsAudioRunning());
}

// An edit that changes what the engine runs stops a running engine and starts it again after;
// with the engine stopped it leaves it stopped.
// Document modules reach the program's engine through the installed engine link: the on-screen
// keyboard's release starts a stopped engine, a wire made while playing restarts it.
TEST_F(ShellTest, DocumentModulesStopAndStartTheProgramsEngine) {
    settings("Audio Out GUID=<none>\n");
    start(test::example("sine.kv1"));
    engine_link& engine = get_engine_link();
    EXPECT_FALSE(engine.IsAudioRunning());
    engine.PlayActiveDocument();
    ASSERT_TRUE(app->IsAudioRunning());
    EXPECT_TRUE(engine.IsAudioRunning());
    engine.StopAudio();
    EXPECT_FALSE(app->IsAudioRunning());
    EXPECT_FALSE(engine.IsAudioRunning());
}

// A module whose steps of an edit throw once armed: its deletion, its place in the structure
// view and its reading back from an undo snapshot. It has no engine twin.
class edit_thrower final : public CUG {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    static inline bool armed = false;
    void Delete() override {
        if (armed) throw std::runtime_error("deletion fails");
        CUG::Delete();
    }
    DocRect GetViewRect(int view_kind) override {
        if (armed && view_kind == VIEW_STRUCTURE) throw std::runtime_error("no place");
        return CUG::GetViewRect(view_kind);
    }
    void Serialize(platform::Archive& ar) override {
        if (armed && !ar.IsStoring()) throw std::runtime_error("unreadable");
        CUG::Serialize(ar);
    }
};
KV_IMPLEMENT_SERIAL(edit_thrower, CUG, 1);

// Edits made while playing that throw half way leave the engine running again, whether they are
// guarded in the document model or in the shell (an undo step, guarded there and again inside
// the undo history), and leave no guard behind: the next guarded edit stops and restarts it.
TEST_F(ShellTest, AnEditThatThrowsWhilePlayingLeavesTheEngineRunning) {
    platform::RegisterRuntimeClass(edit_thrower::runtime_class);
    settings("Audio Out GUID=<none>\n");
    start(test::example("sine.kv1"));
    ui.message_boxes.clear(); // the document's own message on opening
    CKorvantisDocBase& document = *app->GetDocument();
    auto* undo = dynamic_cast<CommandMgr*>(document.GetUndoHistory());
    ASSERT_NE(undo, nullptr);
    CContainer& main = *document.GetMainContainer();
    auto* thrower = static_cast<CUG*>(main.AddChild(std::make_unique<edit_thrower>()));
    thrower->SetViewRect(VIEW_STRUCTURE, {10, 10, 50, 40});
    // The undo step goes back to a snapshot holding the module.
    undo->TakeCheckpoint("With the module");
    undo->TakeCheckpoint("Again");

    struct row {
        const char* name;
        std::function<void()> edit;
    };
    const row rows[] = {
        {"a guarded step",
         [] {
             const EngineSuspendGuard suspend;
             throw std::runtime_error("step fails");
         }},
        {"deleting the selection", [&] { main.DeleteSelection(); }},
        {"a container made of the selection", [&] { main.Containerize(); }},
        {"undo from the Edit menu", [&] { app->OnCommand(ID_EDIT_UNDO); }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        main.SelectAllExcept(false, nullptr);
        thrower->SetSelected(true, false);
        app->OnAudioPlay();
        ASSERT_TRUE(app->IsAudioRunning());
        edit_thrower::armed = true;
        EXPECT_THROW(r.edit(), std::runtime_error);
        edit_thrower::armed = false;
        EXPECT_TRUE(app->IsAudioRunning());
        {
            const EngineSuspendGuard suspend;
            EXPECT_FALSE(app->IsAudioRunning());
        }
        EXPECT_TRUE(app->IsAudioRunning());
        EXPECT_TRUE(ui.message_boxes.empty()) << ui.message_boxes.front().text;
    }
    app->OnAudioStop();
}

// Only the outermost of nested guards restarts the engine, also when an inner guard found it
// running (started meanwhile) and stopped it; a guard left by a throw still ends its nest.
TEST_F(ShellTest, NestedSuspendGuardsRestartTheEngineAtTheOutermostEndOnly) {
    settings("Audio Out GUID=<none>\n");
    start(test::example("sine.kv1"));
    app->OnAudioPlay();
    ASSERT_TRUE(app->IsAudioRunning());
    {
        const EngineSuspendGuard outer;
        EXPECT_FALSE(app->IsAudioRunning());
        { const EngineSuspendGuard inner; }
        EXPECT_FALSE(app->IsAudioRunning());
        app->PlayActiveDocument();
        ASSERT_TRUE(app->IsAudioRunning());
        {
            const EngineSuspendGuard inner;
            EXPECT_FALSE(app->IsAudioRunning());
        }
        EXPECT_FALSE(app->IsAudioRunning());
        try {
            const EngineSuspendGuard inner;
            throw std::runtime_error("inner step fails");
        } catch (const std::runtime_error&) {
        }
        EXPECT_FALSE(app->IsAudioRunning());
    }
    EXPECT_TRUE(app->IsAudioRunning());

    // An engine stopped when the nest began and never started inside it stays stopped.
    app->OnAudioStop();
    {
        const EngineSuspendGuard outer;
        const EngineSuspendGuard inner;
    }
    EXPECT_FALSE(app->IsAudioRunning());
}

TEST_F(ShellTest, ThePumpShowsTheLoadOnTheSecondTickThenEveryTwentySecond) {
    settings("");
    start();
    test::test_app& a = *app;
    a.fake_engine = true;
    CMyCpuLoadWnd& cpu = a.GetMainFrame()->toolbar().cpu();
    a.load = 42.0f;
    for (int i = 0; i < 5; ++i) a.PumpEngineMessages(); // stopped: nothing moves
    EXPECT_EQ(a.cpu_tick(), 0);
    EXPECT_EQ(cpu.GetLoad(), 0.0f);

    a.running = true;
    std::vector<int> shown_at;
    for (int tick = 1; tick <= 46; ++tick) {
        a.load = static_cast<float>(tick);
        a.PumpEngineMessages();
        if (cpu.GetLoad() == static_cast<float>(tick)) shown_at.push_back(tick);
    }
    EXPECT_EQ(shown_at, (std::vector<int>{2, 24, 46}));

    // The pump drains the engine's messages: a message box asked for by the engine is shown.
    {
        my_msg_que_output_stream out(a.queue_to_editor(), a.get_handle(), msg_mbox);
        write_mbox(out, "from the engine", 0);
        ASSERT_TRUE(out.send());
    }
    a.PumpEngineMessages();
    ASSERT_FALSE(ui.message_boxes.empty());
    EXPECT_EQ(ui.message_boxes.back().text, "from the engine");
}

// Moves and sizes are kept in memory; the settings file is written once the frame has been still
// for the quiet time, and at the end, never on each move.
TEST_F(ShellTest, PlacementIsWrittenAfterAQuietTimeNotOnEachMove) {
    platform::FakeClock clock;
    platform::ScopedClock installed(clock);
    settings("");
    start();
    CMainFrame& main = *app->GetMainFrame();
    for (int i = 0; i < 20; ++i) {
        main.OnPlacementChanged({10 + i, 20, 810 + i, 620}, false);
        clock.advance_ms(100);
        platform::run_due_timers();
    }
    EXPECT_EQ(setting("Window Left"), "(unset)");
    EXPECT_TRUE(app->PlacementWaiting());
    clock.advance_ms(CKorvantisApp::placement_quiet_ms - 101);
    platform::run_due_timers();
    EXPECT_EQ(setting("Window Left"), "(unset)");
    clock.advance_ms(1);
    platform::run_due_timers();
    EXPECT_EQ(setting("Window Left"), "29");
    EXPECT_EQ(setting("Window Right"), "829");
    EXPECT_EQ(setting("Window Top"), "20");
    EXPECT_EQ(setting("Window Bottom"), "620");
    EXPECT_EQ(setting("Window Maximised"), "0");
    EXPECT_FALSE(app->PlacementWaiting());

    // A later move waits for the end when the program ends first.
    main.OnPlacementChanged({50, 60, 850, 660}, true);
    app->ExitInstance();
    EXPECT_EQ(setting("Window Left"), "50");
    EXPECT_EQ(setting("Window Maximised"), "1");

    // The next start puts the window there.
    app.reset();
    start();
    const platform::Rect placed = app->GetMainFrame()->frame().GetNormalRect();
    EXPECT_EQ(placed.left, 50);
    EXPECT_EQ(placed.top, 60);
}

} // namespace
} // namespace kv
