#pragma once
// Kills a process part way through its saves, as a crash or a power cut would, and checks what it
// leaves: the destination must be the whole old or the whole new file, and nothing else may be in
// its folder.
//
// A child process saves the old and the new version in turn, without end; the parent kills it
// with SIGKILL after a delay drawn from a fixed seed, somewhere within a few saves' time, and looks.
// No system call replaces a file with an unnamed one, so a finished file is named, then renamed
// over the destination at once: a kill between the two leaves that one hidden name, of the killed
// process, which the next save in the folder removes before it starts. Anything else left over
// fails the check.

#include "platform/framework/safe_write.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kv::test {

inline std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// save(false) writes the old version to path, save(true) the new one; both must succeed. Returns
// how many kills found each version, {old, new}.
inline std::pair<int, int> kill_while_saving(const std::string& path, const std::function<void(bool)>& save,
                                             int kills, unsigned seed) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(path).parent_path();
    save(true);
    const std::string new_bytes = file_bytes(path);
    const auto start = std::chrono::steady_clock::now();
    save(false);
    const auto one_save = std::chrono::steady_clock::now() - start;
    const std::string old_bytes = file_bytes(path);
    EXPECT_NE(old_bytes, new_bytes) << "the two versions must differ";

    std::mt19937 rng(seed);
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(one_save * 3).count() + 1;
    std::pair<int, int> found{0, 0};
    for (int k = 0; k < kills; ++k) {
        const pid_t child = ::fork();
        if (child == 0) {
            for (bool version = true;; version = !version) save(version);
        }
        EXPECT_GT(child, 0);
        if (child <= 0) break;
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % span));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);

        const std::string now = file_bytes(path);
        if (now == old_bytes) {
            ++found.first;
        } else if (now == new_bytes) {
            ++found.second;
        } else {
            ADD_FAILURE() << "kill " << k << ": the destination is neither version (" << now.size()
                          << " bytes)";
        }
        auto names_in_folder = [&] {
            std::vector<std::string> names;
            for (const auto& entry : fs::directory_iterator(folder))
                names.push_back(entry.path().filename().string());
            std::sort(names.begin(), names.end());
            return names;
        };
        std::vector<std::string> names = names_in_folder();
        const std::string trace = ".kvsave-" + std::to_string(child) + "-";
        if (names.size() == 2 && names[0].starts_with(trace)) {
            platform::remove_save_leftovers(folder.string());
            names = names_in_folder();
        }
        EXPECT_EQ(names, std::vector<std::string>{fs::path(path).filename().string()}) << "kill " << k;
    }
    return found;
}

} // namespace kv::test
