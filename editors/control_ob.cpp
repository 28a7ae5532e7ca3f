/*
 * Puts free items on a panel, each showing one widget whose features are tied to the item's plugs.
 * A widget is made for two separate jobs: GrowFeaturePlugs makes one to ask which features still
 * need plugs, and AddControlsToVisual makes another to bind and show. The feature index links
 * widget and plugs, so the plugs must exist before a visual is built, or the controls find nothing
 * to attach to. Groups own their members and pass initialisation and container changes on to them.
 * Each Serialize reads values back in the order it writes them, base part first.
 */
#include "editors/control_ob.h"

#include "common/interface_object.h"
#include "model/base/variable.h"
#include "model/catalogue/builtin_records.h"
#include "model/catalogue/module_factory.h"
#include "model/catalogue/module_info.h"
#include "model/document/objects/plug.h"
#include "model/document/objects/plug_kinds.h"
#include "platform/framework/archive.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace kv {

KV_IMPLEMENT_SERIAL(control_ob_base, CUG, 1);
KV_IMPLEMENT_SERIAL(control_ob, control_ob_base, 1);
KV_IMPLEMENT_SERIAL(control_ob_bitmap, control_ob, 1);
KV_IMPLEMENT_SERIAL(control_ob_bitmap_joystick, control_ob, 1);
KV_IMPLEMENT_SERIAL(control_ob_bitmap_tinted, control_ob, 1);
KV_IMPLEMENT_SERIAL(control_ob_list, control_ob, 1);
KV_IMPLEMENT_SERIAL(control_ob_text, control_ob, 1);
KV_IMPLEMENT_SERIAL(control_group_ob, control_ob_base, 1);

// --- control_ob_base -----------------------------------------------------------------------------

CVisualOb* control_ob_base::CreateVisual(int view_kind) {
    if (view_kind == VIEW_PANEL) return get_visual_factory().CreatePanelFrame(*this);
    return CUG::CreateVisual(view_kind);
}

void control_ob_base::Serialize(platform::Archive& ar) {
    // Storing and loading must keep the same order: module part, one object reference, rectangle.
    // The null written here fills the slot that loading consumes; without it the rectangle would
    // be read from the wrong place.
    if (ar.IsStoring()) {
        CUG::Serialize(ar);
        ar.WriteObject(nullptr);
        WritePanelRect(ar);
        return;
    }
    // Revision 94940 itself already takes the full path. A file of revision 94939 goes straight to
    // CDocOb, because reading the CUG part there would consume bytes that belong to the reference
    // and the rectangle.
    if (FileVersion(ar) >= full_module_revision)
        CUG::Serialize(ar);
    else
        CDocOb::Serialize(ar); // NOLINT(bugprone-parent-virtual-call): older files hold the type only
    // The reference older versions kept is read for the layout and dropped: nothing refers to it.
    ar.ReadObject(&CDocOb::runtime_class);
    ReadPanelRect(ar);
}

// --- control_ob ------------------------------------------------------------------------------------

std::unique_ptr<panel_item_widget> control_ob::CreateWidget() {
    const int type = GetWidgetType();
    // A negative type means the item has no widget, so the factory is not asked. Callers have to
    // handle null.
    if (type < 0) return nullptr;
    return get_visual_factory().CreatePanelWidget(type);
}

void control_ob::AddControlsToVisual(CVisualOb* visual) {
    if (visual == nullptr) return;
    std::unique_ptr<panel_item_widget> widget = CreateWidget();
    if (widget == nullptr) return;
    // A widget without features is still added to the visual below, just with nothing bound.
    if (has_features* features = widget->GetFeatures()) {
        for (CPlug2* plug : GetPlugs()) {
            auto* feature_plug = dynamic_cast<CPlugFeature3*>(plug);
            if (feature_plug == nullptr) continue;
            feature_info info;
            // A plug from a newer widget than this one has no feature to bind.
            if (!features->GetFeature(feature_plug->GetFeatureIndex(), info)) continue;
            generic_feature* holder = feature_plug->GetBoundVariable();
            // A feature without a control, or a plug without a bound variable, is skipped on its
            // own; the remaining plugs still bind.
            if (info.control != nullptr && holder != nullptr) info.control->attach_to(holder);
        }
    }
    widget->AddTo(*visual);
}

void control_ob::BuildVisual(CVisualOb* visual) {
    if (visual == nullptr) return;
    // The null test has to come first, since the view kind is asked through a reference to the
    // visual.
    if (get_visual_factory().GetViewKind(*visual) != VIEW_PANEL) CUG::BuildVisual(visual);
    AddControlsToVisual(visual);
}

void control_ob::Initialise(bool loaded) {
    control_ob_base::Initialise(loaded);
    // Only a newly inserted item grows its plugs here. For a loaded one UpgradeAfterLoad does it.
    if (!loaded) GrowFeaturePlugs();
}

void control_ob::UpgradeAfterLoad(int file_version) {
    control_ob_base::UpgradeAfterLoad(file_version);
    // Runs whatever the file version, because it is the widget that decides what is missing, not
    // the file. When the plugs already reach the widget's last feature, nothing is added.
    GrowFeaturePlugs();
}

void control_ob::OnSkinChanged() {
    Notify(notify_widget_skin, 0);
}

void control_ob::GrowFeaturePlugs() {
    std::unique_ptr<panel_item_widget> widget = CreateWidget();
    has_features* features = widget != nullptr ? widget->GetFeatures() : nullptr;
    if (features == nullptr) return;
    // Stays at -1 when there are no feature plugs, so that every feature from 0 up gets one. With
    // plugs for 0 and 1 and a widget of four features, highest is 1 and plugs 2 and 3 are added. A
    // gap below the highest index is not filled.
    int highest = -1;
    for (CPlug2* plug : GetPlugs())
        if (auto* feature_plug = dynamic_cast<CPlugFeature3*>(plug))
            highest = std::max(highest, feature_plug->GetFeatureIndex());
    feature_info info;
    // The widget gives no count: the first index it refuses ends the loop. The info is reset at
    // each step so that nothing left from one feature reaches the next plug.
    for (int i = 0; features->GetFeature(i, info); ++i, info = feature_info{}) {
        if (i <= highest) continue;
        // A feature with a control becomes an output plug, one without becomes an input. The flag
        // counts only together with a control, so an input is never a relay.
        const bool controlled = info.control != nullptr;
        const bool relay = controlled && info.flag != 0;
        AddPlugNotify(std::make_unique<CPlugFeature3>(this, i, "", info.name, controlled ? DR_OUT : DR_IN,
                                                      info.kind, relay, info.text));
    }
}

bool control_ob::GetFeature(int index, feature_info& info) {
    for (CPlug2* plug : GetPlugs()) {
        auto* feature_plug = dynamic_cast<CPlugFeature3*>(plug);
        // Matches on the stored feature index, not on the position among the plugs, as other kinds
        // of plug may stand in between.
        if (feature_plug == nullptr || feature_plug->GetFeatureIndex() != index) continue;
        generic_feature* holder = feature_plug->GetBoundVariable();
        std::string text;
        // Only enum and file name variables carry a text. A null holder fails both casts and
        // leaves the text empty.
        if (auto* list = dynamic_cast<variable_base<short, MetaData_enum>*>(holder))
            text = list->get_metadata()->get_text();
        else if (auto* file = dynamic_cast<variable_base<std::string, MetaData_filename>*>(holder))
            text = file->get_metadata()->get_text();
        // On an output the holder is passed as a control, and the cast gives null if it is not
        // one. An input passes the holder as it is.
        if (feature_plug->GetDirection() != DR_IN)
            info.Set(feature_plug->get_name(), dynamic_cast<generic_control*>(holder),
                     feature_plug->GetDatatype(), text);
        else
            info.SetTarget(feature_plug->get_name(), holder, feature_plug->GetDatatype(), text);
        return true;
    }
    return false;
}

void control_ob::Serialize(platform::Archive& ar) {
    control_ob_base::Serialize(ar);
    if (ar.IsStoring()) {
        ar.WriteInt32(-1);
        return;
    }
    // Each record is three 32-bit values; the archive ends a list that runs past the file.
    while (ar.ReadInt32() != -1) {
        ar.ReadInt32();
        ar.ReadInt32();
    }
}

// Asks for the bitmap widget directly, since GetWidgetType still answers -1 for this class and the
// inherited version would return null.
std::unique_ptr<panel_item_widget> control_ob_bitmap::CreateWidget() {
    return get_visual_factory().CreatePanelWidget(panel_item_widget::panel_widget_bitmap);
}

// --- control_group_ob --------------------------------------------------------------------------------

void control_group_ob::Initialise(bool loaded) {
    control_ob_base::Initialise(loaded);
    for (const auto& member : members_) member->Initialise(loaded);
}

void control_group_ob::SetParent(CDocOb* container) {
    control_ob_base::SetParent(container);
    // Members get the group's own container as parent, not the group, so they have to follow each
    // time the group moves.
    for (const auto& member : members_) member->SetParent(container);
}

void control_group_ob::AddMember(std::unique_ptr<CDocOb> member) {
    // A null must not enter the list: Serialize marks the end of the members with a null
    // reference, so one in the middle would cut off those after it on loading.
    if (member == nullptr) return;
    member->SetParent(GetParent());
    members_.push_back(std::move(member));
}

void control_group_ob::Serialize(platform::Archive& ar) {
    control_ob_base::Serialize(ar);
    if (ar.IsStoring()) {
        // No count is stored; the closing null ends the list. Loading appends in file order, which
        // keeps the member order, and sets no parent, unlike AddMember.
        for (const auto& member : members_) ar.WriteObject(member.get());
        ar.WriteObject(nullptr);
        return;
    }
    // A member stored twice, or the group itself, cannot be claimed: the archive refuses it.
    while (auto* member = static_cast<CDocOb*>(ar.ReadObject(&CDocOb::runtime_class)))
        members_.push_back(ar.Claim(member));
}

// --- registration ----------------------------------------------------------------------------------

void register_control_obs(ModuleFactory& catalogue) {
    for (const platform::RuntimeClass* cls :
         {&control_ob_base::runtime_class, &control_ob::runtime_class, &control_ob_bitmap::runtime_class,
          &control_ob_bitmap_joystick::runtime_class, &control_ob_bitmap_tinted::runtime_class,
          &control_ob_list::runtime_class, &control_ob_text::runtime_class, &control_group_ob::runtime_class})
        platform::RegisterRuntimeClass(*cls);
    // Only the six item types get a row. The two base classes above are registered as runtime
    // classes alone.
    static constexpr module_row rows[] = {
        {"Image", nullptr, editor_factory<control_ob_bitmap>()},
        {"Joystick Image", nullptr, editor_factory<control_ob_bitmap_joystick>()},
        {"Tinted Image", nullptr, editor_factory<control_ob_bitmap_tinted>()},
        {"List Entry2", nullptr, editor_factory<control_ob_list>()},
        {"Text Entry2", nullptr, editor_factory<control_ob_text>()},
        {"Control Group", nullptr, editor_factory<control_group_ob>()},
    };
    register_module_rows(catalogue, rows);
}

} // namespace kv
