#pragma once
// Mappers stand between a skinned widget (knob, slider, switch, button, LED, text button) and
// what it controls. The widget reports its position (0..1) and asks for the position to show and
// for a tool-tip; the mapper turns these into parameter operations, list steps or menu commands,
// and moves the widget when the parameter changes.
//
// The widgets belong to the panels; they reach the mapper through the two faces below. A widget
// stores itself in its mapper when it is made and owns the mapper from then on.
//
// GUI thread only.

#include "model/base/control.h"
#include "model/base/variable.h"
#include "panels/param_watcher.h"

#include <string>

namespace kv {

class CDocOb;
class generic_parameter;

// What a mapper asks of a bitmap widget: show a position (0..1).
class mapped_bitmap_widget {
  public:
    virtual ~mapped_bitmap_widget() = default;
    virtual void SetPosition(float position) = 0;
};

// A text button; only menu mappers use it (to place their pop-up menu).
class mapped_text_button {
  public:
    virtual ~mapped_text_button() = default;
};

// The window services a menu mapper needs, from the services record; the default does nothing.
class control_mapper_menus {
  public:
    virtual ~control_mapper_menus() = default;
    // The parameter's choices, popped up at the widget.
    virtual void PopupChoiceMenu(generic_parameter& /*parameter*/, mapped_bitmap_widget* /*widget*/) {}
    // "Load Bank", "Save Bank", "Load Inst", "Save Inst" at the text button, whose command follows.
    virtual void PopupBankMenu(mapped_text_button* /*button*/) {}
    // The step sequencer (the second document object) clears its pattern or shows the copy dialog.
    virtual void ClearPattern(CDocOb& /*sequencer*/) {}
    virtual void ShowPatternCopy(CDocOb& /*sequencer*/) {}
};
control_mapper_menus& get_control_mapper_menus();

class control_mapper {
  public:
    virtual ~control_mapper() = default;
};

class control_mapper_bmc : public control_mapper {
  public:
    // The widget moved.
    virtual void set_position(float x) = 0;
    virtual float get_position() { return 0.0f; }
    virtual void on_menu_command(int /*a*/, int /*b*/) {}
    virtual std::string get_hint() { return {}; }

    // Called by the widgets when they are made.
    void SetWidget(mapped_bitmap_widget* widget) noexcept { widget_ = widget; }
    void SetTextButton(mapped_text_button* button) noexcept { text_button_ = button; }

  protected:
    mapped_bitmap_widget* widget_ = nullptr;    // not owned; null until the widget registers
    mapped_text_button* text_button_ = nullptr; // not owned
};

// The widget covers the parameter's whole range.
class control_mapper_bmc_param : public control_mapper_bmc, public ParamWatcher {
  public:
    explicit control_mapper_bmc_param(generic_parameter* parameter);

    void set_position(float x) override;
    float get_position() override;
    std::string get_hint() override;
    void on_value_changed() override;
};

// A list parameter: mode 3 covers the whole list; with an item text, one button per item;
// without, a step button (mode 1 next, any other mode previous).
class control_mapper_bmc_enum : public control_mapper_bmc, public ParamWatcher {
  public:
    control_mapper_bmc_enum(generic_parameter* parameter, int mode, std::string item_value);

    void set_position(float x) override;
    float get_position() override;
    std::string get_hint() override;
    void on_value_changed() override;

  private:
    int mode_;
    std::string item_value_;
};

// A button that runs a command of a document object when released.
class control_mapper_bmc_menu : public control_mapper_bmc {
  public:
    enum : int {
        kind_help = 0,
        kind_program_menu = 1,
        kind_bank_menu = 2,
        kind_previous_program = 3,
        kind_next_program = 4,
        kind_clear_pattern = 5,
        kind_copy_pattern = 6,
        kind_copy_patches = 7,
    };
    control_mapper_bmc_menu(int kind, CDocOb* object, CDocOb* second);

    void set_position(float x) override;
    void on_menu_command(int a, int b) override;

  private:
    int kind_;
    CDocOb* object_; // not owned
    CDocOb* second_; // not owned
};

// A mapper that binds a widget's control to a feature through a pair of faces: the widget
// attaches to the mapper's variable face, the mapper's control face attaches to the feature.
class control_mapper_base {
  public:
    control_mapper_base() = default;
    control_mapper_base(const control_mapper_base&) = delete;
    control_mapper_base& operator=(const control_mapper_base&) = delete;
    virtual ~control_mapper_base() = default;
    virtual bool bind(generic_feature* target, generic_control* widget_control) = 0;
};

// Made with new and owned by itself: it deletes itself when the widget's control leaves its
// variable face, so whoever builds a panel hands it over and forgets it.
template <class Var, class Ctl>
class control_mapper2 : public control_mapper_base, public Var, public Ctl {
  public:
    // The widget's control attaches to the variable face, then the control face to the target;
    // the answer is whether the latter took.
    bool bind(generic_feature* target, generic_control* widget_control) override {
        widget_control->attach_to(static_cast<Var*>(this));
        return Ctl::attach_to_event(target);
    }
    // The control face answers the mapper's own variable. While the mapper is being destroyed
    // the control face's own destructor still leaves the target it is attached to.
    generic_feature* get_variable() override { return static_cast<Var*>(this); }

    void remove_control(generic_control* control) override {
        Var::remove_control(control);
        if (Var::get_control_count() != 0) return;
        // The leaving control must not come back to a mapper that is gone.
        control->detach_quiet();
        delete this;
    }

  protected:
    control_mapper2() = default;
    ~control_mapper2() override = default;
};

// A button that fires an event once per press, on release.
class control_mapper_event_trig final
    : public control_mapper2<variable<float, MetaData_float>, event_trigger_control> {
  public:
    control_mapper_event_trig() = default;

    // The value is not stored and nobody is notified; only the press/release edge counts.
    void set_value(const float& x) override;
    void set_value_quiet(const float& /*x*/) override {}
    float get_value() const override { return 0.0f; }

  private:
    ~control_mapper_event_trig() override = default;

    bool pressed_ = false;
};

} // namespace kv
