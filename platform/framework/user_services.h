#pragma once
// What the document model and the engine's editor side need from the user interface, behind an
// interface so that they build and run without a display: message boxes, the string table, the
// file dialog, pop-up menus and help pages.
//
// The GUI installs its implementation with set_user_services. Until something is installed, and
// while a DeferMessageBoxes scope is open (the GUI opens one around painting, layout and start-up
// events), message boxes are queued instead of shown and are shown in order once services are
// installed or the last scope closes. A queued box answers at once with default_answer(style):
// OK for an OK box, Cancel for OK/Cancel and Yes/No/Cancel, No for Yes/No, so that a question
// nobody could see never lets the caller go ahead. Message boxes still queued when the program
// ends are written to standard error.
//
// A headless program installs HeadlessUserServices, which writes message boxes to standard error
// and answers with default_answer.
//
// Thread rules: everything here is for the GUI thread only (the engine asks for a message box
// with an "mbox" frame through its queue); calls may block in modal dialogs and allocate. The
// string table alone may be read and filled from any thread.

#include <cstdint>
#include <cstdio>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::platform {

// A message-box style word: one button set ORed with one icon. The values are those that travel
// as the int32 box type in "mbox" frames and in stored data, so they never change.
inline constexpr unsigned mb_ok = 0x0;
inline constexpr unsigned mb_ok_cancel = 0x1;
inline constexpr unsigned mb_yes_no_cancel = 0x3;
inline constexpr unsigned mb_yes_no = 0x4;
inline constexpr unsigned mb_buttons_mask = 0xF; // other button sets show a single OK button
inline constexpr unsigned mb_icon_error = 0x10;
inline constexpr unsigned mb_icon_question = 0x20;
inline constexpr unsigned mb_icon_warning = 0x30;
inline constexpr unsigned mb_icon_information = 0x40;
inline constexpr unsigned mb_icon_mask = 0xF0;
// Added to a warning or a note that also tells of a part of the document that does not play (a
// bank not loaded, a module left out of the graph): the box looks as its icon says, and a
// headless run fails on it. Outside every bit a box's look is read from.
inline constexpr unsigned mb_part_lost = 0x10000000;

// Whether a box tells of a failure: the error icon, or none, the form the program's failures
// take, or a part lost whatever the icon. Other warnings, notes and questions go along with what
// runs. A headless run ends non-zero on a failure.
constexpr bool reports_failure(unsigned style) noexcept {
    const unsigned icon = style & mb_icon_mask;
    return (style & mb_part_lost) != 0 ||
           (icon != mb_icon_warning && icon != mb_icon_information && icon != mb_icon_question);
}

// The button that closed a message box.
enum class MessageBoxResult : int { ok = 1, cancel = 2, yes = 6, no = 7 };

// The answer of a box that the user cannot see (queued or headless).
MessageBoxResult default_answer(unsigned style) noexcept;

struct FileDialogRequest {
    bool save = false; // save dialog (may name a new file) or open dialog (an existing file)
    // Pairs of description and patterns, each part ended by '|': "Documents (*.kv1)|*.kv1|All|*|".
    // Patterns within a pair are separated by ';'. Empty: every file.
    std::string filter;
    std::string default_name; // file name or path offered first; may be empty
};

struct PopupMenuItem {
    // 0 for a separator or an item that opens `children`; otherwise the id the menu returns.
    int id = 0;
    std::string text; // empty text with id 0 and no children: a separator
    bool checked = false;
    bool enabled = true;
    std::vector<PopupMenuItem> children;
};

class UserServices {
  public:
    virtual ~UserServices() = default;

    // Shows a modal message box; caption may be empty (the program's name is used).
    virtual MessageBoxResult MessageBox(std::string_view text, std::string_view caption, unsigned style) = 0;
    // The text registered under id in the program-wide string table; empty when unknown.
    virtual std::string load_string(uint32_t id);
    // The chosen path, or nothing when the user cancelled.
    virtual std::optional<std::string> file_dialog(const FileDialogRequest& request) = 0;
    // Pops up a menu at the pointer; the chosen item's id, or 0 when none was chosen.
    virtual int popup_menu(const std::vector<PopupMenuItem>& items) = 0;
    // Shows a page of the program's help, such as "mdl_Oscillator.htm".
    virtual void show_help(std::string_view page) = 0;
};

// Writes message boxes and help requests to a stream (standard error unless given) and answers
// as nobody is there: default answers, no file, no menu choice.
class HeadlessUserServices : public UserServices {
  public:
    explicit HeadlessUserServices(std::FILE* out = stderr) : out_(out) {}
    MessageBoxResult MessageBox(std::string_view text, std::string_view caption, unsigned style) override;
    std::optional<std::string> file_dialog(const FileDialogRequest& request) override;
    int popup_menu(const std::vector<PopupMenuItem>& items) override;
    void show_help(std::string_view page) override;

  private:
    std::FILE* out_;
};

// A fake for tests: records every call and gives the scripted answers in order; when the script
// runs out it answers like HeadlessUserServices.
class RecordingUserServices : public UserServices {
  public:
    struct MessageBoxCall {
        std::string text;
        std::string caption;
        unsigned style = 0;
    };

    MessageBoxResult MessageBox(std::string_view text, std::string_view caption, unsigned style) override;
    std::string load_string(uint32_t id) override;
    std::optional<std::string> file_dialog(const FileDialogRequest& request) override;
    int popup_menu(const std::vector<PopupMenuItem>& items) override;
    void show_help(std::string_view page) override;

    // Recorded calls, oldest first.
    std::vector<MessageBoxCall> message_boxes;
    std::vector<uint32_t> string_lookups;
    std::vector<FileDialogRequest> file_dialogs;
    std::vector<std::vector<PopupMenuItem>> popup_menus;
    std::vector<std::string> help_pages;

    // Scripted answers, taken from the front.
    std::deque<MessageBoxResult> message_box_answers;
    std::deque<std::optional<std::string>> file_dialog_answers;
    std::deque<int> popup_menu_answers;
};

// Installs services (not owned; they stay alive until replaced) and shows the queued message
// boxes through them unless a DeferMessageBoxes scope is open. nullptr uninstalls: message boxes
// queue again and the other calls answer as headless.
void set_user_services(UserServices* services);
UserServices* installed_user_services() noexcept;

// Message boxes asked for while a scope is open are queued; when the outermost scope closes,
// the queue is shown in order. The GUI opens a scope around the whole dispatch of a painting,
// layout or start-up event, so the boxes come after its handler has finished.
class DeferMessageBoxes {
  public:
    DeferMessageBoxes() noexcept;
    ~DeferMessageBoxes();
    DeferMessageBoxes(const DeferMessageBoxes&) = delete;
    DeferMessageBoxes& operator=(const DeferMessageBoxes&) = delete;
};

// Number of message boxes waiting to be shown.
size_t queued_message_box_count() noexcept;

// Marks the calling thread as waiting for the user's answer to the program for the scope's life.
// The plug-in hang watch (platform/dynlib/plugin_scope.h) never counts such time against a
// plug-in whose call the box came from. Any thread; two atomic additions each way.
class user_answer_scope {
  public:
    user_answer_scope() noexcept;
    ~user_answer_scope();
    user_answer_scope(const user_answer_scope&) = delete;
    user_answer_scope& operator=(const user_answer_scope&) = delete;
};
// Whether a thread waits for the user now, and how many such waits have begun so far.
bool waiting_for_user() noexcept;
uint64_t user_answers_begun() noexcept;

// The program-wide calls. MessageBox shows the box through the installed services when nothing
// is queued before it and no scope is open; otherwise it queues it (keeping the order in which
// boxes were asked for) and returns default_answer(style).
MessageBoxResult MessageBox(std::string_view text, std::string_view caption = {}, unsigned style = mb_ok);
std::string load_string(uint32_t id);
std::optional<std::string> file_dialog(const FileDialogRequest& request);
int popup_menu(const std::vector<PopupMenuItem>& items);
void show_help(std::string_view page);

// Adds or replaces the text of a string-table id (UTF-8). Any thread.
void register_string(uint32_t id, std::string text);

} // namespace kv::platform
