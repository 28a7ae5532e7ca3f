/*
 * Joins modules that paint their own picture to the front-panel services held in the program's
 * services record, and still works when that record is empty.
 */
#include "model/document/objects/owner_drawn_services.h"

#include "model/base/model_services.h"
#include "model/base/notifier.h"
#include "model/document/objects/ug.h"

namespace kv {

owner_drawn_host_factory* get_owner_drawn_host_factory() noexcept {
    return program_model_services().owner_drawn_hosts;
}

owner_drawn_visual_services& get_owner_drawn_visual_services() noexcept {
    // One shared do-nothing object answers while no services are installed, so callers can use the
    // reference without a null test.
    static owner_drawn_visual_services none;
    owner_drawn_visual_services* installed = program_model_services().owner_drawn_visuals;
    return installed != nullptr ? *installed : none;
}

CVisualOb* hasOwnerDrawn::CreateOwnerDrawnVisual(CVisualOb* parent_frame) {
    owner_drawn_host_factory* factory = get_owner_drawn_host_factory();
    if (factory == nullptr || parent_frame == nullptr) return nullptr;
    return factory->CreateHost(*this, *parent_frame);
}

void hasOwnerDrawn::FitModuleRects(CUG& module) {
    const platform::Size size = GetOwnerDrawnSize();
    // The extra 16 pixels leave room for the caption above the picture.
    for (const int kind : {VIEW_STRUCTURE, VIEW_PANEL}) {
        DocRect r = module.GetViewRect(kind);
        // Only the right and bottom edges move: a client of 100 x 100 gets a rectangle 100 wide
        // and 116 high in both views.
        r.right = r.left + size.cx;
        r.bottom = r.top + size.cy + 16;
        module.SetViewRect(kind, r);
    }
}

void hasOwnerDrawn::RequestOwnerDrawnRepaint() {
    notifier_.Notify(NOTIFY_PROGRAMS_CHANGED, 0);
}

} // namespace kv
