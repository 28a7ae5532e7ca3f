#pragma once
// The program's first JACK output recorded by jack_rec into a WAV file from the moment the test
// starts it until the test has heard enough: stop_after() lets the recording run on for the
// seconds of sound asked for past the moment it is called, counted in the file itself, and ends
// it there. A test that plays notes between the two calls is recorded whole however long a busy
// machine takes over its steps, instead of racing a recording of fixed length. Header-only; test
// programs only.

#include "support/command.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kv::test {

// Where a WAV file's sample data starts and how many bytes a second of it takes, read from its
// chunks; nothing while the header is not written yet.
struct wav_layout {
    std::uintmax_t data_offset = 0; // of the "data" chunk's header
    std::uint32_t bytes_per_second = 0;
    std::uint16_t block_align = 1;
};

inline std::uint32_t wav_u32(const std::vector<char>& b, size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

inline std::optional<wav_layout> read_wav_layout(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> head(512);
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
    if (head.size() < 12 || std::string(head.data(), 4) != "RIFF" ||
        std::string(head.data() + 8, 4) != "WAVE")
        return std::nullopt;
    wav_layout layout;
    for (size_t at = 12; at + 8 <= head.size();) {
        const std::string id(head.data() + at, 4);
        const std::uint32_t size = wav_u32(head, at + 4);
        if (id == "fmt " && at + 8 + 14 <= head.size()) {
            layout.bytes_per_second = wav_u32(head, at + 16);
            layout.block_align = static_cast<std::uint16_t>(static_cast<unsigned char>(head[at + 20]) |
                                                            static_cast<unsigned char>(head[at + 21]) << 8);
        } else if (id == "data") {
            layout.data_offset = at;
            return layout.bytes_per_second > 0 && layout.block_align > 0 ? std::optional(layout)
                                                                         : std::nullopt;
        }
        at += 8 + size + (size & 1);
    }
    return std::nullopt;
}

class first_output_recording {
  public:
    ~first_output_recording() { end(SIGTERM); }

    // Starts jack_rec on Korvantis:out_1 (in the JACK server the environment names) and returns
    // once the file holds sound, which may take a while on a busy machine, so that what the test
    // does next is recorded. `pump` runs while it waits.
    testing::AssertionResult start(const std::string& path, const std::function<void()>& pump) {
        path_ = path;
        if (!spawn()) return testing::AssertionFailure() << "jack_rec cannot be started";
        const auto started_by = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (true) {
            if (const auto layout = read_wav_layout(path_))
                if (std::filesystem::file_size(path_) > layout->data_offset + 8) {
                    layout_ = *layout;
                    return testing::AssertionSuccess();
                }
            if (std::chrono::steady_clock::now() >= started_by)
                return testing::AssertionFailure() << "jack_rec did not start recording: " << log();
            if (ended()) {
                // On a busy machine the program's ports may reach the server a moment after its
                // engine reports running; jack_rec then cannot connect and ends. Anything else
                // that ends it is the fault to report.
                if (log().find("cannot connect") == std::string::npos)
                    return testing::AssertionFailure() << "jack_rec did not start recording: " << log();
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                if (!spawn()) return testing::AssertionFailure() << "jack_rec cannot be started";
            }
            pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // Returns once the recording holds the seconds of sound given past this moment: the time the
    // sound took, whatever the test's own steps took.
    testing::AssertionResult wait(double seconds, const std::function<void()>& pump) {
        if (pid_ < 0) return testing::AssertionFailure() << "no recording runs";
        const auto wanted = static_cast<std::uintmax_t>(seconds * layout_.bytes_per_second);
        const std::uintmax_t from = std::filesystem::file_size(path_);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::filesystem::file_size(path_) < from + wanted) {
            if (std::chrono::steady_clock::now() >= deadline || ended())
                return testing::AssertionFailure()
                       << "the recording did not grow by " << seconds << " s: " << log();
            pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return testing::AssertionSuccess();
    }

    // Lets the recording take the seconds of sound given past this moment, ends it and completes
    // the sizes in the file's header (jack_rec, stopped by a signal, leaves them at 0).
    testing::AssertionResult stop_after(double seconds, const std::function<void()>& pump) {
        if (testing::AssertionResult waited = wait(seconds, pump); !waited) return waited;
        if (!end(SIGINT)) return testing::AssertionFailure() << "jack_rec did not end: " << log();
        return complete_header();
    }

  private:
    bool spawn() {
        std::vector<std::string> args = {
            "/bin/sh", "-c",
            // The duration only bounds a recording nobody stops.
            "exec jack_rec -f \"$0\" -d 600 -b 32 Korvantis:out_1 >\"$0.log\" 2>&1", path_};
        pid_ = spawn_tied(std::move(args), false);
        return pid_ >= 0;
    }

    bool ended() {
        if (pid_ < 0) return true;
        if (::waitpid(pid_, nullptr, WNOHANG) != pid_) return false;
        pid_ = -1;
        return true;
    }

    // Signals jack_rec and waits for it, killing it when it does not end within 10 s.
    bool end(int signal) {
        if (pid_ < 0) return true;
        ::kill(pid_, signal);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!ended()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    testing::AssertionResult complete_header() {
        const std::uintmax_t size = std::filesystem::file_size(path_);
        const std::uintmax_t start = layout_.data_offset + 8;
        if (size < start) return testing::AssertionFailure() << "the recording lost its header";
        // A frame cut short at the end is left out.
        const std::uintmax_t data = (size - start) / layout_.block_align * layout_.block_align;
        std::fstream f(path_, std::ios::binary | std::ios::in | std::ios::out);
        const auto put = [&f](std::uintmax_t at, std::uintmax_t value) {
            const char bytes[4] = {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8 & 0xFF),
                                   static_cast<char>(value >> 16 & 0xFF),
                                   static_cast<char>(value >> 24 & 0xFF)};
            f.seekp(static_cast<std::streamoff>(at));
            f.write(bytes, 4);
        };
        put(4, start + data - 8);
        put(layout_.data_offset + 4, data);
        f.close();
        std::filesystem::resize_file(path_, start + data);
        if (!f) return testing::AssertionFailure() << "the recording's header cannot be written";
        return testing::AssertionSuccess();
    }

    std::string log() const {
        std::ifstream in(path_ + ".log");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string path_;
    wav_layout layout_;
    pid_t pid_ = -1;
};

} // namespace kv::test
