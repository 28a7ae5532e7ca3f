#include "common/engine_module.h"

namespace kv {

namespace {
engine_module_maker g_maker = nullptr;
} // namespace

void set_engine_module_maker(engine_module_maker maker) noexcept {
    g_maker = maker;
}

std::unique_ptr<engine_module> make_engine_module(const std::string& id) {
    return g_maker != nullptr ? g_maker(id) : nullptr;
}

} // namespace kv
