#include "platform/dynlib/plugin_scope.h"

namespace kv::platform {

namespace {
thread_local const char* t_current_plugin = nullptr;
} // namespace

const char* current_plugin() noexcept {
    return t_current_plugin;
}

plugin_scope::plugin_scope(const char* path) noexcept : previous_(t_current_plugin) {
    t_current_plugin = path;
}

plugin_scope::~plugin_scope() {
    t_current_plugin = previous_;
}

} // namespace kv::platform
