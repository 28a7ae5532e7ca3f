#include "hosting/plugins_not_loaded.h"

#include "hosting/plugin.h"
#include "hosting/plugin_scan.h"
#include "hosting/vst_plugin_module.h"
#include "model/document/container.h"

#include <algorithm>
#include <string>
#include <utility>

namespace kv {

namespace {

void collect_not_loaded(CContainer& container, std::vector<std::string>& lines) {
    for (CDocOb* child : container.GetChildren()) {
        if (auto* inner = dynamic_cast<CContainer*>(child)) collect_not_loaded(*inner, lines);
        if (auto* vst = dynamic_cast<Ctl_VST_Plugin*>(child)) {
            const std::string& file = vst->GetPluginFileName();
            if (file.empty() || vst->GetWrapper().IsLoaded()) continue;
            if (std::string skipped = vst_library_skipped(file); !skipped.empty())
                lines.push_back("VST plug-in " + file + " was skipped: " + std::move(skipped));
            else if (std::string why = vst->GetWrapper().LoadFailure(); !why.empty())
                lines.push_back("VST plug-in " + file + " did not load: " + std::move(why));
            else if (!vst->GetPluginPath().empty())
                lines.push_back("VST plug-in " + file + " did not load (" + vst->GetPluginPath() + ")");
            else
                lines.push_back(
                    "VST plug-in " + file + " was not found in the VST folder " +
                    (vst_plugin_folder().empty() ? std::string("(none set)") : vst_plugin_folder()));
        } else if (auto* module = dynamic_cast<CPlugin*>(child)) {
            if (module->GetPluginRecord() != nullptr) continue;
            const std::vector<std::string> skipped = module_libraries_skipped();
            std::string line =
                "module plug-in '" + module->GetModuleId() +
                "' is not installed: no library in the module folder " +
                (module_plugin_folder().empty() ? std::string("(none set)") : module_plugin_folder()) +
                " describes it";
            // A library the scan skipped (one that crashed the program, say) may be the one that
            // held it: the user is told which, and why, rather than that nothing is there.
            if (!skipped.empty()) line += "; skipped there, and so perhaps the one that holds it:";
            for (const std::string& library : skipped) line += " " + library + ";";
            if (!skipped.empty()) line.pop_back();
            lines.push_back(std::move(line));
        } else if (child->HasMissingType() && child->GetRecord() != nullptr) {
            // Not a plug-in, but as silent: a type of a newer version, or a damaged file.
            std::string line = "module type '" + child->GetRecord()->GetId() +
                               "' is not known to this program: the module stays in the patch, silent";
            // Once for each type, however many modules of it the patch holds.
            if (std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(std::move(line));
        }
    }
}

} // namespace

std::vector<std::string> plugins_not_loaded(CContainer& top) {
    std::vector<std::string> lines;
    collect_not_loaded(top, lines);
    return lines;
}

} // namespace kv
