#pragma once
// The catalogue records of the MIDI, control and monitoring modules, registered at start-up by
// the program's explicit list of registration functions.

namespace kv {

class ModuleFactory;

void register_control_modules(ModuleFactory& catalogue);

} // namespace kv
