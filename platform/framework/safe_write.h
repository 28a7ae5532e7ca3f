#pragma once
// Saving never damages the file it replaces: the new bytes go to a temporary file in the same
// folder, are flushed to disk, and only then renamed over the old file. On any failure the old
// file is untouched, the temporary file is removed and FileException names the path.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kv::platform {

class File;

// The writer fills a memory file; nothing reaches the disk when it throws.
void write_file_safely(const std::string& path, const std::function<void(File&)>& writer);
void write_file_safely(const std::string& path, const std::vector<uint8_t>& bytes);

} // namespace kv::platform
