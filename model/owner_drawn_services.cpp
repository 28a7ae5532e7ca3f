/*
 * Holds the program-wide pointers through which owner-drawn modules reach their window host and
 * visual services, and fits a module's view rectangles to its picture. The installed objects are
 * not owned here, so they must outlive their use or be replaced by null.
 */
#include "model/owner_drawn_services.h"

#include "model/notifier.h"
#include "model/ug.h"

namespace kv {

namespace {
owner_drawn_host_factory* installed_factory = nullptr;
owner_drawn_visual_services* installed_visual_services = nullptr;
} // namespace

void set_owner_drawn_host_factory(owner_drawn_host_factory* factory) noexcept {
    installed_factory = factory;
}

owner_drawn_host_factory* get_owner_drawn_host_factory() noexcept {
    return installed_factory;
}

void set_owner_drawn_visual_services(owner_drawn_visual_services* services) noexcept {
    installed_visual_services = services;
}

owner_drawn_visual_services& get_owner_drawn_visual_services() noexcept {
    // Stands in while nothing is installed, so callers get a valid reference without a null check.
    static owner_drawn_visual_services none;
    return installed_visual_services != nullptr ? *installed_visual_services : none;
}

CVisualOb* hasOwnerDrawn::CreateOwnerDrawnVisual(CVisualOb* parent_frame) {
    if (installed_factory == nullptr || parent_frame == nullptr) return nullptr;
    return installed_factory->CreateHost(*this, *parent_frame);
}

void hasOwnerDrawn::FitModuleRects(CUG& module) {
    const platform::Size size = GetOwnerDrawnSize();
    // The extra 16 pixels leave room for the caption above the picture.
    for (const int kind : {VIEW_STRUCTURE, VIEW_PANEL}) {
        // The top left corner stays put: at left 10, top 20, a 100 x 50 picture gives right 110
        // and bottom 86.
        DocRect r = module.GetViewRect(kind);
        r.right = r.left + size.cx;
        r.bottom = r.top + size.cy + 16;
        module.SetViewRect(kind, r);
    }
}

void hasOwnerDrawn::RequestOwnerDrawnRepaint() {
    notifier_.Notify(NOTIFY_PROGRAMS_CHANGED, 0);
}

} // namespace kv
