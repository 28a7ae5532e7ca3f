#pragma once
// Start-up registration of the document model's stored classes and of the catalogue hooks the
// model fills (the default editor factories of plain and panel-item modules). Called once,
// before any document is read or any module is made; calling it again does no harm.

namespace kv {

class ModuleFactory;

// The runtime classes of modules, plugs of every kind and wires, for the archive reader.
void register_module_classes();
// The default editor factories of Module_Info and Module_Info2 records, and the runtime classes.
// Has the signature of a catalogue registration function (module_registration).
void register_model_modules(ModuleFactory& catalogue);

} // namespace kv
