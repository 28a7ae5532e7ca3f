// A hosted plug-in's parameter under two real threads: the GUI thread turns it 10,000 times,
// switches the module's programs and changes the container's patch while the engine thread plays
// the document's graph. The values and program changes travel as messages only, so
// ThreadSanitizer must find no race; the engine must give the plug-in the last value sent within a
// block or two of it; and each program must end up holding the last value set while it was the
// current one.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>

#include "editors/module_families.h"
#include "engine/bridge/graph_builder.h"
#include "hosting/vst_engine.h"
#include "hosting/vst_plugin_module.h"
#include "model/app_fixture.h"
#include "model/catalogue/file_kinds.h"
#include "model/catalogue/module_factory.h"
#include "model/document/container.h"
#include "model/document/document.h"
#include "model/engine_queue_link.h"
#include "model/patches/patch_manager.h"
#include "support/engine_run.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "tools/engine_harness.h"

namespace kv {
namespace {

class HostedParameterThreads : public test::AppServicesTest {
  protected:
    void SetUp() override {
        register_all_modules();
        app.settings["VstPath"] = dir.path();
        AppServicesTest::SetUp();
        std::filesystem::copy_file(KV_VST_FIXTURE_PATH, dir / "Fixture.so",
                                   std::filesystem::copy_options::overwrite_existing);
        ModuleFactory& catalogue = ModuleFactory::Instance();
        catalogue.RemovePathsOfKind(KIND_PLUGIN_LIBRARY);
        catalogue.ScanModuleFolder(dir.path(), KIND_PLUGIN_LIBRARY, VST_SUB_PATH);
    }
    void TearDown() override {
        ModuleFactory::Instance().RemovePathsOfKind(KIND_PLUGIN_LIBRARY);
        AppServicesTest::TearDown();
    }

    test::TempDir dir;
};

TEST_F(HostedParameterThreads, TheGuiTurnsAParameterAndSwitchesProgramsWhileTheEnginePlays) {
    constexpr int turns = 10000;
    constexpr int programs = 4; // the fixture's
    constexpr int32_t block = 64;

    CKorvantisDocBase document;
    ASSERT_TRUE(document.OnNewDocument());
    CUG* inserted =
        document.GetMainContainer()->InsertModule(VIEW_STRUCTURE, "*P=VST Plugins\\Fixture.so", 10, 10);
    auto* vst = dynamic_cast<Ctl_VST_Plugin*>(inserted);
    ASSERT_TRUE(vst != nullptr && vst->GetWrapper().IsLoaded());
    VST_Wrapper& wrapper = vst->GetWrapper();
    wrapper.SetProgram(0);
    parameter_vst& gain = *vst->GetParameterTable()[0];

    test::engine_harness h(block);
    document_graph_builder builder(*document.GetMainContainer());
    ug_base* root = builder.build(h.master);
    ASSERT_NE(root, nullptr);
    auto* twin = dynamic_cast<ug_vst_plugin*>(vst->GetDspObject());
    ASSERT_NE(twin, nullptr);
    const test::engine_queue_link link(h.master.queue_from_editor());
    test::engine_run run(h.master, *root);

    // The engine thread records, after each block, what the module and the plug-in hold: the
    // GUI thread reads those records, never the engine's objects.
    std::atomic<bool> done{false};
    std::atomic<long> blocks{0};
    std::atomic<float> engine_value{std::nanf("")};
    std::atomic<float> plugin_value{std::nanf("")};
    std::thread engine([&] {
        while (!done.load()) {
            h.step(block);
            engine_value.store(twin->parameter_value(0));
            plugin_value.store(wrapper.GetParameter(0));
            ++blocks;
        }
    });

    const auto pump_editor = [&] {
        drain_dsp_to_ui(h.host.queue, [&](int32_t handle) -> ui_msg_target* {
            return handle == vst->get_handle() ? vst : nullptr;
        });
    };
    std::array<float, programs> expected;
    expected.fill(std::nanf(""));
    int program = 0;
    int late = 0;
    for (int k = 1; k <= turns; ++k) {
        // The document's own patches change too; the plug-in's programs do not follow them.
        if (k % 333 == 0) document.GetMainContainer()->SelectPatch((k / 333) % 8);
        if (k % 250 == 0) {
            program = (k / 250 * 3) % programs; // 3, 2, 1, 0, 3, ...: never the current one
            vst->SelectProgram(program);
        }
        const float value = static_cast<float>(k % 1000) / 1000.0f;
        gain.set_normalised(value);
        expected[static_cast<size_t>(program)] = value;
        EXPECT_EQ(gain.get_normalised(), value) << "the editor reads back what it set";
        if (k % 97 == 0 || k == turns) {
            // Within one block after the one running when it was sent, the engine holds the value.
            const long until = blocks.load() + 2;
            if (!test::spin_until([&] { return blocks.load() >= until; })) {
                ADD_FAILURE() << "the engine thread stopped playing at block " << blocks.load();
                break;
            }
            if (engine_value.load() != value || plugin_value.load() != value) ++late;
        }
        if (k % 50 == 0) pump_editor();
    }
    done = true;
    engine.join();
    pump_editor();
    EXPECT_EQ(late, 0) << "the engine missed the last value sent";
    EXPECT_EQ(h.master.queue_from_editor().dropped_frames(), 0U);
    EXPECT_EQ(h.master.queue_from_editor().discarded_frames(), 0U);

    // Every program keeps the last value set while it was current.
    EXPECT_EQ(wrapper.GetProgram(), program);
    for (int p = 0; p < programs; ++p) {
        SCOPED_TRACE("program " + std::to_string(p));
        if (std::isnan(expected[static_cast<size_t>(p)])) continue;
        wrapper.SetProgram(p);
        EXPECT_EQ(wrapper.GetParameter(0), expected[static_cast<size_t>(p)]);
    }
    run.stop();
}

} // namespace
} // namespace kv
