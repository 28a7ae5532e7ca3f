#pragma once
// Folder listings for the catalogue scans and the plug-in folder watcher, and where the running
// program lives (its installed defaults sit beside it).
//
// Any thread; never on the audio path (listing reads the disk).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kv::platform {

struct FolderEntry {
    std::string path;          // the listed folder joined with relative_path
    std::string relative_path; // from the listed folder, names separated by '/'
};

struct ListOptions {
    bool recursive = false;
    // Extensions without the dot ("so", "kv1"), compared ignoring case; empty lists every file.
    std::vector<std::string> extensions;
};

// The files (not folders) of a folder, symbolic links followed. Each folder's entries are taken in
// byte order of their UTF-8 names and a sub-folder is walked where its name falls in that order,
// so the result is the same on every run. A folder reached twice (a link loop, or two links to one
// folder) is walked once. A folder that is missing or cannot be read contributes nothing, and so
// does the listed folder itself: the result is then empty.
std::vector<FolderEntry> list_files(const std::string& folder, const ListOptions& options = {});

// What tells one file from another at a path, links followed: a file put in its place (even with
// the same size and modification time, which anyone may set) has another inode or a later change
// time, which only the system sets.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t modified_ns = 0;
    int64_t changed_ns = 0;
    bool operator==(const FileIdentity&) const = default;
};
// None when nothing can be read at path.
std::optional<FileIdentity> file_identity(const std::string& path);

// The running executable with symbolic links resolved, and the folder holding it (no trailing
// '/'). Throws FileException when the system cannot tell.
std::string executable_path();
std::string executable_folder();

} // namespace kv::platform
