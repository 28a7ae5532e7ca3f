#pragma once
// What the program remembers about plug-in libraries from one run to the next: whether the scan
// helper let a library load, with the identity of its file (a file put in its place is another
// library) and whether a refusal has been told to the user. The verdicts are kept beside the
// crash marker, in the folder chosen for both (hosting/plugin_crash_marker.h).
//
// GUI (main) thread only.

#include "platform/framework/folder.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kv {

struct plugin_verdict {
    platform::FileIdentity stamp; // the file as it was judged
    bool refused = false;
    std::string reason; // why it is refused
    bool said = false;  // the refusal has been told to the user
};

// The verdict kept for the library at path, whatever its file is now; none when there is none.
std::optional<plugin_verdict> find_plugin_verdict(const std::string& path);
// Keeps verdicts, by path, replacing earlier ones; one write of the records.
void keep_plugin_verdicts(const std::vector<std::pair<std::string, plugin_verdict>>& verdicts);

// Why the library at path is refused (the helper's verdict, or a crash marker's), with the file
// as it is now; empty when it is not.
std::string plugin_refusal(const std::string& path);
// Records that the library at path, as its file is now, is not to be loaded, and why; `said`
// when the user has been told already.
void refuse_plugin(const std::string& path, const std::string& reason, bool said = false);

} // namespace kv
