#pragma once
// Start-up registration of the container: its stored classes for the archive reader and the
// editor factory of the catalogue record "Container". Called after register_model_modules and
// before any document is read; calling it again does no harm.

namespace kv {

class ModuleFactory;

// The runtime classes of CContainer and of its module-with-programs base.
void register_container_classes();
// The runtime classes, and create_container as the "Container" record's editor factory (its
// engine factory is kept). Has the signature of a catalogue registration function.
void register_container_module(ModuleFactory& catalogue);

} // namespace kv
