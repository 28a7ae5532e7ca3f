/*
 * Answers whether one class derives from another by following base pointers, and finds a record by
 * name in a mutex-guarded map. FindRuntimeClass sees only what RegisterRuntimeClass entered before
 * it.
 */
#include "platform/framework/runtime_class.h"

#include <map>
#include <mutex>
#include <string>

namespace kv::platform {

constinit const RuntimeClass Object::runtime_class{"Object", 0xFFFF, false, nullptr, nullptr};

void Object::Serialize(Archive&) {}

bool RuntimeClass::IsDerivedFrom(const RuntimeClass* other) const noexcept {
    // The null base of Object ends the loop, so a null other gives false.
    for (const RuntimeClass* c = this; c; c = c->base)
        if (c == other) return true;
    return false;
}

namespace {
struct Registry {
    std::mutex mutex;
    std::map<std::string, const RuntimeClass*, std::less<>> by_name;
};

Registry& registry() {
    // Built on first use, so registration does not depend on the order of static initialisation.
    static Registry instance;
    return instance;
}
} // namespace

bool RegisterRuntimeClass(const RuntimeClass& record) {
    if (!record.name || !*record.name) return false;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.by_name.emplace(record.name, &record).second;
}

const RuntimeClass* FindRuntimeClass(std::string_view name) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.by_name.find(name);
    return it == r.by_name.end() ? nullptr : it->second;
}

} // namespace kv::platform
