#pragma once
// The help page of each module type, written when the program is built from the catalogue's own
// records: the type's name, menu group and description, and a table of its plugs with their
// direction, type, range or list, default and hint. A module's "Help..." opens the page of its
// type by the name the document object asks for, "mdl_" + the display name with every blank and
// ">" made "_" + ".htm".
//
// GUI thread (or a build tool's only thread), after the catalogue and the program's strings have
// been registered.

#include "platform/gui/desktop_services.h"

#include <string>
#include <string_view>
#include <vector>

namespace kv {

class Module_Info;

// The page's file name for a record.
std::string module_help_page_name(const Module_Info& record);

// The whole HTML page of the records that share one page name (one section each when several).
std::string module_help_page(const std::vector<const Module_Info*>& records);

// Writes the page of every record of the program's catalogue into folder (made when missing).
// Returns the number of pages written; on a failure, -1 with `error` naming the file and why.
int write_module_help_pages(const std::string& folder, std::string& error);

// The program's help: a page of the shipped help folder opens in the help window; a page the
// folder lacks (a type whose name a language file translates, a folder that was not found) is
// named in a message box instead of opening an empty window.
class shipped_help_services final : public platform::DesktopUserServices {
  public:
    explicit shipped_help_services(std::string help_folder);
    void show_help(std::string_view page) override;

  private:
    std::string folder_;
};

} // namespace kv
