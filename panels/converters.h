#pragma once
// Converters present one value type as another, so that a widget made for one type can show and
// edit a variable of another: a bool as the enumeration "false,true", an int or a float as text,
// and a MIDI controller assignment as an enumeration selector with learn and dialog entries.
//
// Each converter has two faces: a control face attached to the variable it converts, and a
// variable face that the widget's control attaches to. Whoever builds the widget creates the
// converter with new, attaches both faces and keeps no reference: the converter deletes itself
// when the last control leaves its variable face, so it lives exactly as long as the widget.
// Setting a converter quietly does nothing.
//
// GUI thread only.

#include "model/base/control.h"

#include <string>

namespace kv {

class PatchParameter_base;

// The shared part of the three plain converters: From is the converted variable's type, To the
// type the widget sees.
template <class From, class FromMeta, class To, class ToMeta>
class control_converter : public control_std<From, FromMeta>, public variable_base<To, ToMeta> {
  public:
    // A change of the converted variable is told to the converter's own widgets.
    void on_value_changed() override { generic_variable::on_value_changed(); }
    void set_value_quiet(const To&) override {}
    // Deletes the converter when the last control has left.
    void remove_control(generic_control* control) override {
        generic_feature::remove_control(control);
        if (this->get_control_count() == 0) delete this;
    }

  protected:
    control_converter() = default;
    // Heap only: the converter deletes itself.
    ~control_converter() override = default;
};

// A bool as the enumeration "false,true": false = 0, true = 1; any non-zero value sets true.
class control_converter_enum_bool final
    : public control_converter<bool, MetaData_none, short, MetaData_enum> {
  public:
    control_converter_enum_bool() = default;

    short get_value() const override { return get_attached()->get_value() ? 1 : 0; }
    void set_value(const short& value) override { get_attached()->set_value(value != 0); }
    MetaData_enum* get_metadata() override;

  private:
    ~control_converter_enum_bool() override = default;
};

// An int as decimal text; a text that does not parse sets 0, "12abc" sets 12.
class control_converter_text_int final
    : public control_converter<int, MetaData_none, std::string, MetaData_filename> {
  public:
    control_converter_text_int() = default;

    std::string get_value() const override;
    void set_value(const std::string& text) override;
    MetaData_filename* get_metadata() override;

  private:
    ~control_converter_text_int() override = default;
};

// A float as text with automatic decimals; a text that does not parse sets 0.
class control_converter_text_float final
    : public control_converter<float, MetaData_float, std::string, MetaData_filename> {
  public:
    control_converter_text_float() = default;

    std::string get_value() const override;
    void set_value(const std::string& text) override;
    MetaData_filename* get_metadata() override;

  private:
    ~control_converter_text_float() override = default;
};

// The MIDI controller assignment of one value as an enumeration selector. Its controller control
// is attached to the int variable holding the packed assignment code: -1 none, -2 waiting for a
// controller to be learnt, otherwise the kind in the top byte (2 continuous controller with the
// number in the low 8 bits, 3 RPN and 4 NRPN with the number in the low 16 bits).
//
// The items: "<none>" = -1, the current assignment = 0 (when there is one), "Learn" = -2 and
// "Set..." = 1; the selector's value 0 always shows the current state. Choosing "<none>" or
// "Learn" writes -1 or -2 to the assignment, "Set..." opens the "Assign Controller" dialog for the
// object given at construction; the list is then built again.
class control_converter_midi_learn final : public variable<short, MetaData_enum>, public has_features {
  public:
    // object: the patch parameter whose controller is edited (handed to the dialog); not owned.
    explicit control_converter_midi_learn(PatchParameter_base* object);

    // Attach this to the assignment variable.
    control_addin<int, MetaData_none>& get_controller_control() noexcept { return controller_; }

    // Rebuilds the items from the assignment and selects value 0.
    void build_enum_list();

    void on_value_changed() override;
    void remove_control(generic_control* control) override;
    void OnControlValueChanged(generic_control* control) override;

  private:
    ~control_converter_midi_learn() override = default;

    control_addin<int, MetaData_none> controller_;
    PatchParameter_base* object_; // not owned
    bool building_ = false;       // a rebuild's own selection of value 0 is no user choice
};

} // namespace kv
