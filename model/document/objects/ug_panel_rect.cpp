/*
 * Adds a panel rectangle to the document module and fills a panel visual from plug values.
 * Rectangle edits go through one function that stores and announces them, while loading writes the
 * field directly. When a visual is built, the catalogue record makes it, its features receive the
 * plug values, and only then does it join its parent.
 */
#include "model/document/objects/ug_panel_rect.h"

#include "common/helpers.h"
#include "model/base/feature.h"
#include "model/base/model_services.h"
#include "model/base/variable.h"
#include "model/catalogue/module_info.h"
#include "model/document/objects/plug.h"
#include "platform/framework/archive.h"

namespace kv {

KV_IMPLEMENT_SERIAL(CUG2, CUG, 1);

void CUG2::Serialize(platform::Archive& ar) {
    // The archive is read in the order it was written, so the base part must come first in both
    // directions.
    CUG::Serialize(ar);
    if (ar.IsStoring())
        WritePanelRect(ar);
    else
        ReadPanelRect(ar);
}

void change_panel_rect(CDocOb& object, DocRect& kept, const DocRect& rect) {
    if (rect == kept) return;
    // Stored before the notification, so a watcher that asks for the rectangle while handling it
    // gets the new one.
    kept = rect;
    object.Notify(NOTIFY_RECT_CHANGED, VIEW_PANEL);
}

void panel_rect_ug::WritePanelRect(platform::Archive& ar) const {
    ar.WriteRect(panel_rect_);
}

void panel_rect_ug::ReadPanelRect(platform::Archive& ar) {
    panel_rect_ = ar.ReadRect();
}

DocRect panel_rect_ug::GetViewRect(int view_kind) {
    if (view_kind == VIEW_PANEL) return panel_rect_;
    return others_ == other_views::as_module ? CUG::GetViewRect(view_kind) : DocRect{};
}

void panel_rect_ug::SetViewRect(int view_kind, const DocRect& rect) {
    if (view_kind == VIEW_PANEL) {
        change_panel_rect(*this, panel_rect_, rect);
    } else if (others_ == other_views::as_module) {
        // With other_views::none a rectangle for another view kind is dropped, and GetViewRect
        // answers a default one.
        CUG::SetViewRect(view_kind, rect);
    }
}

void CUG2::OnPlugValueChanged(CPlug2* plug) {
    CUG::OnPlugValueChanged(plug);
    if (!plug->IsGuiPlug() || plug->GetDirection() == DR_OUT || plug->GetWireCount() != 0) return;
    // The payload is this module's address, valid only while the module lives.
    if (CDocOb* parent = GetParent()) parent->Notify(NOTIFY_PLUGS_CHANGED, reinterpret_cast<intptr_t>(this));
}

void CUG2::AddControlsToVisual(CVisualOb* visual) {
    auto* record = dynamic_cast<Module_Info2*>(GetRecord());
    if (visual == nullptr || record == nullptr || program_model_services().record_visuals == nullptr) return;
    std::unique_ptr<panel_item_widget> widget =
        program_model_services().record_visuals(record->CreateVisual());
    // An early return below also destroys the widget, which the unique_ptr still owns.
    has_features* features = widget != nullptr ? widget->GetFeatures() : nullptr;
    if (features == nullptr) return;
    FeedGuiPlugValues(*features);
    widget->AddTo(*visual);
}

void CUG2::FeedGuiPlugValues(has_features& visual) {
    for (CPlug2* plug : GetPlugs()) {
        if (!plug->IsGuiPlug() || plug->GetDirection() == DR_OUT) continue;
        generic_feature* feature = visual.FindFeatureB(plug->GetIndex());
        const std::string text = plug->GetValueText();
        // A missing feature is null, so every cast fails and the plug is skipped. For a bool
        // feature, "0" gives false and "2" gives true.
        if (auto* v = dynamic_cast<variable_base<std::string, MetaData_filename>*>(feature))
            v->set_value(text);
        else if (auto* v = dynamic_cast<variable_base<bool, MetaData_none>*>(feature))
            v->set_value(cstring_to_int(text, 10) != 0);
        else if (auto* v = dynamic_cast<variable_base<float, MetaData_float>*>(feature))
            v->set_value(static_cast<float>(cstring_to_double(text)));
    }
}

} // namespace kv
