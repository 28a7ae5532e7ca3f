#include "panels/drawn_editor_visuals.h"

#include "panels/visual_ob.h"

namespace kv {

void drawn_editor_visuals::SetSizeGrip(CVisualOb& module_visual) {
    module_visual.SetFlags(VF_RESIZABLE, true);
}

void drawn_editor_visuals::MakeKeyTarget(CVisualOb& host) {
    // A visual clears the target when it dies, so the target never outlives its host.
    CVisualOb::SetKeyTarget(&host);
}

void install_drawn_editor_visuals() {
    static drawn_editor_visuals visuals;
    program_services().owner_drawn_visuals = &visuals;
}

} // namespace kv
