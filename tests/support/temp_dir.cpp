/*
 * Gives a test its own folder under the system's temporary directory and deletes it afterwards.
 * The constructor claims a random free name and keeps the resolved path in path_, on which the
 * other methods build theirs. Writing and creating folders throw on failure, read() records a test
 * failure instead, and the destructor swallows errors because it must not throw.
 */
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace kv::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    const fs::path base = fs::temp_directory_path();
    std::random_device seed;
    std::mt19937_64 random((static_cast<uint64_t>(seed()) << 32) ^ seed());
    // Test programs run in parallel; create_directory refuses a name another one took first.
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "kv-test-%016llx", static_cast<unsigned long long>(random()));
        const fs::path candidate = base / name;
        if (fs::create_directory(candidate)) {
            // Resolves symbolic links, so path() equals what code under test gets when it resolves
            // the same folder.
            path_ = fs::canonical(candidate).string();
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder in " + base.string());
}

TempDir::~TempDir() {
    std::error_code ec;
    // Give back the owner's rights first so that a test that locked a folder does not leave it.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // The walk enters a folder on the next increment, so rights granted here come in time to
        // list it. Links are skipped because permissions() follows them and would change a target
        // outside the folder.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
}

std::string TempDir::operator/(std::string_view relative) const {
    // Joining with an absolute path would replace path_ instead of extending it, so the argument
    // must be relative.
    return (fs::path(path_) / relative).string();
}

std::string TempDir::write(std::string_view relative, std::string_view content) const {
    const fs::path p = fs::path(path_) / relative;
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // A failed open also leaves the stream in a failed state, so this check covers both steps.
    if (!out) throw std::runtime_error("cannot write " + p.string());
    return p.string();
}

std::string TempDir::read(std::string_view relative) const {
    const fs::path p = fs::path(path_) / relative;
    std::ifstream in(p, std::ios::binary);
    if (!in) {
        ADD_FAILURE() << "cannot read " << p;
        return {};
    }
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string TempDir::make_folder(std::string_view relative) const {
    const fs::path p = fs::path(path_) / relative;
    fs::create_directories(p);
    return p.string();
}

} // namespace kv::test
