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
#include "tools/document_player.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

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

        document_graph_builder builder(*main);
        test::playing_app app;
        app.document = &builder;
        app.driver.paced = true;
        app.StartEngine(&builder);
        ASSERT_TRUE(app.IsAudioRunning());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        const auto execs = [&] {
            int n = 0;
            for (const auto& c : links.calls)
                if (c.what.rfind("exec ", 0) == 0) {
                    EXPECT_EQ(c.what, "exec marker \"two words\"");
                    EXPECT_EQ(c.subject, &document);
                    ++n;
                }
            return n;
        };
        while (execs() == 0 && std::chrono::steady_clock::now() < deadline) {
            app.PumpEngineMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // A held trigger starts nothing more while the engine goes on.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        app.PumpEngineMessages();
        app.StopEngine();
        app.PumpEngineMessages();
        EXPECT_EQ(execs(), 1);
    }
    platform::set_user_services(nullptr);
}

} // namespace
} // namespace kv
