#include "platform/dynlib/dynlib.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include <utility>

namespace kv::platform {

DynamicLibrary::~DynamicLibrary() {
    close();
}

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), path_(std::move(other.path_)),
      error_(std::move(other.error_)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, nullptr);
        path_ = std::move(other.path_);
        error_ = std::move(other.error_);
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
    handle_ = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* text = dlerror();
        error_ = text != nullptr ? text : path + ": cannot be loaded";
        return false;
    }
    return true;
}

void DynamicLibrary::close() noexcept {
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = nullptr;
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

} // namespace kv::platform
