#pragma once
// Registration of the hosted VST 2 plug-in module ("VST Plugin"): its engine module and plug list.

#include "model/catalogue/module_factory.h"

namespace kv {

void register_vst_modules(ModuleFactory& catalogue);

} // namespace kv
