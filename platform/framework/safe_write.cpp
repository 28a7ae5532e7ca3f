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
    if (err == EACCES || err == EPERM) cause = FileException::Cause::access_denied;
    if (err == ENOSPC || err == EDQUOT) cause = FileException::Cause::disk_full;
    if (err == EFBIG) cause = FileException::Cause::size_limit;
    // The cause's own words say it all.
    if (err == EROFS) return FileException(FileException::Cause::read_only_file_system, path, {});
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

// The name a visible save of destination is written under: ".recording" before its extension,
// and a number after it for the second and later tries. A crashed recording under that name is
// the user's, so a name in use is never taken over.
std::string visible_name(const std::string& destination, int attempt) {
    const std::filesystem::path target(destination);
    std::string name = target.stem().string() + ".recording";
    if (attempt > 0) name += format("-%d", attempt + 1);
    name += target.extension().string();
    return (target.parent_path() / name).string();
}

std::string folder_of(const std::string& path) {
    const std::filesystem::path target(path);
    return target.has_parent_path() ? target.parent_path().string() : std::string(".");
}

// The superuser may write anything, but a file whose write bits are all off was made read-only by
// its owner on purpose, and a save must not slip past that through the folder's permission.
// Errors name shown, the path the user gave.
void refuse_read_only(const std::string& path, const std::string& shown) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    if ((st.st_mode & 0222) == 0) throw error_from_errno(shown, EACCES); // what a read-only folder gives
    // The system's own reason: a read-only file system is not a matter of permissions.
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) throw error_from_errno(shown, errno);
}

// The file a save of path replaces. A symbolic link (or a chain of them) is followed to the file it
// names, so the link stays a link and what it points at gets the new content; a link whose target
// does not exist yet creates the target.
std::string follow_links(const std::string& path) {
    std::filesystem::path current(path);
    // The kernel's own limit for a chain of links.
    constexpr int max_links = 40;
    for (int followed = 0; followed <= max_links; ++followed) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current.string();
        std::error_code error;
        const std::filesystem::path target = std::filesystem::read_symlink(current, error);
        if (error) throw error_from_errno(path, error.value());
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    throw error_from_errno(path, ELOOP);
}

// A file with more than one name cannot be replaced whole: a new file renamed over one name
// leaves the other names on the old content, and writing into the shared file in place could
// leave it half old and half new. Such a save is refused before anything is written.
void refuse_hard_linked(const std::string& path, const std::string& shown) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink <= 1) return;
    throw FileException(FileException::Cause::hard_linked, shown,
                        format("%llu names; a save would part this name from the others, so nothing "
                               "was written. Save under a new name, or remove the other links first",
                               static_cast<unsigned long long>(st.st_nlink)));
}

// The new file takes the old one's owner and group (as far as the saver may give them: the
// superuser any, others a group they belong to), then its permissions; a change of owner
// clears the set-id bits, so the mode comes last.
void keep_owner_and_mode(int fd, const std::string& path, bool owner_too) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return;
    if (owner_too && ::fchown(fd, st.st_uid, st.st_gid) != 0)
        (void)::fchown(fd, static_cast<uid_t>(-1), st.st_gid);
    ::fchmod(fd, st.st_mode & 07777);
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

SafeFile::SafeFile(const std::string& path, Links links, Progress progress)
    : destination_(links == Links::follow ? follow_links(path) : path), folder_(folder_of(destination_)) {
    refuse_read_only(destination_, path);
    if (links == Links::follow) refuse_hard_linked(destination_, path);
    // A save killed between naming its finished file and the rename left that name; clearing it
    // first means one crashed save leaves nothing once the next one has started.
    remove_save_leftovers(folder_);
    // 0666 lets the umask decide, as for any new file.
    int fd = -1;
    if (progress == Progress::hidden) {
        fd = ::open(folder_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            throw error_from_errno(path, errno);
    }
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temp_name_ =
            progress == Progress::hidden ? hidden_name(folder_) : visible_name(destination_, attempt);
        fd = ::open(temp_name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) throw error_from_errno(path, errno);
    }
    if (fd < 0) throw error_from_errno(path, EEXIST);
    keep_owner_and_mode(fd, destination_, links == Links::follow);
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
    const std::string shown = GetFilePath();
    if (fd < 0) throw FileException(FileException::Cause::generic, shown, "the file is not open");
    auto fail = [&](int err) {
        Discard();
        throw error_from_errno(shown, err);
    };
    if (::fsync(fd) != 0) fail(errno);
    try {
        // The user may have made the file read-only while it was being written.
        refuse_read_only(destination_, shown);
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

void write_file_safely(const std::string& path, const std::vector<uint8_t>& bytes, Links links) {
    SafeFile file(path, links);
    file.Write(bytes.data(), bytes.size());
    file.Commit();
}

void write_file_safely(const std::string& path, const std::function<void(File&)>& writer) {
    // Straight into the unnamed file: a copy in memory of a large document would grow by whole
    // reallocations of fresh pages, and cost more per byte the larger the document.
    SafeFile file(path);
    writer(file);
    file.Commit();
}

} // namespace kv::platform
