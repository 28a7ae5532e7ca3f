#pragma once
// Freeing many small objects at once with the C library's deferred joining turned off.

namespace kv::platform {

// While one lives, a freed small block is joined with its free neighbours as it is freed, instead
// of being held back in the C library's fast bins and joined later in bulk. Closing a large
// document frees tens of thousands of small objects at once; held back, they are joined long after
// they left the cache, and the close costs more per object the larger the document. Only around
// such a close: the program's other allocations keep the library's default, under which a large
// document's modules are laid out as they always were and its render keeps its speed. The last
// scope to end gives the library its default back. Any thread but the engine's.
class eager_free_scope {
  public:
    eager_free_scope() noexcept;
    ~eager_free_scope();
    eager_free_scope(const eager_free_scope&) = delete;
    eager_free_scope& operator=(const eager_free_scope&) = delete;
};

} // namespace kv::platform
