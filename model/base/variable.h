#pragma once
// Typed variables: the value side of a binding (see feature.h). A variable holds one value of
// one of five types, each with its kind of metadata:
//
//   bool        MetaData_none      on/off
//   int         MetaData_none      integer
//   float       MetaData_float     number with a range
//   short       MetaData_enum      value of an item of an enumeration text
//   std::string MetaData_filename  text (UTF-8); for file names the metadata names the file kind
//
// Setting a value equal to the stored one notifies nobody, which is what ends the notification
// recursion between relays, converters and the variables they mirror. GUI thread only.

#include "model/base/feature.h"

#include <string>

namespace kv {

class generic_variable : public generic_feature {
  public:
    // Tells every attached control, first attached first.
    virtual void on_value_changed();
    // Tells every attached control, in list order: its metadata changed, then its value changed.
    virtual void on_metadata_changed();
};

// The metadata part of a variable. Standing alone a metadata object does nothing on a change;
// inside a variable a change tells the variable's controls (variable::on_changed).
class metadata_base {
  public:
    virtual ~metadata_base() = default;
    virtual void on_changed() {}
};

class MetaData_none : public metadata_base {};

class MetaData_float : public metadata_base {
  public:
    // The top is the value at normalised 1, the bottom the value at normalised 0. Owners set
    // both before the range is used; until then it is the usual control range 0 to 10.
    float get_top() const noexcept { return top_; }
    float get_bottom() const noexcept { return bottom_; }
    // Stores the range; calls on_changed when it differs from the stored one.
    void set_range(float top, float bottom);

    // bottom + (top - bottom) * n, not clamped.
    float normalised_to_value(float n) const;
    // (v - bottom) / (top - bottom) clamped to 0..1; an empty range (top == bottom) and an
    // unordered result give 0.
    float value_to_normalised(float v) const;

  private:
    float top_ = 10.0f;
    float bottom_ = 0.0f;
};

class MetaData_enum : public metadata_base {
  public:
    // The enumeration text ("range a,b" or "item,item=value,...").
    virtual std::string get_text() const { return text_; }
    // Stores a different text and calls on_changed; an equal text does nothing.
    virtual void set_text(const std::string& text);

    // The value of the item at index trunc(count * n) with n clamped to 0..1; 0 for a
    // list without items.
    int normalised_to_value(float n) const;
    // Index of the item of that value / (count - 1); 0 for fewer than two items and for a value
    // no item has.
    float value_to_normalised(int v) const;

  private:
    std::string text_;
};

class MetaData_filename : public metadata_base {
  public:
    // The file kind ("wav", "mid" ...), empty for plain text.
    std::string get_text() const { return text_; }
    // Stores a different text and calls on_changed; an equal text does nothing.
    void set_text(const std::string& text);

  private:
    std::string text_;
};

template <class T, class Meta>
class variable_base : public generic_variable {
  public:
    using value_type = T;
    using metadata_type = Meta;

    // Stores a different value and calls on_value_changed; an equal value does nothing.
    virtual void set_value(const T& value) = 0;
    // Stores the value; notifies nobody.
    virtual void set_value_quiet(const T& value) = 0;
    virtual T get_value() const = 0;
    virtual Meta* get_metadata() = 0;
};

namespace detail {
// Equality that ends notification loops: for floats, two NaNs count as equal.
template <class T>
bool same_value(const T& a, const T& b) {
    if constexpr (std::is_floating_point_v<T>) {
        if (a != a && b != b) return true;
    }
    return a == b;
}
} // namespace detail

template <class T, class Meta>
class variable : public variable_base<T, Meta>, public Meta {
  public:
    variable() = default;
    explicit variable(const T& initial) : value_(initial) {}

    void set_value(const T& value) override {
        if (detail::same_value(value_, value)) return;
        value_ = value;
        this->on_value_changed();
    }
    void set_value_quiet(const T& value) override { value_ = value; }
    T get_value() const override { return value_; }
    Meta* get_metadata() override { return this; }

    // A metadata change tells the controls: metadata changed, then value changed.
    void on_changed() override { this->on_metadata_changed(); }

  protected:
    T value_{};
};

// A variable owned by an object with features, which learns of every value change after the
// controls have been told (a module learns that its title changed after its widgets).
template <class T, class Meta>
class variable_addin : public variable<T, Meta> {
  public:
    explicit variable_addin(has_features* owner = nullptr) : owner_(owner) {}

    void set_owner(has_features* owner) noexcept { owner_ = owner; }
    has_features* get_owner() const noexcept { return owner_; }

    void on_value_changed() override {
        if (!this->for_each_control([](generic_control* c) { c->on_value_changed(); })) return;
        if (owner_ != nullptr) owner_->OnFeatureChanged(this);
    }

  private:
    has_features* owner_; // not owned
};

// A variable whose value never changes through set_value: what an unattached control points at.
// One shared instance per value type lives for the whole run.
template <class T, class Meta>
class variable_dummy : public variable<T, Meta> {
  public:
    void set_value(const T&) override {}

    // Never destroyed, so controls that outlive static destruction can still point at it.
    static variable_dummy& shared() {
        static variable_dummy* const instance = new variable_dummy;
        return *instance;
    }
};

// The five value types that exist.
using variable_bool = variable<bool, MetaData_none>;
using variable_int = variable<int, MetaData_none>;
using variable_float = variable<float, MetaData_float>;
using variable_enum = variable<short, MetaData_enum>;
using variable_text = variable<std::string, MetaData_filename>;

extern template class variable<bool, MetaData_none>;
extern template class variable<int, MetaData_none>;
extern template class variable<float, MetaData_float>;
extern template class variable<short, MetaData_enum>;
extern template class variable<std::string, MetaData_filename>;

} // namespace kv
