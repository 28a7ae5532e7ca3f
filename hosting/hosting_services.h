#pragma once
// What the plug-in hosting calls of the layers above it, in the hosting's record of the services
// the program installs at start-up (common/app_services.h tells the rules every record keeps).
//
// GUI thread only.

#include "common/app_services.h"

namespace kv {

class vst_panel_factory;

struct hosting_services {
    // What the panels make for a hosted plug-in on a front panel (hosting/vst_plugin_module.h);
    // null: it shows nothing of its own there.
    vst_panel_factory* vst_panels = nullptr;
};

// The process's hosting record.
hosting_services& program_hosting_services() noexcept;

} // namespace kv
