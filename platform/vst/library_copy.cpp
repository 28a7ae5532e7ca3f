/*
 * Copies files into a folder freshly made by mkdtemp and deletes them with it. library_copy::make
 * records folder_, path_ and companion_ as each comes into being, so that remove can undo a
 * half-finished make as well as a complete one. private_temp_file makes just the folder and a path
 * in it, leaving the file to its user.
 */
#include "platform/vst/library_copy.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/framework/text.h"

namespace kv::platform {

namespace {

std::string temporary_root() {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. Trailing slashes go, but a lone "/" stays.
    std::string root = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
}

std::string base_name_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Copies every byte; false with errno set on the first failure.
bool copy_bytes(int from, int to) {
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got == 0) return true;
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // write may take fewer bytes than offered, so the rest is offered again from where it
        // stopped.
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(to, buffer.data() + done, static_cast<size_t>(got - done));
            if (put < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            done += put;
        }
    }
}

} // namespace

library_copy::~library_copy() {
    remove();
}

bool library_copy::copy_file(const std::string& source, const std::string& copy, bool follow_links) {
    const int from = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW));
    if (from < 0) {
        error_ = format("%s: %s", source.c_str(), std::strerror(errno));
        return false;
    }
    // O_EXCL refuses a name that already exists instead of overwriting it.
    const int to = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
    if (to < 0) {
        error_ = format("%s: %s", copy.c_str(), std::strerror(errno));
        ::close(from);
        return false;
    }
    const bool copied = copy_bytes(from, to);
    // Saved because closing the source may change errno.
    const int copy_errno = errno;
    ::close(from);
    // close stands first in the condition so that it runs after a failed copy too; its own failure
    // can be the first report of a write error.
    if (::close(to) != 0 || !copied) {
        error_ = format("copying %s: %s", source.c_str(), std::strerror(copied ? errno : copy_errno));
        ::unlink(copy.c_str());
        return false;
    }
    return true;
}

bool library_copy::make(const std::string& source) {
    remove();
    error_.clear();
    std::string folder = temporary_root() + "/korvantis-plugin-XXXXXX";
    // mkdtemp makes the folder with mode 0700 under a name nobody else holds.
    if (::mkdtemp(folder.data()) == nullptr) {
        error_ =
            format("cannot make a private folder in %s: %s", temporary_root().c_str(), std::strerror(errno));
        return false;
    }
    // Set only after success, so remove never gets the unfilled template.
    folder_ = folder;
    const std::string name = base_name_of(source);
    const std::string copy = folder_ + "/" + name;
    if (!copy_file(source, copy, true)) {
        remove();
        return false;
    }
    path_ = copy;

    // The companion: only a plain file of the user's, never what a link points to.
    const size_t dot = name.rfind('.');
    // For /p/synth.so the stem is synth and the companion /p/synth.dat. A leading dot starts no
    // extension.
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    const size_t slash = source.rfind('/');
    const std::string companion =
        (slash == std::string::npos ? std::string() : source.substr(0, slash + 1)) + stem + ".dat";
    struct stat st {};
    // A library itself named .dat is its own companion and is not copied twice. lstat looks at a
    // link itself, and copy_file then opens without following one.
    if (companion != source && ::lstat(companion.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        const std::string companion_copy = folder_ + "/" + stem + ".dat";
        if (!copy_file(companion, companion_copy, false)) {
            remove();
            return false;
        }
        companion_ = companion_copy;
    }
    return true;
}

void library_copy::remove() noexcept {
    // Files go before the folder, since rmdir takes only an empty one. Clearing the names makes a
    // second call do nothing.
    if (!path_.empty()) ::unlink(path_.c_str());
    if (!companion_.empty()) ::unlink(companion_.c_str());
    if (!folder_.empty()) ::rmdir(folder_.c_str());
    path_.clear();
    companion_.clear();
    folder_.clear();
}

private_temp_file::private_temp_file(const std::string& name) {
    std::string folder = temporary_root() + "/korvantis-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) return;
    folder_ = folder;
    path_ = folder_ + "/" + name;
}

private_temp_file::~private_temp_file() {
    // The file may never have been made; unlink then fails without effect.
    if (!path_.empty()) ::unlink(path_.c_str());
    if (!folder_.empty()) ::rmdir(folder_.c_str());
}

} // namespace kv::platform
