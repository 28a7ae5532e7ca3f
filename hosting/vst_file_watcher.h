#pragma once
// FileWatcher: a background thread that watches the hosted plug-in folder tree for plug-in files
// whose modification time changes, so that a plug-in being rebuilt reloads while the program
// runs. Each pass (at most one per period) sums a 64-bit hash of the path, the modification time
// in nanoseconds and the size of every file under one folder whose name ends in "so", "kvp" or
// "kvm" (exactly those letters, in that case), pausing briefly before each file so that a large
// tree costs little; a hash rather than the times themselves, so that changes never cancel out.
// The thread runs below normal priority. When a pass's sum
// differs from the non-zero sum of that folder's previous pass, the watcher calls its
// files-changed function; the first pass of a folder, and a pass after an empty or missing folder,
// only record their sum. With several folders the passes take them in turn.
//
// Threads: Start, RequestStop and the destructor on the GUI thread; the pass runs on the watcher
// thread and touches only the disk, its own fields and the function it was given, which must
// only post to the GUI thread. The stop request is seen at every file and every wait step.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace kv {

class FileWatcher {
  public:
    struct timing {
        std::chrono::milliseconds period{15000};  // a pass starts at most this often
        std::chrono::milliseconds file_pause{20}; // before each file of a pass
        std::chrono::milliseconds wait_step{100}; // the stop request is seen this often while waiting
    };

    FileWatcher() : FileWatcher(timing{}) {}
    explicit FileWatcher(timing t) : timing_(t) {}
    // Stops the thread and waits for it.
    virtual ~FileWatcher();
    FileWatcher(const FileWatcher&) = delete;
    FileWatcher& operator=(const FileWatcher&) = delete;

    // Adds the folder and starts the thread when it is not running. files_changed is called on the
    // watcher thread. Folders are given before the thread starts: a later call only adds its
    // folder when no thread runs.
    void Start(const std::string& folder, std::function<void()> files_changed);
    // Asks the thread to end and waits until it has.
    void RequestStop();
    bool IsRunning() const noexcept { return running_.load(); }

    // The sum one pass of the folder finds; stop, when set, ends the pass early.
    static uint64_t SumFolder(const std::string& folder, const std::atomic<bool>* stop = nullptr,
                              std::chrono::milliseconds file_pause = std::chrono::milliseconds(0));
    // Whether a file of this name counts.
    static bool IsWatchedName(const std::string& name) noexcept;
    // What one file adds to a pass's sum.
    static uint64_t FileHash(const std::string& relative_path, int64_t modified_ns, uint64_t size) noexcept;
    // The watcher thread's scheduling niceness once it runs (higher is lower priority); 0 before.
    int ThreadNiceness() const noexcept { return niceness_.load(); }

  private:
    void WatchLoop();
    // Sleeps up to d in wait steps; false when a stop was asked for meanwhile.
    bool Pause(std::chrono::milliseconds d);

    timing timing_;
    std::vector<std::string> folders_;
    std::vector<uint64_t> previous_sums_; // one per folder
    size_t next_index_ = 0;
    std::function<void()> files_changed_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> running_{false};
    std::atomic<int> niceness_{0};
    std::thread thread_;
};

} // namespace kv
