#include "platform/dynlib/dynlib.h"

#include "platform/dynlib/plugin_scope.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <utility>

namespace kv::platform {

namespace {

// The loader runs a library's initialisers while it maps it and its finalisers while it unmaps
// it: that is the library's own code, named for the crash marker unless the caller already named
// the library (a private copy is known by the file it was copied from).
// The library is listed by that name before it is mapped, so that a fault anywhere in its code,
// on any thread, names it; slot is its place in the list, -1 when it has none.
void* load_named(const char* file, const std::string& named, int& slot) {
    const char* name = current_plugin() != nullptr ? current_plugin() : named.c_str();
    const plugin_scope inside(name);
    slot = enter_plugin_library(name);
    void* handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (handle != nullptr) {
        place_plugin_library(slot, handle);
    } else {
        leave_plugin_library(slot);
        slot = -1;
    }
    return handle;
}

} // namespace

DynamicLibrary::~DynamicLibrary() {
    close();
}

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), path_(std::move(other.path_)),
      loaded_from_(std::move(other.loaded_from_)), error_(std::move(other.error_)),
      slot_(std::exchange(other.slot_, -1)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, nullptr);
        path_ = std::move(other.path_);
        loaded_from_ = std::move(other.loaded_from_);
        error_ = std::move(other.error_);
        slot_ = std::exchange(other.slot_, -1);
    }
    return *this;
}

bool DynamicLibrary::open(const std::string& path) {
    close();
    path_ = path;
    error_.clear();
    // A bare name would make the loader search the system's library folders; plug-ins are always
    // named by where they were found.
    const std::string name = path.find('/') == std::string::npos ? "./" + path : path;
    dlerror();
    handle_ = load_named(name.c_str(), path_, slot_);
    if (handle_ == nullptr) {
        const char* text = dlerror();
        error_ = text != nullptr ? text : path + ": cannot be loaded";
        return false;
    }
    loaded_from_ = name;
    return true;
}

namespace {

// The user's temporary folder: $TMPDIR when it names one, else /tmp.
std::string temporary_folder() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && tmp[0] == '/' ? std::string(tmp) : std::string("/tmp");
}

std::string file_name_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Copies from to a new file at to, which nobody else may write; the reason on failure.
std::string copy_file_privately(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    if (!in) return from + ": cannot be read (" + std::strerror(errno) + ")";
    // O_EXCL: the name is new inside a folder that only this user may enter.
    const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
    if (fd < 0) return to + ": cannot be made (" + std::strerror(errno) + ")";
    char buffer[65536];
    std::string why;
    while (why.empty() && in) {
        in.read(buffer, sizeof buffer);
        const std::streamsize got = in.gcount();
        for (std::streamsize done = 0; done < got;) {
            const ssize_t n = ::write(fd, buffer + done, static_cast<size_t>(got - done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                why = to + ": cannot be written (" + std::strerror(errno) + ")";
                break;
            }
            done += n;
        }
    }
    if (why.empty() && in.bad()) why = from + ": cannot be read";
    if (::close(fd) != 0 && why.empty()) why = to + ": cannot be written (" + std::strerror(errno) + ")";
    return why;
}

} // namespace

bool DynamicLibrary::open_private_copy(const std::string& path) {
    close();
    path_ = path;
    error_.clear();
    std::string folder = temporary_folder() + "/korvantis-module-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) {
        error_ = folder + ": cannot be made (" + std::strerror(errno) + ")";
        return false;
    }
    const std::string copy = folder + "/" + file_name_of(path);
    error_ = copy_file_privately(path, copy);
    if (error_.empty()) {
        dlerror();
        handle_ = load_named(copy.c_str(), path_, slot_);
        if (handle_ == nullptr) {
            const char* text = dlerror();
            error_ = text != nullptr ? text : path + ": cannot be loaded";
        } else {
            loaded_from_ = copy;
        }
    }
    ::unlink(copy.c_str());
    ::rmdir(folder.c_str());
    return handle_ != nullptr;
}

void DynamicLibrary::close() noexcept {
    if (handle_ != nullptr) {
        const plugin_scope inside(current_plugin() != nullptr ? current_plugin() : path_.c_str());
        dlclose(handle_);
    }
    // The loader may keep it mapped for another holder, which has a place of its own.
    leave_plugin_library(std::exchange(slot_, -1));
    handle_ = nullptr;
    loaded_from_.clear();
}

bool DynamicLibrary::keep_loaded() noexcept {
    if (handle_ == nullptr) return false;
    // The loader finds the mapped library by the name it was loaded under, also when that was a
    // private copy deleted since; the flag stays with the library after this handle is released.
    void* pinned = dlopen(loaded_from_.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    if (pinned == nullptr) return false;
    dlclose(pinned);
    // Mapped for good: it stays listed after this handle goes.
    slot_ = -1;
    return true;
}

void* DynamicLibrary::symbol(const char* name) const noexcept {
    if (handle_ == nullptr || name == nullptr) return nullptr;
    return dlsym(handle_, name);
}

namespace {

// The path with every link resolved, or empty when it does not exist.
std::string resolved(const std::string& path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : std::string();
}

// Why someone other than the user could change this file or folder; empty when nobody can.
std::string writable_by_others(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return path + ": cannot be examined";
    if (info.st_uid != geteuid() && info.st_uid != 0) return path + ": belongs to another user";
    if ((info.st_mode & S_IWOTH) != 0) return path + ": every user may change it";
    if ((info.st_mode & S_IWGRP) != 0 && info.st_gid != getegid())
        return path + ": its group's members may change it";
    return {};
}

} // namespace

std::string untrusted_library_reason(const std::string& root, const std::string& path) {
    const std::string real_root = resolved(root);
    const std::string real_path = resolved(path);
    if (real_root.empty() || real_path.empty()) return path + ": cannot be examined";
    const std::string prefix = real_root == "/" ? real_root : real_root + "/";
    if (!real_path.starts_with(prefix)) return path + ": leads out of the module folder to " + real_path;
    // The file, then each folder above it up to and including root.
    std::string at = real_path;
    for (;;) {
        if (std::string why = writable_by_others(at); !why.empty()) return why;
        if (at == real_root) return {};
        const size_t slash = at.rfind('/');
        at = slash == 0 ? std::string("/") : at.substr(0, slash);
    }
}

std::string library_path_of(const void* address) {
    Dl_info info{};
    if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
    return info.dli_fname;
}

} // namespace kv::platform
