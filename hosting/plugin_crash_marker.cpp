#include "hosting/plugin_crash_marker.h"

#include "platform/framework/text.h"
#include "platform/framework/user_services.h"
#include "platform/process/process.h"
#include "platform/settings/profile.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>

namespace kv {

namespace {

constexpr const char* k_marker_name = "plugin_crash.txt";
// The marker's second line for a plug-in that was stuck rather than crashed.
constexpr const char* k_hung_note = "stopped answering";

std::string profile_folder() {
    const std::string profile = platform::profile_path();
    const size_t slash = profile.rfind('/');
    return slash == std::string::npos ? std::string() : profile.substr(0, slash + 1);
}

// Where the records may go when the profile folder takes none: the user's state folder.
std::string fallback_folder() {
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/')
        return std::string(state) + "/Korvantis/";
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        return std::string(home) + "/.local/state/Korvantis/";
    return {};
}

// Why the records cannot be kept in folder; empty when they can.
std::string unwritable_reason(const std::string& folder) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::create_directories(folder, error);
    if (!fs::is_directory(folder, error)) return "it is no folder and cannot be made one";
    for (const char* name : {k_plugin_verdicts_file, k_marker_name}) {
        const fs::path record = fs::path(folder) / name;
        const fs::file_status status = fs::status(record, error);
        if (fs::exists(status) && !fs::is_regular_file(status))
            return platform::format("%s is taken by something that is not a file", record.c_str());
    }
    // Only a file written and removed again shows that the folder takes files.
    const fs::path probe = fs::path(folder) / ".plugin_record_probe";
    bool written = false;
    {
        std::ofstream out(probe);
        out << "probe\n";
        out.close();
        written = out.good();
    }
    fs::remove(probe, error);
    return written ? std::string() : std::string("files cannot be written there");
}

struct record_place {
    std::string primary; // the profile folder the place was chosen for
    std::string folder;  // chosen; empty when nothing can be kept
};

record_place& chosen_place() {
    static record_place place;
    return place;
}

const std::string& chosen_folder() {
    record_place& place = chosen_place();
    const std::string primary = profile_folder();
    if (!place.primary.empty() && place.primary == primary) return place.folder;
    place.primary = primary;
    place.folder.clear();
    if (primary.empty()) return place.folder;
    const std::string why = unwritable_reason(primary);
    if (why.empty()) {
        place.folder = primary;
        return place.folder;
    }
    const std::string fallback = fallback_folder();
    if (!fallback.empty() && fallback != primary && unwritable_reason(fallback).empty()) {
        place.folder = fallback;
        platform::MessageBox(platform::format("The plug-in records cannot be kept in %s (%s); they are "
                                              "kept in %s.",
                                              primary.c_str(), why.c_str(), fallback.c_str()),
                             {}, platform::mb_icon_warning);
    } else {
        platform::MessageBox(platform::format("The plug-in records cannot be kept in %s (%s), nor in a "
                                              "fallback folder: a plug-in that crashes the program is "
                                              "not remembered.",
                                              primary.c_str(), why.c_str()),
                             {}, platform::mb_icon_warning);
    }
    return place.folder;
}

} // namespace

std::string plugin_record_folder() {
    return chosen_folder();
}

std::string plugin_record_profile_folder() {
    return profile_folder();
}

std::string plugin_crash_marker_path() {
    const std::string& folder = chosen_folder();
    return folder.empty() ? std::string() : folder + k_marker_name;
}

void arm_plugin_crash_marker() {
    const std::string path = plugin_crash_marker_path();
    if (!path.empty()) platform::install_crash_marker(path, &platform::crashed_plugin);
}

std::optional<plugin_crash_marker> take_plugin_crash_marker() {
    std::optional<plugin_crash_marker> crashed;
    std::set<std::string> folders{profile_folder(), fallback_folder(), chosen_folder()};
    for (const std::string& folder : folders) {
        if (folder.empty()) continue;
        const std::string marker = folder + k_marker_name;
        std::error_code error;
        if (!std::filesystem::is_regular_file(marker, error)) continue;
        std::ifstream in(marker);
        std::string path;
        std::string note;
        std::getline(in, path);
        std::getline(in, note);
        in.close();
        std::filesystem::remove(marker, error);
        if (!crashed && !path.empty()) crashed = plugin_crash_marker{path, note == k_hung_note};
    }
    return crashed;
}

std::string plugin_crash_message(const plugin_crash_marker& marker) {
    if (marker.hung)
        return "The program had to end last time: the plug-in " + marker.path + " did not answer.";
    return "The program stopped last time inside the plug-in " + marker.path + ".";
}

std::string plugin_crash_reason(const plugin_crash_marker& marker) {
    return marker.hung ? "it stopped answering in the program's last run"
                       : "it crashed the program's last run";
}

namespace {
std::atomic<void (*)(const char*) noexcept> g_tell_hang{nullptr};
// The program that says a slow call came back; null for the window program, whose box says it.
std::atomic<const char*> g_saying_program{nullptr};

// On the main thread, as it leaves a call that was taken for stuck: the record goes before the
// thread goes on, since the program may end at once (a short render after a slow open).
void plugin_came_back(const char* path, int64_t took_ms) noexcept {
    platform::withdraw_crash_marker();
    if (const char* program = g_saying_program.load()) {
        std::fprintf(
            stderr,
            "%s: the plug-in %s answered after %lld.%lld seconds: slow, not stuck; the run goes on.\n",
            program, path, static_cast<long long>(took_ms / 1000),
            static_cast<long long>(took_ms % 1000 / 100));
        std::fflush(stderr);
    }
}

void on_plugin_stuck(const char* path) noexcept {
    // A thread that crashed inside the plug-in stays there while the crash is reported, which
    // may take longer than the bound: that is a crash, recorded as one, and the program dies.
    if (platform::fatal_signal_raised()) return;
    // First the record: the program may be killed at any moment after this.
    platform::write_crash_marker(path, k_hung_note);
    if (const auto tell = g_tell_hang.load()) tell(path);
    // Back here only when the call came back after all: the plug-in was slow, not stuck.
    platform::withdraw_crash_marker();
}
} // namespace

namespace {
std::atomic<const char*> g_ending_program{"korvantis"};

// A run with no window answers a stuck call as the window program's box does, with nobody there
// to close the box: the record is written already, so a run killed from now on leaves the plug-in
// skipped at the next start. A call that comes back before the longer bound was slow (a plug-in
// loading its samples): the run says so, the record is withdrawn and the run goes on. One that
// does not is taken for stuck, said, and the run ends with status 3.
void end_on_stuck_plugin(const char* path) noexcept {
    const char* program = g_ending_program.load();
    std::fprintf(stderr,
                 "%s: the plug-in %s has not returned from a call for %d seconds; the run waits for it "
                 "until %d seconds have passed.\n",
                 program, path, plugin_call_hang_ms / 1000, plugin_call_give_up_ms / 1000);
    std::fflush(stderr);
    try {
        // Back in time: the main thread said so as it left the call (plugin_came_back).
        if (platform::wait_for_told_call(plugin_call_give_up_ms)) return;
        std::fprintf(stderr, "%s: %s\n", program, plugin_stuck_message(path, plugin_call_give_up_ms).c_str());
    } catch (const std::exception&) {
        // Building the text needs memory a program this far gone may not have.
        std::fprintf(stderr, "%s: the plug-in %s does not answer\n", program, path);
    }
    std::fflush(nullptr);
    std::_Exit(3);
}
} // namespace

void arm_plugin_hang_watch_ending(const char* program) {
    g_ending_program.store(program);
    g_saying_program.store(program);
    arm_plugin_hang_watch(plugin_call_hang_ms, &end_on_stuck_plugin);
}

void arm_plugin_hang_watch(int32_t bound_ms, void (*tell)(const char* path) noexcept) {
    g_tell_hang.store(tell);
    platform::on_told_call_back(&plugin_came_back);
    if (!platform::watch_plugin_calls(bound_ms, &on_plugin_stuck))
        platform::MessageBox("A plug-in that stops answering cannot be watched for in this run.", {},
                             platform::mb_icon_warning);
}

std::string plugin_stuck_message(const std::string& path, int32_t bound_ms) {
    return "The plug-in " + path + " does not answer: it has not returned from a call for " +
           std::to_string(bound_ms / 1000) +
           " seconds. The program cannot go on and ends; the plug-in is skipped from the next start on "
           "until its file changes.";
}

std::string plugin_stuck_box_message(const std::string& path, int32_t bound_ms) {
    return "The plug-in " + path + " does not answer: it has not returned from a call for " +
           std::to_string(bound_ms / 1000) +
           " seconds, and the program's windows wait for it.\n\nClosing this box ends the program without "
           "saving, and the plug-in is skipped from the next start on until its file changes. If the "
           "plug-in answers first, this box goes away and the program goes on.";
}
} // namespace kv
