#include "platform/framework/user_services.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

namespace kv::platform {
namespace {

// Owns its strings, since the views given to MessageBox may be gone by the time the box is shown.
struct QueuedBox {
    std::string text;
    std::string caption;
    unsigned style;
};

struct State {
    UserServices* installed = nullptr;
    int defer_depth = 0;
    bool flushing = false;
    // Set once write_leftovers is registered with atexit, so that it is registered only once.
    bool exit_hook = false;
    std::deque<QueuedBox> queue;
};

// Never destroyed, so that message boxes asked for during static destruction still work.
State& state() {
    static State* s = new State;
    return *s;
}

struct StringTable {
    std::mutex mutex;
    std::unordered_map<uint32_t, std::string> texts;
};

// Never destroyed either, so lookups during static destruction still find the table.
StringTable& string_table() {
    static StringTable* table = new StringTable;
    return *table;
}

HeadlessUserServices& headless() {
    static HeadlessUserServices* services = new HeadlessUserServices;
    return *services;
}

// Serves the calls that need an answer at once; unlike message boxes they are neither queued nor
// held back by a defer scope.
UserServices& active() {
    UserServices* s = state().installed;
    return s != nullptr ? *s : headless();
}

// Runs at exit and goes straight to the headless services, even if others are still installed.
void write_leftovers() {
    State& s = state();
    while (!s.queue.empty()) {
        const QueuedBox box = std::move(s.queue.front());
        s.queue.pop_front();
        headless().MessageBox(box.text, box.caption, box.style);
    }
}

// Shows the queued boxes in order. A box shown here may run a modal loop that paints and so opens
// and closes defer scopes; the flag keeps those from starting a second, nested pass.
void flush() {
    State& s = state();
    if (s.flushing) return;
    s.flushing = true;
    // Clears the flag even when a box throws; otherwise no later flush would show anything.
    struct Reset {
        State& s;
        ~Reset() { s.flushing = false; }
    } reset{s};
    // Tested afresh for each box, because the one just shown may have replaced or removed the
    // services.
    while (!s.queue.empty() && s.installed != nullptr && s.defer_depth == 0) {
        const QueuedBox box = std::move(s.queue.front());
        // Removed before it is shown, so a box that throws is not shown again by the next flush.
        s.queue.pop_front();
        const user_answer_scope answering;
        // The answer is dropped: the asker already got default_answer when the box was queued.
        s.installed->MessageBox(box.text, box.caption, box.style);
    }
}

void print_line(std::FILE* out, std::string_view a, std::string_view b) {
    if (out == nullptr) return;
    // The views need not end in a zero byte, so their lengths go along as precisions.
    std::fprintf(out, "%.*s%.*s\n", static_cast<int>(a.size()), a.data(), static_cast<int>(b.size()),
                 b.data());
    std::fflush(out);
}

template <class T>
T take_front(std::deque<T>& script, T fallback) {
    if (script.empty()) return fallback;
    T answer = std::move(script.front());
    script.pop_front();
    return answer;
}

} // namespace

MessageBoxResult default_answer(unsigned style) noexcept {
    // The mask strips icon and other bits: a yes/no question with its icon is 0x24, which leaves
    // 0x4 and answers no.
    switch (style & mb_buttons_mask) {
    case mb_ok_cancel:
    case mb_yes_no_cancel:
        return MessageBoxResult::cancel;
    case mb_yes_no:
        return MessageBoxResult::no;
    default:
        return MessageBoxResult::ok;
    }
}

std::string UserServices::load_string(uint32_t id) {
    StringTable& table = string_table();
    std::lock_guard lock(table.mutex);
    const auto it = table.texts.find(id);
    // Returns a copy made under the lock, so register_string on another thread can replace the
    // entry afterwards.
    return it != table.texts.end() ? it->second : std::string();
}

MessageBoxResult HeadlessUserServices::MessageBox(std::string_view text, std::string_view caption,
                                                  unsigned style) {
    if (caption.empty()) caption = "Korvantis";
    std::string prefix(caption);
    prefix += ": ";
    print_line(out_, prefix, text);
    return default_answer(style);
}

std::optional<std::string> HeadlessUserServices::file_dialog(const FileDialogRequest&) {
    return std::nullopt;
}

int HeadlessUserServices::popup_menu(const std::vector<PopupMenuItem>&) {
    return 0;
}

void HeadlessUserServices::show_help(std::string_view page) {
    print_line(out_, "Help page: ", page);
}

MessageBoxResult RecordingUserServices::MessageBox(std::string_view text, std::string_view caption,
                                                   unsigned style) {
    message_boxes.push_back({std::string(text), std::string(caption), style});
    return take_front(message_box_answers, default_answer(style));
}

std::string RecordingUserServices::load_string(uint32_t id) {
    string_lookups.push_back(id);
    return UserServices::load_string(id);
}

std::optional<std::string> RecordingUserServices::file_dialog(const FileDialogRequest& request) {
    file_dialogs.push_back(request);
    // An empty optional in the script is a scripted cancel, distinct from an exhausted script
    // though the answer is the same.
    return take_front(file_dialog_answers, std::optional<std::string>());
}

int RecordingUserServices::popup_menu(const std::vector<PopupMenuItem>& items) {
    popup_menus.push_back(items);
    return take_front(popup_menu_answers, 0);
}

void RecordingUserServices::show_help(std::string_view page) {
    help_pages.emplace_back(page);
}

// Stores the pointer first so that flush uses the new services; with nullptr its loop ends at
// once. Called from inside a box that flush is showing, the inner flush returns and the outer loop
// carries on with the new services.
void set_user_services(UserServices* services) {
    state().installed = services;
    if (state().defer_depth == 0) flush();
}

UserServices* installed_user_services() noexcept {
    return state().installed;
}

DeferMessageBoxes::DeferMessageBoxes() noexcept {
    ++state().defer_depth;
}

DeferMessageBoxes::~DeferMessageBoxes() {
    // Inner scopes only lower the count; the outermost one brings it to zero and shows the queue.
    if (--state().defer_depth != 0) return;
    try {
        flush();
    } catch (...) {
        // A failing box must not end the program from a destructor; the rest stay queued for the
        // next scope end or installation.
    }
}

size_t queued_message_box_count() noexcept {
    return state().queue.size();
}

namespace {
std::atomic<int32_t> g_user_waits{0};
// Only ever grows, so an observer can notice a wait that began and ended between two looks at
// g_user_waits.
std::atomic<uint64_t> g_user_waits_begun{0};
} // namespace

user_answer_scope::user_answer_scope() noexcept {
    g_user_waits.fetch_add(1, std::memory_order_relaxed);
    // Raised second and with release order: a thread that reads the new total also sees the
    // addition to g_user_waits.
    g_user_waits_begun.fetch_add(1, std::memory_order_release);
}

user_answer_scope::~user_answer_scope() {
    g_user_waits.fetch_sub(1, std::memory_order_release);
}

bool waiting_for_user() noexcept {
    return g_user_waits.load(std::memory_order_acquire) > 0;
}

uint64_t user_answers_begun() noexcept {
    return g_user_waits_begun.load(std::memory_order_acquire);
}

MessageBoxResult MessageBox(std::string_view text, std::string_view caption, unsigned style) {
    State& s = state();
    // The queue must be empty too: while flush is showing one box and others wait, a new box joins
    // the end instead of overtaking them.
    if (s.installed != nullptr && s.defer_depth == 0 && s.queue.empty()) {
        const user_answer_scope answering;
        return s.installed->MessageBox(text, caption, style);
    }
    if (!s.exit_hook) {
        s.exit_hook = true;
        std::atexit(write_leftovers);
    }
    s.queue.push_back({std::string(text), std::string(caption), style});
    return default_answer(style);
}

std::string load_string(uint32_t id) {
    return active().load_string(id);
}

std::optional<std::string> file_dialog(const FileDialogRequest& request) {
    return active().file_dialog(request);
}

int popup_menu(const std::vector<PopupMenuItem>& items) {
    return active().popup_menu(items);
}

void show_help(std::string_view page) {
    active().show_help(page);
}

void register_string(uint32_t id, std::string text) {
    StringTable& table = string_table();
    std::lock_guard lock(table.mutex);
    table.texts[id] = std::move(text);
}

} // namespace kv::platform
