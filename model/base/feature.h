#pragma once
// The binding framework between values and what shows or drives them. A feature is a value side
// (a variable, or an event); a control is a viewing or driving side attached to one feature. A
// feature keeps its controls in attachment order and tells them when its value or metadata
// changes; a control asks the feature for the value and sets it.
//
// Features and controls refer to each other without owning: a dying feature moves each of its
// controls to its type's shared dummy (detach_quiet), and a dying control detaches itself first,
// so neither ever holds a dangling pointer to the other.
//
// GUI thread only; nothing is locked. Telling the controls walks a copy of the list: a control may
// attach or detach controls (itself included) while being told; one detached meanwhile is skipped.

#include "model/base/walk_guard.h"
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kv {

class generic_feature;

// The interface every control implements (the typed control classes build on it).
class generic_control {
  public:
    generic_control() = default;
    generic_control(const generic_control&) = delete;
    generic_control& operator=(const generic_control&) = delete;
    // Derived destructors call detach() first; the base cannot, its derived parts being gone.
    virtual ~generic_control() = default;

    // Base: appends this control to the feature's list and answers true.
    virtual bool attach_to(generic_feature* feature);
    // The feature this control was attached to is dying and has already dropped it from its list.
    virtual void detach_quiet() = 0;
    // Base: nothing.
    virtual void on_value_changed() {}
    virtual void on_metadata_changed() {}
    // The attached feature (a type's shared dummy when a typed control is unattached).
    virtual generic_feature* get_variable() = 0;
    virtual bool is_attached() = 0;

    // Takes this control off the list of the feature get_variable() answers; nothing without one.
    void detach();
};

class generic_feature {
  public:
    generic_feature() = default;
    generic_feature(const generic_feature&) = delete;
    generic_feature& operator=(const generic_feature&) = delete;
    // Each attached control is taken off the list and told detach_quiet; controls are not deleted.
    virtual ~generic_feature();

    // Removes every entry equal to the control; a control that is not attached is ignored.
    virtual void remove_control(generic_control* control);
    // Appends at the end; no duplicate check (a control attached twice is told twice).
    void add_control(generic_control* control);

    bool has_control(const generic_control* control) const;
    size_t get_control_count() const noexcept { return controls_.size(); }

  protected:
    // Calls call(control) for every control attached when the walk starts, in attachment order,
    // skipping those detached meanwhile. Answers false when this feature was destroyed by one of
    // the calls, in which case the caller must not touch it any more.
    template <class Call>
    bool for_each_control(Call&& call);

  private:
    std::vector<generic_control*> controls_;
    walk_guard walks_; // walks in progress over the callees
};

template <class Call>
bool generic_feature::for_each_control(Call&& call) {
    if (controls_.empty()) return true;
    const std::vector<generic_control*> copy = controls_;
    walk_guard::scope scope(walks_);
    for (generic_control* control : copy) {
        if (!has_control(control)) continue;
        call(control);
        if (!scope.alive()) return false;
    }
    return true;
}

// A feature that does something instead of holding a value (a button's press).
class generic_event : public generic_feature {
  public:
    // Base: nothing.
    virtual void fire() {}
};

// An event bound to an operation of a module object, called without arguments.
class feature_event_cug : public generic_event {
  public:
    template <class T>
    feature_event_cug(T* object, void (T::*operation)())
        : call_([object, operation] { (object->*operation)(); }) {}

    void fire() override { call_(); }

  private:
    std::function<void()> call_;
};

// One feature's description, as has_features::GetFeature gives it. An object publishes a feature
// either as its own control (it follows whatever variable the control gets attached to) or as
// its own variable (others attach their controls to it); the other pointer is null.
struct feature_info {
    std::string name;
    int kind = 0;     // plug data type of the feature
    std::string text; // enumeration list or default text
    generic_control* control = nullptr;
    generic_feature* variable = nullptr;
    uint8_t flag = 0; // meaning chosen by the publisher
    int extra = 0;    // meaning chosen by the publisher

    // Publishes a control; clears variable.
    void Set(std::string name, generic_control* control, int kind, std::string text, uint8_t flag = 0,
             int extra = 0);
    // Publishes a variable; clears control.
    void SetTarget(std::string name, generic_feature* variable, int kind, std::string text, uint8_t flag = 0,
                   int extra = 0);
};

// Objects that publish features: document objects, panel widgets, patch parameters, converters.
class has_features {
  public:
    virtual ~has_features() = default;
    // Fills info for the feature of that index (0, 1, 2 ...) and answers true; false past the
    // last one. Base: no features.
    virtual bool GetFeature(int index, feature_info& info);
    // A control owned by this object (control_addin) forwards its notifications here.
    virtual void OnControlValueChanged(generic_control* control);
    virtual void OnControlMetadataChanged(generic_control* control);
    // A variable owned by this object (variable_addin) calls this after each value change.
    virtual void OnFeatureChanged(generic_feature* feature);
    // Lookups of a feature by a small number, in two numberings that the overriding classes
    // define. Base: none.
    virtual generic_feature* FindFeatureA(int number);
    virtual generic_feature* FindFeatureB(int number);
};

// State of a walk over an object's features by index.
struct feature_enum_state {
    int index = 0;
    has_features* source = nullptr;
    feature_info info;
};

// Walk GetFeature from index 0 until it answers false; the control (first) or the variable
// (second) of the first feature named exactly so; null when none.
generic_control* find_feature_by_name(has_features* object, const std::string& name);
generic_feature* find_feature_target_by_name(has_features* object, const std::string& name);

// Objects with a refresh hook: a module redraws there when the engine asks for a refresh.
class Refreshable {
  public:
    virtual ~Refreshable() = default;
    // Base: nothing.
    virtual void Refresh() {}
};

} // namespace kv
