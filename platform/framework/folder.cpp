/*
 * Lists files under a folder in a repeatable order, finds the running program and tells files
 * apart by their status data. A listing makes one Lister, whose run checks the top folder and
 * whose walk then descends depth first. visited_ and out_ build up across the whole recursion, and
 * run moves the result out at the end.
 */
#include "platform/framework/folder.h"

#include "platform/framework/file.h"
#include "platform/framework/text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kv::platform {

namespace {

struct DirCloser {
    void operator()(DIR* d) const noexcept { ::closedir(d); }
};

// An empty base adds no slash, so relative paths start with a name; a base of "/" does not get a
// second one.
std::string join(const std::string& base, const std::string& name) {
    if (base.empty()) return name;
    if (base.back() == '/') return base + name;
    return base + '/' + name;
}

// Only the part after the last dot counts: "a.tar.gz" gives "gz", while "name" and "name." both
// give an empty view. The view points into name's characters.
std::string_view extension_of(std::string_view name) {
    const size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
}

class Lister {
  public:
    explicit Lister(const ListOptions& options) : recursive_(options.recursive) {
        for (const std::string& e : options.extensions)
            extensions_.push_back(!e.empty() && e.front() == '.' ? e.substr(1) : e);
    }

    std::vector<FolderEntry> run(const std::string& folder) {
        struct stat st {};
        // An empty folder means the current one, and its entries' paths then begin with "./".
        const std::string top = folder.empty() ? std::string(".") : folder;
        if (::stat(top.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
        // The top folder is recorded before the walk, so a link below it that leads back is not
        // followed again.
        visited_.insert({st.st_dev, st.st_ino});
        walk(top, std::string());
        return std::move(out_);
    }

  private:
    void walk(const std::string& folder, const std::string& relative) {
        std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
        if (!dir) return;
        // Names are copied because a later readdir may overwrite the entry, and sorted because
        // readdir promises no order.
        std::vector<std::string> names;
        while (const dirent* e = ::readdir(dir.get())) {
            const std::string_view name = e->d_name;
            if (name != "." && name != "..") names.emplace_back(name);
        }
        std::sort(names.begin(), names.end());
        // The descriptor belongs to dir, which stays open while sub-folders are walked: each
        // nesting level holds one open folder.
        const int fd = ::dirfd(dir.get());
        for (const std::string& name : names) {
            struct stat st {};
            // Follows links; a dangling link or an entry removed meanwhile is simply left out.
            if (::fstatat(fd, name.c_str(), &st, 0) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                // Device and inode identify a folder whatever path led to it. Of two links to one
                // folder, the first in walk order supplies the paths.
                if (recursive_ && visited_.insert({st.st_dev, st.st_ino}).second)
                    walk(join(folder, name), join(relative, name));
            } else if (S_ISREG(st.st_mode) && wanted(name)) {
                out_.push_back({join(folder, name), join(relative, name)});
            }
        }
    }

    bool wanted(std::string_view name) const {
        if (extensions_.empty()) return true;
        const std::string_view ext = extension_of(name);
        return std::any_of(extensions_.begin(), extensions_.end(),
                           [&](const std::string& e) { return equal_no_case(ext, e); });
    }

    bool recursive_;
    std::vector<std::string> extensions_;
    std::set<std::pair<dev_t, ino_t>> visited_;
    std::vector<FolderEntry> out_;
};

} // namespace

std::vector<FolderEntry> list_files(const std::string& folder, const ListOptions& options) {
    return Lister(options).run(folder);
}

std::string executable_path() {
    static const char kLink[] = "/proc/self/exe";
    std::string buf(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(kLink, buf.data(), buf.size());
        if (n < 0) {
            // Saved at once, since building the exception's strings could change errno.
            const int err = errno;
            throw FileException(FileException::Cause::generic, kLink, std::strerror(err));
        }
        // A result that fills the buffer may have been cut short.
        if (static_cast<size_t>(n) < buf.size()) {
            // readlink writes no terminating zero; its count alone gives the length.
            buf.resize(static_cast<size_t>(n));
            return buf;
        }
        buf.resize(buf.size() * 2);
    }
}

std::string executable_folder() {
    std::string path = executable_path();
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    // For "/opt/kv/app" this leaves "/opt/kv"; for "/app" the slash is at 0 and is kept, giving
    // "/" rather than an empty path.
    path.resize(slash == 0 ? 1 : slash);
    return path;
}

std::optional<FileIdentity> file_identity(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    // Widening before the multiplication keeps the product in 64 bits: 2 s and 5 ns become
    // 2000000005.
    const auto ns = [](const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; };
    return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                        static_cast<uint64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim)};
}

} // namespace kv::platform
