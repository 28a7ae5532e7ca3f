#pragma once
// Set-up shared by the fuzz targets that read documents. Header only: each target is one source
// file linked to one library.

#include "platform/framework/user_services.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::test {

// Answers every message box with its default and shows nothing: a fuzz run has nobody to ask.
// Without services installed the boxes would queue up for the whole run, and the headless ones
// would write every rejected input's message to standard error.
class quiet_services : public platform::UserServices {
  public:
    platform::MessageBoxResult MessageBox(std::string_view, std::string_view, unsigned style) override {
        return platform::default_answer(style);
    }
    std::optional<std::string> file_dialog(const platform::FileDialogRequest&) override {
        return std::nullopt;
    }
    int popup_menu(const std::vector<platform::PopupMenuItem>&) override { return 0; }
    void show_help(std::string_view) override {}
};

// Installs quiet_services for the rest of the run (call from LLVMFuzzerInitialize).
inline void install_quiet_services() {
    static quiet_services services;
    platform::set_user_services(&services);
}

} // namespace kv::test
