#include "shell/help_pages.h"

#include "common/enum_list.h"
#include "common/interface_object.h"
#include "model/catalogue/module_factory.h"
#include "model/catalogue/module_info.h"
#include "platform/framework/text.h"
#include "platform/framework/user_services.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace kv {

namespace {

std::string html_escaped(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// The catalogue's descriptions carry links to pages that are not shipped; the page keeps their
// words and drops the markup, so no link leads to an empty window.
std::string without_markup(const std::string& html) {
    std::string out;
    bool in_tag = false;
    for (const char c : html) {
        if (c == '<')
            in_tag = true;
        else if (c == '>' && in_tag)
            in_tag = false;
        else if (!in_tag)
            out += c;
    }
    return out;
}

const char* plug_direction_text(int32_t direction) {
    switch (direction) {
    case DR_IN:
        return "in";
    case DR_OUT:
        return "out";
    case DR_CONTAINER_IO:
        return "container in/out";
    case DR_PARAMETER:
        return "parameter";
    default:
        return "?";
    }
}

const char* plug_type_text(int32_t datatype) {
    switch (datatype) {
    case DT_ENUM:
        return "list";
    case DT_TEXT:
        return "text";
    case DT_MIDI:
        return "MIDI";
    case DT_DOUBLE:
        return "number (double)";
    case DT_BOOL:
        return "on/off";
    case DT_FSAMPLE:
        return "voltage";
    case DT_FLOAT:
        return "number";
    case DT_VST_PARAM:
        return "plug-in value";
    case DT_INT:
        return "whole number";
    default:
        return "?";
    }
}

// Tokens of a range text as the plug's range reader cuts it: at each space or comma, white space
// after the cut skipped, empty tokens counted.
size_t range_token_count(std::string_view text) {
    size_t count = 0;
    while (!text.empty()) {
        ++count;
        const size_t cut = text.find_first_of(" ,");
        if (cut == std::string_view::npos) break;
        text.remove_prefix(cut + 1);
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())) != 0)
            text.remove_prefix(1);
    }
    return count;
}

std::string number_text(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// A plug's range or list as a reader says it: "0 to 10" for a range of values, the entries of a
// list, the kind of file a name is for.
std::string range_or_list_text(const InterfaceObject& plug) {
    const std::string& meta = plug.get_metadata();
    if (meta.empty()) return {};
    if ((plug.get_flags() & IO_FILENAME) != 0) return "*." + meta + " files";
    switch (plug.get_datatype()) {
    case DT_ENUM: {
        if (meta == "{AUTO}") return "made from what is wired to it";
        EnumListWalker walker(meta);
        if (walker.IsRange())
            return std::to_string(walker.RangeLow()) + " to " + std::to_string(walker.RangeHigh());
        std::string entries;
        for (walker.First(); !walker.IsDone(); walker.Next())
            entries += (entries.empty() ? "" : ", ") + walker.Current().text;
        return entries;
    }
    case DT_FLOAT:
    case DT_DOUBLE:
    case DT_INT:
    case DT_FSAMPLE: {
        // Four numbers, two pairs written high end first: the second pair is the plug's own
        // range (the first scales a slider showing it).
        if (range_token_count(meta) != 4) return {};
        plug_range range;
        plug.get_range(range);
        const double low = std::min(range.v[2], range.v[3]);
        const double high = std::max(range.v[2], range.v[3]);
        return number_text(low) + " to " + number_text(high) +
               (plug.get_datatype() == DT_FSAMPLE ? " V" : "");
    }
    default:
        return {};
    }
}

// A list's default as the entry a reader picks ("All", not the -1 stored for it); a value that
// names no entry stays as it is.
std::string default_text(const InterfaceObject& plug) {
    const std::string& stored = plug.get_default();
    const std::string& meta = plug.get_metadata();
    if (plug.get_datatype() != DT_ENUM || stored.empty() || meta.empty() || meta == "{AUTO}") return stored;
    EnumListWalker walker(meta);
    if (walker.IsRange()) return stored;
    char* end = nullptr;
    const long value = std::strtol(stored.c_str(), &end, 10);
    if (end == stored.c_str() || *end != 0 || value < INT32_MIN || value > INT32_MAX) return stored;
    return walker.SeekValue(static_cast<int>(value)) ? walker.Current().text : stored;
}

std::string table_cell(const std::string& text) {
    return "<td>" + (text.empty() ? std::string("&nbsp;") : html_escaped(text)) + "</td>";
}

void add_plug_rows(std::string& page, const InterfaceObjectArray& plugs) {
    for (const InterfaceObject& plug : plugs) {
        // Spare and placeholder plugs have no name of their own in the catalogue.
        page += "<tr>" + table_cell(plug.get_name().empty() ? std::string("(no name)") : plug.get_name()) +
                table_cell(plug_direction_text(plug.get_direction())) +
                table_cell(plug_type_text(plug.get_datatype())) + table_cell(range_or_list_text(plug)) +
                table_cell(default_text(plug)) + table_cell(plug.get_help_text()) + "</tr>\n";
    }
}

} // namespace

std::string module_help_page_name(const Module_Info& record) {
    std::string name = record.GetName();
    std::replace(name.begin(), name.end(), ' ', '_');
    std::replace(name.begin(), name.end(), '>', '_');
    return "mdl_" + name + ".htm";
}

std::string module_help_page(const std::vector<const Module_Info*>& records) {
    if (records.empty()) return {};
    const std::string name = html_escaped(records.front()->GetName());
    std::string page = "<html>\n<head><meta charset=\"utf-8\"><title>" + name +
                       "</title></head>\n<body>\n<h1>" + name + "</h1>\n";
    // Hidden types may share a display name, and with it the page: one section for each.
    const bool shared = records.size() > 1;
    if (shared) page += "<p>" + std::to_string(records.size()) + " module types have this name.</p>\n";
    for (const Module_Info* record : records) {
        if (shared) page += "<h2>Type &quot;" + html_escaped(record->GetId()) + "&quot;</h2>\n";
        const std::string group = record->GetGroupName();
        page += "<p>Menu group: " + (group.empty() ? std::string("none") : html_escaped(group)) + "</p>\n";
        if (!record->GetDescription().empty())
            page += "<p>" + html_escaped(without_markup(record->GetDescription())) + "</p>\n";
        const auto* with_gui_plugs = dynamic_cast<const Module_Info2*>(record);
        const bool any_plug = !record->GetPlugs().empty() ||
                              (with_gui_plugs != nullptr && !with_gui_plugs->GetGuiPlugs().empty());
        page += shared ? "<h3>Plugs</h3>\n" : "<h2>Plugs</h2>\n";
        if (!any_plug) {
            page += "<p>No plugs.</p>\n";
            continue;
        }
        page += "<table border=\"1\" cellpadding=\"3\">\n<tr><th>Plug</th><th>Direction</th><th>Type</th>"
                "<th>Range or list</th><th>Default</th><th>Hint</th></tr>\n";
        if (with_gui_plugs != nullptr) add_plug_rows(page, with_gui_plugs->GetGuiPlugs());
        add_plug_rows(page, record->GetPlugs());
        page += "</table>\n";
    }
    page += "<p><a href=\"index.htm\">Contents</a></p>\n</body>\n</html>\n";
    return page;
}

int write_module_help_pages(const std::string& folder, std::string& error) {
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    if (made) {
        error = folder + ": " + made.message();
        return -1;
    }
    std::map<std::string, std::vector<const Module_Info*>> pages;
    for (const auto& [id, record] : ModuleFactory::Instance().GetRecords())
        pages[module_help_page_name(*record)].push_back(record.get());
    for (const auto& [name, records] : pages) {
        const std::filesystem::path path = std::filesystem::path(folder) / name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << module_help_page(records);
        out.close();
        if (!out) {
            error = path.string() + ": cannot be written";
            return -1;
        }
    }
    return static_cast<int>(pages.size());
}

shipped_help_services::shipped_help_services(std::string help_folder)
    : platform::DesktopUserServices(help_folder), folder_(std::move(help_folder)) {}

void shipped_help_services::show_help(std::string_view page) {
    // A topic may name a place on its page after '#'.
    const std::string file(page.substr(0, page.find('#')));
    std::error_code error;
    if (!std::filesystem::is_regular_file(std::filesystem::path(folder_) / file, error)) {
        platform::MessageBox(
            platform::format("There is no help page \"%s\" in %s.", file.c_str(), folder_.c_str()), {},
            platform::mb_ok | platform::mb_icon_information);
        return;
    }
    platform::DesktopUserServices::show_help(page);
}

} // namespace kv
