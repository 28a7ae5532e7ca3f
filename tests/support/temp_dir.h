#pragma once
// A fresh, empty folder for one test, removed with everything in it when the object goes away
// (also after the test locked parts of it with permission changes).

#include <string>
#include <string_view>

namespace kv::test {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Absolute, without a trailing '/'.
    const std::string& path() const { return path_; }
    // The path of a name inside the folder ("a/b.txt" allowed); nothing is created.
    std::string operator/(std::string_view relative) const;

    // Writes a file, creating the folders on the way, and returns its path.
    std::string write(std::string_view relative, std::string_view content) const;
    // The whole content of a file; fails the test (and returns empty) when it cannot be read.
    std::string read(std::string_view relative) const;
    // Creates a folder and those on the way; returns its path.
    std::string make_folder(std::string_view relative) const;

  private:
    std::string path_;
};

} // namespace kv::test
