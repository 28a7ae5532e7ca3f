#pragma once
// A small window of its own that shows how far a long task has come, with a Cancel button, while
// the program's other windows go on answering: the task runs in steps and lets the toolkit handle
// its events between them (process_gui_events). Its title carries the count ("Scanning plug-ins:
// 12 of 151"), so that it tells the task's progress even when shrunk to its title bar.
//
// Thread rules: GUI thread only.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace kv::platform {

class ProgressWindow {
  public:
    // Shown at once, over the active window; caption as "Scanning plug-ins".
    explicit ProgressWindow(std::string_view caption);
    ~ProgressWindow();
    ProgressWindow(const ProgressWindow&) = delete;
    ProgressWindow& operator=(const ProgressWindow&) = delete;

    // done of total, and what is worked on now (a file name).
    void SetProgress(size_t done, size_t total, std::string_view current);
    // Cancel was pressed, Escape typed or the window closed.
    bool CancelPressed() const;

  private:
    struct parts;
    std::unique_ptr<parts> parts_;
};

// The text the open progress window shows ("12 of 151: name"); empty when none is open.
std::string open_progress_text();

} // namespace kv::platform
