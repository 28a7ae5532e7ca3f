#include "shell/engine_suspend_guard.h"

#include "engine/bridge/engine_host.h"

namespace kv {

EngineSuspendGuard::EngineSuspendGuard(CKorvantisAppBase& app) {
    if (!app.IsAudioRunning()) return;
    stopped_ = &app;
    app.StopEngine();
}

EngineSuspendGuard::~EngineSuspendGuard() {
    // An engine that did not stop in time has said so; the restart is still tried.
    if (stopped_ != nullptr) stopped_->PlayActiveDocument();
}

} // namespace kv
