// An OS Command module played from a document: its start request travels from the engine to the
// document's link, the one place the program decides whether anything runs.

#include "editors/module_families.h"
#include "engine/bridge/graph_builder.h"
#include "model/document/container.h"
#include "model/document/document.h"
#include "model/document/objects/doc_services.h"
#include "model/document/objects/plug.h"
#include "model/document/objects/ug.h"
#include "platform/framework/user_services.h"
#include "support/wait.h"
#include "tools/document_player.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace kv {
namespace {

TEST(OsCommandDocument, ATriggerAboveThresholdAtStartReachesTheDocumentLinkOnce) {
    register_all_modules();
    platform::RecordingUserServices ui;
    platform::set_user_services(&ui);
    RecordingDocServices links;
    RecordingDocServices::Installed installed(links);
    {
        CKorvantisDocBase document;
        ASSERT_TRUE(document.OnNewDocument());
        CContainer* main = document.GetMainContainer();
        auto* command = static_cast<CUG*>(main->AddChild(CDocOb::CreateModuleByName("OS Command")));
        ASSERT_NE(command, nullptr);
        command->Initialise(false);
        command->FindPlug("Trigger in")->SetValueText("5");
        command->FindPlug("Command")->SetValueText("marker \"two words\"");
        // A second command on a 55 Hz sine starts at each of its rises: the engine's going on, told
        // by the same path as the command under test.
        auto* beat = static_cast<CUG*>(main->AddChild(CDocOb::CreateModuleByName("Oscillator")));
        auto* later = static_cast<CUG*>(main->AddChild(CDocOb::CreateModuleByName("OS Command")));
        ASSERT_TRUE(beat != nullptr && later != nullptr);
        beat->Initialise(false);
        later->Initialise(false);
        beat->FindPlug("Waveform")->SetValueText("0");
        beat->FindPlug("Pitch")->SetValueText("2");
        later->FindPlug("Command")->SetValueText("beat");
        main->AddWire(beat->FindPlug("Audio Out"), later->FindPlug("Trigger in"));

        document_graph_builder builder(*main);
        test::playing_app app;
        app.document = &builder;
        app.driver.paced = true;
        app.StartEngine(&builder);
        ASSERT_TRUE(app.IsAudioRunning());
        const auto execs = [&](const std::string& command) {
            int n = 0;
            for (const auto& c : links.calls)
                if (c.what == "exec " + command) {
                    EXPECT_EQ(c.subject, &document);
                    ++n;
                }
            return n;
        };
        const auto pumped_until = [&](const auto& done) {
            return test::wait_until(
                [&] {
                    app.PumpEngineMessages();
                    return done();
                },
                test::patience, std::chrono::milliseconds(10));
        };
        ASSERT_TRUE(pumped_until([&] { return execs("marker \"two words\"") > 0; }));
        // A held trigger starts nothing more while the engine goes on: a dozen beats later.
        const int beats = execs("beat");
        ASSERT_TRUE(pumped_until([&] { return execs("beat") >= beats + 12; }));
        app.StopEngine();
        app.PumpEngineMessages();
        for (const auto& c : links.calls) {
            if (c.what.rfind("exec ", 0) == 0) {
                EXPECT_TRUE(c.what == "exec beat" || c.what == "exec marker \"two words\"") << c.what;
            }
        }
        EXPECT_EQ(execs("marker \"two words\""), 1);
    }
    platform::set_user_services(nullptr);
}

} // namespace
} // namespace kv
