#pragma once
// A file on disk behind the byte-file interface, plus the few path operations that callers need
// around it. Every failure raises FileException carrying the path and the cause; nothing here
// reports errors any other way.
//
// One thread at a time; never on the audio path (every call may block on the disk).

#include "platform/framework/file.h"

#include <cstdint>
#include <string>

namespace kv::platform {

class DiskFile : public File {
  public:
    enum class Mode {
        read,      // an existing file, read only
        write,     // created, or truncated when it exists; write only
        read_write // created, or truncated when it exists; read and write
    };

    DiskFile() = default;
    // Opens at once; throws FileException when the file cannot be opened.
    DiskFile(const std::string& path, Mode mode);
    ~DiskFile() override;

    DiskFile(DiskFile&& other) noexcept;
    DiskFile& operator=(DiskFile&& other) noexcept;
    DiskFile(const DiskFile&) = delete;
    DiskFile& operator=(const DiskFile&) = delete;

    // Closes any file open before. Folders are refused (access_denied).
    void Open(const std::string& path, Mode mode);
    bool IsOpen() const noexcept { return fd_ >= 0; }
    // Releases the file even when the system reports an error, which is then thrown: a late
    // write failure shows up here.
    void Close();

    size_t Read(void* buffer, size_t count) override;
    void Write(const void* buffer, size_t count) override;
    // Seeking past the end is allowed; a later write leaves a gap that reads as zeros.
    uint64_t Seek(int64_t offset, SeekFrom from) override;
    uint64_t GetPosition() const override;
    uint64_t GetLength() const override;
    // Cuts the file (or extends it with zeros) to length bytes; the position stays.
    void SetLength(uint64_t length);
    // Writes are unbuffered; Flush makes them durable on the disk.
    void Flush() override;

    // Nanoseconds since 1970-01-01 UTC.
    int64_t GetLastWriteTime() const;

    // Nanoseconds since 1970-01-01 UTC of the file at path, or 0 when there is no such file; any
    // other failure (a folder on the way that cannot be searched) throws.
    static int64_t last_write_time(const std::string& path);
    // True when a file or folder exists at path (symbolic links followed).
    static bool exists(const std::string& path);
    // Removes a file (not a folder).
    static void remove(const std::string& path);
    // Moves a file, replacing a file at the destination; the exception names the source path.
    static void rename(const std::string& from, const std::string& to);

  protected:
    // For files opened in other ways (an unnamed file): takes over the descriptor, whose path is
    // given for messages.
    void adopt(int fd, std::string path) noexcept;
    int descriptor() const noexcept { return fd_; }
    void close_quietly() noexcept;

  private:
    void check_open() const;

    int fd_ = -1;
};

} // namespace kv::platform
