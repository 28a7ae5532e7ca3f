#pragma once
// What the parameter layer needs of the subsystems above the document model: the panel widgets
// that show a parameter (front panels), the restart of a running engine and the
// controller-assignment dialog (application shell), and gene arrays (module editors). The model
// declares these interfaces; the higher subsystems implement them and the program puts them in
// its services record (common/app_services.h) at start-up. Until then the model runs headless: no
// widgets are made, the engine is never restarted, the dialog never opens and no gene array is made.
//
// Visual objects are opaque here: the model only hands the pointers it was given back to the
// factory that made them. A visual returned by a factory belongs to the caller until it is added
// to a parent; one added with flag VISUAL_OWNED is deleted with its parent.
//
// GUI thread only.

#include "model/base/model_services.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kv {

class CVisualOb;
class generic_feature;
class generic_parameter;
class ParamMsgMap;
class PatchParameter_base;
class MetaData_none;
template <class T, class Meta>
class variable_base;

// Flag bits of a visual object's flag word that the model sets.
inline constexpr unsigned VISUAL_READ_ONLY = 0x40;    // shows a value, takes no input
inline constexpr unsigned VISUAL_OWNED = 0x100;       // deleted with its parent
inline constexpr unsigned VISUAL_FILL_HEIGHT = 0x800; // fills its group cell's height

// The panel widgets a parameter builds its default control from. Every "watching" widget binds
// its parameter watcher to the parameter given (ParamWatcher::SetParameter).
class PanelWidgetFactory {
  public:
    virtual ~PanelWidgetFactory() = default;

    // A skinned bitmap control driven by a new bitmap-control mapper on the parameter; a toggle
    // stays down (two-state button), otherwise it is a knob or a momentary button.
    virtual CVisualOb* make_bitmap_control(generic_parameter& parameter, std::string_view bitmap,
                                           bool toggle) = 0;
    // An edit box of that style (the parameter's data type, or 0) watching the parameter, sized
    // for width characters (0: the edit box's own default).
    virtual CVisualOb* make_edit(generic_parameter& parameter, int style, int width) = 0;
    // A spin button watching the parameter whose buddy is the edit box.
    virtual CVisualOb* make_spin_button(generic_parameter& parameter, CVisualOb* buddy) = 0;
    // A drop-down list (empty rectangle) watching the parameter, sized for width characters.
    virtual CVisualOb* make_combobox(generic_parameter& parameter, int width) = 0;
    // A file-browse button watching the parameter.
    virtual CVisualOb* make_browse_button(generic_parameter& parameter) = 0;
    // A read-only text label showing the parameter's value text in black, watching it.
    virtual CVisualOb* make_text_label(generic_parameter& parameter) = 0;
    // A text label like make_text_label's showing shown's value text, that takes typed's value as
    // the user types it: a click on it opens an edit box over it holding typed's normalised value
    // (0 to 1). Null when the panels offer none.
    virtual CVisualOb* make_typed_value_label(generic_parameter& /*shown*/, generic_parameter& /*typed*/) {
        return nullptr;
    }
    // A list entry whose "List" control is attached to list_value and whose "Style" control is
    // attached to style.
    virtual CVisualOb* make_list_entry(generic_feature* list_value, generic_feature* style) = 0;
    // An empty grid group.
    virtual CVisualOb* make_group() = 0;
    // Places the item in a group cell; the group takes it as a child.
    virtual void add_group_item(CVisualOb* group, CVisualOb* item, int row, int column) = 0;
    // Makes the map an invisible owned child of parent (it draws nothing, has a preferred size
    // of 10 x 10 and the rectangle -1, -1, -1, -1); it is deleted with the parent.
    virtual void adopt_param_msg_map(CVisualOb* parent, std::unique_ptr<ParamMsgMap> map) = 0;
    // Sets (on) or clears bits of the visual's flag word.
    virtual void set_flags(CVisualOb* visual, unsigned bits, bool on) = 0;
    virtual void set_tab_index(CVisualOb* visual, int index) = 0;
    // A latching text button showing the label, its text drawn in on_colour (0x00BBGGRR) while
    // the parameter reads above 0.5, else in off_colour; null when the panels offer none.
    virtual CVisualOb* make_text_button(generic_parameter& /*parameter*/, const std::string& /*label*/,
                                        uint32_t /*on_colour*/, uint32_t /*off_colour*/) {
        return nullptr;
    }
    // A window of that size that the parameter draws itself (its owner-drawn face), observing
    // the parameter; null when the panels offer none.
    virtual CVisualOb* make_owner_drawn(generic_parameter& /*parameter*/, int /*width*/, int /*height*/) {
        return nullptr;
    }
};

// What the parameter layer asks of the application.
class ParamAppServices {
  public:
    virtual ~ParamAppServices() = default;
    // A running engine starts again on the active document; nothing happens when none runs. The
    // engine suspend guard does it, which sits above the parameters: the application hands it on.
    virtual void restart_engine_if_running() = 0;
    // The modal "Assign Controller" dialog for a patch parameter and its controller-assignment
    // variable (the packed code: -1 none, -2 learning, kind in the top byte).
    virtual void assign_controller(PatchParameter_base* object,
                                   variable_base<int, MetaData_none>& controller) = 0;
};

// One parameter's genetic value array, as the genetic patch programmer keeps it.
class gp_array {
  public:
    virtual ~gp_array() = default;
    virtual int get_length() const = 0;
    // Stores a gene; index 0 .. length - 1.
    virtual void set_double(int index, double value) = 0;
};

class GeneArrayFactory {
  public:
    virtual ~GeneArrayFactory() = default;
    // A new array of that length for the parameter's values of that data type.
    virtual std::unique_ptr<gp_array> create(generic_parameter& parameter, int length, int datatype) = 0;
};

// The record's members (common/app_services.h); each may be null.
inline PanelWidgetFactory* get_panel_widget_factory() noexcept {
    return program_model_services().panel_widgets;
}
inline ParamAppServices* get_param_app_services() noexcept {
    return program_model_services().param_app;
}
inline GeneArrayFactory* get_gene_array_factory() noexcept {
    return program_model_services().gene_arrays;
}

} // namespace kv
