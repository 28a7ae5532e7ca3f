// A panel knob turned while the engine plays: the GUI thread turns a slider's knob 10,000 times
// (as its widget does, through the control's parameter) and stores values into other patches,
// while the engine thread plays block after block and changes program now and then. The twin is
// made through the installed graph link, so values reach the engine as they do in the program:
// in "ctlv" messages through the editor-to-engine queue and in the published table of every
// patch. After each block the engine's value must be at least the last one sent before it, and
// after a program change it must be that patch's own value; ThreadSanitizer must find no race.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <memory>
#include <thread>

#include "common/app_services.h"
#include "editors/control.h"
#include "engine/bridge/graph_builder.h"
#include "model/base/model_services.h"
#include "model/catalogue/module_factory.h"
#include "model/document/objects/plug.h"
#include "modules/control/slider_controls.h"
#include "support/wait.h"
#include "tools/engine_harness.h"
#include "tools/module_rig.h"

namespace kv::panel_knob_tsan_test {
namespace {

constexpr int32_t block = 64;
constexpr int32_t programs = 4;
constexpr double patch_step = 100000.0; // patch p stores p * patch_step + n

// What the engine's value (sample units) holds back as the stored number.
long stored_of(float value) {
    return std::lround(static_cast<double>(value) * 10.0);
}

TEST(PanelKnobThreads, AKnobTurnedWhileTheEnginePlaysAndChangesProgram) {
    test::register_catalogue();
    register_editor_modules(ModuleFactory::Instance());
    engine_link* kept_twins = program_model_services().engine_twins;
    patch_engine_link* kept_patch_engines = program_model_services().patch_engines;
    install_engine_graph_link();

    test::engine_harness h(block, 44100.0f);
    std::unique_ptr<CUG> made{ModuleFactory::Instance().CreateModule("Slider")};
    auto* doc = dynamic_cast<Ctl_Slider*>(made.get());
    ASSERT_NE(doc, nullptr);
    doc->Initialise(false);
    doc->FindPlug("Hi Value")->SetValueText("1000000"); // room for every patch's numbers
    for (int32_t p = 1; p < programs; ++p) doc->SetPatchValueDouble(p, p * patch_step);

    engine_graph_link& link = get_engine_graph_link();
    link.begin_build(h.master);
    std::unique_ptr<engine_module> twin = doc->CreateDspObject();
    link.end_build();
    auto* slider = dynamic_cast<ug_slider*>(twin.get());
    ASSERT_NE(slider, nullptr);
    (void)twin.release();
    h.container.add_module(std::unique_ptr<ug_base>(slider));
    h.start();

    // Written by the GUI thread once a value is stored and sent: the knob's value (patch 0) as the
    // engine holds it, and the count stored into each other patch.
    std::atomic<float> sent{0.0f};
    std::array<std::atomic<long>, programs> stored{};
    std::atomic<bool> done{false};
    std::atomic<long> blocks{0};
    std::atomic<int> late{0}, foreign{0};
    std::thread engine([&] {
        int32_t program = 0;
        for (long b = 0; !done.load(); ++b) {
            const float sent_before = sent.load();
            if (b % 50 == 49) {
                // A program change within the block, as a Patch Select module's reaches the control.
                program = (program + 1) % programs;
                slider->add_event(slider->make_event(h.master.clock, UET_PROG_CHANGE, program), true);
            }
            const long stored_before = stored[static_cast<size_t>(program)].load();
            h.step(block);
            const long v = stored_of(slider->value);
            if (v / static_cast<long>(patch_step) != program) ++foreign;
            if (program == 0 && slider->value < sent_before) ++late;
            if (program != 0 && b % 50 == 49 && v % static_cast<long>(patch_step) < stored_before) ++late;
            ++blocks;
        }
    });

    generic_parameter& knob = *doc;
    const double hi = 1000000.0;
    for (int k = 1; k <= 10000; ++k) {
        knob.set_normalised(static_cast<float>(k) / 10000.0f * 0.05f); // 0 .. 50,000: patch 0's numbers
        sent.store(static_cast<float>(doc->GetPatchValueDouble(0) * 0.1));
        const int32_t p = 1 + k % (programs - 1);
        doc->SetPatchValueDouble(p, p * patch_step + k);
        stored[static_cast<size_t>(p)].store(k);
        if (k % 100 == 0) {
            const long until = blocks.load() + 2;
            if (!test::spin_until([&] { return blocks.load() >= until; })) {
                ADD_FAILURE() << "the engine thread stopped playing at block " << blocks.load();
                break;
            }
        }
    }
    EXPECT_TRUE(test::wait_until([&] { return blocks.load() >= 1000; })) << "blocks played " << blocks.load();
    done = true;
    engine.join();
    h.stop();

    EXPECT_EQ(late.load(), 0) << "a block ended with a value older than the one sent before it";
    EXPECT_EQ(foreign.load(), 0) << "a program played another patch's value";
    for (int32_t p = 1; p < programs; ++p)
        EXPECT_EQ(static_cast<long>(doc->GetPatchValueDouble(p)) / static_cast<long>(patch_step), p);
    EXPECT_NEAR(doc->GetPatchValueDouble(0), hi * 0.05, 1.0) << "the knob's last turn";

    doc->ClearDspObject();
    link.forget_graph(&h.master);
    program_model_services().engine_twins = kept_twins;
    program_model_services().patch_engines = kept_patch_engines;
}

} // namespace
} // namespace kv::panel_knob_tsan_test
