#include <gtest/gtest.h>

#include "model/document/objects/engine_link.h"
#include "model/document/objects/engine_suspend_guard.h"
#include "model/editing_fixture.h"

#include <memory>
#include <string>
#include <vector>

namespace kv {
namespace {

using test::recording_engine;

// A change the engine takes in only at its start restarts a running engine at once, but inside a
// guarded edit only once, when the outermost guard ends: never on a half-made patch.
TEST(EngineSuspendGuardTest, RestartIfRunningRestartsARunningEngineOnceAfterTheEdit) {
    struct Case {
        const char* name;
        bool running;         // when the change (or the edit around it) begins
        int guards;           // guards around the change
        bool started_in_edit; // something started the engine inside the edit before the change
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        {"stopped, alone", false, 0, false, {}},
        {"running, alone", true, 0, false, {"play"}},
        {"running, in an edit", true, 1, false, {"stop", "play"}},
        {"running, in nested edits", true, 2, false, {"stop", "play"}},
        {"stopped, in an edit", false, 1, false, {}},
        {"started inside the edit", false, 1, true, {"play", "stop", "play"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recording_engine engine;
        engine.running = c.running;
        {
            std::vector<std::unique_ptr<EngineSuspendGuard>> edit;
            for (int i = 0; i < c.guards; ++i) edit.push_back(std::make_unique<EngineSuspendGuard>(engine));
            if (c.started_in_edit) engine.PlayActiveDocument();
            EngineSuspendGuard::RestartIfRunning(engine);
            if (c.guards > 0) {
                EXPECT_FALSE(engine.running) << "the edit goes on with the engine stopped";
            }
            while (!edit.empty()) edit.pop_back();
        }
        EXPECT_EQ(engine.calls, c.calls);
        EXPECT_EQ(engine.running, c.running || c.started_in_edit);
    }
}

} // namespace
} // namespace kv
