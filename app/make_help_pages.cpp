// kv_make_help_pages FOLDER: writes the help page of every module type of the catalogue into
// FOLDER, as the build does beside the program's other help pages. Exits 1 with one line on
// standard error when a page cannot be written.

#include "editors/module_families.h"
#include "platform/framework/program_start.h"
#include "platform/framework/user_services.h"
#include "shell/help_pages.h"
#include "shell/string_table.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    kv::platform::ignore_file_size_signal();
    if (argc != 2) {
        std::fprintf(stderr, "usage: kv_make_help_pages FOLDER\n");
        return 2;
    }
    // A catalogue problem (a type registered twice) is reported on standard error, not in a box.
    kv::platform::HeadlessUserServices ui;
    kv::platform::set_user_services(&ui);
    kv::register_program_strings();
    kv::register_all_modules();
    std::string error;
    const int written = kv::write_module_help_pages(argv[1], error);
    kv::platform::set_user_services(nullptr);
    if (written < 0) {
        std::fprintf(stderr, "kv_make_help_pages: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
