#pragma once
// The classic front-panel controls on the panel-control base: the slider (a voltage), the list
// entry (a list value) and the text entry (a text), plus Fixed Values, a plain module whose outputs each hold
// the constant voltage typed into them.
//
// An edit of the current patch glides the slider's output (4 samples for the button appearances,
// else a 32nd of a second); a program change and the first value after the engine objects are
// made jump. A MIDI controller maps 0..1 onto Lo Value..Hi Value and always glides.
//
// Threads: as ug_control (panel_control.h). The list entry's choice list is written by the
// document twin while the graph is built, before the engine runs the module. A text reaches the
// text entry only through the table (texts cannot travel in a message the engine reads without
// allocating); its output keeps room for typical texts and grows only for a longer one.

#include "engine/signal_utils.h"
#include "modules/control/panel_control.h"

#include <atomic>
#include <memory>
#include <string>

namespace kv {

class ug_slider final : public ug_module<ug_slider, ug_control> {
  public:
    // Plug numbers, in plug-list order.
    enum : int32_t {
        plug_signal_out = 6,
        plug_lo_value,
        plug_hi_value,
        plug_appearance,
        plug_show_readout,
        plug_show_title_on_panel
    };
    ug_slider();
    void list_plugs(InterfaceObjectArray& plugs) override;
    void open() override;
    void resume() noexcept override;
    bool on_controller_value(float x) noexcept override;
    std::string get_value_text() const override;
    float get_normalised_value() const noexcept override;

    void sub_process_ramp(int32_t pos, int32_t count) noexcept;
    // Samples an edit glides over: 4 for the button appearances, else a 32nd of a second.
    int32_t smooth_length() const noexcept;

    float value = 0.0f; // target of the output, sample units
    float hi_value = 10.0f;
    float lo_value = 0.0f;
    int16_t appearance = 0;
    value_ramp output;

  protected:
    void take_patch_value(const control_patch_table& table, int32_t patch, bool smooth) noexcept override;
    void take_value(const control_value& value) noexcept override;

  private:
    // The stored number as the output gives it (a button's nearer end), in sample units.
    void set_value(double stored, bool smooth) noexcept;
    void start_ramp(int32_t length) noexcept;

    std::atomic<float> shown_value_{0.0f}; // value, for the GUI thread
    bool show_placeholder_ = true;
};

class ug_combobox final : public ug_module<ug_combobox, ug_control> {
  public:
    // Plug numbers, in plug-list order.
    enum : int32_t { plug_choice = 6, plug_appearance, plug_show_title_on_panel };
    ug_combobox();
    void list_plugs(InterfaceObjectArray& plugs) override;
    void open() override;
    bool on_controller_value(float x) noexcept override;
    std::string get_value_text() const override;
    float get_normalised_value() const noexcept override;

    std::string choice_list; // the list text of the twin's "Choice", set at build time
    int16_t choice = 0;

  protected:
    void take_patch_value(const control_patch_table& table, int32_t patch, bool smooth) noexcept override;
    void take_value(const control_value& value) noexcept override;

  private:
    void set_choice(int32_t choice) noexcept;

    std::atomic<int32_t> shown_choice_{0};
    int16_t appearance_placeholder_ = 0;
    bool show_placeholder_ = true;
};

// Its text comes from the table's text of the patch; it takes no MIDI controllers.
class ug_text_entry final : public ug_module<ug_text_entry, ug_control> {
  public:
    // Plug numbers, in plug-list order.
    enum : int32_t { plug_text_out = 6, plug_show_title_on_panel };
    ug_text_entry();
    void list_plugs(InterfaceObjectArray& plugs) override;
    // Gives the text and every input it feeds room for the longest text of the table.
    void open() override;
    // Every copy's text and every input each copy feeds: the spare buffers a table must bring.
    int32_t text_room() noexcept override;

    std::string text; // bound to "Text Out"

  protected:
    void take_patch_value(const control_patch_table& table, int32_t patch, bool smooth) noexcept override;
    void take_value(const control_value& value) noexcept override;

  private:
    bool show_placeholder_ = true;
};

class ug_fixed_values final : public ug_module<ug_fixed_values> {
  public:
    // Plug numbers, in plug-list order.
    enum : int32_t { plug_spare_value = 0 };
    ug_fixed_values();
    void list_plugs(InterfaceObjectArray& plugs) override;
    void open() override;
};

} // namespace kv
