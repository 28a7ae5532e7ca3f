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
#include <vector>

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
        if (bind(feature) == nullptr) return false;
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

  protected:
    // The first half of attach_to: points this control at the feature and lists it there, telling
    // nobody. The typed variable; null (the control on the dummy) for a feature of another type.
    variable_type* bind(generic_feature* feature) {
        auto* typed = dynamic_cast<variable_type*>(feature);
        if (typed == nullptr) {
            variable_ = &dummy();
            return nullptr;
        }
        variable_ = typed;
        typed->add_control(this);
        return typed;
    }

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
//
// Relays chain: a relay's control face may be attached to another relay (a list memory feeding the
// next one), and then every relay of the chain reads and sets the variable at its far end. Each
// relay keeps that end (source_), set again whenever its control face moves and handed on at once
// to the relays attached to it, so that a read costs the same at any depth of the chain.
// Telling a chain stays in proportion to its length: a relay tells another relay of a metadata
// change without the value change that follows it elsewhere (the value change comes after from
// the relay's own teller, and telling both made each level of the chain hear one more value change
// than the level below), and a relay linked onto a chain that ends where it already ended tells
// only its own controls, the relays above it seeing the same variable as before.
//
// Wiring a list memory's output back into its own chain links relays in a loop. A loop ends at
// nothing (every relay of it reads the dummy, as an unattached one does) and its relays tell no
// relay, or a change would go round it for ever; they tell their other controls as usual, and
// once the loop is cut the relays of what is left tell each other again.
template <class T, class Meta>
class control_relay : public variable_base<T, Meta>, public control_std<T, Meta> {
  public:
    using variable_type = variable_base<T, Meta>;

    control_relay() = default;

    void set_value(const T& value) override { source_->set_value(value); }
    void set_value_quiet(const T& value) override { source_->set_value_quiet(value); }
    T get_value() const override { return source_->get_value(); }
    Meta* get_metadata() override { return source_->get_metadata(); }

    // The base's attach; the relays above are told only when the chain's end moved.
    bool attach_to(generic_feature* feature) override {
        variable_type* const before = source_;
        variable_type* const typed = this->bind(feature);
        follow(typed != nullptr ? end_of(typed) : &this->dummy());
        if (typed == nullptr) return false;
        const bool moved = source_ != before;
        tell_metadata(moved);
        tell_value(moved);
        return true;
    }
    void detach_quiet() override {
        control_std<T, Meta>::detach_quiet();
        follow(&this->dummy());
    }

    // One handler serves both faces: the mirrored variable's changes and the relay's own
    // changes are told to the relay's controls alike.
    void on_value_changed() override { tell_value(true); }
    void on_metadata_changed() override { tell_metadata(true); }

  private:
    static control_relay* as_relay(generic_control* control) { return dynamic_cast<control_relay*>(control); }
    static variable_type* end_of(variable_type* variable) {
        control_relay* relay = dynamic_cast<control_relay*>(variable);
        return relay != nullptr ? relay->source_ : variable;
    }

    // Makes source the end this relay and every relay attached to it (at any depth) read. Tells
    // nobody: the callers that move the end tell what they must.
    void follow(variable_type* source) {
        if (source_ == source) return;
        source_ = source;
        std::vector<control_relay*> pending{this};
        while (!pending.empty()) {
            control_relay* below = pending.back();
            pending.pop_back();
            below->for_each_control([&](generic_control* control) {
                control_relay* above = as_relay(control);
                if (above == nullptr || above->get_attached() != below || above->source_ == source) return;
                above->source_ = source;
                pending.push_back(above);
            });
        }
    }
    static control_relay* below(const control_relay* relay) {
        return dynamic_cast<control_relay*>(relay->get_attached());
    }
    // Whether the relays below this one lead back to it. Only a chain that ends at nothing can,
    // so a chain with a source answers at once. Two walkers at different paces, as the walk may
    // also enter a loop that this relay merely hangs from.
    bool in_loop() const {
        if (source_ != &control_std<T, Meta>::dummy()) return false;
        const control_relay* slow = this;
        const control_relay* fast = this;
        for (;;) {
            for (int step = 0; step < 2; ++step) {
                fast = below(fast);
                if (fast == nullptr) return false;
                if (fast == this) return true;
            }
            slow = below(slow);
            if (slow == fast) return false;
        }
    }

    // to_relays false: the relays attached to this one hear nothing.
    void tell_value(bool to_relays) {
        to_relays = to_relays && !in_loop();
        this->for_each_control([to_relays](generic_control* control) {
            if (to_relays || as_relay(control) == nullptr) control->on_value_changed();
        });
    }
    void tell_metadata(bool to_relays) {
        to_relays = to_relays && !in_loop();
        this->for_each_control([to_relays](generic_control* control) {
            if (as_relay(control) == nullptr) {
                control->on_metadata_changed();
                control->on_value_changed();
            } else if (to_relays) {
                control->on_metadata_changed();
            }
        });
    }

    variable_type* source_ = &control_std<T, Meta>::dummy(); // the chain's far end; never null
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
