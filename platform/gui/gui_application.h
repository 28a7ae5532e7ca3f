#pragma once
// The toolkit's application object. Fonts, text and windows need it; the program makes it in
// main() through GuiApplication, and tools and tests that draw text without a main window get one
// from ensure_gui_application on first use.
//
// Thread rules: the thread that makes the application object is the GUI thread; every other
// operation of platform/gui belongs on that thread.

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

// Makes an application object when none exists yet; it then lives until the process ends.
void ensure_gui_application();

} // namespace kv::platform
