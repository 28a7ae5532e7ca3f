#include "platform/gui/gui_application.h"

#include <QApplication>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kv::platform {

namespace {

// Hosted plug-ins whose editors are drawn with another toolkit turn that toolkit's main loop
// inside their own calls (an editor's idle call, say). Were our events dispatched from the same
// loop, a menu command queued before the call would run inside it: File > New would delete the
// plug-in while its code is still on the stack. Our event loop keeps to itself.
QApplication* make_application(int& argc, char** argv) {
    // The toolkit reads this once, as the application makes its event loop; the programs we
    // start later get the environment as it was.
    const char* before = std::getenv("QT_NO_GLIB");
    const std::string kept = before != nullptr ? before : "";
    ::setenv("QT_NO_GLIB", "1", 1);
    auto* application = new QApplication(argc, argv);
    if (before != nullptr)
        ::setenv("QT_NO_GLIB", kept.c_str(), 1);
    else
        ::unsetenv("QT_NO_GLIB");
    return application;
}

} // namespace

GuiApplication::GuiApplication(int& argc, char** argv) : owned_(QCoreApplication::instance() == nullptr) {
    if (owned_) make_application(argc, argv);
}

GuiApplication::~GuiApplication() {
    if (owned_) delete QCoreApplication::instance();
}

int GuiApplication::exec() {
    return QApplication::exec();
}

void quit_event_loop(int code) {
    QCoreApplication::exit(code);
}

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

// True when the X server of a local display name (":N" or ":N.S") accepts a connection; other
// names (a host before the colon) are taken as reachable and left to the toolkit.
bool x_display_reachable(const std::string& display) {
    if (display.empty() || display.front() != ':') return true;
    const std::string number =
        display.substr(1, display.find('.') == std::string::npos ? std::string::npos : display.find('.') - 1);
    const std::string path = "/tmp/.X11-unix/X" + number;
    // As the toolkit's X library does: the server's name in the abstract namespace first, then
    // its socket file. A server whose file was removed is still reached through its name.
    const auto reaches = [&path](bool abstract) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const size_t at = abstract ? 1 : 0;
        std::strncpy(address.sun_path + at, path.c_str(), sizeof address.sun_path - 1 - at);
        const socklen_t size = abstract
                                   ? static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size())
                                   : static_cast<socklen_t>(sizeof address);
        const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), size) == 0;
        ::close(fd);
        return ok;
    };
    return reaches(true) || reaches(false);
}

} // namespace

std::string display_problem() {
    const std::string platform = environment("QT_QPA_PLATFORM");
    if (platform.starts_with("offscreen") || platform.starts_with("minimal") || platform.starts_with("vnc"))
        return {};
    if (platform.starts_with("wayland"))
        return environment("WAYLAND_DISPLAY").empty()
                   ? "no display to open the window on (WAYLAND_DISPLAY is not set)"
                   : std::string();
    const std::string display = environment("DISPLAY");
    if (display.empty()) {
        if (platform.empty() && !environment("WAYLAND_DISPLAY").empty()) return {};
        return "no display to open the window on (DISPLAY is not set)";
    }
    if (!x_display_reachable(display)) return "cannot reach the display " + display;
    return {};
}

void ensure_gui_application() {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "korvantis";
    static char* argv[] = {name, nullptr};
    // Kept in a static so that it stays reachable: it is never deleted, as other statics may
    // still hold fonts when the process ends.
    static QApplication* application = make_application(argc, argv);
    (void)application;
}

} // namespace kv::platform
