#include "common/file_path.h"

#include "platform/framework/text.h"

#include <algorithm>
#include <filesystem>
#include <vector>

namespace kv {

namespace {

bool exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// The entry of folder whose name equals name ignoring case; empty when none.
std::string entry_ignoring_case(const std::string& folder, const std::string& name) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder.empty() ? "/" : folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::string entry = it->path().filename().string();
        if (platform::equal_no_case(entry, name)) return entry;
    }
    return {};
}

// relative below folder with each element's case taken from the disk; empty when an element
// has no match.
std::string find_ignoring_case(const std::string& folder, const std::string& relative) {
    std::string found = folder;
    size_t start = 0;
    while (start <= relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        const std::string element = relative.substr(start, end - start);
        start = end + 1;
        if (element.empty()) continue;
        const std::string match = entry_ignoring_case(found, element);
        if (match.empty()) return {};
        found += (found.empty() || found.back() != '/' ? "/" : "") + match;
    }
    return found;
}

} // namespace

std::string complete_file_path(std::string_view path_in, std::string_view kind, std::string_view folder_in) {
    // Only our own separator starts an absolute name; a leading '\' is relative to the folder.
    const bool absolute = !path_in.empty() && path_in.front() == '/';
    std::string path(path_in);
    std::replace(path.begin(), path.end(), '\\', '/');
    std::string folder(folder_in);
    std::replace(folder.begin(), folder.end(), '\\', '/');

    const size_t last_separator = path.find_last_of(path.find(':') != std::string::npos ? "/:" : "/");
    const size_t name_start = last_separator == std::string::npos ? 0 : last_separator + 1;
    const size_t dot = path.rfind('.');
    const bool has_extension = dot != std::string::npos && dot > name_start;
    if (!has_extension && !kind.empty() && kind != "*" && !path.empty()) {
        path += '.';
        path += kind;
    }

    // A drive or network name: only the file name can mean something here.
    const bool foreign = path.find(':') != std::string::npos || path.starts_with("//");
    if (foreign)
        path = path.substr(name_start);
    else if (absolute)
        return path;

    const size_t first = path.find_first_not_of('/');
    const std::string relative = first == std::string::npos ? std::string() : path.substr(first);
    // Without a folder the name is taken as it stands, in the working folder.
    if (folder.empty()) return path;
    std::string full = folder;
    if (full.back() != '/') full += '/';
    full += relative;
    if (relative.empty() || exists(full)) return full;
    std::string matched = find_ignoring_case(folder, relative);
    return matched.empty() ? full : matched;
}

} // namespace kv
