#pragma once
// The user services of platform/framework implemented with the toolkit (message boxes, file
// dialogs, pop-up menus, the help viewer), and the other services of the desktop: the folder
// dialog, the clipboard and opening a file or web page with the desktop's default program.
//
// Message boxes asked for while a DeferMessageBoxes scope is open (windows open one around each
// paint) are queued by platform/framework and shown here once the scope has closed.
//
// Thread rules: GUI thread only. Dialogs and message boxes are modal and return when closed.

#include "platform/framework/user_services.h"
#include "platform/gui/device_context.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::platform {

class DesktopUserServices : public UserServices {
  public:
    // help_folder: where the help pages are (page names are relative to it).
    explicit DesktopUserServices(std::string help_folder = {});

    MessageBoxResult MessageBox(std::string_view text, std::string_view caption, unsigned style) override;
    std::optional<std::string> file_dialog(const FileDialogRequest& request) override;
    // At the pointer.
    int popup_menu(const std::vector<PopupMenuItem>& items) override;
    // In the program's help window, which stays open beside the other windows.
    void show_help(std::string_view page) override;

  private:
    std::string help_folder_;
};

// The path of the page the help window shows; empty when it is closed or was never opened.
std::string shown_help_page();
// The text of the open help window line by line, as it is laid out at the window's width (empty
// when none is shown).
std::vector<std::string> shown_help_lines();

// The file-type filter of a file dialog in the toolkit's form: "Documents (*.kv1)|*.kv1|All|*|"
// gives "Documents (*.kv1) (*.kv1);;All (*)". Empty: every file.
std::string dialog_filter(std::string_view filter);

// The chosen folder, or nothing when cancelled.
std::optional<std::string> folder_dialog(std::string_view title, std::string_view start_folder = {});

void set_clipboard_text(std::string_view utf8);
std::string clipboard_text();

// Opens a file (a path) or a web page (a URL with a scheme) with the desktop's default program;
// false when nothing could open it. Tests replace the opener to see what would be opened.
bool open_with_default_program(std::string_view path_or_url);
using DefaultProgramOpener = std::function<bool(const std::string& url)>;
// nullptr puts back the desktop's own; returns the one before.
DefaultProgramOpener set_default_program_opener(DefaultProgramOpener opener);

// Prints a picture (a view's contents) through the desktop's print dialog, scaled to fit the
// page; false when the user cancelled or nothing could print it. Tests replace the printer to
// see what would be printed.
bool print_picture(Surface& picture, std::string_view title);
using PicturePrinter = std::function<bool(const Surface& picture, const std::string& title)>;
// nullptr puts back the desktop's own; returns the one before.
PicturePrinter set_picture_printer(PicturePrinter printer);

// Input for the open modal dialog or message box, for tests and scripts: a key (a virtual-key
// code) or typed text for the widget with the focus in it. Nothing when no modal window is open.
void inject_dialog_key(unsigned key);
void inject_dialog_text(std::string_view utf8);

} // namespace kv::platform
