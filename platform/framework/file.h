#pragma once
// Byte files: the abstract File that archives read and write, the exception every file raises,
// and the growable memory file. The disk file lives in disk_file.h.
//
// Files are used from one thread at a time; none of them may be used on the audio path.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace kv::platform {

class FileException : public std::runtime_error {
  public:
    enum class Cause {
        generic,
        not_found,
        access_denied,
        bad_seek,
        end_of_file,
        disk_full,
        // A write past the process's file-size limit (EFBIG): the disk may have room.
        size_limit,
        io_error,
        read_only_file_system,
        hard_linked,
    };
    FileException(Cause cause, std::string path, const std::string& detail);
    Cause cause() const noexcept { return cause_; }
    const std::string& path() const noexcept { return path_; }

  private:
    Cause cause_;
    std::string path_;
};

class File {
  public:
    enum class SeekFrom { begin, current, end };

    virtual ~File() = default;
    // Reads up to count bytes; returns how many were read (fewer only at the end).
    virtual size_t Read(void* buffer, size_t count) = 0;
    // Writes all count bytes or throws.
    virtual void Write(const void* buffer, size_t count) = 0;
    // Returns the new position; a position before the start throws bad_seek.
    virtual uint64_t Seek(int64_t offset, SeekFrom from) = 0;
    virtual uint64_t GetPosition() const = 0;
    virtual uint64_t GetLength() const = 0;
    virtual void Flush() {}
    // The path the file was opened with; empty for a memory file unless one was given.
    virtual std::string GetFilePath() const { return path_; }
    void SetFilePath(std::string path) { path_ = std::move(path); }

  protected:
    std::string path_;
};

// A file in memory. It owns and grows its buffer, or works on an attached buffer that it does not
// own and never grows past its size.
class MemFile : public File {
  public:
    MemFile() = default;
    explicit MemFile(std::vector<uint8_t> bytes) : own_(std::move(bytes)) {}

    size_t Read(void* buffer, size_t count) override;
    void Write(const void* buffer, size_t count) override;
    uint64_t Seek(int64_t offset, SeekFrom from) override;
    uint64_t GetPosition() const override { return pos_; }
    uint64_t GetLength() const override { return attached_ ? attached_size_ : own_.size(); }

    // Works on the caller's bytes from now on; the caller keeps ownership.
    void Attach(uint8_t* data, size_t size);
    // Gives up an attached buffer, or moves out the owned one; the file is empty afterwards.
    std::vector<uint8_t> Detach();

    const uint8_t* data() const { return attached_ ? attached_ : own_.data(); }
    std::vector<uint8_t> bytes() const { return {data(), data() + GetLength()}; }

  private:
    std::vector<uint8_t> own_;
    uint8_t* attached_ = nullptr;
    size_t attached_size_ = 0;
    uint64_t pos_ = 0;
};

} // namespace kv::platform
