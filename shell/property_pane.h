#pragma once
// The property pane: a table of one document object's settings, shown in a window of view kind
// 512 that "Properties..." opens. Sections "Module" (the title, with the "Help..." button on the
// same row), "Plugs" and "Options", each value with its name, its editing control and its units.
// The controls are the parameters' own (generic_parameter::create_panel_control), so an edit goes
// the way every parameter edit goes: a plug's new value reaches the running engine through its
// module.
//
// The table is built once, when the view asks the object for its frame; a change in the set of
// parameters shows when the view rebuilds it.
//
// property_pane_services installs what the pane needs (the parameter widgets, the panes of the
// property views and the application's file dialog for the browse buttons) for its lifetime.
//
// GUI thread only.

#include "model/document/objects/doc_services.h"
#include "panels/group.h"
#include "panels/param_controls.h"

#include <string>

namespace kv {

class CDocOb;
class generic_parameter;

// Where a parameter goes in the pane.
enum class property_section : int { none = -1, module = 0, plugs = 1, options = 2, automation = 3 };

// The section of a parameter of an object's iterator, for the "Plugs" and "Options" rows: none
// for the title and program values (the title has its own row), automation for what can be
// automated (the automation pane shows it), then for a plug: none when it is kept out of the pane
// (descriptor flag 0x100), options for a parameter plug, plugs when it can be renamed or edited;
// any other plug none. Modules are none; every other parameter is an option.
property_section property_section_of(generic_parameter& parameter);

class CControlClient_properties : public CGroup {
  public:
    // Builds the table for the object (not owned; the pane's frame goes with the object's view).
    explicit CControlClient_properties(CDocOb& object);

    // The window's colour under the table, then the row separators.
    void Draw(platform::DeviceContext& dc) override;
    // A table of fixed rows, never laid out by hand: its knobs turn also while the object shown
    // can be edited.
    bool InEditMode() override { return false; }
};

// Builds a property view's frame: a scrolling frame sized to its table.
class property_pane_factory final : public pane_factory {
  public:
    int GetViewType(CVisualOb& visual) override;
    // Kind 512: the frame holds the object's property pane; other kinds: an empty frame.
    void BuildScrollFrame(CVisualOb& host, CDocOb& object, int pane_kind) override;
};

class property_pane_services {
  public:
    // browser: the file dialog the panels' file fields open (the application's).
    explicit property_pane_services(file_browser& browser);
    ~property_pane_services();
    property_pane_services(const property_pane_services&) = delete;
    property_pane_services& operator=(const property_pane_services&) = delete;

    param_widget_factory& widgets() noexcept { return widgets_; }

  private:
    param_widget_factory widgets_;
    property_pane_factory panes_;
};

} // namespace kv
