#pragma once
// Start-up registration of the wave-file modules with the module catalogue.

namespace kv {

class ModuleFactory;

// Gives the built-in rows "Audio In" and "Audio Out" their engine factories and registers the
// records "Wave Player" and "Wave Recorder". Called once at start-up, GUI thread.
void register_wave_modules(ModuleFactory& catalogue);

} // namespace kv
