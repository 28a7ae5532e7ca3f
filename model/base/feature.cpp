/*
 * Keeps the link between features and the controls attached to them, and finds an object's
 * features by name. A feature lists its controls without owning them: attaching appends, detaching
 * takes off, and a dying feature empties the list, telling each control. The lookups ask the
 * object for one feature after another through GetFeature.
 */
#include "model/base/feature.h"

#include <algorithm>

namespace kv {

bool generic_control::attach_to(generic_feature* feature) {
    feature->add_control(this);
    return true;
}

void generic_control::detach() {
    if (generic_feature* feature = get_variable()) feature->remove_control(this);
}

generic_feature::~generic_feature() {
    walks_.end_all();
    // Each control leaves the list before it is told, so no iterator is held across detach_quiet
    // and the loop still ends.
    while (!controls_.empty()) {
        generic_control* control = controls_.front();
        controls_.erase(controls_.begin());
        control->detach_quiet();
    }
}

void generic_feature::remove_control(generic_control* control) {
    // Takes off every entry of the control, so one call undoes repeated attaching; a control not
    // listed changes nothing.
    std::erase(controls_, control);
}

void generic_feature::add_control(generic_control* control) {
    controls_.push_back(control);
}

bool generic_feature::has_control(const generic_control* control) const {
    return std::find(controls_.begin(), controls_.end(), control) != controls_.end();
}

void feature_info::Set(std::string name_, generic_control* control_, int kind_, std::string text_,
                       uint8_t flag_, int extra_) {
    name = std::move(name_);
    control = control_;
    variable = nullptr;
    kind = kind_;
    text = std::move(text_);
    flag = flag_;
    extra = extra_;
}

void feature_info::SetTarget(std::string name_, generic_feature* variable_, int kind_, std::string text_,
                             uint8_t flag_, int extra_) {
    name = std::move(name_);
    variable = variable_;
    control = nullptr;
    kind = kind_;
    text = std::move(text_);
    flag = flag_;
    extra = extra_;
}

bool has_features::GetFeature(int, feature_info&) {
    return false;
}
void has_features::OnControlValueChanged(generic_control*) {}
void has_features::OnControlMetadataChanged(generic_control*) {}
void has_features::OnFeatureChanged(generic_feature*) {}
generic_feature* has_features::FindFeatureA(int) {
    return nullptr;
}
generic_feature* has_features::FindFeatureB(int) {
    return nullptr;
}

namespace {
// The first feature of that exact name, or false when the object has none.
bool find_named(has_features* object, const std::string& name, feature_info& found) {
    if (object == nullptr) return false;
    feature_enum_state state;
    state.source = object;
    // With three features, a name not found asks for indices 0 to 3 and stops at the false answer
    // for 3.
    for (state.index = 0;; ++state.index) {
        state.info = feature_info{};
        // A fresh record each round keeps what one feature set from showing up in the next.
        if (!state.source->GetFeature(state.index, state.info)) return false;
        if (state.info.name == name) {
            found = state.info;
            return true;
        }
    }
}
} // namespace

// A feature described by SetTarget has no control, so its name gives null here too.
generic_control* find_feature_by_name(has_features* object, const std::string& name) {
    feature_info info;
    return find_named(object, name, info) ? info.control : nullptr;
}

generic_feature* find_feature_target_by_name(has_features* object, const std::string& name) {
    feature_info info;
    return find_named(object, name, info) ? info.variable : nullptr;
}

} // namespace kv
