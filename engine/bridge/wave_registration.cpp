#include "engine/bridge/wave_registration.h"

#include "engine/ug_wave_modules.h"
#include "model/module_factory.h"

#include <memory>

namespace kv {

namespace {

// Menu texts and the insert-menu group from the string table.
constexpr int32_t wave_player_name = 522;
constexpr int32_t wave_recorder_name = 523;
constexpr int32_t input_output_group = 323;

engine_module* make_wave_in() {
    return new ug_wave_in();
}
engine_module* make_wave_out() {
    return new ug_wave_out();
}
engine_module* make_wave_player() {
    return new ug_wave_player();
}
engine_module* make_wave_recorder() {
    return new ug_wave_recorder();
}

} // namespace

void register_wave_modules(ModuleFactory& catalogue) {
    catalogue.SetFactories("Audio In", nullptr, &make_wave_in);
    catalogue.SetFactories("Audio Out", nullptr, &make_wave_out);
    catalogue.RegisterModule(std::make_unique<Module_Info>("Wave Player", "", wave_player_name,
                                                           input_output_group, nullptr, &make_wave_player,
                                                           MI_STRUCTURE_VIEW, "", 122));
    catalogue.RegisterModule(std::make_unique<Module_Info>("Wave Recorder", "", wave_recorder_name,
                                                           input_output_group, nullptr, &make_wave_recorder,
                                                           MI_STRUCTURE_VIEW, "", 123));
}

} // namespace kv
