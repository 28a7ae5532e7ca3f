#pragma once
// The start-up list of the registration function of every family of module types below the module
// editors, lower subsystems first; editors/editor_registration.cpp continues it with the editors'
// families. Programs without the editors' document twins (tests of the lower subsystems, the
// benchmarks) call register_all_builtin_modules once before anything asks the catalogue for a
// module; the others call register_all_modules.

#include "model/catalogue/module_factory.h"

#include <span>

namespace kv {

std::span<const module_registration> builtin_registrations();
void register_all_builtin_modules();

} // namespace kv
