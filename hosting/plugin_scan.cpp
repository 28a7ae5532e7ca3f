#include "hosting/plugin_scan.h"

#include "common/app_services.h"
#include "common/helpers.h"
#include "hosting/plugin_record.h"
#include "model/catalogue/file_kinds.h"
#include "model/catalogue/module_factory.h"
#include "platform/dynlib/dynlib.h"
#include "platform/framework/file.h"
#include "platform/framework/folder.h"
#include "platform/framework/text.h"
#include "platform/framework/user_services.h"
#include "platform/process/process.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace kv {

namespace {

std::string& vst_folder_override() {
    static std::string folder;
    return folder;
}

std::string& module_folder_override() {
    static std::string folder;
    return folder;
}

std::string& helper_override() {
    static std::string path;
    return path;
}

// The VST libraries the last scan skipped, by file name without extension in lower case.
std::map<std::string, std::string>& skipped_vst() {
    static std::map<std::string, std::string> reasons;
    return reasons;
}

// The module plug-in libraries the last scan skipped: path, why.
std::map<std::string, std::string>& skipped_modules() {
    static std::map<std::string, std::string> reasons;
    return reasons;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string base_name(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(dot);
    return name;
}

// Keeps why the scan skipped a library, for the report of a document's modules it leaves out.
void note_skipped(bool modules, const std::string& path, const std::string& reason) {
    if (modules)
        skipped_modules()[path] = reason;
    else
        skipped_vst()[lower(base_name(path))] = path + ": " + reason;
}

std::string signal_name(int number) {
    switch (number) {
    case 4:
        return "illegal instruction";
    case 6:
        return "abort";
    case 7:
        return "bus error";
    case 8:
        return "arithmetic fault";
    case 9:
        return "killed";
    case 11:
        return "segmentation fault";
    default:
        return "signal " + std::to_string(number);
    }
}

// The helper's verdict on the library, from how its run ended; `judged` false when nothing was
// learnt about the library (the helper did not start, or the run was stopped).
struct helper_answer {
    bool judged = false;
    plugin_verdict verdict;
    std::string note; // said when a library could not be judged for a reason the user should hear
};

helper_answer read_helper_run(const std::string& helper, const platform::run_result& run,
                              const platform::FileIdentity& stamp) {
    helper_answer answer;
    plugin_verdict& v = answer.verdict;
    v.stamp = stamp;
    std::string said = run.output;
    while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.pop_back();
    if (const size_t line_end = said.find('\n'); line_end != std::string::npos && run.code == 2)
        said.erase(line_end);
    switch (run.how) {
    case platform::run_result::ending::not_started:
        answer.note = "the scan helper " + helper + " could not start";
        return answer;
    case platform::run_result::ending::stopped:
        return answer;
    case platform::run_result::ending::timed_out:
        answer.judged = true;
        v.refused = true;
        v.reason =
            platform::format("it did not finish loading within %d s", k_plugin_scan_deadline_ms / 1000);
        return answer;
    case platform::run_result::ending::signalled:
        // A hang-up, an interrupt or a termination (signals 1, 2 and 15) came from outside (a
        // closed terminal, a Ctrl+C, a shutdown), not from the library.
        if (run.code == 1 || run.code == 2 || run.code == 15) return answer;
        answer.judged = true;
        v.refused = true;
        v.reason = "it crashed while loading (" + signal_name(run.code) + ")";
        return answer;
    case platform::run_result::ending::exited:
        break;
    }
    answer.judged = true;
    // No plug-in at all is not refused here: loading it fails safely wherever it is asked for.
    if (run.code == 0 || run.code == 3) return answer;
    if (run.code == no_plugin_entry_status) {
        // A library beside the plug-ins (their shared code): not listed, and no fault to tell.
        v.refused = true;
        v.reason = "it has no plug-in entry";
        v.said = true;
        return answer;
    }
    v.refused = true;
    if (run.code == 2) {
        v.reason = said.empty() ? std::string("it failed to load") : said;
    } else {
        // A crash that a checking runtime turned into an exit, or a library that ended the program.
        const size_t first = said.find('\n');
        v.reason = platform::format("it ended the program while loading (status %d)", run.code);
        if (!said.empty()) v.reason += ": " + said.substr(0, std::min<size_t>(first, 200));
    }
    return answer;
}

// Two helpers for each usable processor. A helper runs on a processor for only about two thirds of
// its life (it starts, maps its files, waits for the threads a plug-in stops when closed), and on
// a busy machine the scan shares the processors with other work: pinned to two cores of a loaded
// machine, the first scan of a folder of 151 libraries took about a fifth less time with four
// helpers than with two, and no less with six.
unsigned plugin_scan_default_parallel() {
    return 2 * platform::usable_processors();
}

unsigned& parallel_setting() {
    static unsigned helpers = 0;
    return helpers;
}

bool& scan_running_flag() {
    static bool running = false;
    return running;
}

// Runs the helper on each library, several at once, and hands back the answers in the order of
// the libraries. The calling thread keeps the verdicts as they come, reports progress and asks
// whether to stop.
class helper_runs {
  public:
    struct library {
        std::string kind; // "vst" or "module"
        std::string path;
        platform::FileIdentity stamp;
    };

    helper_runs(std::string helper, std::vector<library> libraries)
        : helper_(std::move(helper)), libraries_(std::move(libraries)), answers_(libraries_.size()) {}

    // False when cancelled; the answers of the libraries judged so far are kept either way.
    bool run(const plugin_scan_feedback* feedback) {
        unsigned parallel = parallel_setting();
        if (parallel == 0) parallel = plugin_scan_default_parallel();
        parallel = std::min<unsigned>(parallel, static_cast<unsigned>(libraries_.size()));
        std::vector<std::thread> workers;
        workers.reserve(parallel);
        for (unsigned i = 0; i < parallel; ++i) workers.emplace_back([this] { work(); });
        plugin_scan_progress progress;
        progress.total = libraries_.size();
        bool cancelled = false;
        size_t kept = 0;
        for (;;) {
            std::vector<std::pair<std::string, plugin_verdict>> fresh;
            bool all_done = false;
            {
                std::unique_lock lock(mutex_);
                changed_.wait_for(lock, std::chrono::milliseconds(50));
                for (; kept < libraries_.size() && answers_[kept].has_value(); ++kept)
                    if (answers_[kept]->judged)
                        fresh.emplace_back(libraries_[kept].path, answers_[kept]->verdict);
                progress.done = ran_;
                progress.current = current_;
                all_done = finished_ == libraries_.size();
            }
            keep_plugin_verdicts(fresh);
            if (feedback != nullptr && feedback->progress) feedback->progress(progress);
            if (all_done) break;
            if (!cancelled && feedback != nullptr && feedback->cancelled && feedback->cancelled()) {
                cancelled = true;
                stop_.store(true);
            }
        }
        for (std::thread& worker : workers) worker.join();
        // Answers that came after a gap in the order.
        std::vector<std::pair<std::string, plugin_verdict>> rest;
        for (; kept < libraries_.size(); ++kept)
            if (answers_[kept] && answers_[kept]->judged)
                rest.emplace_back(libraries_[kept].path, answers_[kept]->verdict);
        keep_plugin_verdicts(rest);
        return !cancelled;
    }

    // The answer for library i; none when it was never judged.
    const std::optional<helper_answer>& answer(size_t i) const { return answers_[i]; }

  private:
    void work() {
        for (;;) {
            const size_t i = next_.fetch_add(1);
            if (i >= libraries_.size()) return;
            const library& l = libraries_[i];
            helper_answer answer;
            bool ran = false;
            if (!stop_.load()) {
                {
                    std::lock_guard lock(mutex_);
                    const size_t slash = l.path.rfind('/');
                    current_ = slash == std::string::npos ? l.path : l.path.substr(slash + 1);
                }
                const platform::run_result run =
                    platform::run_program({helper_, l.kind, l.path}, k_plugin_scan_deadline_ms, &stop_);
                answer = read_helper_run(helper_, run, l.stamp);
                ran = run.how != platform::run_result::ending::stopped;
            }
            std::lock_guard lock(mutex_);
            answers_[i] = std::move(answer);
            ++finished_;
            if (ran) ++ran_;
            changed_.notify_one();
        }
    }

    const std::string helper_;
    const std::vector<library> libraries_;
    std::atomic<size_t> next_{0};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_.
    std::vector<std::optional<helper_answer>> answers_;
    size_t finished_ = 0; // libraries handled, stopped ones included
    size_t ran_ = 0;      // libraries whose helper ran to its end
    std::string current_;
};

// A library of a scanned folder, and what becomes of it.
struct found_library {
    platform::FolderEntry entry;
    enum class fate { load, skip, judge } what = fate::load;
    std::optional<platform::FileIdentity> stamp;
};

// The libraries of the folder, each with its fate from what is known already: refused ones are
// skipped, ones with a verdict for their file as it is (or with no helper to ask) load, the rest
// go to the helpers.
std::vector<found_library> libraries_of(const std::string& folder, const std::string& kind,
                                        const std::string& helper, bool report_untrusted) {
    std::vector<found_library> found;
    if (folder.empty()) return found;
    platform::ListOptions options;
    options.recursive = true;
    const bool modules = kind == KIND_MODULE_PLUGIN;
    options.extensions = modules ? std::vector<std::string>{"kvp", "kvm"} : std::vector<std::string>{"so"};
    for (platform::FolderEntry& entry : platform::list_files(folder, options)) {
        if (modules) {
            // A module library runs as the user: one that someone else could have placed or
            // changed is not loaded.
            if (const std::string why = platform::untrusted_library_reason(folder, entry.path);
                !why.empty()) {
                if (report_untrusted)
                    platform::MessageBox(platform::format(
                        "Module plug-in not loaded, it is not safe to run (%s).", why.c_str()));
                continue;
            }
        }
        found_library library{std::move(entry), found_library::fate::load, std::nullopt};
        library.stamp = platform::file_identity(library.entry.path);
        const std::optional<plugin_verdict> known = find_plugin_verdict(library.entry.path);
        if (library.stamp && known && known->stamp == *library.stamp)
            library.what = known->refused ? found_library::fate::skip : found_library::fate::load;
        else if (!helper.empty() && library.stamp)
            library.what = found_library::fate::judge;
        found.push_back(std::move(library));
    }
    return found;
}

// The catalogue's sub-path of a file found below the scanned folder: sub_path, then the
// sub-folders joined by '\'.
std::string sub_path_of(const std::string& sub_path, const std::string& relative) {
    const size_t slash = relative.rfind('/');
    std::string result = sub_path;
    if (slash == std::string::npos) return result;
    std::string folders = relative.substr(0, slash);
    std::replace(folders.begin(), folders.end(), '/', '\\');
    if (!result.empty()) result += '\\';
    return result + folders;
}

// The refusals of this run not yet told to the user, gathered for one message.
using untold_refusals = std::vector<std::pair<std::string, plugin_verdict>>;

// False when cancelled; what was judged until then is kept and added.
bool scan_libraries(const std::string& folder, const std::string& kind, const std::string& sub_path,
                    const plugin_scan_feedback* feedback, bool may_judge, untold_refusals& untold) {
    const std::string helper = plugin_scan_helper();
    std::vector<found_library> found = libraries_of(folder, kind, helper, true);
    const bool modules = kind == KIND_MODULE_PLUGIN;
    std::vector<helper_runs::library> to_judge;
    std::vector<size_t> judged_index(found.size(), SIZE_MAX);
    for (size_t i = 0; i < found.size(); ++i) {
        if (found[i].what != found_library::fate::judge) continue;
        judged_index[i] = to_judge.size();
        to_judge.push_back({modules ? "module" : "vst", found[i].entry.path, *found[i].stamp});
    }
    const size_t judge_count = to_judge.size();
    helper_runs runs(helper, may_judge ? std::move(to_judge) : std::vector<helper_runs::library>());
    bool completed = true;
    if (!may_judge) {
        completed = judge_count == 0;
    } else if (judge_count > 0) {
        scan_running_flag() = true;
        completed = runs.run(feedback);
        scan_running_flag() = false;
    }
    ModuleFactory& catalogue = ModuleFactory::Instance();
    std::set<std::string> notes;
    for (size_t i = 0; i < found.size(); ++i) {
        const found_library& library = found[i];
        if (library.what == found_library::fate::judge) {
            if (!may_judge) continue;
            const std::optional<helper_answer>& answer = runs.answer(judged_index[i]);
            // Not judged (cancelled, or no helper could start): left out of this run, unless the
            // helper itself is missing, which says nothing about the library.
            if (!answer || (!answer->judged && answer->note.empty())) continue;
            if (!answer->judged) {
                notes.insert(answer->note);
            } else if (answer->verdict.refused) {
                if (!answer->verdict.said) untold.emplace_back(library.entry.path, answer->verdict);
                note_skipped(modules, library.entry.path, answer->verdict.reason);
                continue;
            }
        } else if (library.what == found_library::fate::skip) {
            const std::optional<plugin_verdict> known = find_plugin_verdict(library.entry.path);
            const std::string reason = known ? known->reason : std::string();
            if (known && !known->said) untold.emplace_back(library.entry.path, *known);
            note_skipped(modules, library.entry.path, reason);
            continue;
        }
        const std::string& relative = library.entry.relative_path;
        const size_t slash = relative.rfind('/');
        const std::string file_name = slash == std::string::npos ? relative : relative.substr(slash + 1);
        catalogue.AddModuleFile(sub_path_of(sub_path, relative), file_name, library.entry.path);
    }
    for (const std::string& note : notes) platform::MessageBox(note, {}, platform::mb_icon_warning);
    return completed;
}

// Names every refusal not told before in one warning box, and remembers that it was told.
void tell_refusals(untold_refusals& untold) {
    if (untold.empty()) return;
    std::string text;
    for (auto& [path, verdict] : untold) {
        text += "Plug-in skipped: " + path + " (" + verdict.reason + ").\n";
        verdict.said = true;
    }
    text += untold.size() == 1 ? "It is loaded again once its file changes."
                               : "Each is loaded again once its file changes.";
    keep_plugin_verdicts(untold);
    untold.clear();
    platform::MessageBox(text, {}, platform::mb_icon_warning);
}

bool scan_kind(const std::string& kind, const plugin_scan_feedback* feedback, bool may_judge,
               untold_refusals& untold) {
    ModuleFactory& catalogue = ModuleFactory::Instance();
    if (kind == KIND_PREFAB) {
        catalogue.RemovePathsOfKind(kind);
        catalogue.ScanModuleFolder(catalogue.GetFolderForExtension(KIND_PREFAB), kind, "");
        return true;
    }
    if (kind == KIND_PLUGIN_LIBRARY) {
        catalogue.RemovePathsOfKind(kind);
        skipped_vst().clear();
        return scan_libraries(vst_plugin_folder(), kind, VST_SUB_PATH, feedback, may_judge, untold);
    }
    if (kind == KIND_MODULE_PLUGIN) {
        skipped_modules().clear();
        return scan_libraries(module_plugin_folder(), kind, "", feedback, may_judge, untold);
    }
    return true;
}

} // namespace

// --- folders --------------------------------------------------------------------------------------

void set_plugin_folders(const std::string& vst_folder, const std::string& module_folder) {
    vst_folder_override() = vst_folder;
    module_folder_override() = module_folder;
}

std::string vst_plugin_folder() {
    return vst_folder_override().empty() ? application().GetProfileSetting("VstPath") : vst_folder_override();
}

std::string module_plugin_folder() {
    return module_folder_override().empty() ? application().GetProfileSetting("ModulePath")
                                            : module_folder_override();
}

// --- the scan --------------------------------------------------------------------------------------

std::string plugin_scan_helper() {
    if (!helper_override().empty()) return helper_override();
    try {
        std::string beside = platform::executable_folder() + '/' + k_plugin_scan_helper;
        if (platform::DiskFile::exists(beside)) return beside;
    } catch (const platform::FileException&) {
    }
    return {};
}

void set_plugin_scan_helper(const std::string& path) {
    helper_override() = path;
}

void set_plugin_scan_parallel(unsigned helpers) {
    parallel_setting() = helpers;
}

bool scan_files_of_kind(const std::string& kind, const plugin_scan_feedback* feedback) {
    if (plugin_scan_running()) return false;
    untold_refusals untold;
    const bool completed = scan_kind(kind, feedback, true, untold);
    tell_refusals(untold);
    return completed;
}

bool scan_plugin_folders(const plugin_scan_feedback* feedback) {
    if (plugin_scan_running()) return false;
    untold_refusals untold;
    bool completed = true;
    // After a cancel the other kinds still add what is known; nothing more is judged.
    for (const char* kind : {KIND_MODULE_PLUGIN, KIND_PLUGIN_LIBRARY, KIND_PREFAB})
        completed = scan_kind(kind, feedback, completed, untold) && completed;
    tell_refusals(untold);
    return completed;
}

bool plugin_scan_running() {
    return scan_running_flag();
}

size_t plugin_libraries_to_judge(const std::string& kind) {
    const std::string helper = plugin_scan_helper();
    if (helper.empty()) return 0;
    const std::string folder = kind == KIND_MODULE_PLUGIN    ? module_plugin_folder()
                               : kind == KIND_PLUGIN_LIBRARY ? vst_plugin_folder()
                                                             : std::string();
    size_t count = 0;
    for (const found_library& library : libraries_of(folder, kind, helper, false))
        if (library.what == found_library::fate::judge) ++count;
    return count;
}

std::string vst_library_skipped(const std::string& file) {
    const auto skipped = skipped_vst().find(lower(base_name(file)));
    return skipped == skipped_vst().end() ? std::string() : skipped->second;
}

std::vector<std::string> module_libraries_skipped() {
    std::vector<std::string> lines;
    for (const auto& [path, reason] : skipped_modules()) lines.emplace_back(path).append(": ").append(reason);
    return lines;
}

} // namespace kv
