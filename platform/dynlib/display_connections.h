#pragma once
// The connections to an X display server that the process holds, found among its open
// descriptors: sockets whose peer is an X server's local socket. A hosted plug-in's editor opens
// such a connection of its own; some plug-ins leave it open after their editor closed, and open a
// new one at every opening, until the server refuses more clients. The host tells those apart
// (hosting's wrapper) and ends what they left.
//
// GUI thread only. Descriptors may be opened and closed meanwhile by other threads: each call
// checks what a descriptor names at the moment it acts.

#include <cstdint>
#include <vector>

namespace kv::platform {

struct display_connection {
    int fd = -1;
    // The socket itself: a descriptor number taken again by another file names another inode.
    uint64_t inode = 0;
    bool operator==(const display_connection&) const = default;
};

// The live connections (not shut down), in descriptor order.
std::vector<display_connection> display_connections();

// Ends the connection when its descriptor still names the same live socket: the server frees
// the client and what it made. The descriptor is shut down, not closed, so that its number is
// never given to another file while a plug-in may still hold it.
void end_display_connection(const display_connection& connection);

} // namespace kv::platform
