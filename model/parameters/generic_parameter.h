#pragma once
// The one interface through which every adjustable value of the program is shown, edited,
// automated, stored per patch and varied by the genetic programmer: plugs, panel-control modules,
// the parameter adapters and the MIDI-assignment map implement it; property panes, automation
// tables, panels and patch parameters see only this.
//
// A parameter carries its value as text, a plug data type (0 enumeration, 1 text, 3 double,
// 4 bool, 5 audio voltage, 6 float, 7 hosted-plug-in normalised value, 8 int), a metadata text
// (an enumeration list, a "range" list or a file kind) and a name. The base turns these into a
// normalised 0..1 view, a display text and a default panel widget; implementors override what
// their value needs.
//
// A parameter is also an observer subject: watchers hear code 31 (value changed, data 0 or 1),
// 37 (enumeration list changed), 38 (range changed) and, from the destructor, 8 (ending).
//
// GUI thread only.

#include "model/base/notifier.h"

#include <memory>
#include <string>

namespace kv {

class CVisualOb;
class gp_array;

class generic_parameter : public Notifier {
  public:
    generic_parameter() = default;
    // Announces the end (code 8) to every observer and empties the observer list.
    ~generic_parameter() override;

    void notify_value_changed() { Notify(NOTIFY_VALUE_CHANGED, 0); }
    // The form panel-control modules send.
    void notify_value_changed_flagged() { Notify(NOTIFY_VALUE_CHANGED, 1); }
    void notify_list_changed() { Notify(NOTIFY_LIST_CHANGED, 0); }
    void notify_range_changed() { Notify(NOTIFY_RANGE_CHANGED, 0); }

    // Base: false.
    virtual bool can_be_automated();
    // Base: false (LEDs and meters answer true).
    virtual bool is_display_only();
    // Base: -1 (none) each; the setters do nothing.
    virtual int get_midi_controller();
    virtual int get_midi_nrpn();
    virtual void set_midi_controller(int controller);
    virtual void set_midi_nrpn(int nrpn);
    // The default panel widget, watching this parameter: a knob with the display text beside it
    // (type 7), a latching button (4), an edit box with a spin button ("range" lists) or a
    // drop-down list (other enumerations), an edit box with a browse button for file names or
    // without one, or a read-only label (1, 3, 5, 6, 8, by is_editable / wants_browse_button).
    // Null for type 2, unknown types and when no widget factory is installed. The caller owns the
    // result, which carries flag VISUAL_OWNED.
    virtual CVisualOb* create_panel_control();
    // 0..1 view of the value: enumerations by item position, bool "1" as 1, double value x 0.1
    // (not clamped); other types 0.
    virtual float get_normalised();
    // Enumerations select an item by position (x clamped to 0..1), bool sets "1" above 0.5 and
    // "0" otherwise; other types do nothing.
    virtual void set_normalised(float x);
    virtual std::string get_units_text() = 0;
    // Data type 3 only: every gene becomes a random value from 0.0 to 10.0 of the program-wide
    // generator.
    virtual void randomise_genes(gp_array& genes);
    // A new gene array for this parameter's data type; null without a gene-array factory.
    virtual std::unique_ptr<gp_array> create_gene_array(int length);
    // The value is stored per patch (the genetic programmer varies only these).
    virtual bool follows_programs() = 0;
    // The user may edit the name.
    virtual bool is_renamable() = 0;
    // An edit box (true) or a read-only label (false).
    virtual bool is_editable() = 0;
    virtual std::string get_value_text() = 0;
    // The text a position would show, without setting it.
    virtual std::string normalised_to_text(float x);
    // Enumerations show the item text (empty for a value not in the list, the number for a
    // "range" list), bool shows "true" / "false", other types the value text.
    virtual std::string get_display_text();
    virtual void set_value_text(const std::string& text) = 0;
    virtual std::string get_name() = 0;
    virtual void set_name(const std::string& name) = 0;
    virtual int get_datatype() = 0;
    virtual std::string get_metadata_text() = 0;
    // Value of the first / last item of the metadata list (a "range" list: its lower / upper
    // bound); 0 for a list without items.
    virtual int get_min_value();
    virtual int get_max_value();
    // Tool-tip text.
    virtual std::string get_hint() = 0;
    // Default extension offered by a file-browse button.
    virtual std::string get_file_extension() = 0;
    virtual bool wants_browse_button() = 0;
    // Stable number by which stored container parameter data finds the parameter; base 0.
    virtual int get_id();
};

} // namespace kv
