#pragma once
// Which plug-in library the calling thread is inside: its loader's initialisers and finalisers,
// its entry points, its process calls. A fatal signal's handler reads it to name the library that
// took the program down (platform/process/process.h, install_crash_marker), so that the next start
// can leave that library out.
//
// Any thread, the audio path included: entering and leaving a scope costs two stores to a
// thread-local variable; nothing allocates, locks or waits.

namespace kv::platform {

// The library whose code the calling thread is inside; null when none.
const char* current_plugin() noexcept;

// Marks the calling thread as inside the library at path for the scope's life; scopes nest, the
// innermost naming the library. The text must outlive the scope.
class plugin_scope {
  public:
    explicit plugin_scope(const char* path) noexcept;
    ~plugin_scope();
    plugin_scope(const plugin_scope&) = delete;
    plugin_scope& operator=(const plugin_scope&) = delete;

  private:
    const char* previous_;
};

} // namespace kv::platform
