// Whether the program finds an X display where the toolkit's X library would: through the
// server's name in the abstract namespace, through its socket file, or not at all.

#include "platform/gui/gui_application.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace kv::platform {
namespace {

// A listening socket standing where an X server's stands: its name in the abstract namespace or
// its socket file.
class StandInServer {
  public:
    StandInServer(const std::string& path, bool abstract) : path_(path), abstract_(abstract) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const size_t at = abstract ? 1 : 0;
        std::strncpy(address.sun_path + at, path.c_str(), sizeof address.sun_path - 1 - at);
        const auto size = static_cast<socklen_t>(abstract ? offsetof(sockaddr_un, sun_path) + 1 + path.size()
                                                          : sizeof address);
        listening_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), size) == 0 &&
                     ::listen(fd_, 4) == 0;
    }
    ~StandInServer() {
        if (fd_ >= 0) ::close(fd_);
        if (listening_ && !abstract_) ::unlink(path_.c_str());
    }
    StandInServer(const StandInServer&) = delete;
    StandInServer& operator=(const StandInServer&) = delete;
    bool listening() const { return listening_; }

  private:
    std::string path_;
    bool abstract_;
    int fd_ = -1;
    bool listening_ = false;
};

// The environment as it was before the test.
class SavedVariable {
  public:
    explicit SavedVariable(const char* name) : name_(name) {
        if (const char* value = std::getenv(name)) value_ = value, had_ = true;
    }
    ~SavedVariable() {
        if (had_)
            ::setenv(name_, value_.c_str(), 1);
        else
            ::unsetenv(name_);
    }
    SavedVariable(const SavedVariable&) = delete;
    SavedVariable& operator=(const SavedVariable&) = delete;

  private:
    const char* name_;
    std::string value_;
    bool had_ = false;
};

TEST(DisplayCheckTest, ADisplayIsFoundThroughItsAbstractNameOrItsSocketFile) {
    // Where X servers keep their socket files; made as they make it where it is missing.
    ::mkdir("/tmp/.X11-unix", 01777);
    struct Case {
        const char* what;
        bool abstract, file, reachable;
    };
    const Case cases[] = {
        {"its abstract name alone (its socket file removed)", true, false, true},
        {"its socket file alone", false, true, true},
        {"both", true, true, true},
        {"neither", false, false, false},
    };
    SavedVariable display("DISPLAY");
    SavedVariable platform("QT_QPA_PLATFORM");
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    int number = 3900;
    for (const Case& c : cases) {
        // A number no server of this machine uses, by name or by file.
        std::string path;
        for (;; ++number) {
            ASSERT_LT(number, 4100) << "no free display number to stand in for";
            path = "/tmp/.X11-unix/X" + std::to_string(number);
            StandInServer probe(path, true);
            if (probe.listening() && ::access(path.c_str(), F_OK) != 0) break;
        }
        std::optional<StandInServer> by_name, by_file;
        if (c.abstract) {
            ASSERT_TRUE(by_name.emplace(path, true).listening()) << c.what;
        }
        if (c.file) {
            ASSERT_TRUE(by_file.emplace(path, false).listening()) << c.what;
        }
        const std::string name = ":" + std::to_string(number++);
        ::setenv("DISPLAY", name.c_str(), 1);
        EXPECT_EQ(display_problem(), c.reachable ? std::string() : "cannot reach the display " + name)
            << c.what;
    }
}

} // namespace
} // namespace kv::platform
