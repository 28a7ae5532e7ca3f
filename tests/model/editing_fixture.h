#pragma once
// A document for the editing tests: the real container with its patch manager, the test module
// types of patch_fixture.h, an undo manager, and an engine link that records stops and starts.

#include <gtest/gtest.h>

#include "model/base/model_services.h"
#include "model/document/container.h"
#include "model/document/container_registration.h"
#include "model/document/document.h"
#include "model/patches/patch_manager.h"
#include "model/undo/command_mgr.h"
#include "platform/framework/user_services.h"
#include "support/message_texts.h"
#include "tests/model/patch_fixture.h"
#include "tests/model/patch_test_fixture.h"
#include "tests/tools/document_probe.h"

#include <memory>
#include <string>
#include <vector>

namespace kv::test {

// Answers that an engine runs when asked to, and records what the edits did to it.
class recording_engine : public engine_link {
  public:
    bool IsAudioRunning() override { return running; }
    void StopAudio() override {
        running = false;
        calls.push_back("stop");
    }
    void PlayActiveDocument() override {
        running = true;
        calls.push_back("play");
    }
    bool running = false;
    std::vector<std::string> calls;
};

class EditingTest : public ::testing::Test {
  public: // the edit tables call into the fixture
    TypesRegistered types;
    platform::RecordingUserServices ui;
    recording_engine engine;
    CKorvantisDocBase document;
    CommandMgr* undo = nullptr;
    decltype(program_model_services().engine_twins) twins_before = nullptr;
    decltype(program_model_services().patch_managers) patch_managers_before = nullptr;

    EditingTest() {
        register_type<wall_plugs>("IO Mod", MI_CONTAINER_LIKE | MI_CONTAINER_IO | MI_STRUCTURE_VIEW);
        register_type<knob_plugs>("T Knobs", MI_STRUCTURE_VIEW);
        register_container_module(ModuleFactory::Instance());
        register_patch_manager_classes();
        register_document_classes();
        platform::set_user_services(&ui);
        twins_before = program_model_services().engine_twins;
        patch_managers_before = program_model_services().patch_managers;
        program_model_services().engine_twins = &engine;
        auto history = std::make_unique<CommandMgr>(document);
        undo = history.get();
        document.SetUndoHistory(std::move(history));
        EXPECT_TRUE(document.OnNewDocument());
        engine.calls.clear();
    }
    ~EditingTest() override {
        document.DeleteContents();
        // What the program had installed before (another suite of the same program may rely on it).
        program_model_services().engine_twins = twins_before;
        platform::set_user_services(nullptr);
        program_model_services().patch_managers = patch_managers_before;
    }

    CContainer& main() { return *document.GetMainContainer(); }
    std::vector<std::string> messages() const { return message_texts(ui); }

    static CUG* Add(CContainer& parent, const std::string& type, const std::string& title, int x = 0,
                    int y = 0) {
        auto* module = static_cast<CUG*>(parent.AddChild(CDocOb::CreateModuleByName(type)));
        module->Initialise(false);
        module->SetTitle(title);
        module->SetViewRect(VIEW_STRUCTURE, {x, y, x + 40, y + 30});
        return module;
    }
    // The module of that title anywhere below the container; null when none.
    static CUG* Find(CContainer& container, const std::string& title) {
        for (CDocOb* child : container.GetChildren()) {
            auto* module = dynamic_cast<CUG*>(child);
            if (module == nullptr) continue;
            if (module->GetTitle() == title) return module;
            if (auto* inner = dynamic_cast<CContainer*>(module))
                if (CUG* found = Find(*inner, title)) return found;
        }
        return nullptr;
    }
    CUG* Find(const std::string& title) { return Find(main(), title); }
    static CLine2* Wire(CUG* from, const std::string& out, CUG* to, const std::string& in) {
        return from->FindPlug(out)->Connect(to->FindPlug(in));
    }
    // The "Level" patch parameter of a "T Knobs" module, from the manager in charge of it.
    static PatchParameterFloat& Level(CUG* knobs) {
        return *dynamic_cast<PatchParameterFloat*>(
            knobs->GetPatchManager()->FindParameterByPlug(knobs->FindPlug("Level")));
    }
    static void Select(std::initializer_list<CUG*> modules) {
        for (CUG* m : modules) m->SetSelected(true, false);
    }
};

} // namespace kv::test
