#include "hosting/plugin_scan.h"

#include "common/app_services.h"
#include "common/helpers.h"
#include "hosting/plugin.h"
#include "hosting/vst_plugin_module.h"
#include "model/catalogue/file_kinds.h"
#include "model/catalogue/module_factory.h"
#include "model/document/container.h"
#include "platform/dynlib/dynlib.h"
#include "platform/framework/file.h"
#include "platform/framework/folder.h"
#include "platform/framework/safe_write.h"
#include "platform/framework/text.h"
#include "platform/framework/user_services.h"
#include "platform/process/process.h"
#include "platform/settings/profile.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <system_error>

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

thread_local const char* t_current_plugin = nullptr;

// The file as the scan saw it: a different size or modification time is a different library.
struct file_stamp {
    uint64_t size = 0;
    int64_t modified = 0;
    bool operator==(const file_stamp&) const = default;
};

std::optional<file_stamp> stamp_of(const std::string& path) {
    std::error_code error;
    const uint64_t size = std::filesystem::file_size(path, error);
    if (error) return std::nullopt;
    const auto modified = std::filesystem::last_write_time(path, error);
    if (error) return std::nullopt;
    return file_stamp{size, static_cast<int64_t>(modified.time_since_epoch().count())};
}

struct verdict {
    file_stamp stamp;
    bool refused = false;
    std::string reason;
};

std::string profile_folder() {
    const std::string profile = platform::profile_path();
    const size_t slash = profile.rfind('/');
    return slash == std::string::npos ? std::string() : profile.substr(0, slash + 1);
}

std::string records_path() {
    const std::string folder = profile_folder();
    return folder.empty() ? std::string() : folder + "plugin_scan.txt";
}

// The verdicts, by path, kept in the profile folder as lines of
// size TAB modified TAB ok|refused TAB path TAB reason.
class verdict_records {
  public:
    static verdict_records& instance() {
        static verdict_records records;
        return records;
    }

    const verdict* find(const std::string& path) {
        load();
        const auto it = verdicts_.find(path);
        return it == verdicts_.end() ? nullptr : &it->second;
    }

    void put(const std::string& path, verdict v) {
        load();
        verdicts_[path] = std::move(v);
        save();
    }

  private:
    void load() {
        const std::string file = records_path();
        if (loaded_from_ == file) return;
        loaded_from_ = file;
        verdicts_.clear();
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line)) {
            std::vector<std::string> fields;
            std::stringstream words(line);
            for (std::string field; std::getline(words, field, '\t');) fields.push_back(field);
            // A line this program did not write is not a verdict.
            if (fields.size() < 4 || (fields[2] != "ok" && fields[2] != "refused")) continue;
            verdict v;
            try {
                v.stamp.size = std::stoull(fields[0]);
                v.stamp.modified = std::stoll(fields[1]);
            } catch (const std::exception&) {
                continue;
            }
            v.refused = fields[2] == "refused";
            v.reason = fields.size() > 4 ? fields[4] : std::string();
            verdicts_[fields[3]] = std::move(v);
        }
    }

    void save() {
        if (loaded_from_.empty()) return;
        std::string text;
        for (const auto& [path, v] : verdicts_) {
            std::string reason = v.reason;
            std::replace_if(
                reason.begin(), reason.end(), [](char c) { return c == '\t' || c == '\n'; }, ' ');
            for (const std::string& field : {std::to_string(v.stamp.size), std::to_string(v.stamp.modified),
                                             std::string(v.refused ? "refused" : "ok"), path}) {
                text += field;
                text += '\t';
            }
            text += reason;
            text += '\n';
        }
        try {
            platform::write_file_safely(loaded_from_, std::vector<uint8_t>(text.begin(), text.end()));
        } catch (const platform::FileException& e) {
            // The verdicts hold for this run; the next start scans again.
            platform::MessageBox(platform::format("Cannot keep the plug-in scan's results in %s (%s).",
                                                  loaded_from_.c_str(), e.what()));
        }
    }

    std::string loaded_from_;
    std::map<std::string, verdict> verdicts_;
};

// Libraries refused this run, by path: each is named once.
std::set<std::string>& announced() {
    static std::set<std::string> paths;
    return paths;
}

// The VST libraries the last scan skipped, by file name without extension in lower case.
std::map<std::string, std::string>& skipped_vst() {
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

// The helper's verdict on the library; loads it in a child process.
verdict ask_helper(const std::string& helper, const std::string& kind, const std::string& path,
                   file_stamp stamp) {
    verdict v;
    v.stamp = stamp;
    const platform::run_result run = platform::run_program({helper, kind, path}, k_plugin_scan_deadline_ms);
    std::string said = run.output;
    while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.pop_back();
    if (const size_t line_end = said.find('\n'); line_end != std::string::npos && run.code == 2)
        said.erase(line_end);
    switch (run.how) {
    case platform::run_result::ending::not_started:
        // Nothing was learnt about the library: it is not judged.
        v.reason = "the scan helper " + helper + " could not start";
        return v;
    case platform::run_result::ending::timed_out:
        v.refused = true;
        v.reason =
            platform::format("it did not finish loading within %d s", k_plugin_scan_deadline_ms / 1000);
        return v;
    case platform::run_result::ending::signalled:
        v.refused = true;
        v.reason = "it crashed while loading (" + signal_name(run.code) + ")";
        return v;
    case platform::run_result::ending::exited:
        break;
    }
    // No plug-in at all is not judged here: loading it fails safely wherever it is asked for.
    if (run.code == 0 || run.code == 3) return v;
    v.refused = true;
    if (run.code == 2) {
        v.reason = said.empty() ? std::string("it failed to load") : said;
    } else {
        // A crash that a checking runtime turned into an exit, or a library that ended the program.
        const size_t first = said.find('\n');
        v.reason = platform::format("it ended the program while loading (status %d)", run.code);
        if (!said.empty()) v.reason += ": " + said.substr(0, std::min<size_t>(first, 200));
    }
    return v;
}

// Whether the library may be loaded in this process; a refusal is named once a run.
bool library_allowed(const std::string& kind, const std::string& path) {
    std::string reason = plugin_refusal(path);
    if (reason.empty()) {
        const std::string helper = plugin_scan_helper();
        const std::optional<file_stamp> stamp = stamp_of(path);
        if (helper.empty() || !stamp) return true;
        const verdict* known = verdict_records::instance().find(path);
        if (known == nullptr || !(known->stamp == *stamp)) {
            verdict fresh = ask_helper(helper, kind, path, *stamp);
            if (fresh.reason.empty() || fresh.refused) verdict_records::instance().put(path, fresh);
            if (!fresh.refused) {
                if (!fresh.reason.empty()) platform::MessageBox(fresh.reason);
                return true;
            }
            reason = fresh.reason;
        } else {
            return true;
        }
    }
    if (kind == "vst") skipped_vst()[lower(base_name(path))] = path + ": " + reason;
    if (announced().insert(path).second)
        platform::MessageBox(
            platform::format("Plug-in skipped: %s (%s). It is loaded again once its file changes.",
                             path.c_str(), reason.c_str()));
    return false;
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

void scan_libraries(const std::string& folder, const std::string& kind, const std::string& sub_path) {
    if (folder.empty()) return;
    ModuleFactory& catalogue = ModuleFactory::Instance();
    platform::ListOptions options;
    options.recursive = true;
    const bool modules = kind == KIND_MODULE_PLUGIN;
    options.extensions = modules ? std::vector<std::string>{"kvp", "kvm"} : std::vector<std::string>{"so"};
    for (const platform::FolderEntry& entry : platform::list_files(folder, options)) {
        const size_t slash = entry.relative_path.rfind('/');
        const std::string file_name =
            slash == std::string::npos ? entry.relative_path : entry.relative_path.substr(slash + 1);
        if (modules) {
            // A module library runs as the user: one that someone else could have placed or
            // changed is not loaded.
            if (const std::string why = platform::untrusted_library_reason(folder, entry.path);
                !why.empty()) {
                platform::MessageBox(
                    platform::format("Module plug-in not loaded, it is not safe to run (%s).", why.c_str()));
                continue;
            }
        }
        if (!library_allowed(modules ? "module" : "vst", entry.path)) continue;
        catalogue.AddModuleFile(sub_path_of(sub_path, entry.relative_path), file_name, entry.path);
    }
}

std::string program_crash_path() {
    const std::string folder = profile_folder();
    return folder.empty() ? std::string() : folder + "plugin_crash.txt";
}

void collect_not_loaded(CContainer& container, std::vector<std::string>& lines) {
    for (CDocOb* child : container.GetChildren()) {
        if (auto* inner = dynamic_cast<CContainer*>(child)) collect_not_loaded(*inner, lines);
        if (auto* vst = dynamic_cast<Ctl_VST_Plugin*>(child)) {
            const std::string& file = vst->GetPluginFileName();
            if (file.empty() || vst->GetWrapper().IsLoaded()) continue;
            const auto skipped = skipped_vst().find(lower(base_name(file)));
            if (skipped != skipped_vst().end())
                lines.push_back("VST plug-in " + file + " was skipped: " + skipped->second);
            else if (!vst->GetPluginPath().empty())
                lines.push_back("VST plug-in " + file + " did not load (" + vst->GetPluginPath() + ")");
            else
                lines.push_back(
                    "VST plug-in " + file + " was not found in the VST folder " +
                    (vst_plugin_folder().empty() ? std::string("(none set)") : vst_plugin_folder()));
        } else if (auto* module = dynamic_cast<CPlugin*>(child)) {
            if (module->GetPluginRecord() != nullptr) continue;
            lines.push_back(
                "module plug-in '" + module->GetModuleId() +
                "' is not installed: no library in the module folder " +
                (module_plugin_folder().empty() ? std::string("(none set)") : module_plugin_folder()) +
                " describes it");
        }
    }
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

void scan_files_of_kind(const std::string& kind) {
    ModuleFactory& catalogue = ModuleFactory::Instance();
    if (kind == KIND_PREFAB) {
        catalogue.RemovePathsOfKind(kind);
        catalogue.ScanModuleFolder(catalogue.GetFolderForExtension(KIND_PREFAB), kind, "");
    } else if (kind == KIND_PLUGIN_LIBRARY) {
        catalogue.RemovePathsOfKind(kind);
        skipped_vst().clear();
        scan_libraries(vst_plugin_folder(), kind, VST_SUB_PATH);
    } else if (kind == KIND_MODULE_PLUGIN) {
        scan_libraries(module_plugin_folder(), kind, "");
    }
}

void scan_plugin_folders() {
    for (const char* kind : {KIND_MODULE_PLUGIN, KIND_PLUGIN_LIBRARY, KIND_PREFAB}) scan_files_of_kind(kind);
}

std::string plugin_refusal(const std::string& path) {
    const std::optional<file_stamp> stamp = stamp_of(path);
    const verdict* known = verdict_records::instance().find(path);
    if (!stamp || known == nullptr || !known->refused || !(known->stamp == *stamp)) return {};
    return known->reason;
}

void refuse_plugin(const std::string& path, const std::string& reason) {
    const std::optional<file_stamp> stamp = stamp_of(path);
    if (!stamp) return;
    verdict_records::instance().put(path, verdict{*stamp, true, reason});
}

// --- the crash marker -----------------------------------------------------------------------------

std::string plugin_crash_marker_path() {
    return program_crash_path();
}

void arm_plugin_crash_marker() {
    const std::string path = plugin_crash_marker_path();
    if (!path.empty()) platform::install_crash_marker(path, &current_plugin);
}

std::optional<std::string> take_plugin_crash_marker() {
    const std::string marker = plugin_crash_marker_path();
    if (marker.empty()) return std::nullopt;
    std::ifstream in(marker);
    if (!in) return std::nullopt;
    std::string path;
    std::getline(in, path);
    in.close();
    std::error_code ignored;
    std::filesystem::remove(marker, ignored);
    if (path.empty()) return std::nullopt;
    return path;
}

std::string plugin_crash_message(const std::string& path) {
    return "The program stopped last time inside the plug-in " + path + ".";
}

const char* current_plugin() noexcept {
    return t_current_plugin;
}

plugin_scope::plugin_scope(const char* path) noexcept : previous_(t_current_plugin) {
    t_current_plugin = path;
}

plugin_scope::~plugin_scope() {
    t_current_plugin = previous_;
}

// --- documents ------------------------------------------------------------------------------------

std::vector<std::string> plugins_not_loaded(CContainer& top) {
    std::vector<std::string> lines;
    collect_not_loaded(top, lines);
    return lines;
}

} // namespace kv
