#include "platform/dynlib/display_connections.h"

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <string_view>

namespace kv::platform {

namespace {

// The socket the descriptor names when it is a live connection to an X server's local socket
// (a path or an abstract name, both ending in ".X11-unix/X<n>"); inode 0 otherwise.
uint64_t live_display_socket(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return 0;
    sockaddr_un peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sun_family != AF_UNIX)
        return 0;
    const size_t name_length =
        length > offsetof(sockaddr_un, sun_path) ? length - offsetof(sockaddr_un, sun_path) : 0;
    const std::string_view name(peer.sun_path, std::min(name_length, sizeof peer.sun_path));
    if (name.find("/.X11-unix/X") == std::string_view::npos) return 0;
    // A connection shut down already hangs up at once.
    pollfd probe{fd, POLLIN, 0};
    if (::poll(&probe, 1, 0) < 0 || (probe.revents & (POLLHUP | POLLNVAL)) != 0) return 0;
    return static_cast<uint64_t>(st.st_ino);
}

} // namespace

std::vector<display_connection> display_connections() {
    std::vector<display_connection> found;
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr) return found;
    const int own = ::dirfd(folder);
    while (const dirent* entry = ::readdir(folder)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == own) continue;
        if (const uint64_t inode = live_display_socket(static_cast<int>(fd)); inode != 0)
            found.push_back({static_cast<int>(fd), inode});
    }
    ::closedir(folder);
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.fd < b.fd; });
    return found;
}

void end_display_connection(const display_connection& connection) {
    if (connection.fd < 0 || live_display_socket(connection.fd) != connection.inode) return;
    ::shutdown(connection.fd, SHUT_RDWR);
}

} // namespace kv::platform
