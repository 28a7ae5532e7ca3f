/*
 * Keeps the plug-in verdicts in one map by path, held by a single static object that every free
 * function below goes through, and mirrors that map in a tab-separated text file. Lookups read the
 * file on first use and again when the chosen folder changes. Writes read it afresh, merge the new
 * verdicts in and rewrite it whole. A verdict is tied to the file identity it was made for:
 * plugin_refusal compares the two itself, while find_plugin_verdict leaves that to its caller.
 */
#include "hosting/plugin_record.h"

#include "hosting/plugin_crash_marker.h"
#include "platform/framework/file.h"
#include "platform/framework/safe_write.h"
#include "platform/framework/text.h"
#include "platform/framework/user_services.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>

namespace kv {

namespace {

// The order of these five numbers must match fields 0 to 4 as load reads them back.
std::string encode_stamp(const platform::FileIdentity& s) {
    return std::to_string(s.device) + '\t' + std::to_string(s.inode) + '\t' + std::to_string(s.size) + '\t' +
           std::to_string(s.modified_ns) + '\t' + std::to_string(s.changed_ns);
}

// The verdicts, by path, kept as lines of
// device TAB inode TAB size TAB modified TAB changed TAB ok|refused TAB path TAB said TAB reason.
class verdict_records {
  public:
    static verdict_records& instance() {
        static verdict_records records;
        return records;
    }

    // The pointer goes into the map, so it holds only until the next put, or a find after a folder
    // change, clears it.
    const plugin_verdict* find(const std::string& path) {
        load();
        const auto it = verdicts_.find(path);
        return it == verdicts_.end() ? nullptr : &it->second;
    }

    void put(const std::vector<std::pair<std::string, plugin_verdict>>& verdicts) {
        // Read again first: another run of the program may have kept verdicts since.
        loaded_ = false;
        load();
        // Verdicts given now win over those just read; paths not named here keep theirs.
        for (const auto& [path, verdict] : verdicts) verdicts_[path] = verdict;
        save();
    }

  private:
    void load() {
        const std::string folder = plugin_record_folder();
        if (loaded_ && loaded_for_ == folder) return;
        loaded_ = true;
        loaded_for_ = folder;
        verdicts_.clear();
        // A fallback (or nowhere to write) starts from what the profile folder still holds.
        std::ifstream in;
        if (!folder.empty()) in.open(folder + k_plugin_verdicts_file);
        const std::string profile = plugin_record_profile_folder();
        // Once the fallback folder has its own file, the profile's is no longer read.
        if (!in.is_open() && !profile.empty() && folder != profile) in.open(profile + k_plugin_verdicts_file);
        std::string line;
        while (std::getline(in, line)) {
            std::vector<std::string> fields;
            std::stringstream words(line);
            for (std::string field; std::getline(words, field, '\t');) fields.push_back(field);
            // A line this program did not write is not a verdict.
            if (fields.size() < 8 || (fields[5] != "ok" && fields[5] != "refused")) continue;
            plugin_verdict v;
            // A number that does not parse or does not fit throws, and only that line is dropped.
            try {
                v.stamp.device = std::stoull(fields[0]);
                v.stamp.inode = std::stoull(fields[1]);
                v.stamp.size = std::stoull(fields[2]);
                v.stamp.modified_ns = std::stoll(fields[3]);
                v.stamp.changed_ns = std::stoll(fields[4]);
            } catch (const std::exception&) {
                continue;
            }
            v.refused = fields[5] == "refused";
            v.said = fields[7] == "1";
            // A line saved with an empty reason ends in a tab, and getline yields no field after
            // it, so such a line has eight fields and no fields[8].
            v.reason = fields.size() > 8 ? fields[8] : std::string();
            verdicts_[fields[6]] = std::move(v);
        }
    }

    void save() {
        if (loaded_for_.empty()) return;
        std::string text;
        for (const auto& [path, v] : verdicts_) {
            // A path with a line end or a tab in its name cannot be kept in a line.
            if (path.find_first_of("\t\n") != std::string::npos) continue;
            // A tab or line end here would shift the fields or split the line. Only the copy
            // changes; the map keeps the reason as given until the next read.
            std::string reason = v.reason;
            std::replace_if(
                reason.begin(), reason.end(), [](char c) { return c == '\t' || c == '\n'; }, ' ');
            text += encode_stamp(v.stamp);
            text += v.refused ? "\trefused\t" : "\tok\t";
            text += path;
            text += v.said ? "\t1\t" : "\t0\t";
            text += reason;
            text += '\n';
        }
        const std::string file = loaded_for_ + k_plugin_verdicts_file;
        try {
            platform::write_file_safely(file, std::vector<uint8_t>(text.begin(), text.end()));
        } catch (const platform::FileException& e) {
            // The verdicts hold for this run; the next start judges again. Said once a run.
            if (save_failure_said_for_ != file) {
                save_failure_said_for_ = file;
                platform::MessageBox(
                    platform::format("The plug-in scan's results cannot be kept in %s (%s); the next start "
                                     "scans again.",
                                     file.c_str(), e.what()),
                    {}, platform::mb_icon_warning);
            }
        }
    }

    bool loaded_ = false;
    // The folder the map was read for, and the one save writes to, so load must run before save.
    std::string loaded_for_;
    std::string save_failure_said_for_;
    std::map<std::string, plugin_verdict> verdicts_;
};
} // namespace

std::optional<plugin_verdict> find_plugin_verdict(const std::string& path) {
    const plugin_verdict* known = verdict_records::instance().find(path);
    if (known == nullptr) return std::nullopt;
    return *known;
}

void keep_plugin_verdicts(const std::vector<std::pair<std::string, plugin_verdict>>& verdicts) {
    // The scan's loop calls this about every 50 ms, often with nothing new; without the test each
    // call would read and rewrite the file.
    if (!verdicts.empty()) verdict_records::instance().put(verdicts);
}

std::string plugin_refusal(const std::string& path) {
    const std::optional<platform::FileIdentity> stamp = platform::file_identity(path);
    const plugin_verdict* known = verdict_records::instance().find(path);
    // A file replaced since, say one of 1000 bytes now 1200, no longer matches its stamp, so the
    // old refusal lapses without being erased.
    if (!stamp || known == nullptr || !known->refused || !(known->stamp == *stamp)) return {};
    return known->reason;
}

void refuse_plugin(const std::string& path, const std::string& reason, bool said) {
    const std::optional<platform::FileIdentity> stamp = platform::file_identity(path);
    // With no identity there is nothing to tie the refusal to, so none is kept.
    if (!stamp) return;
    verdict_records::instance().put({{path, plugin_verdict{*stamp, true, reason, said}}});
}

} // namespace kv
