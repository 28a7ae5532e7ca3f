#include "model/document/objects/engine_suspend_guard.h"

#include "model/document/objects/engine_link.h"

#include <utility>

namespace kv {

namespace {

// The guards alive on this thread, and the engine the outermost one restarts (null: none was
// running when a guard of the nest began).
struct suspension {
    int depth = 0;
    engine_link* restart = nullptr;
};

thread_local suspension nest;

void leave() noexcept {
    if (--nest.depth > 0 || nest.restart == nullptr) return;
    engine_link* engine = std::exchange(nest.restart, nullptr);
    try {
        engine->PlayActiveDocument();
    } catch (...) {
        // The start reports its own failures; what escapes it (memory) cannot be told from here,
        // and the edit's own exception, when there is one, is the one to reach the caller.
    }
}

} // namespace

EngineSuspendGuard::EngineSuspendGuard() : EngineSuspendGuard(get_engine_link()) {}

EngineSuspendGuard::EngineSuspendGuard(engine_link& engine) {
    ++nest.depth;
    try {
        if (engine.IsAudioRunning()) {
            // Owed before the stop: a stop that fails half way still ends in a restart.
            nest.restart = &engine;
            engine.StopAudio();
        }
    } catch (...) {
        // The engine host's stop may throw (memory, its own failure); the caller gets that, and
        // the nest is left as the guard's end would leave it, with the restart owed tried.
        leave();
        throw;
    }
}

EngineSuspendGuard::~EngineSuspendGuard() {
    leave();
}

void EngineSuspendGuard::RestartIfRunning() {
    RestartIfRunning(get_engine_link());
}

void EngineSuspendGuard::RestartIfRunning(engine_link& engine) {
    if (nest.depth > 0) {
        // The nest's outermost guard owes the restart; a guard of the nest stops the engine for it.
        const EngineSuspendGuard owed(engine);
        return;
    }
    if (engine.IsAudioRunning()) engine.PlayActiveDocument();
}

} // namespace kv
