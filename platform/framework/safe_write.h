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
// A read-only file system gives read_only_file_system.
//
// A save follows symbolic links: the file a link names gets the new content and the link stays.
// The new file keeps the old one's mode, and its owner and group as far as the saver may set them.
// A file with other names (hard links) is refused with hard_linked: the names cannot all see the
// new content without writing the shared file in place, which a crash could leave half written.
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

// What a save does with a symbolic link or hard-linked file at its path. Documents, programs,
// settings and recordings follow links (see above); files extracted from a document replace
// whatever entry holds the name and never write through it.
enum class Links { follow, replace };

// Where the new bytes wait until Commit. hidden: in a file without a name (see above). visible:
// in a file beside the destination named like it with ".recording" before the extension
// ("take.wav" is written as "take.recording.wav", or "take.recording-2.wav" when that name is
// taken), which a crash leaves for the user; Commit renames it to the destination as usual.
enum class Progress { hidden, visible };

// A new version of the file at path, written in place of it only by Commit. Read, write and seek
// as any DiskFile. Destroying it uncommitted discards it.
class SafeFile : public DiskFile {
  public:
    // Throws FileException (access_denied for a file or folder the user cannot write, not_found
    // for a missing folder).
    explicit SafeFile(const std::string& path, Links links = Links::follow,
                      Progress progress = Progress::hidden);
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
    // The name the bytes have while they are written; empty while they have none.
    const std::string& in_progress_path() const noexcept { return temp_name_; }

  private:
    std::string destination_; // the file itself, past any symbolic links
    std::string folder_;
    std::string temp_name_; // empty while the file has no name
};

// The writer writes (and may seek in) the new file itself; when it throws, the file is dropped and
// the destination stays as it was.
void write_file_safely(const std::string& path, const std::function<void(File&)>& writer);
void write_file_safely(const std::string& path, const std::vector<uint8_t>& bytes,
                       Links links = Links::follow);

// Removes the hidden files that saves of processes no longer running left in folder. Saves call it
// themselves; it never throws.
void remove_save_leftovers(const std::string& folder) noexcept;

} // namespace kv::platform
