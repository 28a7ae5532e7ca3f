#pragma once
// A private copy of a plug-in library, so that the original can be rebuilt or replaced while the
// program runs the copy. The copy lies in a folder of its own below the user's temporary folder
// ($TMPDIR, else /tmp) that only the user may enter, under a name no other copy shares, so a copy
// still mapped by the process is never overwritten. A plug-in that keeps its data in a file of
// the same name with the extension ".dat" beside it finds that file beside its copy too: the
// companion is copied along. The copies and their folder are removed when the object goes away
// (unload the library first).
//
// GUI thread; reads and writes the disk.

#include <string>

namespace kv::platform {

class library_copy {
  public:
    library_copy() = default;
    ~library_copy();
    library_copy(const library_copy&) = delete;
    library_copy& operator=(const library_copy&) = delete;

    // Copies the file at source, and its ".dat" companion when that is a regular file (any copy
    // held before is removed first). On failure returns false, holds nothing and error() names
    // the file and the cause.
    bool make(const std::string& source);
    // Removes the copy and its folder; nothing when none is held.
    void remove() noexcept;

    // The copy's path; empty when none is held.
    const std::string& path() const noexcept { return path_; }
    const std::string& error() const noexcept { return error_; }

  private:
    // Copies one file into the folder under name; false with error_ set.
    bool copy_file(const std::string& source, const std::string& copy, bool follow_links);

    std::string folder_;
    std::string path_;
    std::string companion_;
    std::string error_;
};

// A file name in a folder of its own below the user's temporary folder that only the user may
// enter, for a short-lived file no other program may see or replace. The file (when it was made)
// and the folder are removed when the object goes away.
class private_temp_file {
  public:
    // name: the file's name inside the folder.
    explicit private_temp_file(const std::string& name);
    ~private_temp_file();
    private_temp_file(const private_temp_file&) = delete;
    private_temp_file& operator=(const private_temp_file&) = delete;

    // Empty when the folder could not be made.
    const std::string& path() const noexcept { return path_; }

  private:
    std::string folder_;
    std::string path_;
};

} // namespace kv::platform
