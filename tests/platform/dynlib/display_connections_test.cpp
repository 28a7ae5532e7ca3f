// The display connections among the process's descriptors, against a server of the test's own
// listening under an X server's kind of name: which sockets are counted, and that ending one
// reaches the server, touches nothing else and keeps the descriptor's number taken.

#include "platform/dynlib/display_connections.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <string>

namespace kv::platform {
namespace {

// A listening socket under an abstract name, as an X server's local socket has one.
class fake_server {
  public:
    explicit fake_server(const std::string& name) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        address_.sun_family = AF_UNIX;
        // Abstract: a zero byte first, then the name; each test process has names of its own.
        const std::string unique = name + "." + std::to_string(::getpid());
        unique.copy(address_.sun_path + 1, sizeof address_.sun_path - 2);
        length_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + unique.size());
        EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&address_), length_), 0);
        EXPECT_EQ(::listen(fd_, 8), 0);
    }
    ~fake_server() { ::close(fd_); }
    fake_server(const fake_server&) = delete;
    fake_server& operator=(const fake_server&) = delete;

    // A client connected to it, and the server's end of that connection.
    std::pair<int, int> connect() {
        const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&address_), length_), 0);
        return {client, ::accept(fd_, nullptr, nullptr)};
    }

  private:
    int fd_ = -1;
    sockaddr_un address_{};
    socklen_t length_ = 0;
};

uint64_t inode_of(int fd) {
    struct stat st {};
    ::fstat(fd, &st);
    return static_cast<uint64_t>(st.st_ino);
}

bool listed(int fd) {
    const std::vector<display_connection> all = display_connections();
    return std::any_of(all.begin(), all.end(),
                       [&](const display_connection& c) { return c.fd == fd && c.inode == inode_of(fd); });
}

TEST(DisplayConnections, OnlyLiveConnectionsToADisplayServerAreCounted) {
    fake_server display("/tmp/.X11-unix/X977");
    fake_server other("/tmp/.other-unix/S977");
    const auto [to_display, display_end] = display.connect();
    const auto [to_other, other_end] = other.connect();
    EXPECT_TRUE(listed(to_display));
    // The server's own end has no display server for its peer, nor has a connection elsewhere.
    EXPECT_FALSE(listed(display_end));
    EXPECT_FALSE(listed(to_other));
    ::shutdown(to_display, SHUT_RDWR);
    EXPECT_FALSE(listed(to_display));
    for (int fd : {to_display, display_end, to_other, other_end}) ::close(fd);
}

TEST(DisplayConnections, AnEndedConnectionReachesTheServerAndKeepsItsNumber) {
    fake_server display("/tmp/.X11-unix/X978");
    const auto [client, server_end] = display.connect();
    const display_connection connection{client, inode_of(client)};
    end_display_connection(connection);
    char byte = 0;
    EXPECT_EQ(::recv(server_end, &byte, 1, 0), 0) << "the server sees the client gone";
    // The number stays the client's: no other file can take it while a plug-in may hold it.
    struct stat st {};
    EXPECT_EQ(::fstat(client, &st), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.st_ino), connection.inode);
    ::close(client);
    ::close(server_end);
}

TEST(DisplayConnections, ANumberTakenByAnotherSocketIsLeftAlone) {
    fake_server display("/tmp/.X11-unix/X979");
    auto [first, first_end] = display.connect();
    const display_connection gone{first, inode_of(first)};
    ::close(first);
    // The next socket made takes the lowest free number: the one just closed.
    const auto [second, second_end] = display.connect();
    ASSERT_EQ(second, gone.fd);
    ASSERT_NE(inode_of(second), gone.inode);
    end_display_connection(gone);
    EXPECT_TRUE(listed(second));
    for (int fd : {first_end, second, second_end}) ::close(fd);
}

} // namespace
} // namespace kv::platform
