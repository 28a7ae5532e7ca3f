// Modules whose panel-facing plugs keep a value per patch: when the engine is built, each such plug
// starts on the value of the patch the document is on, whichever patch was edited last; a spare
// copy of the plug starts on that value too.

#include "editors/module_families.h"
#include "engine/bridge/graph_builder.h"
#include "engine/ug_base.h"
#include "engine/uplug.h"
#include "model/base/model_services.h"
#include "model/document/container.h"
#include "model/document/document.h"
#include "model/document/objects/plug.h"
#include "model/document/objects/plug_kinds.h"
#include "model/patches/patch_manager.h"
#include "platform/framework/archive.h"
#include "platform/framework/file.h"
#include "platform/framework/user_services.h"
#include "tools/engine_harness.h"
#include "tools/module_rig.h"
#include "tools/patch_builder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kv {
namespace {

class PatchPlugStartTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        test::register_catalogue();
        register_all_modules();
        register_document_classes();
    }
    PatchPlugStartTest() {
        platform::set_user_services(&ui);
        program_model_services().documents = &host;
    }
    ~PatchPlugStartTest() override {
        program_model_services().documents = nullptr;
        platform::set_user_services(nullptr);
    }

    platform::RecordingUserServices ui;
    test::quiet_host host;
};

// What an unwired engine input starts on: the value of the hidden output that feeds it.
std::string engine_start_text(UPlug& input) {
    if (input.connectors.empty()) return "<unfed>";
    const UPlug& source = *input.connectors.front()->output;
    switch (input.datatype) {
    case DT_FLOAT:
        return std::to_string(source.value_float());
    case DT_TEXT:
        return source.value_text();
    case DT_ENUM:
        return std::to_string(source.value_enum());
    default:
        return "<datatype " + std::to_string(input.datatype) + ">";
    }
}

std::vector<uint8_t> saved_plug_bytes(CPlug2& plug) {
    platform::MemFile out;
    {
        platform::Archive ar(out, platform::Archive::Mode::store);
        plug.Serialize(ar);
    }
    return out.Detach();
}

TEST_F(PatchPlugStartTest, TheEngineStartsOnTheCurrentPatchsValue) {
    struct row {
        const char* module;
        const char* plug;
        std::string patch_values[2];
        std::string engine_values[2]; // as engine_start_text gives them
        // A list memory keeps only items of its list, which it takes from the list input its
        // "List Out" feeds: the module and input wired to it, if any.
        const char* list_module = nullptr;
        const char* list_input = nullptr;
    };
    const std::string rising = "(-5,-5)(5,5)";
    const std::string falling = "(-5,5)(5,-5)";
    const row rows[] = {
        {"PatchMemFloatIn", "Value", {"2.5", "7.25"}, {std::to_string(2.5f), std::to_string(7.25f)}},
        {"Patch Mem - Text in", "Value", {"first", "second"}, {"first", "second"}},
        {"WaveShaper", "shape", {rising, falling}, {rising, falling}},
        {"WaveShaper2", "shape", {"x", "x*x"}, {"x", "x*x"}},
        {"PatchMemListIn2", "Value", {"1", "2"}, {"1", "2"}, "Oscillator", "Waveform"},
    };
    for (const row& r : rows) {
        // The patch edited last is the other one, so its value is what a stale copy would hold.
        for (const int current : {0, 1}) {
            SCOPED_TRACE(testing::Message() << r.module << ", on patch " << current);
            CKorvantisDocBase document;
            ASSERT_TRUE(document.OnNewDocument());
            CContainer* main = document.GetMainContainer();
            test::patch_builder build{*main};
            CUG* module = build.add(r.module, "Stored", 10, 10);
            ASSERT_NE(module, nullptr);
            CPlug2* plug = build.plug(module, r.plug);
            ASSERT_NE(plug, nullptr);
            ASSERT_NE(dynamic_cast<CPlugFeature4*>(plug), nullptr);
            ASSERT_TRUE(plug->IsPatchParameter());
            if (r.list_module != nullptr) {
                CUG* fed = build.add(r.list_module, "Fed", 200, 10);
                ASSERT_NE(fed, nullptr);
                build.wire(module, "List Out", fed, r.list_input);
                ASSERT_TRUE(build.ok);
            }
            for (const int patch : {current, 1 - current}) {
                main->SelectPatch(patch);
                plug->set_value_text(r.patch_values[patch]);
            }
            main->SelectPatch(current);
            ASSERT_EQ(main->GetPatchManager()->GetCurrentPatch(), current);
            EXPECT_EQ(plug->get_value_text(), r.patch_values[current]) << "the patch change reached the plug";
            std::unique_ptr<CPlug2> spare = plug->Clone();
            ASSERT_NE(spare, nullptr);
            EXPECT_EQ(spare->GetStoredValueText(), r.patch_values[current]) << "the spare's own text";
            EXPECT_EQ(spare->get_value_text(), r.patch_values[current]) << "the spare's value";
            spare.reset();

            test::engine_harness h;
            document_graph_builder graph(*main);
            ASSERT_NE(graph.build(h.master), nullptr);
            auto* twin = dynamic_cast<ug_base*>(module->GetDspObject());
            ASSERT_NE(twin, nullptr);
            UPlug* engine = twin->get_plug_by_name(r.plug);
            ASSERT_NE(engine, nullptr);
            EXPECT_EQ(engine_start_text(*engine), r.engine_values[current]);

            // What is saved is the current patch's value, and reading the plug's text does not
            // change those bytes.
            const std::vector<uint8_t> before = saved_plug_bytes(*plug);
            (void)plug->GetValueText();
            EXPECT_EQ(saved_plug_bytes(*plug), before);
            graph.delete_engine_graph();
        }
    }
    EXPECT_TRUE(ui.message_boxes.empty());
}

} // namespace
} // namespace kv
