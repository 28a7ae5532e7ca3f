#pragma once
// Files carried inside a document stream: module plug-in libraries, hosted plug-ins and whatever
// else an exported plug-in's patch needs. An imbedded_file is one such file, its path and bytes;
// embedded_file_extractor writes the files a document brought with it into the plug-in folder.
//
// Extraction writes bytes that came from a file the user merely opened, so it trusts nothing in
// it: a file lands only inside the target folder under its own base name, never through a
// symbolic link, never over a file at least as new as the program, and an executable plug-in
// file only after the user agreed to it.
//
// GUI thread only (extraction reads and writes the disk).

#include "platform/framework/runtime_class.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv {

class imbedded_file : public platform::Object {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    // The archive reader's empty file.
    imbedded_file() = default;
    // Keeps the path as given and reads the whole file, a relative path taken from the program
    // folder. A file that cannot be read is told to the user ("Can't find/open imbeded file: %s")
    // and leaves the object empty (length 0).
    explicit imbedded_file(std::string path);

    // The path as given, the length as int32, then the bytes; extraction uses only the path's
    // name part. Reading checks the length against the bytes present.
    void Serialize(platform::Archive& ar) override;

    // Writes the bytes to the folder under the path's file name when no such file exists there
    // or the one there is older than the reference time (nanoseconds since 1970, UTC). The
    // destination path, also when a newer file was left alone; empty when the name is refused
    // (see GetSafeFileName), the destination is a symbolic link or cannot be written.
    std::string ExtractTo(const std::string& folder, int64_t reference_time) const;

    const std::string& GetPath() const noexcept { return path_; }
    int32_t GetLength() const noexcept { return static_cast<int32_t>(bytes_.size()); }
    const std::vector<uint8_t>& GetBytes() const noexcept { return bytes_; }

    // The name part of a stored path, split at '\' and '/'; nothing when the path is empty or
    // absolute, names a parent folder anywhere (".."), ends in "." or a separator, or holds a
    // control character.
    static std::optional<std::string> GetSafeFileName(const std::string& path);
    // True for the files a plug-in folder scan would load as code (kvp, kvm, so; any case).
    static bool IsExecutablePluginName(const std::string& name);

  private:
    std::string path_;
    std::vector<uint8_t> bytes_;
};

// What the document reader hands the embedded files of a stream to: it writes them into the
// plug-in folder, one extraction at a time.
class embedded_file_extractor {
  public:
    struct settings {
        // Where the files go; empty: the default folder of the kind "so" at the time of the
        // extraction, created when missing.
        std::string folder;
        // Files at least this new are left alone; nothing: the program file's last-write time.
        std::optional<int64_t> reference_time;
        // An editor asks once before writing executable plug-in files and drops those refused;
        // an exported plug-in's runtime writes its own patch's files without asking.
        bool confirm_executables = true;
    };

    embedded_file_extractor() = default;
    explicit embedded_file_extractor(settings s) : settings_(std::move(s)) {}

    // Takes the files over and writes them in order. While an earlier extraction is still
    // pending (a nested one started from its confirmation box), the new files are dropped.
    // Files that could not be written, or were refused, are named in one message box.
    void ExtractEmbeddedFiles(std::vector<std::unique_ptr<imbedded_file>> files);
    bool HasPending() const noexcept { return !pending_.empty(); }

  private:
    settings settings_;
    std::vector<std::unique_ptr<imbedded_file>> pending_;
};

// The program-wide extractor of an editor (asks before executables, default folder and time).
embedded_file_extractor& program_embedded_file_extractor();

// Registers imbedded_file with the archive reader.
void register_imbedded_file_class();

} // namespace kv
