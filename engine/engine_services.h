#pragma once
// What the engine core calls of the layers above it, in the engine's record of the services the
// program installs at start-up (common/app_services.h tells the rules every record keeps).
//
// GUI thread only: the registrations fill it at start-up, before any engine is built.

#include "common/app_services.h"

#include <memory>
#include <string>

namespace kv {

class ug_base;

// One of the hidden modules an engine container sets and watches its patch parameters with.
using hidden_module_maker = std::unique_ptr<ug_base> (*)();

struct engine_services {
    // The hidden modules that set and watch an engine container's patch parameters
    // (engine/ug_container.h), which the control modules' registration puts here. Null: plain
    // hidden modules with the setter's or watcher's flags.
    hidden_module_maker patch_param_setters = nullptr;
    hidden_module_maker patch_param_watchers = nullptr;
    // Keeps the plug-in library at path from loading from the next start on, for the reason
    // given (the hosting's record, hosting/plugin_record.h); the user has been told. Null: a
    // plug-in the engine mutes for a fault of its own is not remembered.
    void (*refuse_plugin)(const std::string& path, const std::string& reason) = nullptr;
};

// The process's engine record.
engine_services& program_engine_services() noexcept;

} // namespace kv
