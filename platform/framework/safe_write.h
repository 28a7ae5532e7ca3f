#pragma once
// Saving never damages the file it replaces and never leaves a stray file behind.
//
// The new bytes go to a file without a name in the destination's folder (O_TMPFILE); only when
// they are complete and on the disk is the file given a name and renamed over the old one. A
// process that dies part way leaves nothing, because an unnamed file vanishes with its last
// descriptor. Where the file system cannot make unnamed files, a hidden named one
// (".kvsave-<process id>-<random>") stands in and is removed on every failure. Hidden files of
// processes that no longer run (and the older ".kvrec-" recordings) are removed whenever a save
// in that folder succeeds: the only trace a crash can leave is one of those, in the instant
// between naming the new file and renaming it.
//
// A destination the user cannot write (no write permission, or no write bit at all even for the
// superuser) is refused with access_denied before anything is written; so is a read-only folder.
//
// Every failure raises FileException naming the destination path; the old file is untouched.
// One thread per SafeFile; never on the audio path (everything here may block on the disk).

#include "platform/framework/disk_file.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kv::platform {

class File;

// A new version of the file at path, written in place of it only by Commit. Read, write and seek
// as any DiskFile. Destroying it uncommitted discards it.
class SafeFile : public DiskFile {
  public:
    // Throws FileException (access_denied for a file or folder the user cannot write, not_found
    // for a missing folder).
    explicit SafeFile(const std::string& path);
    ~SafeFile() override;
    SafeFile(const SafeFile&) = delete;
    SafeFile& operator=(const SafeFile&) = delete;

    // Makes the bytes durable and puts them in place of the destination, keeping its permissions.
    // The file is closed afterwards, whether or not Commit succeeded.
    void Commit();
    // Drops what was written; the destination stays as it was.
    void Discard() noexcept;
    // Committing closes the file; a plain close would lose it.
    void Close() = delete;

  private:
    std::string destination_;
    std::string folder_;
    std::string temp_name_; // empty while the file has no name
};

// The writer fills a memory file; nothing reaches the disk when it throws.
void write_file_safely(const std::string& path, const std::function<void(File&)>& writer);
void write_file_safely(const std::string& path, const std::vector<uint8_t>& bytes);

// Removes the hidden files that saves of processes no longer running left in folder. Saves call it
// themselves; it never throws.
void remove_save_leftovers(const std::string& folder) noexcept;

} // namespace kv::platform
