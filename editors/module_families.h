#pragma once
// The one list of every family of module types the program has, and the start-up call that
// registers them. A new family of module types is one row here. The list lives with the module
// editors because that is the lowest layer that sees every family (the exported plug-in's runtime
// and the headless tools link no window layer, so the list cannot sit higher). Every program and
// test program that makes modules calls register_all_modules once before anything asks the
// catalogue for a module; later calls do nothing.

#include "model/catalogue/module_factory.h"

#include <span>

namespace kv {

// The families in registration order: the document model's, the engine's and the modules', the
// hosted plug-ins', the built-in types left over, then the module editors' document twins.
std::span<const module_registration> module_families();

void register_all_modules();

} // namespace kv
