#include "hosting/plugin.h"

#include <gtest/gtest.h>

#include "editors/module_families.h"
#include "engine/bridge/graph_builder.h"
#include "hosting/ug_plugin.h"
#include "model/base/model_services.h"
#include "model/base/notifier.h"
#include "model/catalogue/builtin_records.h"
#include "model/catalogue/module_factory.h"
#include "model/document/container.h"
#include "model/document/document.h"
#include "model/document/objects/line.h"
#include "model/document/objects/owner_drawn_services.h"
#include "model/document/objects/plug.h"
#include "model/document/objects/plug_kinds.h"
#include "model/engine_queue_link.h"
#include "model/patches/patch_manager.h"
#include "platform/dynlib/dynlib.h"
#include "platform/framework/user_services.h"
#include "protocol/codec.h"
#include "protocol/message_stream.h"
#include "support/message_texts.h"
#include "support/owned_as.h"
#include "support/temp_dir.h"
#include "tools/engine_harness.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace kv::test {
namespace {

// One logged call, read straight out of the fixture library's memory by calls(), so field order
// and types must match the library's own record exactly. The tests tell calls apart by kind: 'g'
// reached a GUI object, 'o' an engine object's opcode handler, and 'p' is a processed block.
struct pt_call {
    char kind;
    int32_t opcode;
    // The meaning depends on kind and opcode. For a mouse press on the GUI object at 7,9 with
    // flags 4, the drawing test finds a = 7, b = 9, d = 4 and the host's address in c. For
    // KV_OP_GUI_DATA, a is the byte count, b the value sent along and c the first four bytes.
    int64_t a, b, c, d, e;
    // The library's object that got the call. Tests take a GUI object's pointer from here and hand
    // it back to the library, to make that object call its host.
    void* object;
};

std::unique_ptr<engine_module> make_pt_source() {
    return std::make_unique<ug_test_source>();
}
std::unique_ptr<engine_module> make_pt_sink() {
    return std::make_unique<ug_test_recorder>(1);
}

// The whole catalogue, two test modules around the plug-ins, and the two fixture libraries'
// module types ("Wrapper Fixture New" makes GUI objects, "Wrapper Fixture Old" does not).
void register_plugin_test_types() {
    // SetUp runs before every test but the catalogue is one instance for the process, so
    // registration is done the first time and skipped after that.
    static bool done = false;
    if (done) return;
    done = true;
    register_all_modules();
    ModuleFactory& catalogue = ModuleFactory::Instance();
    // This name is what documents store and what add() looks up. The source and the sink give the
    // plug-ins something to be wired to on either side.
    catalogue.RegisterModule(std::make_unique<Module_Info>("PT Source", "", -1, -1, nullptr, &make_pt_source,
                                                           MI_STRUCTURE_VIEW, "", -1));
    catalogue.RegisterModule(std::make_unique<Module_Info>("PT Sink", "", -1, -1, nullptr, &make_pt_sink,
                                                           MI_STRUCTURE_VIEW, "", -1));
    // No module id is given here: "Wrapper Fixture New" and "Wrapper Fixture Old", under which the
    // tests find these types, come from the libraries themselves. A library that cannot be
    // registered shows up as a failure here, before the tests that look up its id.
    for (const char* path : {KV_WRAPPER_FIXTURE_NEW_PATH, KV_WRAPPER_FIXTURE_OLD_PATH})
        EXPECT_TRUE(catalogue.RegisterModule(
            std::make_unique<Module_Info_Plugin>(path, "Fixture", "", MI_STRUCTURE_VIEW, "", -1, 0)));
}

// The engine's side of reloads: whether it runs, and what was asked of it; twins are made by the
// program's own link.
class recording_engine_link final : public engine_link {
  public:
    // Keeps a reference, not a copy, so the real link must outlive this one.
    explicit recording_engine_link(engine_link& real) : real_(real) {}
    void CreatePlugs(engine_module& twin, CUG& module) override { real_.CreatePlugs(twin, module); }
    void ClearBackPointer(engine_module& twin) override { real_.ClearBackPointer(twin); }
    void AddToGraph(ug_container& container, ug_container* domain, CUG& module,
                    std::unique_ptr<engine_module> twin) override {
        real_.AddToGraph(container, domain, module, std::move(twin));
    }
    void SendNotify(engine_module& twin, int code, int value, bool clones) override {
        real_.SendNotify(twin, code, value, clones);
    }
    void SetPlugDefaultFromText(engine_module& twin, int index, const std::string& text) override {
        real_.SetPlugDefaultFromText(twin, index, text);
    }
    twin_state DescribeTwin(engine_module& twin) override { return real_.DescribeTwin(twin); }
    // Answers from the flag instead of asking the real link, so a test decides whether a reload
    // believes the engine to be running.
    bool IsAudioRunning() override { return running; }
    // Logs the request and flips the flag without passing it on. The harness's graph therefore
    // goes on running through a reload, which lets a test look at engine objects that outlive it.
    void StopAudio() override {
        calls.push_back("stop");
        running = false;
    }
    void PlayActiveDocument() override {
        calls.push_back("play");
        running = true;
    }
    bool running = false;
    // Stops and starts in the order they were asked for; a reload of a running engine should leave
    // "stop" before "play".
    std::vector<std::string> calls;

  private:
    engine_link& real_;
};

// Hears the notifications of a container.
class notification_log final : public Notifiable {
  public:
    // The notifier is ignored, so one log should observe one object. Data is kept as the raw
    // integer, which for some codes is a pointer, as with the reloaded module under code 14.
    int OnNotify(Notifier* /*notifier*/, int code, intptr_t data) override {
        heard.emplace_back(code, data);
        return 0;
    }
    std::vector<std::pair<int, intptr_t>> heard;
};

// Whether the process maps a file of that name.
bool is_mapped(const std::string& file) {
    // Linux lists the process's mappings here, with the path of the file behind each. A mapped
    // file that has since been deleted stays listed under its path, so the check still works after
    // a test removes the file.
    std::ifstream maps("/proc/self/maps");
    std::stringstream all;
    all << maps.rdbuf();
    // A plain substring search over the whole list: pass a full path, since a short name would
    // also match longer paths that contain it.
    return all.str().find(file) != std::string::npos;
}

// Widens character by character, which is right for ASCII; bytes above 0x7F would not come out as
// the characters they stand for.
std::u16string utf16(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// Replaces every stored (UTF-16) occurrence of one text by another of the same length.
std::string replace_stored_text(std::string bytes, const std::string& from, const std::string& to) {
    const std::u16string f = utf16(from);
    const std::u16string t = utf16(to);
    // The text is searched as the raw bytes it has in memory, two per character, in the machine's
    // own byte order.
    const std::string fb(reinterpret_cast<const char*>(f.data()), f.size() * 2);
    const std::string tb(reinterpret_cast<const char*>(t.data()), t.size() * 2);
    // Equal length matters because the file is patched in place: "Wrapper Fixture Old" and
    // "Wrapper Fixture Zzz" are both 19 characters, 38 bytes, so stored lengths and the positions
    // of later data stay right. The search goes on behind the replacement, so new text is not
    // searched again. The text looked for must not be empty.
    for (size_t at = bytes.find(fb); at != std::string::npos; at = bytes.find(fb, at + tb.size()))
        bytes.replace(at, fb.size(), tb);
    return bytes;
}

// Base of the tests: installs the services the model code asks for and offers helpers to add
// modules, find plugs and read a library's call log.
class PluginModuleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        register_plugin_test_types();
        // The model layer makes the engine objects of plug-in modules through this pointer; the
        // graph tests rely on it when they find a ug_plugin behind GetDspObject().
        program_model_services().plugin_engine_objects = &ug_plugin::make;
        // Message boxes and texts land in the recorder, where tests compare them, instead of
        // waiting for a user.
        platform::set_user_services(&ui);
        // Remembered before the test body runs, because a test may put a recording link in its
        // place.
        program_link = &get_engine_link();
    }
    void TearDown() override {
        // A test's own link lives on its stack, so the program's link is put back here however the
        // test ended. The user services are cleared for the same reason: the recorder goes with
        // this fixture.
        program_model_services().engine_twins = program_link;
        platform::set_user_services(nullptr);
    }

    // Adds a new module of a catalogue type and initialises it once it is inside its container.
    // The static cast means the type must name a CUG. On failure the test is marked failed but
    // goes on, and the caller gets null.
    static CUG* add(CContainer& container, const std::string& type) {
        auto* module = static_cast<CUG*>(container.AddChild(CDocOb::CreateModuleByName(type)));
        EXPECT_NE(module, nullptr) << type;
        if (module != nullptr) module->Initialise(false);
        return module;
    }
    static CPlug2* plug(CUG* module, const std::string& name) {
        // A missing plug marks the test as failed without ending it, and the null goes back to the
        // caller.
        CPlug2* p = module->FindPlug(name);
        EXPECT_NE(p, nullptr) << name;
        return p;
    }
    // The record belongs to the catalogue, so its library and that library's log carry over from
    // one test to the next. The id must be that of a registered plug-in type, as the cast result
    // is dereferenced unchecked.
    static Module_Info_Plugin& record(const std::string& id) {
        return *dynamic_cast<Module_Info_Plugin*>(ModuleFactory::Instance().FindModule(id));
    }
    // Copies the call log out of the library the record holds at this moment. After a reload the
    // export is looked up in the new library, whose log starts empty, so calls made into the old
    // build no longer appear.
    static std::vector<pt_call> calls(Module_Info_Plugin& r) {
        int count = 0;
        const auto fn = reinterpret_cast<const pt_call* (*)(int*)>(r.FindExport("kv_fixture_calls"));
        if (fn == nullptr) return {};
        // The array stays the library's property; copying it at once keeps the result usable after
        // a reset or an unload.
        const pt_call* all = fn(&count);
        return {all, all + count};
    }
    // Empties the log, so that later checks count only what the test does next. A library without
    // the export is left alone.
    static void reset(Module_Info_Plugin& r) {
        if (auto fn = reinterpret_cast<void (*)()>(r.FindExport("kv_fixture_reset"))) fn();
    }
    // Boils the GUI object's calls down to "g<opcode>:<a>" in the order they came, so a test can
    // compare the whole sequence at once. Three bytes of engine data, sent as opcode 6, read
    // "g6:3"; initialising reads "g0:0" and closing "g1:0".
    static std::vector<std::string> gui_calls(Module_Info_Plugin& r) {
        std::vector<std::string> out;
        for (const pt_call& c : calls(r))
            if (c.kind == 'g') out.push_back("g" + std::to_string(c.opcode) + ":" + std::to_string(c.a));
        return out;
    }

    platform::RecordingUserServices ui;
    engine_link* program_link = nullptr; // the program's own, installed at registration
};

// The module class is chosen by what the library offers: both fixtures register the same way, yet
// only the one that makes GUI objects yields a CPlugin2.
TEST_F(PluginModuleTest, ModuleTypesOfLibrariesThatMakeGuiObjectsGetTheSecondModuleClass) {
    std::unique_ptr<CUG> with_gui(CDocOb::CreateModuleByName("Wrapper Fixture New"));
    std::unique_ptr<CUG> without(CDocOb::CreateModuleByName("Wrapper Fixture Old"));
    EXPECT_NE(dynamic_cast<CPlugin2*>(with_gui.get()), nullptr);
    // Fatal, unlike its neighbours, because the last check dereferences the same cast.
    ASSERT_NE(dynamic_cast<CPlugin*>(without.get()), nullptr);
    EXPECT_EQ(dynamic_cast<CPlugin2*>(without.get()), nullptr);
    EXPECT_EQ(dynamic_cast<CPlugin*>(without.get())->GetModuleId(), "Wrapper Fixture Old");
}

// A document naming a type that no library provides opens: the module stands on the placeholder
// with its wires, says so once, stays silent while the rest plays, and keeps its id for saving.
TEST_F(PluginModuleTest, AnUnknownTypeKeepsItsWiresAndIsSilentWhileTheRestPlays) {
    TempDir dir;
    const std::string first = dir / "first.kv1";
    {
        // The first document lives in its own block, so it is gone before the changed file is
        // opened and nothing of it can be mistaken for loaded content.
        CKorvantisDocBase document;
        ASSERT_TRUE(document.OnNewDocument());
        CContainer& main = *document.GetMainContainer();
        CUG* source = add(main, "PT Source");
        CUG* module = add(main, "Wrapper Fixture Old");
        CUG* sink = add(main, "PT Sink");
        ASSERT_NE(main.AddWire(plug(source, "Out"), plug(module, "In")), nullptr);
        ASSERT_NE(main.AddWire(plug(module, "Out"), plug(sink, "In0")), nullptr);
        ASSERT_TRUE(document.OnSaveDocument(first));
    }
    // Changing the id inside the saved file imitates a document from a machine with another
    // library installed, without touching the shared catalogue.
    const std::string second =
        dir.write("second.kv1",
                  replace_stored_text(dir.read("first.kv1"), "Wrapper Fixture Old", "Wrapper Fixture Zzz"));

    CKorvantisDocBase document;
    ASSERT_TRUE(document.OnOpenDocument(second));
    // Compares the whole list, so a second message about the same module would fail as surely as a
    // missing one.
    EXPECT_EQ(message_texts(ui), std::vector<std::string>{"Can't load Module. 'Wrapper Fixture Zzz'"});
    CContainer& main = *document.GetMainContainer();
    CPlugin* module = nullptr;
    CUG* source = nullptr;
    CUG* sink = nullptr;
    for (CDocOb* child : main.GetChildren()) {
        // The placeholder has to be found by its class: its record's id is now "Plugin", while the
        // other two modules are still recognised by the ids of their own records.
        if (auto* p = dynamic_cast<CPlugin*>(child)) module = p;
        auto* ug = dynamic_cast<CUG*>(child);
        if (ug != nullptr && ug->GetRecord() != nullptr && ug->GetRecord()->GetId() == "PT Source")
            source = ug;
        if (ug != nullptr && ug->GetRecord() != nullptr && ug->GetRecord()->GetId() == "PT Sink") sink = ug;
    }
    ASSERT_TRUE(module && source && sink);
    // Two ids are in play. The module keeps the one it was saved with, while its record is the
    // placeholder's; saving has to write the first, or the type would be lost.
    EXPECT_EQ(module->GetModuleId(), "Wrapper Fixture Zzz");
    EXPECT_EQ(module->GetRecord()->GetId(), "Plugin");
    EXPECT_TRUE(module->IsMuted());
    EXPECT_EQ(plug(source, "Out")->GetWireCount(), 1u);
    EXPECT_EQ(plug(sink, "In0")->GetWireCount(), 1u);
    // Wires are summed over all plugs because the test does not rely on which plugs the
    // placeholder gives them. Two is the one from the source plus the one to the sink.
    size_t module_wires = 0;
    for (size_t i = 0; i < module->GetPlugCount(); ++i) module_wires += module->GetPlug(i)->GetWireCount();
    EXPECT_EQ(module_wires, 2u);

    engine_harness h;
    document_graph_builder builder(main);
    // The graph must still be built with an unusable module in the middle; that module simply gets
    // no engine object, while its neighbours get theirs.
    ASSERT_NE(builder.build(h.master), nullptr);
    EXPECT_EQ(module->GetDspObject(), nullptr) << "the placeholder never runs";
    EXPECT_NE(source->GetDspObject(), nullptr);
    EXPECT_NE(sink->GetDspObject(), nullptr);
    // The engine objects go before the document is saved and while its modules still exist.
    builder.delete_engine_graph();

    // Saved again, the module still names its type, so it binds once the type is installed.
    const std::string third = dir / "third.kv1";
    ASSERT_TRUE(document.OnSaveDocument(third));
    // Searched in the form the file stores, the two-byte characters that replace_stored_text also
    // works on.
    const std::u16string id = utf16("Wrapper Fixture Zzz");
    EXPECT_NE(
        dir.read("third.kv1").find(std::string(reinterpret_cast<const char*>(id.data()), id.size() * 2)),
        std::string::npos);
}

// The box's text is put together from the module and its library, and falls back to the bare id
// when the module has no type of its own.
TEST_F(PluginModuleTest, TheInformationBoxNamesTheKitVersionAndTheLibrary) {
    std::unique_ptr<CUG> made(CDocOb::CreateModuleByName("Wrapper Fixture Old"));
    auto* module = dynamic_cast<CPlugin*>(made.get());
    ASSERT_NE(module, nullptr);
    Module_Info_Plugin& r = record("Wrapper Fixture Old");
    EXPECT_EQ(module->InfoText(), std::string("Multiplies its input by its gain\n\nID: Wrapper Fixture Old\n"
                                              "SDK: V1.500\nFILE: ") +
                                      KV_WRAPPER_FIXTURE_OLD_PATH);
    bool told = false;
    // The module has no engine graph here, so the engine object that logged this opcode was made
    // just for the box. It is told before the text is read, which gives it a chance to prepare.
    for (const pt_call& c : calls(r)) told = told || (c.kind == 'o' && c.opcode == KV_OP_BEFORE_INFO_BOX);
    EXPECT_TRUE(told) << "the temporary object hears of the box first";
    module->ShowHelp();
    ASSERT_EQ(ui.message_boxes.size(), 1u);
    EXPECT_EQ(ui.message_boxes[0].style, platform::mb_ok | platform::mb_icon_information);
    // Without its type only the id can be told.
    module->SetRecord(ModuleFactory::Instance().FindModule("Plugin"));
    EXPECT_EQ(module->InfoText(), "ID: Wrapper Fixture Old");
}

// Two modules of one type: one reloads the library while the other's GUI object and both engine
// objects still run code of the old one, which goes only with the last object made from it.
TEST_F(PluginModuleTest, AReloadKeepsTheOldLibraryUntilItsLastObjectGoes) {
    auto main = test::owned_as<CContainer>(CDocOb::CreateModuleByName("Container"));
    auto* a = dynamic_cast<CPlugin2*>(add(*main, "Wrapper Fixture New"));
    auto* b = dynamic_cast<CPlugin2*>(add(*main, "Wrapper Fixture New"));
    ASSERT_TRUE(a && b && a->HasGuiObject() && b->HasGuiObject());
    Module_Info_Plugin& r = record("Wrapper Fixture New");
    // Held weakly so that the test itself does not keep the library loaded; expired() then tells
    // whether any object still does.
    const std::weak_ptr<platform::DynamicLibrary> old_library = r.GetLibrary();
    ASSERT_FALSE(old_library.expired());
    const std::string old_file = r.GetLibrary()->loaded_from();
    ASSERT_TRUE(is_mapped(old_file));

    engine_harness h(32);
    // On the heap, so the test can choose the moment at which the engine objects are destroyed.
    auto builder = std::make_unique<document_graph_builder>(*main);
    ASSERT_NE(builder->build(h.master), nullptr);
    ASSERT_NE(dynamic_cast<ug_plugin*>(a->GetDspObject()), nullptr);
    ASSERT_NE(dynamic_cast<ug_plugin*>(b->GetDspObject()), nullptr);
    h.start();
    h.step(32);
    notification_log log;
    main->AddObserver(&log);
    // Clears the log of the old library. What is read after the reload comes from the new one.
    reset(r);

    // The engine, as the reload sees it, runs: it is stopped first and started again after.
    recording_engine_link engine(*program_link);
    engine.running = true;
    // The recording link is in place just for the reload. The harness's own engine never hears of
    // the stop, so the old engine objects are still alive and running afterwards.
    program_model_services().engine_twins = &engine;
    a->ReloadDll();
    program_model_services().engine_twins = program_link;
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"stop", "play"}));
    // Compares library objects rather than paths: the record has moved on to another one, while
    // the weak pointer still reaches the first.
    EXPECT_NE(r.GetLibrary(), old_library.lock());
    ASSERT_FALSE(old_library.expired()) << "b's GUI object and the engine objects still run the old code";
    EXPECT_TRUE(a->HasGuiObject());
    EXPECT_EQ(gui_calls(r), (std::vector<std::string>{"g0:0"})) << "the new object is initialised";
    ASSERT_EQ(log.heard.size(), 1u);
    // Code 14 arrives from the container with the reloaded module as its data, once, although two
    // modules share the type.
    EXPECT_EQ(log.heard[0], std::make_pair(14, reinterpret_cast<intptr_t>(a)));
    // The log is a local declared after the container, so it would go first; it is taken off the
    // list while both exist.
    main->RemoveObserver(&log);

    // The old engine objects still play, then go with their graph; b's GUI object goes with b.
    h.step(32);
    h.stop();
    // Removing a child hands it back to the caller, hence the delete. It takes b's GUI object
    // along, one of the last users of the old code.
    main->RemoveChild(b);
    delete b;
    EXPECT_FALSE(old_library.expired()) << "the engine objects still hold it";
    // Destroying the builder destroys the engine objects of both modules. With them goes the last
    // reference, and the library is unloaded at once.
    builder.reset();
    EXPECT_TRUE(old_library.expired());
    EXPECT_FALSE(is_mapped(old_file)) << "the old library is unloaded with its last object";
    // Since is_mapped goes by path, this and the line before can both hold only if the reload
    // loaded its library from a different path than the first load.
    EXPECT_TRUE(is_mapped(r.GetLibrary()->loaded_from()));
}

// The user's round: a module of a library in the module folder plays; the library is rebuilt (a
// new file in its place) and the module's "Reload DLL" pressed: the record, the information box,
// the GUI object and the engine objects made afterwards are the new build's, and the old build
// leaves memory with its last object.
TEST_F(PluginModuleTest, ReloadDllRunsTheRebuiltLibrary) {
    TempDir dir;
    const std::string path = dir.make_folder("Mods") + "/ladder.kvp";
    // A copy in a temporary folder, since the test replaces the file and must leave the shared
    // fixture as it is.
    std::filesystem::copy_file(KV_WRAPPER_FIXTURE_NEW_PATH, path);
    document_host& documents = get_document_host();
    // Switched on before the record is made, so that its first load already takes a private copy
    // and the file in the folder can be replaced.
    documents.SetAutoReloadSdkModules(true);
    // A record of the test's own, not in the catalogue. It is declared before the container and so
    // outlives the module made from it.
    Module_Info_Plugin ladder(path, "Ladder", "Mods", MI_STRUCTURE_VIEW, "", -1, 0);
    ASSERT_EQ(ladder.GetId(), "Wrapper Fixture New");
    // Looks the export up anew on each call, so it tells the version of whichever build the record
    // holds at that time. A missing export gives 0, which no check here accepts.
    const auto version = [&] {
        const auto fn = reinterpret_cast<int (*)()>(ladder.FindExport("kv_fixture_version"));
        return fn != nullptr ? fn() : 0;
    };
    auto main = test::owned_as<CContainer>(CDocOb::CreateModuleByName("Container"));
    // The catalogue does not know this record, so the module is made from it directly and not by
    // name.
    auto* module = static_cast<CPlugin2*>(main->AddChild(make_editor_module<CPlugin2>(&ladder)));
    module->Initialise(false);
    ASSERT_TRUE(module->HasGuiObject());
    EXPECT_EQ(version(), 1);

    engine_harness h(32);
    // One block of the module's graph; false when no graph is made.
    const auto play = [&](document_graph_builder& builder) {
        ug_base* root = builder.build(h.master);
        if (root == nullptr) return false;
        // The graph is brought up by hand: marked as launched, set running and only then given its
        // root, so that the following step processes it.
        h.master.mark_launched();
        h.master.running = true;
        h.master.attach_container(root);
        h.step(32);
        // Closed while the engine still counts as running, the reverse of how it was started. The
        // engine objects themselves live on in the builder, which the checks after the reload
        // depend on.
        root->close();
        h.master.running = false;
        return true;
    };
    auto builder = std::make_unique<document_graph_builder>(*main);
    ASSERT_TRUE(play(*builder));
    int processed = 0;
    // Adds one for each processing call; the exact number is left open, as what matters is that
    // the build ran at all.
    for (const pt_call& c : calls(ladder)) processed += c.kind == 'p';
    EXPECT_GT(processed, 0) << "the first build processes";
    const std::string old_file = ladder.GetLibrary()->loaded_from();

    // The old file is removed first because copy_file without options refuses an existing target.
    // It also makes a truly new file, as a rebuild would.
    std::filesystem::remove(path);
    std::filesystem::copy_file(KV_WRAPPER_FIXTURE_V2_PATH, path);
    feature_info reload;
    // Presses the command the way the interface would: the module offers it as feature 0, and
    // firing its event variable starts the reload.
    ASSERT_TRUE(module->GetFeature(0, reload));
    EXPECT_EQ(reload.name, "Reload DLL");
    auto* press = dynamic_cast<generic_event*>(reload.variable);
    ASSERT_NE(press, nullptr);
    press->fire();

    EXPECT_EQ(version(), 2);
    // The record must take over the new library's description, not keep the one it read when it
    // was made.
    EXPECT_EQ(ladder.GetDescription(), "Multiplies its input by its gain, rebuilt");
    EXPECT_NE(module->InfoText().find("rebuilt"), std::string::npos) << module->InfoText();
    // No reset is needed: the new build's log began empty, so the single "g0:0" shows that one GUI
    // object was made and initialised in it.
    EXPECT_EQ(gui_calls(ladder), (std::vector<std::string>{"g0:0"})) << "the new build's GUI object";
    EXPECT_TRUE(is_mapped(old_file)) << "the engine objects of the first build still run";
    // The new builder is made first and then replaces the old one, whose destruction takes the
    // first build's engine objects with it. That is why the old file is mapped on the line before
    // and gone on the line after.
    builder = std::make_unique<document_graph_builder>(*main);
    EXPECT_FALSE(is_mapped(old_file)) << "gone with its last object";
    // Leaves only what the next run adds, so the count below belongs to the new engine objects.
    reset(ladder);
    ASSERT_TRUE(play(*builder));
    processed = 0;
    for (const pt_call& c : calls(ladder)) processed += c.kind == 'p';
    EXPECT_GT(processed, 0) << "the new build processes";
    // Engine objects go before the modules they were built from, and both before the record, which
    // is still needed while they exist.
    builder.reset();
    main.reset();
    // The option belongs to the whole program, so it is switched off again for the tests that
    // follow.
    documents.SetAutoReloadSdkModules(false);
}

// Follows a GUI object from its first call to its last, with data from the engine in between.
TEST_F(PluginModuleTest, TheGuiObjectIsInitialisedToldAndClosed) {
    Module_Info_Plugin& r = record("Wrapper Fixture New");
    // The log sits in the library, so the library is loaded before the log is cleared.
    ASSERT_TRUE(r.LoadDll());
    reset(r);
    {
        // The inner block ends the module's life before the log is compared; otherwise the closing
        // call, "g1:0", would be missing.
        auto main = test::owned_as<CContainer>(CDocOb::CreateModuleByName("Container"));
        auto* module = dynamic_cast<CPlugin2*>(add(*main, "Wrapper Fixture New"));
        ASSERT_NE(module, nullptr);
        // Engine data arrives as "sdk" and goes to the object as opcode 6.
        // A frame whose count is past the bound, or past the frame's end, is dropped and counted
        // before the object hears of it.
        dsp_to_ui_que queue;
        {
            my_msg_que_output_stream out(queue, module->get_handle(), msg_sdk);
            // The one well-formed frame: 9 is passed along with three bytes, and the object sees
            // the count as "g6:3".
            ASSERT_TRUE(write_sdk(out, 9, "abc", 3));
            ASSERT_TRUE(out.send());
        }
        // Two ways to be wrong. The first count breaks the bound itself; 5 is within the bound,
        // but only three bytes follow.
        for (int32_t count : {sdk_max_bytes + 1, 5}) {
            my_msg_que_output_stream out(queue, module->get_handle(), msg_sdk);
            // Written field by field in the layout write_sdk uses, because a count that disagrees
            // with the data is needed here.
            out.write_int(9);
            out.write_int(count);
            out.write("abc", 3);
            ASSERT_TRUE(out.send());
        }
        // The queue is emptied into receivers looked up by handle; a handle other than the
        // module's would find none.
        const int32_t delivered = drain_dsp_to_ui(
            queue, [&](int32_t h) -> ui_msg_target* { return h == module->get_handle() ? module : nullptr; });
        // Delivered counts frames handed to the module, including the two it then rejected, so
        // three delivered and two discarded belong together.
        EXPECT_EQ(delivered, 3);
        EXPECT_EQ(queue.discarded_frames(), 2U);
        EXPECT_EQ(queue.last_discard().why, discard_reason::malformed);
    }
    EXPECT_EQ(gui_calls(r), (std::vector<std::string>{"g0:0", "g6:3", "g1:0"}));
}

// Sends data both ways between the halves of one module: from the GUI object through the editor's
// queue to the engine, then from the engine object back through the harness's queue.
TEST_F(PluginModuleTest, DataTravelsBetweenTheGuiObjectAndItsEngineTwin) {
    Module_Info_Plugin& r = record("Wrapper Fixture New");
    ASSERT_TRUE(r.LoadDll());
    reset(r);
    auto main = test::owned_as<CContainer>(CDocOb::CreateModuleByName("Container"));
    auto* module = dynamic_cast<CPlugin2*>(add(*main, "Wrapper Fixture New"));
    ASSERT_TRUE(module != nullptr && module->HasGuiObject());
    // The log was just cleared and one module made since, so the object in its 'g' calls is that
    // module's GUI object.
    void* gui = nullptr;
    for (const pt_call& c : calls(r))
        if (c.kind == 'g') gui = c.object;
    ASSERT_NE(gui, nullptr);

    engine_harness h(32);
    document_graph_builder builder(*main);
    ug_base* root = builder.build(h.master);
    ASSERT_NE(root, nullptr);
    auto* twin = dynamic_cast<ug_plugin*>(module->GetDspObject());
    ASSERT_NE(twin, nullptr);
    h.master.mark_launched();
    h.master.running = true;
    h.master.attach_container(root);
    // Drops what starting the graph has logged, so the counts below cover the data messages.
    reset(r);

    // GUI object to engine object: opcode 12 with the bytes, at the engine's next span.
    const auto gui_host = reinterpret_cast<intptr_t (*)(void*, int32_t, intptr_t, intptr_t, void*, float)>(
        r.FindExport("kv_fixture_call_gui_host"));
    {
        // Within this block the module's messages go into the harness's editor queue; without a
        // link there would be no engine to send to.
        const test::engine_queue_link link(h.master.queue_from_editor());
        EXPECT_EQ(gui_host(gui, KV_GUI_HOST_SEND_TO_ENGINE, 4, 7, const_cast<char*>("WXYZ"), 0.0f), 0);
        // A negative count with no data is answered like the good call but must send nothing,
        // which the count of one further down confirms.
        EXPECT_EQ(gui_host(gui, KV_GUI_HOST_SEND_TO_ENGINE, -4, 7, nullptr, 0.0f), 0);
    }
    // A message waits in the queue until the engine runs, so nothing is heard before this step.
    h.step(32);
    int heard = 0;
    for (const pt_call& c : calls(r))
        if (c.kind == 'o' && c.opcode == KV_OP_GUI_DATA) {
            ++heard;
            EXPECT_EQ(c.a, 4);
            EXPECT_EQ(c.b, 7);
            // The expected number is made from the same four bytes by memcpy, so the check does
            // not depend on the machine's byte order.
            int32_t first = 0;
            std::memcpy(&first, "WXYZ", 4);
            EXPECT_EQ(c.c, first);
        }
    EXPECT_EQ(heard, 1);

    // Engine object to GUI object: "sdk" through the engine-to-editor queue, then opcode 6.
    const auto engine_host = reinterpret_cast<intptr_t (*)(void*, int32_t, intptr_t, intptr_t, void*, float)>(
        r.FindExport("kv_fixture_call_host"));
    // The same exchange the other way round, started by the engine object itself: three bytes,
    // with 9 sent along.
    EXPECT_EQ(engine_host(twin->plugin_object(), KV_HOST_SEND_TO_GUI, 3, 9, const_cast<char*>("abc"), 0.0f),
              0);
    // The pump hands each frame to its receiver by handle; the engine's own frames go elsewhere.
    int32_t handle = 0;
    int frames_for_module = 0;
    // Plays the editor's part by hand: open a frame, read its message id and, if the handle is the
    // module's, let the module read the rest from the same queue.
    while (detail::open_message(h.host.queue, handle)) {
        int32_t id = 0;
        if (detail::read_message_id(h.host.queue, handle, id) && handle == module->get_handle()) {
            ++frames_for_module;
            my_msg_que_input_stream in(h.host.queue);
            module->on_message(id, in);
        }
        // Every frame is ended, also those meant for others, so that the next open starts at a
        // frame boundary.
        h.host.queue.end_frame();
    }
    EXPECT_EQ(frames_for_module, 1);
    EXPECT_EQ(gui_calls(r), (std::vector<std::string>{"g6:3"}));
    root->close();
    h.master.running = false;
}

// With "Auto-reload SDK modules" on, a record loads a private copy of its library, so the file in
// the module folder may be rebuilt and replaced while the program holds the library.
TEST_F(PluginModuleTest, WithAutoReloadTheLibraryFileStaysFreeToReplace) {
    TempDir dir;
    const std::string path = dir.make_folder("Filters") + "/Ladder.kvp";
    std::filesystem::copy_file(KV_WRAPPER_FIXTURE_OLD_PATH, path);
    document_host& documents = get_document_host();
    documents.SetAutoReloadSdkModules(true);
    Module_Info_Plugin ladder(path, "Ladder", "Filters", MI_STRUCTURE_VIEW, "", -1, 0);
    // The result is kept and the option switched off before the fatal check, which could otherwise
    // leave the test with the option still on.
    const bool loaded = ladder.LoadDll();
    documents.SetAutoReloadSdkModules(false);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(ladder.GetId(), "Wrapper Fixture Old");
    EXPECT_FALSE(is_mapped(path));
    EXPECT_TRUE(is_mapped(ladder.GetLibrary()->loaded_from()));
    // Another library now stands in the file's place. The record keeps making objects from its
    // copy of the old one.
    std::filesystem::remove(path);
    std::filesystem::copy_file(KV_WRAPPER_FIXTURE_NEW_PATH, path);
    EXPECT_NE(ladder.CreateDspObject(), nullptr) << "the loaded copy still makes objects";
    // Without the option the file itself is loaded.
    Module_Info_Plugin plain(path, "Ladder", "Filters", MI_STRUCTURE_VIEW, "", -1, 0);
    ASSERT_TRUE(plain.LoadDll());
    // The same path as before, but with the option off the library reports the file itself as its
    // origin, not a copy.
    EXPECT_EQ(plain.GetLibrary()->loaded_from(), path);
}

// Goes through what the host callback answers when the GUI object calls it. The calls start in the
// library, so they take the same way as a real plug-in's.
TEST_F(PluginModuleTest, GuiHostCallbackAnswers) {
    Module_Info_Plugin& r = record("Wrapper Fixture New");
    // A whole document instead of a loose container, because one of the questions asked is whether
    // the document is ready.
    CKorvantisDocBase document;
    ASSERT_TRUE(document.OnNewDocument());
    auto* module = dynamic_cast<CPlugin2*>(add(*document.GetMainContainer(), "Wrapper Fixture New"));
    ASSERT_TRUE(module != nullptr && module->HasGuiObject());
    // The GUI object's own calls, through the callback it was given.
    void* gui = nullptr;
    for (const pt_call& c : calls(r))
        if (c.kind == 'g') gui = c.object;
    ASSERT_NE(gui, nullptr);
    const auto host_fn = reinterpret_cast<intptr_t (*)(void*, int32_t, intptr_t, intptr_t, void*, float)>(
        r.FindExport("kv_fixture_call_gui_host"));
    ASSERT_NE(host_fn, nullptr);
    // Fixes the object and gives the unused arguments zeros, so that each call below shows just
    // what its opcode reads.
    const auto host = [&](int32_t opcode, intptr_t index = 0, intptr_t value = 0, void* data = nullptr,
                          float opt = 0.0f) { return host_fn(gui, opcode, index, value, data, opt); };
    const auto plug_index = [&](const std::string& name) {
        return static_cast<intptr_t>(module->GetPlugIndex(plug(module, name)));
    };

    EXPECT_EQ(host(KV_GUI_HOST_GET_HANDLE), module->get_handle());
    EXPECT_EQ(host(KV_GUI_HOST_PLUG_COUNT), static_cast<intptr_t>(module->GetPlugCount()));
    EXPECT_EQ(host(KV_GUI_HOST_HAS_HOST), 1);
    // Index carries the width and value the height.
    host(KV_GUI_HOST_SET_SIZE, 100, 40);
    EXPECT_EQ(module->GetDrawnWidth(), 100);
    EXPECT_EQ(module->GetDrawnHeight(), 40);
    host(KV_GUI_HOST_SET_FLAGS, CPlugin2::GUI_PANEL_ONLY);
    // Resizable is a flag of its own that is added to the flags set the line before, not put in
    // their place.
    host(KV_GUI_HOST_SET_RESIZABLE, 1);
    EXPECT_EQ(module->GetGuiFlags(), CPlugin2::GUI_PANEL_ONLY | CPlugin2::GUI_RESIZABLE);

    // Texts cross as Windows-1252.
    EXPECT_EQ(host(KV_GUI_HOST_SET_PLUG_TEXT, plug_index("Label"), 0, const_cast<char*>("Caf\xe9")), 0);
    // The single byte E9 the object sent is held by the plug as U+00E9, and reading it back must
    // give the single byte again.
    EXPECT_EQ(plug(module, "Label")->get_value_text(), "Caf\u00e9");
    // The answer itself is the pointer to the text, passed through the integer result.
    EXPECT_STREQ(reinterpret_cast<const char*>(host(KV_GUI_HOST_GET_PLUG_TEXT, plug_index("Label"))),
                 "Caf\xe9");
    // Values by data type.
    host(KV_GUI_HOST_SET_PLUG_VALUE, plug_index("Gain"), 0, nullptr, 0.5f);
    float gain = 0.0f;
    // A read value is written through the data pointer, so the variable has to match the plug's
    // type: a float for "Gain", a 32-bit integer for "Shape". When setting, the float travels in
    // the last argument and the integer in value.
    host(KV_GUI_HOST_GET_PLUG_VALUE, plug_index("Gain"), 0, &gain);
    EXPECT_FLOAT_EQ(gain, 0.5f);
    host(KV_GUI_HOST_SET_PLUG_VALUE, plug_index("Shape"), 2);
    int32_t shape = 0;
    host(KV_GUI_HOST_GET_PLUG_VALUE, plug_index("Shape"), 0, &shape);
    EXPECT_EQ(shape, 2);
    // Metadata length first (with the terminator), then the text.
    EXPECT_EQ(host(KV_GUI_HOST_GET_METADATA, plug_index("Shape"), 0), 16) << "\"Sine,Saw,Square\"";
    // Five characters of room hold "Sine" and its terminator, so the text "Sine,Saw,Square", 15
    // characters and 16 with the terminator, must be cut to fit.
    char16_t metadata[5] = {};
    EXPECT_EQ(host(KV_GUI_HOST_GET_METADATA, plug_index("Shape"), 5, metadata), 0);
    EXPECT_EQ(std::u16string(metadata), u"Sine");
    char16_t path[512] = {};
    // Value is the room in characters, as with the metadata. The path comes back as UTF-16, hence
    // the converted comparison.
    host(KV_GUI_HOST_GET_LIBRARY_PATH, 0, 512, path);
    EXPECT_EQ(std::u16string(path), utf16(KV_WRAPPER_FIXTURE_NEW_PATH));

    // The document is ready only once its tree is built.
    EXPECT_EQ(host(KV_GUI_HOST_DOCUMENT_READY), 1);
    document.SetReady(false);
    EXPECT_EQ(host(KV_GUI_HOST_DOCUMENT_READY), 0);
    document.SetReady(true);

    // A plug the module does not have answers 0 and changes nothing.
    for (const int32_t opcode :
         {KV_GUI_HOST_SET_PLUG_TEXT, KV_GUI_HOST_GET_PLUG_TEXT, KV_GUI_HOST_GET_PLUG_VALUE,
          KV_GUI_HOST_SET_PLUG_VALUE, KV_GUI_HOST_GET_METADATA, KV_GUI_HOST_REMOVE_PLUG})
        for (const intptr_t bad : {intptr_t{-1}, static_cast<intptr_t>(module->GetPlugCount())})
            EXPECT_EQ(host(opcode, bad, 0, const_cast<char*>("x")), 0) << opcode;
    // Counted before the removal, which has to take away exactly this one plug and leave its name
    // unknown.
    const size_t plugs = module->GetPlugCount();
    host(KV_GUI_HOST_REMOVE_PLUG, plug_index("Name"));
    EXPECT_EQ(module->GetPlugCount(), plugs - 1);
    EXPECT_EQ(module->FindPlug("Name"), nullptr);
}

// A host visual as the module sees it: what it was asked to do, with answers the test chooses.
class pt_host final : public owner_drawn_host {
  public:
    // The address of a member serves as the visual: different for each host, so a test can tell
    // which one was named, and not to be dereferenced, since no real visual is behind it.
    CVisualOb* GetVisual() override { return reinterpret_cast<CVisualOb*>(&visual_tag); }
    int GetViewType() override { return VIEW_PANEL; }
    bool InEditMode() override { return false; }
    platform::Size GetClientSize() override { return {60, 30}; }
    void InvalidateRect(const platform::Rect& rect) override { invalidated.push_back(rect); }
    // Shifts by 100 and 200, where LocalToWindow shifts by 10 and 20, so a result shows which of
    // the two was called: 3,4 becomes 103,204 here and 13,24 there.
    platform::Point MapPointTo(CVisualOb* target, platform::Point p) override {
        mapped_to = target;
        return {p.x + 100, p.y + 200};
    }
    platform::Point LocalToWindow(platform::Point p) override { return {p.x + 10, p.y + 20}; }
    void SetCapture() override { captured = true; }
    void ReleaseCapture() override { captured = false; }
    bool HasCapture() override { return captured; }
    uintptr_t GetWindowHandle() override { return window; }
    bool GetTextStyle(std::string_view name, text_style& out) override {
        // The length of the name stands in for the size, which proves that the name came through:
        // "small" must give 5.
        out.size = static_cast<int32_t>(name.size());
        out.colour = 0x123456;
        out.background = -1;
        out.flags = 2;
        out.average_char_height = 13;
        return true;
    }

    int visual_tag = 0;
    std::vector<platform::Rect> invalidated;
    CVisualOb* mapped_to = nullptr;
    bool captured = false;
    // Zero stands for a host without a window of its own.
    uintptr_t window = 0;
};

// A surface that writes down what is drawn on it.
class pt_surface final : public owner_drawn_surface {
  public:
    platform::Size GetSize() override { return {60, 30}; }
    platform::Rect GetClipBox() override { return {0, 0, 60, 30}; }
    void PushClip(const platform::Rect&) override {}
    void PopClip() override {}
    void FillRect(const platform::Rect& r, owner_drawn_colour c) override { note("fill", r, c); }
    void FrameRect(const platform::Rect& r, owner_drawn_colour c) override { note("frame", r, c); }
    // Only single lines are noted, as "line" and the width; a path of more points leaves no trace
    // in the list.
    void Polyline(std::span<const platform::Point> p, owner_drawn_colour c, int width) override {
        if (p.size() == 2) note("line" + std::to_string(width), {p[0].x, p[0].y, p[1].x, p[1].y}, c);
    }
    void DrawSmoothPath(std::span<const point_f>, bool, owner_drawn_colour, uint8_t, float) override {}
    void SetPixel(int x, int y, owner_drawn_colour c) override { note("pixel", {x, y, x, y}, c); }
    void DrawPixels(int, int, int, int, const uint32_t*, int) override {}
    void SelectTextStyle(std::string_view name) override { drawn.push_back("style " + std::string(name)); }
    void SetTextColour(owner_drawn_colour c) override { drawn.push_back("colour " + std::to_string(c)); }
    void DrawText(int x, int y, std::string_view text, align a) override {
        drawn.push_back("text " + std::string(text) + " " + std::to_string(x) + "," + std::to_string(y) +
                        (a == align::centre ? " centre" : ""));
    }
    // Fixed measures, 6 by 12 for each character, keep expected positions independent of any real
    // font.
    platform::Size GetTextExtent(std::string_view text) override {
        return {static_cast<int>(text.size()) * 6, 12};
    }
    std::vector<std::string> drawn;

  private:
    // Gives one line of text per shape, with the edges and then the colour in decimal: the fill
    // colour 0x402010 reads 4202512.
    void note(const std::string& what, const platform::Rect& r, owner_drawn_colour c) {
        drawn.push_back(what + " " + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
                        std::to_string(r.right) + "," + std::to_string(r.bottom) + " " + std::to_string(c));
    }
};

// The GUI object's drawing reaches the host's surface through the drawing context; presses,
// releases and moves carry the point, the flags and the host; opening and closing a host are told
// once each.
TEST_F(PluginModuleTest, TheDrawnPictureIsPaintedAndClickedThroughItsHosts) {
    Module_Info_Plugin& r = record("Wrapper Fixture New");
    auto main = test::owned_as<CContainer>(CDocOb::CreateModuleByName("Container"));
    auto* module = dynamic_cast<CPlugin2*>(add(*main, "Wrapper Fixture New"));
    ASSERT_TRUE(module != nullptr && module->HasGuiObject());
    EXPECT_EQ(module->GetOwnerDrawnSize(), (platform::Size{60, 30})) << "the size the object asked for";
    EXPECT_FALSE(module->IsOwnerDrawnWindowed());
    EXPECT_TRUE(module->WantsOwnerDrawnSize(VIEW_STRUCTURE)) << "its rectangle is unset";
    // Each view has its own rectangle. Setting the one for the structure view settles its size and
    // leaves the panel view still asking for one.
    module->SetViewRect(VIEW_STRUCTURE, {0, 0, 80, 50});
    EXPECT_FALSE(module->WantsOwnerDrawnSize(VIEW_STRUCTURE));
    EXPECT_TRUE(module->WantsOwnerDrawnSize(VIEW_PANEL));
    notification_log repaints;
    module->AddObserver(&repaints);
    reset(r);

    pt_host host;
    // Converted to the interface first, since that is the address the module passes on; the
    // object's own address need not be the same number.
    const auto visual = reinterpret_cast<int64_t>(static_cast<owner_drawn_host*>(&host));
    module->OnOwnerDrawnOpen(host);
    pt_surface surface;
    module->OnOwnerDrawnPaint(host, surface);
    EXPECT_EQ(surface.drawn, (std::vector<std::string>{"fill 0,0,60,30 4202512", "frame 0,0,60,30 12632256",
                                                       "line1 4,26,56,4 65280", "style normal",
                                                       "colour 16777215", "text Drawn 30,2 centre"}));
    // The arguments are flags, x and y; the log shows the point first and the flags last, so this
    // press reads "g3:7,9/4".
    module->OnOwnerDrawnLButtonDown(host, 4, 7, 9);
    module->OnOwnerDrawnMouseMove(host, 1, 8, 10);
    module->OnOwnerDrawnLButtonUp(host, 0, 8, 10);
    module->OnOwnerDrawnClose(host);
    // Closed a second time on purpose: the expected list holds a single "g9".
    module->OnOwnerDrawnClose(host);
    std::vector<std::string> heard;
    for (const pt_call& c : calls(r))
        if (c.kind == 'g') {
            EXPECT_EQ(c.c, visual) << "opcode " << c.opcode << " names its host";
            // The paint's index is the drawing context, which lives only during the call.
            const int64_t index = c.opcode == KV_GUI_OP_PAINT ? 0 : c.a;
            heard.push_back("g" + std::to_string(c.opcode) + ":" + std::to_string(index) + "," +
                            std::to_string(c.b) + "/" + std::to_string(c.d));
        }
    // In order: open 8, paint 2, press 3, move 5, release 4, close 9.
    EXPECT_EQ(heard, (std::vector<std::string>{"g8:0,0/0", "g2:0,0/0", "g3:7,9/4", "g5:8,10/1", "g4:8,10/0",
                                               "g9:0,0/0"}));
    // The click is marked on the face and every host is asked to repaint.
    ASSERT_EQ(repaints.heard.size(), 1u);
    EXPECT_EQ(repaints.heard[0].first, 28);
    pt_surface after;
    module->OnOwnerDrawnPaint(host, after);
    // The last thing drawn is the mark, a 3 by 3 square around the pressed point: 7,9 gives left
    // 6, top 8, right 9 and bottom 11.
    EXPECT_EQ(after.drawn.back(), "fill 6,8,9,11 65535");
    // The log goes before the module does, so it must leave the observer list first.
    module->RemoveObserver(&repaints);
}

// A value changed on the document side reaches the GUI object once, whether the plug holds a
// variable of its own (added by the object) or only its text.
TEST_F(PluginModuleTest, PlugChangesReachTheGuiObjectOnce) {
    Module_Info_Plugin& r = record("Wrapper Fixture New");
    auto main = test::owned_as<CContainer>(CDocOb::CreateModuleByName("Container"));
    auto* module = dynamic_cast<CPlugin2*>(add(*main, "Wrapper Fixture New"));
    ASSERT_TRUE(module != nullptr && module->HasGuiObject());
    void* gui = nullptr;
    for (const pt_call& c : calls(r))
        if (c.kind == 'g') gui = c.object;
    const auto host_fn = reinterpret_cast<intptr_t (*)(void*, int32_t, intptr_t, intptr_t, void*, float)>(
        r.FindExport("kv_fixture_call_gui_host"));
    ASSERT_TRUE(gui != nullptr && host_fn != nullptr);
    // For this call index is the data type, value the direction with 0 for an input, and data the
    // name.
    host_fn(gui, KV_GUI_HOST_ADD_PLUG, KV_PIN_FLOAT, 0, const_cast<char*>("Extra"), 0.0f);
    CPlug2* extra = plug(module, "Extra");
    CPlug2* gain = plug(module, "Gain");
    ASSERT_TRUE(extra != nullptr && gain != nullptr);
    // Clears the calls made while setting up and adding the plug, which would otherwise stand
    // before the two expected ones.
    reset(r);
    // As the property pane sets them.
    gain->set_value_text("0.25");
    extra->set_value_text("0.5");
    const auto index = [&](CPlug2* p) { return std::to_string(module->GetPlugIndex(p)); };
    // One opcode 7 per changed plug, naming it by index, in the order of the changes; a second
    // call for either plug would make the list longer.
    EXPECT_EQ(gui_calls(r), (std::vector<std::string>{"g7:" + index(gain), "g7:" + index(extra)}));
}

// The host calls about visuals, plugs and patch parameters, one row each; every call that names a
// visual answers 0 and does nothing once that visual is not open.
TEST_F(PluginModuleTest, GuiHostCallbackVisualsPlugsAndPatchParameters) {
    Module_Info_Plugin& r = record("Wrapper Fixture New");
    CKorvantisDocBase document;
    ASSERT_TRUE(document.OnNewDocument());
    auto* module = dynamic_cast<CPlugin2*>(add(*document.GetMainContainer(), "Wrapper Fixture New"));
    ASSERT_TRUE(module != nullptr && module->HasGuiObject());
    void* gui = nullptr;
    for (const pt_call& c : calls(r))
        if (c.kind == 'g') gui = c.object;
    const auto host_fn = reinterpret_cast<intptr_t (*)(void*, int32_t, intptr_t, intptr_t, void*, float)>(
        r.FindExport("kv_fixture_call_gui_host"));
    ASSERT_TRUE(gui != nullptr && host_fn != nullptr);
    const auto host = [&](int32_t opcode, intptr_t index = 0, intptr_t value = 0, void* data = nullptr) {
        return host_fn(gui, opcode, index, value, data, 0.0f);
    };
    // Two hosts will be opened and one never is. The third shows that the module checks a named
    // visual against its open ones before using it.
    pt_host a;
    pt_host b;
    pt_host never_opened;
    a.window = 0x5150;
    module->OnOwnerDrawnOpen(a);
    module->OnOwnerDrawnOpen(b);
    // A visual is named by the address of its host interface, the same number the module gives the
    // object when a host opens.
    const auto named = [](pt_host& h) {
        return reinterpret_cast<intptr_t>(static_cast<owner_drawn_host*>(&h));
    };
    // The capture calls name the visual through such a record, passed as data, and not through the
    // index.
    ModuleVisualRecord record_a{60, 30, static_cast<owner_drawn_host*>(&a)};
    ModuleVisualRecord record_stranger{60, 30, static_cast<owner_drawn_host*>(&never_opened)};

    struct row {
        int32_t opcode;
        std::function<void()> check;
    };
    // The rows run in this order and lean on one another: the metadata row needs the "Mode" plug
    // the first row adds, and the later capture rows need the capture taken before them. New rows
    // must respect that.
    const std::vector<row> rows = {
        {KV_GUI_HOST_ADD_PLUG,
         [&] {
             const size_t before = module->GetPlugCount();
             EXPECT_EQ(host(KV_GUI_HOST_ADD_PLUG, KV_PIN_ENUM, 0, const_cast<char*>("Mode")), 0);
             // Direction 7 is neither in nor out. The answer is 0 as for the good call, so only
             // the plug count tells them apart.
             EXPECT_EQ(host(KV_GUI_HOST_ADD_PLUG, KV_PIN_FLOAT, 7, const_cast<char*>("Bad")), 0);
             ASSERT_EQ(module->GetPlugCount(), before + 1) << "a direction other than in or out adds nothing";
             auto* added = dynamic_cast<CPlugFeature4*>(module->FindPlug("Mode"));
             ASSERT_NE(added, nullptr);
             EXPECT_EQ(added->get_name(), "Mode");
             EXPECT_EQ(added->GetDirection(), DR_IN);
             EXPECT_EQ(added->GetDatatype(), DT_ENUM);
             EXPECT_NE(added->GetFeatureVariable(), nullptr) << "it holds its value";
         }},
        {KV_GUI_HOST_MAKE_PATCH_PARAMETER,
         [&] {
             CPatchManager* patches = module->GetPatchManager();
             ASSERT_NE(patches, nullptr);
             CPlug2* gain = plug(module, "Gain");
             EXPECT_EQ(patches->FindParameterByPlug(gain), nullptr);
             host(KV_GUI_HOST_MAKE_PATCH_PARAMETER, module->GetPlugIndex(gain));
             EXPECT_NE(patches->FindParameterByPlug(gain), nullptr);
             // An index far beyond the module's plugs is to be ignored.
             host(KV_GUI_HOST_MAKE_PATCH_PARAMETER, 999);
         }},
        {KV_GUI_HOST_GET_TEXT_STYLE,
         [&] {
             // The name travels as a pointer in value. The answer is a handle, counted from 1:
             // "small" gets 1, "title" gets 2, and asking for "small" again gives 1, so 0 is free
             // to mean that the visual is not open.
             ModuleTextStyle style{};
             EXPECT_EQ(
                 host(KV_GUI_HOST_GET_TEXT_STYLE, named(a), reinterpret_cast<intptr_t>("small"), &style), 1);
             EXPECT_EQ(style.size, 5);
             EXPECT_EQ(style.colour, 0x123456);
             EXPECT_EQ(style.background, -1);
             EXPECT_EQ(style.flags, 2);
             EXPECT_EQ(style.average_char_height, 13);
             EXPECT_EQ(
                 host(KV_GUI_HOST_GET_TEXT_STYLE, named(b), reinterpret_cast<intptr_t>("title"), &style), 2);
             EXPECT_EQ(
                 host(KV_GUI_HOST_GET_TEXT_STYLE, named(a), reinterpret_cast<intptr_t>("small"), &style), 1)
                 << "one handle per style";
             EXPECT_EQ(host(KV_GUI_HOST_GET_TEXT_STYLE, named(never_opened),
                            reinterpret_cast<intptr_t>("small"), &style),
                       0);
             // The way back from handle to name; 3 was never handed out and gives null.
             ASSERT_NE(module->FontStyle(2), nullptr);
             EXPECT_EQ(*module->FontStyle(2), "title");
             EXPECT_EQ(module->FontStyle(3), nullptr);
         }},
        {KV_GUI_HOST_SET_WINDOWED,
         [&] {
             host(KV_GUI_HOST_SET_WINDOWED, 1);
             EXPECT_TRUE(module->IsOwnerDrawnWindowed());
             host(KV_GUI_HOST_SET_WINDOWED, 0);
             EXPECT_FALSE(module->IsOwnerDrawnWindowed());
         }},
        {KV_GUI_HOST_GET_WINDOW,
         [&] {
             EXPECT_EQ(host(KV_GUI_HOST_GET_WINDOW, named(a)), 0x5150);
             EXPECT_EQ(host(KV_GUI_HOST_GET_WINDOW, named(b)), 0) << "windowless";
             EXPECT_EQ(host(KV_GUI_HOST_GET_WINDOW, named(never_opened)), 0);
         }},
        {KV_GUI_HOST_SET_METADATA,
         [&] {
             CPlug2* mode = plug(module, "Mode");
             host(KV_GUI_HOST_SET_METADATA, module->GetPlugIndex(mode), 0, const_cast<char*>("One,Two"));
             EXPECT_EQ(mode->get_metadata_text(), "One,Two");
             CPlug2* shape = plug(module, "Shape");
             // "Shape" comes from the library's own description and has no variable to hold new
             // metadata, so the call leaves it as it was, unlike "Mode".
             host(KV_GUI_HOST_SET_METADATA, module->GetPlugIndex(shape), 0, const_cast<char*>("One,Two"));
             EXPECT_EQ(shape->get_metadata_text(), "Sine,Saw,Square") << "no variable of its own";
         }},
        {KV_GUI_HOST_SET_CAPTURE,
         [&] {
             host(KV_GUI_HOST_SET_CAPTURE, 0, 0, &record_a);
             EXPECT_TRUE(a.captured);
             host(KV_GUI_HOST_SET_CAPTURE, 0, 0, &record_stranger);
             EXPECT_FALSE(never_opened.captured);
         }},
        {KV_GUI_HOST_HAS_CAPTURE,
         [&] {
             EXPECT_EQ(host(KV_GUI_HOST_HAS_CAPTURE, 0, 0, &record_a), 1);
             // The unopened host is made to claim the capture, so an answer of 0 can only come
             // from the module not asking it.
             never_opened.captured = true;
             EXPECT_EQ(host(KV_GUI_HOST_HAS_CAPTURE, 0, 0, &record_stranger), 0);
             never_opened.captured = false;
         }},
        {KV_GUI_HOST_RELEASE_CAPTURE,
         [&] {
             host(KV_GUI_HOST_RELEASE_CAPTURE, 0, 0, &record_a);
             EXPECT_FALSE(a.captured);
             EXPECT_EQ(host(KV_GUI_HOST_HAS_CAPTURE, 0, 0, &record_a), 0);
         }},
        {KV_GUI_HOST_WINDOW_HANDLE,
         [&] {
             // The window number is echoed only if an open host has it. Zero answers 0 although
             // host b reports zero too, since that means no window.
             EXPECT_EQ(host(KV_GUI_HOST_WINDOW_HANDLE, 0x5150), 0x5150);
             EXPECT_EQ(host(KV_GUI_HOST_WINDOW_HANDLE, 0x5151), 0);
             EXPECT_EQ(host(KV_GUI_HOST_WINDOW_HANDLE, 0), 0);
         }},
        {KV_GUI_HOST_MAP_POINT,
         [&] {
             int32_t point[2] = {3, 4};
             host(KV_GUI_HOST_MAP_POINT, named(a), named(b), point);
             EXPECT_EQ(point[0], 103);
             EXPECT_EQ(point[1], 204);
             EXPECT_EQ(a.mapped_to, b.GetVisual());
             // The point still holds 103 from the first mapping. Had the call gone through, it
             // would have become 203.
             host(KV_GUI_HOST_MAP_POINT, named(a), named(never_opened), point);
             EXPECT_EQ(point[0], 103) << "a visual not open is not mapped to";
         }},
        {KV_GUI_HOST_LOCAL_TO_WINDOW,
         [&] {
             int32_t point[2] = {3, 4};
             host(KV_GUI_HOST_LOCAL_TO_WINDOW, named(b), 0, point);
             EXPECT_EQ(point[0], 13);
             EXPECT_EQ(point[1], 24);
         }},
        {KV_GUI_HOST_INVALIDATE_RECT,
         [&] {
             int32_t rect[4] = {1, 2, 30, 40};
             host(KV_GUI_HOST_INVALIDATE_RECT, named(a), 0, rect);
             EXPECT_EQ(a.invalidated, (std::vector<platform::Rect>{{1, 2, 30, 40}}));
             EXPECT_TRUE(b.invalidated.empty());
         }},
    };
    // Each check's failures are labelled with the opcode, the only use of that field.
    for (const row& r_ : rows) {
        SCOPED_TRACE("opcode " + std::to_string(r_.opcode));
        r_.check();
    }

    // Once closed, a visual is named in vain.
    module->OnOwnerDrawnClose(a);
    // The calls that worked for this host above are repeated after its closing. The point must
    // stay 3, not become 13.
    EXPECT_EQ(host(KV_GUI_HOST_GET_WINDOW, named(a)), 0);
    EXPECT_EQ(host(KV_GUI_HOST_WINDOW_HANDLE, 0x5150), 0);
    host(KV_GUI_HOST_SET_CAPTURE, 0, 0, &record_a);
    EXPECT_FALSE(a.captured);
    int32_t point[2] = {3, 4};
    host(KV_GUI_HOST_LOCAL_TO_WINDOW, named(a), 0, point);
    EXPECT_EQ(point[0], 3);
    // The hosts are destroyed before the document, so b is closed while it still exists.
    module->OnOwnerDrawnClose(b);
}

// The picture's host is placed on the views that show it; the "Reload" button only with the
// auto-reload option, and its press reloads the library.
class pt_visual_services final : public owner_drawn_visual_services {
  public:
    void SetSizeGrip(CVisualOb& /*visual*/) override { ++size_grips; }
    int GetViewType(CVisualOb& /*visual*/) override { return view; }
    // Keeps the caption and a plain pointer to the event, so a test can press the button later;
    // the event stays the module's, which must still be alive then.
    void AddEventButton(CVisualOb& /*visual*/, const std::string& caption, generic_feature& event) override {
        captions.push_back(caption);
        pressed = dynamic_cast<generic_event*>(&event);
    }
    int size_grips = 0;
    int view = VIEW_STRUCTURE;
    std::vector<std::string> captions;
    generic_event* pressed = nullptr;
};

// The module's own visual, as a tag the services receive and never look into.
class pt_visual_factory final : public visual_factory {
  public:
    CVisualOb* CreateModuleVisual(CUG& /*module*/, int /*view_kind*/) override {
        return reinterpret_cast<CVisualOb*>(&tag);
    }
    int tag = 0;
};

class pt_host_factory final : public owner_drawn_host_factory {
  public:
    CVisualOb* CreateHost(hasOwnerDrawn& /*client*/, CVisualOb& /*frame*/) override {
        // Counting is enough: the test asks whether a host was wanted, and no host is returned.
        ++made;
        return nullptr;
    }
    int made = 0;
};

// Builds the module's visual under different flags and views and counts what it asks its services
// for, then does the same for the "Reload" button.
TEST_F(PluginModuleTest, ThePictureShowsWhereItsFlagsSayAndReloadIsAButtonWithTheOption) {
    Module_Info_Plugin& r = record("Wrapper Fixture New");
    auto main = test::owned_as<CContainer>(CDocOb::CreateModuleByName("Container"));
    auto* module = dynamic_cast<CPlugin2*>(add(*main, "Wrapper Fixture New"));
    ASSERT_TRUE(module != nullptr && module->HasGuiObject());
    pt_visual_services services;
    pt_host_factory hosts;
    pt_visual_factory visuals;
    program_model_services().owner_drawn_visuals = &services;
    program_model_services().owner_drawn_hosts = &hosts;
    program_model_services().object_visuals = &visuals;

    struct build_case {
        int32_t gui_flags;
        int view;
        bool shown;
        bool grip;
    };
    // The picture is hidden only where panel-only meets the structure view, and the grip needs
    // both a resizable module and a shown picture. The sixth row is the one to watch: resizable,
    // yet not shown, so no grip either.
    const build_case cases[] = {
        {0, VIEW_STRUCTURE, true, false},
        {0, VIEW_PANEL, true, false},
        {CPlugin2::GUI_PANEL_ONLY, VIEW_STRUCTURE, false, false},
        {CPlugin2::GUI_PANEL_ONLY, VIEW_PANEL, true, false},
        {CPlugin2::GUI_RESIZABLE, VIEW_STRUCTURE, true, true},
        {CPlugin2::GUI_RESIZABLE | CPlugin2::GUI_PANEL_ONLY, VIEW_STRUCTURE, false, false},
        {CPlugin2::GUI_RESIZABLE | CPlugin2::GUI_PANEL_ONLY, VIEW_PANEL, true, true},
    };
    const auto gui_host = reinterpret_cast<intptr_t (*)(void*, int32_t, intptr_t, intptr_t, void*, float)>(
        r.FindExport("kv_fixture_call_gui_host"));
    void* gui = nullptr;
    for (const pt_call& c : calls(r))
        if (c.kind == 'g') gui = c.object;
    ASSERT_NE(gui, nullptr);
    for (const build_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.gui_flags) + " in view " + std::to_string(c.view));
        // Setting flags replaces the earlier ones: the fifth row would stay hidden if panel-only
        // were left over from the fourth.
        gui_host(gui, KV_GUI_HOST_SET_FLAGS, c.gui_flags, 0, nullptr, 0.0f);
        // The view is told in two places, to the services here and to CreateVisual below, and both
        // must agree. The counters start again for each row.
        services.view = c.view;
        hosts.made = 0;
        services.size_grips = 0;
        CVisualOb* frame = module->CreateVisual(c.view);
        ASSERT_NE(frame, nullptr);
        module->BuildVisual(frame);
        EXPECT_EQ(hosts.made, c.shown ? 1 : 0);
        EXPECT_EQ(services.size_grips, c.grip ? 1 : 0);
    }
    CVisualOb* frame = module->CreateVisual(VIEW_STRUCTURE);
    // No picture (width 0): no host.
    gui_host(gui, KV_GUI_HOST_SET_FLAGS, 0, 0, nullptr, 0.0f);
    // Index is the width; the height of 30 alone does not make a picture.
    gui_host(gui, KV_GUI_HOST_SET_SIZE, 0, 30, nullptr, 0.0f);
    hosts.made = 0;
    module->BuildVisual(frame);
    EXPECT_EQ(hosts.made, 0);
    EXPECT_TRUE(services.captions.empty()) << "no Reload button without the option";

    document_host& documents = get_document_host();
    // The option matters while the visual is built, as that is when the button is added; it is off
    // again before the press, which reloads all the same.
    documents.SetAutoReloadSdkModules(true);
    module->BuildVisual(frame);
    documents.SetAutoReloadSdkModules(false);
    ASSERT_EQ(services.captions, std::vector<std::string>{"Reload"});
    ASSERT_NE(services.pressed, nullptr);
    reset(r);
    // Holding the old library also keeps it in memory, so the new one cannot appear at the same
    // address and pass for the old.
    const Module_Info_Plugin::library_ptr before = r.GetLibrary();
    services.pressed->fire();
    EXPECT_NE(r.GetLibrary(), before) << "the press reloaded the library";
    EXPECT_EQ(gui_calls(r), (std::vector<std::string>{"g0:0"})) << "and made a new GUI object";
    // The three services are locals of this test, so the program's pointers to them are cleared
    // before they go.
    program_model_services().object_visuals = nullptr;
    program_model_services().owner_drawn_hosts = nullptr;
    program_model_services().owner_drawn_visuals = nullptr;
}

// Loading an older file tidies a plug-in module: plugs beyond those of its type go, and so do
// wires between plugs of different types. The version stored in the file decides whether this
// happens.
TEST_F(PluginModuleTest, OlderFilesLoseThePlugsTheirTypeNoLongerHasAndWiresOfTheWrongType) {
    auto main = test::owned_as<CContainer>(CDocOb::CreateModuleByName("Container"));
    CUG* source = add(*main, "PT Source");
    auto* module = dynamic_cast<CPlugin*>(add(*main, "Wrapper Fixture Old"));
    ASSERT_NE(module, nullptr);
    const size_t own = module->GetPlugCount();
    ASSERT_EQ(own, module->GetRecord()->GetPlugs().size());
    // Two nameless plugs are appended behind the type's own, with the next free indices, as a file
    // from an older build of the library could leave them.
    for (int extra = 0; extra < 2; ++extra)
        module->AddPlug(std::make_unique<CPlug2>(module, static_cast<int>(own) + extra, ""));
    ASSERT_EQ(module->GetPlugCount(), own + 2);
    // An audio wire into the audio input, and one an older file left on the float "Gain".
    ASSERT_NE(main->AddWire(plug(source, "Out"), plug(module, "In")), nullptr);
    // Wiring by hand does not refuse the mismatch, which is what makes it possible to set up such
    // a file's state here.
    ASSERT_NE(main->AddWire(plug(source, "Out"), plug(module, "Gain")), nullptr);

    // The first version that counts as current; one less, further down, is the last that gets
    // tidied, so the pair pins the boundary.
    module->UpgradeAfterLoad(95280);
    EXPECT_EQ(module->GetPlugCount(), own + 2) << "a current file keeps its plugs";
    EXPECT_EQ(plug(module, "Gain")->GetWireCount(), 1u);
    module->UpgradeAfterLoad(95279);
    EXPECT_EQ(module->GetPlugCount(), own);
    // The matching audio wire survives. On the source's side the two wires become one, which shows
    // that the dropped wire was taken off at both ends.
    EXPECT_EQ(plug(module, "In")->GetWireCount(), 1u);
    EXPECT_EQ(plug(module, "Gain")->GetWireCount(), 0u);
    EXPECT_EQ(plug(source, "Out")->GetWireCount(), 1u);
}

} // namespace
} // namespace kv::test
