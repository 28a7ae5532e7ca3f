#pragma once
// Shared-library loading for plug-in files (module plug-ins, hosted plug-ins, the export
// template). A thin owner of one loaded library: the library stays mapped while the object lives
// and is released when it goes away (the system counts loads of one file, so two objects may hold
// the same library).
//
// GUI thread for loading and unloading (it may run the library's initialisers); symbol look-up
// from any thread while the object lives.

#include <string>

namespace kv::platform {

class DynamicLibrary {
  public:
    DynamicLibrary() = default;
    ~DynamicLibrary();
    DynamicLibrary(DynamicLibrary&& other) noexcept;
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // Loads the file at path (a path with a '/' is never searched for), resolving every symbol
    // now so that a library with missing dependencies fails here and not in a later call. Any
    // library held before is released first. On failure returns false and error() holds the
    // loader's own explanation, which names the file and the cause.
    bool open(const std::string& path);
    // Loads a private copy of the file at path instead of the file itself, so that the file may be
    // replaced on disk and loaded again while this library is still mapped: the copy gets a name
    // of its own in a new folder that only the user may enter (mode 0700) under the temporary
    // folder, and the copy and its folder are deleted as soon as it is mapped (the mapping keeps
    // it alive), so nothing is left behind even when the program dies. error() as for open, or
    // the reason the copy could not be made.
    bool open_private_copy(const std::string& path);
    // Releases the library; nothing when none is held. A library kept loaded stays mapped.
    void close() noexcept;
    // Keeps the library (and everything it brought in) mapped until the process ends, whatever
    // closes it later. For a library that hands code of its own or of the toolkits it pulled in to
    // services that outlive it and cannot take it back, as a plug-in's editor does: an event
    // source of a windowing toolkit in the program's main loop, a registered type, a thread. False
    // when none is held or the loader refused.
    bool keep_loaded() noexcept;
    bool is_open() const noexcept { return handle_ != nullptr; }

    // Address of an exported symbol, or nullptr when the library does not export it (or none is
    // held).
    void* symbol(const char* name) const noexcept;
    // The symbol as a function pointer type, e.g. function<int32_t (*)(int32_t)>("entry").
    template <typename Function>
    Function function(const char* name) const noexcept {
        return reinterpret_cast<Function>(symbol(name));
    }

    // Text of the last failed open; empty after a successful one.
    const std::string& error() const noexcept { return error_; }
    // The path given to the last open.
    const std::string& path() const noexcept { return path_; }
    // The file the loader mapped: path() itself, or the private copy's (deleted) name.
    const std::string& loaded_from() const noexcept { return loaded_from_; }

  private:
    void* handle_ = nullptr;
    std::string path_;
    std::string loaded_from_;
    std::string error_;
    int slot_ = -1; // where the library is listed for the crash record (plugin_scope.h)
};

// Why the library at path, found by a scan of root, must not be loaded; empty when it may be.
// Loading runs the library's code as the user, so only files that nobody else could have placed
// or changed qualify: with links resolved the file lies inside root, and the file and every folder
// from root down to it belong to the user or the administrator and are writable by no other user
// (group write counts only for a group other than the user's own).
std::string untrusted_library_reason(const std::string& root, const std::string& path);

// The file of the loaded library (or program) whose code or data holds the address, as the loader
// mapped it; empty when no loaded file holds it. A library finds its own file with the address of
// one of its functions.
std::string library_path_of(const void* address);

} // namespace kv::platform
