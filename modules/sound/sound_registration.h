#pragma once
// The catalogue records of the sound-processing modules, registered at start-up by the
// program's explicit list of registration functions.

namespace kv {

class ModuleFactory;

void register_sound_modules(ModuleFactory& catalogue);

} // namespace kv
