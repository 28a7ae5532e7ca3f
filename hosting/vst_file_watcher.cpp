/*
 * Runs a background thread that notices changed plug-in files by comparing one sum per folder from
 * pass to pass. Start fills in the folder and the callback and only then creates the thread,
 * because WatchLoop reads both without a lock. WatchLoop takes a folder, has SumFolder add up a
 * FileHash for each watched file, compares the sum with the folder's last one and waits out the
 * rest of the period. The atomic stop_ links both sides: SumFolder and Pause poll it, and
 * RequestStop sets it before joining.
 */
#include "hosting/vst_file_watcher.h"

#include "platform/framework/folder.h"
#include "platform/framework/thread_name.h"
#include "platform/vst/watch_support.h"

#include <algorithm>

namespace kv {

// A std::thread destroyed while still joinable ends the program, so the join in RequestStop has to
// happen before the members go.
FileWatcher::~FileWatcher() {
    RequestStop();
}

void FileWatcher::Start(const std::string& folder, std::function<void()> files_changed) {
    if (thread_.joinable()) return;
    folders_.push_back(folder);
    previous_sums_.push_back(0);
    files_changed_ = std::move(files_changed);
    // Cleared before the thread exists: a flag left set by an earlier RequestStop would end the
    // new loop at once.
    stop_.store(false);
    running_.store(true);
    thread_ = std::thread([this] { WatchLoop(); });
}

// Must not be called from the watcher thread, and so not from files_changed_: a thread cannot join
// itself. A second call does no harm, since the thread is no longer joinable.
void FileWatcher::RequestStop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    running_.store(false);
}

namespace {

// Spreads a change in any input bit over the whole word. The addition comes first because the
// shifts and multiplications alone would map zero to zero.
uint64_t mix(uint64_t x) noexcept {
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

// Sleeps d in short steps; false when a stop was asked for meanwhile.
bool pause_unless_stopped(std::chrono::milliseconds d, const std::atomic<bool>* stop) {
    constexpr std::chrono::milliseconds step{5};
    const auto until = std::chrono::steady_clock::now() + d;
    for (;;) {
        if (stop != nullptr && stop->load()) return false;
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) return true;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(step, until - now));
    }
}

} // namespace

uint64_t FileWatcher::FileHash(const std::string& relative_path, int64_t modified_ns,
                               uint64_t size) noexcept {
    uint64_t h = 0xCBF29CE484222325ULL; // FNV-1a over the path
    for (const char c : relative_path) h = (h ^ static_cast<uint8_t>(c)) * 0x100000001B3ULL;
    h = mix(h ^ static_cast<uint64_t>(modified_ns));
    return mix(h ^ size);
}

bool FileWatcher::IsWatchedName(const std::string& name) noexcept {
    // The suffixes carry no dot, so "also" counts as well as "synth.so", while "synth.SO" and
    // "synth.so.1" do not.
    const auto ends_with = [&](std::string_view suffix) { return name.ends_with(suffix); };
    return ends_with("so") || ends_with("kvp") || ends_with("kvm");
}

uint64_t FileWatcher::SumFolder(const std::string& folder, const std::atomic<bool>* stop,
                                std::chrono::milliseconds file_pause) {
    // Unsigned addition wraps and does not depend on order, so the order in which the files are
    // listed cannot change the sum.
    uint64_t sum = 0;
    if (folder.empty()) return 0;
    platform::ListOptions options;
    options.recursive = true;
    for (const platform::FolderEntry& entry : platform::list_files(folder, options)) {
        if (file_pause.count() > 0 ? !pause_unless_stopped(file_pause, stop)
                                   : (stop != nullptr && stop->load()))
            break;
        const size_t slash = entry.relative_path.rfind('/');
        const std::string name =
            slash == std::string::npos ? entry.relative_path : entry.relative_path.substr(slash + 1);
        if (!IsWatchedName(name)) continue;
        // A file that went away or cannot be examined counts nothing this pass.
        platform::file_stamp stamp;
        if (platform::read_file_stamp(entry.path, stamp))
            sum += FileHash(entry.relative_path, stamp.modified_ns, stamp.size);
    }
    return sum;
}

bool FileWatcher::Pause(std::chrono::milliseconds d) {
    const auto until = std::chrono::steady_clock::now() + d;
    while (!stop_.load()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) return true;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(timing_.wait_step, until - now));
    }
    return false;
}

void FileWatcher::WatchLoop() {
    platform::set_current_thread_name("kv-file-watcher");
    platform::lower_current_thread_priority();
    niceness_.store(platform::current_thread_niceness());
    while (!stop_.load()) {
        const auto pass_start = std::chrono::steady_clock::now();
        const size_t index = next_index_ % folders_.size();
        next_index_ = index + 1;
        const uint64_t sum = SumFolder(folders_[index], &stop_, timing_.file_pause);
        // A stopped SumFolder returns the sum of only part of the folder. Leaving here keeps it
        // from being taken for a change.
        if (stop_.load()) break;
        uint64_t& previous = previous_sums_[index];
        if (sum != previous) {
            if (previous != 0 && files_changed_) files_changed_();
            previous = sum;
        }
        // The pass's own time counts towards the period: with 15 s, a pass of 4 s is followed by a
        // wait of 11 s, and one longer than 15 s by none.
        const auto spent = std::chrono::steady_clock::now() - pass_start;
        if (spent < timing_.period &&
            !Pause(std::chrono::duration_cast<std::chrono::milliseconds>(timing_.period - spent)))
            break;
    }
    running_.store(false);
}

} // namespace kv
