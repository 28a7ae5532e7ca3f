/*
 * Checks how a ModuleFactory treats files: its table of file kinds, the default folder for an
 * extension, and the folder scans that collect prefabs and plug-in libraries or turn module
 * libraries into catalogue records. A test lays out files in a temporary folder, points the
 * settings at it, scans with a kind and then reads the found paths, the module count and the
 * messages shown to the user. The later tests scan small libraries that log the host's calls to a
 * file named by an environment variable, so the conversation itself can be compared too.
 */
#include "model/catalogue/file_kinds.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/app_services.h"
#include "model/catalogue/module_factory.h"
#include "model/catalogue/module_plugin_abi.h"
#include "support/temp_dir.h"
#include "tests/model/app_fixture.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Every test gets a new fixture object, and so its own temporary folder and its own catalogue. The
// settings name folders below that one, but none is created here: a test makes those it needs by
// writing files into them.
class FileKindsTest : public test::AppServicesTest {
  protected:
    // The folders are filled in before the base set-up runs, so it already finds them. The program
    // folder ends in a slash because names such as "prefabs" are appended to it directly.
    void SetUp() override {
        app.program_folder = home.path() + "/";
        app.settings = {{"VstPath", home / "vst"},
                        {"AudioPath", home / "audio"},
                        {"MidiPath", home / "midi"},
                        {"ModulePath", home / "modules"}};
        AppServicesTest::SetUp();
    }
    // Copies a test library into the module folder under a plug-in name.
    std::string install_plugin(const char* built, const std::string& relative) {
        const std::string target = home / ("modules/" + relative);
        // copy_file does not create missing parent folders, so "Filters/scan.kvm" needs
        // "modules/Filters" made first.
        fs::create_directories(fs::path(target).parent_path());
        fs::copy_file(built, target, fs::copy_options::overwrite_existing);
        return target;
    }

    test::TempDir home;
    ModuleFactory catalogue;
};

// Compares the table row by row and then searches it by extension. Two rows carry "*" and the last
// has an empty extension, so the position of a row matters as well as its content.
TEST_F(FileKindsTest, TableHoldsEachKindWithItsDescriptionAndFolder) {
    catalogue.BuildFileTypes();
    const std::string program = home.path() + "/";
    const file_type expected[12] = {
        {"*", "default", program},
        {"wav", "Wave Files", home / "audio"},
        {"kv1", "Korvantis Files", program + "prefabs"},
        {"mid", "MIDI Files", home / "midi"},
        {"sf2", "SoundFont Files", home / "audio"},
        {"so", "Plugin", home / "vst"},
        {"fxb", "VST Bank", home / "vst"},
        {"fxp", "VST Inst", home / "vst"},
        {"bmp", "Image Files", program},
        {"png", "Image Files", program},
        {"*", "Embeddable Files", program},
        {"", "", program},
    };
    for (size_t i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(catalogue.GetFileTypes()[i].extension, expected[i].extension);
        EXPECT_EQ(catalogue.GetFileTypes()[i].description, expected[i].description);
        EXPECT_EQ(catalogue.GetFileTypes()[i].folder, expected[i].folder);
    }

    // Case is ignored, so "Kv1" finds row 2. An unknown extension such as "xyz" falls back to the
    // default row 0, while the empty one matches the empty row 11 and not the default.
    const struct {
        const char* extension;
        size_t row;
    } lookups[] = {{"*", 0}, {"WAV", 1}, {"Kv1", 2}, {"SO", 5}, {"png", 9}, {"xyz", 0}, {"dll", 0}, {"", 11}};
    // Compares addresses, not contents, so that a hit on the second "*" row would not pass for row
    // 0.
    for (const auto& c : lookups)
        EXPECT_EQ(&catalogue.FindFileType(c.extension), &catalogue.GetFileTypes()[c.row]) << c.extension;

    // The table keeps the folders of the moment it was built.
    app.settings["AudioPath"] = "/elsewhere";
    EXPECT_EQ(catalogue.FindFileType("wav").folder, home / "audio");
    EXPECT_EQ(catalogue.GetFolderForExtension("wav"), "/elsewhere");
}

// BuildFileTypes is not called here: the folder lookup works from the settings alone. It also
// knows "kvp" and "kvm", which have no row in the table.
TEST_F(FileKindsTest, DefaultFoldersFollowTheCurrentSettings) {
    const std::string program = home.path() + "/";
    const struct {
        const char* extension;
        std::string folder;
    } cases[] = {
        {"kv1", program + "prefabs"},
        {"KV1", program + "prefabs"},
        {"kV1", program + "prefabs"},
        {"so", home / "vst"},
        {"fxb", home / "vst"},
        {"FXP", home / "vst"},
        {"mid", home / "midi"},
        {"wav", home / "audio"},
        {"sf2", home / "audio"},
        {"kvp", home / "modules"},
        {"kvm", home / "modules"},
        {"bmp", program},
        {"*", program},
        {"", program},
    };
    for (const auto& c : cases)
        EXPECT_EQ(catalogue.GetFolderForExtension(c.extension), c.folder) << c.extension;

    // A missing setting gives an empty folder, not the program folder. The scan in turn ignores an
    // empty folder, so a plug-in path that was not configured leads to no scan at all.
    app.settings.erase("VstPath");
    EXPECT_EQ(catalogue.GetFolderForExtension("so"), "");
}

// Without an application the folder comes from KORVANTIS_HOME, then from XDG_DATA_HOME with
// "/Korvantis/" added, then from the user's ".local/share". A relative XDG_DATA_HOME counts as not
// set.
TEST_F(FileKindsTest, ProgramFolderWithoutAnApplicationFollowsTheEnvironment) {
    program_services().application = nullptr;
    const char* saved_home = std::getenv("KORVANTIS_HOME");
    const char* saved_data = std::getenv("XDG_DATA_HOME");
    // The texts are copied because setenv may invalidate what getenv returned. From here on the
    // two pointers serve only to tell a variable that was unset from one that was empty.
    const std::string keep_home = saved_home ? saved_home : "", keep_data = saved_data ? saved_data : "";

    setenv("KORVANTIS_HOME", "/opt/kv-data", 1);
    setenv("XDG_DATA_HOME", "/xdg/data", 1);
    EXPECT_EQ(application().get_program_folder(), "/opt/kv-data/");
    EXPECT_EQ(catalogue.GetFolderForExtension("kv1"), "/opt/kv-data/prefabs");
    unsetenv("KORVANTIS_HOME");
    EXPECT_EQ(application().get_program_folder(), "/xdg/data/Korvantis/");
    setenv("XDG_DATA_HOME", "relative/ignored", 1);
    EXPECT_EQ(application().get_program_folder().find("relative"), std::string::npos);
    EXPECT_TRUE(application().get_program_folder().ends_with("/.local/share/Korvantis/"));

    // The environment belongs to the whole process, so later tests would see these values. The
    // EXPECT checks above continue after a failure, so these lines are still reached.
    saved_home ? setenv("KORVANTIS_HOME", keep_home.c_str(), 1) : unsetenv("KORVANTIS_HOME");
    saved_data ? setenv("XDG_DATA_HOME", keep_data.c_str(), 1) : unsetenv("XDG_DATA_HOME");
}

// Found paths are relative to the scanned folder, use backslashes and start with the given prefix.
// With an empty prefix a file at the top keeps the separator, as in "\top.kv1". Unlike the table
// lookup, the scan minds the case of the extension: "UPPER.SO" is passed over, as are files of
// other kinds or with no extension.
TEST_F(FileKindsTest, ScansFindPrefabsAndPluginsInSubFolders) {
    const std::string prefabs = catalogue.GetFolderForExtension("kv1");
    home.write("prefabs/top.kv1", "x");
    home.write("prefabs/Filters/Deep/ladder.kv1", "x");
    home.write("prefabs/notes.txt", "x");
    home.write("prefabs/README", "x");
    home.write("vst/synth.so", "x");
    home.write("vst/Effects/echo.so", "x");
    home.write("vst/UPPER.SO", "x");

    // This folder is given with a trailing slash and the next one without; both must yield
    // relative paths of the same form.
    catalogue.ScanModuleFolder(prefabs + "/", KIND_PREFAB, "");
    catalogue.ScanModuleFolder(app.settings["VstPath"], KIND_PLUGIN_LIBRARY, VST_SUB_PATH);
    EXPECT_EQ(catalogue.GetFoundPaths(),
              (std::vector<std::string>{"Filters\\Deep\\ladder.kv1", "\\top.kv1",
                                        "VST Plugins\\Effects\\echo.so", "VST Plugins\\synth.so"}));

    // A rescan of one kind replaces its paths and leaves the others.
    catalogue.RemovePathsOfKind(KIND_MODULE_PLUGIN);
    EXPECT_EQ(catalogue.GetFoundPaths().size(), 4u);
    catalogue.RemovePathsOfKind(KIND_PLUGIN_LIBRARY);
    EXPECT_EQ(catalogue.GetFoundPaths(),
              (std::vector<std::string>{"Filters\\Deep\\ladder.kv1", "\\top.kv1"}));
    EXPECT_TRUE(messages().empty());
}

TEST_F(FileKindsTest, OnlyConfiguredAndExistingFoldersAreScanned) {
    // This file lies in what becomes the current folder. If an empty folder name were taken to
    // mean "here", the scan would find it.
    home.write("stray.kv1", "x");
    const std::string here = fs::current_path();
    fs::current_path(home.path());
    catalogue.ScanModuleFolder("", KIND_PREFAB, "");
    // Restored at once, as the current folder is shared by the whole process and would otherwise
    // point into a temporary folder that is about to go.
    fs::current_path(here);
    catalogue.ScanModuleFolder(home / "missing", KIND_PREFAB, "");
    EXPECT_TRUE(catalogue.GetFoundPaths().empty());
}

TEST_F(FileKindsTest, ScanSurvivesALinkLoop) {
    home.write("prefabs/a.kv1", "x");
    home.write("prefabs/Sub/b.kv1", "x");
    // "Sub/back" leads to the folder that contains "Sub", so following links blindly would give
    // a.kv1, Sub/b.kv1, Sub/back/a.kv1 and so on without end.
    fs::create_directory_symlink(home / "prefabs", home / "prefabs/Sub/back");
    catalogue.ScanModuleFolder(home / "prefabs", KIND_PREFAB, "");
    // Each file once, however many ways lead to it.
    EXPECT_EQ(catalogue.GetFoundPaths().size(), 2u);
}

// A module library yields one record per module type it describes and no found path, unlike
// prefabs and plug-in libraries. The group comes from the sub-folder, here "Filters", and the
// legacy number is the record's position in the catalogue.
TEST_F(FileKindsTest, ModulePluginLibrariesAddTheirModuleTypes) {
    const std::string path = install_plugin(KV_SCAN_PLUGIN_PATH, "Filters/scan.kvm");
    home.write("modules/Filters/other.vp", "x"); // "vp" occurs in "kvp,kvm" yet is no plug-in kind
    home.write("modules/noext", "x");
    // A catalogue may already hold built-in modules, so the checks count from here and not from
    // zero.
    const size_t before = catalogue.GetModuleCount();

    catalogue.ScanModuleFolder(app.settings["ModulePath"], KIND_MODULE_PLUGIN, "");
    EXPECT_TRUE(messages().empty());
    ASSERT_EQ(catalogue.GetModuleCount(), before + 2);
    EXPECT_TRUE(catalogue.GetFoundPaths().empty());

    const struct {
        const char* id;
        const char* name;
        const char* description;
        int32_t flags;
        int32_t index;
        size_t legacy;
    } cases[] = {
        {"Scan Test A", "Scan A", "First test module", 0x1100, 0, before},
        {"Scan Test B", "Caf\u00e9 B", "Second test module", 0x1080, 1, before + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // The cast gives null for a module that did not come from a library, so a built-in record
        // of the same id would fail the check below.
        auto* record = dynamic_cast<Module_Info_Plugin*>(catalogue.FindModule(c.id));
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->GetId(), c.id);
        EXPECT_EQ(record->GetName(), c.name);
        EXPECT_EQ(record->GetGroupName(), "Filters");
        EXPECT_EQ(record->GetDescription(), c.description);
        EXPECT_EQ(record->GetFlags(), c.flags);
        EXPECT_EQ(record->GetModuleIndex(), c.index);
        EXPECT_EQ(record->GetLegacyNumber(), static_cast<int32_t>(c.legacy));
        EXPECT_EQ(record->GetEngineFlags(), 0x4u);
        EXPECT_EQ(record->GetSdkVersion(), 101500);
        EXPECT_EQ(record->GetFilename(), path);
    }

    // Found again: nothing added, nothing said.
    catalogue.ScanModuleFolder(app.settings["ModulePath"], KIND_MODULE_PLUGIN, "");
    // The same ids from the same file are no conflict. The message about a module found twice is
    // for a second file.
    EXPECT_EQ(catalogue.GetModuleCount(), before + 2);
    EXPECT_TRUE(messages().empty());
}

// The library describes two types, so the second copy collides twice and the same message appears
// once per id, naming the refused file before the one kept. A clash with a built-in module shows
// nothing and leaves the built-in record in place.
TEST_F(FileKindsTest, ASecondLibraryWithTheSameIdsIsReported) {
    const std::string first = install_plugin(KV_SCAN_PLUGIN_PATH, "A/first.kvp");
    const std::string second = install_plugin(KV_SCAN_PLUGIN_PATH, "B/second.kvm");
    install_plugin(KV_SCAN_PLUGIN_BUILTIN_ID_PATH, "C/impostor.kvm"); // "ADSR": the built-in wins silently
    const Module_Info* adsr = catalogue.FindModule("ADSR");

    catalogue.ScanModuleFolder(app.settings["ModulePath"], KIND_MODULE_PLUGIN, "");
    const std::string twice = "Module FOUND TWICE!, only one loaded\n" + second + "\n" + first;
    EXPECT_EQ(messages(), (std::vector<std::string>{twice, twice}));
    EXPECT_EQ(dynamic_cast<Module_Info_Plugin*>(catalogue.FindModule("Scan Test B"))->GetFilename(), first);
    EXPECT_EQ(catalogue.FindModule("ADSR"), adsr);
}

// The text must have the expected head and tail before the loader's reason is cut out from between
// them. The wording of the reason differs between systems, so only the file name is looked for in
// it.
TEST_F(FileKindsTest, ALibraryThatDoesNotLoadIsReportedWithTheLoadersReason) {
    const std::string path = home.write("modules/broken.kvm", "not a shared library");
    const size_t before = catalogue.GetModuleCount();
    catalogue.ScanModuleFolder(app.settings["ModulePath"], KIND_MODULE_PLUGIN, "");
    EXPECT_EQ(catalogue.GetModuleCount(), before);
    ASSERT_EQ(ui.message_boxes.size(), 1u);
    const std::string& text = ui.message_boxes[0].text;
    const std::string head = "Can't load KVM Module(", tail = "). (" + path + ").";
    // These two stop the test on failure, because the length computed below could wrap around for
    // a text of another shape.
    ASSERT_TRUE(text.starts_with(head)) << text;
    ASSERT_TRUE(text.ends_with(tail)) << text;
    const std::string reason = text.substr(head.size(), text.size() - head.size() - tail.size());
    EXPECT_NE(reason.find("broken.kvm"), std::string::npos) << reason; // the loader's own words
}

// What the host asked of a fixture library, one line per call, in order; the log is then emptied.
std::vector<std::string> take_fixture_log(const std::string& path) {
    std::vector<std::string> lines;
    // With no log file the stream does not open, the loop ends at once, and remove() merely
    // returns false. The result is then empty, which callers read as "the library was never
    // asked".
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    in.close();
    std::filesystem::remove(path);
    return lines;
}

// Adds the call log to the fixture. The log lies beside the module folder, not in it, so neither a
// scan nor the removal of that folder between rows touches it.
class ModuleLibraryScanTest : public FileKindsTest {
  protected:
    void SetUp() override {
        FileKindsTest::SetUp();
        log_path = home / "host.log";
        // Must be set before a scan loads a library, since the library learns from it where to
        // write.
        setenv("KV_MODULE_FIXTURE_LOG", log_path.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("KV_MODULE_FIXTURE_LOG");
        FileKindsTest::TearDown();
    }
    void scan() { catalogue.ScanModuleFolder(app.settings["ModulePath"], KIND_MODULE_PLUGIN, ""); }

    std::string log_path;
};

// One library per row, each alone in the module folder: the records it yields, the messages the
// scan shows, and what the host asked of the library.
TEST_F(ModuleLibraryScanTest, EachLibraryIsDescribedOrRefusedWithAReason) {
    struct record {
        const char* id;
        std::string name;
        const char* description;
        int32_t flags;
        int32_t sdk_version;
    };
    // One less than the buffer size, which leaves room for the terminating zero: the longest name
    // that can come through whole.
    const std::string long_name(KV_TEXT_BUFFER_SIZE - 1, 'N');
    const struct {
        const char* what;
        const char* built;
        std::vector<record> records;
        const char* message; // a text the one message shows; null when none is shown
        // A listing is walked once up to its first miss and then read again from the start. One
        // type gives "properties 0", "properties 1" (the miss) and "properties 0" again. Pins are
        // listed in the same way: three pins take four "op 6" calls, 0 to 3.
        std::vector<std::string> host_calls;
        // For the endless rows: how many calls, and the last one, instead of host_calls.
        size_t call_count = 0;
        const char* last_call = nullptr;
    } cases[] = {
        {"a null id in the listing asks the object",
         KV_FIXTURE_ASK_OBJECT_PATH,
         {{"Fixture Asked", "Asked", "Told by the object", 0x1080, 1500}},
         nullptr,
         {"properties 0 0", "properties 1 0", "properties 0 0", "make 0 1", "op 9 0", "op 11 0", "op 6 0",
          "op 6 1", "op 6 2", "op 6 3", "op 14 0"}},
        {"no listing: the name and id opcodes, the name cut at the buffer's end",
         KV_FIXTURE_NAME_OPCODES_PATH,
         {{"Fixture Named", long_name, "Fixture Named", 0x1100, 1500}},
         nullptr,
         {"main 1 101500", "op 9 0", "op 5 0", "op 4 0", "op 11 0", "op 6 0", "op 6 1", "op 6 2", "op 6 3",
          "op 14 0"}},
        // Asked up to the limit, no further.
        {"a listing that never ends",
         KV_FIXTURE_ENDLESS_PATH,
         {},
         "(it describes more than 1000 module types)",
         {},
         1000,
         "properties 999 0"},
        // Three calls of the scan's count, then one type's properties, object and pins, destroyed.
        {"a pin list that never ends",
         KV_FIXTURE_ENDLESS_PINS_PATH,
         {},
         "(module 0 lists more than 1000 pins)",
         {},
         3 + 2 + 1000 + 1,
         "op 14 0"},
        {"a name that is no text",
         KV_FIXTURE_GARBAGE_NAME_PATH,
         {},
         "(module 1 answered with a text that is no text)",
         {"properties 0 0", "properties 1 0"}},
        {"a listing but no way to make objects",
         KV_FIXTURE_NO_MAKE_PATH,
         {},
         "(doesn't export 'main()' function)",
         {"properties 0 0", "properties 1 0", "properties 2 0", "properties 0 0"}},
        {"no export at all", KV_FIXTURE_NOTHING_PATH, {}, "(doesn't export 'main()' function)", {}},
        {"an object of the wrong kind",
         KV_FIXTURE_WRONG_TAG_PATH,
         {},
         "(it made no module object of the right kind)",
         {"properties 0 0", "properties 1 0", "properties 2 0", "properties 0 0", "make 0 1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new catalogue for each row, so that ids and counts of an earlier library have no
        // effect on this one.
        ModuleFactory fresh;
        const std::string path = install_plugin(c.built, "Sub/fixture.kvm");
        const size_t before = fresh.GetModuleCount();
        fresh.ScanModuleFolder(app.settings["ModulePath"], KIND_MODULE_PLUGIN, "");

        // A refused library adds nothing, even when an earlier type was in order: the row with the
        // unreadable text in module 1 does not keep module 0 either.
        EXPECT_EQ(fresh.GetModuleCount(), before + c.records.size());
        for (const record& r : c.records) {
            auto* found = dynamic_cast<Module_Info_Plugin*>(fresh.FindModule(r.id));
            ASSERT_NE(found, nullptr) << r.id;
            EXPECT_EQ(found->GetName(), r.name);
            EXPECT_EQ(found->GetDescription(), r.description);
            EXPECT_EQ(found->GetFlags(), r.flags);
            EXPECT_EQ(found->GetSdkVersion(), r.sdk_version);
            EXPECT_EQ(found->GetGroupName(), "Sub");
            // Every row that yields a record lists the fixture's three pins.
            const InterfaceObjectArray& plugs = found->GetPlugs();
            // Stops the test on a wrong size, since the loop below indexes three entries.
            ASSERT_EQ(plugs.size(), 3u);
            const struct {
                const char* name;
                int32_t direction, datatype, flags;
                const char* default_text;
            } pins[] = {{"Signal In", 0, 5, 0x1, "0"},
                        {"Signal Out", 1, 5, 0x200, ""},
                        {"Caption", 0, 1, 0x400, "Caf\u00e9"}};
            for (size_t i = 0; i < 3; ++i) {
                SCOPED_TRACE(pins[i].name);
                EXPECT_EQ(plugs[i].get_name(), pins[i].name);
                EXPECT_EQ(plugs[i].get_direction(), pins[i].direction);
                EXPECT_EQ(plugs[i].get_datatype(), pins[i].datatype);
                EXPECT_EQ(plugs[i].get_flags(), pins[i].flags);
                EXPECT_EQ(plugs[i].get_default(), pins[i].default_text);
                EXPECT_EQ(plugs[i].get_value_address(), nullptr);
            }
        }
        const std::vector<std::string> shown = messages();
        if (c.message == nullptr) {
            // The text after << is evaluated only when the check fails, and then there is a first
            // message to show.
            EXPECT_TRUE(shown.empty()) << shown.front();
        } else {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_NE(shown[0].find(path), std::string::npos) << shown[0];
            EXPECT_NE(shown[0].find(c.message), std::string::npos) << shown[0];
        }
        // Reading the log also removes it, so the next row starts with an empty one.
        const std::vector<std::string> calls = take_fixture_log(log_path);
        // For the endless rows the number of calls and the last call suffice: 1000 for the
        // listing, 3 + 2 + 1000 + 1 = 1006 for the pins. The last call "op 14 0" shows that the
        // object is released even when its library is refused.
        if (c.last_call != nullptr) {
            EXPECT_EQ(calls.size(), c.call_count);
            EXPECT_EQ(calls.empty() ? "" : calls.back(), c.last_call);
        } else {
            EXPECT_EQ(calls, c.host_calls);
        }
        // The recorded messages add up over the rows, so without this the next row that expects
        // exactly one would count the old ones too.
        ui.message_boxes.clear();
        fs::remove_all(home / "modules");
    }
}

// Libraries nobody else could have placed or changed are loaded; the others are skipped with a
// message naming the cause, and the scan goes on with the next file.
TEST_F(ModuleLibraryScanTest, LibrariesOthersCouldChangeAreNotLoaded) {
    // Adds the one permission and keeps the others, so the file stays readable and only this
    // difference can cause the refusal.
    const auto world_writable = [](const std::string& path) {
        fs::permissions(path, fs::perms::others_write, fs::perm_options::add);
    };
    // A second temporary folder beside the fixture's own, so a link to it really leaves the module
    // folder.
    test::TempDir outside;
    const std::string foreign = outside / "foreign.kvm";
    fs::copy_file(KV_SCAN_PLUGIN_BUILTIN_ID_PATH, foreign);

    const struct {
        const char* what;
        std::function<void()> prepare;
        const char* message; // null: loaded
    } cases[] = {
        {"a plain file", [&] { install_plugin(KV_SCAN_PLUGIN_PATH, "Plain/a.kvm"); }, nullptr},
        {"a link to a library inside the folder",
         [&] {
             // The real file has an extension that the scan ignores, so the two types arrive once,
             // through the link in "Linked".
             install_plugin(KV_SCAN_PLUGIN_PATH, "Real/a.bin");
             fs::create_directories(home / "modules/Linked");
             fs::create_symlink(home / "modules/Real/a.bin", home / "modules/Linked/a.kvp");
         },
         nullptr},
        {"a file every user may change",
         [&] { world_writable(install_plugin(KV_SCAN_PLUGIN_PATH, "Open/a.kvm")); },
         "every user may change it"},
        {"a folder every user may change",
         [&] {
             // Here the file keeps its own permissions. An open folder is reason enough, because
             // whoever may write to it can replace the file.
             install_plugin(KV_SCAN_PLUGIN_PATH, "Open/a.kvm");
             world_writable(home / "modules/Open");
         },
         "every user may change it"},
        {"a link leading out of the folder",
         [&] {
             // No library is installed in this row, so the module folder has to be made before the
             // link can be placed in it.
             fs::create_directories(home / "modules");
             fs::create_symlink(foreign, home / "modules/out.kvm");
         },
         "leads out of the module folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ModuleFactory fresh;
        c.prepare();
        const size_t before = fresh.GetModuleCount();
        fresh.ScanModuleFolder(app.settings["ModulePath"], KIND_MODULE_PLUGIN, "");
        const std::vector<std::string> shown = messages();
        // A refused library is never asked anything.
        const bool asked = !take_fixture_log(log_path).empty();
        if (c.message == nullptr) {
            EXPECT_TRUE(shown.empty()) << shown.front();
            EXPECT_EQ(fresh.GetModuleCount(), before + 2);
            EXPECT_TRUE(asked);
        } else {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_NE(shown[0].find(c.message), std::string::npos) << shown[0];
            EXPECT_EQ(fresh.GetModuleCount(), before);
            EXPECT_FALSE(asked);
        }
        ui.message_boxes.clear();
        // The rows use different file names, so a file left behind would be scanned again with the
        // next row and spoil its count or its messages.
        fs::remove_all(home / "modules");
    }
}

} // namespace
} // namespace kv
