#pragma once
// Controls: the viewing and driving side of a binding (see feature.h). A typed control attaches
// only to a variable of its own value type and metadata kind; given a feature of another type it
// stays on its type's shared dummy variable and answers false, so a control never points at
// nothing and callers that bind by type can rely on the answer.
//
// Also here: the relay, a variable that mirrors the variable its control face is attached to
// (input plugs use one so that their widgets follow whatever the plug is connected to), and the
// event trigger, which fires an event feature.
//
// A control is a member of a widget, plug, mapper or parameter and dies with it, detaching first.
// GUI thread only; nothing is locked.

#include "model/base/variable.h"

#include <string>
#include <type_traits>

namespace kv {

// The typed layer of the control interface.
template <class T>
class control : public generic_control {};

template <class T, class Meta>
class control_std : public control<T> {
  public:
    using variable_type = variable_base<T, Meta>;

    control_std() = default;
    ~control_std() override { this->detach(); }

    // Attaches to a variable of this control's type: appends this control to its list and runs
    // this control's metadata-changed, then value-changed handler. A feature of another type is
    // not touched; the control falls back to the dummy and the answer is false. Attaching does
    // not leave a previous variable first; callers attach once.
    bool attach_to(generic_feature* feature) override {
        auto* typed = dynamic_cast<variable_type*>(feature);
        if (typed == nullptr) {
            variable_ = &dummy();
            return false;
        }
        variable_ = typed;
        typed->add_control(this);
        this->on_metadata_changed();
        this->on_value_changed();
        return true;
    }
    // The variable is dying and has already taken this control off its list.
    void detach_quiet() override { variable_ = &dummy(); }
    generic_feature* get_variable() override { return variable_; }
    bool is_attached() override { return variable_ != &dummy(); }

    // The attached variable; the shared dummy when unattached. Never null.
    variable_type* get_attached() const noexcept { return variable_; }

    // The text control reads and sets its variable directly.
    // Member templates, so that an explicit instantiation of another type never instantiates them.
    template <class U = T>
    requires std::is_same_v<U, std::string> std::string get_value()
    const { return variable_->get_value(); }
    template <class U = T>
    requires std::is_same_v<U, std::string>
    void set_value(const std::string& text) { variable_->set_value(text); }

    static variable_dummy<T, Meta>& dummy() { return variable_dummy<T, Meta>::shared(); }

  private:
    variable_type* variable_ = &dummy();
};

// A control owned by an object with features, which it tells of every change; an object with
// several bound values tells them apart by the control pointer.
template <class T, class Meta>
class control_addin : public control_std<T, Meta> {
  public:
    explicit control_addin(has_features* owner = nullptr) : owner_(owner) {}

    void set_owner(has_features* owner) noexcept { owner_ = owner; }
    has_features* get_owner() const noexcept { return owner_; }

    void on_value_changed() override {
        if (owner_ != nullptr) owner_->OnControlValueChanged(this);
    }
    void on_metadata_changed() override {
        if (owner_ != nullptr) owner_->OnControlMetadataChanged(this);
    }

  private:
    has_features* owner_; // not owned
};

// A variable that mirrors another one. Its variable face reads and sets the variable its control
// face is attached to; a change of that variable reaches the relay's own controls. Setting an
// equal value notifies nobody, which ends the recursion between the two faces.
template <class T, class Meta>
class control_relay : public variable_base<T, Meta>, public control_std<T, Meta> {
  public:
    control_relay() = default;

    void set_value(const T& value) override { this->get_attached()->set_value(value); }
    void set_value_quiet(const T& value) override { this->get_attached()->set_value_quiet(value); }
    T get_value() const override { return this->get_attached()->get_value(); }
    Meta* get_metadata() override { return this->get_attached()->get_metadata(); }

    // One handler serves both faces: the mirrored variable's changes and the relay's own
    // changes are told to the relay's controls alike.
    void on_value_changed() override { generic_variable::on_value_changed(); }
    void on_metadata_changed() override { generic_variable::on_metadata_changed(); }
};

// Fires an event feature (a button's press).
class event_trigger_control : public generic_control {
  public:
    event_trigger_control() = default;
    ~event_trigger_control() override { detach(); }

    // Attaches when the feature is an event and answers true; otherwise keeps no event and
    // answers false.
    virtual bool attach_to_event(generic_feature* feature);
    void detach_quiet() override { event_ = nullptr; }
    bool is_attached() override { return event_ != nullptr; }
    // The attached event; a class embedding the trigger may answer its own variable instead.
    generic_feature* get_variable() override { return event_; }

    // Fires the attached event; nothing when unattached.
    void trigger();

  private:
    generic_event* event_ = nullptr; // not owned
};

// The five value/metadata pairs that exist.
extern template class control_std<bool, MetaData_none>;
extern template class control_std<int, MetaData_none>;
extern template class control_std<float, MetaData_float>;
extern template class control_std<short, MetaData_enum>;
extern template class control_std<std::string, MetaData_filename>;

} // namespace kv
