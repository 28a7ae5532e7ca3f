/*
 * Keeps a module's plugs in step with the entries of an enumeration list. The list-driven modules
 * read it through the variable their Value control follows, split it with entries_of and match it
 * by position to the plugs group_of collects, renaming, adding and removing to fit. Between
 * selection and bools, a notification causes a write, and the write's own report comes back into
 * the same handlers, where comparing values ends the exchange. The reverse module holds the
 * selection in its own list variable and remembers in current_ which bool it switched on last.
 */
#include "editors/ui_groups.h"

#include "common/enum_list.h"
#include "model/catalogue/builtin_records.h"
#include "model/catalogue/module_factory.h"
#include "model/document/objects/plug.h"
#include "model/document/objects/plug_kinds.h"
#include "platform/framework/archive.h"
#include "platform/framework/runtime_class.h"

#include <memory>
#include <vector>

namespace kv {

KV_IMPLEMENT_SERIAL(ui_bools_to_enum, CUG_ui, 1);
KV_IMPLEMENT_SERIAL(ui_enum_to_bools, CUG_ui, 1);
KV_IMPLEMENT_SERIAL(ui_floats_to_enum, CUG_ui, 1);

namespace {

using bool_variable_base = variable_base<bool, MetaData_none>;

// A plug of the module's own group: a feature plug input of the datatype. Anything else standing
// among the group ends it.
bool is_group_plug(CPlug2* plug, int datatype) {
    auto* feature = dynamic_cast<CPlugFeature*>(plug);
    return feature != nullptr && feature->GetDirection() == DR_IN && feature->GetDatatype() == datatype;
}

// The group's plugs, from the second plug up to the first plug that is not one of them.
std::vector<CPlug2*> group_of(const CUG& module, int datatype) {
    // Plug 0 is the module's own Value plug, so the walk starts at 1. With the plugs Value, bool,
    // bool, float, bool and DT_BOOL, the result holds just the first two bools.
    std::vector<CPlug2*> group;
    const std::vector<CPlug2*> plugs = module.GetPlugs();
    for (size_t i = 1; i < plugs.size() && is_group_plug(plugs[i], datatype); ++i) group.push_back(plugs[i]);
    return group;
}

// A plug of another kind stands right after the group: the group cannot grow past it.
bool group_is_closed(const CUG& module, const std::vector<CPlug2*>& group) {
    // The 1 counts the Value plug: three group plugs and Value make 4, so a plug count of 5 means
    // another plug follows.
    return group.size() + 1 < module.GetPlugCount();
}

std::vector<enum_entry> entries_of(const std::string& list) {
    std::vector<enum_entry> entries;
    EnumListWalker walk(list);
    for (walk.First(); !walk.IsDone(); walk.Next()) entries.push_back(walk.Current());
    return entries;
}

} // namespace

// --- Bools to List --------------------------------------------------------------------------

ui_bools_to_enum::ui_bools_to_enum(Module_Info* record) : CUG_ui(record), value_(this) {}

// loading_ stays set past the end of this call, until Initialise(true) clears it, so reports that
// arrive between the two neither rename plugs nor write bools.
void ui_bools_to_enum::Serialize(platform::Archive& ar) {
    CUG::Serialize(ar);
    if (!ar.IsStoring()) loading_ = true;
}

void ui_bools_to_enum::Initialise(bool loaded) {
    CUG_ui::Initialise(loaded);
    // Cleared after the base has run, so reports raised during the base's part of loading are
    // still ignored.
    if (loaded) loading_ = false;
}

bool ui_bools_to_enum::GetFeature(int index, feature_info& info) {
    if (index != 0) return false;
    describe_control(info, "Value", &value_, DT_ENUM);
    return true;
}

// Compares the value an entry carries, not its position. With entry values 0, 1, 2 and 1 selected,
// the second bool becomes true and the others false. The reports of these writes reach
// OnFeatureChanged, where a false bool selects nothing and the true one already matches the
// selection.
void ui_bools_to_enum::OnControlValueChanged(generic_control* control) {
    if (control != &value_ || loading_) return;
    const int selected = followed(value_);
    const std::vector<enum_entry> entries = entries_of(followed_list(value_));
    const std::vector<CPlug2*> group = group_of(*this, DT_BOOL);
    for (size_t i = 0; i < entries.size() && i < group.size(); ++i) {
        auto* bit = dynamic_cast<bool_variable_base*>(group[i]->GetFeatureVariable());
        if (bit == nullptr) return;
        bit->set_value(entries[i].value == selected);
    }
}

// Fits the plugs to a changed list in three steps: rename those that have an entry, add plugs for
// entries left over, remove plugs left over. walked ends at the smaller of the two counts, so at
// most one of the last two steps has work.
void ui_bools_to_enum::OnControlMetadataChanged(generic_control* control) {
    if (control != &value_ || loading_) return;
    const std::vector<enum_entry> entries = entries_of(followed_list(value_));
    const std::vector<CPlug2*> group = group_of(*this, DT_BOOL);
    size_t walked = 0;
    for (; walked < entries.size() && walked < group.size(); ++walked) {
        CPlug2* plug = group[walked];
        plug->SetName(entries[walked].text);
        if (dynamic_cast<bool_variable_base*>(plug->GetFeatureVariable()) == nullptr) return;
    }
    if (walked < entries.size() && group_is_closed(*this, group)) return;
    for (size_t i = walked; i < entries.size(); ++i) {
        // Index 0 belongs to Value, so entry i gets feature index i + 1. CreateHolders runs before
        // the plug is handed over, as later walks need its bool variable.
        auto bit = std::make_unique<CPlugFeature4>(this, static_cast<int>(i + 1), -1, "0", entries[i].text,
                                                   DR_IN, DT_BOOL, "", UI_PLUG_FLAGS);
        bit->CreateHolders();
        AddPlugNotify(std::move(bit));
    }
    // Entries gone: plugs go from the group's end backwards, but a wired plug stays, and so does
    // every plug before it.
    for (size_t i = group.size(); i-- > walked;) {
        // With five plugs and three entries, group[4] and then group[3] are looked at; a wire on
        // group[4] keeps group[3] too.
        if (group[i]->GetWireCount() != 0) break;
        RemovePlug(group[i]);
    }
}

// A bool switched on selects its entry; one switched off leaves the selection as it is. The write
// goes out only when the value differs, and its report makes OnControlValueChanged switch the
// other bools off. Plugs up to the reporting one are renamed on the way.
void ui_bools_to_enum::OnFeatureChanged(generic_feature* feature) {
    CUG::OnFeatureChanged(feature);
    if (loading_) return;
    const std::vector<enum_entry> entries = entries_of(followed_list(value_));
    const std::vector<CPlug2*> group = group_of(*this, DT_BOOL);
    for (size_t i = 0; i < entries.size() && i < group.size(); ++i) {
        CPlug2* plug = group[i];
        plug->SetName(entries[i].text);
        if (plug->GetFeatureVariable() != feature) continue;
        auto* bit = dynamic_cast<bool_variable_base*>(feature);
        if (bit != nullptr && bit->get_value() && entries[i].value != followed(value_))
            write_followed(value_, static_cast<short>(entries[i].value));
        return;
    }
}

// --- List To Bools --------------------------------------------------------------------------

ui_enum_to_bools::ui_enum_to_bools(Module_Info* record) : CUG_ui(record), list_(this) {}

void ui_enum_to_bools::Initialise(bool loaded) {
    CUG_ui::Initialise(loaded);
    // current_ is null in a freshly built module, so after a load the selected bool is found again
    // from the list value.
    if (loaded) SwitchOnSelected();
}

void ui_enum_to_bools::AddExtraPlugs() {
    AddSparePlug(DT_BOOL);
}

bool ui_enum_to_bools::GetFeature(int index, feature_info& info) {
    if (index != 0) return false;
    describe_variable(info, "List", &list_, DT_ENUM, "", IO_LIST_FOLLOWING);
    return true;
}

// Item n belongs to plug n + 1, since plug 0 is List. An unwired plug is passed over, so choosing
// the unused spare changes nothing and current_ keeps the last bool.
void ui_enum_to_bools::SwitchOnSelected() {
    auto* plug = dynamic_cast<CPlugFeature4*>(GetPlug(static_cast<size_t>(list_.get_value()) + 1));
    if (list_.get_value() < 0 || plug == nullptr || plug->IsUnconnected()) return;
    auto* bit = dynamic_cast<ui_bool_ctl*>(plug->GetFeatureControl());
    if (bit != nullptr) {
        write_followed(*bit, true);
        if (current_ != nullptr && current_ != bit) {
            if (auto* previous = dynamic_cast<ui_bool_ctl*>(current_)) write_followed(*previous, false);
        }
    }
    current_ = bit;
}

void ui_enum_to_bools::OnFeatureChanged(generic_feature* feature) {
    CUG::OnFeatureChanged(feature);
    if (feature == &list_) SwitchOnSelected();
}

// Answers a bool switched on through its wire: plug 3 sets list value 2, and that change runs
// SwitchOnSelected, which turns the previous bool off. A bool going off is ignored, so the
// module's own switching off does not move the selection.
void ui_enum_to_bools::OnControlValueChanged(generic_control* control) {
    auto* bit = dynamic_cast<ui_bool_ctl*>(control);
    if (bit == nullptr || !followed(*bit)) return;
    const int position = GetPlugIndex(FindPlugOfControl(control));
    if (position >= 1) list_.set_value(static_cast<short>(position - 1));
}

// The control is fetched first, because the plug may be gone after the base call. current_ is
// cleared before the list is reset, since that write can run SwitchOnSelected, which would
// otherwise write through the forgotten control.
void ui_enum_to_bools::RemovePlug(CPlug2* plug) {
    generic_control* control = plug != nullptr ? plug->GetFeatureControl() : nullptr;
    CUG::RemovePlug(plug);
    if (current_ == control) current_ = nullptr;
    list_.set_value(0);
}

// --- Floats to List -------------------------------------------------------------------------

ui_floats_to_enum::ui_floats_to_enum(Module_Info* record) : CUG_ui(record), value_(this) {}

bool ui_floats_to_enum::GetFeature(int index, feature_info& info) {
    if (index != 0) return false;
    describe_control(info, "Value", &value_, DT_ENUM);
    return true;
}

// Fits the group as the bool module does, with two differences: the plugs get no holders, as no
// value is read from them here, and surplus plugs are removed whether wired or not.
void ui_floats_to_enum::OnControlValueChanged(generic_control* control) {
    if (control != &value_) return;
    const std::vector<enum_entry> entries = entries_of(followed_list(value_));
    const std::vector<CPlug2*> group = group_of(*this, DT_FLOAT);
    size_t walked = 0;
    for (; walked < entries.size() && walked < group.size(); ++walked)
        group[walked]->SetName(entries[walked].text);
    if (walked < entries.size() && group_is_closed(*this, group)) return;
    for (size_t i = walked; i < entries.size(); ++i)
        AddPlugNotify(std::make_unique<CPlugFeature>(this, static_cast<int>(i + 1), -1, "0", entries[i].text,
                                                     DR_IN, DT_FLOAT, "", UI_PLUG_FLAGS));
    if (walked >= group.size()) return;
    for (size_t i = group.size(); i-- > walked;) RemovePlug(group[i]);
}

// --- Registration ---------------------------------------------------------------------------

void register_ui_groups(ModuleFactory& catalogue) {
    platform::RegisterRuntimeClass(ui_bools_to_enum::runtime_class);
    platform::RegisterRuntimeClass(ui_enum_to_bools::runtime_class);
    platform::RegisterRuntimeClass(ui_floats_to_enum::runtime_class);
    static constexpr module_row rows[] = {
        {"Bools to List", nullptr, editor_factory<ui_bools_to_enum>()},
        {"List To Bools", nullptr, editor_factory<ui_enum_to_bools>()},
        {"Floats to Enum", nullptr, editor_factory<ui_floats_to_enum>()},
    };
    register_module_rows(catalogue, rows);
}

} // namespace kv
