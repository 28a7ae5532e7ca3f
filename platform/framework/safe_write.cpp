#include "platform/framework/safe_write.h"

#include "platform/framework/file.h"
#include "platform/framework/text.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::platform {

namespace {

constexpr std::string_view save_prefix = ".kvsave-";
constexpr std::string_view old_recording_prefix = ".kvrec-";

FileException error_from_errno(const std::string& path, int err) {
    auto cause = FileException::Cause::io_error;
    if (err == ENOENT || err == ENOTDIR) cause = FileException::Cause::not_found;
    if (err == EACCES || err == EPERM || err == EROFS) cause = FileException::Cause::access_denied;
    if (err == ENOSPC || err == EDQUOT) cause = FileException::Cause::disk_full;
    return FileException(cause, path, std::strerror(err));
}

unsigned temp_suffix() {
    static thread_local std::mt19937 gen{std::random_device{}()};
    return gen();
}

// A hidden name in folder that tells which process made it. Short, so that it is valid however
// long the destination's own name is.
std::string hidden_name(const std::string& folder) {
    const std::string name =
        std::string(save_prefix) + format("%d-%08x", static_cast<int>(::getpid()), temp_suffix());
    return (std::filesystem::path(folder) / name).string();
}

std::string folder_of(const std::string& path) {
    const std::filesystem::path target(path);
    return target.has_parent_path() ? target.parent_path().string() : std::string(".");
}

// The superuser may write anything, but a file whose write bits are all off was made read-only by
// its owner on purpose, and a save must not slip past that through the folder's permission.
void refuse_read_only(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    if ((st.st_mode & 0222) == 0 || ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
        throw error_from_errno(path, EACCES); // what a read-only folder gives
}

// The process id in a hidden save name, or 0 for a name without one.
pid_t owner_of(std::string_view name) {
    if (!name.starts_with(save_prefix)) return 0;
    name.remove_prefix(save_prefix.size());
    const size_t dash = name.find('-');
    if (dash == std::string_view::npos || dash == 0) return 0;
    pid_t pid = 0;
    for (char c : name.substr(0, dash)) {
        if (c < '0' || c > '9' || pid > 100'000'000) return 0;
        pid = pid * 10 + (c - '0');
    }
    return pid;
}

bool is_running(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

} // namespace

void remove_save_leftovers(const std::string& folder) noexcept {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    const int dir_fd = ::dirfd(dir);
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (!name.starts_with(save_prefix) && !name.starts_with(old_recording_prefix)) continue;
        // Another process's save in progress keeps its file; a name without an owner comes from
        // an older version that is not saving any more.
        const pid_t owner = owner_of(name);
        if (owner == self || (owner != 0 && is_running(owner))) continue;
        struct stat st {};
        if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        ::unlinkat(dir_fd, entry->d_name, 0);
    }
    ::closedir(dir);
}

SafeFile::SafeFile(const std::string& path) : destination_(path), folder_(folder_of(path)) {
    refuse_read_only(path);
    // A save killed between naming its finished file and the rename left that name; clearing it
    // first means one crashed save leaves nothing once the next one has started.
    remove_save_leftovers(folder_);
    // 0666 lets the umask decide, as for any new file.
    int fd = ::open(folder_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        throw error_from_errno(path, errno);
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temp_name_ = hidden_name(folder_);
        fd = ::open(temp_name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) throw error_from_errno(path, errno);
    }
    if (fd < 0) throw error_from_errno(path, EEXIST);
    // Keep the permissions of the file being replaced.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
    adopt(fd, path);
}

SafeFile::~SafeFile() {
    Discard();
}

void SafeFile::Discard() noexcept {
    close_quietly();
    if (!temp_name_.empty()) ::unlink(temp_name_.c_str());
    temp_name_.clear();
}

void SafeFile::Commit() {
    const int fd = descriptor();
    if (fd < 0) throw FileException(FileException::Cause::generic, destination_, "the file is not open");
    auto fail = [&](int err) {
        Discard();
        throw error_from_errno(destination_, err);
    };
    if (::fsync(fd) != 0) fail(errno);
    try {
        // The user may have made the file read-only while it was being written.
        refuse_read_only(destination_);
    } catch (const FileException&) {
        Discard();
        throw;
    }
    if (temp_name_.empty()) {
        // Naming the finished file opens the only window in which a crash leaves a trace; the
        // rename follows at once, and the next save in this folder removes such a trace.
        const std::string self = format("/proc/self/fd/%d", fd);
        for (int attempt = 0; temp_name_.empty(); ++attempt) {
            const std::string name = hidden_name(folder_);
            // Linking by descriptor needs a privilege; the /proc path does the same for anyone.
            int rc = ::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
            if (rc != 0 && errno != EEXIST)
                rc = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
            if (rc == 0) {
                temp_name_ = name;
            } else if (errno != EEXIST || attempt >= 100) {
                fail(errno);
            }
        }
    }
    if (::rename(temp_name_.c_str(), destination_.c_str()) != 0) fail(errno);
    temp_name_.clear();
    close_quietly();
    // Make the rename itself durable.
    const int dfd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

void write_file_safely(const std::string& path, const std::vector<uint8_t>& bytes) {
    SafeFile file(path);
    file.Write(bytes.data(), bytes.size());
    file.Commit();
}

void write_file_safely(const std::string& path, const std::function<void(File&)>& writer) {
    MemFile mem;
    mem.SetFilePath(path);
    writer(mem);
    write_file_safely(path, mem.Detach());
}

} // namespace kv::platform
