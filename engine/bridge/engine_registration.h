#pragma once
// The engine's own built-in module types, registered with the catalogue at start-up (one entry of
// the program's list of registration functions). GUI thread, before anything asks for a module.

namespace kv {

class ModuleFactory;

// Gives "Sound In" and "Sound Out" their engine factories (making their records when the catalogue
// does not hold them yet).
void register_engine_modules(ModuleFactory& catalogue);

} // namespace kv
