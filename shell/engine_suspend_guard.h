#pragma once
// Stops a running engine for the length of an edit that changes what the engine runs, and starts
// it again on the open document when the edit is done. Does nothing when no engine runs.
//
// GUI thread.

namespace kv {

class CKorvantisAppBase;

class EngineSuspendGuard {
  public:
    explicit EngineSuspendGuard(CKorvantisAppBase& app);
    ~EngineSuspendGuard();
    EngineSuspendGuard(const EngineSuspendGuard&) = delete;
    EngineSuspendGuard& operator=(const EngineSuspendGuard&) = delete;

  private:
    // The application when this guard stopped its engine; null otherwise.
    CKorvantisAppBase* stopped_ = nullptr;
};

} // namespace kv
