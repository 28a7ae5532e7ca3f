#include "model/catalogue/module_factory.h"

#include "common/app_services.h"
#include "common/helpers.h"
#include "platform/framework/text.h"
#include "platform/framework/user_services.h"

namespace kv {

ModuleFactory::ModuleFactory() : ModuleFactory(oldest_builtin_records()) {}

ModuleFactory::ModuleFactory(std::span<const builtin_static_record> records) {
    for (const builtin_static_record& r : records)
        RegisterModule(std::make_unique<Module_Info>(r.id, r.category ? r.category : "", r.name_string_id,
                                                     r.group_string_id, nullptr, nullptr, r.flags,
                                                     r.description ? r.description : "", r.legacy_number));
}

ModuleFactory::~ModuleFactory() = default;

ModuleFactory& ModuleFactory::Instance() {
    static ModuleFactory& catalogue = []() -> ModuleFactory& {
        static ModuleFactory made;
        program_services().engine_modules = [](const std::string& id) -> std::unique_ptr<engine_module> {
            Module_Info* record = Instance().FindModule(id);
            return record != nullptr ? record->CreateDspObject() : nullptr;
        };
        return made;
    }();
    return catalogue;
}

bool ModuleFactory::RegisterModule(std::unique_ptr<Module_Info> record) {
    if (!record) return false;
    std::string id = record->GetId();
    if (id.empty()) return false;
    const auto [it, inserted] = records_.try_emplace(id);
    if (inserted) {
        it->second = std::move(record);
        return true;
    }
    platform::MessageBox(platform::format("RegisterModule Error. Module found twice. %s", id.c_str()));
    return true;
}

bool ModuleFactory::RegisterDescriptor(const module_descriptor& descriptor) {
    return RegisterModule(std::make_unique<Module_Info>(descriptor));
}

bool ModuleFactory::RegisterDescriptor2(const module_descriptor2& descriptor) {
    const std::string id = descriptor.id ? descriptor.id : "";
    if (id.empty()) return false;
    auto it = records_.find(id);
    if (it == records_.end()) it = records_.emplace(id, std::make_unique<Module_Info2>(id)).first;
    auto* record = dynamic_cast<Module_Info2*>(it->second.get());
    if (record == nullptr) {
        // A record of another kind has the id: it has no GUI plugs or visual factory to merge into.
        platform::MessageBox(platform::format("RegisterModule Error. Module found twice. %s", id.c_str()));
        return false;
    }
    record->MergeDescriptor(descriptor);
    return true;
}

bool ModuleFactory::SetFactories(const std::string& id, EditorFactory editor_factory,
                                 EngineFactory engine_factory) {
    const auto it = records_.find(id);
    if (it == records_.end()) return false;
    it->second->SetFactories(editor_factory, engine_factory);
    return true;
}

Module_Info* ModuleFactory::FindModule(const std::string& id) const {
    if (const auto it = records_.find(id); it != records_.end()) return it->second.get();
    if (id.size() >= 2 && id[0] == 'B' && id[1] == 'I') {
        const std::string legacy_id =
            FindIdByLegacyNumber(cstring_to_int(std::string_view(id).substr(2), 10));
        if (const auto it = records_.find(legacy_id); it != records_.end()) return it->second.get();
    }
    return nullptr;
}

std::string ModuleFactory::FindIdByLegacyNumber(int32_t number) const {
    for (const auto& [key, record] : records_)
        if (record->GetLegacyNumber() == number) return record->GetId();
    return {};
}

void register_builtin_modules(std::span<const module_registration> registrations) {
    ModuleFactory& catalogue = ModuleFactory::Instance();
    for (const module_registration registration : registrations)
        if (registration != nullptr) registration(catalogue);
}

} // namespace kv
