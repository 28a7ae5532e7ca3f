#pragma once
// The program with its main window.

#include <string>

namespace kv {

// Opens the main window (with the document, when one is named) and runs until it closes. Without
// a display it says so in one line on standard error and returns 1. argc and argv as main() got
// them; they must outlive the call.
int gui_main(int& argc, char** argv, const std::string& document);

// `korvantis --stuck-plugin-box PATH` (shell/stuck_plugin.h): the box the program shows, from a
// process of its own, when its windows are frozen in a call of the plug-in at PATH. Returns once
// the box is answered.
int stuck_plugin_box_main(int& argc, char** argv, const std::string& path);

} // namespace kv
