#include "model/ug_with_patches.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/app_services.h"
#include "model/doc_services.h"
#include "model/notifier.h"
#include "platform/framework/runtime_class.h"
#include "platform/framework/user_services.h"
#include "support/temp_dir.h"
#include "tests/model/app_fixture.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// A module with 128 named programs whose chunk is the current name (program) or every name, one
// per line (bank).
class banked_module : public CUG_with_patches {
  public:
    banked_module() {
        for (int i = 0; i < 128; ++i) names[i] = "Program " + std::to_string(i);
    }

    int32_t GetUniqueId() override { return make_four_cc("Bnkd"); }
    std::string GetProgramName() override { return names[current]; }
    void SetProgramName(const std::string& name) override { names[current] = name; }
    int32_t GetChunk(void** data, bool program_only) override {
        std::string text = program_only ? "one:" + names[current] : "all";
        if (!program_only)
            for (const std::string& name : names) text += "\n" + name;
        *data = KeepChunkBuffer(std::vector<uint8_t>(text.begin(), text.end()));
        return static_cast<int32_t>(text.size());
    }
    int SetChunk(void* data, int32_t size, bool program_only) override {
        const std::string text(static_cast<const char*>(data), static_cast<size_t>(size));
        if (program_only) {
            if (text.rfind("one:", 0) != 0) return 1;
            chunk_name = text.substr(4);
            return 0;
        }
        size_t start = text.find('\n');
        for (std::string& name : names) {
            const size_t end = text.find('\n', start + 1);
            name = text.substr(start + 1, end - start - 1);
            start = end;
        }
        return 0;
    }
    void OnProgramsChanged() override { ++programs_changed; }
    bool StoresProgramsAsChunk() override { return as_chunk; }
    void SaveProgramsOwn(bool program_only, const std::string& path) override {
        own_calls.push_back(std::string(program_only ? "save program " : "save bank ") + path);
    }
    void LoadProgramsOwn(bool program_only, const std::string& path) override {
        own_calls.push_back(std::string(program_only ? "load program " : "load bank ") + path);
    }
    int GetPanelViewKind() override { return panel_view_kind; }
    DocRect GetViewRect(int view_kind) override {
        return view_kind == VIEW_PANEL ? panel_rect : CUG_with_patches::GetViewRect(view_kind);
    }
    void SetViewRect(int view_kind, const DocRect& rect) override {
        if (view_kind == VIEW_PANEL)
            panel_rect = rect;
        else
            CUG_with_patches::SetViewRect(view_kind, rect);
    }
    CKorvantisDocBase* GetDocument() override { return document; }

    std::string names[128];
    int current = 5;
    std::string chunk_name; // the name a program chunk carried
    int programs_changed = 0;
    bool as_chunk = true;
    int panel_view_kind = VIEW_PANEL;
    std::vector<std::string> own_calls;
    DocRect panel_rect{300, 40, 310, 50};
    CKorvantisDocBase* document = nullptr;
};

struct recording_dialog : patch_copy_dialog {
    void ShowPatchCopy(CUG_with_patches& module) override { shown_for.push_back(&module); }
    std::vector<CUG_with_patches*> shown_for;
};

struct recording_observer : Notifiable {
    int OnNotify(Notifier*, int code, intptr_t data) override {
        calls.emplace_back(code, data);
        return 0;
    }
    std::vector<std::pair<int, intptr_t>> calls;
};

class UgWithPatchesTest : public test::AppServicesTest {
  protected:
    void SetUp() override {
        app.settings["VstPath"] = dir.path();
        AppServicesTest::SetUp();
    }

    test::TempDir dir;
};

TEST_F(UgWithPatchesTest, RuntimeClassAndDefaults) {
    const platform::RuntimeClass& cls = CUG_with_patches::runtime_class;
    EXPECT_STREQ(cls.name, "CUG_with_patches");
    EXPECT_EQ(cls.schema, 1);
    EXPECT_TRUE(cls.IsDerivedFrom(&CUG::runtime_class));
    register_ug_with_patches_class();
    register_ug_with_patches_class();
    EXPECT_EQ(platform::FindRuntimeClass("CUG_with_patches"), &cls);
    const std::unique_ptr<platform::Object> made = cls.CreateObject();
    ASSERT_TRUE(made);
    EXPECT_EQ(made->GetRuntimeClass(), &cls);

    CUG_with_patches module;
    void* data = &module;
    EXPECT_EQ(module.GetUniqueId(), 0);
    EXPECT_EQ(module.GetVersion(), 0);
    EXPECT_EQ(module.GetProgramCount(), 128);
    EXPECT_EQ(module.GetProgramName(), "");
    EXPECT_TRUE(module.StoresProgramsAsChunk());
    EXPECT_EQ(module.GetPanelViewKind(), VIEW_PANEL);
    EXPECT_EQ(module.GetChunk(&data, true), 0);
    EXPECT_EQ(module.SetChunk(data, 0, false), 0);
}

TEST_F(UgWithPatchesTest, ModuleWithoutDataCannotSave) {
    CUG_with_patches module;
    module.SavePrograms(false, "plain");
    EXPECT_EQ(messages(), std::vector<std::string>{MSG_SAVE_DISABLED});
    EXPECT_FALSE(fs::exists(dir / "plain.fxb"));
}

TEST_F(UgWithPatchesTest, MenuCommandsSaveAndLoadThroughTheFileDialog) {
    banked_module module;
    // Bank: saved, spoiled, loaded back.
    ui.file_dialog_answers = {dir / "set", dir / "set.fxb"};
    module.OnMenuCommand(VIEW_PANEL, ID_SAVE_BANK);
    ASSERT_TRUE(fs::exists(dir / "set.fxb"));
    for (std::string& name : module.names) name = "x";
    module.OnMenuCommand(VIEW_PANEL, ID_LOAD_BANK);
    EXPECT_EQ(module.names[0], "Program 0");
    EXPECT_EQ(module.names[127], "Program 127");
    EXPECT_EQ(module.programs_changed, 1);

    // Program: the name travels in the header and is set before the chunk.
    module.names[5] = "Warm Pad";
    ui.file_dialog_answers = {dir / "pad.fxp", dir / "pad.fxp"};
    module.OnMenuCommand(VIEW_PANEL, ID_SAVE_PROGRAM);
    module.current = 9;
    module.OnMenuCommand(VIEW_PANEL, ID_LOAD_PROGRAM);
    EXPECT_EQ(module.names[9], "Warm Pad");
    EXPECT_EQ(module.chunk_name, "Warm Pad");
    EXPECT_EQ(module.programs_changed, 2);

    ASSERT_EQ(ui.file_dialogs.size(), 4u);
    const bool saves[] = {true, false, true, false};
    const char* patterns[] = {"*.fxb", "*.fxb", "*.fxp", "*.fxp"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(ui.file_dialogs[i].save, saves[i]);
        EXPECT_NE(ui.file_dialogs[i].filter.find(patterns[i]), std::string::npos);
    }
    EXPECT_TRUE(ui.message_boxes.empty());
}

TEST_F(UgWithPatchesTest, LoadingAlwaysEndsWithProgramsChanged) {
    banked_module module;
    // Cancelled dialog: no file, no message, but the change hook still runs.
    ui.file_dialog_answers = {std::nullopt};
    module.LoadPrograms(false, {});
    EXPECT_EQ(module.programs_changed, 1);
    EXPECT_TRUE(ui.message_boxes.empty());

    // A file the module refuses: told once, the program's name stays.
    banked_module other;
    other.names[5] = "Foreign";
    ASSERT_TRUE(save_program_file(other, true, dir / "bad.fxp"));
    // Rewrite the chunk so that the module refuses it.
    std::string bytes = dir.read("bad.fxp");
    bytes[60] = 'X';
    dir.write("bad.fxp", bytes);
    module.LoadPrograms(true, dir / "bad.fxp");
    EXPECT_EQ(messages(), std::vector<std::string>{MSG_PROGRAMS_NOT_TAKEN});
    EXPECT_EQ(module.names[5], "Program 5");
    EXPECT_EQ(module.programs_changed, 2);
}

TEST_F(UgWithPatchesTest, ModulesWithTheirOwnFilesGetThePathAsGiven) {
    banked_module module;
    module.as_chunk = false;
    module.OnMenuCommand(VIEW_PANEL, ID_SAVE_PROGRAM);
    module.LoadPrograms(false, "x/y");
    EXPECT_EQ(module.own_calls, (std::vector<std::string>{"save program ", "load bank x/y"}));
    EXPECT_EQ(module.programs_changed, 1);
    EXPECT_TRUE(ui.file_dialogs.empty());
}

TEST_F(UgWithPatchesTest, PatchCopyCommandOpensTheDialog) {
    banked_module module;
    module.OnMenuCommand(VIEW_PANEL, ID_PATCH_COPY); // nothing installed: nothing happens
    recording_dialog dialog;
    set_patch_copy_dialog(&dialog);
    module.OnMenuCommand(VIEW_PANEL, ID_PATCH_COPY);
    set_patch_copy_dialog(nullptr);
    EXPECT_EQ(dialog.shown_for, std::vector<CUG_with_patches*>{&module});
}

TEST_F(UgWithPatchesTest, NewModulesFitTheProgramBox) {
    for (const bool loaded : {false, true}) {
        SCOPED_TRACE(loaded ? "loaded" : "new");
        banked_module module;
        module.SetViewRect(VIEW_STRUCTURE, DocRect{10, 20, 30, 40});
        module.Initialise(loaded);
        if (loaded) {
            EXPECT_EQ(module.GetViewRect(VIEW_STRUCTURE), (DocRect{10, 20, 30, 40}));
            EXPECT_EQ(module.panel_rect, (DocRect{300, 40, 310, 50}));
        } else {
            EXPECT_EQ(module.GetViewRect(VIEW_STRUCTURE), (DocRect{10, 20, 138, 86}));
            EXPECT_EQ(module.panel_rect, (DocRect{300, 40, 428, 106}));
        }
    }
}

TEST_F(UgWithPatchesTest, PanelWindowAndProgramNotifications) {
    RecordingDocServices doc;
    RecordingDocServices::Installed installed(doc);
    banked_module module;
    module.SetTitle("Strings");
    module.OpenPanelWindow(); // no document: nothing
    EXPECT_TRUE(doc.calls.empty());

    static char document_tag;
    module.document = reinterpret_cast<CKorvantisDocBase*>(&document_tag);
    module.OpenPanelWindow();
    module.panel_view_kind = 140;
    module.OpenPanelWindow();
    ASSERT_EQ(doc.calls.size(), 2u);
    EXPECT_EQ(doc.calls[0].what, "open 128 Strings 128");
    EXPECT_EQ(doc.calls[1].what, "open 128 Strings 140");
    EXPECT_EQ(doc.calls[1].subject, &module);

    recording_observer observer;
    module.AddObserver(&observer);
    module.NotifyPatchesChanged();
    module.RemoveObserver(&observer);
    EXPECT_EQ(observer.calls, (std::vector<std::pair<int, intptr_t>>{{28, 0}}));
}

} // namespace
} // namespace kv
