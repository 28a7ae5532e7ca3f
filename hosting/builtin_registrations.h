#pragma once
// The start-up list of every subsystem's registration function, lower subsystems first. Every
// program (the application, tests that need the whole catalogue, an exported plug-in's runtime)
// calls register_all_builtin_modules once before anything asks the catalogue for a module.

#include "model/module_factory.h"

#include <span>

namespace kv {

std::span<const module_registration> builtin_registrations();
void register_all_builtin_modules();

} // namespace kv
