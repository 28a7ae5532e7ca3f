#include "platform/framework/safe_write.h"

#include "platform/framework/file.h"
#include "platform/framework/text.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::platform {

namespace {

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

} // namespace

void write_file_safely(const std::string& path, const std::vector<uint8_t>& bytes) {
    const std::filesystem::path target(path);
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    // Short fixed-length temporary names stay valid however long the target's name is.
    std::string tmpl;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tmpl = (folder / format(".kvsave-%08x", temp_suffix())).string();
        // O_EXCL never reuses another file; 0666 lets the umask decide, as for any new file.
        fd = ::open(tmpl.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) throw error_from_errno(path, errno);
    }
    if (fd < 0) throw error_from_errno(path, EEXIST);

    auto fail = [&](int err) {
        ::close(fd);
        ::unlink(tmpl.c_str());
        throw error_from_errno(path, err);
    };
    // Keep the permissions of the file being replaced.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) fail(errno);
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(tmpl.c_str());
        throw error_from_errno(path, err);
    }
    if (::rename(tmpl.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmpl.c_str());
        throw error_from_errno(path, err);
    }
    // Make the rename itself durable.
    const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

void write_file_safely(const std::string& path, const std::function<void(File&)>& writer) {
    MemFile mem;
    mem.SetFilePath(path);
    writer(mem);
    write_file_safely(path, mem.Detach());
}

} // namespace kv::platform
