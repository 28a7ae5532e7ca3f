// Building the engine graph from a container: the document side. The engine itself is reached
// through engine_link and container_graph_link, which the engine installs.

#include "model/document/container_graph.h"
#include "model/catalogue/module_info.h"
#include "model/document/container.h"
#include "model/document/objects/line.h"
#include "model/document/objects/plug.h"

namespace kv {

container_graph_link* get_container_graph_link() {
    return dynamic_cast<container_graph_link*>(&get_engine_link());
}

namespace {

int32_t record_flags(CUG& module) {
    Module_Info* record = module.GetRecord();
    return record != nullptr ? record->GetFlags() : 0;
}

// Whether a direct module child carries the record flag; muted ones count unless asked not to.
bool has_child_with_flag(const CContainer& container, int32_t flag, bool unmuted_only) {
    for (CContainer::position pos = container.GetFirstModulePosition(); pos != CContainer::no_position;) {
        CUG* module = container.GetNextModule(pos);
        if ((record_flags(*module) & flag) == 0) continue;
        if (!unmuted_only || !module->IsMuted()) return true;
    }
    return false;
}

} // namespace

std::unique_ptr<engine_module> CContainer::CreateDspObject() {
    std::unique_ptr<engine_module> twin = CUG_with_patches::CreateDspObject();
    container_graph_link* link = get_container_graph_link();
    if (!twin || link == nullptr) return twin;
    ug_container* engine_twin = link->AsEngineContainer(*twin);
    if (engine_twin == nullptr) return twin;
    try {
        BuildDspGraph(engine_twin, engine_twin);
    } catch (...) {
        // A module's twin that cannot be made or added (memory, a twin's own failure) is passed
        // on as it is; the twins die with the half-built graph first: nobody may point at them.
        ClearDspObject();
        throw;
    }
    return twin;
}

void CContainer::BuildDspGraph(ug_container* target, ug_container* domain) {
    container_graph_link* link = get_container_graph_link();
    engine_module* own_twin = GetDspObject();
    if (link == nullptr || target == nullptr || own_twin == nullptr) return;
    ug_container* own_engine = link->AsEngineContainer(*own_twin);

    if (GetParent() == nullptr || GetIgnoreProgramChange() || HasPatchSelectModule()) {
        if (own_engine != nullptr) {
            domain = own_engine;
            link->MakeProgramDomain(*own_engine);
        }
    }

    for (position pos = GetFirstModulePosition(); pos != no_position;) {
        CUG* module = GetNextModule(pos);
        auto* sub = dynamic_cast<CContainer*>(module);
        if (sub == nullptr) {
            module->AddToDspGraph(*target, domain);
            continue;
        }
        // The module behaviour only: the sub-container's inside is built here, into whichever
        // engine container it belongs.
        std::unique_ptr<engine_module> twin = sub->CUG::CreateDspObject();
        if (!twin) continue;
        ug_container* sub_engine = link->AsEngineContainer(*twin);
        link->AddContainerTwin(*target, domain, *sub, std::move(twin));
        if (sub->GetDspObject() == nullptr || sub_engine == nullptr) continue;
        const bool own_context = has_child_with_flag(*sub, MI_OWN_VOICE_CONTEXT, true);
        sub->BuildDspGraph(own_context ? sub_engine : target, domain);
        link->CopyPlugValues(*sub);
        if (has_child_with_flag(*sub, MI_NOTE_SOURCE, false)) {
            for (CContainer* outer = this; outer != nullptr;
                 outer = dynamic_cast<CContainer*>(outer->GetParent()))
                if (has_child_with_flag(*outer, MI_NOTE_SOURCE, false)) link->RefuseNestedNoteSources(*this);
        }
    }

    // Wires. One into a container plug whose inside reaches nothing active has no engine side.
    for (position pos = GetFirstModulePosition(); pos != no_position;) {
        CUG* module = GetNextModule(pos);
        if (module->GetDspObject() == nullptr) continue;
        for (CPlug2* plug : module->GetPlugs()) {
            if (plug->GetDirection() != DR_OUT || plug->IsGuiPlug()) continue;
            for (CLine2* wire : plug->GetWires()) {
                CPlug2* to = wire->GetToPlug();
                if (to == nullptr || to == plug || to->GetOwner() == nullptr) continue;
                if (to->GetOwner()->GetDspObject() == nullptr) continue;
                CPlug2* partner = to->GetPartner();
                if (partner != nullptr && partner->CountActiveConnections() == 0) continue;
                link->ConnectPlugs(*plug, *to);
            }
        }
    }

    if (own_engine != nullptr) link->AddHiddenMidiRoutes(*own_engine, *target);

    if (GetOwnPatchManager() != nullptr && domain != nullptr) link->BuildPatchManagerTwin(*this, *domain);
}

void CContainer::RestartDspVoices() {
    container_graph_link* link = get_container_graph_link();
    engine_module* twin = GetDspObject();
    if (link == nullptr || twin == nullptr) return;
    if (ug_container* top = link->AsEngineContainer(*twin)) link->RestartVoices(*top);
}

} // namespace kv
