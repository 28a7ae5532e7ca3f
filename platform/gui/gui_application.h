#pragma once
// The toolkit's application object. Fonts, text and windows need it; the program makes it in
// main() through GuiApplication, and tools and tests that draw text without a main window get one
// from ensure_gui_application on first use.
//
// Thread rules: the thread that makes the application object is the GUI thread; every other
// operation of platform/gui belongs on that thread.

#include <string>

namespace kv::platform {

class GuiApplication {
  public:
    // argc and argv must outlive the object, as the toolkit keeps them.
    GuiApplication(int& argc, char** argv);
    ~GuiApplication();
    GuiApplication(const GuiApplication&) = delete;
    GuiApplication& operator=(const GuiApplication&) = delete;

    // Runs the event loop until the program quits; the exit code.
    int exec();

  private:
    bool owned_;
};

// Ends the running event loop: exec() returns the code.
void quit_event_loop(int code = 0);

// Why no window can be shown on this machine now (no display is named, or the display named
// cannot be reached): one line for the user; empty when windows can be shown. Asks before the
// toolkit starts, which would otherwise end the process itself.
std::string display_problem();

// Makes an application object when none exists yet; it then lives until the process ends.
void ensure_gui_application();

} // namespace kv::platform
