#pragma once
// Stops a running engine for the length of an edit that changes what the engine runs, and starts
// it again on the active document when the edit ends, however it ends: an edit that throws leaves
// the engine running again as it was. Does nothing when no engine runs.
//
// Guards nest. Only the outermost guard of a nest restarts the engine, and it does so when any
// guard of the nest stopped it: an edit made of smaller guarded edits (an undo step restoring a
// whole patch, a container made of the selection) runs with the engine stopped throughout and
// starts it once, on the finished patch.
//
// The engine is reached through the installed engine link, so the document model, the editors,
// the hosting layer and the shell all use this one guard.
//
// GUI thread (the nest is counted per thread). Stopping waits for the engine to leave; starting
// allocates and may show a message box. A start that fails has told the user why and leaves the
// engine stopped; an engine that did not stop in time has said so, and the restart is still tried.

namespace kv {

class engine_link;

class EngineSuspendGuard {
  public:
    // The installed engine link's engine.
    EngineSuspendGuard();
    explicit EngineSuspendGuard(engine_link& engine);
    ~EngineSuspendGuard();
    EngineSuspendGuard(const EngineSuspendGuard&) = delete;
    EngineSuspendGuard& operator=(const EngineSuspendGuard&) = delete;

    // A change the engine takes in only when it starts (a mute, a program routing, a controller
    // assignment): a running engine starts again on the active document now, or, inside a guarded
    // edit, when its outermost guard ends, once. Does nothing when no engine runs.
    static void RestartIfRunning();
    static void RestartIfRunning(engine_link& engine);
};

} // namespace kv
