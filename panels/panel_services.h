#pragma once
// What the panels call of the layer above them, in the panels' record of the services the
// program installs at start-up (common/app_services.h tells the rules every record keeps).
//
// GUI thread only.

#include "common/app_services.h"

namespace kv {

class file_browser;

struct panel_services {
    // The file dialog of file-name widgets (panels/param_controls.h); null: it does nothing.
    file_browser* file_dialog = nullptr;
};

// The process's panels record.
panel_services& program_panel_services() noexcept;

} // namespace kv
