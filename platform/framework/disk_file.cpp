#include "platform/framework/disk_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kv::platform {

namespace {

using Cause = FileException::Cause;

FileException error_from_errno(const std::string& path, int err, const std::string& what = {}) {
    auto cause = Cause::io_error;
    switch (err) {
    case ENOENT:
    case ENOTDIR:
        cause = Cause::not_found;
        break;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
        cause = Cause::access_denied;
        break;
    case ENOSPC:
    case EDQUOT:
        cause = Cause::disk_full;
        break;
    case EFBIG:
        cause = Cause::size_limit;
        break;
    case EINVAL:
    case ESPIPE:
    case EOVERFLOW:
        cause = Cause::bad_seek;
        break;
    case EMFILE:
    case ENFILE:
    case ENAMETOOLONG:
    case ELOOP:
        cause = Cause::generic;
        break;
    case EROFS:
        // Its own words: "access denied" would send the user to the file's permissions.
        return FileException(Cause::read_only_file_system, path, what);
    default:
        break;
    }
    std::string detail = std::strerror(err);
    if (!what.empty()) detail = what + ": " + detail;
    return FileException(cause, path, detail);
}

// What a path that is not a regular file names, for messages.
const char* kind_of(mode_t mode) {
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "an entry of an unknown kind";
}

int64_t to_nanoseconds(const struct timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

} // namespace

DiskFile::DiskFile(const std::string& path, Mode mode) {
    Open(path, mode);
}

DiskFile::~DiskFile() {
    close_quietly();
}

DiskFile::DiskFile(DiskFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {
    path_.swap(other.path_);
}

DiskFile& DiskFile::operator=(DiskFile&& other) noexcept {
    if (this != &other) {
        close_quietly();
        fd_ = std::exchange(other.fd_, -1);
        path_.swap(other.path_);
        other.path_.clear();
    }
    return *this;
}

void DiskFile::Open(const std::string& path, Mode mode) {
    close_quietly();
    path_ = path;
    int flags = O_CLOEXEC;
    switch (mode) {
    case Mode::read:
        flags |= O_RDONLY;
        break;
    case Mode::write:
        flags |= O_WRONLY | O_CREAT | O_TRUNC;
        break;
    case Mode::read_write:
        flags |= O_RDWR | O_CREAT | O_TRUNC;
        break;
    }
    // Never blocking: a named pipe without a writer (or a reader, for writing) would hold the open
    // for ever. What opens is looked at before it is used.
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_NONBLOCK, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // A pipe that nobody reads refuses a writer at once; say what it is.
        if (errno == ENXIO) throw FileException(Cause::access_denied, path, "is a named pipe, not a file");
        throw error_from_errno(path, errno, "cannot open");
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        throw error_from_errno(path, err, "cannot open");
    }
    // A folder opens read-only without complaint; reading it would fail later and less clearly.
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        throw FileException(Cause::access_denied, path, "is a folder");
    }
    // Everything read (documents, samples, MIDI files, banks, SoundFonts) is a regular file: a
    // pipe or a device would stall the reader or never end. Writing may go to a device
    // (/dev/full plays a full disk).
    if (mode == Mode::read && !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw FileException(Cause::access_denied, path,
                            std::string("is ") + kind_of(st.st_mode) + ", not a file");
    }
    // From here on reads and writes wait for the device as usual.
    const int status = ::fcntl(fd, F_GETFL);
    if (status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    fd_ = fd;
}

void DiskFile::Close() {
    if (fd_ < 0) return;
    // The descriptor is gone after close() whatever it returns; retrying could close another one.
    const int rc = ::close(std::exchange(fd_, -1));
    if (rc != 0 && errno != EINTR) throw error_from_errno(path_, errno, "cannot close");
}

void DiskFile::adopt(int fd, std::string path) noexcept {
    close_quietly();
    fd_ = fd;
    path_ = std::move(path);
}

void DiskFile::close_quietly() noexcept {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

void DiskFile::check_open() const {
    if (fd_ < 0) throw FileException(Cause::generic, path_, "the file is not open");
}

size_t DiskFile::Read(void* buffer, size_t count) {
    check_open();
    auto* out = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(fd_, out + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw error_from_errno(path_, errno, "cannot read");
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

void DiskFile::Write(const void* buffer, size_t count) {
    check_open();
    const auto* in = static_cast<const char*>(buffer);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd_, in + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw error_from_errno(path_, errno, "cannot write");
        }
        // A write that takes nothing and reports no error only happens on a full device.
        if (n == 0) throw FileException(Cause::disk_full, path_, "cannot write");
        done += static_cast<size_t>(n);
    }
}

uint64_t DiskFile::Seek(int64_t offset, SeekFrom from) {
    check_open();
    int whence = SEEK_SET;
    if (from == SeekFrom::current) whence = SEEK_CUR;
    if (from == SeekFrom::end) whence = SEEK_END;
    const off_t pos = ::lseek(fd_, static_cast<off_t>(offset), whence);
    if (pos < 0) {
        const int err = errno;
        throw FileException(Cause::bad_seek, path_, std::strerror(err));
    }
    return static_cast<uint64_t>(pos);
}

uint64_t DiskFile::GetPosition() const {
    check_open();
    const off_t pos = ::lseek(fd_, 0, SEEK_CUR);
    if (pos < 0) throw error_from_errno(path_, errno, "cannot tell the position");
    return static_cast<uint64_t>(pos);
}

uint64_t DiskFile::GetLength() const {
    check_open();
    struct stat st {};
    if (::fstat(fd_, &st) != 0) throw error_from_errno(path_, errno, "cannot get the length");
    return static_cast<uint64_t>(st.st_size);
}

void DiskFile::SetLength(uint64_t length) {
    check_open();
    int rc;
    do {
        rc = ::ftruncate(fd_, static_cast<off_t>(length));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) throw error_from_errno(path_, errno, "cannot set the length");
}

void DiskFile::Flush() {
    check_open();
    // Pipes and character devices cannot be synchronised and have nothing to make durable.
    if (::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS)
        throw error_from_errno(path_, errno, "cannot flush");
}

int64_t DiskFile::GetLastWriteTime() const {
    check_open();
    struct stat st {};
    if (::fstat(fd_, &st) != 0) throw error_from_errno(path_, errno, "cannot get the last-write time");
    return to_nanoseconds(st.st_mtim);
}

int64_t DiskFile::last_write_time(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return 0;
        throw error_from_errno(path, errno, "cannot get the last-write time");
    }
    return to_nanoseconds(st.st_mtim);
}

bool DiskFile::exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

void DiskFile::remove(const std::string& path) {
    if (::unlink(path.c_str()) != 0) throw error_from_errno(path, errno, "cannot remove");
}

void DiskFile::rename(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0)
        throw error_from_errno(from, errno, "cannot rename to " + to);
}

} // namespace kv::platform
